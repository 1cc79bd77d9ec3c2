// How processing reaches the speech engines: the sources of the engine, the
// speaker diarizer and the voice-activity detector, over the model store by
// default and replaceable so tests can put small models or stand-ins in.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "norv-asr/diarizer.h"
#include "norv-asr/engine.h"
#include "norv-asr/silero_vad.h"
#include "norv-asr/track_transcription.h"
#include "norv-core/settings.h"

namespace norv {

struct ModelStore;

struct SpeechServices {
    // The engine of a setting, downloading its model (reported as phase 0)
    // when needed; the cloud engines take the key.
    using EngineSource = std::function<AsrTask<std::shared_ptr<TranscriptionEngine>>(
        TranscriptionEngineSetting setting, std::optional<std::string> api_key,
        std::vector<std::string> name_hints, std::vector<std::string> vocabulary, PhaseSink progress)>;
    // The diarizer with its models present.
    using DiarizerSource = std::function<AsrTask<std::shared_ptr<SpeakerDiarizer>>()>;
    // The detector when `use_vad` is set and its model can be had, else none.
    using VadSource = std::function<brund::Task<std::shared_ptr<VoiceActivityDetector>>(bool use_vad)>;

    EngineSource engine;
    DiarizerSource diarizer;
    VadSource vad;
};

// The sources over `store`; with no store each one fails (or gives none)
// with a clear reason.
SpeechServices default_speech_services(std::shared_ptr<ModelStore> store);

}  // namespace norv
