/*
 * Runs the meeting pipeline on synthetic tracks with a scripted recogniser, speech detector and
 * speaker separator, and compares lines, voices, warnings and progress with exact expectations.
 * Most tests use the fixture: a test fills the fakes, `run` tells them which buffer is the
 * microphone and blocks until the pipeline ends, and the test then reads the output and what the
 * fakes recorded. The fakes tell tracks apart by buffer address, so scripts are written microphone
 * first although the pipeline transcribes the other side first. The last tests call the time shift
 * and the room relabelling directly, without a runtime.
 */
#include "norv-asr/meeting_transcription.h"

#include <gtest/gtest.h>

#include <cmath>
#include <latch>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

#include "brund-test/case_name.h"
#include "brund-test/child_process.h"
#include "brund-test/log_capture.h"
#include "brund-test/runtime.h"
#include "engine_segments.h"
#include "norv-asr/speech_shutdown.h"
#include "phase_reports.h"

namespace norv {
namespace {

using test::Report;
using test::Reports;
using test::timed;
using Phase = TranscriptionPhase;

// Samples per millisecond at the 16000 Hz that `tone` assumes, so a track of 12000 ms holds 12000
// * 16 = 192000 samples.
constexpr std::size_t per_ms = 16;

// The largest magnitude of a track.
float peak_of(const std::vector<float>& samples) {
    // Starting from zero gives an empty track a peak of 0, and taking magnitudes lets a negative
    // crest count as much as a positive one.
    float peak = 0.0F;
    for (const float v : samples) peak = std::max(peak, std::fabs(v));
    return peak;
}

// Answers the microphone (reply 0) and the other side (reply 1) from its
// script, known by their buffers when `mic` is set, else by the order of the
// calls; remembers what it heard.
class TrackEngine final : public TranscriptionEngine {
public:
    // Indexed by track once `mic` is set: the other side is asked first and still gets entry 1. A
    // track with no entry gets an empty transcript, so a test about levels or phases needs no
    // script.
    std::vector<std::expected<EngineTranscript, AsrError>> replies;
    // Reported in this order by each transcription. The pipeline's own 0.0 comes before them,
    // which is why a transcribed track shows up three times in the recorded phases.
    std::vector<float> fractions{0.5F, 1.0F};
    // Closed during the first transcription when set.
    SpeechShutdown* shut_down_during_first = nullptr;
    // Reached while the other side is transcribed, when set.
    std::latch* during_other_side = nullptr;
    // Compared by address and not read through. `run` sets it; while it is null, the first call
    // takes entry 0 and the second entry 1.
    const std::vector<float>* mic = nullptr;

    // Addresses in the order of the calls. They let a test check that the pipeline handed over the
    // track itself and not a copy, but they do not keep the track alive.
    std::vector<const std::vector<float>*> heard;
    std::vector<float> heard_peaks;  // of each buffer while it was heard

    // Records the call, waits at the latch if asked, reports progress, may begin the shutdown, and
    // answers last. A shutdown begun here therefore falls after the final progress report but
    // before the reply, so the pipeline gets a finished transcript at a moment when it is already
    // being shut down.
    AsrTask<EngineTranscript> transcribe_with_progress(Samples samples, std::optional<std::string> language,
                                                       Progress progress) override {
        std::size_t call = 0;
        std::size_t reply = 0;
        {
            // `call` is the length before the push, so it is also this call's index in `heard`.
            // The block ends before the first co_await: a coroutine may resume on another thread,
            // and a std::mutex has to be unlocked by the thread that locked it.
            std::lock_guard lock(mutex_);
            call = heard.size();
            reply = mic == nullptr ? call : (samples.get() == mic ? 0 : 1);
            heard.push_back(samples.get());
            heard_peaks.push_back(peak_of(*samples));
            languages.push_back(language);
        }
        // The samples are not used after this. Their peak had to be measured above, because the
        // tracks are levelled in place and are back at their recorded level once the step is over.
        samples.reset();
        if (reply == 1 && during_other_side != nullptr) {
            // On the blocking pool, as a real engine works.
            auto wait = [meeting = during_other_side] { meeting->arrive_and_wait(); };
            // `arrive_and_wait` blocks its thread, and on a runtime worker that could hold up the
            // very task it waits for. A wait that could not be completed is passed on as a
            // cancellation.
            auto waited = co_await brund::spawn_blocking(std::move(wait));
            if (!waited) co_return std::unexpected(AsrError::cancelled());
        }
        for (const float fraction : fractions) progress(fraction);
        if (call == 0 && shut_down_during_first != nullptr) shut_down_during_first->begin();
        if (reply >= replies.size()) co_return EngineTranscript{};
        co_return replies[reply];
    }

    // The hint given with each call, in the same order as `heard` and filled under the same lock.
    std::vector<std::optional<std::string>> languages;

private:
    std::mutex mutex_;
};

// Speech spans of the microphone (0) and the other side (1), known by their
// buffers.
class ScriptedVad final : public VoiceActivityDetector {
public:
    // A track beyond the end of this list gets no spans, just like one with an empty entry, so a
    // default-built detector reports no speech on either track.
    std::vector<std::vector<SpeechSpan>> spans;
    int calls = 0;
    const std::vector<float>* mic = nullptr;

