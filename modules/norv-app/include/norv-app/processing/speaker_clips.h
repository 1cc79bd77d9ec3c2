// A short clip of each speaker's voice, cut from the tracks into the meeting
// folder's "clips" and stored on the speaker, so the user can hear who is who.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace norv {

class AppState;

// The clip's path as stored: relative to the meeting folder with forward
// slashes, or the full path when it lies outside.
std::string stored_clip_path(const std::filesystem::path& meeting_folder, const std::filesystem::path& clip);

// Never fails the caller: unreadable segments give no clips, an M4A that
// cannot be decoded is cut as it is, failed writes are logged per clip.
// Blocking.
void extract_speaker_clips(AppState& state, std::int64_t meeting_id,
                           const std::filesystem::path& meeting_folder,
                           const std::filesystem::path& mic_track, const std::filesystem::path& system_track,
                           std::int64_t inter_track_offset_ms);

}  // namespace norv
