// Arguments of the commands on transcript segments and speakers.
#include "command_families.h"

namespace norv::command_families {

// Describes edits to transcript segments and speaker labels, all of them with arguments, so the
// second span is empty. Segment commands use integer segment ids, while speakers are addressed by
// meetingId together with a text label.
Family transcripts() {
    // apply_transcript_edit takes the segments twice, original and then edited, so swapping those
    // rows would change the decoding order. personId is optional for assign_speaker but required
    // for unlink_speaker. beforeToken is declared as Size, not as Integer like the ids.
    static constexpr ArgumentRow rows[] = {
        {"apply_transcript_edit", "meetingId", ArgType::Integer},
        {"apply_transcript_edit", "original", ArgType::Segments},
        {"apply_transcript_edit", "edited", ArgType::Segments},
        {"assign_speaker", "meetingId", ArgType::Integer},
        {"assign_speaker", "label", ArgType::Text},
        {"assign_speaker", "personId", ArgType::Integer, optional},
        {"merge_segments", "segmentIds", ArgType::IntegerList},
        {"reassign_segments", "meetingId", ArgType::Integer},
        {"reassign_segments", "segmentIds", ArgType::IntegerList},
        {"reassign_segments", "label", ArgType::Text},
        {"regenerate_transcript", "meetingId", ArgType::Integer},
        {"regenerate_transcript", "engine", ArgType::Engine},
        {"rename_speaker", "meetingId", ArgType::Integer},
        {"rename_speaker", "label", ArgType::Text},
        {"rename_speaker", "name", ArgType::Text},
        {"split_segment", "segmentId", ArgType::Integer},
        {"split_segment", "beforeToken", ArgType::Size},
        {"unlink_speaker", "meetingId", ArgType::Integer},
        {"unlink_speaker", "label", ArgType::Text},
        {"unlink_speaker", "personId", ArgType::Integer},
        {"update_segment_text", "segmentId", ArgType::Integer},
        {"update_segment_text", "text", ArgType::Text},
    };

    return {rows, {}};
}

}  // namespace norv::command_families