    brund::Task<std::vector<SpeechSpan>> vad_detect(Samples samples) override {
        ++calls;
        // Whatever is not the microphone counts as the other side, so `mic` has to be set before
        // the run; left null, both tracks would be answered from entry 1.
        const std::size_t track = samples.get() == mic ? 0 : 1;
        co_return track < spans.size() ? spans[track] : std::vector<SpeechSpan>{};
    }
};

class ScriptedDiarizer final : public SpeakerDiarizer {
public:
    // Three separate replies, so that a result shows which call the pipeline chose: plain
    // separation, separation seeded with known voices, or embeddings for spans the engine had
    // already labelled. Left alone, each succeeds with nothing in it.
    std::expected<Diarization, AsrError> plain = Diarization{};
    std::expected<Diarization, AsrError> seeded = Diarization{};
    std::expected<std::vector<SpeakerEmbedding>, AsrError> embedded = std::vector<SpeakerEmbedding>{};
    std::vector<const std::vector<float>*> buffers;
    std::vector<float> peaks;  // of each buffer while it was separated
    // The spans of the latest `embed_spans` call; another call would replace them.
    std::vector<SpeakerTurn> spans_asked;

    AsrTask<Diarization> diarize(SampleBuffer samples) override {
        buffers.push_back(samples.get());
        peaks.push_back(peak_of(*samples));
        co_return plain;
    }
    // The seeds are not recorded. A test sees that the seeded call was made by getting `seeded`
    // back instead of `plain`.
    AsrTask<Diarization> diarize_seeded(SampleBuffer samples, std::vector<SpeakerSeed>) override {
        buffers.push_back(samples.get());
        peaks.push_back(peak_of(*samples));
        co_return seeded;
    }
    AsrTask<std::vector<SpeakerEmbedding>> embed_spans(SampleBuffer samples,
                                                       std::vector<SpeakerTurn> spans) override {
        buffers.push_back(samples.get());
        peaks.push_back(peak_of(*samples));
        spans_asked = std::move(spans);
        co_return embedded;
    }
};

// A 440 Hz tone of `amplitude` over [from_ms, to_ms) of the track.
void tone(std::vector<float>& track, std::int64_t from_ms, std::int64_t to_ms, float amplitude) {
    // `i` counts from the start of the track, so a tone from 4000 to 7000 ms writes samples 64000
    // to 111999, and the track must be at least that long. The sine repeats every 400 samples (25
    // ms), and at i = 300 it has made 300 * 440 / 16000 = 8.25 turns, which is a crest. Any tone
    // of 25 ms or more thus peaks at `amplitude` but for rounding, and the peak checks rely on
    // that.
    for (auto i = static_cast<std::size_t>(from_ms) * per_ms; i < static_cast<std::size_t>(to_ms) * per_ms;
         ++i) {
        track[i] =
            amplitude * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i) / 16000.0));
    }
}

// 1000 ms gives 16000 zeros. This is enough wherever only the scripts matter, since the fakes
// answer by buffer address and not by sound.
TrackSamples silent(std::int64_t ms) {
    return std::make_shared<std::vector<float>>(static_cast<std::size_t>(ms) * per_ms, 0.0F);
}

EngineTranscript transcript(std::vector<EngineSegment> segments, std::optional<std::string> language = {}) {
    return {std::move(segments), std::move(language)};
}

// Takes the segment by value and returns it, so that a segment can be labelled in the middle of an
// initialiser list.
EngineSegment with_speaker(EngineSegment segment, std::uint64_t speaker) {
    segment.speaker = speaker;
    return segment;
}

// The part of an output segment that the tests compare. Comparing whole lists also fixes the
// number and order of the lines, so an echo that slipped through fails the test.
struct Line {
    std::string label;
    std::int64_t start_ms;
    std::int64_t end_ms;
    std::string text;
    friend bool operator==(const Line&, const Line&) = default;
};

// GoogleTest finds this through argument-dependent lookup and uses it in failure messages, so it
// has to stay in the namespace of `Line`.
void PrintTo(const Line& line, std::ostream* os) {
    *os << line.label << " " << line.start_ms << "-" << line.end_ms << " '" << line.text << "'";
}

// Keeps the order of the output, so the expectations also check how the two tracks were
// interleaved.
std::vector<Line> lines(const TranscriptionOutput& out) {
    std::vector<Line> result;
    for (const auto& segment : out.segments) {
        result.push_back({segment.speaker_label, segment.start_ms, segment.end_ms, segment.text});
    }
    return result;
}

class MeetingTranscription : public ::testing::Test {
protected:
    // Gives the fakes the microphone's address before `mic` is moved away; moving the shared
    // pointer does not move the samples. The detector is skipped when a test installed none,
    // because dynamic_pointer_cast of a null pointer gives null. The meeting number is 7 for each
    // run through the fixture, and the expected segments and warnings repeat it. block_on returns
    // once the step has ended, so what the fakes recorded is complete by then.
    std::expected<TranscriptionOutput, AsrError> run(TrackSamples mic, TrackSamples system,
                                                     std::vector<SpeakerSeed> seeds = {},
                                                     std::int64_t offset_ms = 0,
                                                     std::optional<std::string> hint = std::nullopt) {
        engine->mic = mic.get();
        if (auto vad = std::dynamic_pointer_cast<ScriptedVad>(setup.vad)) vad->mic = mic.get();
        return runtime->block_on(transcribe_and_diarize(std::move(hint), setup, std::move(mic),
                                                        std::move(system), 7, std::move(seeds), offset_ms,
                                                        reports.sink(), gate));
    }

