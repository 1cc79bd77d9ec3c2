// Stand-ins for the speech engine and the AI services of processing tests:
// each answers from a script and counts its calls.
#pragma once

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "brund-ai/provider.h"
#include "norv-ai/summary_backend.h"
#include "norv-app/state/ai_services.h"
#include "norv-app/state/speech_services.h"
#include "norv-asr/engine.h"
#include "norv-asr/wav_input.h"

namespace norv::test {

// Answers every track with the same segments.
class ScriptedEngine : public TranscriptionEngine {
public:
    // The segments are kept for the engine's lifetime, since each call copies them into a new
    // transcript. An empty list is allowed and gives a successful transcript without speech, not
    // an error.
    explicit ScriptedEngine(std::vector<EngineSegment> segments) : segments_(std::move(segments)) {}
    // Samples, language and progress sink are ignored, so the result doesn't depend on the audio
    // and no progress is reported from here. The body reads `segments_`, so the engine must
    // outlive the task.
    AsrTask<EngineTranscript> transcribe_with_progress(Samples, std::optional<std::string>,
                                                       Progress) override {
        calls.fetch_add(1);
        co_return EngineTranscript{segments_, std::string("en")};
    }
    // Public so that a test holding its own pointer to the engine can tell whether the run reached
    // it: 0 after an early quit, 1 after a normal run. Atomic because runtime threads may do the
    // counting.
    std::atomic<int> calls{0};

private:
    std::vector<EngineSegment> segments_;
};

// Times are milliseconds from the start of the track: `spoken(200, 2600, ...)` is 2.4 s of speech
// and fits inside a 3 s track.
inline EngineSegment spoken(std::int64_t start_ms, std::int64_t end_ms, std::string text) {
    EngineSegment segment;
    segment.start_ms = start_ms;
    segment.end_ms = end_ms;
    segment.text = std::move(text);
    segment.confidence = 0.9F;
    return segment;
}

// The pointer is taken by value so that the coroutine frame owns it. The lambda in
// `scripted_speech` calls this instead of being a coroutine itself, because a lambda coroutine
// would reach its captures through a lambda object that may be gone by then.
inline AsrTask<std::shared_ptr<TranscriptionEngine>> ready_engine(
    std::shared_ptr<TranscriptionEngine> engine) {
    co_return engine;
}
// Absence is an error here, while `no_vad` reports it as a null pointer in a normal result, as its
// task type carries no error.
inline AsrTask<std::shared_ptr<SpeakerDiarizer>> no_diarizer() {
    co_return std::unexpected(AsrError::unavailable("no diarizer in this test"));
}
inline brund::Task<std::shared_ptr<VoiceActivityDetector>> no_vad() {
    co_return nullptr;
}

inline std::shared_ptr<const SpeechServices> scripted_speech(std::shared_ptr<TranscriptionEngine> engine) {
    SpeechServices services;
    // The settings are ignored and the same engine is handed out on each request, so its call
    // count adds up over all runs of one state.
    services.engine = [engine](TranscriptionEngineSetting, std::optional<std::string>,
                               std::vector<std::string>, std::vector<std::string>,
                               PhaseSink) -> AsrTask<std::shared_ptr<TranscriptionEngine>> {
        return ready_engine(engine);
    };
    services.diarizer = []() -> AsrTask<std::shared_ptr<SpeakerDiarizer>> { return no_diarizer(); };
    services.vad = [](bool) -> brund::Task<std::shared_ptr<VoiceActivityDetector>> { return no_vad(); };
    return std::make_shared<const SpeechServices>(std::move(services));
}

// A summary backend with a fixed answer, or a fixed failure.
class ScriptedSummaryBackend : public ai::SummaryBackend {
public:
    explicit ScriptedSummaryBackend(ai::GeneratedSummary answer) : answer_(std::move(answer)) {}
    // Starts from an empty answer and sets `failure_`, which `summarize` checks first, so that
    // answer is never returned.
    static std::shared_ptr<ScriptedSummaryBackend> failing(brund::ai::AiError error) {
        auto backend = std::make_shared<ScriptedSummaryBackend>(ai::GeneratedSummary{});
        backend->failure_ = std::move(error);
        return backend;
    }
    brund::Task<brund::ai::AiResult<ai::GeneratedSummary>> summarize(std::string_view transcript,
                                                                     const Template&) const override {
        {
            // The transcript is recorded before the outcome is chosen, so a failing backend also
            // shows what it was asked. It is copied because the view may not outlive the call.
            std::lock_guard lock(mutex_);
            transcripts_.emplace_back(transcript);
        }
        if (failure_) co_return std::unexpected(*failure_);
        co_return answer_;
    }
    // Returns a copy made under the lock, so the caller can inspect it while another call adds to
    // the list.
    std::vector<std::string> transcripts() const {
        std::lock_guard lock(mutex_);
        return transcripts_;
    }

private:
    ai::GeneratedSummary answer_;
    std::optional<brund::ai::AiError> failure_;
    mutable std::mutex mutex_;
    // Mutable, like its mutex, because `summarize` is const in the interface but has to record its
    // input.
    mutable std::vector<std::string> transcripts_;
};

// A chat provider answering every request with one text after `delay`.
class ScriptedChat : public brund::ai::ChatProvider {
public:
    explicit ScriptedChat(std::string answer, std::chrono::milliseconds delay = {})
        : answer_(std::move(answer)), delay_(delay) {}
    std::string display_name() const override { return "scripted"; }
    std::size_t context_char_budget() const override { return 100000; }
    brund::Task<brund::ai::AiResult<std::string>> complete(brund::ai::ChatRequest) const override {
        // With the default delay of zero the answer comes without suspending. A positive delay
        // waits on a timer, which leaves the thread free for other work.
        if (delay_.count() > 0) {
            asio::steady_timer timer(co_await asio::this_coro::executor, delay_);
            co_await timer.async_wait(asio::use_awaitable);
        }
        co_return answer_;
    }

private:
    std::string answer_;
    std::chrono::milliseconds delay_;
};

// AI services over the stand-ins; `valid` is what the backend check answers.
inline AiServices scripted_ai(std::shared_ptr<const ai::SummaryBackend> backend,
                              std::shared_ptr<const brund::ai::ChatProvider> chat, bool valid = true) {
    AiServices services;
    // Both factories succeed with the pointer given here whatever the configuration says, even
    // when `valid` is false; only `validate` reports a bad setup.
    services.summary_backend = [backend](const ai::AiBackendConfig&, std::optional<std::string>)
        -> brund::ai::AiResult<std::shared_ptr<const ai::SummaryBackend>> { return backend; };
    services.chat_provider = [chat](const ai::AiBackendConfig&, ai::ChatPurpose)
        -> brund::ai::AiResult<std::shared_ptr<const brund::ai::ChatProvider>> { return chat; };
    // No value means the configuration is usable; a string is the reason why it isn't.
    services.validate = [valid](const ai::AiBackendConfig&) -> std::optional<std::string> {
        if (valid) return std::nullopt;
        return std::string("not configured");
    };
    return services;
}

// A mono 16 kHz track of a steady tone, loud enough to count as speech.
inline void write_tone_track(const std::filesystem::path& path, double seconds) {
    // The product is cut to whole samples: 3.0 s gives 48000. `seconds` must not be negative, as
    // the conversion to an unsigned size would be undefined.
    std::vector<float> samples(static_cast<std::size_t>(seconds * 16000));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] =
            0.3F * static_cast<float>(std::sin(2.0 * 3.14159265 * 220.0 * static_cast<double>(i) / 16000.0));
    auto written = write_wav_pcm16(path, samples, 16000);
    // Throws so that a test can't go on with a track that was not written.
    if (!written) throw std::runtime_error(written.error().message());
}

}  // namespace norv::test
