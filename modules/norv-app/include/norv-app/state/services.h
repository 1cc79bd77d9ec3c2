// The desktop, suite and webhook services the application's logic calls.
// Each is an interface its own subsystem implements; the ones here are the
// least the processing and session code needs, with recording stand-ins for
// tests.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brund-json/json.h"
#include "brund-support/time.h"
#include "norv-app/state/suite_rows.h"
#include "norv-core/records.h"
#include "norv-core/settings.h"
#include "norv-core/status_records.h"
#include "norv-core/webhook_envelope.h"
#include "norv-storage/database.h"

namespace norv {

class AppState;

// Notifications, window focus and the default opener of the desktop.
class DesktopServices {
public:
    virtual ~DesktopServices() = default;
    // The desktop's reason when the notification could not be shown.
    virtual std::expected<void, std::string> show_notification(std::string title, std::string body) = 0;
    // True while one of the program's windows has the input focus.
    virtual bool windows_have_focus() = 0;
    // Opens a link with the desktop's default handler, or a folder in the
    // file manager; the opener's reason on failure.
    virtual std::expected<void, std::string> open_with_default_handler(std::string link) = 0;
    // Shows the item selected in its folder in the file manager. Without a
    // file manager that can select: the folder that holds it, opened.
    virtual std::expected<void, std::string> reveal_item(std::string path);
};

struct ShownNotification {
    std::string title;
    std::string body;
    friend bool operator==(const ShownNotification&, const ShownNotification&) = default;
};

// Keeps what it was asked to show and open; focus is settable.
class RecordingDesktop : public DesktopServices {
public:
    std::expected<void, std::string> show_notification(std::string title, std::string body) override;
    bool windows_have_focus() override;
    std::expected<void, std::string> open_with_default_handler(std::string link) override;
    std::expected<void, std::string> reveal_item(std::string path) override;

