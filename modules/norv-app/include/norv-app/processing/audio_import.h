// Imported audio files becoming meetings: the decoding of a meeting folder's
// "source.audio" into its microphone track, shared by the import job and by
// the retry of an import that was never decoded.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "brund-support/env.h"
#include "brund-support/runtime.h"
#include "norv-asr/asr_error.h"
#include "norv-asr/audio_import.h"

namespace norv {

class AppState;

inline constexpr std::string_view imported_source_name = "source.audio";
inline constexpr std::string_view unreadable_audio_text =
    "norv cannot read this audio file. Formats: M4A, MP4, MP3, WAV, FLAC, OGG, AIFF, CAF.";

struct DecodedImport {
    std::filesystem::path track;  // the folder's "me.wav"
    double seconds = 0;
};

// Blocking. Decodes `source` to 16 kHz mono in the private temporary folder,
// then puts it beside `source` as "me.wav" in one rename (so a half-written
// track is never taken for a whole one), deletes `source` (a failure is
// ignored) and the temporary file. `gate` ends it with the cancelled error.
std::expected<DecodedImport, AsrError> import_audio_file_blocking(const brund::Env& env,
                                                                  const std::filesystem::path& source,
                                                                  const ShutdownGate& gate);

// The audio to transcribe for the meeting: a path not named "source.audio"
// unchanged; "source.audio" decoded on the blocking pool, with the meeting's
// end and duration set to the audio's length. None when the meeting cannot
// be processed: a quit during decoding marks it retryable, any other failure
// marks it failed with the formats text.
brund::Task<std::optional<std::filesystem::path>> import_audio_to_meeting(std::filesystem::path audio,
                                                                          std::shared_ptr<AppState> state,
                                                                          std::int64_t meeting_id);

// Claims the meeting and queues its import job, which decodes the file,
// hands the meeting to the suite and to wesk like a stopped recording,
// enriches it from the calendar and runs its processing. Returns at once.
void spawn_import_audio_job(const std::shared_ptr<AppState>& state, std::int64_t meeting_id,
                            std::filesystem::path audio);

}  // namespace norv
