// Reading a call hand-off folder into the record its import works from: a
// call recap (quav's transcript) or an audio hand-off (one WAV track per
// participant, screen recordings, the chat). Every file is reached through
// the checks of handoff_files.h; nothing on disk changes. Blocking.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>

#include "brund-json/json.h"
#include "norv-brund/handoff_records.h"

namespace norv {

// manifest.json of the folder: an object with "tracks" or a formatVersion of
// integer 4 is an audio hand-off (handoff_manifest_validate), anything else
// a recap. A manifest above 16 MiB is refused before it is read whole.
std::expected<CallHandoff, CallHandoffError> recap_manifest_read(const std::filesystem::path& handoff_folder);

// The audio hand-off's checks in order, the first failing one giving its
// fixed reason: sizes, counts and names, every track a mono 16 kHz 16-bit
// PCM WAV below audio/, every video an MP4 below video/, every attachment a
// regular file below context/. Tracks are labelled "me" (the first local
// one) and "others_<k>" (the rest, in order).
std::expected<CallHandoff, CallHandoffError> handoff_manifest_validate(
    const brund::json::Value& manifest, std::uint64_t manifest_size,
    const std::filesystem::path& handoff_folder);

// The number of 16-bit samples in the WAV's data chunk, from its headers
// alone (at most 64 chunk headers are read).
std::expected<std::uint64_t, CallHandoffError> handoff_track_check(const std::filesystem::path& wav);

}  // namespace norv
