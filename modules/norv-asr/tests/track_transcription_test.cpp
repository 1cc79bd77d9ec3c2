#include "norv-asr/track_transcription.h"

#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <cmath>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "brund-test/child_process.h"
#include "brund-test/log_capture.h"
#include "brund-test/runtime.h"
#include "brund-test/temp_dir.h"
#include "engine_segments.h"
#include "levels.h"
#include "norv-asr/audio_import.h"
#include "norv-asr/noise_suppress.h"
#include "norv-asr/speech_shutdown.h"
#include "norv-asr/wav_input.h"
#include "phase_reports.h"
#include "spoken_audio.h"
#include "test_models.h"

namespace norv {
namespace {

using namespace std::chrono_literals;

using test::check_program;
using test::rate;
using test::silero_model;

// Passed to the preparation steps that are called directly, which ask it whether to stop.
const ShutdownGate never_cancelled = [] { return false; };

// What the stand-in engine does while it transcribes.
enum class Behaviour { Answer, Fail, ShutDownThenAnswer, WaitLong };

// Answers with `reply` and records what it heard.
class StandInEngine final : public TranscriptionEngine {
public:
    // The public fields are read by transcribe without the lock, so they must be set before a run
    // starts.
    std::vector<EngineSegment> reply;
    std::vector<float> fractions;  // reported before answering
    Behaviour behaviour = Behaviour::Answer;
    // Not owned. It must point to a live gate whenever behaviour is ShutDownThenAnswer.
    SpeechShutdown* closes = nullptr;  // closed by ShutDownThenAnswer
    // Fulfilled when WaitLong begins. A promise takes one value only, so an engine with that
    // behaviour serves a single run.
    std::promise<void> started;

    int calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // Null until the first call of transcribe, then the samples of the latest call.
    Samples heard() const {
        std::lock_guard lock(mutex_);
        return heard_;
    }
    std::optional<std::string> language() const {
        std::lock_guard lock(mutex_);
        return language_;
    }

    AsrTask<std::vector<EngineSegment>> transcribe(Samples samples, std::optional<std::string> language,
                                                   Progress progress) override {
        {
            // The lock ends with this block, before the first co_await. A coroutine may go on in
            // another thread after a wait, and a mutex has to be released by the thread that took
            // it.
            std::lock_guard lock(mutex_);
            ++calls_;
            heard_ = samples;
            language_ = language;
        }
        // Comes before the behaviours below, so a run that fails or is shut down can still have
        // reported progress.
        for (const float fraction : fractions) progress(fraction);
        if (behaviour == Behaviour::Fail) co_return std::unexpected(AsrError::openai_missing_api_key());
        // Closes the gate in the middle of the call and answers all the same, like an engine that
        // can't be stopped halfway.
        if (behaviour == Behaviour::ShutDownThenAnswer) closes->begin();
        if (behaviour == Behaviour::WaitLong) {
            started.set_value();
            // Short waits that look at the cancellation state: a cancellation
            // that comes before a wait is registered is not lost.
            const auto executor = co_await asio::this_coro::executor;
            // 6000 waits of 10 ms make about a minute, so a run that is never cancelled still
            // ends, but later than the 30 s the shutdown test allows.
            for (int i = 0; i < 6000; ++i) {
                const auto state = co_await asio::this_coro::cancellation_state;
                if (state.cancelled() != asio::cancellation_type::none) {
                    co_return std::unexpected(AsrError::cancelled());
                }
                asio::steady_timer timer(executor, 10ms);
                // A cancellation during the wait ends it with an error, which use_awaitable
                // throws. The check above catches one that came between two waits.
                co_await timer.async_wait(asio::use_awaitable);
            }
        }
        co_return reply;
    }

private:
    // Guards the three fields below: transcribe writes them in the runtime's threads while a test
    // reads them from its own.
    mutable std::mutex mutex_;
    int calls_ = 0;
    Samples heard_;
    std::optional<std::string> language_;
};

// Takes its arguments by value, so they live in the coroutine's frame and remain valid when it
// goes on after the call that made it has returned.
AsrTask<std::shared_ptr<TranscriptionEngine>> stand_in_ready(std::shared_ptr<StandInEngine> engine,
                                                             std::vector<float> downloads,
                                                             Progress progress) {
    for (const float fraction : downloads) progress(fraction);
    co_return engine;
}

AsrTask<std::shared_ptr<TranscriptionEngine>> no_engine(AsrError error) {
    co_return std::unexpected(error);
}

// The engine after a model download reported as `downloads`.
EngineSource source_of(std::shared_ptr<StandInEngine> engine, std::vector<float> downloads = {}) {
    // Every call makes a new task but hands out the same engine, so a test can ask its own pointer
    // what the engine heard.
    return [engine, downloads](Progress progress) { return stand_in_ready(engine, downloads, progress); };
}

using test::Report;
using test::Reports;

using test::segment;

// The form in which an engine segment of the local track is expected to come out: marked "me",
// with the confidence left unset where the engine gave none.
TranscriptSegment me(std::int64_t start_ms, std::int64_t end_ms, std::string text,
                     std::optional<float> confidence = std::nullopt) {
    return {std::nullopt, 0, "me", start_ms, end_ms, std::move(text), confidence, std::nullopt};
}

// A 440 Hz sine. The amplitude is its peak and so sets the level, which decides whether the track
// is raised before the engine hears it.
std::vector<float> tone(std::size_t count, float amplitude) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        samples[i] =
            amplitude * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i) / rate));
    }
    return samples;
}

