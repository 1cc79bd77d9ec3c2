// norv's meeting records as the domain model sees them. Their JSON forms
// live beside them (records_json.h); their rows belong to the storage
// module.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace norv {

enum class ActionItemKind { task, decision };

enum class ContextItemKind { text, link, file, chat };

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
    ContextItemKind kind = ContextItemKind::text;
    std::int64_t timestamp_ms = 0;
    std::string source;
    std::optional<std::string> sender;
    std::string external_id;  // unique per meeting and source
    std::optional<std::string> text;
    std::optional<std::string> link_url;
    std::optional<std::string> relative_path;  // relative to the meeting folder

    friend bool operator==(const MeetingContextItem&, const MeetingContextItem&) = default;
};

}  // namespace norv
