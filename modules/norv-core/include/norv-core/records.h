// norv's meeting records as the domain model sees them. Their JSON forms
// live beside them (records_json.h); their rows belong to the storage
// module.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "brund-support/time.h"
#include "norv-core/templates.h"

namespace norv {

enum class ActionItemKind { Task, Decision };

// Stored as text; see the storage module for the spellings.
enum class MeetingStatus { Processing, Ready, Failed };
enum class MeetingKind { Meeting, Note };
enum class ProcessingStage { Transcribing, Summarizing };
enum class ActionItemSource { Meeting, Note, Dictation, Self };

struct Meeting {
    std::optional<std::int64_t> id;  // absent until stored
    std::optional<std::string> uuid;
    std::string title;
    std::optional<std::string> app_source;
    brund::UtcTime started_at;
    std::optional<brund::UtcTime> ended_at;
    std::optional<std::int64_t> duration_seconds;
    std::string template_id;  // the summary template's id (column `template`)
    std::optional<std::string> language;
    std::optional<std::string> summary_model;
    brund::UtcTime created_at;
    MeetingStatus status = MeetingStatus::Ready;
    std::optional<std::string> recording_path;  // the meeting's media folder
    std::vector<std::string> attendees;
    std::int64_t inter_track_offset_ms = 0;  // between the two recorded tracks
    std::vector<std::string> seeded_speaker_names;
    MeetingKind kind = MeetingKind::Meeting;
    std::optional<ProcessingStage> processing_stage;
    std::optional<std::string> processing_error;
    std::optional<std::string> attempted_transcription_engine;

    friend bool operator==(const Meeting&, const Meeting&) = default;
};

struct Speaker {
    std::optional<std::int64_t> id;
    std::int64_t meeting_id = 0;
    std::string label;  // "me", "others", "others_N" or a seeded name
    std::string display_name;
    std::optional<std::int64_t> person_id;
    std::optional<std::string> clip_path;

    friend bool operator==(const Speaker&, const Speaker&) = default;
};

struct Person {
    std::optional<std::int64_t> id;
    std::string name;
    brund::UtcTime created_at;
    brund::UtcTime updated_at;
    bool is_me = false;  // this person is the user

    friend bool operator==(const Person&, const Person&) = default;
};

struct Summary {
    std::optional<std::int64_t> id;
    std::int64_t meeting_id = 0;
    std::string template_id;  // column `template`
    std::string markdown;
    std::string model;
    brund::UtcTime generated_at;

    friend bool operator==(const Summary&, const Summary&) = default;
};

struct ActionItem {
    std::optional<std::int64_t> id;
    std::optional<std::int64_t> meeting_id;  // absent for an item without a meeting
    ActionItemKind kind = ActionItemKind::Task;
    std::string text;
    std::optional<std::string> assignee;
    bool done = false;
    std::optional<std::string> source_quote;  // the transcript passage it came from
    ActionItemSource source = ActionItemSource::Meeting;
    std::optional<std::string> project_id;
    bool archived = false;
    std::optional<std::int64_t> transcript_offset_ms;
    std::optional<brund::UtcTime> created_at;

    friend bool operator==(const ActionItem&, const ActionItem&) = default;
};

enum class ContextItemKind { Text, Link, File, Chat };

struct Word {
    std::string text;
    std::int64_t start_ms = 0;
    std::int64_t end_ms = 0;
    std::optional<float> confidence;

    friend bool operator==(const Word&, const Word&) = default;
};

struct TranscriptSegment {
    std::optional<std::int64_t> id;  // absent until stored
    std::int64_t meeting_id = 0;
    std::string speaker_label;  // "me", "others", "others_N" or a name
    std::int64_t start_ms = 0;  // from the start of the recording
    std::int64_t end_ms = 0;
    std::string text;
    std::optional<float> confidence;
    std::optional<std::vector<Word>> words;

    friend bool operator==(const TranscriptSegment&, const TranscriptSegment&) = default;
};

struct MeetingScreenshot {
    std::optional<std::int64_t> id;
    std::int64_t meeting_id = 0;
    std::int64_t timestamp_ms = 0;  // from the start of the recording
    std::string relative_path;      // relative to the meeting folder

    friend bool operator==(const MeetingScreenshot&, const MeetingScreenshot&) = default;
};

struct MeetingContextItem {
    std::optional<std::int64_t> id;  // absent until the database stores it
    std::int64_t meeting_id = 0;
    ContextItemKind kind = ContextItemKind::Text;
    std::int64_t timestamp_ms = 0;
    std::string source;
    std::optional<std::string> sender;
    std::string external_id;  // unique per meeting and source
    std::optional<std::string> text;
    std::optional<std::string> link_url;
    std::optional<std::string> relative_path;  // relative to the meeting folder

    friend bool operator==(const MeetingContextItem&, const MeetingContextItem&) = default;
};

// A meeting as the project tree lists it.
struct MeetingRef {
    std::int64_t id = 0;
    std::optional<std::string> uuid;
    std::string title;
    brund::UtcTime date;  // the meeting's start

    friend bool operator==(const MeetingRef&, const MeetingRef&) = default;
};

// A meeting application, e.g. the one a detection prompt waits on.
struct MeetingAppRef {
    std::string id;
    std::string display_name;

    friend bool operator==(const MeetingAppRef&, const MeetingAppRef&) = default;
};

// A meeting's link into the suite: its project and the time tracked for it.
struct MeetingSuiteLink {
    std::optional<std::string> project_id;
    std::optional<std::string> project_name;
    std::optional<std::string> firm_name;
    std::optional<std::string> firm_color;
    std::int64_t tracked_entry_count = 0;
    std::int64_t tracked_seconds = 0;
    std::optional<std::string> tracked_entry_id;

    friend bool operator==(const MeetingSuiteLink&, const MeetingSuiteLink&) = default;
};

}  // namespace norv
