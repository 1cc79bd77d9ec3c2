#include "norv-core/records_json.h"

#include <charconv>

#include "brund-json/json.h"
#include "norv-core/status_records.h"

namespace norv {

using brund::json::Writer;

std::string_view to_text(MeetingStatus value) {
    switch (value) {
        case MeetingStatus::Processing:
            return "processing";
        case MeetingStatus::Ready:
            return "ready";
        case MeetingStatus::Failed:
            return "failed";
    }
    return "ready";
}

std::string_view to_text(MeetingKind value) {
    return value == MeetingKind::Note ? "note" : "meeting";
}

std::string_view to_text(ProcessingStage value) {
    return value == ProcessingStage::Summarizing ? "summarizing" : "transcribing";
}

std::string_view to_text(ActionItemKind value) {
    return value == ActionItemKind::Decision ? "decision" : "task";
}

std::string_view to_text(ActionItemSource value) {
    switch (value) {
        case ActionItemSource::Meeting:
            return "meeting";
        case ActionItemSource::Note:
            return "note";
        case ActionItemSource::Dictation:
            return "dictation";
        case ActionItemSource::Self:
            return "self";
    }
    return "meeting";
}

std::string_view to_text(ContextItemKind value) {
    switch (value) {
        case ContextItemKind::Text:
            return "text";
        case ContextItemKind::Link:
            return "link";
        case ContextItemKind::File:
            return "file";
        case ContextItemKind::Chat:
            return "chat";
    }
    return "text";
}

void write_timestamp(Writer& writer, brund::UtcTime time) {
    brund::Rfc3339Buffer buffer;
    writer.value(brund::format_rfc3339(time, buffer));
}

void write_timestamp(Writer& writer, const std::optional<brund::UtcTime>& time) {
    if (time) {
        write_timestamp(writer, *time);
    } else {
        writer.null();
    }
}

void write_timestamp_member(Writer& writer, std::string_view key, const std::optional<brund::UtcTime>& time) {
    if (!time) {
        writer.field(key, std::optional<std::string_view>{});
        return;
    }
    brund::Rfc3339Buffer buffer;
    writer.field(key, brund::format_rfc3339(*time, buffer));
}

void write_confidence_member(Writer& writer, const std::optional<float>& confidence) {
    writer.field("confidence", confidence);
}

void write_meeting(Writer& w, const Meeting& m) {
    w.begin_object();
    w.field("id", m.id);
    w.field("uuid", m.uuid);
    w.field("title", m.title);
    w.field("appSource", m.app_source);
    write_timestamp_member(w, "startedAt", m.started_at);
    write_timestamp_member(w, "endedAt", m.ended_at);
    w.field("durationSeconds", m.duration_seconds);
    w.field("template", m.template_id);
    w.field("language", m.language);
    w.field("summaryModel", m.summary_model);
    write_timestamp_member(w, "createdAt", m.created_at);
    w.field("status", to_text(m.status));
    w.field("recordingPath", m.recording_path);
    write_texts_member(w, "attendees", m.attendees);
    w.field("interTrackOffsetMs", m.inter_track_offset_ms);
    write_texts_member(w, "seededSpeakerNames", m.seeded_speaker_names);
    w.field("kind", to_text(m.kind));
    w.key("processingStage");
    if (m.processing_stage) {
        w.value(to_text(*m.processing_stage));
    } else {
        w.null();
    }
    w.field("processingError", m.processing_error);
    w.field("attemptedTranscriptionEngine", m.attempted_transcription_engine);
    w.end_object();
}

void write_person(Writer& w, const Person& p) {
    w.begin_object();
    w.field("id", p.id);
    w.field("name", p.name);
    write_timestamp_member(w, "createdAt", p.created_at);
    write_timestamp_member(w, "updatedAt", p.updated_at);
    w.field("isMe", p.is_me);
    w.end_object();
}

void write_speaker(Writer& w, const Speaker& s) {
    w.begin_object();
    w.field("id", s.id);
    w.field("meetingId", s.meeting_id);
    w.field("label", s.label);
    w.field("displayName", s.display_name);
    w.field("personId", s.person_id);
    w.field("clipPath", s.clip_path);
    w.end_object();
}

void write_word(Writer& w, const Word& word) {
    w.begin_object();
    w.field("text", word.text);
    w.field("startMs", word.start_ms);
    w.field("endMs", word.end_ms);
    write_confidence_member(w, word.confidence);
    w.end_object();
}

void write_segment(Writer& w, const TranscriptSegment& s) {
    w.begin_object();
    w.field("id", s.id);
    w.field("meetingId", s.meeting_id);
    w.field("speakerLabel", s.speaker_label);
    w.field("startMs", s.start_ms);
    w.field("endMs", s.end_ms);
    w.field("text", s.text);
    write_confidence_member(w, s.confidence);
    w.key("words");
    if (s.words) {
        w.begin_array();
        for (const auto& word : *s.words) write_word(w, word);
        w.end_array();
    } else {
        w.null();
    }
    w.end_object();
}

void write_action_item(Writer& w, const ActionItem& a) {
    w.begin_object();
    w.field("id", a.id);
    w.field("meetingId", a.meeting_id);
    w.field("kind", to_text(a.kind));
    w.field("text", a.text);
    w.field("assignee", a.assignee);
    w.field("done", a.done);
    w.field("sourceQuote", a.source_quote);
    w.field("source", to_text(a.source));
    w.field("projectId", a.project_id);
    w.field("archived", a.archived);
    w.field("transcriptOffsetMs", a.transcript_offset_ms);
    write_timestamp_member(w, "createdAt", a.created_at);
    w.end_object();
}

void write_template(Writer& w, const Template& t) {
    w.begin_object();
    w.field("id", t.id);
    w.field("name", t.name);
    w.field("context", t.context);
    w.key("sections").begin_array();
    for (const auto& section : t.sections) {
        w.begin_object();
        w.field("title", section.title);
        w.field("instruction", section.instruction);
        w.end_object();
    }
    w.end_array();
    w.end_object();
}

void write_screenshot(Writer& w, const MeetingScreenshot& s) {
    w.begin_object();
    w.field("id", s.id);
    w.field("meetingId", s.meeting_id);
    w.field("timestampMs", s.timestamp_ms);
    w.field("relativePath", s.relative_path);
    w.end_object();
}

void write_context_item(Writer& w, const MeetingContextItem& c) {
    w.begin_object();
    w.field("id", c.id);
    w.field("meetingId", c.meeting_id);
    w.field("kind", to_text(c.kind));
    w.field("timestampMs", c.timestamp_ms);
    w.field("source", c.source);
    w.field("sender", c.sender);
    w.field("externalId", c.external_id);
    w.field("text", c.text);
    w.field("linkUrl", c.link_url);
    w.field("relativePath", c.relative_path);
    w.end_object();
}

void write_meeting_ref(Writer& w, const MeetingRef& r) {
    w.begin_object();
    w.field("id", r.id);
    w.field("uuid", r.uuid);
    w.field("title", r.title);
    write_timestamp_member(w, "date", r.date);
    w.end_object();
}

void write_action_items(Writer& w, std::span<const ActionItem> items) {
    w.begin_array();
    for (const auto& item : items) write_action_item(w, item);
    w.end_array();
}

void write_templates(Writer& w, std::span<const Template> templates) {
    w.begin_array();
    for (const auto& t : templates) write_template(w, t);
    w.end_array();
}

void write_segments(Writer& w, std::span<const TranscriptSegment> segments) {
    w.begin_array();
    for (const auto& s : segments) write_segment(w, s);
    w.end_array();
}

void write_speakers(Writer& w, std::span<const Speaker> speakers) {
    w.begin_array();
    for (const auto& s : speakers) write_speaker(w, s);
    w.end_array();
}

void write_screenshots_member(Writer& w, std::span<const MeetingScreenshot> screenshots) {
    w.key("screenshots").begin_array();
    for (const auto& s : screenshots) write_screenshot(w, s);
    w.end_array();
}

void write_context_items_member(Writer& w, std::span<const MeetingContextItem> items) {
    w.key("contextItems").begin_array();
    for (const auto& c : items) write_context_item(w, c);
    w.end_array();
}

void write_meeting_refs_member(Writer& w, std::string_view key, std::span<const MeetingRef> refs) {
    w.key(key).begin_array();
    for (const auto& r : refs) write_meeting_ref(w, r);
    w.end_array();
}

void write_meeting_app_member(Writer& w, std::string_view key, const std::optional<MeetingAppRef>& app) {
    w.key(key);
    if (!app) {
        w.null();
        return;
    }
    w.begin_object();
    w.field("id", app->id);
    w.field("displayName", app->display_name);
    w.end_object();
}

void write_suite_link_member(Writer& w, const std::optional<MeetingSuiteLink>& link) {
    w.key("brund");
    if (!link) {
        w.null();
        return;
    }
    w.begin_object();
    w.field("projectId", link->project_id);
    w.field("projectName", link->project_name);
    w.field("firmName", link->firm_name);
    w.field("firmColor", link->firm_color);
    w.field("trackedEntryCount", link->tracked_entry_count);
    w.field("trackedSeconds", link->tracked_seconds);
    w.field("trackedEntryId", link->tracked_entry_id);
    w.end_object();
}

void write_speaker_tracks_member(Writer& w, const std::map<std::string, std::string>& tracks) {
    write_text_map_member(w, "speakerTrackPaths", tracks);
}

}  // namespace norv