std::filesystem::path write_track(const brund::test::TempDir& dir, const std::string& name,
                                  const std::vector<float>& samples) {
    const auto path = dir / name;
    const auto written = write_wav_pcm16(path, samples, rate);
    // An EXPECT, because ASSERT can only be used in functions that return void. The test goes on
    // after a failure and gets the path anyway.
    EXPECT_TRUE(written) << written.error().message();
    return path;
}

// Writing as 16-bit PCM rounds the samples, so exact comparisons use what comes back from the file
// and not the vector that was written. A failed read is recorded and gives an empty track.
std::vector<float> read_back(const std::filesystem::path& path) {
    auto samples = read_wav_16k(path, [] { return false; });
    EXPECT_TRUE(samples) << samples.error().message();
    return samples ? *samples : std::vector<float>{};
}

class TrackTranscriptionTest : public ::testing::Test {
protected:
    void SetUp() override {
        runtime = brund::test::start_runtime(2, 4);
        store = ModelStore::make(dir.path() / "models", log.env, model_catalog(), {}, check_program);
        // With downloads off a missing model is an error instead of a fetch. The detector test
        // needs that error, and the tests do not depend on a network.
        store->installer->set_downloads_off(true);
        engine = std::make_shared<StandInEngine>();
    }

    // Stays open in all tests of this fixture; the shutdown tests make their own gates.
    SpeechShutdown gate;

    // Makes the detector count as installed by linking its model file into the folder the store
    // keeps for it. Until this is called, vad_model_path finds no model.
    void place_vad_model() {
        const auto folder = store->folders.model_dir_path(ModelId::SileroVad);
        std::filesystem::create_directories(folder);
        std::filesystem::create_symlink(silero_model, folder / "silero_vad.onnx");
    }

    // Each run that gets its engine starts with two download reports, 0.5 and 1.0, and passes "de"
    // as the language.
    std::expected<std::vector<TranscriptSegment>, AsrError> samples_run(const std::filesystem::path& audio,
                                                                        Reports& reports) {
        return runtime->block_on(pipeline_transcribe_samples(source_of(engine, {0.5F, 1.0F}),
                                                             std::string("de"), audio, reports.sink(), gate));
    }

    // Passes no language and no download reports, and the caller gets only the result, since this
    // run has no sink for phases.
    std::expected<std::vector<TranscriptSegment>, AsrError> vad_run(const std::filesystem::path& local,
                                                                    std::vector<TrackTranscript> others,
                                                                    bool clean_audio, bool use_vad) {
        return runtime->block_on(pipeline_transcribe_vad(*store, source_of(engine), std::nullopt, local,
                                                         std::move(others), clean_audio, use_vad));
    }

    // Members are destroyed from the last to the first, so the fixture lets go of the store before
    // the runtime, the log and the folder that it was built on.
    brund::test::TempDir dir;
    brund::test::EnvLog log;
    std::unique_ptr<brund::Runtime> runtime;
    std::shared_ptr<ModelStore> store;
    std::shared_ptr<StandInEngine> engine;
};

