// Whether the speech models the settings need are on this computer, their
// preparation in the background, and the gate that keeps a test build from
// downloading any.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "norv-app/processing/transcription.h"
#include "norv-asr/model_catalog.h"
#include "norv-core/settings.h"

namespace norv {

class AppState;

// The models of a transcription engine (none for the cloud engines), with the
// two speaker-separation models when `diarization` is on and the list is not
// empty.
std::vector<ModelId> transcription_models(TranscriptionEngineSetting engine, bool diarization);
std::vector<ModelId> focus_models(FocusEngineSetting engine);

// Stores isDownloaded and isFocusModelDownloaded in the status record (and
// clears the download error once the models are there). Emits nothing.
void refresh_model_readiness(AppState& state);

// Downloads the transcription models in the background unless a test build
// refuses it; a request while one runs makes it start over once more.
void start_model_preparation(const std::shared_ptr<AppState>& state);
void start_focus_model_preparation(const std::shared_ptr<AppState>& state);

// In a test build: fails when the engine's models are missing, and switches
// speaker separation and the voice-activity filter off when theirs are.
// Changes nothing in a user's run.
std::optional<std::string> test_build_model_gates(const AppState& state,
                                                  MeetingTranscriptionOptions& options);

}  // namespace norv
