#include "norv-app/state/services.h"

#include <fmt/format.h>

#include "norv-app/state/app_state.h"
#include "norv-core/records_json.h"
#include "norv-storage/repository.h"

namespace norv {

void RecordingDesktop::show_notification(std::string title, std::string body) {
    std::lock_guard lock(mutex_);
    notifications_.push_back(ShownNotification{std::move(title), std::move(body)});
}

bool RecordingDesktop::windows_have_focus() {
    std::lock_guard lock(mutex_);
    return focused_;
}

std::expected<void, std::string> RecordingDesktop::open_with_default_handler(std::string link) {
    std::lock_guard lock(mutex_);
    opened_.push_back(std::move(link));
    return {};
}

void RecordingDesktop::set_focused(bool focused) {
    std::lock_guard lock(mutex_);
    focused_ = focused;
}

std::vector<ShownNotification> RecordingDesktop::notifications() const {
    std::lock_guard lock(mutex_);
    return notifications_;
}

std::vector<std::string> RecordingDesktop::opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

std::expected<void, std::string> RecordingSuitePublisher::publish_meeting(
    const Meeting& meeting, bool completed, const std::optional<std::string>& recap) {
    std::lock_guard lock(mutex_);
    published_.push_back(PublishedMeeting{meeting.id.value_or(0), meeting.uuid.value_or(std::string()),
                                          completed, recap.has_value()});
    return {};
}

std::vector<PublishedMeeting> RecordingSuitePublisher::published() const {
    std::lock_guard lock(mutex_);
    return published_;
}

void RecordingSuitePublisher::set_suite_link(std::string meeting_uuid, MeetingSuiteLink link) {
    std::lock_guard lock(mutex_);
    links_.insert_or_assign(std::move(meeting_uuid), std::move(link));
}

std::optional<MeetingSuiteLink> RecordingSuitePublisher::meeting_suite_link(std::string_view meeting_uuid) {
    std::lock_guard lock(mutex_);
    if (auto it = links_.find(meeting_uuid); it != links_.end()) return it->second;
    return std::nullopt;
}

void publish_meeting_to_suite(AppState& state, std::int64_t meeting_id, bool completed) {
    if (!state.suite) return;
    auto uuid = ensure_meeting_uuid(state.db, meeting_id);
    if (!uuid) {
        state.log_warn("brund publish failed: " + uuid.error().message());
        return;
    }
    auto meeting = fetch_meeting(state.db, meeting_id);
    if (!meeting || !*meeting) {
        state.log_warn(
            fmt::format("brund publish failed: {}", meeting ? fmt::format("Meeting {} not found.", meeting_id)
                                                            : meeting.error().message()));
        return;
    }
    std::optional<std::string> recap;
    if (completed && state.current_settings().export_recaps_to_sorle) {
        auto summary = fetch_latest_summary(state.db, meeting_id);
        if (!summary)
            state.log_warn("recap export failed: " + summary.error().message());
        else if (*summary)
            recap = (*summary)->markdown;
    }
    auto published = state.suite->publish_meeting(**meeting, completed, recap);
    if (!published) state.log_warn("brund publish failed: " + published.error());
}

void RecordingWebhooks::emit(std::string_view event, brund::json::Value payload) {
    std::lock_guard lock(mutex_);
    queued_.push_back(QueuedWebhook{std::string(event), brund::json::dump(payload)});
}

std::vector<QueuedWebhook> RecordingWebhooks::queued() const {
    std::lock_guard lock(mutex_);
    return queued_;
}

std::optional<WebhookMeetingPayload> meeting_webhook_payload(const Database& db, std::int64_t meeting_id) {
    auto meeting = fetch_meeting(db, meeting_id);
    if (!meeting || !*meeting) return std::nullopt;
    auto uuid = fetch_meeting_uuid(db, meeting_id);
    if (!uuid) return std::nullopt;
    const Meeting& m = **meeting;
    WebhookMeetingPayload payload;
    payload.id = meeting_id;
    payload.uuid = *uuid;
    payload.title = m.title;
    payload.started_at = m.started_at;
    payload.ended_at = m.ended_at;
    payload.duration_seconds = m.duration_seconds;
    payload.language = m.language;
    payload.attendees = m.attendees;
    payload.status = std::string(to_text(m.status));
    return payload;
}

void webhook_emit_meeting(AppState& state, WebhookEventKind event, std::int64_t meeting_id) {
    if (!state.webhooks) return;
    auto payload = meeting_webhook_payload(state.db, meeting_id);
    if (!payload) return;
    auto value = webhook_meeting_value(*payload);
    if (!value) {
        state.log_warn("webhook payload failed: " + value.error());
        return;
    }
    state.webhooks->emit(to_text(event), std::move(*value));
}

void show_notification(AppState& state, std::string title, std::string body) {
    if (state.desktop) state.desktop->show_notification(std::move(title), std::move(body));
}

bool windows_have_focus(AppState& state) {
    return state.desktop && state.desktop->windows_have_focus();
}

}  // namespace norv
