// The speech part of a meeting's processing: the engine, the diarizer and the
// voice-activity detector, both tracks read and the microphone track cleaned,
// then the combined transcription and speaker separation. Stops with the
// cancelled error when the program quits.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "norv-asr/engine.h"
#include "norv-asr/meeting_transcription.h"
#include "norv-asr/speaker_turns.h"
#include "norv-core/settings.h"

namespace norv {

class AppState;

struct MeetingTranscriptionOptions {
    std::filesystem::path mic_track;
    std::optional<std::filesystem::path> system_track;
    TranscriptionEngineSetting engine = TranscriptionEngineSetting::Parakeet;
    std::optional<std::string> language;  // absent: detect
    std::int64_t inter_track_offset_ms = 0;
    bool echo_cancellation = true;
    bool noise_suppression = true;
    bool voice_activity_filter = true;
    bool diarization = true;
    std::optional<std::string> cloud_api_key;
    std::vector<SpeakerSeed> seeds;
    std::vector<std::string> speaker_name_hints;
    std::vector<std::string> vocabulary;
};

// A system track worth reading: an M4A whose boxes begin with "ftyp" and
// hold "mdat" among the first 64, or a WAV with a readable header and data.
bool usable_system_track(const std::filesystem::path& path);

// A meeting track at 16 kHz: M4A by name, else WAV; an M4A decoding stops
// once `shutdown` closes. Blocking.
std::expected<std::vector<float>, AsrError> read_track_16k(const std::filesystem::path& path,
                                                           const SpeechShutdown& shutdown);

// `two_tracks`: the system track exists as a regular file (the progress
// reporter's share of each phase depends on it).
AsrTask<TranscriptionOutput> transcribe_meeting_tracks(MeetingTranscriptionOptions options, bool two_tracks,
                                                       std::shared_ptr<AppState> state,
                                                       std::int64_t meeting_id);

}  // namespace norv
