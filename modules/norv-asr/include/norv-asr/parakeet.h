// The Parakeet TDT engine: a NeMo transducer on the offline recognizer. A
// track is planned into chunks of at most 30 s cut at quiet points, decoded
// four at a time, and its timed tokens become segments and words.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brund-support/env.h"
#include "norv-asr/asr_error.h"
#include "norv-asr/engine.h"
#include "norv-asr/model_check.h"
#include "norv-asr/offline_recognizer.h"
#include "norv-asr/silero_vad.h"
#include "norv-asr/token_words.h"

namespace norv {

inline constexpr std::string_view parakeet_model_name = "Parakeet TDT v3";

// Shared by copying: copies decode with the same recognizer.
struct ParakeetEngine {
    // None: speech is found by energy; shared by the copies, and counts its
    // native calls at the recognizer's gate.
    std::shared_ptr<SileroDetector> vad;
    ChunkDecoder decode;  // the recognizer's decode step
    brund::Env env;       // where the engine logs
};

// The engine over a recognizer of "encoder.int8.onnx", "decoder.int8.onnx",
// "joiner.int8.onnx" and "tokens.txt" in `model_folder`, whose first load
// goes through `check` (a damaged model would abort this process); its
// native calls are counted at `shutdown`. Blocking.
std::expected<ParakeetEngine, AsrError> parakeet_recognizer_config(
    const std::filesystem::path& model_folder, std::optional<std::filesystem::path> vad_model,
    std::int32_t threads, brund::Env env, ModelLoadCheck& check, std::shared_ptr<SpeechShutdown> shutdown);

// The recognizer alone, loaded in this process: only for a model already
// checked (the check program calls it).
std::expected<OfflineRecognizer, AsrError> parakeet_recognizer_create(
    const std::filesystem::path& model_folder, std::int32_t threads,
    std::shared_ptr<SpeechShutdown> shutdown);

// A whole track of 16 kHz samples. Progress goes from 0.0 to 1.0, once per
// batch of chunks, on the calling thread. Blocking.
std::expected<std::vector<EngineSegment>, AsrError> parakeet_transcribe(
    const ParakeetEngine& engine, std::span<const float> samples, const std::function<void(float)>& progress);

// One speech segment of live transcription: the text as the recognizer gave
// it and the tokens on the caller's time line (`start` seconds added).
struct LiveSegmentResult {
    std::string text;
    std::vector<TokenTiming> tokens;
};
std::expected<LiveSegmentResult, AsrError> parakeet_decode_segment(const ParakeetEngine& engine,
                                                                   std::span<const float> samples,
                                                                   double start);

// Tokens in time order become segments, split where a token starts more than
// 0.6 s after the previous one ended. Without tokens, a non-empty `joined_text`
// becomes one segment over the whole track of `track_seconds`.
std::vector<EngineSegment> segments_from_tokens(std::span<const TokenTiming> tokens,
                                                std::string_view joined_text, double track_seconds);

}  // namespace norv
