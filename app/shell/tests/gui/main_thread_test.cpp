/*
 * Checks how work gets onto the thread that owns GLib's default main context. No GTK loop runs
 * here: a test acquires the context to play the main thread, iterates it by hand until the
 * expected work has run, and releases it for the next test.
 */
#include "norv-shell/main_thread.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace norv::shell {
namespace {

// Runs the default main context on this thread until `done` holds.
template <class Done>
void iterate_until(Done done) {
    while (!done()) g_main_context_iteration(g_main_context_default(), TRUE);
}

TEST(MainThread, WorkPostedFromOneThreadRunsInItsOrderOnTheMainThread) {
    ASSERT_TRUE(g_main_context_acquire(g_main_context_default()));
    const auto main_id = std::this_thread::get_id();
    // Needs no lock, as the work is expected to run on this thread only.
    std::vector<int> seen;
    std::atomic<bool> off_main{false};
    std::thread poster([&] {
        for (int i = 0; i < 500; ++i) {
            post_to_main([&, i] {
                if (std::this_thread::get_id() != main_id) off_main = true;
                seen.push_back(i);
            });
        }
    });
    // All 500 items are queued before the first one runs, so posting must not wait for the work.
    poster.join();
    iterate_until([&] { return seen.size() == 500; });
    g_main_context_release(g_main_context_default());
    EXPECT_FALSE(off_main.load());
    for (int i = 0; i < 500; ++i) ASSERT_EQ(seen[i], i);
}

TEST(MainThread, PostingFromTheMainThreadDefersTheWork) {
    ASSERT_TRUE(g_main_context_acquire(g_main_context_default()));
    bool ran = false;
    post_to_main([&] { ran = true; });
    // Owning the context does not make the work run inside the call; it waits for an iteration.
    EXPECT_FALSE(ran);
    iterate_until([&] { return ran; });
    g_main_context_release(g_main_context_default());
}

TEST(MainThread, RunOnMainWaitsForTheWorkOrGivesUpAtItsLimit) {
    // Nobody iterates the main context yet: the wait runs out.
    std::atomic<bool> ran{false};
    bool in_time = true;
    // Giving up does not withdraw the work. It stays queued and still refers to ran, which has to
    // outlive it.
    std::thread caller([&] { in_time = run_on_main([&] { ran = true; }, std::chrono::milliseconds(50)); });
    caller.join();
    EXPECT_FALSE(in_time);
    EXPECT_FALSE(ran.load());

    // Once it is iterated, the late work runs, and a new call returns true.
    ASSERT_TRUE(g_main_context_acquire(g_main_context_default()));
    iterate_until([&] { return ran.load(); });
    std::atomic<bool> answered{false};
    bool second = false;
    std::thread again([&] {
        // The 60 seconds are only an upper limit, since this time the context is being iterated.
        second = run_on_main([] {}, std::chrono::seconds(60));
        answered = true;
        // The main thread may already wait for its next source.
        g_main_context_wakeup(g_main_context_default());
    });
    iterate_until([&] { return answered.load(); });
    again.join();
    g_main_context_release(g_main_context_default());
    EXPECT_TRUE(second);
}

TEST(MainThread, RunOnMainFromTheMainThreadRunsAtOnce) {
    ASSERT_TRUE(g_main_context_acquire(g_main_context_default()));
    bool ran = false;
    // Nobody can iterate the context while this thread is inside the call, so queued work would
    // run into the limit. Success shows that it ran directly.
    EXPECT_TRUE(run_on_main([&] { ran = true; }, std::chrono::milliseconds(1)));
    EXPECT_TRUE(ran);
    g_main_context_release(g_main_context_default());
}

}  // namespace
}  // namespace norv::shell