    // Drops the fractions, for tests that care only about which phases were reported and in what
    // order. A phase appears once per report, not once per phase.
    std::vector<Phase> phases() const {
        std::vector<Phase> out;
        for (const auto& report : reports.all()) out.push_back(report.phase);
        return out;
    }

    std::unique_ptr<brund::Runtime> runtime = brund::test::start_runtime(2, 2);
    // Declared before `setup`, whose initialiser copies this pointer: members are initialised in
    // the order of their declaration.
    std::shared_ptr<TrackEngine> engine = std::make_shared<TrackEngine>();
    PipelineSetup setup{nullptr, nullptr, engine, true, true, {}};
    Reports reports;
    SpeechShutdown gate;
};

TEST_F(MeetingTranscription, TwoTrackMeetingIsMergedSeparatedAndMatchedToVoices) {
    // The user speaks first; then two people on the other side, the first of
    // them echoed by the loudspeakers into the microphone at a level close
    // to the original, the second picked up only faintly.
    std::vector<float> mic(12000 * per_ms, 0.0F);
    std::vector<float> system(12000 * per_ms, 0.0F);
    tone(mic, 0, 3000, 0.3F);
    tone(mic, 4000, 7000, 0.2F);
    // Here the microphone has 0.005 against 0.3 on the other side, 60 times quieter. The echo at
    // 4000 ms has 0.2 against 0.3, which is close in level, and its segment repeats the other
    // side's words.
    tone(mic, 8000, 9000, 0.005F);
    tone(system, 4000, 7000, 0.3F);
    tone(system, 8000, 11000, 0.3F);
    const auto mic_samples = std::make_shared<std::vector<float>>(std::move(mic));
    const auto system_samples = std::make_shared<std::vector<float>>(std::move(system));

    // Entry 0 is the microphone. `timed` gives each word the same length, so eight words of 375 ms
    // run from 0 to 3000. Of the four microphone segments only the first is expected back: the
    // second repeats the other side, the third (8200 to 8800) lies in the faint pickup, and "hmm"
    // (11500 to 11600) lies outside the microphone's scripted spans.
    engine->replies = {
        transcript({timed(0, 375, "let us review the budget for next quarter"),
                    timed(4000, 375, "i think the numbers look fine to me"),
                    timed(8200, 200, "right okay sure"), timed(11500, 100, "hmm")},
                   "en"),
        transcript({timed(4000, 375, "i think the numbers look fine to me"),
                    timed(8000, 375, "we should ship the release next week then")}),
    };
    auto vad = std::make_shared<ScriptedVad>();
    vad->spans = {{{0, 3000}, {4000, 7000}, {8000, 9000}}, {{4000, 7000}, {8000, 11000}}};
    setup.vad = vad;
    auto diarizer = std::make_shared<ScriptedDiarizer>();
    const std::vector<SpeakerTurn> turns{{4000, 7000, 0}, {8000, 11000, 1}};
    // Both replies hold the same turns but differ in ids and embeddings, so the voices expected
    // below can come only from the seeded one. The turn of speaker 0 covers the line at 4000 and
    // gives others_1; that of speaker 1 covers the line at 8000 and gives others_2.
    diarizer->seeded = Diarization{turns, {{"person-ana", {1.0F, 0.0F}, 0}, {"person-ben", {0.0F, 1.0F}, 1}}};
    diarizer->plain = Diarization{turns, {{"spk_0", {0.9F, 0.1F}, 0}, {"spk_1", {0.1F, 0.9F}, 1}}};
    setup.diarizer = diarizer;
    std::vector<SpeakerSeed> seeds{{"person-ana", "Ana", {1.0F, 0.0F}}, {"person-ben", "Ben", {0.0F, 1.0F}}};

    const auto out = run(mic_samples, system_samples, seeds);
    ASSERT_TRUE(out) << out.error().message();

    const std::vector<Line> expected{
        {"me", 0, 3000, "let us review the budget for next quarter"},
        {"others_1", 4000, 7000, "i think the numbers look fine to me"},
        {"others_2", 8000, 11000, "we should ship the release next week then"},
    };
    EXPECT_EQ(lines(*out), expected);
    for (const auto& segment : out->segments) EXPECT_EQ(segment.meeting_id, 7);
    const std::vector<SpeakerVoice> voices{{"others_1", "person-ana", {1.0F, 0.0F}},
                                           {"others_2", "person-ben", {0.0F, 1.0F}}};
    EXPECT_EQ(out->speakers, voices);
    EXPECT_EQ(out->seed_names, (std::vector<std::string>{"Ana", "Ben"}));
    EXPECT_EQ(out->embeddings.at("others_2"), (VoiceEmbedding{0.0F, 1.0F}));
    // The other side's transcript names no language, so the microphone's is reported.
    EXPECT_EQ(out->language, "en");
    EXPECT_TRUE(out->warnings.empty());
    EXPECT_TRUE(out->text.empty());

    // Separation hears the other side as recorded, not levelled.
    ASSERT_FALSE(diarizer->buffers.empty());
    for (const auto* buffer : diarizer->buffers) EXPECT_EQ(buffer, system_samples.get());
    for (const float peak : diarizer->peaks) EXPECT_NEAR(peak, 0.3F, 1e-6F);
    // The other side first, while the microphone is cleaned.
    const std::vector<Report> progress{{Phase::AudioPreparation, 1.0F},
                                       {Phase::OthersTranscription, 0.0F},
                                       {Phase::OthersTranscription, 0.5F},
                                       {Phase::OthersTranscription, 1.0F},
                                       {Phase::MicrophoneTranscription, 0.0F},
                                       {Phase::MicrophoneTranscription, 0.5F},
                                       {Phase::MicrophoneTranscription, 1.0F},
                                       {Phase::SpeakerSeparation, 0.0F},
                                       {Phase::Done, 1.0F}};
    // Compares the whole list with its fractions, so a report that is added, repeated or moved
    // anywhere in the pipeline fails here.
    EXPECT_EQ(reports.all(), progress);
}

