// The engines the program shares: each is built once, on first use after
// its models are installed, and handed to every caller until the cache is
// emptied. The on-device engines run their blocking work on the pool.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "norv-asr/diarizer.h"
#include "norv-asr/engine.h"
#include "norv-asr/live_session.h"
#include "norv-asr/live_speakers.h"
#include "norv-asr/model_store.h"
#include "norv-asr/parakeet.h"
#include "norv-asr/whisper.h"

namespace norv {

// The Parakeet engine value behind the engine interface: `transcribe` runs
// parakeet_transcribe on the blocking pool. Live sessions decode single
// segments with engine().
class ParakeetTranscriber final : public TranscriptionEngine {
public:
    explicit ParakeetTranscriber(ParakeetEngine engine) : engine_(std::move(engine)) {}
    const ParakeetEngine& engine() const { return engine_; }

    AsrTask<std::vector<EngineSegment>> transcribe(Samples samples, std::optional<std::string> language,
                                                   Progress progress) override;

private:
    ParakeetEngine engine_;
};

// The Whisper engine value behind the engine interface: its recognizer is
// made on the first transcription and shared by every holder.
class WhisperTranscriber final : public TranscriptionEngine {
public:
    WhisperTranscriber(WhisperEngine engine, std::shared_ptr<ModelLoadCheck> check)
        : engine_(std::move(engine)), check_(std::move(check)) {
        if (check_) engine_.check = check_.get();
    }
    const WhisperEngine& engine() const { return engine_; }

    AsrTask<EngineTranscript> transcribe_with_progress(Samples samples, std::optional<std::string> language,
                                                       Progress progress) override;

private:
    WhisperEngine engine_;
    std::shared_ptr<ModelLoadCheck> check_;  // keeps engine_.check alive
};

// Parakeet with the Silero model: installs both first (with `progress`),
// then loads the recognizer once under the slots lock, logging
// "Parakeet loaded in {}s".
AsrTask<std::shared_ptr<ParakeetTranscriber>> engine_cache_load(ModelStore& store, Progress progress);

// Whisper with the Silero model, at min(2 × threads, 8) threads; loads
// nothing until it first transcribes.
AsrTask<std::shared_ptr<WhisperTranscriber>> whisper_engine_cached(ModelStore& store, Progress progress);

// The diarizer's models and settings; loads nothing until it first runs.
AsrTask<std::shared_ptr<DiarizerState>> diarizer_cached(ModelStore& store, Progress progress);

// The streaming recognizer of live transcription: installs its model, then
// loads it once (through the check program first) into the streaming slot.
AsrTask<std::shared_ptr<StreamingRecognizer>> streaming_recognizer_cached(ModelStore& store,
                                                                          Progress progress);

// A live segment session's decoder over the shared Parakeet engine: the text
// of one speech segment.
SegmentDecoder live_segment_decoder(std::shared_ptr<const ParakeetTranscriber> engine);

// The speaker labels of a recording's other track: voices from the
// diarizer's shared extractor, labels from `tracker` (with the known voices
// it starts with), which this keeps and locks for each assignment.
LiveSpeakers live_speakers(std::shared_ptr<const DiarizerState> state, LiveSpeakerTracker tracker);

}  // namespace norv
