// What a summary request carries besides the transcript: the meeting's
// details, the user's spelling hints, open items of earlier meetings with
// the same people and what was captured during the meeting, each framed as
// data that is not part of the transcript.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brund-support/time.h"
#include "norv-ai/summary_backend.h"
#include "norv-ai/summary_prompt.h"
#include "norv-core/records.h"
#include "norv-core/templates.h"

namespace norv::ai {

// Facts about the meeting from the calendar and its record.
struct MeetingDetails {
    std::vector<std::string> attendees;
    std::optional<std::string> title;
    std::optional<std::string> project;
    std::optional<std::string> organisation;
    std::optional<brund::CivilDateTime> date;  // local wall-clock time
};

// Everything one summary needs.
struct SummaryInput {
    std::vector<TranscriptSegment> segments;
    Template summary_template;
    std::vector<std::string> vocabulary;
    MeetingDetails details;
    std::optional<std::string> recording_user;
    std::optional<std::string> open_items;     // from open_items_block
    std::optional<std::string> context_items;  // from meeting_context_items_block
    SpeakerNames speaker_names;
};

SummaryInput new_summary_input(std::vector<TranscriptSegment> segments, Template summary_template);

// Primary: the details, then the spelling hints; secondary: the open items,
// then the context items. Absent and empty blocks are left out.
SummaryContextBlocks meeting_context_block(const SummaryInput& input);

// One line of outside text, without control characters or angle brackets,
// at most 160 characters; nothing when empty.
std::optional<std::string> sanitize_detail_value(std::string_view text);

std::optional<std::string> meeting_details_block(const MeetingDetails& details);

// "[mm:ss · source · sender · kind] values" for an item with a value left.
std::optional<std::string> context_item_line(const MeetingContextItem& item);
std::optional<std::string> meeting_context_items_block(std::span<const MeetingContextItem> items);

// The current meeting, as the open-items block reads it.
struct OpenItemsMeeting {
    std::optional<std::int64_t> id;
    std::vector<std::string> attendees;
};

// Up to 8 unfinished items of other meetings that share an attendee, newest
// meeting first, in German for a "de" language code and in English
// otherwise.
std::optional<std::string> open_items_block(const OpenItemsMeeting& meeting,
                                            std::span<const ActionItem> items,
                                            const std::map<std::int64_t, Meeting>& meetings_by_id,
                                            const std::optional<std::string>& language);

}  // namespace norv::ai
