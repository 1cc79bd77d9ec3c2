// Voice activity detection with the Silero model through sherpa-onnx: the
// stretches of a 16 kHz mono buffer in which somebody speaks.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <vector>

#include "norv-asr/asr_error.h"

namespace norv {

struct VadParams {
    std::int64_t pad_before_ms;
    std::int64_t pad_after_ms;
    float threshold;
    float min_silence_duration;  // seconds
    float min_speech_duration;   // seconds
    float max_speech_duration;   // seconds; the detector splits longer segments
};

// The VAD filter in front of the transcription pipeline, and the engines' own run before decoding.
inline constexpr VadParams vad_filter_params{800, 200, 0.5F, 0.5F, 0.25F, 20.0F};
inline constexpr VadParams engine_vad_params{1000, 100, 0.35F, 0.4F, 0.1F, 20.0F};

// Milliseconds from the first sample of the buffer.
struct SpeechSpan {
    std::int64_t start_ms;
    std::int64_t end_ms;
    friend bool operator==(const SpeechSpan&, const SpeechSpan&) = default;
};

inline constexpr const char* silero_vad_model_name = "Silero VAD";

// Runs the detector over the whole buffer and returns the padded speech
// spans, sorted, with no two overlapping or touching. Blocking: loads the
// model anew on every call.
std::expected<std::vector<SpeechSpan>, AsrError> silero_vad_run(const std::filesystem::path& model_path,
                                                                std::span<const float> samples,
                                                                const VadParams& params);

}  // namespace norv