TEST_F(MeetingTranscription, TracksAreLevelledInPlaceAndGivenBackAsRecorded) {
    // Quiet tracks, so that both are levelled, and nothing said by anyone.
    std::vector<float> mic(2000 * per_ms, 0.0F);
    std::vector<float> system(2000 * per_ms, 0.0F);
    tone(mic, 0, 1000, 0.05F);
    tone(system, 1000, 2000, 0.05F);
    // Copied before the vectors move into the shared buffers, because the pipeline writes to those
    // buffers while it runs.
    const std::vector<float> recorded_mic = mic;
    const std::vector<float> recorded_system = system;
    const auto mic_samples = std::make_shared<std::vector<float>>(std::move(mic));
    const auto system_samples = std::make_shared<std::vector<float>>(std::move(system));
    setup.vad = std::make_shared<ScriptedVad>();

    ASSERT_TRUE(run(mic_samples, system_samples));
    // The engine heard the tracks themselves, levelled: no copies.
    EXPECT_EQ(engine->heard,
              (std::vector<const std::vector<float>*>{system_samples.get(), mic_samples.get()}));
    ASSERT_EQ(engine->heard_peaks.size(), 2U);
    for (const float peak : engine->heard_peaks) EXPECT_GT(peak, 0.2F);  // from 0.05
    // And after the step they are back at their recorded level.
    ASSERT_EQ(mic_samples->size(), recorded_mic.size());
    ASSERT_EQ(system_samples->size(), recorded_system.size());
    // Applying a gain and taking it off again rounds in float arithmetic, so the samples are
    // compared within 1e-7 and not for equality.
    for (std::size_t i = 0; i < recorded_mic.size(); ++i) {
        ASSERT_NEAR((*mic_samples)[i], recorded_mic[i], 1e-7F) << i;
        ASSERT_NEAR((*system_samples)[i], recorded_system[i], 1e-7F) << i;
    }
}

// The caller's cleaning of the microphone, in place: it silences the track.
AsrTask<void> silence_mic(std::shared_ptr<std::latch> meeting, TrackSamples mic, Samples system,
                          float system_gain, std::shared_ptr<float> heard_peak) {
    // The lambda holds its own share of the latch, so the latch lives as long as the wait on the
    // pool thread does. Waiting there leaves the runtime worker free to run the transcription that
    // has to arrive too.
    auto wait = [meeting] { meeting->arrive_and_wait(); };
    auto waited = co_await brund::spawn_blocking(std::move(wait));
    if (!waited) co_return std::unexpected(AsrError::cancelled());
    *heard_peak = peak_of(*system) / system_gain;
    // Writes into the same buffer, so the engine later gets the address the test holds, now with a
    // peak of 0. The other side's peak is taken above and divided by the gain it was levelled
    // with: a tone of 0.05 under a gain g peaks at 0.05 * g, and the division gives 0.05 again.
    std::fill(mic->begin(), mic->end(), 0.0F);
    co_return std::expected<void, AsrError>();
}

TEST_F(MeetingTranscription, MicrophoneIsCleanedWhileTheOtherSideIsTranscribed) {
    std::vector<float> system(2000 * per_ms, 0.0F);
    tone(system, 0, 2000, 0.05F);
    std::vector<float> mic(2000 * per_ms, 0.0F);
    tone(mic, 0, 2000, 0.2F);
    // The cleaning and the other side's transcription each wait for the
    // other: the step ends only when the two run side by side.
    auto meeting = std::make_shared<std::latch>(2);
    // The engine holds only a raw pointer, so `meeting` has to outlive the run. Its count of 2
    // stands for one arrival from the engine and one from the cleaning.
    engine->during_other_side = meeting.get();
    auto heard_peak = std::make_shared<float>(0.0F);
    // This lambda is not a coroutine itself. It passes its captures by value to `silence_mic`,
    // whose coroutine frame then owns them for as long as the task lives, independently of the
    // lambda object.
    setup.clean_microphone = [meeting, heard_peak](TrackSamples mic_track, Samples system_track, float gain) {
        return silence_mic(meeting, std::move(mic_track), std::move(system_track), gain, heard_peak);
    };
    const auto mic_samples = std::make_shared<std::vector<float>>(std::move(mic));
    ASSERT_TRUE(run(mic_samples, std::make_shared<std::vector<float>>(std::move(system))));
    // The cleaning heard the other side as recorded once its gain was taken
    // off, and the engine the cleaned microphone.
    EXPECT_NEAR(*heard_peak, 0.05F, 1e-6F);
    ASSERT_EQ(engine->heard_peaks.size(), 2U);
    // Index 1 is the microphone, since the other side is heard first. Silence stays exactly 0
    // under whatever gain, so its peak can be compared for equality.
    EXPECT_EQ(engine->heard[1], mic_samples.get());
    EXPECT_EQ(engine->heard_peaks[1], 0.0F);
}

