/*
 * Sends named events through the state's event sink and paces the state snapshots. One thread at a
 * time builds and sends a snapshot; requests that arrive meanwhile are folded into one more round
 * by that same thread. Progress snapshots are held to an interval, and a timer delivers the one
 * that came too early. The emitter's mutex guards the flags for this, but is released while a
 * snapshot is sent. RecordedEvents is a sink that keeps what it is given in memory.
 */
#include "norv-app/state/events.h"

#include <algorithm>
#include <memory>
#include <system_error>

#include "norv-app/state/app_state.h"
#include "norv-app/state/snapshot.h"
#include "norv-core/events.h"

namespace norv {

std::expected<void, std::string> RecordedEvents::emit(std::string_view name, std::string_view payload) {
    std::lock_guard lock(mutex_);
    events_.push_back(SentEvent{std::string(name), std::string(payload)});
    return {};
}

std::vector<SentEvent> RecordedEvents::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<std::string> RecordedEvents::payloads(std::string_view name) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& event : events_)
        if (event.name == name) out.push_back(event.payload);
    return out;
}

std::size_t RecordedEvents::count(std::string_view name) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(events_.begin(), events_.end(), [name](const SentEvent& e) { return e.name == name; }));
}

void RecordedEvents::clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
}

std::expected<void, std::string> emit_event(AppState& state, std::string_view name, std::string payload) {
    return state.events->emit(name, payload);
}

namespace {

// Sends one snapshot; called only by the thread that set `sending`.
void send_snapshot(AppState& state, KeptSnapshot& kept) {
    if (auto written = write_state_snapshot(state, kept); !written) {
        state.log_debug("snapshot emit failed: " + written.error());
    } else if (auto sent = state.events->emit(event_name::snapshot, kept.text); !sent) {
        state.log_debug("snapshot emit failed: " + sent.error());
    }
    // The tray is updated even when writing or sending the snapshot failed.
    if (TrayUpdate tray = state.tray_update())
        tray(kept.snapshot.recording.state == RecordingState::Recording);
}

}  // namespace

void emit_snapshot(AppState& state) {
    AppState::SnapshotEmitter& emitter = state.snapshot_emitter();
    {
        brund::MutexLock lock(emitter.mutex);
        // Whatever progress waited is in the snapshot built now.
        emitter.progress_waiting = false;
        // Stamped on each request, even one that only sets `again`, so the progress interval
        // counts from the latest request.
        emitter.last_sent = state.env.steady_now();
        // The snapshot under way may have been built before this caller's change, so the sending
        // thread is asked for another round. Three requests during one send lead to one further
        // send, and their callers return before it has gone out.
        if (emitter.sending) {
            emitter.again = true;
            return;
        }
        emitter.sending = true;
    }
    for (;;) {
        send_snapshot(state, emitter.kept);
        brund::MutexLock lock(emitter.mutex);
        // Checked under the same lock that clears `sending`, so no request can slip in between and
        // be lost.
        if (!emitter.again) {
            emitter.sending = false;
            return;
        }
        emitter.again = false;
    }
}

namespace {

void arm_progress_timer(AppState& state, AppState::SnapshotEmitter& emitter,
                        std::chrono::steady_clock::duration wait) BRUND_REQUIRES(emitter.mutex) {
    // A weak reference, so a waiting timer does not keep the state alive.
    std::weak_ptr<AppState> weak = state.weak_from_this();
    if (weak.expired()) return;  // not shared: the next snapshot shows the progress
    emitter.timer_armed = true;
    emitter.timer.expires_after(wait);
    emitter.timer.async_wait([weak = std::move(weak)](const std::error_code& error) {
        if (error) return;
        const std::shared_ptr<AppState> state = weak.lock();
        if (!state) return;
        AppState::SnapshotEmitter& emitter = state->snapshot_emitter();
        {
            brund::MutexLock lock(emitter.mutex);
            emitter.timer_armed = false;
            // A full snapshot sent in the meantime has cleared the flag and already carried the
            // progress.
            if (!emitter.progress_waiting) return;
        }
        // Called after the block ends, because emit_snapshot takes the same mutex.
        emit_snapshot(*state);
    });
}

}  // namespace

// Sends at once if nothing was sent yet or the interval has passed, else leaves it to the timer.
// With an interval of 200 ms and the last request 50 ms ago, the timer would wait 150 ms. Further
// progress before then only sets the flag again.
void emit_progress_snapshot(AppState& state) {
    AppState::SnapshotEmitter& emitter = state.snapshot_emitter();
    {
        brund::MutexLock lock(emitter.mutex);
        const auto now = state.env.steady_now();
        const bool due = !emitter.last_sent || now - *emitter.last_sent >= progress_snapshot_interval;
        if (!due) {
            emitter.progress_waiting = true;
            if (!emitter.timer_armed)
                arm_progress_timer(state, emitter, progress_snapshot_interval - (now - *emitter.last_sent));
            return;
        }
    }
    emit_snapshot(state);
}

void emit_meeting_changed(AppState& state, std::int64_t meeting_id) {
    (void)emit_event(state, event_name::meeting_changed, meeting_changed_payload(meeting_id));
}

void emit_recording_live(AppState& state) {
    RecordingStatus recording;
    // Both parts are copied under one status lock so that they match; writing and sending happen
    // after it is released.
    LiveRecap recap;
    {
        auto status = state.lock_status();
        recording = status->recording;
        recap = status->recap;
    }
    (void)emit_event(state, event_name::recording_live, write_recording_live(recording, recap));
}

void emit_navigate(AppState& state, std::int64_t meeting_id, std::string_view view) {
    NavigateRequest request;
    request.meeting_id = meeting_id;
    request.view = std::string(view);
    (void)emit_event(state, event_name::navigate, write_navigate_request(request));
}

}  // namespace norv
