// Stand-ins for what a dictation or quick note reaches outside: a microphone
// that plays a steady tone in real time, a scripted live recognition and
// transcription, an injector that keeps what it typed, and a fixture that
// installs them around a test AppState.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app_test_state.h"
#include "brund-test/log_capture.h"
#include "norv-app/injection/injection.h"
#include "norv-app/sessions/dictation.h"
#include "norv-app/sessions/session_backends.h"
#include "norv-app/state/dictation_state.h"
#include "norv-asr/live_chunk_queue.h"

namespace norv::test {

// 10 ms buffers of a quiet tone at 16 kHz, paced like a real microphone.
class ToneStream : public CaptureStream {
public:
    AudioResult<ReopenReason> read(const CaptureCallback& callback) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::vector<float> samples(160);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            samples[i] = 0.1F * static_cast<float>(std::sin(static_cast<double>(frame_ + i) * 0.2));
        }
        frame_ += samples.size();
        CaptureBuffer buffer;
        buffer.samples = samples;
        buffer.rate = 16000;
        buffer.channels = 1;
        callback(buffer);
        return ReopenReason{};
    }
    std::string description() const override { return "test tone"; }

private:
    std::size_t frame_ = 0;
};

inline CaptureOpener tone_microphone() {
    return [] { return AudioResult<std::unique_ptr<CaptureStream>>(std::make_unique<ToneStream>()); };
}

inline CaptureOpener broken_microphone(std::string detail) {
    return [detail] {
        return AudioResult<std::unique_ptr<CaptureStream>>(
            std::unexpected(AudioError::microphone_unavailable(detail)));
    };
}

// A live recognition that sends its script at once and ends when its input
// closes, as a real session does after the stop.
inline AsrTask<LiveSessionHandle> scripted_live_session(std::vector<LiveSegment> script) {
    auto [sender, receiver] = live_result_channel();
    auto mic = LiveChunkQueue::create(16000 * 30);
    auto system = LiveChunkQueue::create(16000);
    system->close();
    auto session = std::make_unique<LiveTranscriber>(mic, system);
    for (LiveSegment& segment : script) sender.send(std::move(segment));
    session->add_thread(std::thread([mic, sender] {
        while (mic->pop()) {
        }
    }));
    LiveSessionHandle handle{std::move(session), std::move(receiver)};
    co_return handle;
}

inline AsrTask<LiveSessionHandle> unavailable_live_session(std::string reason) {
    co_return std::unexpected(AsrError::unavailable(std::move(reason)));
}

inline AsrTask<std::vector<TranscriptSegment>> scripted_transcript(std::vector<std::string> texts) {
    std::vector<TranscriptSegment> segments;
    for (std::string& text : texts) {
        TranscriptSegment segment;
        segment.speaker_label = "me";
        segment.text = std::move(text);
        segments.push_back(std::move(segment));
    }
    co_return segments;
}

inline AsrTask<std::vector<TranscriptSegment>> failing_transcript(std::string reason) {
    co_return std::unexpected(AsrError::unavailable(std::move(reason)));
}

// A chat engine that answers every request the same way.
class ScriptedProvider final : public brund::ai::ChatProvider {
public:
    explicit ScriptedProvider(brund::ai::AiResult<std::string> answer) : answer_(std::move(answer)) {}
    static std::shared_ptr<ScriptedProvider> answering(std::string text) {
        return std::make_shared<ScriptedProvider>(std::move(text));
    }
    static std::shared_ptr<ScriptedProvider> failing() {
        return std::make_shared<ScriptedProvider>(std::unexpected(brund::ai::AiError::empty_response()));
    }
    std::string display_name() const override { return "scripted"; }
    std::size_t context_char_budget() const override { return 12000; }
    brund::Task<brund::ai::AiResult<std::string>> complete(brund::ai::ChatRequest) const override {
        co_return answer_;
    }

private:
    brund::ai::AiResult<std::string> answer_;
};

struct TypedPiece {
    std::string text;
    bool final = false;
    bool after_release = false;
    friend bool operator==(const TypedPiece&, const TypedPiece&) = default;
};

// Keeps what it typed; fails from the `fail_from`-th piece on (0: the first)
// with `fail_kind`.
struct InjectorLog {
    std::mutex mutex;
    std::vector<TypedPiece> typed;
    int waits = 0;
    int prepared = 0;
    int finished = 0;
    std::optional<std::size_t> fail_from;
    InjectError::Kind fail_kind = InjectError::Kind::Failed;
    bool needs_release = false;
    InjectMethod method = InjectMethod::Wtype;
    std::shared_ptr<std::atomic<bool>> released;  // read when a piece is typed
};

class RecordingInjector : public TextInjector {
public:
    explicit RecordingInjector(std::shared_ptr<InjectorLog> log) : log_(std::move(log)) {}