TEST_F(MeetingTranscription, ACleaningErrorEndsTheStep) {
    const auto failed = AsrError::openai_missing_api_key();
    setup.clean_microphone = [failed](TrackSamples, Samples, float) -> AsrTask<void> {
        co_return std::unexpected(failed);
    };
    // The cleaning fails without waiting for anything. The other side still reaches the engine,
    // but the microphone is never handed over, which leaves one buffer heard.
    const auto out = run(silent(1000), silent(1000));
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), failed);
    EXPECT_EQ(engine->heard.size(), 1U);  // the other side only
}

TEST_F(MeetingTranscription, WithoutOtherSideOrDiarizerEverythingIsTheUsers) {
    // Three words of 300 ms end at 900, and two words from 2000 end at 2600. A null other side
    // brings no phase for its transcription, and without a diarizer there is no separation phase
    // either.
    engine->replies = {transcript({timed(0, 300, "notes to self"), timed(2000, 300, "buy milk")})};
    const auto out = run(silent(4000), nullptr);
    ASSERT_TRUE(out);
    EXPECT_EQ(lines(*out),
              (std::vector<Line>{{"me", 0, 900, "notes to self"}, {"me", 2000, 2600, "buy milk"}}));
    EXPECT_EQ(engine->heard.size(), 1U);
    EXPECT_EQ(phases(), (std::vector<Phase>{Phase::AudioPreparation, Phase::MicrophoneTranscription,
                                            Phase::MicrophoneTranscription, Phase::MicrophoneTranscription,
                                            Phase::Done}));
}

// Without a diarizer: a word at microphone time t is compared with the
// other track at t - offset, and each side is moved onto one timeline.
struct OffsetCase {
    const char* label;
    // A positive offset moves the other side later by that amount. A negative one moves the
    // microphone later by its magnitude instead, so neither case moves a track to an earlier time.
    std::int64_t offset_ms;
    std::vector<Line> expected;
};

void PrintTo(const OffsetCase& c, std::ostream* os) {
    *os << c.label;
}

class MeetingOffsets : public MeetingTranscription, public ::testing::WithParamInterface<OffsetCase> {};