    void set_focused(bool focused);
    // The opener's answer from now on; none: success.
    void set_open_failure(std::optional<std::string> reason);
    // The notifier's answer from now on (nothing is kept while it fails); none: success.
    void set_notification_failure(std::optional<std::string> reason);
    std::vector<ShownNotification> notifications() const;
    std::vector<std::string> opened() const;
    std::vector<std::string> revealed() const;

private:
    mutable std::mutex mutex_;
    bool focused_ = false;
    std::optional<std::string> open_failure_;
    std::optional<std::string> notification_failure_;
    std::vector<ShownNotification> notifications_;
    std::vector<std::string> opened_;
    std::vector<std::string> revealed_;
};

// The four API keys. Their entry names (lifecycle/secret_store.h) are what
// the credential store and the fallback file know them by.
enum class SecretKind { AnthropicApiKey, OpenAiCompatibleApiKey, ElevenLabsApiKey, OpenAiApiKey };

// Where the program keeps the API keys (typed secrets) and the secrets other
// parts name themselves (webhook signing secrets, the companion's keys).
// Every operation may be called from any thread. An error is a text a user
// may see; no secret is ever part of one, nor of a log line.
class SecretStore {
public:
    virtual ~SecretStore() = default;
    // The stored key, or none when nothing (or an empty text) is stored.
    // Never fails: a store that cannot be asked counts as holding nothing.
    virtual std::optional<std::string> read(SecretKind kind) const = 0;
    // Stores `text` without the white space at its ends; a text that is
    // blank removes the key.
    virtual std::expected<void, std::string> write(SecretKind kind, std::string_view text) = 0;
    // Named secrets are kept exactly as given, an empty text too.
    virtual std::optional<std::string> read_named(std::string_view entry) const = 0;
    virtual std::expected<void, std::string> write_named(std::string_view entry, std::string_view text) = 0;
    virtual std::expected<void, std::string> delete_named(std::string_view entry) = 0;
};

// Secrets held in memory only, for probe and CI runs and for tests: each
// family in its own map behind its own mutex; nothing leaves the process.
class MemorySecretStore : public SecretStore {
public:
    std::optional<std::string> read(SecretKind kind) const override;
    std::expected<void, std::string> write(SecretKind kind, std::string_view text) override;
    std::optional<std::string> read_named(std::string_view entry) const override;
    std::expected<void, std::string> write_named(std::string_view entry, std::string_view text) override;
    std::expected<void, std::string> delete_named(std::string_view entry) override;

private:
    mutable std::mutex typed_mutex_;
    std::map<SecretKind, std::string> typed_;
    mutable std::mutex named_mutex_;
    std::map<std::string, std::string, std::less<>> named_;
};

// The state's secret store, as the rest of the program reaches it.
std::optional<std::string> secret_store_read(const AppState& state, SecretKind kind);
std::expected<void, std::string> secret_store_write(AppState& state, SecretKind kind, std::string_view text);
std::optional<std::string> named_secret_read(const AppState& state, std::string_view entry);
std::expected<void, std::string> named_secret_write(AppState& state, std::string_view entry,
                                                    std::string_view text);
std::expected<void, std::string> named_secret_delete(AppState& state, std::string_view entry);

// The suite project a meeting is assigned to.
struct MeetingSuiteContext {
    std::optional<std::string> project;
    std::optional<std::string> organisation;
};

// Hands meetings and tasks to the suite store and reads what it knows of
// them. The state has one only when the suite container is known. Every
// member may be called from any thread; the defaults answer as a store
// that holds everything asked for and publishes nothing.
class SuitePublisher {
public:
    virtual ~SuitePublisher() = default;
    // None when the store knows no project for the meeting or cannot be read.
    virtual std::optional<MeetingSuiteContext> meeting_suite_context(std::string_view meeting_uuid) {
        (void)meeting_uuid;
        return std::nullopt;
    }
    // The meeting's project, firm and tracked time in the suite; none when
    // the suite knows neither or cannot be read.
    virtual std::optional<MeetingSuiteLink> meeting_suite_link(std::string_view meeting_uuid) {
        (void)meeting_uuid;
        return std::nullopt;
    }
    // The meeting's node and its completion; the recap goes along when
    // given. The meeting carries its uuid.
    virtual std::expected<void, std::string> publish_meeting(const Meeting& meeting, bool completed,
                                                             const std::optional<std::string>& recap) = 0;
    // The task and decision nodes, as a whole list: nodes of items no longer
    // listed go. A list equal to the last one published writes nothing; a
    // failure is the store's to log.
    virtual void publish_meeting_tasks(std::span<const TaskPublishRow> rows) { (void)rows; }
    // Clients with their projects and the projects' meetings, and the
    // meetings of no project; a part that cannot be read is left empty.
    virtual ProjectTree suite_catalog_load(std::span<const MeetingPublishRow> rows) {
        (void)rows;
        return {};
    }
    // True when the store holds a meeting node for the uuid; false too when
    // it cannot be read.
    virtual bool meeting_node_read(std::string_view meeting_uuid) {
        (void)meeting_uuid;
        return true;
    }
    // Removes this program's meeting nodes whose uuid is not in `live`, and
    // answers how many went; an empty set removes nothing.
    virtual std::expected<std::size_t, std::string> meeting_node_retract(const std::set<std::string>& live) {
        (void)live;
        return 0;
    }
    // Removes the node of a meeting just deleted, so the suite stops
    // finding it before the next start's catch-up.
    virtual std::expected<void, std::string> meeting_node_remove(std::string_view meeting_uuid) {
        (void)meeting_uuid;
        return {};
    }
};

struct PublishedMeeting {
    std::int64_t meeting_id = 0;
    std::string uuid;
    bool completed = false;
    bool with_recap = false;
    std::optional<std::string> recap{};
};

// Keeps what it was handed. Its store starts with the nodes set_known_nodes
// gives; a published meeting's node is added, a retract removes nodes.
// The catalogue it answers has every meeting row in the inbox.
class RecordingSuitePublisher : public SuitePublisher {
public:
    std::expected<void, std::string> publish_meeting(const Meeting& meeting, bool completed,
                                                     const std::optional<std::string>& recap) override;
    void publish_meeting_tasks(std::span<const TaskPublishRow> rows) override;
    ProjectTree suite_catalog_load(std::span<const MeetingPublishRow> rows) override;
    bool meeting_node_read(std::string_view meeting_uuid) override;
    std::expected<std::size_t, std::string> meeting_node_retract(const std::set<std::string>& live) override;
    std::expected<void, std::string> meeting_node_remove(std::string_view meeting_uuid) override;