TEST_F(TrackTranscriptionTest, ReportsPhasesInOrderAndCleansTheEngineSegments) {
    // Two seconds of sound, while the reply below reaches to 6000 ms. The segment at 5000-6000 is
    // expected in the result, so times past the end of the file are not cut.
    const auto audio = write_track(dir, "note.wav", tone(2 * rate, 0.5F));
    engine->fractions = {0.25F, 1.0F};
    engine->reply = {
        segment(5000, 6000, " later on ", 0.75F),  // out of order: sorted, trimmed
        segment(1000, 1300, "hello", 0.5F),
        segment(1500, 1800, "there", 0.5F),  // 200 ms after "hello": joined
        segment(2000, 2100, "?!"),           // no letter: dropped
        segment(3000, 3400, "um", 0.2F),     // short and unsure: dropped
    };
    Reports reports;
    const auto result = samples_run(audio, reports);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(*result, (std::vector<TranscriptSegment>{me(1000, 1800, "hello there", 0.5F),
                                                       me(5000, 6000, "later on", 0.75F)}));
    // Neither the source nor the engine names a phase; they report bare fractions. The pipeline
    // files the source's under ModelDownload and the engine's under MicrophoneTranscription. A
    // fraction of 1.0 ends only its own phase, and Done is a separate last report.
    EXPECT_EQ(reports.all(), (std::vector<Report>{{TranscriptionPhase::ModelDownload, 0.5F},
                                                  {TranscriptionPhase::ModelDownload, 1.0F},
                                                  {TranscriptionPhase::EngineReady, 1.0F},
                                                  {TranscriptionPhase::MicrophoneTranscription, 0.25F},
                                                  {TranscriptionPhase::MicrophoneTranscription, 1.0F},
                                                  {TranscriptionPhase::Done, 1.0F}}));
    EXPECT_EQ(engine->language(), "de");
}

TEST_F(TrackTranscriptionTest, TheEngineHearsTheTrackLevelledOnce) {
    struct Case {
        const char* name;
        std::vector<float> samples;
        bool raised;
    };
    // Silence has no level to raise and must reach the engine as it is, and so must a track that
    // is loud already. Only the one with a peak of 0.02 is changed.
    const std::vector<Case> cases = {
        {"digital silence", std::vector<float>(rate, 0.0F), false},
        {"loud", tone(rate, 0.9F), false},
        {"quiet", tone(rate, 0.02F), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto audio = write_track(dir, "track.wav", c.samples);
        const auto stored = read_back(audio);
        Reports reports;
        const auto result = samples_run(audio, reports);
        ASSERT_TRUE(result) << result.error().message();
        // The engine's reply is empty here. That is a success with an empty transcript, and the
        // run still ends with Done.
        EXPECT_TRUE(result->empty());
        ASSERT_FALSE(reports.all().empty());
        EXPECT_EQ(reports.all().back(), (Report{TranscriptionPhase::Done, 1.0F}));
        const auto heard = engine->heard();
        ASSERT_TRUE(heard);
        ASSERT_EQ(heard->size(), stored.size());
        if (c.raised) {
            // Compares with a single pass of normalize_level over the stored samples, so another
            // step that changed them would show. The next check makes sure that the pass itself
            // changes something.
            EXPECT_EQ(*heard, *normalize_level(std::make_shared<const std::vector<float>>(stored)));
            EXPECT_NE(*heard, stored);
        } else {
            EXPECT_EQ(*heard, stored);
        }
    }
}

TEST_F(TrackTranscriptionTest, FailuresStopTheRunWhereTheyHappen) {
    const auto audio = write_track(dir, "note.wav", tone(rate, 0.5F));
    engine->reply = {segment(0, 500, "hello")};

    // No engine: nothing else runs.
    Reports no_engine_reports;
    const auto refused = runtime->block_on(
        pipeline_transcribe_samples([](Progress) { return no_engine(AsrError::model_missing("Parakeet")); },
                                    std::nullopt, audio, no_engine_reports.sink(), gate));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), AsrError::model_missing("Parakeet"));
    // The error came from the source, before the first phase was reported.
    EXPECT_TRUE(no_engine_reports.all().empty());

    // No audio: the engine was ready, but never heard anything.
    Reports missing_reports;
    const auto missing = samples_run(dir / "absent.wav", missing_reports);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), AsrError::Kind::Audio);
    EXPECT_TRUE(missing.error().message().starts_with("Audio could not be read: "))
        << missing.error().message();
    // The engine is made ready before the audio is read, so a missing file is noticed only after
    // EngineReady, and transcribe is not called.
    EXPECT_EQ(missing_reports.all().back(), (Report{TranscriptionPhase::EngineReady, 1.0F}));
    EXPECT_EQ(engine->calls(), 0);

    // The engine's own error, unchanged; no end reported.
    engine->behaviour = Behaviour::Fail;
    Reports failed_reports;
    const auto failed = samples_run(audio, failed_reports);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), AsrError::openai_missing_api_key());
    // back() has something to return, because the download reports came before the engine failed.
    EXPECT_NE(failed_reports.all().back(), (Report{TranscriptionPhase::Done, 1.0F}));
}

