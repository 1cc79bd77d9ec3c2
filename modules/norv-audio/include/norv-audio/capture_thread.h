// Capture threads: one per recorded track. The thread keeps a capture stream
// open (reopening it after failures and device changes without ending the
// track), feeds every buffer to its TrackWriter and ends when its stop flag
// is set. The recorder starts it, waits for the result of its first open on
// the start channel, stops it within a bounded time and gets the track's
// TrackSummary back. No exception leaves a capture thread.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "brund-support/channel.h"
#include "brund-support/env.h"
#include "norv-audio/capture.h"
#include "norv-audio/error.h"
#include "norv-audio/track.h"

namespace norv {

// The stop flag of a recording: set by the recorder, read by its threads.
using CaptureStopFlag = std::shared_ptr<std::atomic<bool>>;

// How long a recorder waits for a capture thread's first open.
inline constexpr std::chrono::milliseconds capture_start_limit{10'000};
// How long CaptureThread::stop waits for a thread to end.
inline constexpr std::chrono::milliseconds capture_stop_limit{5'000};
// The waits of the capture loop: before a new open after a failed reopen,
// and after a stream failed.
inline constexpr std::chrono::milliseconds reopen_retry_wait{1'000};
inline constexpr std::chrono::milliseconds stream_failure_wait{500};
// The warning of a track whose thread gave no summary.
inline constexpr std::string_view device_stopped_responding = "The audio device stopped responding";

// ---- the start channel ------------------------------------------------------
//
// Carries one message from a capture thread to its starter: the stream's
// description when the first open worked, else its error.

using CaptureStartReply = AudioResult<std::string>;

// Why no reply came: the thread ended without sending, or the wait ran out.
enum class CaptureStartMissing { Closed, TimedOut };

// Move-only; dropping it unsent closes the channel.
class CaptureStartSender {
public:
    // Sends the one message; false when the receiving end is gone (which
    // the capture loop ignores). The sender is spent either way.
    bool send(CaptureStartReply reply) &&;

    explicit CaptureStartSender(brund::Sender<CaptureStartReply> sender) : sender_(std::move(sender)) {}
    CaptureStartSender(CaptureStartSender&&) noexcept = default;
    CaptureStartSender& operator=(CaptureStartSender&&) noexcept = default;
    CaptureStartSender(const CaptureStartSender&) = delete;
    CaptureStartSender& operator=(const CaptureStartSender&) = delete;

private:
    brund::Sender<CaptureStartReply> sender_;
};

// Move-only; dropping it makes later sends fail.
class CaptureStartReceiver {
public:
    // The reply, waiting at most `limit`; Closed as soon as the sender went
    // without a message.
    std::expected<CaptureStartReply, CaptureStartMissing> receive_for(std::chrono::milliseconds limit);

    explicit CaptureStartReceiver(brund::Receiver<CaptureStartReply> receiver)
        : receiver_(std::move(receiver)) {}
    CaptureStartReceiver(CaptureStartReceiver&&) noexcept = default;
    CaptureStartReceiver& operator=(CaptureStartReceiver&&) noexcept = default;
    CaptureStartReceiver(const CaptureStartReceiver&) = delete;
    CaptureStartReceiver& operator=(const CaptureStartReceiver&) = delete;

private:
    brund::Receiver<CaptureStartReply> receiver_;
};

std::pair<CaptureStartSender, CaptureStartReceiver> capture_start_channel();

// ---- the writer a thread shares with its stopper -----------------------------

// Holds a capture thread's TrackWriter, so that a stopper that gives up on a
// hung thread can take the writer away and finish the track itself: the
// thread's later buffers are then dropped and the file no longer changes
// while others read it.
class SharedTrackWriter {
public:
    explicit SharedTrackWriter(TrackWriter writer) : state_(writer.state()), writer_(std::move(writer)) {}

    // The writer's track state, also after the writer was taken.
    const std::shared_ptr<TrackState>& state() const { return state_; }

    // Pushes the buffer into the writer; false (nothing done) once the
    // writer was taken.
    bool push(const CaptureBuffer& buffer);
    // Takes the writer out, waiting at most `limit` for a push in progress;
    // none when it was taken before or the push did not end in time. In the
    // latter case the pushing thread finalises the file itself when its
    // push ends, and drops everything after it.
    std::optional<TrackWriter> take(std::chrono::milliseconds limit);
    // Whether the writer was taken (or given up on).
    bool taken() const;

private:
    const std::shared_ptr<TrackState> state_;
    mutable std::timed_mutex mutex_;
    std::optional<TrackWriter> writer_;  // guarded by mutex_
    std::atomic<bool> abandoned_{false};
};

// ---- the loop ------------------------------------------------------------------

// What one capture thread owns (the opener, its streams, the start sender)
// and shares (the writer, the stop flag).
struct CaptureThreadContext {
    brund::Env env;
    std::shared_ptr<SharedTrackWriter> writer;
    // Answered once, after the first open; then dropped.
    std::optional<CaptureStartSender> start_reply;
    CaptureStopFlag stop_flag;
    CaptureOpener capture_open;
};

// The body of a capture thread: opens, reads into the writer, reopens after
// failures (1 s between failed reopens, 0.5 s after a stream failure, at
// once on a stream's reopen reason) and ends when the stop flag is seen
// (before each open, after each read, every 20 ms of a wait) or when the
// very first open fails. Each stream gets the stop flag (end_waits_on), so
// a read that waits on a silent device ends at a stop. Returns the track's
// summary; the empty one when the writer was taken away. Runs the opener
// and the streams on the calling thread.
TrackSummary capture_stream_loop(CaptureThreadContext context);

// Waits `duration` in steps of 20 ms; true as soon as the stop flag is seen
// set (at once when it already is), false when the time passed.
bool sleep_unless_stopped(const std::atomic<bool>& stop_flag, std::chrono::nanoseconds duration);

// ---- threads -----------------------------------------------------------------

// "did not stop": the thread did not end in time, or it failed.
struct CaptureThreadNotStopped {
    friend bool operator==(const CaptureThreadNotStopped&, const CaptureThreadNotStopped&) = default;
};

namespace detail {
struct CaptureThreadShared;
}

// A running capture thread. Move-only. A handle dropped without a stop lets
// its thread run on detached until its stop flag is set.
class CaptureThread {
public:
    // "norv-capture-{source}"; the OS shows at most its first 15 bytes.
    const std::string& name() const;
    // The thread's body has returned (or failed).
    bool finished() const;

    CaptureThread(CaptureThread&&) noexcept = default;
    CaptureThread& operator=(CaptureThread&& other) noexcept;
    CaptureThread(const CaptureThread&) = delete;
    CaptureThread& operator=(const CaptureThread&) = delete;
    ~CaptureThread();

    // Waits for the thread to end, polling every 10 ms, and joins it: its
    // summary, or CaptureThreadNotStopped when it failed. The caller has set
    // the stop flag. After `limit` it logs "capture thread did not stop
    // within {}" at error level, takes the writer away and finishes the
    // track file (later buffers of the thread are dropped), detaches the
    // thread and reports CaptureThreadNotStopped.
    std::expected<TrackSummary, CaptureThreadNotStopped> stop(
        std::chrono::milliseconds limit = capture_stop_limit) &&;

    // stop that never fails: a thread that gave no summary logs "capture
    // thread crashed or hung" at error level and counts as the empty summary
    // with the one warning device_stopped_responding.
    TrackSummary finish(std::chrono::milliseconds limit = capture_stop_limit) &&;

private:
    friend std::expected<CaptureThread, AudioError> capture_thread_spawn(
        const brund::Env& env, std::string_view source_name, CaptureOpener opener, TrackWriter writer,
        CaptureStopFlag stop_flag, CaptureStartSender start_reply);

    CaptureThread(brund::Env env, std::thread thread, std::shared_ptr<detail::CaptureThreadShared> shared);

    brund::Env env_;
    std::thread thread_;
    std::shared_ptr<detail::CaptureThreadShared> shared_;
};

// Starts "norv-capture-{source_name}" through the Env's thread starter,
// running capture_stream_loop. When no thread starts: an Io error, and
// everything handed in is released (the writer finalises its file).
std::expected<CaptureThread, AudioError> capture_thread_spawn(const brund::Env& env,
                                                              std::string_view source_name,
                                                              CaptureOpener opener, TrackWriter writer,
                                                              CaptureStopFlag stop_flag,
                                                              CaptureStartSender start_reply);

}  // namespace norv
