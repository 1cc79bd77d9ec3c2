/*
 * Checks how text, files and short notices are added to a meeting while it is being recorded.
 * Context is accepted only while the recording slot is filled; it is staged in the recording's
 * folder and shows up as a count and a last title in the recording status. Each test that starts a
 * recording also stops it and waits until it has been handed over, so that no background work
 * outlives the test state.
 */
#include "norv-app/sessions/recording_context.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>

#include "norv-app/sessions/recording.h"
#include "norv-core/context_staging.h"
#include "session_fakes.h"

namespace norv {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::SessionTestState;

// The start runs in the background, so this waits for the slot to fill before a test adds context.
// The folder is taken from the first request the fake starter received.
std::filesystem::path start_recording(SessionTestState& t) {
    start_meeting_recording(t.app.state);
    EXPECT_TRUE(eventually([&] { return t.slot_filled(); }));
    return t.starter.wait_requests(1)[0].folder;
}

TEST(RecordingContext, ContextNeedsARunningRecording) {
    SessionTestState t;
    // The attach calls return the message to show, or nullopt on success.
    EXPECT_EQ(attach_context_text_to_recording(t.app.state, "notes"),
              "Start a meeting recording before adding context.");
    const std::filesystem::path folder = start_recording(t);
    stop_meeting_recording(t.app.state);
    // The slot is empty as soon as the stop has begun.
    EXPECT_EQ(attach_context_text_to_recording(t.app.state, "late"),
              "Start a meeting recording before adding context.");
    ASSERT_TRUE(eventually([&] { return t.handed_count() == 1; }));
    EXPECT_TRUE(read_staged_context(folder).empty());
    EXPECT_EQ(t.recording_status().captured_context_count, 0U);
}

TEST(RecordingContext, TextAndFilesAreStagedAsTheUsersWithTheirOffset) {
    SessionTestState t;
    const std::filesystem::path folder = start_recording(t);
    ASSERT_EQ(attach_context_text_to_recording(t.app.state, "  agenda: budget  "), std::nullopt);
    const std::filesystem::path file = t.app.dir.path() / "slides.pdf";
    ASSERT_TRUE(brund::write_file_atomic(file, "%PDF").has_value());
    const std::vector<std::filesystem::path> files{file};
    ASSERT_EQ(attach_context_files_to_recording(t.app.state, files), std::nullopt);
    const auto staged = read_staged_context(folder);
    ASSERT_EQ(staged.size(), 2U);
    for (const auto& entry : staged) {
        EXPECT_EQ(entry.source, "user");
        // The offset counts from the start of the recording, so it cannot be negative.
        EXPECT_GE(entry.timestamp_ms, 0);
    }
    const RecordingStatus status = t.recording_status();
    EXPECT_EQ(status.captured_context_count, 2U);
    EXPECT_EQ(status.last_captured_context_title, "slides.pdf");
    // Text is trimmed before it is checked, so blanks alone are refused and the count stays at
    // two.
    EXPECT_EQ(attach_context_text_to_recording(t.app.state, "   "),
              "Could not add meeting context: The shared text is empty.");
    EXPECT_EQ(t.recording_status().captured_context_count, 2U);
    stop_meeting_recording(t.app.state);
    ASSERT_TRUE(eventually([&] { return t.handed_count() == 1; }));
}

// Takes the flag by reference, so the caller has to keep it alive until the timer has fired.
brund::Task<void> set_after(std::chrono::steady_clock::duration pause, std::atomic<bool>& flag) {
    asio::steady_timer timer(co_await asio::this_coro::executor, pause);
    co_await timer.async_wait(asio::use_awaitable);
    flag = true;
}

TEST(RecordingContext, ANewerNoticeIsNotClearedByTheEarlierOnesTimer) {
    // Declared before the state, so it is destroyed after it.
    brund::test::SteppedClock clock;
    // One io thread: timers that expire later are handled later.
    SessionTestState t({.io_threads = 1}, clock);
    start_recording(t);
    note_captured_context(t.app.state, "first");
    // Handled after the first notice's timer has fired.
    std::atomic<bool> first_timer_fired{false};
    asio::co_spawn(t.app.state->executor, set_after(context_notice_duration + 100ms, first_timer_fired),
                   asio::detached);
    // The first notice would end at 2 s. The second comes at 1 s and lasts until 3 s. After the
    // next step the clock stands at 2.3 s: past the first notice and the 2.1 s of the extra timer,
    // but before the end of the second.
    clock.step(1s);
    note_captured_context(t.app.state, "second");
    clock.step(1300ms);  // the first notice's two seconds are over
    ASSERT_TRUE(eventually([&] { return first_timer_fired.load(); }, 5000ms));
    EXPECT_EQ(t.recording_status().last_captured_context_title, "second");
    EXPECT_TRUE(
        clock.step_until([&] { return !t.recording_status().last_captured_context_title.has_value(); }));
    // Clearing the title ends the notice only; both captures stay counted.
    EXPECT_EQ(t.recording_status().captured_context_count, 2U);
    EXPECT_EQ(t.log.count("Captured meeting context #2"), 1);
    stop_meeting_recording(t.app.state);
    ASSERT_TRUE(eventually([&] { return t.handed_count() == 1; }));
}

}  // namespace
}  // namespace norv
