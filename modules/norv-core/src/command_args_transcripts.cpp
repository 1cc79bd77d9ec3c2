// Arguments of the commands on transcript segments and speakers.
#include "command_families.h"

namespace norv::command_families {

namespace {

constexpr ArgumentRow rows[] = {
    {"apply_transcript_edit", "meetingId", ArgType::integer},
    {"apply_transcript_edit", "original", ArgType::segments},
    {"apply_transcript_edit", "edited", ArgType::segments},
    {"assign_speaker", "meetingId", ArgType::integer},
    {"assign_speaker", "label", ArgType::text},
    {"assign_speaker", "personId", ArgType::integer, optional},
    {"merge_segments", "segmentIds", ArgType::integer_list},
    {"reassign_segments", "meetingId", ArgType::integer},
    {"reassign_segments", "segmentIds", ArgType::integer_list},
    {"reassign_segments", "label", ArgType::text},
    {"regenerate_transcript", "meetingId", ArgType::integer},
    {"regenerate_transcript", "engine", ArgType::engine},
    {"rename_speaker", "meetingId", ArgType::integer},
    {"rename_speaker", "label", ArgType::text},
    {"rename_speaker", "name", ArgType::text},
    {"split_segment", "segmentId", ArgType::integer},
    {"split_segment", "beforeToken", ArgType::size},
    {"unlink_speaker", "meetingId", ArgType::integer},
    {"unlink_speaker", "label", ArgType::text},
    {"unlink_speaker", "personId", ArgType::integer},
    {"update_segment_text", "segmentId", ArgType::integer},
    {"update_segment_text", "text", ArgType::text},
};

}  // namespace

Family transcripts() {
    return {rows, {}};
}

}  // namespace norv::command_families
