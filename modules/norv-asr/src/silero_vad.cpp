/*
 * Finds speech in audio with the Silero model run by sherpa-onnx and returns it as merged
 * millisecond spans. SileroDetector keeps loaded detectors in an idle list; each run leases one or
 * loads a new one, feeds it the samples window by window, collects finished segments and puts the
 * detector back. The mutex guards the list and the load counter, not the inference, so runs can go
 * on side by side with a detector each. SileroVad moves a run to a blocking thread and turns
 * failures into an empty result, while silero_vad_run makes a single run with a detector of its
 * own.
 */
#include "norv-asr/silero_vad.h"

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>

#include "brund-support/text.h"
#include "brund-support/try.h"
#include "norv-asr/speech_shutdown.h"
#include "sherpa_c_api.h"
#include "speech_rate.h"
#include "vad_detector.h"

namespace norv {
namespace {

// One model window per call. This release dates a segment from the end of the
// call's samples, not from the window where speech began, so larger chunks
// would move every start and end late by up to a chunk.
constexpr std::int32_t window_size = 512;
constexpr std::size_t chunk_samples = window_size;
// Sizes the audio buffer inside the detector and does not limit the track, because finished
// segments are drained after each window.
constexpr float buffer_seconds = 60.0F;

// The config borrows the characters of model, so that string must outlive the creation of the
// detector. Fields not set here stay zero or null.
SherpaOnnxVadModelConfig detector_config(const std::string& model, const VadParams& params) {
    SherpaOnnxVadModelConfig config{};
    config.silero_vad.model = model.c_str();
    config.silero_vad.threshold = params.threshold;
    config.silero_vad.min_silence_duration = params.min_silence_duration;
    config.silero_vad.min_speech_duration = params.min_speech_duration;
    config.silero_vad.window_size = window_size;
    config.silero_vad.max_speech_duration = params.max_speech_duration;
    config.sample_rate = sample_rate;
    config.num_threads = 1;
    config.provider = "cpu";
    config.debug = 0;
    return config;
}

// Empties the detector's queue into spans. total is the length of the whole track, not of the part
// fed so far, because it caps the padded ends.
void drain_segments(const SherpaOnnxVoiceActivityDetector* detector, const VadParams& params,
                    std::size_t total, std::vector<SpeechSpan>& spans) {
    const std::int64_t track_ms = static_cast<std::int64_t>(total) * 1000 / sample_rate;
    while (SherpaOnnxVoiceActivityDetectorEmpty(detector) == 0) {
        const SherpaOnnxSpeechSegment* segment = SherpaOnnxVoiceActivityDetectorFront(detector);
        // 16 samples make a millisecond. With a pad of 200 ms, a start at sample 16000 becomes 800
        // ms, and one at sample 1600 becomes 0 instead of -100.
        const std::int64_t start_ms = std::max<std::int64_t>(segment->start / 16 - params.pad_before_ms, 0);
        // The start is widened to 64 bits before n is added, so the sum cannot overflow 32 bits.
        const std::int64_t end_ms = std::min<std::int64_t>(
            (static_cast<std::int64_t>(segment->start) + segment->n) / 16 + params.pad_after_ms, track_ms);
        spans.push_back({start_ms, end_ms});
        // Front hands out a copy that the caller must free, while Pop removes the queue's own
        // entry. Without Pop the loop would never end.
        SherpaOnnxDestroySpeechSegment(segment);
        SherpaOnnxVoiceActivityDetectorPop(detector);
    }
}

// Padding makes neighbours overlap; overlapping or touching spans become one.
std::vector<SpeechSpan> merge_spans(std::vector<SpeechSpan> spans) {
    // Merging looks only at the last span kept, which works only if the starts are in ascending
    // order.
    std::ranges::stable_sort(spans, [](const SpeechSpan& a, const SpeechSpan& b) {
        return a.start_ms != b.start_ms ? a.start_ms < b.start_ms : a.end_ms < b.end_ms;
    });
    std::vector<SpeechSpan> merged;
    for (const SpeechSpan& span : spans) {
        if (!merged.empty() && span.start_ms <= merged.back().end_ms) {
            // The maximum matters for a span inside another: 0-900 followed by 100-300 must stay
            // 0-900.
            merged.back().end_ms = std::max(merged.back().end_ms, span.end_ms);
        } else {
            merged.push_back(span);
        }
    }
    return merged;
}

}  // namespace

struct SileroDetector::Loaded {
    Detector detector;
};

// A loaded copy taken for one run and put back for the next whatever way the run ends.
struct SileroDetector::Lease {
    SileroDetector& owner;
    std::unique_ptr<Loaded> loaded;
    ~Lease() {
        // Empty when loading failed, and then there is nothing to put back.
        if (!loaded) return;
        // Takes the owner's mutex, so a lease must not end while the same thread holds it.
        const std::lock_guard lock(owner.mutex_);
        owner.idle_.push_back(std::move(loaded));
    }
};

SileroDetector::SileroDetector(std::filesystem::path model_path, VadParams params,
                               std::shared_ptr<SpeechShutdown> shutdown)
    : model_path_(std::move(model_path)), params_(params), shutdown_(std::move(shutdown)) {}

// Defaulted here, where Loaded is complete, because destroying the idle list destroys Loaded
// objects.
SileroDetector::~SileroDetector() = default;

std::size_t SileroDetector::loads() const {
    const std::lock_guard lock(mutex_);
    return loads_;
}

// Can be called from several threads. The idle list grows to the highest number of runs that
// overlapped, and later runs reuse those detectors.
std::expected<std::vector<SpeechSpan>, AsrError> SileroDetector::detect(std::span<const float> samples) {
    const std::string& model = model_path_.native();
    if (!brund::is_utf8(model)) {
        return std::unexpected(AsrError::model_load(silero_vad_model_name));
    }
    struct stat metadata {};
    // Tells a missing file apart from one that fails to load. It is checked on each call, so a
    // deleted model is reported even when a loaded detector is idle.
    if (::stat(model.c_str(), &metadata) != 0) {
        return std::unexpected(AsrError::model_missing(silero_vad_model_name));
    }

    InferenceGuard guard = BRUND_TRY(shutdown_->begin_inference());
    // Declared after guard and therefore destroyed before it: the detector is back in the idle
    // list before the inference guard ends.
    Lease lease{*this, nullptr};
    {
        // The lock covers only the take. Loading happens outside it so that other runs are not
        // held up; two first calls at once may therefore load two detectors.
        const std::lock_guard lock(mutex_);
        if (!idle_.empty()) {
            lease.loaded = std::move(idle_.back());
            idle_.pop_back();
        }
    }
    if (lease.loaded) {
        // The model's state and the queue of a previous stream would carry over.
        SherpaOnnxVoiceActivityDetectorReset(lease.loaded->detector.get());
    } else {
        const SherpaOnnxVadModelConfig config = detector_config(model, params_);
        Detector created(SherpaOnnxCreateVoiceActivityDetector(&config, buffer_seconds));
        if (!created) {
            return std::unexpected(AsrError::model_load(silero_vad_model_name));
        }
        lease.loaded = std::make_unique<Loaded>(Loaded{std::move(created)});
        const std::lock_guard lock(mutex_);
        // Counts successful loads only, as a failed creation has already returned.
        ++loads_;
    }
    const SherpaOnnxVoiceActivityDetector* detector = lease.loaded->detector.get();

    std::vector<SpeechSpan> spans;
    for (std::size_t offset = 0; offset < samples.size(); offset += chunk_samples) {
        // Checked before each window, so a shutdown waits for one window at most. Spans found so
        // far are dropped, and the detector's leftover state is cleared by the reset on its next
        // use.
        if (shutdown_->requested()) {
            return std::unexpected(AsrError::cancelled());
        }
        const std::size_t n = std::min(chunk_samples, samples.size() - offset);
        SherpaOnnxVoiceActivityDetectorAcceptWaveform(detector, samples.data() + offset,
                                                      static_cast<std::int32_t>(n));
        drain_segments(detector, params_, samples.size(), spans);
    }
    // Closes speech still running when the samples end. Without it and the second drain, the last
    // segment would be lost.
    SherpaOnnxVoiceActivityDetectorFlush(detector);
    drain_segments(detector, params_, samples.size(), spans);
    return merge_spans(std::move(spans));
}

// Loads the model on each call, since the detector and its idle list end with the function.
std::expected<std::vector<SpeechSpan>, AsrError> silero_vad_run(const std::filesystem::path& model_path,
                                                                std::span<const float> samples,
                                                                const VadParams& params,
                                                                SpeechShutdown& shutdown) {
    // The detector lives only for this call, so it may borrow the caller's gate.
    SileroDetector detector(model_path, params,
                            std::shared_ptr<SpeechShutdown>(std::shared_ptr<void>(), &shutdown));
    return detector.detect(samples);
}

brund::Task<std::vector<SpeechSpan>> SileroVad::vad_detect(Samples samples) {
    if (!samples || samples->empty()) co_return std::vector<SpeechSpan>{};
    // Captures detector and samples by value, so the work on the other thread does not reach
    // through this coroutine's object.
    auto run = [detector = detector_, samples] { return detector->detect(*samples); };
    auto result = co_await brund::spawn_blocking(std::move(run));
    // Two layers can fail: the outer result is the blocking task itself, the inner one is detect,
    // including a cancelled run. Both give an empty list, which callers cannot tell from audio
    // without speech; only the log shows the difference.
    if (!result) {
        env_.log({brund::LogLevel::Error, "VAD filter task failed: " + result.error().description(), {}, {}});
        co_return std::vector<SpeechSpan>{};
    }
    if (!*result) {
        env_.log({brund::LogLevel::Info, "VAD filter unavailable: " + result->error().message(), {}, {}});
        co_return std::vector<SpeechSpan>{};
    }
    co_return std::move(**result);
}

}  // namespace norv
