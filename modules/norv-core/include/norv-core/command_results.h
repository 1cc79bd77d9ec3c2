// JSON forms of the results of the meeting, people, task, template,
// question, project, webhook and export commands. Every value is settled by
// the command before its writer runs; the writers only write, compact, keys
// in each record's order, absent values as null.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brund-json/json.h"
#include "brund-support/time.h"
#include "norv-core/lookups.h"
#include "norv-core/records.h"
#include "norv-core/result_text.h"
#include "norv-core/webhook_envelope.h"

namespace norv {

// Everything the detail view of one meeting shows.
struct MeetingDetail {
    Meeting meeting;
    std::vector<TranscriptSegment> segments;  // start, then id
    std::vector<Speaker> speakers;
    std::optional<Summary> summary;  // the newest
    std::vector<ActionItem> action_items;
    std::vector<MeetingScreenshot> screenshots;
    std::vector<MeetingContextItem> context_items;
    std::optional<std::string> recording_directory;
    bool has_audio = false;
    std::optional<std::string> me_track_path;
    std::optional<std::string> others_track_path;            // never for a note
    std::map<std::string, std::string> speaker_track_paths;  // label → path
    bool can_rediarize = false;
    bool is_summary_stale = false;
    bool is_retry_processing = false;
    std::optional<MeetingSuiteLink> brund;
    std::vector<std::int64_t> person_ids_with_voiceprint;
};

struct DossierMeeting {
    std::int64_t id = 0;
    std::string title;
    brund::UtcTime date;  // the meeting's start
};

struct PersonDossier {
    Person person;
    std::vector<DossierMeeting> meetings;
    std::vector<ActionItem> open_tasks;
    std::optional<brund::UtcTime> first_seen;
    std::optional<brund::UtcTime> last_seen;
    float average_confidence = 0;
    bool has_voiceprint = false;
    std::int64_t voice_sources = 0;
    // Keyed by the meeting id in decimal.
    LookupMap<std::string, std::string> clip_path_by_meeting;
    LookupMap<std::string, std::string> speaker_label_by_meeting;
};

struct MeetingSearchHit {
    std::int64_t meeting_id = 0;
    std::string meeting_title;
    std::optional<std::string> meeting_date;  // YYYY-MM-DD
    std::optional<std::string> speaker;
    std::optional<std::int64_t> start_ms;
    std::string snippet;
};

// Citations in the answer count the sources from 1.
struct QaAnswer {
    std::string answer;
    std::vector<MeetingSearchHit> sources;
};

struct ProjectEntry {
    std::string id;
    std::string name;
    std::optional<double> hourly_rate;
    std::optional<std::string> org_id;
    bool is_archived = false;
};

struct ProjectList {
    std::vector<ProjectEntry> projects;
    std::vector<Organization> organizations;
};

struct CheckResult {
    bool ok = false;
    std::string message;
};

// One webhook as list_webhooks shows it; never its secret.
struct WebhookListEntry {
    std::string id;
    std::string name;
    std::string url;
    std::vector<std::string> events;
    std::int64_t retry_attempts = 0;
    std::int64_t timeout_ms = 0;
    bool enabled = false;
    bool has_secret = false;
    brund::UtcTime created_at;
    std::optional<brund::UtcTime> last_delivery_at;
    std::optional<std::int64_t> last_status;
    std::optional<std::string> last_error;
};

// The lastError of a webhook from its newest delivery's state and status
// code: "HTTP error: {code}" for a non-2xx answer, else "Delivery failed",
// while the delivery is retrying or has failed; none otherwise.
std::optional<std::string> webhook_last_error(std::string_view delivery_status,
                                              std::optional<std::int64_t> response_code);

struct WebhookDeliveryEntry {
    std::string id;
    std::string event;
    std::string status;  // "pending", "retrying", "delivered", "failed"
    std::int64_t attempts = 0;
    std::optional<std::int64_t> response_code;
    brund::UtcTime created_at;
    std::optional<brund::UtcTime> last_attempt_at;
    std::optional<brund::UtcTime> next_retry_at;
    std::string payload;
};

void write_summary(brund::json::Writer& writer, const Summary& summary);

ResultText write_meeting_detail(const MeetingDetail& detail);
ResultText write_person_dossier(const std::optional<PersonDossier>& dossier);  // null for no such person
ResultText write_qa_answer(const QaAnswer& answer);
// The answer as a value, keys in byte order at every depth, for the closing
// ask-stream event.
brund::json::Value qa_answer_value(const QaAnswer& answer);
ResultText write_action_items_result(std::span<const ActionItem> items);
ResultText write_templates_result(std::span<const Template> templates);
ResultText write_id_list(std::span<const std::int64_t> ids);
ResultText write_project_list(const ProjectList& list);
ResultText write_optional_organization(const std::optional<Organization>& organization);
ResultText write_webhook_list(std::span<const WebhookListEntry> webhooks);
ResultText write_webhook_deliveries(std::span<const WebhookDeliveryEntry> deliveries);
ResultText write_check_result(const CheckResult& result);
// A bare JSON string, or null when absent.
ResultText write_bare_string(std::string_view text);
ResultText write_optional_string(const std::optional<std::string>& text);

}  // namespace norv
