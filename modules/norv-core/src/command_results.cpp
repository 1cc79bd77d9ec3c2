/*
 * Turns result records into the JSON text that commands return. The public writers pass a lambda
 * to write_result_text or write_result_list, and the order of calls in the lambda is the order of
 * the members in the output. Shared helpers write nested records into the same writer. Two
 * functions differ: qa_answer_value builds a Value tree with the same members as write_qa_answer,
 * and webhook_last_error derives an error text from a delivery's status and response code.
 */
#include "norv-core/command_results.h"

#include <fmt/format.h>

#include "norv-core/records_json.h"
#include "norv-core/status_records.h"

namespace norv {

using brund::json::Value;
using brund::json::Writer;

namespace {

// Writes one source of an answer. qa_answer_value builds the same six members by hand, so a change
// to a key here has to be made there too.
void write_search_hit(Writer& w, const MeetingSearchHit& hit) {
    w.begin_object();
    w.field("meetingId", hit.meeting_id);
    w.field("meetingTitle", hit.meeting_title);
    w.field("meetingDate", hit.meeting_date);
    w.field("speaker", hit.speaker);
    w.field("startMs", hit.start_ms);
    w.field("snippet", hit.snippet);
    w.end_object();
}

}  // namespace

// Takes a writer instead of returning text, so the summary can be nested in a larger object, as
// write_meeting_detail does. The template's id goes out under the key "template".
void write_summary(Writer& w, const Summary& s) {
    w.begin_object();
    w.field("id", s.id);
    w.field("meetingId", s.meeting_id);
    w.field("template", s.template_id);
    w.field("markdown", s.markdown);
    w.field("model", s.model);
    write_timestamp(w.key("generatedAt"), s.generated_at);
    w.end_object();
}

ResultText write_meeting_detail(const MeetingDetail& d) {
    return write_result_text([&](Writer& w) {
        w.begin_object();
        write_meeting(w.key("meeting"), d.meeting);
        write_segments(w.key("segments"), d.segments);
        write_speakers(w.key("speakers"), d.speakers);
        // The key is written before the choice, so each branch must write exactly one value. A
        // meeting without a summary thus keeps the member, with null as its value.
        w.key("summary");
        if (d.summary) {
            write_summary(w, *d.summary);
        } else {
            w.null();
        }
        write_action_items(w.key("actionItems"), d.action_items);
        // The member helpers get the plain writer rather than the result of w.key(), because
        // writing the key is left to them. Calling w.key() first would put two keys in a row.
        write_screenshots_member(w, d.screenshots);
        write_context_items_member(w, d.context_items);
        w.field("recordingDirectory", d.recording_directory);
        w.field("hasAudio", d.has_audio);
        w.field("meTrackPath", d.me_track_path);
        w.field("othersTrackPath", d.others_track_path);
        write_speaker_tracks_member(w, d.speaker_track_paths);
        w.field("canRediarize", d.can_rediarize);
        w.field("isSummaryStale", d.is_summary_stale);
        w.field("isRetryProcessing", d.is_retry_processing);
        write_suite_link_member(w, d.brund);
        write_ids_member(w, "personIdsWithVoiceprint", d.person_ids_with_voiceprint);
        w.end_object();
    });
}

ResultText write_person_dossier(const std::optional<PersonDossier>& dossier) {
    return write_result_text([&](Writer& w) {
        // A missing dossier makes the whole result null, not an empty object. The return leaves
        // only the lambda, so write_result_text still finishes its text.
        if (!dossier) {
            w.null();
            return;
        }
        const PersonDossier& d = *dossier;
        w.begin_object();
        write_person(w.key("person"), d.person);
        // w.key() returns the writer, which lets the array be opened in the same expression. Only
        // id, title and date of each meeting go out here, not the full record from write_meeting.
        w.key("meetings").begin_array();
        for (const auto& m : d.meetings) {
            w.begin_object();
            w.field("id", m.id);
            w.field("title", m.title);
            write_timestamp(w.key("date"), m.date);
            w.end_object();
        }
        w.end_array();
        write_action_items(w.key("openTasks"), d.open_tasks);
        write_timestamp(w.key("firstSeen"), d.first_seen);
        write_timestamp(w.key("lastSeen"), d.last_seen);
        w.field("averageConfidence", d.average_confidence);
        w.field("hasVoiceprint", d.has_voiceprint);
        w.field("voiceSources", d.voice_sources);
        write_text_map_member(w, "clipPathByMeeting", d.clip_path_by_meeting);
        write_text_map_member(w, "speakerLabelByMeeting", d.speaker_label_by_meeting);
        w.end_object();
    });
}

ResultText write_qa_answer(const QaAnswer& a) {
    return write_result_text([&](Writer& w) {
        w.begin_object();
        w.field("answer", a.answer);
        w.key("sources").begin_array();
        for (const auto& hit : a.sources) write_search_hit(w, hit);
        w.end_array();
        w.end_object();
    });
}

// Builds the answer as a Value tree for callers that need the data rather than finished text. Its
// keys mirror write_qa_answer and write_search_hit.
Value qa_answer_value(const QaAnswer& a) {
    // An absent date or speaker becomes a default Value, so the member is still there; startMs is
    // treated the same way below.
    const auto optional_text = [](const std::optional<std::string>& t) { return t ? Value(*t) : Value(); };
    Value sources = Value::array();
    for (const auto& hit : a.sources) {
        Value v = Value::object();
        v["meetingId"] = hit.meeting_id;
        v["meetingTitle"] = hit.meeting_title;
        v["meetingDate"] = optional_text(hit.meeting_date);
        v["speaker"] = optional_text(hit.speaker);
        v["startMs"] = hit.start_ms ? Value(*hit.start_ms) : Value();
        v["snippet"] = hit.snippet;
        sources.push_back(std::move(v));
    }
    Value answer = Value::object();
    answer["answer"] = a.answer;
    // The sources are moved in only after the loop has filled them, since the local array must not
    // be used afterwards.
    answer["sources"] = std::move(sources);
    return answer;
}

ResultText write_action_items_result(std::span<const ActionItem> items) {
    return write_result_text([&](Writer& w) { write_action_items(w, items); });
}

ResultText write_templates_result(std::span<const Template> templates) {
    return write_result_text([&](Writer& w) { write_templates(w, templates); });
}

// The result is a bare array of numbers, without an object around it.
ResultText write_id_list(std::span<const std::int64_t> ids) {
    return write_result_list(ids, [](Writer& w, std::int64_t id) { w.value(id); });
}

// Projects and organizations go out as two separate arrays in one object. A project refers to its
// organization only through orgId, so the names have to be looked up in the second array.
ResultText write_project_list(const ProjectList& list) {
    return write_result_text([&](Writer& w) {
        w.begin_object();
        w.key("projects").begin_array();
        for (const auto& p : list.projects) {
            w.begin_object();
            w.field("id", p.id);
            w.field("name", p.name);
            w.field("hourlyRate", p.hourly_rate);
            w.field("orgId", p.org_id);
            w.field("isArchived", p.is_archived);
            w.end_object();
        }
        w.end_array();
        w.key("organizations").begin_array();
        for (const auto& o : list.organizations) write_organization(w, o);
        w.end_array();
        w.end_object();
    });
}

ResultText write_optional_organization(const std::optional<Organization>& organization) {
    return write_result_text([&](Writer& w) {
        if (organization) {
            write_organization(w, *organization);
        } else {
            w.null();
        }
    });
}

// Gives an error text only for the statuses "retrying" and "failed". Any other status yields
// nullopt, even when a response code such as 500 is present.
std::optional<std::string> webhook_last_error(std::string_view delivery_status,
                                              std::optional<std::int64_t> response_code) {
    if (delivery_status != "retrying" && delivery_status != "failed") return std::nullopt;
    // A code outside 200 to 299 is named, so "retrying" with 503 gives "HTTP error: 503". With no
    // code at all, or with one such as 204 on a delivery still marked failed, the code explains
    // nothing and the general text below is used.
    if (response_code && (*response_code < 200 || *response_code > 299)) {
        return fmt::format("HTTP error: {}", *response_code);
    }
    return "Delivery failed";
}

// Writes an array with one object per webhook. Of the secret only hasSecret is written, so the
// front end can show that one is set without receiving it through this list.
ResultText write_webhook_list(std::span<const WebhookListEntry> webhooks) {
    return write_result_list(webhooks, [](Writer& w, const WebhookListEntry& h) {
        w.begin_object();
        w.field("id", h.id);
        w.field("name", h.name);
        w.field("url", h.url);
        write_texts_member(w, "events", h.events);
        w.field("retryAttempts", h.retry_attempts);
        w.field("timeoutMs", h.timeout_ms);
        w.field("enabled", h.enabled);
        w.field("hasSecret", h.has_secret);
        write_timestamp(w.key("createdAt"), h.created_at);
        write_timestamp(w.key("lastDeliveryAt"), h.last_delivery_at);
        w.field("lastStatus", h.last_status);
        w.field("lastError", h.last_error);
        w.end_object();
    });
}

// Writes the entries in the order of the span, without sorting or filtering, so the caller decides
// which deliveries come first.
ResultText write_webhook_deliveries(std::span<const WebhookDeliveryEntry> deliveries) {
    return write_result_list(deliveries, [](Writer& w, const WebhookDeliveryEntry& d) {
        w.begin_object();
        w.field("id", d.id);
        w.field("event", d.event);
        w.field("status", d.status);
        w.field("attempts", d.attempts);
        w.field("responseCode", d.response_code);
        write_timestamp(w.key("createdAt"), d.created_at);
        write_timestamp(w.key("lastAttemptAt"), d.last_attempt_at);
        write_timestamp(w.key("nextRetryAt"), d.next_retry_at);
        w.field("payload", d.payload);
        w.end_object();
    });
}

ResultText write_check_result(const CheckResult& r) {
    return write_result_text([&](Writer& w) {
        w.begin_object();
        w.field("ok", r.ok);
        w.field("message", r.message);
        w.end_object();
    });
}

// The result is a single JSON string, not an object with a member.
ResultText write_bare_string(std::string_view text) {
    return write_result_text([&](Writer& w) { w.value(text); });
}

// The optional is passed on as it is, leaving the empty case to Writer::value, whereas
// write_optional_organization has to branch because its helper needs a real record.
ResultText write_optional_string(const std::optional<std::string>& text) {
    return write_result_text([&](Writer& w) { w.value(text); });
}

}  // namespace norv
