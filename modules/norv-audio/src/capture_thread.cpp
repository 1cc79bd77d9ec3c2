/*
 * Records one capture source on its own thread into a track writer that the thread shares with
 * whoever stops it. The spawned body runs the loop, which opens a stream, answers the starter over
 * a one-reply channel, pushes the stream's buffers into the shared writer and at the end takes
 * that writer out and finishes the track. Stopping only waits: the stop flag has to be set first,
 * or the wait runs to its limit unless the thread ends by itself. Whoever takes the writer
 * finishes the track, so a stopper can close the file of a hung thread. The summary is stored
 * before the done flag is set, and that order lets the stopper rely on it.
 */
#include "norv-audio/capture_thread.h"

#include <fmt/format.h>

#include <exception>

#include "audio_log.h"

namespace norv {

namespace {

using brund::LogLevel;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds stop_poll{10};
// Upper bound of one nap in sleep_unless_stopped, and so roughly the delay with which a waiting
// loop notices the stop flag.
constexpr milliseconds stop_check_step{20};
// How long a stopper that gave up waits for a buffer the thread is just
// writing before it takes the writer away.
constexpr milliseconds take_writer_limit{250};

// A duration as the log shows it: "5s", "250ms", "1.5s".
std::string duration_text(milliseconds duration) {
    // Zero takes the first branch and reads "0s". 1500 is neither a whole second nor below one, so
    // it is divided as a double and reads "1.5s".
    const auto count = duration.count();
    if (count % 1000 == 0) return fmt::format("{}s", count / 1000);
    if (count < 1000) return fmt::format("{}ms", count);
    return fmt::format("{}s", static_cast<double>(count) / 1000.0);
}

// Finishes the track of a thread that will not: the summary is nobody's.
void finish_abandoned(SharedTrackWriter& writer, milliseconds limit) {
    // Nothing is taken when the track was already finished elsewhere, or when the lock stays held
    // for the whole limit; in the latter case take() has raised the flag that push() checks after
    // writing its buffer.
    if (auto taken = writer.take(limit)) (void)std::move(*taken).finish();
}

}  // namespace

namespace detail {

// Owned jointly by the handle and the thread body, so a detached thread can run on after its
// handle is gone.
struct CaptureThreadShared {
    std::string name;
    std::shared_ptr<SharedTrackWriter> writer;
    std::atomic<bool> done{false};
    std::mutex mutex;
    std::optional<TrackSummary> summary;  // guarded by mutex; none when the body failed
};

}  // namespace detail

// ---- the start channel ----------------------------------------------------------

bool CaptureStartSender::send(CaptureStartReply reply) && {
    // The sender is moved out and closed after a single attempt, so one CaptureStartSender
    // delivers at most one reply.
    brund::Sender<CaptureStartReply> sender = std::move(sender_);
    const bool delivered = sender.try_send(std::move(reply)) == brund::SendResult::Sent;
    sender.close();
    return delivered;
}

std::expected<CaptureStartReply, CaptureStartMissing> CaptureStartReceiver::receive_for(milliseconds limit) {
    auto reply = receiver_.receive_for(limit);
    if (reply) return std::move(*reply);
    // Closed means that the thread dropped its sender without a reply, for example because it was
    // stopped before it opened anything; waiting longer would be pointless, unlike after a
    // timeout.
    return std::unexpected(reply.error() == brund::ReceiveMissing::Closed ? CaptureStartMissing::Closed
                                                                          : CaptureStartMissing::TimedOut);
}

std::pair<CaptureStartSender, CaptureStartReceiver> capture_start_channel() {
    // Room for one reply is enough, and it lets the thread leave its answer before the starter
    // begins to wait.
    auto [sender, receiver] = brund::make_channel<CaptureStartReply>(1);
    return {CaptureStartSender(std::move(sender)), CaptureStartReceiver(std::move(receiver))};
}

// ---- the shared writer ------------------------------------------------------------

bool SharedTrackWriter::push(const CaptureBuffer& buffer) {
    // Checked before locking, so that once the stopper has given up, later buffers are dropped
    // without touching the mutex.
    if (abandoned_.load(std::memory_order_acquire)) return false;
    std::unique_lock lock(mutex_);
    if (!writer_) return false;
    writer_->push_buffer(buffer);
    if (abandoned_.load(std::memory_order_acquire)) {
        // The stopper gave up while this buffer was being written; nobody
        // else will finish the file.
        TrackWriter writer = std::move(*writer_);
        // A moved-from optional still counts as holding a value, so it is emptied explicitly, and
        // under the lock: take() and taken() must not see the hollow writer. The file is then
        // finished unlocked, so nobody waits on the mutex for that.
        writer_.reset();
        lock.unlock();
        (void)std::move(writer).finish();
    }
    return true;
}

std::optional<TrackWriter> SharedTrackWriter::take(milliseconds limit) {
    std::unique_lock lock(mutex_, std::defer_lock);
    // A limit of 0 makes a single attempt. The lock is held for the whole of a push, so a timeout
    // here means that a buffer is still being written.
    if (!lock.try_lock_for(limit)) {
        abandoned_.store(true, std::memory_order_release);
        return std::nullopt;
    }
    if (!writer_) return std::nullopt;
    // Only one caller can get the writer: the reset turns the moved-from optional into an empty
    // one, and later pushes and takes then find nothing.
    std::optional<TrackWriter> taken = std::move(writer_);
    writer_.reset();
    return taken;
}

bool SharedTrackWriter::taken() const {
    // An abandoned writer counts as taken at once; asking the mutex could block behind the very
    // write that hangs.
    if (abandoned_.load(std::memory_order_acquire)) return true;
    std::lock_guard lock(mutex_);
    return !writer_;
}

// ---- the loop ---------------------------------------------------------------------

bool sleep_unless_stopped(const std::atomic<bool>& stop_flag, std::chrono::nanoseconds duration) {
    const auto deadline = Clock::now() + duration;
    for (;;) {
        // The flag is looked at before the deadline, so a stop that arrives during the last nap
        // still returns true, and so does a zero duration with the flag already set.
        if (stop_flag.load(std::memory_order_acquire)) return true;
        const auto now = Clock::now();
        if (now >= deadline) return false;
        // A wait of 50 ms becomes naps of about 20, 20 and 10 ms.
        std::this_thread::sleep_for(std::min<Clock::duration>(stop_check_step, deadline - now));
    }
}

TrackSummary capture_stream_loop(CaptureThreadContext context) {
    enum class Step { Opening, Reading, Ending };
    const brund::Env& env = context.env;
    const std::atomic<bool>& stop = *context.stop_flag;
    TrackState& state = *context.writer->state();
    auto stopped = [&] { return stop.load(std::memory_order_acquire); };

    SharedTrackWriter& writer = *context.writer;
    // The result of push() is ignored: after a stopper took the writer away, the loop keeps
    // reading and dropping buffers until the stop flag ends it.
    const CaptureCallback sink = [&writer](const CaptureBuffer& buffer) { (void)writer.push(buffer); };
    std::unique_ptr<CaptureStream> stream;
    bool first = true;
    // A stop that came before the thread ran opens no device; the starter then finds its channel
    // closed instead of getting a reply.
    Step step = stopped() ? Step::Ending : Step::Opening;

    while (step != Step::Ending) {
        if (step == Step::Opening) {
            AudioResult<std::unique_ptr<CaptureStream>> opened = context.capture_open();
            if (opened) {
                stream = std::move(*opened);
                stream->end_waits_on(context.stop_flag);
                std::string description = stream->description();
                audio_log(env, LogLevel::Info, fmt::format("capture opened: {}", description));
                if (context.start_reply) {
                    (void)std::move(*context.start_reply).send(std::move(description));
                    // Only the first open is answered; with the sender gone, later reopens skip
                    // this branch.
                    context.start_reply.reset();
                }
                first = false;
                step = Step::Reading;
            } else if (first) {
                // A source that never opened is not retried: the starter
                // decides.
                state.warn_once_key(audio_error_text(opened.error()));
                if (context.start_reply) {
                    (void)std::move(*context.start_reply).send(std::unexpected(std::move(opened.error())));
                    context.start_reply.reset();
                }
                step = Step::Ending;
            } else {
                const std::string text = audio_error_text(opened.error());
                audio_log(env, LogLevel::Warn, fmt::format("capture reopen failed: {}", text));
                state.warn_once_key(text);
                // Reopening has no limit on attempts: after a first success the loop tries again
                // after each wait until the stop flag is set.
                if (sleep_unless_stopped(stop, reopen_retry_wait)) step = Step::Ending;
            }
            continue;
        }

        // Three outcomes: an error waits and then reopens, a reason reopens without a wait, and an
        // empty reason reads on with the same stream unless a stop is due.
        AudioResult<ReopenReason> read = stream->read(sink);
        if (!read) {
            const std::string text = audio_error_text(read.error());
            audio_log(env, LogLevel::Error, fmt::format("capture stream failed: {}", text));
            state.warn_once_key(text);
            // The failed stream is destroyed before the wait, so it is not still held when the
            // next one is opened.
            stream.reset();
            step = sleep_unless_stopped(stop, stream_failure_wait) ? Step::Ending : Step::Opening;
        } else if (*read) {
            audio_log(env, LogLevel::Info, fmt::format("capture stream reopening: {}", **read));
            stream.reset();
            step = stopped() ? Step::Ending : Step::Opening;
        } else if (stopped()) {
            stream.reset();
            step = Step::Ending;
        }
    }

    // Stream, opener and flag are let go before the track is finished, so the source is not kept
    // while the file is completed. Dropping an unused reply sender also releases a starter that
    // still waits.
    stream.reset();
    context.start_reply.reset();
    context.capture_open = nullptr;
    context.stop_flag.reset();
    std::optional<TrackWriter> own = writer.take(capture_stop_limit);
    // The stopper got the writer first and finishes the track itself, so this summary is empty.
    if (!own) return TrackSummary{};
    return std::move(*own).finish();
}

// ---- threads --------------------------------------------------------------------

CaptureThread::CaptureThread(brund::Env env, std::thread thread,
                             std::shared_ptr<detail::CaptureThreadShared> shared)
    : env_(std::move(env)), thread_(std::move(thread)), shared_(std::move(shared)) {}

CaptureThread& CaptureThread::operator=(CaptureThread&& other) noexcept {
    if (this != &other) {
        // Assigning over a joinable std::thread would terminate the program, so the old thread is
        // detached and runs on with its own share of the state.
        if (thread_.joinable()) thread_.detach();
        env_ = std::move(other.env_);
        thread_ = std::move(other.thread_);
        shared_ = std::move(other.shared_);
    }
    return *this;
}

CaptureThread::~CaptureThread() {
    // Everything the thread uses is its own or shared, so it may run on.
    if (thread_.joinable()) thread_.detach();
}

const std::string& CaptureThread::name() const {
    return shared_->name;
}

bool CaptureThread::finished() const {
    // True also after a body that failed; it means that the thread has no more work on its track,
    // not that a summary exists.
    return shared_->done.load(std::memory_order_acquire);
}

// Success only means that the thread was started; whether the source opened comes through the
// start channel. On failure the writer and the reply sender are dropped, not handed back.
std::expected<CaptureThread, AudioError> capture_thread_spawn(const brund::Env& env,
                                                              std::string_view source_name,
                                                              CaptureOpener opener, TrackWriter writer,
                                                              CaptureStopFlag stop_flag,
                                                              CaptureStartSender start_reply) {
    auto shared = std::make_shared<detail::CaptureThreadShared>();
    shared->name = fmt::format("norv-capture-{}", source_name);
    shared->writer = std::make_shared<SharedTrackWriter>(std::move(writer));
    // The Env's starter takes a copyable body; the context moves into the
    // loop from here.
    auto context = std::make_shared<std::optional<CaptureThreadContext>>(CaptureThreadContext{
        env, shared->writer, std::move(start_reply), std::move(stop_flag), std::move(opener)});

    auto body = [env, shared, context] {
        std::optional<TrackSummary> summary;
        try {
            // The body can run only once, since the context is moved out here. Exceptions are
            // caught below because one that left a thread's function would terminate the program.
            CaptureThreadContext own = std::move(**context);
            context->reset();
            summary = capture_stream_loop(std::move(own));
        } catch (const std::exception& failure) {
            audio_log(env, LogLevel::Error, fmt::format("{} failed: {}", shared->name, failure.what()));
        } catch (...) {
            audio_log(env, LogLevel::Error, fmt::format("{} failed", shared->name));
        }
        if (!summary) {
            // The sender, the opener and any stream went with the unwinding;
            // the track file is closed here so that it is complete.
            try {
                context->reset();
                finish_abandoned(*shared->writer, take_writer_limit);
            } catch (...) {
                audio_log(env, LogLevel::Error, fmt::format("{} could not finish its track", shared->name));
            }
        }
        {
            // The lock ends before done is set, and done comes last: its release store pairs with
            // the acquire load in stop(), which then finds the summary in place.
            std::lock_guard lock(shared->mutex);
            shared->summary = std::move(summary);
        }
        shared->done.store(true, std::memory_order_release);
    };

    auto started = env.start_thread(shared->name, std::move(body));
    if (!started) {
        // A starter may keep the body it did not run; what it holds is
        // released here all the same.
        context->reset();
        (void)shared->writer->take(milliseconds(0));
        return std::unexpected(
            AudioError(brund::IoError::from_error_code(started.error(), "start thread " + shared->name)));
    }
    return CaptureThread(env, std::move(*started), std::move(shared));
}

std::expected<TrackSummary, CaptureThreadNotStopped> CaptureThread::stop(milliseconds limit) && {
    // The handle is used up: its thread is joined or detached here.
    CaptureThread thread = std::move(*this);
    detail::CaptureThreadShared& shared = *thread.shared_;
    const auto deadline = Clock::now() + limit;
    while (!shared.done.load(std::memory_order_acquire)) {
        // Done is tested before the deadline, so a limit of 0 still succeeds for a thread that has
        // already ended. Giving up can take up to take_writer_limit longer, plus the time to
        // finish the track.
        if (Clock::now() >= deadline) {
            audio_log(thread.env_, LogLevel::Error,
                      fmt::format("capture thread did not stop within {}", duration_text(limit)));
            // The thread may still wake up; its track must not change once
            // the recording was handed on.
            finish_abandoned(*shared.writer, take_writer_limit);
            thread.thread_.detach();
            return std::unexpected(CaptureThreadNotStopped{});
        }
        std::this_thread::sleep_for(stop_poll);
    }
    thread.thread_.join();
    std::lock_guard lock(shared.mutex);
    // A body that failed left no summary and is reported like a thread that hung, although it was
    // joined.
    if (!shared.summary) return std::unexpected(CaptureThreadNotStopped{});
    return std::move(*shared.summary);
}

TrackSummary CaptureThread::finish(milliseconds limit) && {
    // Copied first, because stop() moves this object's members away and the log is still needed
    // afterwards.
    const brund::Env env = env_;
    auto stopped = std::move(*this).stop(limit);
    if (stopped) return std::move(*stopped);
    audio_log(env, LogLevel::Error, "capture thread crashed or hung");
    TrackSummary empty;
    empty.warnings.emplace_back(device_stopped_responding);
    return empty;
}

}  // namespace norv
