/*
 * Tests the start, stop and failure paths of live dictation, both through a session given its
 * decoder directly and through one started from a model store. The fixture supplies a temporary
 * directory, a log capture, a runtime for the awaited calls and an Env that records thread names.
 * A test starts a session, may push samples to its microphone, stops it, then drains the results
 * and checks that their senders are gone. Recorded thread names and log lines show what ran behind
 * the calls.
 */
#include "norv-asr/dictation_live.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "brund-test/log_capture.h"
#include "brund-test/temp_dir.h"
#include "brund-test/wait.h"
#include "spoken_audio.h"
#include "test_models.h"

namespace norv {
namespace {

using namespace std::chrono_literals;

using test::check_program;
using test::parakeet_model;
using test::silero_model;

// An Env whose threads start as usual, with the names they were given kept.
struct StartedThreads {
    // Shared pointers, because the starter built in env() keeps its own copies: an Env that
    // outlives this struct still writes to a valid list, the same one started() reads.
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    std::shared_ptr<std::vector<std::string>> names = std::make_shared<std::vector<std::string>>();

    brund::Env env(const brund::Env& base) const {
        return base.with_thread_starter(
            [base, mutex = mutex, names = names](std::string_view name, std::function<void()> body) {
                {
                    // The lock ends with this block, before the thread starts, so a new thread
                    // that itself starts another cannot block on it. A name is recorded even if
                    // the start then fails.
                    std::lock_guard lock(*mutex);
                    names->emplace_back(name);
                }
                return base.start_thread(name, std::move(body));
            });
    }
    std::vector<std::string> started() const {
        std::lock_guard lock(*mutex);
        return *names;
    }
};

// Members are destroyed in reverse order, so the runtime goes first, while the thread list, the
// log and the directory still exist.
class DictationLiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto started =
            brund::Runtime::start(brund::Env::for_test(), {.io_threads = 2, .blocking_threads = 4});
        ASSERT_TRUE(started);
        runtime = std::move(*started);
    }

    std::shared_ptr<ModelStore> store_with(bool models_present) {
        auto store = ModelStore::make(dir.path(), threads.env(log.env), model_catalog(), {}, check_program);
        // With downloads off, a store without models has to fail instead of fetching them.
        store->installer->set_downloads_off(true);
        if (models_present) {
            const auto parakeet = store->folders.model_dir_path(ModelId::ParakeetTdtV3);
            std::filesystem::create_directories(parakeet);
            for (const auto& entry : std::filesystem::directory_iterator(parakeet_model)) {
                std::filesystem::create_symlink(entry.path(), parakeet / entry.path().filename());
            }
            const auto vad = store->folders.model_file_path(ModelId::SileroVad, "silero_vad.onnx");
            // The link's parent directory must exist first, as create_symlink doesn't make it and
            // would throw.
            std::filesystem::create_directories(vad.parent_path());
            std::filesystem::create_symlink(silero_model, vad);
        }
        return store;
    }

    brund::test::TempDir dir;
    brund::test::EnvLog log;
    StartedThreads threads;
    std::unique_ptr<brund::Runtime> runtime;
};

