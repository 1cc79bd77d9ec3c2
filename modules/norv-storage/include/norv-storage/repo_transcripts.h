// Writes on a meeting's transcript and its speaker rows: replacing the
// whole transcript, renaming speakers, and the edits of single segments.
//
// Every edit names its meeting. Segment ids that belong to another meeting
// are refused with SegmentEditError::SegmentNotFound and nothing changes;
// ids that name no segment at all change nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "norv-core/records.h"
#include "norv-storage/database.h"
#include "norv-storage/error.h"

namespace norv {

// ---- operations -----------------------------------------------------------------------

// Deletes the meeting's segments and speakers (links, clips, embeddings) and
// stores the new ones; all or nothing.
StorageResult<void> replace_transcript(const Database& db, std::int64_t meeting_id,
                                       std::span<const TranscriptSegment> segments);
StorageResult<void> set_speaker_name(const Database& db, std::int64_t meeting_id, std::string_view label,
                                     std::string_view name);
// Only while the speaker still carries its default name; true when renamed.
StorageResult<bool> rename_speaker_if_unchanged(const Database& db, std::int64_t meeting_id,
                                                std::string_view label, std::string_view name);

// The segments must all exist in the meeting; the earliest (ties by id)
// keeps its row and takes the texts, the latest end and the word lists.
StorageResult<void> merge_transcript_segments(const Database& db, std::int64_t meeting_id,
                                              std::span<const std::int64_t> segment_ids);
// Splits before token `before`; returns the id of the new second part.
StorageResult<std::int64_t> split_transcript_segment(const Database& db, std::int64_t meeting_id,
                                                     std::int64_t segment_id, std::size_t before);
StorageResult<void> set_segment_text(const Database& db, std::int64_t meeting_id, std::int64_t segment_id,
                                     std::string_view text);
StorageResult<void> relabel_segments(const Database& db, std::int64_t meeting_id,
                                     std::span<const std::int64_t> segment_ids, std::string_view label);

struct TranscriptEditPlan {
    std::map<std::int64_t, std::string> relabels;  // segment id -> new label
    std::map<std::int64_t, std::string> texts;     // segment id -> new text
    std::vector<std::int64_t> deleted_segment_ids;
    std::vector<TranscriptSegment> new_segments;  // id and meeting id unused
};
// Relabels, new texts (each dropping the segment's search embedding),
// deletions, then insertions; all or nothing.
StorageResult<void> apply_transcript_text_edit(const Database& db, std::int64_t meeting_id,
                                               const TranscriptEditPlan& plan);

struct RecomputedSpeaker {
    std::optional<std::int64_t> person_id;
    std::string label;
    std::string display_name;
    std::optional<std::vector<float>> voice_embedding;
};
// Relabels the assigned segments of the meeting and replaces every speaker
// row but "me" with the given list.
StorageResult<void> apply_recomputed_speakers(const Database& db, std::int64_t meeting_id,
                                              const std::map<std::int64_t, std::string>& assignments,
                                              std::span<const RecomputedSpeaker> speakers);

}  // namespace norv
