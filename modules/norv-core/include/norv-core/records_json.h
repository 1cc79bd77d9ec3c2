// JSON forms of the meeting records as the front end receives them. Every
// writer appends to the caller's Writer (compact in every use); a record
// writer writes one value, a member writer a key and its value into an
// object the caller has opened. None of them fails.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "brund-json/json.h"
#include "brund-support/time.h"
#include "norv-core/records.h"

namespace norv {

// The enumeration texts, by value alone.
std::string_view to_text(MeetingStatus value);
std::string_view to_text(MeetingKind value);
std::string_view to_text(ProcessingStage value);
std::string_view to_text(ActionItemKind value);
std::string_view to_text(ActionItemSource value);
std::string_view to_text(ContextItemKind value);

// RFC 3339 in UTC ending in "Z", with no fraction, or 3, 6 or 9 digits as
// the nanoseconds need.
void write_timestamp(brund::json::Writer& writer, brund::UtcTime time);
void write_timestamp(brund::json::Writer& writer, const std::optional<brund::UtcTime>& time);
// The same as the member `key` (null when absent), key and value in one piece.
void write_timestamp_member(brund::json::Writer& writer, std::string_view key,
                            const std::optional<brund::UtcTime>& time);

// Record and list writers.
void write_meeting(brund::json::Writer& writer, const Meeting& meeting);
void write_person(brund::json::Writer& writer, const Person& person);
void write_speaker(brund::json::Writer& writer, const Speaker& speaker);
void write_word(brund::json::Writer& writer, const Word& word);
void write_segment(brund::json::Writer& writer, const TranscriptSegment& segment);
void write_action_item(brund::json::Writer& writer, const ActionItem& item);
void write_template(brund::json::Writer& writer, const Template& tmpl);
void write_screenshot(brund::json::Writer& writer, const MeetingScreenshot& screenshot);
void write_context_item(brund::json::Writer& writer, const MeetingContextItem& item);
void write_meeting_ref(brund::json::Writer& writer, const MeetingRef& ref);

void write_action_items(brund::json::Writer& writer, std::span<const ActionItem> items);
void write_templates(brund::json::Writer& writer, std::span<const Template> templates);
void write_segments(brund::json::Writer& writer, std::span<const TranscriptSegment> segments);
void write_speakers(brund::json::Writer& writer, std::span<const Speaker> speakers);

// Member writers.
void write_screenshots_member(brund::json::Writer& writer, std::span<const MeetingScreenshot> screenshots);
void write_context_items_member(brund::json::Writer& writer, std::span<const MeetingContextItem> items);
void write_meeting_refs_member(brund::json::Writer& writer, std::string_view key,
                               std::span<const MeetingRef> refs);
void write_meeting_app_member(brund::json::Writer& writer, std::string_view key,
                              const std::optional<MeetingAppRef>& app);
void write_suite_link_member(brund::json::Writer& writer,
                             const std::optional<MeetingSuiteLink>& link);  // key "brund"
// Speaker label → track path, written in ascending byte order of the label.
void write_speaker_tracks_member(brund::json::Writer& writer,
                                 const std::map<std::string, std::string>& tracks);
// Writes the map in its own iteration order (which readers must not rely on).
template <class Map>
void write_text_map_member(brund::json::Writer& writer, std::string_view key, const Map& map) {
    writer.key(key).begin_object();
    for (const auto& [name, value] : map) writer.field(name, value);
    writer.end_object();
}

// Under the fixed key "confidence"; null when absent, NaN or infinite.
void write_confidence_member(brund::json::Writer& writer, const std::optional<float>& confidence);

}  // namespace norv
