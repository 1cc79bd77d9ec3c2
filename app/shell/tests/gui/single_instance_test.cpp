/*
 * Lets two processes claim one bus name, the test process first and then a child that runs the
 * mode below. The child tells its role by its exit code, 0 for forwarded and 3 for primary, so the
 * parent needs no other channel to judge it. While the child runs, the parent keeps its main loop
 * turning, since the forwarded start has to arrive on that thread. Both tests claim the same name,
 * so a claim has to be released before the next one can become the primary.
 */
#include "norv-shell/single_instance.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <thread>

#include "brund-test/child_process.h"
#include "window_test_desktop.h"

namespace norv::shell {
namespace {

// A later norv start: claims the name given first and hands over the rest.
// 0 once handed over, 3 when it found nobody and became the primary.
NORV_TEST_CHILD_MODE(windows_later_start) {
    // The first argument is the name to claim and "norv" takes its place, so {name,
    // "--quick-note"} is forwarded as {"norv", "--quick-note"}.
    ForwardedStart own;
    own.arguments = {"norv"};
    own.arguments.insert(own.arguments.end(), arguments.begin() + 1, arguments.end());
    own.working_folder = std::filesystem::current_path().string();
    auto claimed = SingleInstance::claim(arguments.at(0), own, [](ForwardedStart) {});
    // A failed claim ends with 4, so that it can't pass for the 3 of a new primary.
    if (!claimed) {
        std::fprintf(stderr, "%s\n", claimed.error().c_str());
        return 4;
    }
    return (*claimed)->role() == SingleInstance::Role::Forwarded ? 0 : 3;
}

// Polls the child between turns of the main loop, because a blocking wait would stop the thread
// that receives the forwarded start. The result is empty if the pump gives up before the child
// ends.
std::optional<brund::ExitStatus> pump_until_exit(brund::Child& child) {
    std::optional<brund::ExitStatus> status;
    window_test::pump_until([&] {
        auto ended = child.try_wait();
        if (ended && *ended) status = **ended;
        return status.has_value();
    });
    return status;
}

constexpr const char* test_name = "app.norv.desktop.probe";

TEST(SingleInstance, a_later_start_hands_its_arguments_and_folder_to_the_first_on_its_main_thread) {
    window_test::desktop();
    const auto main_thread = std::this_thread::get_id();
    std::vector<ForwardedStart> received;
    bool off_main = false;
    auto primary = SingleInstance::claim(test_name, this_start(0, nullptr), [&](ForwardedStart start) {
        if (std::this_thread::get_id() != main_thread) off_main = true;
        received.push_back(std::move(start));
    });
    ASSERT_TRUE(primary) << primary.error();
    ASSERT_EQ((*primary)->role(), SingleInstance::Role::Primary);
    EXPECT_TRUE(window_test::desktop().bus.has_owner(test_name));

    brund::test::TempDir elsewhere;
    brund::SpawnOptions options;
    options.working_folder = elsewhere.path();
    // The space inside one argument and the empty last one show that arguments arrive neither
    // split nor dropped.
    auto child = brund::test::start_child(
        "windows_later_start", {test_name, "--quick-note", "norv://open?x=1 y", ""}, std::move(options));
    ASSERT_TRUE(child);
    ASSERT_TRUE(window_test::pump_until([&] { return !received.empty(); }));
    const auto status = pump_until_exit(*child);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->success()) << status->text();

    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].arguments,
              (std::vector<std::string>{"norv", "--quick-note", "norv://open?x=1 y", ""}));
    // The child reads its folder back from the system, which resolves symbolic links, so the
    // expected path is resolved too.
    EXPECT_EQ(std::filesystem::path(received[0].working_folder),
              std::filesystem::canonical(elsewhere.path()));
    EXPECT_FALSE(off_main);
}

TEST(SingleInstance, once_the_first_has_gone_the_next_start_is_the_first) {
    window_test::desktop();
    {
        auto primary = SingleInstance::claim(test_name, this_start(0, nullptr), [](ForwardedStart) {});
        ASSERT_TRUE(primary) << primary.error();
        ASSERT_EQ((*primary)->role(), SingleInstance::Role::Primary);
    }
    // The primary was destroyed with the inner scope, and its name must be free before the child
    // starts.
    EXPECT_FALSE(window_test::desktop().bus.has_owner(test_name));
    auto child = brund::test::start_child("windows_later_start", {test_name});
    ASSERT_TRUE(child);
    const auto status = pump_until_exit(*child);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, brund::ExitStatus::exited_with(3));
}

}  // namespace
}  // namespace norv::shell
