// One audio file to a finished transcript: the single-track path of
// dictations and quick notes, and the local track of a call whose other
// participants come as tracks with transcripts of their own, filtered by
// the voice activity detector and cleared of what the microphone picked up
// from the others.
#pragma once
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "brund-support/runtime.h"
#include "norv-asr/asr_error.h"
#include "norv-asr/audio_import.h"
#include "norv-asr/engine.h"
#include "norv-asr/model_store.h"
#include "norv-asr/segments.h"
#include "norv-asr/silero_vad.h"
#include "norv-core/records.h"

namespace norv {

// Told each phase of a run with a fraction 0..1; called from any thread.
using PhaseSink = std::function<void(TranscriptionPhase, float)>;

// Makes (or takes from the cache) the engine of a run; a missing model's
// download is reported to the Progress it is given.
using EngineSource = std::function<AsrTask<std::shared_ptr<TranscriptionEngine>>(Progress)>;

// Another participant's track of a call with its own transcript.
struct TrackTranscript {
    std::filesystem::path audio_path;
    std::vector<TranscriptSegment> segments;
};

// The segments of `audio` ("me", meeting 0, by start time), through the
// engine of `engine`: the model download as phase 0, the engine ready as
// (1, 1.0), the engine's progress as phase 3 and the end of the clean-up as
// (6, 1.0), that last only on success. `shutdown` closed while the engine
// ran discards its transcript with the cancelled error; it must outlive the
// task.
AsrTask<std::vector<TranscriptSegment>> pipeline_transcribe_samples(EngineSource engine,
                                                                    std::optional<std::string> language,
                                                                    std::filesystem::path audio,
                                                                    PhaseSink progress,
                                                                    SpeechShutdown& shutdown);

// The Silero detector when `use_vad` is set and its model is installed or
// can be (download progress as phase 0 to `progress`); never fails: a model
// that cannot be had is logged and gives none.
brund::Task<std::shared_ptr<VoiceActivityDetector>> vad_model_path(ModelStore& store,
                                                                   std::shared_ptr<const PhaseSink> progress,
                                                                   bool use_vad);

struct PreparedTracks {
    std::vector<float> local;
    std::vector<float> others_mix;  // as long as the longest other track
};

// Blocking. The local track and the clamped sum of the others; with
// `clean_audio` the local track without the mix's echo (when the mix has
// samples) and without noise, each step kept only when it gives a track.
// `gate` is asked while M4A tracks are decoded.
std::expected<PreparedTracks, AsrError> clean_tracks_blocking(const std::filesystem::path& local,
                                                              std::span<const std::filesystem::path> others,
                                                              bool clean_audio, const ShutdownGate& gate);

// The local participant's segments of a call ("me", meeting 0, by start
// time): the whole prepared track transcribed in one call, with `use_vad`
// only the segments at least 30 % in detected speech (no spans keep all),
// and with other tracks the words louder in their mix dropped and what
// repeats their transcripts merged away. Times count from the track's
// start. Reports no progress; the store's gate closed while the engine ran
// discards the transcript with the cancelled error.
AsrTask<std::vector<TranscriptSegment>> pipeline_transcribe_vad(ModelStore& store, EngineSource engine,
                                                                std::optional<std::string> language,
                                                                std::filesystem::path local,
                                                                std::vector<TrackTranscript> others,
                                                                bool clean_audio, bool use_vad);

}  // namespace norv