TEST_P(MeetingOffsets, TimesAndBleedFollowTheOffset) {
    const auto& c = GetParam();
    std::vector<float> mic(4000 * per_ms, 0.0F);
    std::vector<float> system(4000 * per_ms, 0.0F);
    // The microphone's five words of 100 ms fill this faint tone, 2250 to 2750. With offset 250
    // they are compared with 2000 to 2500 of the other track, which is all loud, so they are
    // dropped as bleed, and "hello there" moves from 500 to 750. With -250 they are compared with
    // 2500 to 3000, past the loud tone, so they stay and move to 2500.
    tone(mic, 2250, 2750, 0.005F);
    tone(system, 2000, 2500, 0.3F);
    engine->replies = {transcript({timed(2250, 100, "okay okay okay okay okay")}),
                       transcript({timed(500, 100, "hello there")})};
    const auto out = run(std::make_shared<std::vector<float>>(std::move(mic)),
                         std::make_shared<std::vector<float>>(std::move(system)), {}, c.offset_ms);
    ASSERT_TRUE(out);
    EXPECT_EQ(lines(*out), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, MeetingOffsets,
                         ::testing::Values(
                             // The microphone words line up with the loud part of the other track.
                             OffsetCase{"system_later", 250, {{"others", 750, 950, "hello there"}}},
                             // They line up with its silence, so they are the user's; the
                             // microphone moves 250 ms later.
                             OffsetCase{"system_earlier",
                                        -250,
                                        {{"others", 500, 700, "hello there"},
                                         {"me", 2500, 3000, "okay okay okay okay okay"}}}),
                         brund::test::CaseName());

struct LanguageCase {
    const char* label;
    // The track with more segments gives the language, and the microphone wins a tie. If that
    // track reports none, the other track's is taken, so three segments without a language yield
    // to one in "en". The hint is reported only when neither track names a language.
    std::size_t mic_segments;
    std::optional<std::string> mic_language;
    std::size_t system_segments;
    std::optional<std::string> system_language;
    std::optional<std::string> hint;
    std::optional<std::string> expected;
};

void PrintTo(const LanguageCase& c, std::ostream* os) {
    *os << c.label;
}

class MeetingLanguage : public MeetingTranscription, public ::testing::WithParamInterface<LanguageCase> {};

TEST_P(MeetingLanguage, ReportedLanguage) {
    const auto& c = GetParam();
    // Two words of 200 ms make a segment of 400 ms, and segments start 1000 ms apart. The other
    // side is started at 500, so the tracks alternate without overlap: microphone 0 to 400, other
    // side 500 to 900, microphone 1000 to 1400.
    auto many = [](std::size_t n, std::int64_t from) {
        std::vector<EngineSegment> segments;
        for (std::size_t i = 0; i < n; ++i) {
            segments.push_back(
                timed(from + static_cast<std::int64_t>(i) * 1000, 200, "word " + std::to_string(i)));
        }
        return segments;
    };
    engine->replies = {transcript(many(c.mic_segments, 0), c.mic_language),
                       transcript(many(c.system_segments, 500), c.system_language)};
    const auto out = run(silent(8000), silent(8000), {}, 0, c.hint);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->language, c.expected);
    // Both tracks are transcribed with the caller's hint, even where the language reported in the
    // end is a different one.
    EXPECT_EQ(engine->languages, (std::vector<std::optional<std::string>>{c.hint, c.hint}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MeetingLanguage,
    ::testing::Values(LanguageCase{"others_talked_more", 1, "en", 2, "de", "fr", "de"},
                      LanguageCase{"equal_takes_microphone", 2, "en", 2, "de", "fr", "en"},
                      LanguageCase{"microphone_without", 1, std::nullopt, 1, "de", "fr", "de"},
                      LanguageCase{"others_more_without", 1, "en", 3, std::nullopt, {}, "en"},
                      LanguageCase{"none_takes_hint", 1, std::nullopt, 1, std::nullopt, "fr", "fr"},
                      LanguageCase{"nothing", 1, std::nullopt, 1, std::nullopt, {}, {}}),
    brund::test::CaseName());

TEST_F(MeetingTranscription, TrackWithoutSpeechSpansKeepsEverySegment) {
    engine->replies = {transcript({timed(0, 300, "kept anyway"), timed(3000, 300, "also kept")}),
                       transcript({timed(500, 300, "outside speech"), timed(5000, 300, "inside speech")})};
    auto vad = std::make_shared<ScriptedVad>();
    // The microphone's list is empty, which filters nothing instead of dropping everything. The
    // other side has one span: its segment from 500 to 1100 lies outside and is dropped, while the
    // one from 5000 to 5600 fills the span exactly.
    vad->spans = {{}, {{5000, 5600}}};
    setup.vad = vad;
    const auto out = run(silent(8000), silent(8000));
    ASSERT_TRUE(out);
    EXPECT_EQ(lines(*out), (std::vector<Line>{{"me", 0, 600, "kept anyway"},
                                              {"me", 3000, 3600, "also kept"},
                                              {"others", 5000, 5600, "inside speech"}}));
    EXPECT_EQ(vad->calls, 2);
}

// The other side said nothing: the room around the microphone is separated.
TEST_F(MeetingTranscription, RoomSpeakersByTurns) {
    // The first three segments run 0 to 750, 1500 to 4500 and 5200 to 5600, each inside one turn
    // of the separation below. The last starts at 20000, long after the final turn, and goes to
    // the user.
    engine->replies = {
        transcript({timed(0, 250, "good morning all"), timed(1500, 500, "let me share the plan now"),
                    timed(5200, 200, "sounds good"), timed(20000, 200, "far away")})};
    auto diarizer = std::make_shared<ScriptedDiarizer>();
    // Speaker 1 talks longest: the user.
    diarizer->plain = Diarization{{{0, 1000, 0}, {1000, 5000, 1}, {5000, 6000, 2}},
                                  {{"spk_0", {1.0F}, 0}, {"spk_1", {2.0F}, 1}, {"spk_2", {3.0F}, 2}}};
    setup.diarizer = diarizer;
    const auto mic = silent(21000);

    const auto out = run(mic, nullptr);
    ASSERT_TRUE(out);
    EXPECT_EQ(lines(*out), (std::vector<Line>{{"others_1", 0, 750, "good morning all"},
                                              {"me", 1500, 4500, "let me share the plan now"},
                                              {"others_2", 5200, 5600, "sounds good"},
                                              {"me", 20000, 20400, "far away"}}));
    // The user's own voice is left out and the numbering closes over the gap: speaker 0 is
    // others_1, and speaker 2 is others_2, not others_3.
    EXPECT_EQ(out->speakers,
              (std::vector<SpeakerVoice>{{"others_1", "spk_0", {1.0F}}, {"others_2", "spk_2", {3.0F}}}));
    EXPECT_EQ(diarizer->buffers, (std::vector<const std::vector<float>*>{mic.get()}));
    EXPECT_EQ(engine->heard.size(), 1U);
}

TEST_F(MeetingTranscription, RoomOfOneSpeakerIsTheUser) {
    engine->replies = {transcript({timed(0, 250, "just me"), timed(1000, 250, "talking alone")})};
    auto diarizer = std::make_shared<ScriptedDiarizer>();
    // Speaker 3 is the only one heard and so the dominant one, whatever its number. That makes it
    // the user and leaves no voice to list.
    diarizer->plain = Diarization{{{0, 500, 3}, {1000, 1500, 3}}, {{"spk_3", {1.0F}, 3}}};
    setup.diarizer = diarizer;
    const auto out = run(silent(2000), nullptr);
    ASSERT_TRUE(out);
    // Cleaned as one speaker: the two segments 500 ms apart stay apart.
    EXPECT_EQ(lines(*out),
              (std::vector<Line>{{"me", 0, 500, "just me"}, {"me", 1000, 1500, "talking alone"}}));
    EXPECT_TRUE(out->speakers.empty());
}

TEST_F(MeetingTranscription, RoomSeparatedByTheEngine) {
    // Speaker 2 talks for 1500 ms and speaker 5 for 3000 ms, so 5 is the user and 2 becomes
    // others_1. The segment without a speaker goes to the user as well.
    engine->replies = {transcript({with_speaker(timed(0, 500, "first from two"), 2),
                                   with_speaker(timed(2000, 500, "the long one who talks most"), 5),
                                   timed(6000, 500, "nobody in particular")})};
    auto diarizer = std::make_shared<ScriptedDiarizer>();
    diarizer->embedded = std::vector<SpeakerEmbedding>{{"el_2", {1.0F}, 2}, {"el_5", {5.0F}, 5}};
    setup.diarizer = diarizer;
    const auto out = run(silent(7000), nullptr);
    ASSERT_TRUE(out);
    EXPECT_EQ(lines(*out), (std::vector<Line>{{"others_1", 0, 1500, "first from two"},
                                              {"me", 2000, 5000, "the long one who talks most"},
                                              {"me", 6000, 7500, "nobody in particular"}}));
    // The engine has already told the voices apart, so the separator is asked only for embeddings,
    // with one span per labelled segment. The unlabelled segment is not sent.
    EXPECT_EQ(diarizer->spans_asked, (std::vector<SpeakerTurn>{{0, 1500, 2}, {2000, 5000, 5}}));
    EXPECT_EQ(out->speakers, (std::vector<SpeakerVoice>{{"others_1", "el_2", {1.0F}}}));
}

TEST_F(MeetingTranscription, OtherSideSeparatedByTheEngine) {
    // On the other side the label is the engine's speaker number plus one, so speaker 0 is
    // others_1. Nobody there is taken for the user: both voices are listed, and the segment
    // without a speaker stays plain "others".
    engine->replies = {transcript({}), transcript({with_speaker(timed(0, 400, "hello from zero"), 0),
                                                   timed(2000, 400, "unknown voice"),
                                                   with_speaker(timed(4000, 400, "and from one"), 1)})};
    auto diarizer = std::make_shared<ScriptedDiarizer>();
    diarizer->embedded = std::vector<SpeakerEmbedding>{{"el_0", {1.0F}, 0}, {"el_1", {2.0F}, 1}};
    setup.diarizer = diarizer;
    const auto out = run(silent(6000), silent(6000));
    ASSERT_TRUE(out);
    EXPECT_EQ(lines(*out), (std::vector<Line>{{"others_1", 0, 1200, "hello from zero"},
                                              {"others", 2000, 2800, "unknown voice"},
                                              {"others_2", 4000, 5200, "and from one"}}));
    EXPECT_EQ(out->speakers,
              (std::vector<SpeakerVoice>{{"others_1", "el_0", {1.0F}}, {"others_2", "el_1", {2.0F}}}));
    EXPECT_EQ(diarizer->spans_asked, (std::vector<SpeakerTurn>{{0, 1200, 0}, {4000, 5200, 1}}));
}

// A failed separation keeps the transcript, says why in the log and in the
// output's warnings, and gives no speakers.
struct FailureCase {
    const char* label;
    bool other_side;
    // When the engine supplies the speakers, the embedding is the call that fails rather than the
    // separation, and the labels survive that failure.
    bool engine_speakers;
    // The start of the message; the test adds the meeting number and the error's own text.
    std::string warning;
    std::vector<Line> expected;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.label;
}

class MeetingSeparationFailure : public MeetingTranscription,
                                 public ::testing::WithParamInterface<FailureCase> {};

TEST_P(MeetingSeparationFailure, TranscriptIsKept) {
    const auto& c = GetParam();
    auto said = [&](std::int64_t start, const std::string& text) {
        auto segment = timed(start, 300, text);
        // The starts 0 and 1000 become speakers 0 and 1. In a room both then talk for 600 ms, and
        // the expected lines show the tie making speaker 0 the user.
        if (c.engine_speakers) segment.speaker = start / 1000;
        return segment;
    };
    std::vector<EngineSegment> room{said(0, "first words"), said(1000, "second words")};
    if (c.other_side) {
        engine->replies = {transcript({}), transcript(room)};
    } else {
        engine->replies = {transcript(room)};
    }
    auto diarizer = std::make_shared<ScriptedDiarizer>();
    const auto broken = AsrError::unavailable("no speaker model");
    // Both calls fail with the same error, so the wording of the warning is what shows which of
    // them the pipeline made.
    diarizer->plain = std::unexpected(broken);
    diarizer->embedded = std::unexpected(broken);
    setup.diarizer = diarizer;
    // Has to exist before the run so that it can catch what the pipeline logs.
    brund::test::LogCapture log;

    const auto out = run(silent(3000), c.other_side ? silent(3000) : nullptr);
    ASSERT_TRUE(out);
    EXPECT_EQ(lines(*out), c.expected);
    EXPECT_TRUE(out->speakers.empty());
    const std::string line = c.warning + " (meeting 7): " + broken.message();
    EXPECT_EQ(out->warnings, (std::vector<std::string>{line}));
    EXPECT_TRUE(log.contains("[error] " + line)) << log.text();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MeetingSeparationFailure,
    ::testing::Values(
        FailureCase{"other_side",
                    true,
                    false,
                    "diarization failed",
                    {{"others", 0, 600, "first words"}, {"others", 1000, 1600, "second words"}}},
        FailureCase{"other_side_engine_labelled",
                    true,
                    true,
                    "speaker embeddings failed",
                    {{"others_1", 0, 600, "first words"}, {"others_2", 1000, 1600, "second words"}}},
        FailureCase{"room",
                    false,
                    false,
                    "in-person diarization failed",
                    {{"me", 0, 600, "first words"}, {"me", 1000, 1600, "second words"}}},
        FailureCase{"room_engine_labelled",
                    false,
                    true,
                    "speaker embeddings failed",
                    {{"me", 0, 600, "first words"}, {"others_1", 1000, 1600, "second words"}}}),
    brund::test::CaseName());

TEST_F(MeetingTranscription, EngineErrorsComeBackUnchanged) {
    const auto refused = AsrError::openai_missing_api_key();
    // The failing entry belongs to the other side, which is transcribed first. The microphone
    // phase is therefore never entered, and "fine" is never handed out.
    engine->replies = {transcript({timed(0, 300, "fine")}), std::unexpected(refused)};
    const auto out = run(silent(1000), silent(1000));
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), refused);
    EXPECT_EQ(phases().back(), Phase::OthersTranscription);
}

