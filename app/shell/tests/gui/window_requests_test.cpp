/*
 * Exercises WindowRequests from the main thread and from others. Work from another thread is
 * queued for the main loop, while a call on the main thread runs inside the call. Each test
 * therefore controls when the loop runs: join() without pumping shows what happens while it stands
 * still, and pump_until lets queued work through.
 */
#include "norv-shell/window_requests.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "window_test_desktop.h"

namespace norv::shell {
namespace {

using namespace std::chrono_literals;

class WindowRequestsTest : public ::testing::Test {
protected:
    void SetUp() override {
        window_test::desktop();
        registry = std::make_shared<WindowRegistry>(
            [](std::string_view, const std::string&) { return gtk_drawing_area_new(); }, WindowHooks{});
    }
    void TearDown() override {
        registry.reset();
        window_test::settle();
    }

    std::shared_ptr<WindowRegistry> registry;
};

TEST_F(WindowRequestsTest, a_request_from_another_thread_is_posted_and_one_on_the_main_thread_runs_at_once) {
    const WindowRequests requests(registry);
    const auto main_id = std::this_thread::get_id();
    std::atomic<bool> ran_elsewhere{false};
    // The main thread sits in join() and runs no loop, so the thread can finish only if request()
    // returns without waiting for the work.
    std::thread([&] {
        requests.request([&](WindowRegistry& windows) {
            if (std::this_thread::get_id() != main_id) ran_elsewhere = true;
            (void)windows.create_overlay_window("recorder", 300, 60);
        });
    }).join();
    EXPECT_EQ(registry->find("recorder"), nullptr) << "the caller waited for it";
    ASSERT_TRUE(window_test::pump_until([&] { return registry->is_window_visible("recorder"); }));
    EXPECT_FALSE(ran_elsewhere.load());

    requests.request(
        [](WindowRegistry& windows) { (void)windows.create_overlay_window("dictation", 300, 60); });
    EXPECT_TRUE(registry->is_window_visible("dictation"));
}

TEST_F(WindowRequestsTest, a_query_from_another_thread_waits_for_its_answer_up_to_its_limit) {
    const WindowRequests requests(registry);
    ASSERT_TRUE(registry->create_overlay_window("quicknote", 300, 60));
    // A limit of zero leaves no time for a trip through the loop, so true shows the question was
    // answered directly.
    EXPECT_TRUE(requests.is_window_visible("quicknote", 0ms)) << "on the main thread it is asked at once";

    std::atomic<int> answers{0};
    bool shown = false;
    bool missing = true;
    std::thread asker([&] {
        shown = requests.is_window_visible("quicknote", 30s);
        missing = requests.is_window_visible("detection", 30s);
        // Stored last, so the main thread stops pumping only after both answers are in.
        answers = 1;
    });
    EXPECT_TRUE(window_test::pump_until([&] { return answers.load() == 1; }));
    asker.join();
    EXPECT_TRUE(shown);
    EXPECT_FALSE(missing);

    // Nobody runs the main loop: the limit ends the wait. The question runs
    // once the loop does, after the registry has gone, and does nothing.
    std::optional<bool> late = true;
    std::thread([&] {
        late = requests.query<bool>(
            [](WindowRegistry& windows) { return windows.is_window_visible("quicknote"); }, 50ms);
    }).join();
    EXPECT_EQ(late, std::nullopt);
    registry.reset();
    window_test::settle();
}

}  // namespace
}  // namespace norv::shell
