// The real library creates each recognizer from the generated models through
// our declarations and decodes end to end (the random models' text is
// nonsense; the call path, the result JSON, the token times and our assembly
// are what is checked). A damaged model is refused by the check program
// while this process lives on.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>
#include <vector>

#include "brund-test/log_capture.h"
#include "brund-test/temp_dir.h"
#include "norv-asr/model_check.h"
#include "norv-asr/parakeet.h"
#include "norv-asr/whisper.h"
#include "spoken_audio.h"
#include "test_models.h"

namespace norv {
namespace {

using test::parakeet_model;
using test::rate;
using test::silero_model;
using test::whisper_model;

// The utterance after one second of silence, and one more second after it.
std::vector<float> spoken_track(const brund::test::TempDir& dir) {
    std::vector<float> samples(rate, 0.0F);
    const std::vector<float> speech = test::speak(
        dir, "The quick brown fox jumps over the lazy dog near the river bank.", "en", test::Silence::Kept);
    samples.insert(samples.end(), speech.begin(), speech.end());
    // Growing the vector fills the new second with zeros, so the speech has silence on both sides
    // for the detector to find its borders.
    samples.resize(samples.size() + rate, 0.0F);
    return samples;
}

// Each test builds its own check, which runs the separate program named by the build. A recognizer
// that is handed the check needs it alive during the load.
ModelLoadCheck checker() {
    return ModelLoadCheck(brund::Env::for_test(), NORV_TEST_MODEL_CHECK_PROGRAM);
}

// Because the text cannot be predicted, the assertions cover only what must hold for whatever the
// models emit: order, ranges, and agreement between segments and their words.
TEST(RecognizerModels, ParakeetTranscribesSpeechEndToEnd) {
    brund::test::TempDir dir;
    brund::test::EnvLog log;
    ModelLoadCheck check = checker();
    const auto engine = parakeet_recognizer_config(parakeet_model, silero_model, 2, log.env, check,
                                                   std::make_shared<SpeechShutdown>());
    ASSERT_TRUE(engine.has_value()) << engine.error().message();
    const std::vector<float> samples = spoken_track(dir);
    std::vector<float> progress;
    const auto segments = parakeet_transcribe(*engine, samples, [&](float p) { progress.push_back(p); });
    ASSERT_TRUE(segments.has_value()) << segments.error().message();
    EXPECT_EQ(log.size(), 0U);  // the real detector ran
    EXPECT_EQ(progress.front(), 0.0F);
    EXPECT_EQ(progress.back(), 1.0F);

    ASSERT_FALSE(segments->empty());
    // Multiplying before dividing keeps the milliseconds; dividing first would round the track
    // down to whole seconds.
    const auto track_ms = static_cast<std::int64_t>(samples.size() * 1000 / rate);
    // Starting at zero makes the first comparison reject a negative start; after that each segment
    // must begin no earlier than the one before ended.
    std::int64_t previous_end = 0;
    for (const EngineSegment& segment : *segments) {
        SCOPED_TRACE(segment.text);
        EXPECT_FALSE(segment.text.empty());
        EXPECT_GE(segment.start_ms, previous_end);
        EXPECT_LE(segment.start_ms, segment.end_ms);
        EXPECT_LE(segment.end_ms, track_ms);
        ASSERT_TRUE(segment.confidence.has_value());
        EXPECT_GT(*segment.confidence, 0.0F);
        EXPECT_LE(*segment.confidence, 1.0F);
        ASSERT_TRUE(segment.words.has_value());
        ASSERT_FALSE(segment.words->empty());
        // A segment's times come from its words: it starts with the first and ends with the last,
        // so the two levels must agree exactly.
        EXPECT_EQ(segment.words->front().start_ms, segment.start_ms);
        EXPECT_EQ(segment.words->back().end_ms, segment.end_ms);
        previous_end = segment.end_ms;
    }
    // Speech starts after one second: padding reaches back at most 1.25 s.
    EXPECT_GE(segments->front().start_ms, 0);

    // The live path: the same recognizer on one segment, dated by its start.
    const auto live =
        parakeet_decode_segment(*engine, std::span<const float>(samples).subspan(rate, 2 * rate), 30.0);
    ASSERT_TRUE(live.has_value()) << live.error().message();
    ASSERT_FALSE(live->tokens.empty());
    EXPECT_FALSE(live->text.empty());
    // The piece is two seconds long and dated from 30.0, so its tokens must lie between 30 and 32
    // whatever its place in the track.
    for (const TokenTiming& token : live->tokens) {
        EXPECT_GE(token.start, 30.0);
        // The small margin absorbs rounding from adding the offset to the token times.
        EXPECT_LE(token.end, 32.0 + 1e-6);
        EXPECT_LE(token.start, token.end);
    }
}

// Copies of an engine (one per job) share its detector: every track after
// the first reuses the loaded model and reads the same.
TEST(RecognizerModels, ParakeetLoadsItsDetectorOnceForEveryTrack) {
    brund::test::TempDir dir;
    brund::test::EnvLog log;
    ModelLoadCheck check = checker();
    const auto engine = parakeet_recognizer_config(parakeet_model, silero_model, 2, log.env, check,
                                                   std::make_shared<SpeechShutdown>());
    ASSERT_TRUE(engine.has_value()) << engine.error().message();
    ASSERT_NE(engine->vad, nullptr);
    const std::vector<float> samples = spoken_track(dir);
    const auto first = parakeet_transcribe(*engine, samples, [](float) {});
    ASSERT_TRUE(first.has_value()) << first.error().message();
    // Copying the engine copies the shared pointer to the detector and not the detector itself, so
    // the loaded model is there for the second run.
    const ParakeetEngine copy = *engine;
    const auto second = parakeet_transcribe(copy, samples, [](float) {});
    ASSERT_TRUE(second.has_value()) << second.error().message();
    // The sizes must match before the loop indexes both lists by the same number.
    ASSERT_EQ(second->size(), first->size());
    for (std::size_t i = 0; i < first->size(); ++i) {
        EXPECT_EQ((*second)[i].text, (*first)[i].text);
        EXPECT_EQ((*second)[i].start_ms, (*first)[i].start_ms);
        EXPECT_EQ((*second)[i].end_ms, (*first)[i].end_ms);
    }
    // The count is read through the original engine although the second run used the copy; 1 shows
    // that both went through one detector and that it was not loaded again.
    EXPECT_EQ(engine->vad->loads(), 1U);
    // A detector failure would be logged and the windows planned by energy instead. Two such runs
    // could also agree, so the empty log is what rules that out.
    EXPECT_EQ(log.size(), 0U);
}

TEST(RecognizerModels, WhisperTranscribesSpeechEndToEnd) {
    brund::test::TempDir dir;
    brund::test::EnvLog log;
    ModelLoadCheck check = checker();
    // Unlike Parakeet's, this engine is only a description of what to load; the model is checked
    // and opened when a transcription runs.
    WhisperEngine engine{.model_folder = whisper_model,
                         .vad = std::make_shared<SileroDetector>(silero_model, engine_vad_params,
                                                                 std::make_shared<SpeechShutdown>()),
                         .threads = 2,
                         .env = log.env};
    // The engine keeps a plain pointer, so the check has to outlive each transcription made with
    // this engine.
    engine.check = &check;
    const std::vector<float> samples = spoken_track(dir);

    // The model detects German and reads one segment from 0.00 to 1.00 s of
    // the chunk, whatever was said. Detection against a requested language
    // and the segment times show that the library read the language and the
    // timestamp switches where our declarations put them.
    const auto detected = whisper_transcribe(engine, samples, std::nullopt, [](float) {});
    ASSERT_TRUE(detected.has_value()) << detected.error().message();
    EXPECT_EQ(detected->language, "de");
    ASSERT_EQ(detected->segments.size(), 1U);
    const EngineSegment& segment = detected->segments.front();
    EXPECT_EQ(segment.text, "hello world");
    EXPECT_EQ(segment.end_ms - segment.start_ms, 1000);
    // The segment begins at 0.00 of its chunk, so start_ms is the chunk's own start. These bounds
    // place it within the leading second of silence, where the padding before the speech reaches.
    EXPECT_GE(segment.start_ms, 0);
    EXPECT_LT(segment.start_ms, 1000);

    // The region is dropped from the requested tag: "en-GB" is answered as "en", which also
    // differs from the "de" that detection gives.
    const auto english = whisper_transcribe(engine, samples, "en-GB", [](float) {});
    ASSERT_TRUE(english.has_value()) << english.error().message();
    EXPECT_EQ(english->language, "en");
    // This model's output does not depend on the language, so the segments must be the same as in
    // the run with detection.
    EXPECT_EQ(english->segments, detected->segments);
}

TEST(RecognizerModels, ConcurrentDecodesOnOneRecognizerAgree) {
    brund::test::TempDir dir;
    auto recognizer = parakeet_recognizer_create(parakeet_model, 2, std::make_shared<SpeechShutdown>());
    ASSERT_TRUE(recognizer.has_value()) << recognizer.error().message();
    const std::vector<float> samples = spoken_track(dir);
    // The spans are views into samples, the second starting one second in, so samples must stay
    // unchanged until the threads have finished. Two different chunks would also show up results
    // returned in the wrong order.
    const std::span<const float> chunks[] = {samples, std::span<const float>(samples).subspan(rate)};
    // Decoded before the threads start, so the result they are compared with comes from
    // undisturbed use.
    const auto reference = offline_decode(*recognizer, chunks);
    ASSERT_TRUE(reference.has_value());
    // Without tokens the comparison below could succeed on empty results and prove little.
    ASSERT_FALSE(reference->front().tokens.empty());

    std::vector<std::thread> threads;
    std::atomic<int> agreed{0};
    for (int t = 0; t < 8; ++t) {
        // The lambda holds references to locals of this test, so the threads have to be joined
        // before those go out of scope.
        threads.emplace_back([&] {
            for (int round = 0; round < 3; ++round) {
                const auto results = offline_decode(*recognizer, chunks);
                // A failed decode or a differing result is simply not counted, so either one
                // leaves the total short.
                if (results && *results == *reference) {
                    ++agreed;
                }
            }
        });
    }
    // Joining comes before the total is read; a std::thread destroyed while still joinable would
    // end the process.
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Eight threads with three rounds each make 24 agreeing decodes.
    EXPECT_EQ(agreed.load(), 24);
}

// A copy of a generated model folder with one file damaged.
std::filesystem::path damaged_copy(const brund::test::TempDir& dir, const std::filesystem::path& model,
                                   const std::string& file, const std::string& bytes) {
    // The folder name holds the model's name and the number of bytes, such as "-8192" at the end.
    // Two copies of one model in the same dir need different byte counts, because copy_file fails
    // when the target exists.
    const std::filesystem::path copy = dir / (model.filename().string() + "-" + std::to_string(bytes.size()));
    std::filesystem::create_directories(copy);
    // Only the folder's direct entries are visited, which is enough for a model whose files lie
    // side by side; a subfolder would make copy_file throw.
    for (const auto& entry : std::filesystem::directory_iterator(model)) {
        std::filesystem::copy_file(entry.path(), copy / entry.path().filename());
    }
    // The write comes after the copying and replaces the file in the copy, so the generated model
    // that other tests share stays intact.
    brund::test::write_file(copy / file, bytes);
    return copy;
}

TEST(RecognizerModels, ADamagedModelIsRefusedAndThisProcessLivesOn) {
    brund::test::TempDir dir;
    struct Case {
        // Shown in the trace of a failure, since the cases run through the same assertions.
        const char* what;
        std::filesystem::path model;
        std::string file;
        std::string bytes;
    };
    // Read from the intact model so that the truncated cases keep a genuine beginning and break
    // off later, unlike the random bytes, which are wrong from the start.
    const std::string parakeet_encoder = brund::test::read_file(parakeet_model / "encoder.int8.onnx");
    const std::string whisper_decoder = brund::test::read_file(whisper_model / "turbo-decoder.int8.onnx");
    const Case cases[] = {
        {"Parakeet, random bytes", parakeet_model, "encoder.int8.onnx", brund::test::random_bytes(8192, 23)},
        {"Parakeet, truncated", parakeet_model, "encoder.int8.onnx",
         parakeet_encoder.substr(0, parakeet_encoder.size() / 2)},
        {"Whisper, random bytes", whisper_model, "turbo-encoder.int8.onnx",
         brund::test::random_bytes(4096, 23)},
        {"Whisper, truncated", whisper_model, "turbo-decoder.int8.onnx",
         whisper_decoder.substr(0, whisper_decoder.size() / 3)},
    };
    brund::test::EnvLog log;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::filesystem::path model = damaged_copy(dir, c.model, c.file, c.bytes);
        ModelLoadCheck check = checker();
        // c.model is still the intact folder and serves only to pick the recognizer; the damaged
        // copy is in model.
        if (c.model == parakeet_model) {
            // Parakeet is refused while its engine is being built, so there is no engine to
            // transcribe with. No detector is given, since the recognizer alone is under test.
            const auto engine = parakeet_recognizer_config(model, std::nullopt, 1, log.env, check,
                                                           std::make_shared<SpeechShutdown>());
            ASSERT_FALSE(engine.has_value());
            EXPECT_EQ(engine.error().message(),
                      "The model “Parakeet TDT v3” could not be loaded. Delete the downloaded models in "
                      "Settings and "
                      "try again.");
        } else {
            WhisperEngine engine{.model_folder = model, .env = log.env};
            engine.check = &check;
            // Whisper's refusal appears only here, at the first use. The audio is pure silence, so
            // the model is refused even when there is no speech to decode.
            const auto transcript =
                whisper_transcribe(engine, std::vector<float>(rate, 0.0F), "de", [](float) {});
            ASSERT_FALSE(transcript.has_value());
            EXPECT_EQ(transcript.error(), AsrError::model_load("Whisper large-v3-turbo"));
        }
    }
}

TEST(RecognizerModels, TheCheckLoadsAGoodModelOnce) {
    std::atomic<int> spawned{0};
    // The spawner counts the start and then launches the real program, so the verdicts are genuine
    // while the test can tell a new check from a remembered one.
    ModelLoadCheck check(brund::Env::for_test().with_spawner([&](const brund::SpawnOptions& options) {
        ++spawned;
        return brund::spawn(options);
    }),
                         NORV_TEST_MODEL_CHECK_PROGRAM);
    brund::test::EnvLog log;
    // The second round asks the same questions of the same check object, which must answer them
    // without starting the program again: four calls, two starts.
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(check.check(ModelKind::Parakeet, parakeet_model, parakeet_model_name).has_value());
        EXPECT_TRUE(check.check(ModelKind::Whisper, whisper_model, whisper_model_name).has_value());
    }
    EXPECT_EQ(spawned.load(), 2);

    // A file of a checked folder overwritten in place makes it another model.
    brund::test::TempDir dir;
    // The bytes written are the file's own, so this copy is intact. It lies in another folder,
    // though, and so needs a check of its own, the third start.
    const std::filesystem::path copy = damaged_copy(dir, parakeet_model, "tokens.txt",
                                                    brund::test::read_file(parakeet_model / "tokens.txt"));
    EXPECT_TRUE(check.check(ModelKind::Parakeet, copy, parakeet_model_name).has_value());
    EXPECT_EQ(spawned.load(), 3);
    {
        // The block closes the stream before the next check, so the new bytes are out of its
        // buffer when the program reads the file.
        std::ofstream encoder(copy / "encoder.int8.onnx", std::ios::binary | std::ios::trunc);
        encoder << brund::test::random_bytes(2048, 23);
    }
    EXPECT_FALSE(check.check(ModelKind::Parakeet, copy, parakeet_model_name).has_value());
    // The path is the same as in the passed check, so a fourth start shows that the earlier
    // verdict was not reused for changed contents.
    EXPECT_EQ(spawned.load(), 4);
}

}  // namespace
}  // namespace norv