TEST(TrackTranscriptionTracks, OtherTracksMixClampedToTheLongest) {
    brund::test::TempDir dir;
    const auto local = write_track(dir, "me.wav", tone(rate / 2, 0.3F));
    const auto short_track = write_track(dir, "a.wav", std::vector<float>(rate, 0.6F));
    // This track is -0.2 for the first half second and 0.7 after it, and the other one ends after
    // one second. The mix therefore has three stretches: a plain sum, a sum of 1.3 that has to be
    // clamped to 1.0, and this track alone.
    std::vector<float> long_samples(2 * rate, 0.7F);
    std::fill(long_samples.begin(), long_samples.begin() + rate / 2, -0.2F);
    const auto long_track = write_track(dir, "b.wav", long_samples);
    const std::vector<std::filesystem::path> others = {short_track, long_track};

    const auto prepared = clean_tracks_blocking(local, others, false, never_cancelled);
    ASSERT_TRUE(prepared) << prepared.error().message();
    EXPECT_EQ(prepared->local, read_back(local));
    // The mix has the length of the longest other track, 32000 samples, although the local track
    // has only 8000.
    ASSERT_EQ(prepared->others_mix.size(), 2 * rate);
    // The wider tolerance allows for the rounding to 16 bits in the files. The clamped value below
    // does not depend on that rounding and is checked more tightly.
    EXPECT_NEAR(prepared->others_mix[0], 0.4F, 1e-3);         // 0.6 - 0.2
    EXPECT_NEAR(prepared->others_mix[rate / 2], 1.0F, 1e-6);  // 0.6 + 0.7, clamped
    EXPECT_NEAR(prepared->others_mix[rate], 0.7F, 1e-3);      // the longer track alone
    EXPECT_NEAR(prepared->others_mix.back(), 0.7F, 1e-3);

    // Any unreadable track fails the whole preparation.
    const std::vector<std::filesystem::path> broken = {short_track, dir / "absent.wav"};
    const auto failed = clean_tracks_blocking(local, broken, false, never_cancelled);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), AsrError::Kind::Audio);
    const auto no_local = clean_tracks_blocking(dir / "absent.wav", others, false, never_cancelled);
    ASSERT_FALSE(no_local);
    EXPECT_EQ(no_local.error().kind(), AsrError::Kind::Audio);
}

