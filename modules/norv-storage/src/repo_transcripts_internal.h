// Segment and speaker rows, inside the caller's write transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "names_internal.h"
#include "norv-storage/repo_transcripts.h"

namespace norv {

// Inserts the segments in order, then one speaker row per distinct label in
// byte order with the label's default name. Looks for no existing rows.
StorageResult<void> insert_speakers(Connection& c, std::int64_t meeting_id,
                                    std::span<const TranscriptSegment> segments);
// The segment's own id and meeting id are ignored.
StorageResult<std::int64_t> insert_segment_row(Connection& c, const TranscriptSegment& segment,
                                               std::int64_t meeting_id);
StorageResult<void> update_segment_row(Connection& c, const TranscriptSegment& segment,
                                       std::int64_t segment_id);
// Label, display name, person and clip; id, meeting id and embedding are not written.
StorageResult<std::int64_t> insert_speaker_record(Connection& c, const Speaker& speaker,
                                                  std::int64_t meeting_id);
StorageResult<std::int64_t> insert_speaker_row(Connection& c, const Speaker& speaker,
                                               std::int64_t meeting_id);
// Adds the row with the label's default name unless the meeting has one.
StorageResult<void> ensure_speaker_row(Connection& c, std::int64_t meeting_id, std::string_view label);
StorageResult<std::int64_t> delete_segment_embedding(Connection& c, std::int64_t segment_id);

}  // namespace norv
