// The names inside a meeting folder and the operations other subsystems use
// on it. Every operation is synchronous file-system work on the caller's
// thread and keeps no state; a caller that measures or removes audio while
// another thread still writes into the folder orders the two itself.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "brund-support/io_error.h"

namespace norv {

// Names relative to a meeting folder. Anything else in the folder belongs to
// other subsystems and is left alone.
struct MediaLayout {
    static constexpr std::string_view me_wav = "me.wav";
    static constexpr std::string_view me_m4a = "me.m4a";
    static constexpr std::string_view others_wav = "others.wav";
    static constexpr std::string_view others_m4a = "others.m4a";
    static constexpr std::string_view note_wav = "note.wav";
    static constexpr std::string_view source_audio = "source.audio";
    static constexpr std::string_view audio_dir = "audio";  // call tracks from a call recap
    static constexpr std::string_view clips_dir = "clips";  // speaker clips
    static constexpr std::string_view screenshots_dir = "screenshots";
    static constexpr std::string_view context_dir = "context";
    static constexpr std::string_view context_items_file = ".context-items.json";
};

enum class MeetingTrack { Me, Others };

// "me" or "others": the base name of the track file.
std::string_view track_base_name(MeetingTrack track);

// The file serving as the track: NAME.wav or NAME.m4a; when both exist the
// WAV only if it holds a whole frame. None when neither exists.
std::optional<std::filesystem::path> resolve_track_path(const std::filesystem::path& meeting_dir,
                                                        MeetingTrack track);

// True for a PCM (1..4 bytes per sample) or float (4 or 8 bytes) WAV file
// holding at least one whole frame. Reads only headers; any failure is false.
bool wav_has_frames(const std::filesystem::path& file);

// Any audio file or folder present in the meeting folder.
bool has_meeting_audio(const std::filesystem::path& meeting_dir);

// Bytes of everything in the folder except its top-level "screenshots" and
// "context" entries. Never fails; unreadable parts add nothing.
std::uint64_t meeting_audio_bytes(const std::filesystem::path& meeting_dir);

// Removes the track files, the audio and clips folders, and a screenshots
// folder without PNG files; then the meeting folder itself when nothing is
// left. Returns true when the folder was kept because it still holds
// entries, false when it was removed, or the first removal error.
std::expected<bool, brund::IoError> remove_meeting_audio(const std::filesystem::path& meeting_dir);

// Joins a relative path taken from the database or a hand-off onto base,
// refusing anything that could leave base: "absolute or empty asset path: X"
// or "unsafe asset path: X".
std::expected<std::filesystem::path, std::string> join_asset_path(const std::filesystem::path& base,
                                                                  std::string_view relative);
std::expected<void, std::string> validate_asset_path(std::string_view relative);

// "screenshots/screenshot-<offset, at least 12 digits>-<uuid>.png" inside the
// meeting folder; a negative offset is written as 0. Creates nothing.
std::filesystem::path screenshot_file_path(const std::filesystem::path& meeting_dir, std::int64_t offset_ms);

}  // namespace norv