TEST(TrackTranscriptionTracks, CleaningWithoutAMixOnlySuppressesNoise) {
    brund::test::TempDir dir;
    std::vector<float> noisy = tone(rate, 0.3F);
    // Lays a pattern that repeats every seven samples over the tone. Its mean is (0.05 - 6 * 0.01)
    // / 7, close to zero, so the tone is hardly shifted.
    for (std::size_t i = 0; i < noisy.size(); ++i) noisy[i] += (i % 7 == 0) ? 0.05F : -0.01F;
    const auto local = write_track(dir, "me.wav", noisy);
    const auto stored = read_back(local);
    // Must hold the same values that clean_tracks_blocking uses, since the cleaned track is
    // compared for equality below. A change of the settings there has to be made here too.
    const NoiseSuppressorConfig config{512, 16, 6, 0.18F, 1.4F, 0.6F};
    // A valid file without samples. It can be read, so it doesn't fail the preparation, but it
    // adds nothing to the mix.
    const auto empty_track = write_track(dir, "silent-side.wav", {});

    struct Case {
        const char* name;
        std::vector<std::filesystem::path> others;
    };
    for (const auto& c :
         std::vector<Case>{{"no other tracks", {}}, {"an empty other track", {empty_track}}}) {
        SCOPED_TRACE(c.name);
        const auto prepared = clean_tracks_blocking(local, c.others, true, never_cancelled);
        ASSERT_TRUE(prepared) << prepared.error().message();
        EXPECT_TRUE(prepared->others_mix.empty());
        // With an empty mix the cleaning comes down to the noise suppressor, so the result equals
        // a direct call on the stored samples.
        EXPECT_EQ(prepared->local, noise_suppress_track(stored, config));
        EXPECT_NE(prepared->local, stored);
    }
}

TEST_F(TrackTranscriptionTest, DetectorOnlyWhenAskedAndAvailable) {
    const auto shared = std::make_shared<const PhaseSink>();

    // Not asked: no model check, nothing logged.
    const auto unasked = runtime->block_on(vad_model_path(*store, shared, false));
    EXPECT_EQ(unasked, nullptr);
    EXPECT_EQ(log.size(), 0U);

    // Missing and not installable: one error line, no detector.
    const auto missing = runtime->block_on(vad_model_path(*store, shared, true));
    // Null means no detector, here as in the call above, and the missing model does not fail the
    // call. Only the log line tells the two apart.
    EXPECT_EQ(missing, nullptr);
    ASSERT_EQ(log.count("VAD filter unavailable: "), 1);
    const auto events = log.events();
    EXPECT_EQ(events.back().level, brund::LogLevel::Error);

    // Has to come after the missing case, since from here on the model counts as installed.
    place_vad_model();
    // Removes the earlier error line, so that the count of 0 below speaks for the third call
    // alone.
    log.clear();
    const auto detector = runtime->block_on(vad_model_path(*store, shared, true));
    ASSERT_NE(detector, nullptr);
    EXPECT_EQ(log.count("VAD filter unavailable: "), 0);
}

TEST_F(TrackTranscriptionTest, SpeechFilterKeepsSegmentsInDetectedSpeech) {
    // Speech from 1.5 s in an 8 s track; the detector pads it by 800 ms before and 200 ms after.
    brund::test::TempDir speech_dir;
    const auto words = test::speak(speech_dir, "good morning everybody");
    std::vector<float> spoken(8 * rate, 0.0F);
    // rate * 3 / 2 is 24000 samples, or 1.5 s. The copy doesn't grow the track, so the speech may
    // last 6.5 s at most.
    std::copy(words.begin(), words.end(), spoken.begin() + static_cast<std::ptrdiff_t>(rate * 3 / 2));
    const auto speech = write_track(dir, "speech.wav", spoken);
    const auto silence = write_track(dir, "silence.wav", std::vector<float>(8 * rate, 0.0F));
    // The engine gives the same two segments whatever it hears, so only the filter can make a
    // difference. With the padding, detected speech starts near 700 ms, which takes in the first
    // segment; the second lies in the silence after the words.
    engine->reply = {segment(1600, 2400, "good morning everybody"), segment(6000, 7000, "nobody said this")};
    const auto both = std::vector<TranscriptSegment>{me(1600, 2400, "good morning everybody"),
                                                     me(6000, 7000, "nobody said this")};
    place_vad_model();

    struct Case {
        const char* name;
        std::filesystem::path track;
        bool use_vad;
        std::vector<TranscriptSegment> expected;
    };
    // In the last row the detector finds no speech at all. The filter is then left out, because
    // applying it would empty the transcript.
    const std::vector<Case> cases = {
        {"speech filtered", speech, true, {me(1600, 2400, "good morning everybody")}},
        {"no filter asked", speech, false, both},
        {"no speech found keeps all", silence, true, both},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = vad_run(c.track, {}, false, c.use_vad);
        ASSERT_TRUE(result) << result.error().message();
        EXPECT_EQ(*result, c.expected);
    }
}

