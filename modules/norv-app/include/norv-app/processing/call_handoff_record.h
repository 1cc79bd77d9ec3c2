// A call hand-off as read from its manifest, and the ways the call import
// takes it apart: context items, transcript, tracks and media copied into the
// call's media folder. Names and labels in it come from outside: a file is
// only ever written under a name that passes `handoff_file_name_valid`.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "brund-support/time.h"
#include "norv-app/processing/call_tracks.h"
#include "norv-app/processing/processing_error.h"
#include "norv-brund/handoff_records.h"
#include "norv-core/records.h"

namespace norv {

// A plain file name: a valid call id that does not start with a dot.
bool handoff_file_name_valid(std::string_view name);

// The call's length: the largest of its duration and each recap segment's
// end or each track's length.
std::int64_t handoff_length_ms(const CallHandoff& handoff);

// Chat messages as chat items (source "quav"), each attachment as a file item.
std::vector<MeetingContextItem> recap_context_items(const CallHandoff& handoff, std::int64_t meeting_id);

// The chat and its attachments as one text for the summary's context.
std::string recap_chat_context_text(const CallHandoff& handoff);

// quav's transcript as the meeting's segments, and its speakers' names.
std::vector<TranscriptSegment> recap_transcript(const CallHandoff& handoff, std::int64_t meeting_id);

// Track labels with their participants' names (only named ones).
std::vector<std::pair<std::string, std::string>> handoff_track_speakers(const CallHandoff& handoff);

// Copies into `folder` (0600 files): attachments into its "context" folder
// (where context items point), screen recordings, tracks as "<label>.wav". An invalid name is an error,
// nothing is written for it.
ProcessingResult<void> recap_attachments_store(const CallHandoff& handoff,
                                               const std::filesystem::path& folder);
ProcessingResult<void> handoff_videos_store(const CallHandoff& handoff, const std::filesystem::path& folder);
ProcessingResult<std::vector<CallTrack>> store_handoff_tracks(const CallHandoff& handoff,
                                                              const std::filesystem::path& folder);

// The tracks stored in a call's media folder: every "<label>.wav", by label.
std::vector<CallTrack> stored_call_tracks(const std::filesystem::path& folder);

}  // namespace norv
