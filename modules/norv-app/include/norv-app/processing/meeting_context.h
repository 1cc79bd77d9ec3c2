// What a recording gathered besides its tracks, moved onto the saved meeting:
// its screenshots, the context items staged during it, and a note when the
// recorder heard no system audio.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "norv-audio/meeting_recorder.h"

namespace norv {

class AppState;

// The recorder's warning, compared byte for byte.
inline constexpr std::string_view missing_system_audio_warning = no_system_audio_warning;

// Both steps always run; each error becomes the last error. Blocking.
void save_meeting_context_and_screenshots(AppState& state, std::int64_t meeting_id,
                                          const std::filesystem::path& folder);

// Stores the "system-silence" note when the warnings hold the missing-system-
// audio warning; false when storing it failed (logged). Blocking.
bool warn_missing_system_audio(AppState& state, std::int64_t meeting_id,
                               std::span<const std::string> warnings);

}  // namespace norv
