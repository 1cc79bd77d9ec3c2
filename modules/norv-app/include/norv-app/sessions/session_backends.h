// What the dictation and quick-note sessions reach outside the process: the
// microphone, the live recognition, the transcription of a finished track and
// the chat engine of the clean-up. Each is empty by default, which means the
// real one; tests pass their own (AppStateOptions::sessions) to make them
// misbehave.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "brund-ai/provider.h"
#include "norv-asr/dictation_live.h"
#include "norv-asr/track_transcription.h"
#include "norv-audio/capture.h"
#include "norv-core/records.h"
#include "norv-core/settings.h"

namespace norv {

class AppState;

struct TrackTranscriptionRequest {
    std::filesystem::path track;
    TranscriptionEngineSetting engine = TranscriptionEngineSetting::Parakeet;
    std::optional<std::string> api_key;  // for the cloud engines
    std::optional<std::string> language;
    std::vector<std::string> vocabulary;  // without duplicates
    PhaseSink progress;                   // may be empty
};

struct SessionBackends {
    // Opens the microphone the settings name; empty: the sound server's.
    std::function<CaptureOpener(const AppSettings& settings)> microphone;
    // Starts the live recognition of a dictation; empty: the Parakeet
    // session over the state's model store.
    std::function<AsrTask<LiveSessionHandle>(std::shared_ptr<AppState> state)> live_session;
    // One finished track to its segments; empty: the engine the request names.
    std::function<AsrTask<std::vector<TranscriptSegment>>(std::shared_ptr<AppState> state,
                                                          TrackTranscriptionRequest request)>
        transcribe;
    // The chat engine of the dictation clean-up, or the user's reason why there
    // is none; empty: the engine the settings choose.
    std::function<std::expected<std::shared_ptr<const brund::ai::ChatProvider>, std::string>(
        AppState& state, const AppSettings& settings)>
        cleanup_provider;
};

// The default parts, for callers that hold an empty field.
// The microphone the state's back ends open, or the sound server's.
CaptureOpener session_microphone(const AppState& state, const AppSettings& settings);
AsrTask<LiveSessionHandle> session_live_session(std::shared_ptr<AppState> state);
AsrTask<std::vector<TranscriptSegment>> session_transcribe(std::shared_ptr<AppState> state,
                                                           TrackTranscriptionRequest request);
std::expected<std::shared_ptr<const brund::ai::ChatProvider>, std::string> session_cleanup_provider(
    AppState& state, const AppSettings& settings);

// The API key a cloud engine needs, from the secret store; none for the
// engines on this computer.
std::optional<std::string> transcription_api_key(const AppState& state, TranscriptionEngineSetting engine);

}  // namespace norv
