/*
 * Checks that a model store hands out one shared instance of each speech engine until its cache is
 * emptied, and that a transcriber's job survives the release of the last outside pointer. The two
 * transcriber tests use hand-made decoders gated by promises, so the order of decode and release
 * is fixed. The fixture tests link models into a temporary folder, load them through the store on
 * a real runtime, and then compare pointers, errors and log lines. A test must place its models
 * before it loads them, because downloads are off.
 */
#include "norv-asr/engine_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <vector>

#include "brund-test/log_capture.h"
#include "brund-test/runtime.h"
#include "brund-test/temp_dir.h"
#include "spoken_audio.h"
#include "test_models.h"

namespace norv {
namespace {

using test::check_program;
using test::embedding_model;
using test::parakeet_model;
using test::segmentation_model;
using test::silero_model;
using test::streaming_model;
using test::whisper_model;

// A models folder holding the generated stand-ins under the catalogue's
// names, and a store over it that may download nothing.
class EngineCacheTest : public ::testing::Test {
protected:
    // The store is made over `dir` and `log`, which exist by now because members are built before
    // SetUp runs. Downloads go off before a test can load anything, so a model that was not placed
    // gives an error and not a network request.
    void SetUp() override {
        runtime = brund::test::start_runtime(2, 4);
        store = ModelStore::make(dir.path(), log.env, model_catalog(), {}, check_program);
        store->installer->set_downloads_off(true);
    }

    // Puts a model where the store looks for this id. A directory is linked entry by entry under
    // the entries' own names and `as` is ignored; a single file takes the name in `as`, so the
    // empty default suits directories only. create_symlink throws when the name already exists, so
    // an id's folder must be emptied before it is placed again.
    void place(ModelId id, const std::filesystem::path& from, const std::string& as = {}) {
        const auto folder = store->folders.model_dir_path(id);
        std::filesystem::create_directories(folder);
        if (std::filesystem::is_directory(from)) {
            for (const auto& entry : std::filesystem::directory_iterator(from)) {
                // The folder is real and only its entries are links, so removing the folder leaves
                // the source model untouched.
                std::filesystem::create_symlink(entry.path(), folder / entry.path().filename());
            }
        } else {
            std::filesystem::create_symlink(from, folder / as);
        }
    }

