// Voice activity detection with the Silero model through sherpa-onnx: the
// stretches of a 16 kHz mono buffer in which somebody speaks.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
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

// A detector for one set of parameters whose model is loaded once and kept:
// every run starts from a reset state, so buffers are independent streams and
// give what a fresh detector gives. Runs at the same time each take a loaded
// copy of their own (loading one when none is free); copies stay for the next
// run. The model file is checked on every run, so a removed model fails as
// before. Each run is counted at `shutdown` and cancelled between chunks once
// it closes.
class SileroDetector {
public:
    SileroDetector(std::filesystem::path model_path, VadParams params,
                   std::shared_ptr<SpeechShutdown> shutdown);
    ~SileroDetector();
    SileroDetector(const SileroDetector&) = delete;
    SileroDetector& operator=(const SileroDetector&) = delete;

    // The padded speech spans of the whole buffer, sorted, with no two
    // overlapping or touching. Blocking.
    std::expected<std::vector<SpeechSpan>, AsrError> detect(std::span<const float> samples);

    // How many times the model was loaded.
    std::size_t loads() const;

private:
    struct Loaded;
    struct Lease;

    std::filesystem::path model_path_;
    VadParams params_;
    std::shared_ptr<SpeechShutdown> shutdown_;
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<Loaded>> idle_;  // guarded by mutex_
    std::size_t loads_ = 0;                      // guarded by mutex_
};

// One run of a detector made for it: loads the model anew; counted at
// `shutdown`, and cancelled between chunks once it closes. Blocking.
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

// A SileroDetector with vad_filter_params run on the blocking pool; logs why
// when it cannot and returns no spans. One object serves any number of calls
// and loads the model once for all of them.
class SileroVad final : public VoiceActivityDetector {
public:
    SileroVad(std::filesystem::path model_path, brund::Env env, std::shared_ptr<SpeechShutdown> shutdown)
        : detector_(std::make_shared<SileroDetector>(std::move(model_path), vad_filter_params,
                                                     std::move(shutdown))),
          env_(std::move(env)) {}

    brund::Task<std::vector<SpeechSpan>> vad_detect(Samples samples) override;

    std::size_t model_loads() const { return detector_->loads(); }

private:
    std::shared_ptr<SileroDetector> detector_;  // shared with jobs, which may outlive a dropped call
    brund::Env env_;
};

}  // namespace norv
