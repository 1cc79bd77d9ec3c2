// Voice activity detection with the Silero model through sherpa-onnx: the
// stretches of a 16 kHz mono buffer in which somebody speaks.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <vector>

#include "brund-support/env.h"
#include "brund-support/runtime.h"
#include "norv-asr/asr_error.h"
#include "norv-asr/engine.h"
#include "norv-asr/speech_shutdown.h"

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
// model anew on every call; counted at `shutdown`, and cancelled between
// chunks once it closes.
std::expected<std::vector<SpeechSpan>, AsrError> silero_vad_run(const std::filesystem::path& model_path,
                                                                std::span<const float> samples,
                                                                const VadParams& params,
                                                                SpeechShutdown& shutdown);

// Where speech is in a track, for the filter in front of transcription.
// Never fails: a detector that cannot run means no filtering.
class VoiceActivityDetector {
public:
    virtual ~VoiceActivityDetector() = default;
    virtual brund::Task<std::vector<SpeechSpan>> vad_detect(Samples samples) = 0;
};

// Runs silero_vad_run with vad_filter_params on the blocking pool; logs why
// when it cannot and returns no spans. Holds only the model path (and where
// its log lines go), so one object serves any number of calls.
class SileroVad final : public VoiceActivityDetector {
public:
    SileroVad(std::filesystem::path model_path, brund::Env env, std::shared_ptr<SpeechShutdown> shutdown)
        : model_path_(std::move(model_path)), env_(std::move(env)), shutdown_(std::move(shutdown)) {}

    brund::Task<std::vector<SpeechSpan>> vad_detect(Samples samples) override;

private:
    std::filesystem::path model_path_;
    brund::Env env_;
    std::shared_ptr<SpeechShutdown> shutdown_;
};

}  // namespace norv