    // Members are destroyed from the last to the first: the fixture lets go of the store, then the
    // runtime, and only then the log and the folder they worked with.
    brund::test::TempDir dir;
    brund::test::EnvLog log;
    std::unique_ptr<brund::Runtime> runtime;
    std::shared_ptr<ModelStore> store;
};

// Blocks a decode halfway, drops the only outside pointer to the transcriber, then lets the decode
// finish. The job itself must keep alive whatever it still needs, or the answer would be lost.
TEST(ParakeetTranscriber, ItsLastHolderMayLetGoWhileTheJobRuns) {
    auto runtime = brund::test::start_runtime(1, 1);
    std::promise<void> entered;
    std::atomic<bool> first{true};
    std::promise<void> release;
    // A shared future can be copied into the decoder and waited on by each call; a plain one could
    // only be moved.
    std::shared_future<void> const released = release.get_future().share();
    RawResult said;
    said.text = " hi";
    said.tokens = {"\u2581hi"};
    said.timestamps = {0.1F};
    // The answer is read from the decoder's own state after the wait, when
    // the transcriber is gone.
    ChunkDecoder decode = [&entered, &first, released, said](std::span<const std::span<const float>> chunks)
        -> std::expected<std::vector<RawResult>, AsrError> {
        // A promise may be set only once and throws the second time. The exchange lets just the
        // first call signal, however many calls the job makes.
        if (first.exchange(false)) entered.set_value();
        released.wait();
        // One result for each chunk, so the answer is as long as the request.
        return std::vector<RawResult>(chunks.size(), said);
    };
    brund::test::EnvLog log;
    auto engine = std::make_shared<ParakeetTranscriber>(ParakeetEngine{nullptr, std::move(decode), log.env});
    // Two seconds of noise between seconds of silence: speech to decode.
    std::vector<float> noise(4 * 16000, 0.0F);
    // The fixed seed gives the same samples on each run. The unsigned product wraps by rule, the
    // shift leaves 24 bits, and the division brings them into 0 to 1, so a sample lies between
    // -0.25 and 0.25.
    std::uint32_t state = 7;
    for (std::size_t i = 16000; i < 3 * 16000; ++i) {
        state = state * 1664525U + 1013904223U;
        noise[i] = 0.5F * (static_cast<float>(state >> 8) / 16777216.0F - 0.5F);
    }
    auto pending = runtime->spawn(engine->transcribe(
        std::make_shared<const std::vector<float>>(std::move(noise)), std::nullopt, Progress()));
    // Once this returns ready, the decoder has been entered, so the reset below falls inside a
    // running decode. The time limit makes a job that never decodes fail here.
    ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // This must come before set_value. The other way round the job could end first, and the test
    // would show nothing about a lost holder.
    engine.reset();
    release.set_value();
    auto const segments = pending.get();
    ASSERT_TRUE(segments.has_value()) << segments.error().message();
    ASSERT_EQ(segments->size(), 1U);
    // The decoder said " hi" with a leading space; the segment must come out trimmed.
    EXPECT_EQ(segments->front().text, "hi");
}

// The same order of steps as for Parakeet, with one layer more: the engine gets its decoder from
// `create`, so both the recognizer and its decoder must outlast the transcriber.
TEST(WhisperTranscriber, ItsLastHolderMayLetGoWhileTheJobRuns) {
    auto runtime = brund::test::start_runtime(1, 1);
    std::promise<void> entered;
    std::atomic<bool> first{true};
    std::promise<void> release;
    std::shared_future<void> const released = release.get_future().share();
    RawResult said;
    said.text = " hello there";
    brund::test::EnvLog log;
    WhisperEngine engine{.env = log.env};
    // The recognizer lives in the engine's shared cache; its decoder answers
    // from its own state after the wait, when the transcriber is gone.
    engine.create = [&entered, &first, released, said](const std::string&) {
        return std::expected<ChunkDecoder, AsrError>(
            [&entered, &first, released, said](std::span<const std::span<const float>> chunks)
                -> std::expected<std::vector<RawResult>, AsrError> {
                if (first.exchange(false)) entered.set_value();
                released.wait();
                return std::vector<RawResult>(chunks.size(), said);
            });
    };
    auto transcriber = std::make_shared<WhisperTranscriber>(std::move(engine), nullptr);
    std::vector<float> noise(4 * 16000, 0.0F);
    std::uint32_t state = 7;
    for (std::size_t i = 16000; i < 3 * 16000; ++i) {
        state = state * 1664525U + 1013904223U;
        noise[i] = 0.5F * (static_cast<float>(state >> 8) / 16777216.0F - 0.5F);
    }
    auto pending = runtime->spawn(transcriber->transcribe_with_progress(
        std::make_shared<const std::vector<float>>(std::move(noise)), "en", Progress()));
    ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    transcriber.reset();
    release.set_value();
    auto const transcript = pending.get();
    ASSERT_TRUE(transcript.has_value()) << transcript.error().message();
    ASSERT_EQ(transcript->segments.size(), 1U);
    EXPECT_EQ(transcript->segments.front().text, "hello there");
}

// Sixteen loads are spawned before the first is awaited, so they may overlap. All must end with
// the same engine.
TEST_F(EngineCacheTest, ParakeetLoadsOnceForConcurrentCallersAndTranscribes) {
    place(ModelId::ParakeetTdtV3, parakeet_model);
    place(ModelId::SileroVad, silero_model, "silero_vad.onnx");
    std::vector<std::future<std::expected<std::shared_ptr<ParakeetTranscriber>, AsrError>>> loads;
    for (int i = 0; i < 16; ++i) loads.push_back(runtime->spawn(engine_cache_load(*store, Progress())));
    std::shared_ptr<ParakeetTranscriber> first;
    for (auto& load : loads) {
        auto engine = load.get();
        ASSERT_TRUE(engine) << engine.error().message();
        // The first result is the yardstick for the rest, and it keeps the old engine alive after
        // the cache is cleared further down.
        if (!first) first = *engine;
        EXPECT_EQ(engine->get(), first.get());
    }
    // Equal pointers alone would not reveal a second load whose result was thrown away; the log
    // count does.
    EXPECT_EQ(log.count("Parakeet loaded in "), 1);

    // Through the engine interface, on the blocking pool: speech in, a
    // transcript out (the stand-in model's words are noise).
    brund::test::TempDir speech_dir;
    // One second of silence, the spoken words, then a second of silence again: the resize adds
    // 16000 zeros at the end.
    std::vector<float> samples(16000, 0.0f);
    const auto words = test::speak(speech_dir, "good morning everybody");
    samples.insert(samples.end(), words.begin(), words.end());
    samples.resize(samples.size() + 16000, 0.0f);
    std::shared_ptr<TranscriptionEngine> engine = first;
    std::vector<float> reported;
    Progress progress([&](float f) { reported.push_back(f); });
    const auto transcript = runtime->block_on(engine->transcribe_with_progress(
        std::make_shared<const std::vector<float>>(std::move(samples)), std::string("en"), progress));
    ASSERT_TRUE(transcript) << transcript.error().message();
    // The request names "en", but the Parakeet transcript carries no language.
    EXPECT_EQ(transcript->language, std::nullopt);
    ASSERT_FALSE(reported.empty());
    EXPECT_EQ(reported.back(), 1.0f);

    // Emptied, the cache builds anew; the old engine keeps working.
    runtime->block_on(engine_cache_clear(*store));
    auto again = runtime->block_on(engine_cache_load(*store, Progress()));
    ASSERT_TRUE(again);
    // `first` still owns the old engine, so its address cannot have been given to the new one and
    // the comparison means something.
    EXPECT_NE(again->get(), first.get());
    EXPECT_EQ(log.count("Parakeet loaded in "), 2);
}

// Only the Parakeet model is absent, so the refusal is about that one.
TEST_F(EngineCacheTest, AMissingModelIsRefusedWhenDownloadsAreOffAndNothingIsCached) {
    place(ModelId::SileroVad, silero_model, "silero_vad.onnx");
    const auto refused = runtime->block_on(engine_cache_load(*store, Progress()));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "Model download failed: model downloads are switched off in this build");
    // A failed load must leave the slot empty, or later callers would be handed something
    // unusable.
    EXPECT_EQ(store->cache->slots().parakeet, nullptr);
}

// The folder has the right file names with useless content, so the expected error is the one for
// loading and not the one for downloading.
TEST_F(EngineCacheTest, ADamagedParakeetModelFailsUntilItIsRepaired) {
    place(ModelId::SileroVad, silero_model, "silero_vad.onnx");
    const auto folder = store->folders.model_dir_path(ModelId::ParakeetTdtV3);
    std::filesystem::create_directories(folder);
    for (const auto& entry : std::filesystem::directory_iterator(parakeet_model)) {
        brund::test::write_file(folder / entry.path().filename(), "not a model at all");
    }
    const auto damaged = runtime->block_on(engine_cache_load(*store, Progress()));
    ASSERT_FALSE(damaged);
    EXPECT_EQ(damaged.error(), AsrError::model_load("Parakeet TDT v3"));

    // The bad files go first, since `place` cannot link over an existing name. The same store must
    // then load, which shows that the failure was not remembered.
    std::filesystem::remove_all(folder);
    place(ModelId::ParakeetTdtV3, parakeet_model);
    const auto repaired = runtime->block_on(engine_cache_load(*store, Progress()));
    EXPECT_TRUE(repaired) << repaired.error().message();
}

TEST_F(EngineCacheTest, WhisperAndTheDiarizerLoadNothingUntilTheyRun) {
    place(ModelId::WhisperTurbo, whisper_model);
    place(ModelId::SileroVad, silero_model, "silero_vad.onnx");
    place(ModelId::PyannoteSegmentation, segmentation_model, "model.onnx");
    place(ModelId::SpeakerEmbedding, embedding_model, "3dspeaker_speech_eres2net_sv_en_voxceleb_16k.onnx");
    // Set before the engines are made. With 4 here, the diarizer is expected to show 4 threads and
    // Whisper 8.
    store->threads = 4;
    const auto whisper = runtime->block_on(whisper_engine_cached(*store, Progress()));
    ASSERT_TRUE(whisper) << whisper.error().message();
    EXPECT_EQ((*whisper)->engine().threads, 8);
    // Compares addresses: the engine uses the store's own checker, not another one.
    EXPECT_EQ((*whisper)->engine().check, store->model_check.get());
    const auto same = runtime->block_on(whisper_engine_cached(*store, Progress()));
    EXPECT_EQ(same->get(), whisper->get());

    const auto diarizer = runtime->block_on(diarizer_cached(*store, Progress()));
    ASSERT_TRUE(diarizer) << diarizer.error().message();
    EXPECT_EQ((*diarizer)->num_threads, 4);
    // Having the diarizer does not mean its speaker extractor is in memory; that waits until it
    // runs.
    EXPECT_FALSE((*diarizer)->extractor_loaded());
    EXPECT_EQ(runtime->block_on(diarizer_cached(*store, Progress()))->get(), diarizer->get());
}

// Builds the steps of a live session from the cached engines: the segment decoder from Parakeet,
// the speaker steps from the diarizer.
TEST_F(EngineCacheTest, LiveSessionsGetTheSharedEnginesSteps) {
    place(ModelId::ParakeetTdtV3, parakeet_model);
    place(ModelId::SileroVad, silero_model, "silero_vad.onnx");
    place(ModelId::PyannoteSegmentation, segmentation_model, "model.onnx");
    place(ModelId::SpeakerEmbedding, embedding_model, "3dspeaker_speech_eres2net_sv_en_voxceleb_16k.onnx");
    place(ModelId::StreamingNemotron, streaming_model);
    brund::test::TempDir speech_dir;
    const auto words = test::speak(speech_dir, "good morning everybody");

    const auto parakeet = runtime->block_on(engine_cache_load(*store, Progress()));
    ASSERT_TRUE(parakeet) << parakeet.error().message();
    const SegmentDecoder decode = live_segment_decoder(*parakeet);
    // The step is a plain call on the test's own thread, without the runtime. Only its success is
    // checked.
    EXPECT_TRUE(decode(words).has_value());

    const auto state = runtime->block_on(diarizer_cached(*store, Progress()));
    ASSERT_TRUE(state) << state.error().message();
    const LiveSpeakers speakers = live_speakers(*state, LiveSpeakerTracker{});
    const auto voice = speakers.embed(words);
    ASSERT_TRUE(voice) << voice.error().message();
    // The tracker is new, so the first voice gets number 1. Its state must carry over between
    // calls for the second answer to match.
    EXPECT_EQ(speakers.assign(*voice), "Speaker 1");
    EXPECT_EQ(speakers.assign(*voice), "Speaker 1");  // the same voice keeps its number

    const auto streaming = runtime->block_on(streaming_recognizer_cached(*store, Progress()));
    ASSERT_TRUE(streaming) << streaming.error().message();
    EXPECT_EQ(runtime->block_on(streaming_recognizer_cached(*store, Progress()))->get(), streaming->get());
}

}  // namespace
}  // namespace norv
