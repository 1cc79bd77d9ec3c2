/*
 * Checks how shortcut identifiers become bindings and how the handlers made for a kind run their
 * action. Dictation and quick note handlers start a named thread for each press, while the record
 * and panel handlers call the pressed action on the caller's thread. The tests pass in actions
 * that write to an ActionLog and then compare the calls, threads and names found there. The
 * state's use count, taken before the handlers are made, tells when handlers and threads have let
 * go of it.
 */
#include "norv-app/shell/shortcut_kinds.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app_test_state.h"
#include "brund-test/wait.h"

namespace norv {
namespace {

// Matching is exact: another case, a missing hyphen, a leading space or an empty text gives no
// binding. Only quick notes and dictation have a hands-free form.
TEST(ShortcutIds, MapExactlyTheSixIdentifiers) {
    struct Case {
        std::string_view id;
        std::optional<ShortcutBinding> expected;
    };
    const std::vector<Case> cases = {
        {"quick-note", ShortcutBinding{ShortcutKind::QuickNote, false}},
        {"dictation", ShortcutBinding{ShortcutKind::Dictation, false}},
        {"record-meeting", ShortcutBinding{ShortcutKind::RecordMeeting, false}},
        {"open-panel", ShortcutBinding{ShortcutKind::Panel, false}},
        {"quick-note-hands-free", ShortcutBinding{ShortcutKind::QuickNote, true}},
        {"dictation-hands-free", ShortcutBinding{ShortcutKind::Dictation, true}},
        {"Dictation", std::nullopt},
        {"dictation-handsfree", std::nullopt},
        {"record-meeting-hands-free", std::nullopt},
        {"panel", std::nullopt},
        {" quick-note", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(shortcut_kind_from_id(c.id), c.expected) << c.id;
    // The logged actions write these numbers, so "pressed 2" in a later test stands for
    // RecordMeeting and "pressed 3" for Panel.
    EXPECT_EQ(shortcut_kind_byte(ShortcutKind::QuickNote), 0);
    EXPECT_EQ(shortcut_kind_byte(ShortcutKind::Dictation), 1);
    EXPECT_EQ(shortcut_kind_byte(ShortcutKind::RecordMeeting), 2);
    EXPECT_EQ(shortcut_kind_byte(ShortcutKind::Panel), 3);
}

// What the actions saw: which ran, on which thread and under which name.
struct ActionLog {
    // Guards the three vectors. The two atomics are polled without it.
    std::mutex mutex;
    std::vector<std::string> calls;
    std::vector<std::thread::id> threads;
    std::vector<std::string> thread_names;
    std::atomic<int> running{0};
    std::atomic<bool> release{false};

    void note(std::string call) {
        // Linux thread names have at most 15 characters and a terminator, so 16 bytes hold any of
        // them.
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        // One lock around all three additions keeps the vectors in step: index i describes the
        // same call in each.
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
        threads.push_back(std::this_thread::get_id());
        thread_names.emplace_back(name);
    }
    // A toggle that holds its thread until the test lets go.
    std::function<void(const std::shared_ptr<AppState>&)> blocking(std::string name) {
        // Keeps a plain pointer to the log, so the log must outlive each thread that runs this.
        return [this, name](const std::shared_ptr<AppState>&) {
            note(name);
            // Raised after the call is noted, so once running reads 3 all three calls are in the
            // log.
            ++running;
            brund::test::wait_until([this] { return release.load(); });
            --running;
        };
    }
    std::vector<std::string> seen() {
        std::lock_guard lock(mutex);
        return calls;
    }
};

ShortcutActions logged_actions(ActionLog& log) {
    ShortcutActions actions;
    actions.quick_note_toggle = log.blocking("quick note");
    actions.dictation_toggle = log.blocking("dictation");
    // Returns at once, unlike the toggles, because it runs on the test's own thread, which could
    // not release itself.
    actions.pressed = [&log](const std::shared_ptr<AppState>&, ShortcutKind kind) {
        log.note("pressed " + std::to_string(shortcut_kind_byte(kind)));
    };
    return actions;
}

TEST(ShortcutHandlers, TogglesRunOnThreadsOfTheirOwnWithoutTheCallerWaiting) {
    test::AppTestState app;
    ActionLog log;
    const long before = app.state.use_count();
    auto dictation = make_kind_handler(ShortcutKind::Dictation, app.state, logged_actions(log));
    auto quick_note = make_kind_handler(ShortcutKind::QuickNote, app.state, logged_actions(log));
    // Each toggle blocks until released, so the handler returning at all
    // shows it did not wait; two presses make two threads running at once.
    (*dictation)();
    (*dictation)();
    (*quick_note)();
    ASSERT_TRUE(brund::test::wait_until([&] { return log.running.load() == 3; }));
    log.release = true;
    // The threads end and let go of the state.
    dictation.reset();
    quick_note.reset();
    // Two handlers and three threads have to be gone before the count is back at its start, and
    // only then may the log go out of scope.
    ASSERT_TRUE(brund::test::wait_until([&] { return app.state.use_count() == before; }));
    std::lock_guard lock(log.mutex);
    std::vector<std::string> calls = log.calls;
    // Sorts a copy because the threads may log in any order. The log's own order stays, as the
    // loop below pairs calls with names by index.
    std::ranges::sort(calls);
    EXPECT_EQ(calls, (std::vector<std::string>{"dictation", "dictation", "quick note"}));
    // All three threads were alive at the same time, so their ids cannot have been reused and must
    // differ.
    EXPECT_NE(log.threads[0], log.threads[1]);
    for (std::size_t i = 0; i < log.threads.size(); ++i) {
        EXPECT_NE(log.threads[i], std::this_thread::get_id());
        EXPECT_EQ(log.thread_names[i], log.calls[i] == "dictation" ? "norv-dict-key" : "norv-qnote-key");
    }
}

TEST(ShortcutHandlers, RecordAndPanelRunOnTheCallersThread) {
    test::AppTestState app;
    ActionLog log;
    const long before = app.state.use_count();
    const auto record = make_kind_handler(ShortcutKind::RecordMeeting, app.state, logged_actions(log));
    const auto panel = make_kind_handler(ShortcutKind::Panel, app.state, logged_actions(log));
    EXPECT_EQ(app.state.use_count(), before + 2);  // each holds the state
    (*record)();
    (*panel)();
    (*record)();
    EXPECT_EQ(log.seen(), (std::vector<std::string>{"pressed 2", "pressed 3", "pressed 2"}));
    // Needs no lock, since these actions ran on this thread and have already returned.
    for (const auto& thread : log.threads) EXPECT_EQ(thread, std::this_thread::get_id());
}

TEST(ShortcutHandlers, AnUnknownKindIsAQuickNote) {
    test::AppTestState app;
    ActionLog log;
    // Released beforehand, so the toggle passes straight through its wait.
    log.release = true;
    const long before = app.state.use_count();
    // The value 7 lies outside the kinds 0 to 3. It takes the quick note path with a thread of its
    // own, which is why the test waits for the use count before it reads the log.
    auto handler = make_kind_handler(static_cast<ShortcutKind>(7), app.state, logged_actions(log));
    (*handler)();
    handler.reset();
    ASSERT_TRUE(brund::test::wait_until([&] { return app.state.use_count() == before; }));
    EXPECT_EQ(log.seen(), std::vector<std::string>{"quick note"});
}

}  // namespace
}  // namespace norv
