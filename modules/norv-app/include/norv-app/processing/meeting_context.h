// What a recording gathered besides its tracks, moved onto the saved meeting:
// its screenshots, the context items staged during it, and a note when the
// recorder heard no system audio.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "norv-audio/meeting_recorder.h"
#include "norv-core/context_staging.h"

namespace norv {

class AppState;

// A meeting already saved, as a context command names it.
struct FinishedMeeting {
    std::int64_t id = 0;
    std::filesystem::path folder;
};

// Stores the entry the command staged in the meeting folder as one of the
// meeting's context items, then moves whatever else is still staged there
// into the database. A failure of either is "Could not add meeting context:
// %@", localized, with the storage error's text; when only the second fails
// the entry stays stored. Blocking.
std::expected<void, std::string> attach_context_to_finished_meeting(AppState& state,
                                                                    const FinishedMeeting& meeting,
                                                                    const context::Entry& entry);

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
