/*
 * Exercises the callbacks between the desktop shell and the application state: the accessibility
 * poll, the record of shortcut outcomes, the companion hooks, package import and the capture
 * triggers. Each test calls these functions directly and then reads back what they left behind in
 * the recorded events, the log, the database or the running flags. Where a callback holds a weak
 * pointer, a test destroys the state first and shows that a late call has no effect. The capture
 * tests share a fixture that starts real threads, so they wait for background work before they
 * end.
 */
#include "norv-app/shell/shell_callbacks.h"

#include <gtest/gtest.h>

#include "brund-test/wait.h"
#include "dictation_fakes.h"
#include "norv-app/sessions/quick_note.h"
#include "norv-app/shell/app_services.h"
#include "norv-storage/repo_context.h"
#include "norv-storage/repo_read.h"

namespace norv {
namespace {

// Compared as a whole text, so a field that is added, renamed or reordered in the event fails the
// test.
constexpr std::string_view permissions_payload =
    R"({"supported":false,"available":false,"microphone":"notDetermined","camera":"notDetermined","accessibility":false})";

// The wait is passed in as a function, so the half minute takes no real time and the newer request
// can be made from inside the older poll's thirtieth wait.
TEST(AccessibilityPoll, ANewerPollEndsTheOlderSilentlyAndOnlyItEmits) {
    test::AppTestState app;
    AccessibilityPolls polls;
    const std::uint64_t first = polls.begin();
    int first_waits = 0;
    std::uint64_t second = 0;
    accessibility_poll_thread(app.state, polls, first, [&](std::chrono::milliseconds length) {
        EXPECT_EQ(length, std::chrono::seconds(1));
        if (++first_waits == 30) second = polls.begin();  // a second request, half a minute in
    });
    // The older poll finds its number outdated when the thirtieth wait returns and leaves before a
    // thirty-first, without sending anything.
    EXPECT_EQ(first_waits, 30);
    EXPECT_EQ(app.events->count("norv://permissions"), 0u);

    int second_waits = 0;
    accessibility_poll_thread(app.state, polls, second, [&](std::chrono::milliseconds) { ++second_waits; });
    // With no newer request the poll goes through its full number of waits, and the whole run
    // yields one event, not one per wait.
    EXPECT_EQ(second_waits, accessibility_poll_waits);
    ASSERT_EQ(app.events->payloads("norv://permissions"),
              std::vector<std::string>{std::string(permissions_payload)});
}

TEST(AccessibilityPoll, AStateThatHasGoneGetsNoEvent) {
    auto events = std::make_shared<RecordedEvents>();
    std::weak_ptr<AppState> gone;
    {
        // The state shares the recorder with the test, so the events can still be read after the
        // block has destroyed the state.
        test::AppTestState app(test::AppTestOptions{.sink = events});
        gone = app.state;
    }
    AccessibilityPolls polls;
    // The number comes straight from begin and is therefore the current one, which leaves the
    // expired pointer as the only reason for sending nothing.
    accessibility_poll_thread(gone, polls, polls.begin(), [](std::chrono::milliseconds) {});
    EXPECT_EQ(events->count("norv://permissions"), 0u);
}

TEST(AccessibilityPoll, StartsOnANamedThread) {
    auto names = std::make_shared<std::vector<std::string>>();
    brund::test::EnvLog log;
    // The starter notes the name and then refuses, so one call shows both the thread's name and
    // the failure path, and no poll ever runs.
    auto failing = log.env.with_thread_starter(
        [names](std::string_view name, std::function<void()>) -> std::expected<std::thread, std::error_code> {
            names->emplace_back(name);
            return std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
        });
    test::AppTestState refused(test::AppTestOptions{.env = failing});
    EXPECT_FALSE(start_accessibility_poll(refused.state, std::make_shared<AccessibilityPolls>()));
    // A single name also shows that a refused start is not tried again.
    EXPECT_EQ(*names, std::vector<std::string>{"norv-accessibility-poll"});
    EXPECT_EQ(log.count("could not start the accessibility poll: "), 1);
}

TEST(ShortcutOutcomes, TheSameOutcomeIsLoggedOnceAndAChangedOneWithTheNextAttempt) {
    brund::test::EnvLog log;
    test::AppTestState app(test::AppTestOptions{.env = log.env});
    ShortcutOutcomes outcomes;
    const ShortcutOutcome registered{{{ShortcutKind::Dictation, "registered Ctrl+Alt+D"},
                                      {ShortcutKind::QuickNote, "registered Ctrl+Alt+N"}},
                                     "2 shortcuts",
                                     {}};
    auto first_handle = std::make_shared<int>(1);
    auto second_handle = std::make_shared<int>(2);
    outcomes.record(*app.state, registered, first_handle);
    outcomes.record(*app.state, registered, second_handle);
    EXPECT_EQ(outcomes.attempt(), 1u);
    // The handle is replaced even when the outcome is a repeat that leaves the attempt number and
    // the log alone.
    EXPECT_EQ(outcomes.handle(), second_handle);
    EXPECT_EQ(log.count("shortcut attempt 1: dictation: registered Ctrl+Alt+D"), 1);
    // One line for each of the two results. Had the repeat been logged as well, there would be
    // four.
    EXPECT_EQ(log.count("shortcut attempt"), 2);

    // The same results in another order are another outcome.
    ShortcutOutcome reordered = registered;
    std::swap(reordered.results[0], reordered.results[1]);
    outcomes.record(*app.state, reordered, first_handle);
    EXPECT_EQ(outcomes.attempt(), 2u);

    // Starts from the outcome recorded last, so only the summary and the failures differ. That is
    // enough for attempt 3, and the failure gets a line of its own under that number.
    ShortcutOutcome failed = reordered;
    failed.summary = "1 shortcut";
    failed.failures = {"the portal refused Ctrl+Alt+N"};
    outcomes.record(*app.state, failed, first_handle);
    EXPECT_EQ(outcomes.attempt(), 3u);
    EXPECT_EQ(log.count("shortcut attempt 3: the portal refused Ctrl+Alt+N"), 1);
}

TEST(CompanionHooks, ReachTheStateOnlyWhileItLives) {
    auto events = std::make_shared<RecordedEvents>();
    std::weak_ptr<AppState> weak;
    std::filesystem::path recordings;
    {
        // The language and template set here come back through companion_recordings_dir, which
        // shows that it reads the settings of the living state.
        test::AppTestOptions options{.sink = events};
        options.settings.language = "de";
        options.settings.default_template_id = "no-such-template";
        test::AppTestState app(std::move(options));
        weak = app.state;
        recordings = app.state->folders.recordings_dir();
        emit_companion_changed(weak);
        const auto context = companion_recordings_dir(weak);
        ASSERT_TRUE(context);
        EXPECT_EQ(context->recordings_dir, recordings);
        EXPECT_EQ(context->language, "de");
        // An unknown template id falls back to the default template.
        EXPECT_EQ(context->template_id, template_by_id(*app.state, "").id);
    }
    emit_companion_changed(weak);
    // The hook was called twice, once inside the block and once after it, so a single entry means
    // the later call sent nothing.
    EXPECT_EQ(events->payloads("norv://companion"), std::vector<std::string>{"null"});
    EXPECT_FALSE(companion_recordings_dir(weak));
}

// Builds a ready meeting with one context item. The uuid is the caller's choice because it decides
// whether an import meets a known meeting.
PackageMeeting package_with_context(std::string uuid, std::optional<std::string> path = std::nullopt) {
    PackageMeeting package;
    package.bundle.uuid = std::move(uuid);
    package.bundle.meeting.title = "Imported";
    package.bundle.meeting.status = MeetingStatus::Ready;
    package.bundle.meeting.started_at = brund::UtcTime{1'700'000'000, 0};
    MeetingContextItem note;
    note.source = "chat";
    note.external_id = "m1";
    note.text = "the first message";
    note.relative_path = std::move(path);
    // Must follow the move above, since it reads the note's own path: with a path the item is a
    // File, without one it is Text.
    note.kind = note.relative_path ? ContextItemKind::File : ContextItemKind::Text;
    package.context_items.push_back(note);
    return package;
}

TEST(MeetingPackages, ANewMeetingGetsItsContextAndAKnownOneKeepsItsOwn) {
    test::AppTestState app;
    auto stored =
        store_package_meeting(*app.state, package_with_context("2c1f3f52-8a0e-4c35-9e61-0a7b4b9f7d10"));
    ASSERT_TRUE(stored) << stored.error().message();
    EXPECT_FALSE(stored->already_present);
    auto context = fetch_context_items(app.state->db, stored->meeting_id);
    ASSERT_TRUE(context);
    ASSERT_EQ(context->size(), 1u);
    EXPECT_EQ((*context)[0].text, "the first message");

    // The same uuid with another text: the second import returns the first meeting's id and leaves
    // the stored context as it was.
    PackageMeeting again = package_with_context("2c1f3f52-8a0e-4c35-9e61-0a7b4b9f7d10");
    again.context_items[0].text = "changed in the copy";
    auto second = store_package_meeting(*app.state, again);
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->already_present);
    EXPECT_EQ(second->meeting_id, stored->meeting_id);
    EXPECT_EQ(fetch_context_items(app.state->db, stored->meeting_id).value()[0].text, "the first message");
}

// The item's path climbs two folders up and cannot be stored. That failure goes to the log and not
// to the caller: the import succeeds, the meeting exists and its context is empty.
TEST(MeetingPackages, ContextThatCannotBeStoredLeavesTheImportStanding) {
    brund::test::EnvLog log;
    test::AppTestState app(test::AppTestOptions{.env = log.env});
    auto stored = store_package_meeting(
        *app.state,
        package_with_context("7d4e2a90-1b3c-4f5e-8a6b-9c0d1e2f3a4b", std::string("../../outside.txt")));
    ASSERT_TRUE(stored) << stored.error().message();
    EXPECT_TRUE(fetch_meeting(app.state->db, stored->meeting_id).value().has_value());
    EXPECT_TRUE(fetch_context_items(app.state->db, stored->meeting_id).value().empty());
    EXPECT_EQ(log.count("importing package context failed: "), 1);
}

// Counts the threads started through the state's Env that are still alive,
// their bodies (and what those hold) gone once the count drops.
struct LiveThreads {
    // Shared because the starter and every thread keep a copy, so a thread that ends late still
    // has a counter to lower.
    std::shared_ptr<std::atomic<int>> live = std::make_shared<std::atomic<int>>(0);
};

// LiveThreads has to stay the first base: bases are built in the order listed, and the constructor
// copies live while it prepares the argument for DictationFixture.
class CaptureTriggers : private LiveThreads, public test::DictationFixture {
protected:
    CaptureTriggers()
        : DictationFixture([live = live](brund::Env env) {
              return env.with_thread_starter(
                  [live](std::string_view,
                         std::function<void()> body) -> std::expected<std::thread, std::error_code> {
                      // Raised before the thread exists, so a check right after the start cannot
                      // read zero while the body has yet to run.
                      ++*live;
                      return std::thread([live, body = std::move(body)]() mutable {
                          body();
                          // Destroys what the body captured before the count drops. The lambda is
                          // mutable for this, and without it zero could be read while a thread
                          // still held the state.
                          body = nullptr;
                          --*live;
                      });
                  });
          }) {}
    bool threads_ended() const { return live->load() == 0; }
};

TEST_F(CaptureTriggers, ReleasingTheHeldTriggerStopsOnlyAHeldDictation) {
    toggle_hands_free_dictation(app.state);
    ASSERT_TRUE(dictation_is_running(*app.state));
    release_dictation_key(app.state);
    EXPECT_TRUE(dictation_is_running(*app.state)) << "the release stopped a hands-free dictation";
    // A hands-free dictation ends with a second toggle, as the key release before it had no
    // effect.
    toggle_hands_free_dictation(app.state);
    EXPECT_FALSE(dictation_is_running(*app.state));
    wait_idle();

    // The plain toggle starts a held dictation, and for that kind the release is the stop.
    toggle_dictation(app.state);
    ASSERT_TRUE(dictation_is_running(*app.state));
    release_dictation_key(app.state);
    EXPECT_FALSE(dictation_is_running(*app.state));
    wait_idle();
}

TEST_F(CaptureTriggers, TheQuickNoteTriggerDoesNothingWhileCapturesAreBlocked) {
    // The temporary from lock_status ends with the statement, so the status is unlocked again
    // before the toggles need it.
    app.state->lock_status()->onboarding_blocks_capture = true;
    toggle_quick_note(app.state);
    toggle_hands_free_quick_note(app.state);
    EXPECT_FALSE(quick_note_is_running(*app.state));

    app.state->lock_status()->onboarding_blocks_capture = false;
    toggle_hands_free_quick_note(app.state);
    ASSERT_TRUE(quick_note_is_running(*app.state));
    release_quick_note_key(app.state);
    EXPECT_TRUE(quick_note_is_running(*app.state)) << "the release finished a hands-free note";
    // The plain trigger finishes a note that the hands-free one started. With no note running, the
    // same call below starts a held one.
    toggle_quick_note(app.state);
    EXPECT_FALSE(quick_note_is_running(*app.state));

    toggle_quick_note(app.state);
    ASSERT_TRUE(quick_note_is_running(*app.state));
    release_quick_note_key(app.state);
    EXPECT_FALSE(quick_note_is_running(*app.state));
    // A finished note is still processed in the background, so the test waits until no id is
    // pending before the fixture goes away.
    EXPECT_TRUE(brund::test::wait_until([&] { return app.state->pending_processing_ids().empty(); }));
}

TEST_F(CaptureTriggers, SwitchingQuickNotesOffFinishesTheRunningNote) {
    const AppHandle handle{app.state, std::make_shared<AppServices>(AppServicesHost{})};
    ASSERT_TRUE(start_quick_note(app.state, true));
    AppSettings before = app.state->current_settings();
    // Set explicitly so that the first comparison goes from on to on, whatever the test settings
    // hold.
    before.enable_quick_notes = true;
    AppSettings after = before;
    // Gives the first call a real change to apply, so the note survives an actual settings update
    // and not an empty one.
    after.quick_note_shortcut = "Ctrl+Alt+Q";
    apply_settings_effects(handle, before, after);  // still on: the note goes on
    EXPECT_TRUE(quick_note_is_running(*app.state));
    after.enable_quick_notes = false;
    apply_settings_effects(handle, before, after);
    // The note is finished on another thread, so it may still be running when
    // apply_settings_effects returns.
    EXPECT_TRUE(brund::test::wait_until([&] { return !quick_note_is_running(*app.state); }));
    EXPECT_TRUE(brund::test::wait_until([&] { return app.state->pending_processing_ids().empty(); }));
    // The finishing thread lets go of the state before the runtime ends.
    EXPECT_TRUE(brund::test::wait_until([&] { return threads_ended(); }));
}

}  // namespace
}  // namespace norv
