// "manifest.json" of a meeting package: the meeting and its records as
// portable values without database ids, written as canonical JSON (keys in
// byte order at every depth, compact, "/" escaped) and read strictly (a
// repeated key, a missing required key or a wrong type refuses the whole
// document; unknown keys are skipped; a record may also be an array of its
// values in declared order).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brund-json/json.h"
#include "brund-support/time.h"
#include "norv-core/records.h"

namespace norv {

struct PortableWord {
    std::string text;
    std::int64_t start_ms = 0;
    std::int64_t end_ms = 0;
    std::optional<float> confidence;

    friend bool operator==(const PortableWord&, const PortableWord&) = default;
};

struct PortableSegment {
    std::string speaker_label;
    std::int64_t start_ms = 0;
    std::int64_t end_ms = 0;
    std::string text;
    std::optional<float> confidence;
    std::optional<std::vector<PortableWord>> words;  // absent and empty differ

    friend bool operator==(const PortableSegment&, const PortableSegment&) = default;
};

struct PortableSpeaker {
    std::string label;
    std::string display_name;
    std::optional<std::string> clip_path;  // inside the package

    friend bool operator==(const PortableSpeaker&, const PortableSpeaker&) = default;
};

struct PortableActionItem {
    ActionItemKind kind = ActionItemKind::Task;
    std::string text;
    std::optional<std::string> assignee;
    bool done = false;
    std::optional<std::string> source_quote;

    friend bool operator==(const PortableActionItem&, const PortableActionItem&) = default;
};

struct PortableScreenshot {
    std::int64_t timestamp_ms = 0;
    std::string relative_path;  // inside the package

    friend bool operator==(const PortableScreenshot&, const PortableScreenshot&) = default;
};

struct PortableContextItem {
    ContextItemKind kind = ContextItemKind::Text;
    std::int64_t timestamp_ms = 0;
    std::string source;
    std::optional<std::string> sender;
    std::string external_id;
    std::optional<std::string> text;
    std::optional<std::string> link_url;
    std::optional<std::string> relative_path;  // inside the package

    friend bool operator==(const PortableContextItem&, const PortableContextItem&) = default;
};

struct PortableMeeting {
    std::string title;
    std::optional<std::string> app_source;
    brund::UtcTime started_at;
    std::optional<brund::UtcTime> ended_at;
    std::optional<std::int64_t> duration_seconds;
    std::string template_id;
    std::optional<std::string> language;
    std::optional<std::string> summary_model;
    brund::UtcTime created_at;
    MeetingStatus status = MeetingStatus::Ready;
    std::vector<std::string> attendees;
    std::int64_t inter_track_offset_ms = 0;
    std::vector<std::string> seeded_speaker_names;
    MeetingKind kind = MeetingKind::Meeting;

    friend bool operator==(const PortableMeeting&, const PortableMeeting&) = default;
};

struct PortableSummary {
    std::string template_id;
    std::string markdown;
    std::string model;
    brund::UtcTime generated_at;

    friend bool operator==(const PortableSummary&, const PortableSummary&) = default;
};

struct MeetingPackageManifest {
    std::int64_t format_version = 1;
    std::string meeting_uuid;
    brund::UtcTime exported_at;
    PortableMeeting meeting;
    std::vector<PortableSegment> transcript;
    std::vector<PortableSpeaker> speakers;
    std::optional<PortableSummary> summary;
    std::vector<PortableActionItem> action_items;
    std::vector<PortableScreenshot> screenshots;
    std::vector<PortableContextItem> context_items;  // left out when empty

    friend bool operator==(const MeetingPackageManifest&, const MeetingPackageManifest&) = default;
};

// The records as JSON values; absent optional members are left out, a
// confidence that is not finite is null, date-times are whole seconds.
brund::json::Value portable_word_to_value(const PortableWord& word);
brund::json::Value portable_segment_to_value(const PortableSegment& segment);
brund::json::Value portable_speaker_to_value(const PortableSpeaker& speaker);
brund::json::Value portable_action_item_to_value(const PortableActionItem& item);
brund::json::Value portable_screenshot_to_value(const PortableScreenshot& screenshot);
brund::json::Value portable_context_item_to_value(const PortableContextItem& item);

// A 32-bit confidence as the shortest decimal that reads back to it (0.9,
// not 0.8999999761581421); null when not finite.
brund::json::Value confidence_to_value(float confidence);

// The bytes of "manifest.json".
std::expected<std::string, std::string> manifest_to_json(const MeetingPackageManifest& manifest);

// The whole document or the first reason it does not read, with its place.
std::expected<MeetingPackageManifest, brund::json::ParseError> manifest_deserialize(std::string_view bytes);

}  // namespace norv
