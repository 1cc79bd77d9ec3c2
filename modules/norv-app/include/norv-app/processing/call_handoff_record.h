// A call hand-off as read from its manifest, and the ways the call import
// takes it apart: context items, transcript, tracks and media copied into the
// call's media folder. Names in it come from outside: every copy goes
// through recap_attachments_store, which refuses a destination that leaves
// the meeting folder and never replaces a file.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "brund-support/io_error.h"
#include "brund-support/time.h"
#include "norv-app/processing/call_tracks.h"
#include "norv-app/processing/processing_error.h"
#include "norv-brund/handoff_copies.h"
#include "norv-brund/handoff_records.h"
#include "norv-core/records.h"

namespace norv {

// The call's length: the largest of its duration and each recap segment's
// end or each track's length.
std::int64_t handoff_length_ms(const CallHandoff& handoff);

// The meeting's context items of a call and the files they point to, in
// the same order: chat, extra links and attachments per message, then the
// screen recordings of an audio hand-off.
struct CallContextItems {
    std::vector<MeetingContextItem> items;
    std::vector<ContextFileCopy> copies;
};
CallContextItems recap_context_items(const CallHandoff& handoff, std::int64_t meeting_id);

// "[mm:ss · quav chat · sender] text · links · Attachment: name".
std::string recap_chat_line(const CallChatMessage& message);

// The chat as one block for the language model, framed as untrusted data;
// none for an empty chat.
std::optional<std::string> recap_chat_context_text(const std::vector<CallChatMessage>& chat);

// quav's transcript as the meeting's segments, and its speakers' names.
std::vector<TranscriptSegment> recap_transcript(const CallHandoff& handoff, std::int64_t meeting_id);

// "me" for the first local track, "others_<k>" (k from 1) for every other
// one in order; the same tracks always get the same labels.
std::vector<std::string> call_track_labels(std::span<const CallHandoffTrack> tracks);
// Each label with its track's display name.
std::vector<std::pair<std::string, std::string>> call_track_speakers(
    std::span<const CallHandoffTrack> tracks);

// Where a track goes in the meeting folder: "audio/<name>.wav".
struct CallTrackTarget {
    std::string name;
    std::filesystem::path source_path;
    std::string relative_path;
    friend bool operator==(const CallTrackTarget&, const CallTrackTarget&) = default;
};
std::vector<CallTrackTarget> call_track_targets(std::span<const CallHandoffTrack> tracks);
std::vector<ContextFileCopy> call_track_copy_pairs(std::span<const CallTrackTarget> targets);
// After the copy: each target a regular file (not a link) of its track's
// size; the first that is not ends the check, and nothing is removed.
std::expected<std::vector<CallTrack>, brund::IoError> stored_call_tracks_check(
    std::span<const CallTrackTarget> targets, std::span<const CallHandoffTrack> tracks,
    const std::filesystem::path& meeting_folder);

// Copies the tracks to "audio/<label>.wav" (an existing copy is kept, and
// must have the track's size) and gives each label with its stored path.
std::expected<std::vector<CallTrack>, brund::IoError> handoff_tracks_store(
    std::span<const CallHandoffTrack> tracks, const std::filesystem::path& meeting_folder);

// One file item per screen recording, kept at
// "context/quav/video/<digest of its file>-<safe name>".
CallContextItems handoff_video_items(std::span<const HandoffVideo> videos,
                                     const std::optional<brund::UtcTime>& call_start,
                                     std::int64_t meeting_id);
std::expected<void, brund::IoError> handoff_videos_store(std::span<const HandoffVideo> videos,
                                                         const std::filesystem::path& meeting_folder);

}  // namespace norv
