// The suite's dictation and note actions answer with what really happened.
#include "norv-app/sessions/suite_actions.h"

#include <gtest/gtest.h>

#include "dictation_fakes.h"
#include "norv-storage/repo_read.h"

namespace norv {
namespace {

using test::DictationFixture;

// One row of the reply table: the flags as they stood before the start, the answer the fake toggle
// gives, and what the reply must then be.
struct FlagCase {
    const char* name;
    SuiteDictationFlags flags;
    std::optional<DictationToggleResult> toggled;  // none: the start must not be asked
    bool success;
    std::string text;
    // True only for the row in which the microphone question must be answered in norv's window.
    bool window_shown = false;
};

TEST(SuiteStartDictation, TheReplyFollowsTheChecksAndTheToggleOutcome) {
    const SuiteDictationFlags on{.dictation_enabled = true};
    // Copies the flags that allow a start and changes one of them, so a row fails or passes
    // because of that flag alone.
    auto with = [on](auto change) {
        SuiteDictationFlags flags = on;
        change(flags);
        return flags;
    };
    // Successful replies are JSON with a "dialog" text, refusals are plain sentences. A running
    // dictation counts as success without a start, because the user already has what was asked
    // for. An undecided permission still starts and also shows the window. If the toggle answers
    // Stopped, a dictation began after the flags were read and the request ended it, so the reply
    // is a failure.
    const std::vector<FlagCase> cases = {
        {"turned off", {}, std::nullopt, false, "Dictation is turned off in norv's settings."},
        {"already running", with([](auto& f) { f.dictation_running = true; }), std::nullopt, true,
         R"({"dialog":"A dictation is already running."})"},
        {"self-test", with([](auto& f) { f.self_test_running = true; }), std::nullopt, false,
         "norv is recording a meeting right now."},
        {"quick note", with([](auto& f) { f.quick_note_running = true; }), std::nullopt, false,
         "norv is recording a quick note right now."},
        {"denied", with([](auto& f) { f.microphone_permission = 1; }), std::nullopt, false,
         "Microphone access is required to record your voice. Enable it in System Settings \u2192 Privacy "
         "\u2192 "
         "Microphone."},
        {"not decided", with([](auto& f) { f.microphone_permission = 2; }),
         DictationToggleResult{DictationToggle::Started}, true,
         R"({"asking":true,"dialog":"norv is asking for microphone access. Answer in norv's window."})",
         true},
        {"started", on, DictationToggleResult{DictationToggle::Started}, true,
         R"({"dialog":"Dictation started. norv types into the active app."})"},
        {"refused as busy", on, DictationToggleResult{DictationToggle::Refused, DictationStart::Busy}, false,
         "norv is still typing the previous dictation."},
        {"microphone failed", on, DictationToggleResult{DictationToggle::Refused, DictationStart::Failed},
         false, "norv could not start the dictation."},
        {"stopped one that began meanwhile", on, DictationToggleResult{DictationToggle::Stopped}, false,
         "A dictation was already running, so norv stopped it."},
    };
    for (const FlagCase& c : cases) {
        SCOPED_TRACE(c.name);
        int starts = 0;
        bool shown = false;
        const SuiteReply reply = suite_start_dictation(
            c.flags,
            [&] {
                ++starts;
                // If a start is asked for where none is expected, the default result lets the call
                // finish, and the count of starts below then fails the case.
                return c.toggled.value_or(DictationToggleResult{});
            },
            [&] { shown = true; });
        EXPECT_EQ(reply.success, c.success);
        EXPECT_EQ(reply.text, c.text);
        EXPECT_EQ(starts, c.toggled ? 1 : 0);
        EXPECT_EQ(shown, c.window_shown);
    }
}

class SuiteActionsTest : public DictationFixture {};

// Goes through the real start with fake microphones, so the reply depends on whether the device
// opened and not on the request being accepted.
TEST_F(SuiteActionsTest, AStartRequestWaitsForTheRealStart) {
    backends.microphone = [](const AppSettings&) { return test::broken_microphone("unplugged"); };
    // Has to follow the change of the backend, so that the state under test is set up with it.
    install();
    const SuiteReply failed = suite_start_dictation(app.state);
    EXPECT_FALSE(failed.success) << "the microphone did not open";
    EXPECT_EQ(failed.text, "norv could not start the dictation.");

    backends.microphone = [](const AppSettings&) { return test::tone_microphone(); };
    install();
    const SuiteReply started = suite_start_dictation(app.state);
    EXPECT_TRUE(started.success);
    EXPECT_TRUE(dictation_is_running(*app.state));
    // Must not act as a toggle: a second request while one is running gets a reply and leaves the
    // dictation on.
    const SuiteReply again = suite_start_dictation(app.state);
    EXPECT_EQ(again.text, R"({"dialog":"A dictation is already running."})");
    EXPECT_TRUE(dictation_is_running(*app.state)) << "a second request changes nothing";
    // The tone microphone is still capturing, so the dictation is ended before the fixture goes
    // away.
    stop_dictation_capture(*app.state);
}

TEST_F(SuiteActionsTest, ANoteIsStoredWithItsSegmentAndSpeakerTogether) {
    const brund::UtcTime at{1'700'000'000, 0};
    // Blank text is not refused: the note is stored as Ready under the fallback title "Note".
    auto blank = suite_save_note(app.state->db, "   ", "general", std::nullopt, at, at);
    ASSERT_TRUE(blank.has_value()) << blank.error();
    auto note = fetch_meeting(app.state->db, *blank);
    // The outer value says that the query worked, the inner one that a row with this id exists.
    // Both are needed before the fields are read.
    ASSERT_TRUE(note.has_value() && note->has_value());
    EXPECT_EQ((*note)->title, "Note");
    EXPECT_EQ((*note)->kind, MeetingKind::Note);
    EXPECT_EQ((*note)->status, MeetingStatus::Ready);

    auto spoken = suite_save_note(app.state->db, "Buy milk and call Anna", "general", "en", at, at);
    ASSERT_TRUE(spoken.has_value());
    auto segments = fetch_segments(app.state->db, *spoken);
    auto speakers = fetch_speakers(app.state->db, *spoken);
    ASSERT_TRUE(segments.has_value() && speakers.has_value());
    // Asserted and not just expected, because the next lines read the first element.
    ASSERT_EQ(segments->size(), 1U);
    EXPECT_EQ((*segments)[0].text, "Buy milk and call Anna");
    EXPECT_EQ((*segments)[0].speaker_label, "me");
    ASSERT_EQ(speakers->size(), 1U);
    // The speaker row has the same label as the segment, which is what ties the spoken text to its
    // speaker.
    EXPECT_EQ((*speakers)[0].label, "me");
}

// The worker belongs to the state it was installed for. A stop for another state leaves it
// running, the first stop for its own state calls the callback, and a second finds nothing left to
// stop, so the count ends at 1.
TEST(SuiteActionsWorker, StoppingTwiceStopsOnce) {
    test::AppTestState app;
    test::AppTestState other;
    int stops = 0;
    install_suite_actions_worker(*app.state, [&stops] { ++stops; });
    stop_suite_actions_worker(*other.state);
    EXPECT_EQ(stops, 0) << "another state's worker was stopped";
    stop_suite_actions_worker(*app.state);
    stop_suite_actions_worker(*app.state);
    EXPECT_EQ(stops, 1);
}

}  // namespace
}  // namespace norv