TEST_F(DictationLiveTest, ClosingTheMicrophoneEndsTheSessionAfterWhatWasQueuedIsDecoded) {
    brund::test::TempDir speech_dir;
    std::vector<float> speech = test::speak(speech_dir, "please send the report tomorrow");
    // Appends 16000 zero samples, so the utterance is followed by silence.
    speech.resize(speech.size() + 16000, 0.0F);

    std::atomic<int> decodes = 0;
    // Returns fixed text whatever it hears, so the expected result doesn't depend on recognition
    // quality.
    SegmentDecoder decoder = [&decodes](std::span<const float>) -> std::expected<std::string, AsrError> {
        ++decodes;
        return "please send the report";
    };
    auto started = dictation_live_session_start(std::move(decoder), silero_model, threads.env(log.env),
                                                std::make_shared<SpeechShutdown>());
    ASSERT_TRUE(started) << started.error().message();
    LiveSessionHandle handle = std::move(*started);
    EXPECT_EQ(threads.started(), std::vector<std::string>{"norv-dictation"});
    EXPECT_EQ(handle.session->mic()->max_samples(), 480000U);
    EXPECT_EQ(handle.session->system()->max_samples(), 16000U);
    EXPECT_FALSE(handle.session->system()->pop().has_value());  // closed from the start: no wait

    // The session takes the first piece and waits for more; the capture then
    // hands over the rest of the utterance and the dictation ends at once.
    const auto piece = [&](std::size_t at) {
        // The min shortens the last piece: of 50000 samples, the piece at 49600 holds 400.
        return std::span(speech).subspan(at, std::min<std::size_t>(1600, speech.size() - at));
    };
    handle.session->mic()->push(piece(0));
    // An empty queue proves the session took the first piece before the rest arrives.
    ASSERT_TRUE(brund::test::wait_until([&] { return handle.session->mic()->queued_samples() == 0; }));
    for (std::size_t at = 1600; at < speech.size(); at += 1600) handle.session->mic()->push(piece(at));
    runtime->block_on(stop_live_transcriber(std::move(handle.session)));

    std::vector<LiveSegment> results;
    while (auto result = handle.results.receive_for(5s)) results.push_back(std::move(*result));
    // The loop above also ends on a timeout; this tells a finished session from a slow one.
    EXPECT_TRUE(handle.results.senders_gone());
    ASSERT_FALSE(results.empty());
    EXPECT_EQ(results.back(), (LiveSegment{"please send the report", "Me", true}));
    EXPECT_GE(decodes.load(), 1);
}

TEST_F(DictationLiveTest, AThreadThatCannotStartIsTheIoErrorAndReleasesTheSession) {
    auto token = std::make_shared<int>(0);
    // The decoder becomes the token's sole owner, so the weak pointer expires only once the
    // decoder is destroyed.
    const std::weak_ptr<int> held = token;
    SegmentDecoder decoder =
        [token = std::move(token)](std::span<const float>) -> std::expected<std::string, AsrError> {
        return std::string();
    };
    const brund::Env refusing = log.env.with_thread_starter(
        [](std::string_view, std::function<void()>) -> std::expected<std::thread, std::error_code> {
            return std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
        });
    const auto started = dictation_live_session_start(std::move(decoder), silero_model, refusing,
                                                      std::make_shared<SpeechShutdown>());
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().kind(), AsrError::Kind::Io);
    // The number 11 is Linux's value for this error; other platforms may differ.
    EXPECT_EQ(started.error().message(), "I/O error: Resource temporarily unavailable (os error 11)");
    EXPECT_TRUE(held.expired());
}

TEST_F(DictationLiveTest, MissingModelsWithDownloadsOffFailAndStartNoThread) {
    auto store = store_with(false);
    const auto started = runtime->block_on(dictation_live_start(*store));
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message(),
              "Model download failed: model downloads are switched off in this build");
    // The store's Env records names too, so an empty list shows the failure came before any
    // session thread.
    EXPECT_TRUE(threads.started().empty());
}

TEST_F(DictationLiveTest, ASecondDictationReusesTheLoadedEngine) {
    // One store serves both rounds, which lets the second find the engine already loaded.
    auto store = store_with(true);
    for (int dictation = 0; dictation < 2; ++dictation) {
        auto started = runtime->block_on(dictation_live_start(*store));
        ASSERT_TRUE(started) << started.error().message();
        runtime->block_on(stop_live_transcriber(std::move(started->session)));
        EXPECT_FALSE(started->results.receive_for(5s).has_value());  // silence: nothing to say
        EXPECT_TRUE(started->results.senders_gone());
    }
    EXPECT_EQ(log.count("Parakeet loaded in "), 1);
    // The engine is shared, but each dictation starts its own thread.
    EXPECT_EQ(threads.started(), (std::vector<std::string>{"norv-dictation", "norv-dictation"}));
}

}  // namespace
}  // namespace norv
