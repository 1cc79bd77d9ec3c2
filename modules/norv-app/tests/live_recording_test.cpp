/*
 * Runs meeting recordings with a scripted engine in place of speech recognition and checks how
 * published audio turns into transcript lines and recaps in the shared status. Each recording test
 * first replaces service functions in its SessionTestState, then starts the recording and
 * publishes chunks to the subscribers of the fake recorder. Engine workers run on threads of their
 * own, so results are awaited with eventually(), and the status and the recording slot are read
 * under their locks. The recording tests end by stopping and waiting until the recording has been
 * handed on.
 */
#include "norv-app/sessions/live_recording.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "norv-app/sessions/dictation.h"
#include "norv-app/sessions/recording.h"
#include "session_fakes.h"

namespace norv {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::SessionTestState;

// A live engine whose two workers answer every chunk with one final result
// "n<samples>", labelled "Me" on the microphone and "Speaker 1" on the
// other track, and end when their input is closed.
brund::Task<std::expected<LiveStart, AsrError>> scripted_live_engine(std::shared_ptr<AppState> state,
                                                                     LiveMode mode) {
    (void)mode;
    // Both workers send into this one channel, so their results reach the session in the order
    // they were sent, whichever track they come from.
    auto [sender, receiver] = live_result_channel();
    // The microphone queue is the first argument and the system queue the second, matching mic()
    // and system() below.
    auto inputs =
        std::make_unique<LiveTranscriber>(LiveChunkQueue::create(LiveChunkQueue::meeting_short_max_samples),
                                          LiveChunkQueue::create(LiveChunkQueue::meeting_short_max_samples));
    for (bool others : {false, true}) {
        auto queue = others ? inputs->system() : inputs->mic();
        // GCC 12 at -O3 takes the text put before a string for an overlapping copy: a false positive.
#ifndef __clang__
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
        auto thread = state->env.start_thread("test-live", [queue, sender, others] {
            while (auto chunk = queue->pop()) {
                // The text carries the chunk's sample count, so 160 samples become "n160" and a
                // test can tell from the transcript which chunks arrived and in which order. The
                // last field marks the result as final.
                sender.send(LiveSegment{"n" + std::to_string(chunk->size()),
                                        std::string(others ? "Speaker 1" : "Me"), true});
            }
        });
#ifndef __clang__
#pragma GCC diagnostic pop
#endif
        // The threads belong to the inputs from here on, so handing over the inputs hands over the
        // workers that read from them.
        inputs->add_thread(std::move(*thread));
    }
    co_return LiveStart{std::move(inputs), std::move(receiver)};
}

// A coroutine of its own, so that the lambda calling it can count the attempt at once and return
// the task. A lambda that is itself a coroutine would keep its captures in the closure, not in the
// coroutine frame.
brund::Task<std::expected<LiveStart, AsrError>> missing_live_engine() {
    co_return std::unexpected(AsrError::model_missing("Parakeet"));
}

// The text is copied while the lock is held, so the caller compares a stable string.
std::string live_transcript(AppState& state) {
    auto status = state.lock_status();
    return status->recap.live_transcript;
}

// Asks for more than a filled slot: a recording can run without a live session, and then the slot
// is filled while live_inputs is still empty.
bool inputs_stored(AppState& state) {
    auto held_recording = state.lock_recording_slot();
    return (*held_recording) && (*held_recording)->live_inputs;
}

// Goes through the subscribers of the first recorder opened, the same list a live session listens
// on. The sample value does not matter, as the scripted engine looks at the count alone.
void publish(test::HeldStarter& starter, std::size_t samples, bool others) {
    auto opened = starter.wait_opened(1);
    live_audio_publish(brund::Env::for_test(), *opened[0].recorder->subscribers,
                       LiveAudioChunk(std::vector<float>(samples, 0.1F), 0, others));
}

TEST(LiveRecording, RecordedAudioBecomesTheLiveTranscriptUntilTheStop) {
    SessionTestState t;
    t.services().live_models_installed = [](const AppState&, FocusEngineSetting) { return true; };
    t.services().start_live_engine = scripted_live_engine;
    // A null recapper leaves the session without recaps; the transcript is still built and the
    // session still reports itself as running.
    t.services().choose_recap_engine =
        [](std::shared_ptr<AppState>, AppSettings) -> brund::Task<std::shared_ptr<const ai::LiveRecapper>> {
        co_return nullptr;
    };
    start_meeting_recording(t.app.state);
    ASSERT_TRUE(eventually([&] { return inputs_stored(t.state()); }));
    publish(t.starter, 160, false);
    publish(t.starter, 320, false);
    // Waiting here before the other track is used fixes the order. The two workers run side by
    // side, so n480 could otherwise land before n320 and give different lines.
    ASSERT_TRUE(eventually([&] { return live_transcript(t.state()) == "Me: n160 n320"; }));
    publish(t.starter, 480, true);
    ASSERT_TRUE(eventually([&] { return live_transcript(t.state()) == "Me: n160 n320\nSpeaker 1: n480"; }));
    {
        auto status = t.state().lock_status();
        EXPECT_EQ(status->recap.current_speaker, "Speaker 1");
    }
    EXPECT_EQ(t.log.count("Live recap: running"), 1);

    stop_meeting_recording(t.app.state);
    ASSERT_TRUE(eventually([&] { return t.handed_count() == 1; }));
    // Checked once, without polling: the transcript has to be empty by the time the recording has
    // been handed on.
    EXPECT_EQ(live_transcript(t.state()), "");
}

TEST(LiveRecording, AFailedStartShowsThePlaceholderAndOpeningTheRecapTriesAgain) {
    SessionTestState t;
    // Shared with the lambda stored in the services, and atomic because the start may run on
    // another thread than the test's reads.
    auto attempts = std::make_shared<std::atomic<int>>(0);
    t.services().live_models_installed = [](const AppState&, FocusEngineSetting) { return true; };
    t.services().start_live_engine = [attempts](std::shared_ptr<AppState>, LiveMode) {
        ++*attempts;
        return missing_live_engine();
    };
    start_meeting_recording(t.app.state);
    ASSERT_TRUE(eventually([&] { return t.log.count("Live recap failed to start: ") == 1; }));
    // The log line and the placeholder are awaited one after the other, since nothing here says
    // that both appear at the same moment.
    ASSERT_TRUE(eventually([&] {
        auto status = t.state().lock_status();
        return status->recap.placeholder == std::optional<std::string>("Live transcript unavailable.");
    }));
    // The first toggle opens the panel, and that alone leads to a second attempt within the same
    // recording. It fails like the first, but the panel stays open.
    toggle_live_recap(t.app.state);
    ASSERT_TRUE(eventually([&] { return attempts->load() == 2; }));
    {
        auto status = t.state().lock_status();
        EXPECT_TRUE(status->recap.expanded);
    }
    // Closing the panel starts nothing.
    toggle_live_recap(t.app.state);
    // That something does not happen cannot be awaited, so a wrong third attempt gets 50 ms to
    // show itself.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(attempts->load(), 2);
    stop_meeting_recording(t.app.state);
    ASSERT_TRUE(eventually([&] { return t.handed_count() == 1; }));
}

TEST(LiveRecording, OpeningTheRecapStartsTheSessionWhenTheModelsWereMissing) {
    SessionTestState t;
    // live_models_installed is left as the fixture sets it, and with that the recording starts
    // without a live session.
    t.services().start_live_engine = scripted_live_engine;
    t.services().choose_recap_engine =
        [](std::shared_ptr<AppState>, AppSettings) -> brund::Task<std::shared_ptr<const ai::LiveRecapper>> {
        co_return nullptr;
    };
    start_meeting_recording(t.app.state);
    // The slot must be filled first. Without this wait the check for absent inputs would also hold
    // before the recording had started at all.
    ASSERT_TRUE(eventually([&] { return t.slot_filled(); }));
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(inputs_stored(t.state()));
    // No service is changed in between, so opening the panel is what makes the session start in
    // the running recording.
    toggle_live_recap(t.app.state);
    ASSERT_TRUE(eventually([&] { return inputs_stored(t.state()); }));
    stop_meeting_recording(t.app.state);
    ASSERT_TRUE(eventually([&] { return t.handed_count() == 1; }));
}

// Answers every request with one recap and counts them.
class RecapProvider final : public brund::ai::ChatProvider {
public:
    std::string display_name() const override { return "recap stand-in"; }
    std::size_t context_char_budget() const override { return 12000; }
    brund::Task<brund::ai::AiResult<std::string>> complete(brund::ai::ChatRequest request) const override {
        // The transcript excerpt is expected in the last turn of the request; an empty request
        // leaves an empty string instead of reading back() of nothing.
        last_excerpt = request.turns.empty() ? "" : request.turns.back().content;
        ++calls;  // after the excerpt: a reader that saw the count sees it
        // The recap is answered as JSON text and has to pass through the real parsing before its
        // topic and questions show up in the status.
        co_return std::string(
            R"({"current_topic":"Budget","bullets":["Numbers checked"],"open_questions":["Who signs?"]})");
    }
    // Mutable because complete() is const and the provider is held through the recapper while the
    // test reads the counter.
    mutable std::atomic<int> calls{0};
    mutable std::string last_excerpt;
};

// Takes the pointer as a by-value parameter, which is copied into the coroutine frame and so lives
// as long as the task, whatever happens to the lambda that called it.
brund::Task<std::shared_ptr<const ai::LiveRecapper>> recapper_of(
    std::shared_ptr<const ai::LiveRecapper> recapper) {
    co_return recapper;
}

// The real interval: more than 30 s after the session starts, with the panel
// open and enough transcript, the next result asks for a recap.
TEST(LiveRecording, WithThePanelOpenARecapIsAskedAfterThirtySecondsAndShown) {
    SessionTestState t;
    auto provider = std::make_shared<RecapProvider>();
    auto recapper = std::make_shared<ai::LiveRecapper>();
    recapper->provider = provider;
    t.services().live_models_installed = [](const AppState&, FocusEngineSetting) { return true; };
    t.services().start_live_engine = scripted_live_engine;
    t.services().choose_recap_engine = [recapper](std::shared_ptr<AppState>, AppSettings) {
        return recapper_of(recapper);
    };
    start_meeting_recording(t.app.state);
    ASSERT_TRUE(eventually([&] { return inputs_stored(t.state()); }));
    // Opened before the wait, since a closed panel keeps a recap from being due however much text
    // there is.
    toggle_live_recap(t.app.state);
    // 40 finals of about 8 bytes: more than 200 bytes of transcript.
    for (int i = 0; i < 40; ++i) publish(t.starter, 1000 + static_cast<std::size_t>(i), false);
    // The words n1000 to n1039 have five bytes each; with 39 blanks and "Me: " the line comes to
    // 243 bytes, above the limit of 200.
    ASSERT_TRUE(eventually([&] { return live_transcript(t.state()).size() > 200; }));
    // Enough text and an open panel, but less than 30 seconds: no request yet.
    EXPECT_EQ(provider->calls.load(), 0);
    // 31 seconds because exactly 30 are not enough. The result published after it is needed too,
    // as it is what triggers the check.
    std::this_thread::sleep_for(31s);
    publish(t.starter, 7, false);
    ASSERT_TRUE(eventually([&] { return provider->calls.load() == 1; }));
    ASSERT_TRUE(eventually([&] {
        auto status = t.state().lock_status();
        return status->recap.content.current_topic == "Budget";
    }));
    {
        auto status = t.state().lock_status();
        EXPECT_EQ(status->recap.content.open_questions, std::vector<std::string>{"Who signs?"});
        EXPECT_EQ(status->recap.updated_seconds_ago, 0);
    }
    // The excerpt reaches back to the first word, so the text from before the wait was sent as
    // well.
    EXPECT_NE(provider->last_excerpt.find("Me: n1000"), std::string::npos);
    // The next result comes too soon for another recap.
    publish(t.starter, 8, false);
    // Waits until the late result has been merged; a count read earlier would say nothing about
    // it.
    ASSERT_TRUE(eventually([&] { return live_transcript(t.state()).ends_with("n8"); }));
    EXPECT_EQ(provider->calls.load(), 1);
    stop_meeting_recording(t.app.state);
    ASSERT_TRUE(eventually([&] { return t.handed_count() == 1; }));
}

// Each event carries all four levels, with zero for the sources that did not report. The values
// 0.5 and 0.25 are exact in binary, so the expected JSON text has no rounding digits.
TEST(LiveRecording, TheOtherCapturesSendTheirOwnLevel) {
    SessionTestState t;
    emit_dictation_level(t.state(), 0.5F);
    emit_quick_note_level(t.state(), 0.25F);
    EXPECT_EQ(t.app.events->payloads("norv://levels"),
              (std::vector<std::string>{R"({"mic":0.0,"system":0.0,"quickNote":0.0,"dictation":0.5})",
                                        R"({"mic":0.0,"system":0.0,"quickNote":0.25,"dictation":0.0})"}));
}

}  // namespace
}  // namespace norv
