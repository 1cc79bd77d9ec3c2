// The one interface of every speech-to-text engine, its result records, and
// the wrapper that cuts long silences out before another engine hears the
// audio.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "brund-support/runtime.h"
#include "norv-asr/asr_error.h"
#include "norv-asr/silence.h"

namespace norv {

struct EngineWord {
    std::string text;  // trimmed
    std::int64_t start_ms = 0;
    std::int64_t end_ms = 0;
    std::optional<float> confidence;
    friend bool operator==(const EngineWord&, const EngineWord&) = default;
};

// Times count from the first sample of the buffer the engine was given.
struct EngineSegment {
    std::int64_t start_ms = 0;
    std::int64_t end_ms = 0;
    std::string text;
    std::optional<float> confidence;  // mean token confidence, 0..1
    std::optional<std::vector<EngineWord>> words;
    std::optional<std::uint64_t> speaker;  // set only by engines that separate speakers
    friend bool operator==(const EngineSegment&, const EngineSegment&) = default;
};

struct EngineTranscript {
    std::vector<EngineSegment> segments;
    std::optional<std::string> language;  // the code the engine used or found
    friend bool operator==(const EngineTranscript&, const EngineTranscript&) = default;
};

// 16 kHz mono samples, shared and never changed: an engine may keep its own
// reference while its worker runs.
using Samples = std::shared_ptr<const std::vector<float>>;

// A progress callback shared by every copy; callable from any thread, a
// no-op when empty. Takes 0.0 to 1.0.
class Progress {
public:
    Progress() = default;
    explicit Progress(std::function<void(float)> report)
        : report_(std::make_shared<const std::function<void(float)>>(std::move(report))) {}
    void operator()(float fraction) const {
        if (report_ && *report_) (*report_)(fraction);
    }

private:
    std::shared_ptr<const std::function<void(float)>> report_;
};

template <typename T>
using AsrTask = brund::Task<std::expected<T, AsrError>>;

// Seconds to milliseconds: rounded half away from zero, saturated to the
// 64-bit range, NaN 0.
std::int64_t seconds_to_ms(double seconds);

// A blocking worker that gave no result: Cancelled, or Internal with the
// runtime's description of the failed task.
AsrError asr_error_from_join(const brund::JoinError& error);

// Every engine supplies at least one of the two operations natively; the
// other one is derived from it. Engines are shared by several callers, and
// the object must outlive each call (callers hold a shared_ptr).
class TranscriptionEngine {
public:
    virtual ~TranscriptionEngine() = default;

    // Derived: the segments of transcribe_with_progress, language dropped.
    virtual AsrTask<std::vector<EngineSegment>> transcribe(Samples samples,
                                                           std::optional<std::string> language,
                                                           Progress progress);
    // Derived: the segments of transcribe, language none.
    virtual AsrTask<EngineTranscript> transcribe_with_progress(Samples samples,
                                                               std::optional<std::string> language,
                                                               Progress progress);
};

// Times of the inner engine's segments and words, which count in the
// shortened audio, mapped back onto the input through `spans`; everything
// else copied. An empty map copies the segments unchanged.
std::vector<EngineSegment> transcript_times_rebase(std::vector<EngineSegment> segments,
                                                   std::span<const KeptSpan> spans);

// Runs the silence analysis on the blocking pool, then hands the inner
// engine either nothing (no speech: an empty transcript, progress 1.0), the
// untouched samples, or the samples without their long silences, and maps
// its times back.
class SilenceTrimEngine final : public TranscriptionEngine {
public:
    explicit SilenceTrimEngine(std::shared_ptr<TranscriptionEngine> inner) : inner_(std::move(inner)) {}

    AsrTask<EngineTranscript> transcribe_with_progress(Samples samples, std::optional<std::string> language,
                                                       Progress progress) override;

private:
    std::shared_ptr<TranscriptionEngine> inner_;
};

}  // namespace norv