    void set_known_nodes(std::set<std::string> uuids);
    // Every later retract fails with this text.
    void fail_retract(std::string error);

    std::vector<PublishedMeeting> published() const;
    std::vector<std::vector<TaskPublishRow>> task_lists() const;
    std::vector<std::vector<MeetingPublishRow>> catalog_loads() const;
    std::vector<std::set<std::string>> retracts() const;
    std::set<std::string> known_nodes() const;
    // The link meeting_suite_link answers for `meeting_uuid` from now on.
    void set_suite_link(std::string meeting_uuid, MeetingSuiteLink link);
    std::optional<MeetingSuiteLink> meeting_suite_link(std::string_view meeting_uuid) override;

private:
    mutable std::mutex mutex_;
    std::vector<PublishedMeeting> published_;
    std::vector<std::vector<TaskPublishRow>> task_lists_;
    std::vector<std::vector<MeetingPublishRow>> catalog_loads_;
    std::vector<std::set<std::string>> retracts_;
    std::set<std::string> known_;
    std::optional<std::string> retract_error_;
    std::map<std::string, MeetingSuiteLink, std::less<>> links_;
};

// Ensures the meeting's uuid, loads it and hands it to the state's suite
// publisher; true when its node was published. With `recap` and the setting
// exportRecapsToSorle on, the meeting's recap goes along. Without a suite
// publisher, or when the meeting cannot be read, false.
bool publish_meeting_to_suite(AppState& state, std::int64_t meeting_id, bool recap);

// The catch-up of the suite store at start: publishes the meetings it has
// no node of and removes the nodes of meetings that are gone, unless a
// meeting's uuid could not be had. Answers how many were published.
// Blocking.
unsigned sync_meetings_to_graph(AppState& state);

// Queues webhook deliveries of an event.
class WebhookSink {
public:
    virtual ~WebhookSink() = default;
    virtual void emit(std::string_view event, brund::json::Value payload) = 0;
    // Starts retrying what could not be sent; a sink that sends nothing has nothing to retry.
    virtual void start_retries() {}
};

struct QueuedWebhook {
    std::string event;
    std::string payload;  // compact JSON
};

class RecordingWebhooks : public WebhookSink {
public:
    void emit(std::string_view event, brund::json::Value payload) override;
    std::vector<QueuedWebhook> queued() const;

private:
    mutable std::mutex mutex_;
    std::vector<QueuedWebhook> queued_;
};

// The meeting's webhook payload, or none when the meeting is gone or cannot be read.
std::optional<WebhookMeetingPayload> meeting_webhook_payload(const Database& db, std::int64_t meeting_id);

// Queues `event` for the meeting when the state has a webhook sink and a
// payload can be built.
void webhook_emit_meeting(AppState& state, WebhookEventKind event, std::int64_t meeting_id);

// A calendar event that matches a meeting.
struct CalendarMatch {
    std::string title;
    std::vector<std::string> attendees;
};

// Finds the calendar event of a meeting from its start; the calendar
// subsystem implements it. None when no event matches.
class CalendarEnricher {
public:
    virtual ~CalendarEnricher() = default;
    virtual std::optional<CalendarMatch> enrich(brund::UtcTime started_at, const AppSettings& settings) = 0;
};

// What the calendar feed reader knows of each feed: one entry per URL, in
// the order given, for the snapshot.
class CalendarFeedStatuses {
public:
    virtual ~CalendarFeedStatuses() = default;
    virtual std::vector<CalendarFeedStatus> feed_statuses(const std::vector<std::string>& urls) = 0;
};

// Nothing in a probe or CI run without the probe's notifications opt-in; the
// desktop's failure ends in a warning line, the caller is not told.
void show_notification(AppState& state, std::string title, std::string body);
bool windows_have_focus(AppState& state);

}  // namespace norv