TEST(MeetingTranscriptionShutdown, ShutdownDuringTheMicrophoneEndsTheStep) {
    auto runtime = brund::test::start_runtime(2, 2);
    SpeechShutdown gate;
    auto engine = std::make_shared<TrackEngine>();
    // The engine's `mic` stays null here, so replies follow the calls and the first call gets
    // "half done". The shutdown begins before that reply is returned; the step then ends as
    // cancelled and does not call the engine again.
    engine->replies = {transcript({timed(0, 300, "half done")}), transcript({timed(0, 300, "never asked")})};
    engine->shut_down_during_first = &gate;
    PipelineSetup setup{nullptr, nullptr, engine, false, false, {}};
    const auto out = runtime->block_on(
        transcribe_and_diarize(std::nullopt, setup, silent(1000), silent(1000), 1, {}, 0, PhaseSink(), gate));
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message(), "Transcription was cancelled.");
    EXPECT_EQ(engine->heard.size(), 1U);
}

TEST(ShiftSegments, MovesSegmentsAndWordsFlooredAndSaturating) {
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    // The two words run from -500 to -100 and from -100 to 300. Shifted by 300, the first start
    // would be -200 and is floored to 0, while the word ends land on 200 and 600.
    EngineSegment segment = timed(-500, 400, "two words");
    segment.speaker = 4;
    // Adding 300 to `max - 10` would overflow, which is undefined for signed integers, so both
    // times are expected to stop at `max`.
    const std::vector<EngineSegment> segments{segment, test::segment(max - 10, max, "late")};

    // A shift of 0 leaves even the negative start of -500 as it is, so the floor does not apply to
    // it.
    EXPECT_EQ(shift_segments(segments, 0), segments);
    const auto moved = shift_segments(segments, 300);
    EXPECT_EQ(moved[0].start_ms, 0);
    EXPECT_EQ(moved[0].end_ms, 600);
    EXPECT_EQ((*moved[0].words)[0].start_ms, 0);
    EXPECT_EQ((*moved[0].words)[0].end_ms, 200);
    EXPECT_EQ((*moved[0].words)[1].end_ms, 600);
    EXPECT_EQ(moved[0].speaker, 4U);
    EXPECT_EQ(moved[0].text, "two words");
    EXPECT_EQ(moved[1].start_ms, max);
    EXPECT_EQ(moved[1].end_ms, max);
}

TEST(RoomSpeakerRanks, RanksSkipTheDominantSpeaker) {
    // Ranks count up from 1 in the order of the speaker numbers and pass over 7, so speaker 9 gets
    // 3 and not 4.
    const auto ranks = rank_other_speakers({0, 3, 7, 9}, 7);
    EXPECT_EQ(ranks, (std::map<std::uint64_t, std::uint64_t>{{0, 1}, {3, 2}, {9, 3}}));

    // A label carries the speaker number plus one: others_4 is speaker 3, which has rank 2.
    // others_6 is speaker 5, which is not in the map, and falls back to rank 1. A label without a
    // readable number goes to the user.
    const std::pair<const char*, const char*> cases[] = {
        {"others_8", "me"},        // the dominant speaker 7
        {"others_1", "others_1"},  // speaker 0
        {"others_4", "others_2"}, {"others_10", "others_3"},
        {"others_0", "others_1"},  // speaker 0 as well
        {"others_6", "others_1"},  // no rank
        {"others", "me"},         {"me", "me"},
        {"others_x", "me"},
    };
    for (const auto& [label, expected] : cases) {
        EXPECT_EQ(relabel_in_person(label, 7, ranks), expected) << label;
    }
}

}  // namespace
}  // namespace norv