TEST_F(TrackTranscriptionTest, WhatTheOtherTracksSaidLeavesTheLocalTranscript) {
    // The local microphone hears the other participant as loud as they are.
    const auto sound = tone(3 * rate, 0.3F);
    const auto local = write_track(dir, "me.wav", sound);
    const auto other_audio = write_track(dir, "other.wav", sound);
    const auto silent_other = write_track(dir, "empty.wav", {});
    const TranscriptSegment theirs{std::nullopt, 0,           "others", 1000, 2000, "hello there",
                                   std::nullopt, std::nullopt};
    // The same words at the same time as in the other track's transcript, so the level margin
    // alone decides whether they stay.
    engine->reply = {segment(1000, 2000, "hello there")};

    struct Case {
        const char* name;
        std::filesystem::path other;
        std::vector<TranscriptSegment> expected;
    };
    // A repeated text needs a margin of at least 10 dB to stay, so 0 dB removes it, while an
    // unknown margin removes nothing.
    const std::vector<Case> cases = {
        // Level margin 0 dB: no louder here than there, so it is their echo.
        {"mixed track", other_audio, {}},
        // No mix to compare with: the margin is unknown and the short segment stays.
        {"empty track", silent_other, {me(1000, 2000, "hello there")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = vad_run(local, {TrackTranscript{c.other, {theirs}}}, false, false);
        ASSERT_TRUE(result) << result.error().message();
        EXPECT_EQ(*result, c.expected);
    }

    // Having the other track's transcript is not enough. Its audio must be readable too, and a
    // missing file fails the run instead of leaving the margin unknown.
    const auto failed = vad_run(local, {TrackTranscript{dir / "absent.wav", {theirs}}}, true, false);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), AsrError::Kind::Audio);
}

TEST(TrackTranscriptionShutdown, ShutdownWhileTheEngineRanDiscardsItsTranscript) {
    brund::test::TempDir dir;
    const auto audio = write_track(dir, "dictation.wav", tone(rate, 0.5F));
    SpeechShutdown gate;
    auto engine = std::make_shared<StandInEngine>();
    engine->reply = {segment(0, 800, "finished anyway")};
    engine->behaviour = Behaviour::ShutDownThenAnswer;
    // The engine closes this gate from inside its own call, so the shutdown falls between the
    // start and the answer without any timing in the test.
    engine->closes = &gate;
    // Declared after the gate and the engine, so it is destroyed before them and its threads can't
    // outlive what they use.
    auto runtime = brund::test::start_runtime(2, 2);
    Reports reports;
    const auto result = runtime->block_on(
        pipeline_transcribe_samples(source_of(engine), std::nullopt, audio, reports.sink(), gate));
    // The engine did answer. The gate is looked at once more after that, and the finished
    // transcript is given up in favour of the cancellation error.
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "Transcription was cancelled.");
    EXPECT_TRUE(reports.all().empty() || reports.all().back().phase != TranscriptionPhase::Done);
}

TEST(TrackTranscriptionShutdown, QuittingAbandonsTheTranscription) {
    brund::test::TempDir dir;
    const auto audio = write_track(dir, "quick-note.wav", tone(rate, 0.5F));
    SpeechShutdown gate;
    auto engine = std::make_shared<StandInEngine>();
    engine->reply = {segment(0, 800, "never returned")};
    engine->behaviour = Behaviour::WaitLong;
    auto started = engine->started.get_future();
    auto runtime = brund::test::start_runtime(2, 2);
    // Wraps the whole pipeline, so that closing the gate ends it even while the engine is still
    // waiting and has nothing to return.
    auto run = gate.unless_shutdown(
        pipeline_transcribe_samples(source_of(engine), std::nullopt, audio, PhaseSink(), gate));
    auto finished = runtime->spawn(std::move(run));
    // Waits until the engine is inside its call. If the gate closed earlier, the run could end
    // without ever reaching the engine.
    ASSERT_EQ(started.wait_for(30s), std::future_status::ready);
    gate.begin();
    // Half of the minute the engine would wait by itself, so a run that isn't cancelled fails here
    // and does not pass late.
    ASSERT_EQ(finished.wait_for(30s), std::future_status::ready);
    EXPECT_FALSE(finished.get().has_value());
}

}  // namespace
}  // namespace norv