    InjectMethod method() const override { return log_->method; }
    void wait_keys_released(std::chrono::milliseconds timeout, std::uint64_t) override {
        std::lock_guard lock(log_->mutex);
        if (timeout == std::chrono::milliseconds(1500)) ++log_->waits;
    }
    KeyReleaseNeed needs_key_release(std::string_view) override { return {log_->needs_release, 7}; }
    std::expected<void, InjectError> type_chunk(InjectionContext&, std::string_view text) override {
        return type(text, false);
    }
    std::expected<void, InjectError> type_final(InjectionContext&, std::string_view text) override {
        return type(text, true);
    }
    void prepare() override {
        std::lock_guard lock(log_->mutex);
        ++log_->prepared;
    }
    InjectFinish finish() override {
        std::lock_guard lock(log_->mutex);
        ++log_->finished;
        return {};
    }

private:
    std::expected<void, InjectError> type(std::string_view text, bool final) {
        std::lock_guard lock(log_->mutex);
        if (log_->fail_from && calls_++ >= *log_->fail_from) {
            return std::unexpected(InjectError{log_->fail_kind, "typing refused"});
        }
        const bool after = log_->released && log_->released->load();
        log_->typed.push_back({std::string(text), final, after});
        return {};
    }

    std::shared_ptr<InjectorLog> log_;
    std::size_t calls_ = 0;
};

// A test AppState with dictation on, a tone microphone, a memory clipboard
// and the recording injector; live recognition and transcription as the
// test sets them (by default: no live session, an empty transcript).
class DictationFixture : public ::testing::Test {
protected:
    // `adapt` changes the state's Env (its thread starter, say).
    explicit DictationFixture(const std::function<brund::Env(brund::Env)>& adapt = {})
        : app(AppTestOptions{.env = adapt ? adapt(log.env) : log.env, .sessions = forwarding(installed)}) {
        AppSettings settings = app.state->current_settings();
        settings.enable_dictation = true;
        app.state->store_settings(settings);
        clipboard = std::make_shared<MemoryClipboard>();
        injector = std::make_shared<InjectorLog>();
        DesktopHooks hooks;
        hooks.clipboard = clipboard;
        hooks.injector = [log = injector](AppState&) -> std::unique_ptr<TextInjector> {
            return std::make_unique<RecordingInjector>(log);
        };
        install_desktop_hooks(*app.state, std::move(hooks));
        backends.microphone = [](const AppSettings&) { return tone_microphone(); };
        backends.live_session = [](std::shared_ptr<AppState>) {
            return unavailable_live_session("no live model");
        };
        backends.transcribe = [](std::shared_ptr<AppState>, TrackTranscriptionRequest) {
            return scripted_transcript({});
        };
        install();
    }
    ~DictationFixture() override {
        wait_idle();
        // Their threads hold the state and its runtime's executor.
        EXPECT_TRUE(wait_dictation_threads(*app.state, std::chrono::seconds(20)));
    }

    // The state's back ends are the ones last installed here.
    void install() {
        std::lock_guard lock(installed->mutex);
        installed->backends = backends;
    }

    void change_settings(const std::function<void(AppSettings&)>& change) {
        AppSettings settings = app.state->current_settings();
        change(settings);
        app.state->store_settings(settings);
    }

    // Until no dictation runs and its controller has finished.
    void wait_idle(std::chrono::seconds limit = std::chrono::seconds(20)) {
        // A shortcut or toggle still queued on the dictation worker has not
        // started its dictation yet.
        EXPECT_TRUE(wait_dictation_threads(*app.state, limit)) << "the dictation's threads did not end";
        const auto until = std::chrono::steady_clock::now() + limit;
        while ((app.state->lock_status()->dictation_window.busy || dictation_is_running(*app.state)) &&
               std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_FALSE(app.state->lock_status()->dictation_window.busy) << "the dictation did not finish";
    }

    // Starts, lets the tone play for `speak`, stops and waits for the outcome.
    void dictate(bool hands_free, std::chrono::milliseconds speak = std::chrono::milliseconds(700)) {
        ASSERT_EQ(try_start_dictation(app.state, hands_free), DictationStart::Started);
        std::this_thread::sleep_for(speak);
        stop_dictation_capture(*app.state);
        wait_idle();
    }

    DictationStatus status() {
        auto status = app.state->lock_status();
        return status->dictation;
    }
    std::optional<std::string> last_error() {
        auto status = app.state->lock_status();
        return status->last_error;
    }

    struct Installed {
        std::mutex mutex;
        SessionBackends backends;
        SessionBackends get() {
            std::lock_guard lock(mutex);
            return backends;
        }
    };
    static SessionBackends forwarding(const std::shared_ptr<Installed>& installed) {
        SessionBackends forward;
        forward.microphone = [installed](const AppSettings& settings) {
            auto chosen = installed->get().microphone;
            return chosen ? chosen(settings) : CaptureOpener{};
        };
        forward.live_session = [installed](std::shared_ptr<AppState> state) {
            auto chosen = installed->get().live_session;
            return chosen ? chosen(std::move(state)) : session_live_session(std::move(state));
        };
        forward.transcribe = [installed](std::shared_ptr<AppState> state, TrackTranscriptionRequest request) {
            auto chosen = installed->get().transcribe;
            return chosen ? chosen(std::move(state), std::move(request))
                          : session_transcribe(std::move(state), std::move(request));
        };
        forward.cleanup_provider = [installed](AppState& state, const AppSettings& settings) {
            auto chosen = installed->get().cleanup_provider;
            return chosen ? chosen(state, settings) : session_cleanup_provider(state, settings);
        };
        return forward;
    }

    brund::test::EnvLog log;
    std::shared_ptr<Installed> installed = std::make_shared<Installed>();
    AppTestState app;
    std::shared_ptr<MemoryClipboard> clipboard;
    std::shared_ptr<InjectorLog> injector;
    SessionBackends backends;
};

}  // namespace norv::test
