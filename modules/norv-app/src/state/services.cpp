/*
 * Hands meetings, webhooks and notifications to the services held in the app state, and does
 * nothing where such a service is absent. Publishing one meeting gathers its uuid, record and
 * optional recap from the database first. The catch-up goes through the stored meetings, publishes
 * those the graph does not know, then has the nodes of deleted ones removed. The recording classes
 * keep what they are given in memory, each behind a mutex, and can be told to fail.
 */
#include "norv-app/state/services.h"

#include <fmt/format.h>

#include <filesystem>

#include "norv-app/processing/package_export.h"
#include "norv-app/shell/run_variant.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/localize.h"
#include "norv-core/records_json.h"
#include "norv-core/webhook_payloads.h"
#include "norv-export/markdown.h"
#include "norv-storage/repository.h"

namespace norv {

std::expected<void, std::string> RecordingDesktop::show_notification(std::string title, std::string body) {
    std::lock_guard lock(mutex_);
    // A failed call is not recorded, so the list holds only notifications that were accepted.
    if (notification_failure_) return std::unexpected(*notification_failure_);
    notifications_.push_back(ShownNotification{std::move(title), std::move(body)});
    return {};
}

void RecordingDesktop::set_notification_failure(std::optional<std::string> reason) {
    std::lock_guard lock(mutex_);
    notification_failure_ = std::move(reason);
}

bool RecordingDesktop::windows_have_focus() {
    std::lock_guard lock(mutex_);
    return focused_;
}

// Opens the folder that holds the item: for "/a/b.txt" that is "/a". A bare "b.txt" has no parent
// path, so the current folder is opened.
std::expected<void, std::string> DesktopServices::reveal_item(std::string path) {
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (folder.empty()) folder = ".";
    return open_with_default_handler(folder.string());
}

std::expected<void, std::string> RecordingDesktop::open_with_default_handler(std::string link) {
    std::lock_guard lock(mutex_);
    if (open_failure_) return std::unexpected(*open_failure_);
    opened_.push_back(std::move(link));
    return {};
}

std::expected<void, std::string> RecordingDesktop::reveal_item(std::string path) {
    std::lock_guard lock(mutex_);
    // Shares its failure with open_with_default_handler, so setting one reason makes both calls
    // fail.
    if (open_failure_) return std::unexpected(*open_failure_);
    revealed_.push_back(std::move(path));
    return {};
}

void RecordingDesktop::set_open_failure(std::optional<std::string> reason) {
    std::lock_guard lock(mutex_);
    open_failure_ = std::move(reason);
}

std::vector<std::string> RecordingDesktop::revealed() const {
    std::lock_guard lock(mutex_);
    return revealed_;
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
    // A missing id is recorded as 0 and a missing uuid as an empty string.
    published_.push_back(PublishedMeeting{meeting.id.value_or(0), meeting.uuid.value_or(std::string()),
                                          completed, recap.has_value(), recap});
    // From here on meeting_node_read finds this meeting, as it would after a real publish.
    if (meeting.uuid) known_.insert(*meeting.uuid);
    return {};
}

void RecordingSuitePublisher::publish_meeting_tasks(std::span<const TaskPublishRow> rows) {
    std::lock_guard lock(mutex_);
    // Each call adds a list of its own, even an empty one, so calls can be told apart.
    task_lists_.emplace_back(rows.begin(), rows.end());
}

ProjectTree RecordingSuitePublisher::suite_catalog_load(std::span<const MeetingPublishRow> rows) {
    ProjectTree tree;
    // Puts every row into the inbox in the order given.
    for (const MeetingPublishRow& row : rows)
        tree.inbox.push_back(MeetingRef{row.id, row.uuid, row.title, row.started_at});
    std::lock_guard lock(mutex_);
    catalog_loads_.emplace_back(rows.begin(), rows.end());
    return tree;
}

bool RecordingSuitePublisher::meeting_node_read(std::string_view meeting_uuid) {
    std::lock_guard lock(mutex_);
    // A std::set of std::string without a transparent comparator takes only a std::string as key,
    // hence the copy.
    return known_.contains(std::string(meeting_uuid));
}

std::expected<std::size_t, std::string> RecordingSuitePublisher::meeting_node_retract(
    const std::set<std::string>& live) {
    std::lock_guard lock(mutex_);
    // Recorded before the checks, so failed and empty calls show up in retracts() too.
    retracts_.push_back(live);
    if (retract_error_) return std::unexpected(*retract_error_);
    // An empty live set removes nothing instead of everything. Otherwise known nodes outside the
    // set go: with a, b and c known and a and c live, b is erased and 1 is returned.
    if (live.empty()) return 0;
    return std::erase_if(known_, [&](const std::string& uuid) { return !live.contains(uuid); });
}

std::expected<void, std::string> RecordingSuitePublisher::meeting_node_remove(std::string_view meeting_uuid) {
    std::lock_guard lock(mutex_);
    known_.erase(std::string(meeting_uuid));
    return {};
}

void RecordingSuitePublisher::set_known_nodes(std::set<std::string> uuids) {
    std::lock_guard lock(mutex_);
    known_ = std::move(uuids);
}

// Later retracts record their call and then return this error.
void RecordingSuitePublisher::fail_retract(std::string error) {
    std::lock_guard lock(mutex_);
    retract_error_ = std::move(error);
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

std::vector<std::vector<TaskPublishRow>> RecordingSuitePublisher::task_lists() const {
    std::lock_guard lock(mutex_);
    return task_lists_;
}

std::vector<std::vector<MeetingPublishRow>> RecordingSuitePublisher::catalog_loads() const {
    std::lock_guard lock(mutex_);
    return catalog_loads_;
}

std::vector<std::set<std::string>> RecordingSuitePublisher::retracts() const {
    std::lock_guard lock(mutex_);
    return retracts_;
}

std::set<std::string> RecordingSuitePublisher::known_nodes() const {
    std::lock_guard lock(mutex_);
    return known_;
}

// True only if the suite accepted the meeting. `recap` both marks the node as completed and asks
// for the recap text.
bool publish_meeting_to_suite(AppState& state, std::int64_t meeting_id, bool recap) {
    if (!state.suite) return false;
    // Neither failure is logged: the next catch-up at start tries again.
    auto uuid = ensure_meeting_uuid(state.db, meeting_id);
    if (!uuid) return false;
    auto meeting = fetch_meeting(state.db, meeting_id);
    // A failed read and a meeting that does not exist end the same way.
    if (!meeting || !*meeting) return false;
    Meeting& node = **meeting;
    // The uuid just ensured replaces whatever the record was read with.
    node.uuid = std::move(*uuid);
    std::optional<std::string> recap_text;
    if (recap && state.current_settings().export_recaps_to_sorle) {
        // The recap is the meeting's Markdown document; a meeting that
        // cannot be loaded, or has no summary yet, goes without one.
        if (auto full = load_meeting_full(state.db, meeting_id); full && full->summary)
            recap_text =
                render_meeting_markdown(*full, ExportDateStyle{std::nullopt, ui_language_is_german()});
    }
    // The completed flag follows `recap` even when the text is left out, be it by the setting or
    // for lack of a summary.
    auto published = state.suite->publish_meeting(node, recap, recap_text);
    if (!published) {
        state.log_error("brund publish failed: " + published.error());
        return false;
    }
    return true;
}

// Returns how many meetings were newly published; removed nodes are not counted. With five
// meetings, two of them unknown to the graph and one of those failing to publish, the result is 1.
unsigned sync_meetings_to_graph(AppState& state) {
    if (!state.suite) return 0;
    auto meetings = fetch_meetings(state.db);
    if (!meetings) {
        state.log_warn("brund: meetings not listed, graph catch-up skipped: " + meetings.error().message());
        return 0;
    }
    std::set<std::string> live;
    bool uuid_missing = false;
    unsigned published = 0;
    for (const Meeting& meeting : *meetings) {
        if (!meeting.id) continue;
        auto uuid = ensure_meeting_uuid(state.db, *meeting.id);
        if (!uuid) {
            // One such meeting rules out the removal for this whole run, but the others are still
            // published.
            uuid_missing = true;
            continue;
        }
        // Published without a recap, so a node added by the catch-up is not marked completed.
        if (!state.suite->meeting_node_read(*uuid) && publish_meeting_to_suite(state, *meeting.id, false))
            ++published;
        // Added whether or not the publish worked, because the meeting exists and its node must
        // not be removed. The uuid is moved here, after its last use.
        live.insert(std::move(*uuid));
    }
    if (published > 0)
        state.log_info(fmt::format("brund: published {} meeting(s) the graph did not know yet", published));
    // A meeting whose uuid is unknown would look deleted: remove nothing then.
    if (!uuid_missing) {
        auto removed = state.suite->meeting_node_retract(live);
        if (!removed)
            state.log_warn("brund: stale meeting nodes not removed: " + removed.error());
        else if (*removed > 0)
            state.log_info(fmt::format("brund: removed {} node(s) of deleted meetings", *removed));
    }
    return published;
}

void RecordingWebhooks::emit(std::string_view event, brund::json::Value payload) {
    std::lock_guard lock(mutex_);
    // Turned into text at once, so the queue holds the JSON as it was when emitted.
    queued_.push_back(QueuedWebhook{std::string(event), brund::json::dump(payload)});
}

std::vector<QueuedWebhook> RecordingWebhooks::queued() const {
    std::lock_guard lock(mutex_);
    return queued_;
}

// Nothing if the meeting is missing or unreadable, or if no payload can be made from it.
std::optional<WebhookMeetingPayload> meeting_webhook_payload(const Database& db, std::int64_t meeting_id) {
    auto meeting = fetch_meeting(db, meeting_id);
    if (!meeting || !*meeting) return std::nullopt;
    // A uuid that cannot be read leaves the record's own.
    auto uuid = fetch_meeting_uuid(db, meeting_id);
    auto payload = webhook_meeting_payload_from(&**meeting, uuid ? *uuid : std::nullopt);
    if (payload) payload->id = meeting_id;
    return payload;
}

// A meeting without a payload is skipped silently; only a payload that cannot be turned into JSON
// is logged.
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
    // Probe and CI runs stay off the user's desktop unless a probe opted in.
    if (state.run_variant != RunVariant::Normal &&
        !run_variant_record(state.run_variant, state.env).notifications_opt_in) {
        return;
    }
    if (!state.desktop) return;
    // A failure ends in the log, and the caller is not told.
    if (auto shown = state.desktop->show_notification(std::move(title), std::move(body)); !shown) {
        state.log_warn(fmt::format("notification failed: {}", shown.error()));
    }
}

bool windows_have_focus(AppState& state) {
    // Without a desktop service the windows count as not focused.
    return state.desktop && state.desktop->windows_have_focus();
}

}  // namespace norv
