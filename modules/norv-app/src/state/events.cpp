#include "norv-app/state/events.h"

#include <algorithm>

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

void emit_snapshot(AppState& state) {
    auto kept = state.lock_kept_snapshot();
    if (auto written = write_state_snapshot(state, *kept); !written) {
        state.log_warn("snapshot emit failed: " + written.error());
        return;
    }
    auto sent = state.events->emit(event_name::snapshot, kept->text);
    if (!sent) state.log_warn("snapshot emit failed: " + sent.error());
}

void emit_meeting_changed(AppState& state, std::int64_t meeting_id) {
    (void)emit_event(state, event_name::meeting_changed, meeting_changed_payload(meeting_id));
}

void emit_recording_live(AppState& state) {
    RecordingStatus recording;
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
