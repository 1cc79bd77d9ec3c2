/*
 * Tests Whisper transcription without a model by giving the engine a factory that makes scripted
 * recognizers. Synthetic noise bursts in silence decide how the audio is split into chunks; the
 * scripted results are then turned into segments, filtered for hallucinations and used to settle
 * the language. Other tests follow how recognizers are created and reused for a language code,
 * including after a failed creation. The last one holds decodes open on several threads to show
 * that a recognizer in use is not replaced. Language code parsing and the phrase filter also have
 * tables of their own.
 */
#include "norv-asr/whisper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "brund-test/log_capture.h"
#include "test_models.h"

namespace norv {
namespace {

using test::rate;

TEST(NormalizeLanguageCode, TakesTheLowercasedLanguagePart) {
    struct Case {
        std::optional<std::string> setting;
        std::optional<std::string> code;
    };
    // The setting is trimmed, lowercased and cut at the first hyphen or underscore, so "pt-BR-x"
    // gives "pt". Blank text, "auto" in any case, and a setting with nothing before the separator
    // all mean no code, which leaves the language to detection. Lowercasing reaches beyond ASCII,
    // as "ÉS" shows.
    const Case cases[] = {
        {std::nullopt, std::nullopt}, {"", std::nullopt},  {"  ", std::nullopt}, {"auto", std::nullopt},
        {" AuTo ", std::nullopt},     {"de-DE", "de"},     {"de_AT", "de"},      {" EN ", "en"},
        {"-DE", std::nullopt},        {"_", std::nullopt}, {"pt-BR-x", "pt"},    {"ÉS", "és"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting.value_or("(none)"));
        EXPECT_EQ(normalize_language_code(c.setting), c.code);
    }
}

TEST(HallucinationFilter, DropsListedPhrasesMostlyOutsideSpeech) {
    struct Case {
        const char* text;
        // The share of the segment that lies outside detected speech, from 0 to 1.
        float outside;
        bool dropped;
    };
    // Blank text is dropped even at 0. A listed phrase goes only above 0.4: it stays at exactly
    // 0.4 and is dropped at 0.41. Case, surrounding quotes and end punctuation are ignored, but
    // inner hyphens count, so "Bye bye." matches and "Bye-bye" does not. Ordinary sentences stay
    // even at 1.0.
    const Case cases[] = {
        {"", 0.0F, true},
        {" \t\n", 0.0F, true},
        {"Thank you.", 0.3F, false},
        {"Thank you.", 0.5F, true},
        {"Thank you.", 0.4F, false},
        {"  \"Thank you!!\"  ", 0.9F, true},
        {"…Bye-bye…", 0.9F, false},  // not a listed phrase once stripped ("bye-bye")
        {"Bye bye.", 0.9F, true},
        {"VIELEN DANK!", 0.6F, true},
        {"Untertitel der Amara.org-Community", 1.0F, true},
        {"Okay, so let us start", 1.0F, false},
        {"Mm-hmm.", 1.0F, true},
        {"you", 0.41F, true},
        {"Hello there", 1.0F, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(hallucination_filter(c.text, c.outside), c.dropped);
    }
}

// Loud noise over [start, start + length) seconds of a silent track.
std::vector<float> whisper_bursts(double total, std::initializer_list<std::pair<double, double>> stretches) {
    std::vector<float> samples(static_cast<std::size_t>(total * rate), 0.0F);
    // A fixed seed gives the same noise on every run, so chunk boundaries stay reproducible.
    std::uint32_t state = 3;
    for (const auto& [start, length] : stretches) {
        // A stretch must end within the total length, since the index is not checked against the
        // vector.
        for (auto i = static_cast<std::size_t>(start * rate);
             i < static_cast<std::size_t>((start + length) * rate); ++i) {
            // Unsigned arithmetic wraps modulo 2^32, which the generator relies on. The upper 24
            // bits divided by 2^24 fall in 0..1, so the samples lie between -0.25 and 0.25.
            state = state * 1664525U + 1013904223U;
            samples[i] = 0.5F * (static_cast<float>(state >> 8) / 16777216.0F - 0.5F);
        }
    }
    return samples;
}

// Recognizers made by a stand-in factory: each answers every chunk with the
// results given for its language, in turn.
struct FakeFactory {
    std::mutex mutex;
    // Languages in the order of creation, with failed attempts included; "" stands for detection.
    std::vector<std::string> created;
    std::map<std::string, std::vector<RawResult>> answers;
    std::optional<AsrError> failure;

    // The returned function keeps a pointer to this object, which must therefore outlive the
    // engine that uses it.
    WhisperRecognizerFactory factory() {
        return [this](const std::string& language) -> std::expected<ChunkDecoder, AsrError> {
            std::lock_guard lock(mutex);
            // Recorded before the failure check, so that a failed attempt is counted as well.
            created.push_back(language);
            if (failure) {
                return std::unexpected(*failure);
            }
            // A new recognizer starts with its own copy of the answers. A language without an
            // entry gets an empty list.
            auto queue = std::make_shared<std::vector<RawResult>>(answers[language]);
            // Kept behind a shared pointer so that the position survives between calls and copies
            // of the decoder advance the same one.
            auto next = std::make_shared<std::size_t>(0);
            return ChunkDecoder([queue, next](std::span<const std::span<const float>> chunks) {
                std::vector<RawResult> results;
                for (std::size_t i = 0; i < chunks.size(); ++i) {
                    // Once the answers run out, further chunks get an empty result, which keeps
                    // one result per chunk.
                    results.push_back(*next < queue->size() ? (*queue)[(*next)++] : RawResult{});
                }
                return std::expected<std::vector<RawResult>, AsrError>(std::move(results));
            });
        };
    }
};

WhisperEngine engine_with(FakeFactory& factory, const brund::Env& env) {
    WhisperEngine engine{.env = env};
    engine.create = factory.factory();
    return engine;
}

EngineTranscript transcribe(const WhisperEngine& engine, std::span<const float> samples,
                            std::optional<std::string> language, std::vector<float>* progress = nullptr) {
    auto transcript = whisper_transcribe(engine, samples, language, [&](float value) {
        if (progress != nullptr) progress->push_back(value);
    });
    // The error is read only if the check fails, because GoogleTest evaluates the streamed message
    // in that branch alone.
    EXPECT_TRUE(transcript.has_value()) << transcript.error().message();
    // The check above is not fatal, so a failure goes on with an empty transcript rather than
    // reading a value that is not there.
    return transcript.value_or(EngineTranscript{});
}

TEST(WhisperTranscribe, KeepsOneRecognizerPerLanguageCode) {
    FakeFactory factory;
    brund::test::EnvLog log;
    const WhisperEngine engine = engine_with(factory, log.env);
    const std::vector<float> silence(2 * rate, 0.0F);
    transcribe(engine, silence, "de");
    transcribe(engine, silence, "de-DE");
    transcribe(engine, silence, "en");
    transcribe(engine, silence, "AUTO");
    transcribe(engine, silence, std::nullopt);
    // Five calls, three creations: "de-DE" reuses "de", and both "AUTO" and no setting use "".
    // Recognizers are created even though the audio is silent.
    EXPECT_EQ(factory.created, (std::vector<std::string>{"de", "en", ""}));
}

TEST(WhisperTranscribe, AFailedCreationLeavesTheSlotEmpty) {
    FakeFactory factory;
    factory.failure = AsrError::model_load("Whisper large-v3-turbo");
    brund::test::EnvLog log;
    const WhisperEngine engine = engine_with(factory, log.env);
    const std::vector<float> silence(rate, 0.0F);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto transcript = whisper_transcribe(engine, silence, "de", [](float) {});
        ASSERT_FALSE(transcript.has_value());
        EXPECT_EQ(transcript.error(), AsrError::model_load("Whisper large-v3-turbo"));
    }
    // One creation per attempt: the error is not remembered, so a later call can still succeed.
    EXPECT_EQ(factory.created.size(), 2U);
}

TEST(WhisperTranscribe, NoSpeechGivesNoChunks) {
    FakeFactory factory;
    brund::test::EnvLog log;
    const WhisperEngine engine = engine_with(factory, log.env);
    std::vector<float> progress;
    const EngineTranscript detected =
        transcribe(engine, std::vector<float>(3 * rate, 0.0F), std::nullopt, &progress);
    // With detection and no speech there is nothing to name a language, so the whole transcript is
    // empty. A requested language, as with "fr" below, is returned even without speech.
    EXPECT_EQ(detected, EngineTranscript{});
    EXPECT_EQ(progress, (std::vector<float>{0.0F, 1.0F}));
    EXPECT_EQ(transcribe(engine, std::vector<float>(3 * rate, 0.0F), "fr").language, "fr");
}

TEST(WhisperTranscribe, SegmentsAreCutToTheirChunkAndFiltered) {
    // One burst from 1 s to 3 s: the chunk runs from 0.65 s to 3.35 s.
    const std::vector<float> samples = whisper_bursts(5.0, {{1, 2}});
    RawResult result;
    result.text = "ignored when segments are given";
    result.lang = "<|de|>";
    result.segment_texts = {" Hallo zusammen ", " ", "Vielen Dank.", "Und tschüss"};
    // Seconds from the start of the chunk, not of the track.
    result.segment_timestamps = {0.1F, 1.0F, 2.5F, 1.5F};
    result.segment_durations = {0.8F, 0.5F, 5.0F};  // the last has none
    FakeFactory factory;
    factory.answers[""] = {result};
    brund::test::EnvLog log;
    const WhisperEngine engine = engine_with(factory, log.env);
    const EngineTranscript transcript = transcribe(engine, samples, std::nullopt);

    // Four segments go in and two remain: the blank one and "Vielen Dank." are filtered out.
    ASSERT_EQ(transcript.segments.size(), 2U);
    EXPECT_EQ(transcript.segments[0].text, "Hallo zusammen");
    // Chunk start plus offset: 650 + 100 = 750 ms, and with the duration of 800 ms the end is 1550
    // ms.
    EXPECT_EQ(transcript.segments[0].start_ms, 750);
    EXPECT_EQ(transcript.segments[0].end_ms, 1550);
    EXPECT_FALSE(transcript.segments[0].confidence.has_value());
    EXPECT_FALSE(transcript.segments[0].words.has_value());
    // Without a duration the segment ends where it starts.
    EXPECT_EQ(transcript.segments[1].text, "Und tschüss");
    // 650 + 1500 = 2150 ms.
    EXPECT_EQ(transcript.segments[1].start_ms, 2150);
    EXPECT_EQ(transcript.segments[1].end_ms, 2150);
    // The markers around "<|de|>" are stripped.
    EXPECT_EQ(transcript.language, "de");

    // "Vielen Dank." runs from 3.15 s, past the chunk's end at 3.35 s, which
    // ends it; those 200 ms lie wholly after the speech (it ends at 3.1 s).
    const auto messages = log.messages();
    ASSERT_EQ(messages.size(), 2U);
    // The blank segment is logged with its text trimmed, hence the empty quotes.
    EXPECT_EQ(messages[0], "Whisper: dropped likely hallucination \"\"");
    EXPECT_EQ(messages[1], "Whisper: dropped likely hallucination \"Vielen Dank.\"");
    EXPECT_EQ(log.events()[1].level, brund::LogLevel::Debug);
}

TEST(WhisperTranscribe, TheLanguageWithTheMostAudioWins) {
    // A 20 s burst and a 5 s burst far apart: two chunks, one per language.
    const std::vector<float> samples = whisper_bursts(40.0, {{1, 5}, {10, 20}});
    RawResult english;
    english.text = " Hello";
    english.lang = "en";
    RawResult german;
    german.text = "Hallo";
    german.lang = "<|de|>";
    FakeFactory factory;
    // Chunks are decoded in track order, so the 5 s burst gets the English answer and the 20 s
    // burst the German one.
    factory.answers[""] = {english, german};
    brund::test::EnvLog log;
    const WhisperEngine engine = engine_with(factory, log.env);
    std::vector<float> progress;
    const EngineTranscript transcript = transcribe(engine, samples, std::nullopt, &progress);
    // One chunk each would be a tie by count, and English came first; the length of the audio
    // decides.
    EXPECT_EQ(transcript.language, "de");
    ASSERT_EQ(transcript.segments.size(), 2U);
    EXPECT_EQ(transcript.segments[0].text, "Hello");
    // A result without segments becomes one segment spanning its whole chunk, here the burst from
    // 1 s to 6 s with 350 ms added on both sides.
    EXPECT_EQ(transcript.segments[0].start_ms, 650);
    EXPECT_EQ(transcript.segments[0].end_ms, 6350);
    // Progress counts chunks, not seconds: the short first chunk already makes 0.5. The second 1.0
    // is the closing report.
    EXPECT_EQ(progress, (std::vector<float>{0.0F, 0.5F, 1.0F, 1.0F}));
}

// A recognizer that holds every decode until the test lets it go.
struct Gate {
    std::mutex mutex;
    // Signals both a change of the decoding count and the opening of the gate, so wake-ups use
    // notify_all.
    std::condition_variable changed;
    // Decode calls currently held at the gate.
    int decoding = 0;
    bool open = false;
    int alive = 0;  // recognizers not yet destroyed
    // The highest value alive has reached; 2 would mean that an old recognizer still existed when
    // its successor was made.
    int most_alive = 0;
};

TEST(RecognizerCache, NeverReplacesARecognizerWhileItDecodes) {
    auto gate = std::make_shared<Gate>();
    std::atomic<int> created{0};
    const WhisperRecognizerFactory factory = [gate, &created](const std::string&) {
        // Counts a recognizer as alive from construction to destruction.
        struct Life {
            std::shared_ptr<Gate> gate;
            explicit Life(std::shared_ptr<Gate> g) : gate(std::move(g)) {
                std::lock_guard lock(gate->mutex);
                gate->most_alive = std::max(gate->most_alive, ++gate->alive);
            }
            ~Life() {
                std::lock_guard lock(gate->mutex);
                --gate->alive;
            }
        };
        // Atomic because the factory runs on worker threads while the test thread reads the count.
        ++created;
        // Shared by copies of the decoder, so they count as one recognizer, which ends when the
        // last copy is gone.
        auto life = std::make_shared<Life>(gate);
        return std::expected<ChunkDecoder, AsrError>(
            [gate, life](std::span<const std::span<const float>> chunks) {
                std::unique_lock lock(gate->mutex);
                ++gate->decoding;
                gate->changed.notify_all();
                // Waiting releases the mutex, so a second decode can enter and be counted. Once
                // the gate is open, later decodes pass straight through.
                gate->changed.wait(lock, [&] { return gate->open; });
                --gate->decoding;
                RawResult result;
                // Text that is not blank, so the filter keeps the segment that is counted at the
                // end.
                result.text = "words";
                return std::expected<std::vector<RawResult>, AsrError>(
                    std::vector<RawResult>(chunks.size(), result));
            });
    };
    brund::test::EnvLog log;
    WhisperEngine engine{.env = log.env};
    engine.create = factory;
    const std::vector<float> samples = whisper_bursts(3.0, {{1, 1}});

    auto run = [&](std::string language) {
        // The async policy forces a real thread; a deferred call would not start before get(), and
        // the waits below would hang. The language is captured by value because the parameter is
        // gone once run returns.
        return std::async(std::launch::async, [&engine, &samples, language] {
            return whisper_transcribe(engine, samples, language, [](float) {});
        });
    };
    auto german = run("de");
    {
        std::unique_lock lock(gate->mutex);
        // German must be inside its decode before the other calls start, or English could take the
        // slot first.
        gate->changed.wait(lock, [&] { return gate->decoding == 1; });
    }
    auto german_too = run("de");
    {
        // The same language shares the recognizer and decodes alongside.
        std::unique_lock lock(gate->mutex);
        gate->changed.wait(lock, [&] { return gate->decoding == 2; });
    }
    auto english = run("en");
    // Gives the English call time to create a recognizer too early, if the cache allowed it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(created.load(), 1);  // English waits: German is decoding
    {
        std::lock_guard lock(gate->mutex);
        // Changed under the mutex so that a decoder cannot miss it between testing the condition
        // and going to sleep.
        gate->open = true;
    }
    gate->changed.notify_all();
    for (auto* call : {&german, &german_too, &english}) {
        const auto transcript = call->get();
        ASSERT_TRUE(transcript.has_value());
        EXPECT_EQ(transcript->segments.size(), 1U);
    }
    // One recognizer for both German calls and one for English.
    EXPECT_EQ(created.load(), 2);
    // The German recognizer is destroyed before the English one is built, so two models are not
    // held in memory together.
    EXPECT_EQ(gate->most_alive, 1);
}

}  // namespace
}  // namespace norv
