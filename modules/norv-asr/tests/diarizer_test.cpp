/*
 * Tests speaker diarization from the native models up to the class that callers use. Spoken audio
 * goes through small real models to check loading, sharing, damaged files and shutdown, while the
 * clustering rules run on made-up tracks whose sample values name the voice, so that each expected
 * similarity is plain geometry. The seeded tests start from a hand-built plain result and follow
 * how clusters and single turns take a seed's label. The last tests replace the native work with a
 * counter to see when SherpaDiarizer reuses its remembered result. Many tests share one shutdown
 * gate that is never closed, and its count must be back at zero once their native calls are over.
 */
#include "norv-asr/diarizer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <latch>
#include <limits>
#include <map>
#include <numbers>
#include <thread>

#include "brund-test/child_process.h"
#include "brund-test/log_capture.h"
#include "brund-test/runtime.h"
#include "brund-test/temp_dir.h"
#include "diarization_text.h"
#include "norv-asr/speech_shutdown.h"
#include "spoken_audio.h"
#include "test_models.h"

namespace norv {
namespace {

using test::embedding_model;
using test::segmentation_model;
constexpr std::size_t embedding_dimension = 192;  // that of the generated model

// The gate of this file's states that no test closes, so that each test can
// see its native calls counted out again.
const std::shared_ptr<SpeechShutdown>& open_gate() {
    // One gate for the whole process, made by the first caller. A native call that forgot to count
    // itself out would show in the next test that looks at the count.
    static const auto gate = std::make_shared<SpeechShutdown>();
    return gate;
}

// With `checked` set, a separate program tries each model before this process loads it. Tests with
// damaged files need that; the others may leave it out, since their models are good or fail
// earlier.
std::shared_ptr<DiarizerState> state_for(std::filesystem::path segmentation, std::filesystem::path embedding,
                                         bool checked = false,
                                         std::shared_ptr<SpeechShutdown> shutdown = open_gate()) {
    auto state = std::make_shared<DiarizerState>();
    state->shutdown = std::move(shutdown);
    state->segmentation_model = std::move(segmentation);
    state->embedding_model = std::move(embedding);
    state->num_threads = 2;
    if (checked) {
        state->model_check =
            std::make_shared<ModelLoadCheck>(brund::Env::for_test(), NORV_TEST_MODEL_CHECK_PROGRAM);
    }
    return state;
}

using test::render;

// Two utterances of different voices, with silence around them.
struct Conversation {
    std::vector<float> samples;
    std::vector<std::pair<std::int64_t, std::int64_t>> spoken;  // where each utterance lies (ms)
};

// Lays out one second of silence, the first utterance, 1.5 s of silence, the second utterance and
// a last second of silence. If the first lasts 4000 ms, the second begins at 1000 + 4000 + 1500 =
// 6500. The folder goes away on return, but the samples are already in memory.
Conversation conversation() {
    brund::test::TempDir dir;
    const std::vector<float> first =
        test::speak(dir, "good morning everybody, the meeting starts now and we talk about the budget");
    const std::vector<float> second =
        test::speak(dir, "thank you, I have a few questions about the numbers in the table", "en+f3");
    // 16 samples make a millisecond; a remainder of less than one millisecond is dropped.
    const auto first_ms = static_cast<std::int64_t>(first.size() / 16);
    const auto second_ms = static_cast<std::int64_t>(second.size() / 16);
    const std::int64_t second_at = 1000 + first_ms + 1500;
    return {test::place({first, second}, {1000, second_at}, second_at + second_ms + 1000),
            {{1000, 1000 + first_ms}, {second_at, second_at + second_ms}}};
}

TEST(VoiceEmbedding, TheRealExtractorGivesAVoiceOfTheModelsDimension) {
    const Conversation talk = conversation();
    const auto state = state_for(segmentation_model, embedding_model);
    // Making the state loads nothing; the first embedding creates the extractor.
    EXPECT_FALSE(state->extractor_loaded());
    const std::span<const float> all(talk.samples);
    // Three seconds from the start of the first utterance. subspan does not check its bounds, so
    // the track must reach that far.
    const auto first = all.subspan(static_cast<std::size_t>(talk.spoken[0].first * 16), 48000);
    const auto second = all.subspan(static_cast<std::size_t>(talk.spoken[1].first * 16), 48000);

    auto a = compute_voice_embedding(*state, first);
    ASSERT_TRUE(a.has_value()) << a.error().message();
    EXPECT_TRUE(state->extractor_loaded());
    EXPECT_EQ(a->size(), embedding_dimension);
    EXPECT_TRUE(std::ranges::all_of(*a, [](float x) { return std::isfinite(x); }));
    auto again = compute_voice_embedding(*state, first);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *a) << "the same clip gives the same voice";
    auto b = compute_voice_embedding(*state, second);
    ASSERT_TRUE(b.has_value());
    // A low bar on purpose: it only shows that the audio reaches the result, not that the model
    // tells people apart well.
    EXPECT_LT(cosine_similarity(*a, *b), 0.9999F) << "another voice gives another embedding";
}

TEST(DiarizerState, UsesTheInstalledModelsAndAtLeastOneThread) {
    const ModelFolders folders("/models");
    // A request for 0 threads is raised to 1, while 4 is passed on as it is.
    for (const auto& [threads, expected] : {std::pair{0U, 1}, std::pair{4U, 4}}) {
        const auto state = diarizer_state_new(folders, threads, nullptr, open_gate());
        EXPECT_EQ(state->segmentation_model, "/models/sherpa-onnx-pyannote-segmentation-3-0/model.onnx");
        EXPECT_EQ(state->embedding_model,
                  "/models/speaker-embedding/3dspeaker_speech_eres2net_sv_en_voxceleb_16k.onnx");
        EXPECT_EQ(state->num_threads, expected);
        EXPECT_EQ(state->threshold, 0.7F);
        // With -1 sherpa-onnx is given no fixed number of speakers and clusters by the threshold
        // instead.
        EXPECT_EQ(state->num_clusters, -1);
        EXPECT_FALSE(state->extractor_loaded());
    }
}

TEST(VoiceEmbedding, NoAudioIsTooShortForAVoice) {
    const auto state = state_for(segmentation_model, embedding_model);
    auto voice = compute_voice_embedding(*state, {});
    ASSERT_FALSE(voice.has_value());
    EXPECT_EQ(voice.error().message(), "Audio could not be read: clip too short for a voice embedding");
}

// The library's extractor is shared by every thread that computes an
// embedding, each through its own stream; onnxruntime runs one session from
// several threads at once. Sixteen threads, the first calls racing to create
// the extractor, must each get exactly what one thread alone gets.
TEST(VoiceEmbedding, SixteenThreadsShareTheOneExtractor) {
    const Conversation talk = conversation();
    const std::span<const float> all(talk.samples);
    constexpr std::size_t threads = 16;
    // Clips overlap but differ: clip i starts 250 ms after the one before and lasts 2.5 s. The
    // last one, i = 15, ends at sample 16000 + 60000 + 40000 = 116000, so the conversation must
    // last at least 7.25 s.
    const auto clip = [&](std::size_t i) { return all.subspan(16000 + i * 4000, 40000); };
    std::vector<VoiceEmbedding> alone;
    {
        // A state of its own, so that the extractor of the shared state below is still to be
        // created when the threads start.
        const auto state = state_for(segmentation_model, embedding_model);
        for (std::size_t i = 0; i < threads; ++i) {
            alone.push_back(compute_voice_embedding(*state, clip(i)).value());
        }
    }

    const auto state = state_for(segmentation_model, embedding_model);
    // Sized before the threads start: each thread then appends only to its own element, and no
    // lock is needed.
    std::vector<std::vector<VoiceEmbedding>> together(threads);
    std::latch start(threads);
    std::vector<std::thread> workers;
    for (std::size_t t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            // Holds every thread until the last one has arrived, so that the first calls really
            // race to create the extractor.
            start.arrive_and_wait();
            for (std::size_t round = 0; round < 4; ++round) {
                // Each thread begins at its own clip and moves on by one per round, wrapping at
                // the end: thread 15 takes clips 15, 0, 1 and 2. In total every clip is computed
                // by four threads.
                auto voice = compute_voice_embedding(*state, clip((t + round) % threads));
                // A failure is stored as an empty voice, which the size check after the join
                // reports on the main thread.
                together[t].push_back(voice ? std::move(*voice) : VoiceEmbedding{});
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    for (std::size_t t = 0; t < threads; ++t) {
        for (std::size_t round = 0; round < 4; ++round) {
            const VoiceEmbedding& got = together[t][round];
            const VoiceEmbedding& expected = alone[(t + round) % threads];
            ASSERT_EQ(got.size(), expected.size()) << "thread " << t << " round " << round;
            for (std::size_t i = 0; i < got.size(); ++i) {
                // The tolerance grows with the value: 1e-4 near zero, 3e-4 for an expected 2.
                ASSERT_NEAR(got[i], expected[i], 1e-4F * (1 + std::abs(expected[i])))
                    << "thread " << t << " round " << round;
            }
        }
    }
    EXPECT_EQ(open_gate()->count(), 0U);
}

TEST(SherpaDiarize, FindsTheTurnsOfSpokenAudioEndToEnd) {
    const Conversation talk = conversation();
    const auto state = state_for(segmentation_model, embedding_model, true);
    auto result = sherpa_diarize(*state, talk.samples);
    ASSERT_TRUE(result.has_value()) << result.error().message();
    ASSERT_FALSE(result->turns.empty());
    EXPECT_TRUE(std::ranges::is_sorted(result->turns, {}, &SpeakerTurn::start_ms));
    EXPECT_EQ(result->turns.front().speaker, 0U);
    // Every turn lies in speech; the stand-in model hears one voice.
    for (const SpeakerTurn& turn : result->turns) {
        // A turn must fit inside one utterance with 300 ms to spare on each side. An utterance at
        // 1000-5000 accepts turns within 700-5300, so a turn that bridges the 1.5 s pause fails.
        const bool in_speech = std::ranges::any_of(talk.spoken, [&](const auto& spoken) {
            return turn.start_ms >= spoken.first - 300 && turn.end_ms <= spoken.second + 300;
        });
        EXPECT_TRUE(in_speech) << turn.start_ms << "-" << turn.end_ms;
    }
    EXPECT_NEAR(result->turns.front().start_ms, talk.spoken[0].first, 300);
    ASSERT_FALSE(result->speakers.empty());
    for (const SpeakerEmbedding& speaker : result->speakers) {
        EXPECT_EQ(speaker.label, "spk_" + std::to_string(speaker.speaker));
        EXPECT_EQ(speaker.embedding.size(), embedding_dimension);
    }
    EXPECT_TRUE(state->extractor_loaded());
    EXPECT_EQ(open_gate()->count(), 0U);
}

TEST(SherpaDiarize, SilenceHasNoTurnsAndNoSpeakers) {
    const auto state = state_for(segmentation_model, embedding_model);
    // Five seconds is far above the half second below which no model is looked at, so the empty
    // result does not come from that shortcut.
    const std::vector<float> silence(5 * 16000, 0.0F);
    auto result = sherpa_diarize(*state, silence);
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(*result, Diarization{});
}

TEST(SherpaDiarize, MissingOrUnusableModelsAreReportedBeforeAnythingLoads) {
    brund::test::TempDir dir;
    const auto missing = dir / "missing.onnx";
    // The literal is split because a hex escape takes every hex digit that follows: unsplit, the
    // "e" of "el" would become part of the escape.
    const auto not_utf8 = dir / std::string(
                                    "mod\xff"
                                    "el.onnx");
    // A good model under a name that is not UTF-8, so only the name can be the reason for the
    // failure. The file exists, hence "could not be loaded" and not "missing".
    std::filesystem::copy_file(segmentation_model, not_utf8);
    struct Case {
        const char* what;
        std::filesystem::path segmentation;
        std::filesystem::path embedding;
        std::size_t samples;
        std::expected<Diarization, AsrError> expected;
    };
    // At 16 kHz, 8000 samples are exactly half a second. With 7999 the call succeeds with an empty
    // result even though both models are missing; one sample more and the models are required.
    const Case cases[] = {
        {"under half a second looks at nothing", missing, missing, 7999, Diarization{}},
        {"half a second needs the segmentation model", missing, embedding_model, 8000,
         std::unexpected(AsrError::model_missing("pyannote segmentation 3.0"))},
        {"then the embedding model", segmentation_model, missing, 8000,
         std::unexpected(AsrError::model_missing("3D-Speaker ERes2Net"))},
        {"a path that is not UTF-8", not_utf8, embedding_model, 8000,
         std::unexpected(AsrError::model_load("pyannote segmentation 3.0"))},
    };
    for (const Case& c : cases) {
        const auto state = state_for(c.segmentation, c.embedding);
        const std::vector<float> samples(c.samples, 0.0F);
        EXPECT_EQ(sherpa_diarize(*state, samples), c.expected) << c.what;
    }
    EXPECT_EQ(open_gate()->count(), 0U);
}

TEST(VoiceEmbedding, AFailedExtractorCreationIsTriedAgainByTheNextCall) {
    brund::test::TempDir dir;
    const auto model = dir / "embedding.onnx";
    // Both calls use this one state, so a failure stored in it would spoil the second call.
    const auto state = state_for(segmentation_model, model);
    const std::vector<float> tone(32000, 0.1F);
    auto voice = compute_voice_embedding(*state, tone);
    ASSERT_FALSE(voice.has_value());
    EXPECT_EQ(voice.error(), AsrError::model_missing("3D-Speaker ERes2Net"));
    EXPECT_FALSE(state->extractor_loaded());

    // The model now appears at the path that was missing a moment ago.
    std::filesystem::copy_file(embedding_model, model);
    voice = compute_voice_embedding(*state, tone);
    ASSERT_TRUE(voice.has_value()) << voice.error().message();
    EXPECT_EQ(voice->size(), embedding_dimension);
}

// A damaged file would end the process that loads it; the check program
// loads it first and this process only hears that it could not be loaded.
TEST(SherpaDiarize, ADamagedModelCouldNotBeLoadedAndThisProcessLivesOn) {
    brund::test::TempDir dir;
    const std::string segmentation = brund::test::read_file(segmentation_model);
    const std::string embedding = brund::test::read_file(embedding_model);
    struct Case {
        const char* what;
        std::string segmentation;
        std::string embedding;
        AsrError expected;
    };
    // Each row damages one model and leaves the other good, so the error must name the damaged
    // one. Both random bytes and a file cut in half are tried.
    const Case cases[] = {
        {"random segmentation", brund::test::random_bytes(8192, 5), embedding,
         AsrError::model_load("pyannote segmentation 3.0")},
        {"truncated segmentation", segmentation.substr(0, segmentation.size() / 2), embedding,
         AsrError::model_load("pyannote segmentation 3.0")},
        {"random embedding", segmentation, brund::test::random_bytes(8192, 5),
         AsrError::model_load("3D-Speaker ERes2Net")},
        {"truncated embedding", segmentation, embedding.substr(0, embedding.size() / 2),
         AsrError::model_load("3D-Speaker ERes2Net")},
    };
    const Conversation talk = conversation();
    int n = 0;
    for (const Case& c : cases) {
        // A new folder for each case, so that no two cases share a model path.
        const auto folder = dir / std::to_string(n++);
        std::filesystem::create_directory(folder);
        brund::test::write_file(folder / "segmentation.onnx", c.segmentation);
        brund::test::write_file(folder / "embedding.onnx", c.embedding);
        // The check must be on here: without it this process would load the damaged file itself.
        const auto state = state_for(folder / "segmentation.onnx", folder / "embedding.onnx", true);
        EXPECT_EQ(sherpa_diarize(*state, talk.samples), std::unexpected(c.expected)) << c.what;
        // A voice embedding uses the embedding model alone, so only the cases that damage that
        // model can make it fail.
        if (c.embedding != embedding) {
            EXPECT_EQ(compute_voice_embedding(*state, talk.samples), std::unexpected(c.expected)) << c.what;
            EXPECT_FALSE(state->extractor_loaded()) << c.what;
        }
    }
    EXPECT_EQ(open_gate()->count(), 0U);
}

TEST(SherpaDiarize, RefusesToStartOnceShutdownHasBegun) {
    const auto closed = std::make_shared<SpeechShutdown>();
    // Closed before the first call. The models are good and the tone lasts two seconds, so
    // "cancelled" can come only from the gate.
    closed->begin();
    const auto state = state_for(segmentation_model, embedding_model, false, closed);
    const std::vector<float> tone(32000, 0.1F);
    EXPECT_EQ(compute_voice_embedding(*state, tone), std::unexpected(AsrError::cancelled()));
    EXPECT_EQ(sherpa_diarize(*state, tone), std::unexpected(AsrError::cancelled()));
    // A refused call is not left counted as running, which would keep a shutdown waiting.
    EXPECT_EQ(closed->count(), 0U);
    EXPECT_FALSE(state->extractor_loaded());
}

TEST(TurnsFromSegments, RenumbersByFirstAppearanceAndRoundsToMilliseconds) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float huge = 1e30F;
    // Numbers are given in order of appearance: 3 becomes 0, 0 becomes 1, -7 becomes 2 and 9
    // becomes 3. Half milliseconds round away from zero, so 0.5 ms gives 1 and -1.5 ms gives -2.
    // NaN gives 0, and times beyond the range stop at the limits of the 64-bit type. The turns
    // stay in input order, even where the end lies before the start.
    const std::vector<RawSpeakerSegment> segments = {
        {2.5F, 4.25F, 3},        {4.25F, 5.0F, 0}, {5.0F, 6.0F, 3},
        {0.0005F, -0.0015F, -7}, {nan, huge, 0},   {-huge, 1, 9},
    };
    const std::vector<SpeakerTurn> expected = {
        {2500, 4250, 0},
        {4250, 5000, 1},
        {5000, 6000, 0},
        {1, -2, 2},
        {0, std::numeric_limits<std::int64_t>::max(), 1},
        {std::numeric_limits<std::int64_t>::min(), 1000, 3},
    };
    EXPECT_EQ(turns_from_segments(segments), expected);
}

// A track whose samples say whose voice they are: every sample of a turn
// holds its voice number, and the stand-in embedder returns the voice of a
// clip's last sample.
struct FakeVoices {
    // Voice number to embedding. A number that is not listed makes the embedder fail, which is how
    // tests script a failing speaker.
    std::map<int, VoiceEmbedding> voices;
    std::atomic<int> calls{0};

    VoiceEmbedder embedder() {
        // Captures this object by pointer, so it must outlive every embedder it hands out.
        return [this](std::span<const float> clip) -> std::expected<VoiceEmbedding, AsrError> {
            ++calls;
            // An empty clip counts as voice 0, the value that silence has too; back() on an empty
            // span would be undefined.
            const auto voice = voices.find(clip.empty() ? 0 : static_cast<int>(clip.back()));
            if (voice == voices.end()) {
                return std::unexpected(AsrError::internal("embedding computation failed"));
            }
            return voice->second;
        };
    }
};

// The voice is separate from the turn's speaker number, so that a test can put a turn into the
// wrong cluster.
struct VoicedTurn {
    SpeakerTurn turn;
    int voice;
};

// Gaps stay 0, and where turns overlap the later one in the list wins.
std::vector<float> voiced_track(const std::vector<VoicedTurn>& turns) {
    std::vector<float> samples;
    for (const VoicedTurn& t : turns) {
        // Only ever grows: after a turn ending at 7000 ms the track has 112000 samples, and an
        // earlier turn that comes later in the list must not cut it short.
        samples.resize(std::max(samples.size(), static_cast<std::size_t>(t.turn.end_ms * 16)));
        std::fill(samples.begin() + t.turn.start_ms * 16, samples.begin() + t.turn.end_ms * 16,
                  static_cast<float>(t.voice));
    }
    return samples;
}

// A unit vector `degrees` from (1, 0).
VoiceEmbedding towards(double degrees) {
    // The cosine of two such vectors is the cosine of the angle between them: towards(60) scores
    // 0.5 against towards(0). Negative degrees lie on the other side of (1, 0).
    const double r = degrees * std::numbers::pi / 180;
    return {static_cast<float>(std::cos(r)), static_cast<float>(std::sin(r))};
}

// The inverse of the above: towards(degrees_of(0.55)) has similarity 0.55 to towards(0). The
// argument must lie within -1 and 1, or the result is NaN.
double degrees_of(double cosine) {
    return std::acos(cosine) * 180 / std::numbers::pi;
}

TEST(PlainDiarization, SortsRenumbersAndEmbedsSpeakersWithEnoughSpeech) {
    struct Case {
        const char* what;
        std::vector<RawSpeakerSegment> segments;
        std::string expected;
    };
    // Turns are sorted by start before they are numbered, so library speaker 3, first in the list
    // but last in time, becomes 2. Speakers 1 and 4 both start at 500 ms and keep their order,
    // which needs a stable sort. Two seconds of speech are enough for a voice, as 5000-7000 shows;
    // 1.5 s are not.
    const Case cases[] = {
        {"equal starts keep the library's order",
         {{5.0F, 7.0F, 3}, {0.5F, 3.0F, 1}, {0.5F, 2.75F, 4}},
         "500-3000:0 500-2750:1 5000-7000:2 | spk_0=0 spk_1=1 spk_2=2"},
        {"1.5 s of speech keep their turns but get no voice",
         {{0.0F, 5.0F, 7}, {5.0F, 6.5F, 2}},
         "0-5000:0 5000-6500:1 | spk_0=0"},
        {"no speech", {}, "|"},
    };
    for (const Case& c : cases) {
        std::vector<VoicedTurn> voiced;
        for (const RawSpeakerSegment& s : c.segments) {
            const auto start = static_cast<std::int64_t>(s.start * 1000);
            // The voice is the library's own speaker number; the turn's speaker is left at 0, as
            // voiced_track does not read it.
            voiced.push_back({{start, static_cast<std::int64_t>(s.end * 1000), 0}, s.speaker});
        }
        FakeVoices fake;
        fake.voices = {
            {3, towards(0)}, {1, towards(90)}, {4, towards(180)}, {7, towards(0)}, {2, towards(90)}};
        auto result = plain_diarization(voiced_track(voiced), c.segments, fake.embedder());
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(render(*result), c.expected) << c.what;
    }
}

TEST(PlainDiarization, ASpeakerWhoseVoiceFailsIsLoggedAndLeftOut) {
    brund::test::LogCapture log;
    FakeVoices fake;
    // Voice 2 is left out, so embedding the second speaker fails.
    fake.voices = {{1, towards(0)}};
    const std::vector<RawSpeakerSegment> segments = {{0, 3, 1}, {3, 6, 2}};
    auto result =
        plain_diarization(voiced_track({{{0, 3000, 0}, 1}, {{3000, 6000, 1}, 2}}), segments, fake.embedder());
    ASSERT_TRUE(result.has_value());
    // The failure costs speaker 1 only its voice; its turn stays and the call as a whole succeeds.
    EXPECT_EQ(render(*result), "0-3000:0 3000-6000:1 | spk_0=0");
    EXPECT_TRUE(log.contains(
        "diarization: speaker 1 skipped — Internal transcription error: embedding computation failed"))
        << log.text();
}

TEST(BestSeedMatch, MatchesOnlyAClearLeaderAboveTheMinimum) {
    using Candidates = std::vector<std::pair<std::size_t, VoiceEmbedding>>;
    struct Case {
        const char* what;
        VoiceEmbedding embedding;
        Candidates candidates;
        std::optional<std::size_t> expected;
    };
    // The best candidate needs a similarity of at least 0.5 and a lead of 0.05 over the next: 0.62
    // against 0.60 leads by only 0.02, so nothing matches. The number in each pair is handed back
    // as it is, so {3, towards(5)} gives 3 although it stands second. The vector {1, 0, 0} would
    // look like a perfect match if its extra value were ignored; it is passed over, and the seed
    // at 30 degrees wins.
    const Case cases[] = {
        {"one seed at 0.55", towards(0), {{0, towards(degrees_of(0.55))}}, 0},
        {"0.62 and 0.60 are too close",
         towards(0),
         {{0, towards(degrees_of(0.62))}, {1, towards(-degrees_of(0.60))}},
         std::nullopt},
        {"one seed at 0.49", towards(0), {{0, towards(degrees_of(0.49))}}, std::nullopt},
        {"the position of the seed in the caller's list", towards(0), {{7, towards(80)}, {3, towards(5)}}, 3},
        {"another length does not compete", towards(0), {{0, {1, 0, 0}}, {1, towards(30)}}, 1},
        {"equal seeds are too close", towards(0), {{0, towards(10)}, {1, towards(-10)}}, std::nullopt},
        {"an empty voice matches nothing", {}, {{0, {}}}, std::nullopt},
        {"no seeds", towards(0), {}, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto match = best_seed_match(c.embedding, c.candidates, 0.5F, 0.05F);
        EXPECT_EQ(match ? std::optional(match->first) : std::nullopt, c.expected) << c.what;
    }
    const auto match = best_seed_match(towards(0), Candidates{{0, towards(degrees_of(0.55))}}, 0.5F, 0.05F);
    ASSERT_TRUE(match.has_value());
    // The second half of the match is the similarity itself.
    EXPECT_NEAR(match->second, 0.55F, 1e-5);
}

// Ada and Bo are at right angles, similarity 0, so a voice near one cannot be mistaken for the
// other: 85 degrees scores 0.996 with Bo and 0.087 with Ada.
const SpeakerSeed ada{"seed_ada", "Ada", towards(0)};
const SpeakerSeed bo{"seed_bo", "Bo", towards(90)};

// Two steps are covered: whole clusters take the label of the seed they match, then single turns
// that are long enough are compared on their own and may move to another speaker.
TEST(DiarizeSeeded, RelabelsClustersAndLongTurnsWithTheSeedsTheyMatch) {
    struct Case {
        const char* what;
        std::vector<VoicedTurn> turns;
        std::map<int, VoiceEmbedding> voices;        // voice number: embedding
        // A speaker missing here gets no voice in the plain result, as happens to a cluster with
        // too little speech.
        std::map<std::uint64_t, int> cluster_voice;  // plain speaker: voice number
        std::vector<SpeakerSeed> seeds;
        // Speaker numbers are given anew by first appearance, but an unmatched cluster keeps its
        // old label: speaker 3 of the first case becomes number 0 and is still called spk_3.
        std::string expected;
    };
    // In the 4 s case that moves, the turn scores 0.9 with Ada and 0.8 with its cluster, a lead of
    // 0.1. In the one that stays it scores 0.6 and 0.56, a lead of 0.04 and below the margin of
    // 0.05. The 2.5 s case has the angles of the first, so its length alone keeps it in place. In
    // a seeded cluster or one without a voice, shorter turns may move, down to one second: 999 ms
    // is not looked at. A moved turn of 4 s brings seed_ada into the speaker list; those of 1.5 s
    // and 1.2 s bring no entry.
    const Case cases[] = {
        {"a cluster at 0.55 takes the seed's label",
         {{{0, 3000, 3}, 1}, {{3000, 6000, 5}, 2}},
         {{1, towards(180)}, {2, towards(degrees_of(0.55))}},
         {{3, 1}, {5, 2}},
         {ada},
         "0-3000:0 3000-6000:1 | spk_3=0 seed_ada=1"},
        {"0.62 and 0.60 leave the cluster as it was",
         {{{0, 3000, 0}, 1}},
         {{1, towards(degrees_of(0.62))}},
         {{0, 1}},
         {ada, {"seed_cy", "Cy", towards(degrees_of(0.62) + degrees_of(0.60))}},
         "0-3000:0 | spk_0=0"},
        {"0.49 leaves the cluster as it was",
         {{{0, 3000, 0}, 1}},
         {{1, towards(degrees_of(0.49))}},
         {{0, 1}},
         {ada},
         "0-3000:0 | spk_0=0"},
        {"two clusters of one seed become one speaker",
         {{{0, 3000, 0}, 1}, {{3000, 6000, 1}, 2}, {{6000, 9000, 0}, 1}},
         {{1, towards(10)}, {2, towards(-10)}},
         {{0, 1}, {1, 2}},
         {ada},
         "0-3000:0 3000-6000:0 6000-9000:0 | seed_ada=0"},
        {"a 2.5 s turn of an unmatched cluster keeps it",
         {{{0, 5000, 0}, 1}, {{5000, 7500, 0}, 2}},
         {{1, towards(62.7)}, {2, towards(degrees_of(0.9))}},
         {{0, 1}},
         {ada},
         "0-5000:0 5000-7500:0 | spk_0=0"},
        {"a 4 s turn moves when its seed beats the cluster's voice by the margin",
         {{{0, 5000, 0}, 1}, {{5000, 9000, 0}, 2}},
         {{1, towards(degrees_of(0.9) + degrees_of(0.8))}, {2, towards(degrees_of(0.9))}},
         {{0, 1}},
         {ada},
         "0-5000:0 5000-9000:1 | spk_0=0 seed_ada=1"},
        {"a 4 s turn stays when its seed is ahead by less than the margin",
         {{{0, 5000, 0}, 1}, {{5000, 9000, 0}, 2}},
         {{1, towards(degrees_of(0.6) + degrees_of(0.56))}, {2, towards(degrees_of(0.6))}},
         {{0, 1}},
         {ada},
         "0-5000:0 5000-9000:0 | spk_0=0"},
        {"a 1.5 s turn of a seeded cluster moves to the seed it matches",
         {{{0, 5000, 0}, 1}, {{5000, 6500, 0}, 2}},
         {{1, towards(10)}, {2, towards(85)}},
         {{0, 1}},
         {ada, bo},
         "0-5000:0 5000-6500:1 | seed_ada=0"},
        {"a turn under a second is never looked at alone",
         {{{0, 5000, 0}, 1}, {{5000, 5999, 0}, 2}},
         {{1, towards(10)}, {2, towards(85)}},
         {{0, 1}},
         {ada, bo},
         "0-5000:0 5000-5999:0 | seed_ada=0"},
        {"a turn of a cluster without a voice takes the seed it matches",
         {{{0, 5000, 0}, 1}, {{5000, 6200, 1}, 2}},
         {{1, towards(180)}, {2, towards(5)}},
         {{0, 1}},
         {ada},
         "0-5000:0 5000-6200:1 | spk_0=0"},
    };
    for (const Case& c : cases) {
        FakeVoices fake;
        fake.voices = c.voices;
        // Built by hand instead of by plain_diarization, so that a case can choose speaker numbers
        // with gaps and leave a speaker without a voice.
        Diarization base;
        for (const VoicedTurn& t : c.turns) {
            base.turns.push_back(t.turn);
        }
        for (const auto& [speaker, voice] : c.cluster_voice) {
            // at() throws if a case names a voice it has not defined, instead of quietly testing
            // with an empty one.
            base.speakers.push_back({"spk_" + std::to_string(speaker), c.voices.at(voice), speaker});
        }
        auto seeded = diarize_seeded(voiced_track(c.turns), c.seeds, base, fake.embedder());
        ASSERT_TRUE(seeded.has_value()) << c.what;
        EXPECT_EQ(render(*seeded), c.expected) << c.what;
    }
}

TEST(DiarizeSeeded, WithoutSeedsOrTurnsThePlainResultComesBack) {
    FakeVoices fake;
    const Diarization base{{{0, 3000, 0}}, {{"spk_0", towards(0), 0}}};
    EXPECT_EQ(diarize_seeded(voiced_track({{{0, 3000, 0}, 1}}), {}, base, fake.embedder()), base);
    const Diarization no_turns{{}, {{"spk_0", towards(0), 0}}};
    const SpeakerSeed seeds[] = {ada};
    // Seeds are given but there are no turns, and the track is empty: the base returns with its
    // speaker entry untouched.
    EXPECT_EQ(diarize_seeded({}, seeds, no_turns, fake.embedder()), no_turns);
    // Both early returns come before any clip is embedded.
    EXPECT_EQ(fake.calls, 0);
}

TEST(EmbedSpans, GivesOneVoicePerKeyInKeyOrder) {
    brund::test::LogCapture log;
    FakeVoices fake;
    fake.voices = {{1, towards(0)}, {2, towards(90)}};
    // The speaker field carries the caller's key here. Keys are not renumbered, they only set the
    // order: 2 comes before 5 although 5 speaks first. Voice 9 is not defined, so key 4 has enough
    // speech but fails.
    const std::vector<VoicedTurn> voiced = {
        {{0, 3000, 5}, 1}, {{3000, 6000, 2}, 2}, {{6000, 7500, 8}, 1}, {{7500, 10000, 4}, 9}};
    std::vector<SpeakerTurn> spans;
    for (const VoicedTurn& t : voiced) {
        spans.push_back(t.turn);
    }
    auto voices = embed_spans(voiced_track(voiced), spans, fake.embedder());
    ASSERT_TRUE(voices.has_value());
    const std::vector<SpeakerEmbedding> expected = {{"el_2", towards(90), 2}, {"el_5", towards(0), 5}};
    EXPECT_EQ(*voices, expected) << "key 8 has 1.5 s; the voice of key 4 fails";
    EXPECT_TRUE(log.contains("diarization: speaker 4 skipped — ")) << log.text();
    // No spans is a success with an empty list, not an error.
    EXPECT_EQ(embed_spans(voiced_track(voiced), {}, fake.embedder()), std::vector<SpeakerEmbedding>{});
}

// A stand-in embedder that asks its gate as the real one does.
TEST(EmbedSpans, AShutdownBetweenClipsCancelsWithoutAPartialResult) {
    FakeVoices fake;
    fake.voices = {{1, towards(0)}, {2, towards(90)}};
    SpeechShutdown gate;
    int calls = 0;
    const VoiceEmbedder stops = [&](std::span<const float> clip) -> std::expected<VoiceEmbedding, AsrError> {
        // The gate is asked before the call is counted, so a refused call does not raise `calls`.
        auto guard = gate.begin_inference();
        if (!guard) return std::unexpected(std::move(guard.error()));
        // Shutdown begins during the first clip, which still finishes; the second clip is then
        // refused.
        if (++calls == 1) gate.begin();
        return fake.embedder()(clip);
    };
    const std::vector<VoicedTurn> voiced = {{{0, 3000, 0}, 1}, {{3000, 6000, 1}, 2}};
    const std::vector<RawSpeakerSegment> segments = {{0, 3, 0}, {3, 6, 1}};
    std::vector<SpeakerTurn> spans = {voiced[0].turn, voiced[1].turn};
    // An ordinary embedding failure skips one speaker, but a cancellation ends the whole call and
    // throws away the voice already made.
    EXPECT_EQ(embed_spans(voiced_track(voiced), spans, stops), std::unexpected(AsrError::cancelled()));
    EXPECT_EQ(calls, 1);
    // The gate stays closed, so plain_diarization is refused at its first clip and the counter
    // does not move.
    calls = 0;
    EXPECT_EQ(plain_diarization(voiced_track(voiced), segments, stops),
              std::unexpected(AsrError::cancelled()));
    EXPECT_EQ(calls, 0);
}

// The native work replaced by a counter, to see when it runs.
struct CountingDiarizer {
    // Atomic because the work may run on a thread of the blocking pool while the test reads it
    // from its own.
    std::atomic<int> runs{0};
    bool fail = false;
    // The replacement captures this object by pointer, so the struct must stay where it was made
    // and outlive any work it starts. The state still names real models, because a seeded run
    // computes its voices with the real extractor.
    std::shared_ptr<SherpaDiarizer> diarizer = std::make_shared<SherpaDiarizer>(
        state_for(segmentation_model, embedding_model),
        [this](const DiarizerState&, std::span<const float> samples) -> std::expected<Diarization, AsrError> {
            // Counted before the failure check, so failed runs count too.
            ++runs;
            if (fail) {
                return std::unexpected(AsrError::internal("speaker diarization failed"));
            }
            // One turn over the whole buffer: 16000 samples give 0-1000 ms.
            return Diarization{{{0, static_cast<std::int64_t>(samples.size() / 16), 0}}, {}};
        });
};

TEST(SherpaDiarizer, RemembersTheLastDiarizationByTheBuffersIdentity) {
    CountingDiarizer counting;
    const SampleBuffer buffer = std::make_shared<const std::vector<float>>(16000, 0.1F);
    const Diarization expected{{{0, 1000, 0}}, {}};
    EXPECT_EQ(counting.diarizer->diarize_blocking(buffer), expected);
    EXPECT_EQ(counting.diarizer->diarize_blocking(buffer), expected);
    EXPECT_EQ(counting.runs, 1) << "the same buffer runs once";

    const SampleBuffer copy = std::make_shared<const std::vector<float>>(*buffer);
    EXPECT_EQ(counting.diarizer->diarize_blocking(copy), expected);
    EXPECT_EQ(counting.runs, 2) << "an equal copy is another buffer";
    // The copy took the place of the first buffer, so that one has to run again.
    EXPECT_EQ(counting.diarizer->diarize_blocking(buffer), expected);
    EXPECT_EQ(counting.runs, 3) << "only the last buffer is remembered";
}

TEST(SherpaDiarizer, AFailedDiarizationLeavesTheRememberedOne) {
    CountingDiarizer counting;
    const SampleBuffer buffer = std::make_shared<const std::vector<float>>(16000, 0.1F);
    const SampleBuffer other = std::make_shared<const std::vector<float>>(32000, 0.1F);
    ASSERT_TRUE(counting.diarizer->diarize_blocking(buffer).has_value());
    counting.fail = true;
    EXPECT_EQ(counting.diarizer->diarize_blocking(other),
              std::unexpected(AsrError::internal("speaker diarization failed")));
    // The second call with the same buffer reaches the native work again instead of getting a
    // stored error.
    EXPECT_EQ(counting.diarizer->diarize_blocking(other).has_value(), false) << "a failure is not remembered";
    EXPECT_TRUE(counting.diarizer->diarize_blocking(buffer).has_value());
    // One run for the first buffer and two for the failing one; the last call was answered from
    // memory.
    EXPECT_EQ(counting.runs, 3);
}

TEST(SherpaDiarizer, AFreedBufferMatchesNothing) {
    CountingDiarizer counting;
    SampleBuffer buffer = std::make_shared<const std::vector<float>>(16000, 0.1F);
    ASSERT_TRUE(counting.diarizer->diarize_blocking(buffer).has_value());
    // Gives up the test's only reference. If the diarizer compared bare addresses, a new buffer at
    // the same place would get the old result.
    buffer.reset();
    // Likely in the very place of the freed one.
    const SampleBuffer next = std::make_shared<const std::vector<float>>(16000, 0.1F);
    ASSERT_TRUE(counting.diarizer->diarize_blocking(next).has_value());
    EXPECT_EQ(counting.runs, 2);
}

TEST(SherpaDiarizer, TheSeededDiarizationStartsFromTheRememberedPlainOne) {
    CountingDiarizer counting;
    const SampleBuffer buffer = std::make_shared<const std::vector<float>>(16000, 0.1F);
    const Diarization plain = counting.diarizer->diarize_blocking(buffer).value();
    const SpeakerSeed seeds[] = {ada};
    // The real extractor's voices are longer than the seed's: nothing matches.
    auto seeded = counting.diarizer->diarize_seeded_blocking(buffer, seeds);
    ASSERT_TRUE(seeded.has_value()) << seeded.error().message();
    // No seed matched, so the turn, its number and the empty speaker list all come back as they
    // were.
    EXPECT_EQ(*seeded, plain);
    EXPECT_EQ(counting.runs, 1);
}

TEST(SherpaDiarizer, EmbedsSpansWithTheRealExtractor) {
    const Conversation talk = conversation();
    const auto diarizer = sherpa_diarizer_new(state_for(segmentation_model, embedding_model, true));
    const SampleBuffer samples = std::make_shared<const std::vector<float>>(talk.samples);
    // The keys are given in the opposite order to time, and the results must follow the keys: 3 is
    // the first utterance and 7 the second. Key 1 has only half a second, too little for a voice,
    // so two entries come back.
    const std::vector<SpeakerTurn> spans = {{talk.spoken[1].first, talk.spoken[1].second, 7},
                                            {talk.spoken[0].first, talk.spoken[0].second, 3},
                                            {0, 500, 1}};
    auto voices = diarizer->embed_spans_blocking(samples, spans);
    ASSERT_TRUE(voices.has_value()) << voices.error().message();
    ASSERT_EQ(voices->size(), 2U);
    EXPECT_EQ((*voices)[0].label, "el_3");
    EXPECT_EQ((*voices)[1].label, "el_7");
    EXPECT_EQ((*voices)[0].embedding.size(), embedding_dimension);
}

}  // namespace
}  // namespace norv

namespace norv {
namespace {

TEST(SherpaDiarizer, TheInterfaceRunsTheWorkOnTheBlockingPool) {
    auto runtime = brund::Runtime::start(brund::Env::for_test(), {.io_threads = 1, .blocking_threads = 2});
    ASSERT_TRUE(runtime);
    CountingDiarizer counting;
    // Called through the base class, as a caller that knows only the interface would do it.
    std::shared_ptr<SpeakerDiarizer> diarizer = counting.diarizer;
    const SampleBuffer buffer = std::make_shared<const std::vector<float>>(16000, 0.1F);
    const Diarization expected{{{0, 1000, 0}}, {}};
    EXPECT_EQ((*runtime)->block_on(diarizer->diarize(buffer)), expected);
    // Seeded with no seeds: the remembered plain result, no second run.
    EXPECT_EQ((*runtime)->block_on(diarizer->diarize_seeded(buffer, {})), expected);
    EXPECT_EQ(counting.runs, 1);
    // A plain bool is enough: block_on has returned, so no work is running that could read it at
    // the same time.
    counting.fail = true;
    const SampleBuffer other = std::make_shared<const std::vector<float>>(16000, 0.2F);
    const auto failed = (*runtime)->block_on(diarizer->diarize(other));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "Internal transcription error: speaker diarization failed");
}

TEST(SherpaDiarizer, ARememberedResultDoesNotWaitForABusyBlockingPool) {
    const auto runtime = brund::test::start_runtime(1, 1);
    CountingDiarizer counting;
    const SampleBuffer buffer = std::make_shared<const std::vector<float>>(16000, 0.1F);
    const Diarization expected{{{0, 1000, 0}}, {}};
    // Fills the memory while the pool is still free.
    ASSERT_EQ(runtime->block_on(counting.diarizer->diarize(buffer)), expected);

    // The pool's one thread is taken by a long job.
    std::latch started(1);
    std::promise<void> release;
    // The job holds its thread until the promise is fulfilled, so the test decides when the pool
    // is free again.
    auto job = [&started, released = release.get_future().share()] {
        started.count_down();
        released.wait();
        return 0;
    };
    auto busy = runtime->spawn(brund::spawn_blocking(std::move(job)));
    // Without this wait the diarization could reach the pool before the job does, and the test
    // would prove nothing.
    started.wait();

    auto again = runtime->spawn(counting.diarizer->diarize(buffer));
    // A timed wait, because a plain get() would hang for good if the call did need the pool: the
    // job is released only afterwards.
    const bool answered = again.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    // Released before the result is checked, so that the job and any waiting diarization can
    // finish even when the test fails.
    release.set_value();
    EXPECT_TRUE(answered);
    EXPECT_EQ(again.get(), expected);
    EXPECT_EQ(counting.runs, 1);
    EXPECT_TRUE(busy.get().has_value());
}

}  // namespace
}  // namespace norv
