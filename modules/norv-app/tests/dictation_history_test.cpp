// The dictation history, the last dictation and the settings that change them.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "dictation_fakes.h"
#include "norv-app/sessions/dictation.h"
#include "norv-app/state/dictation_state.h"

namespace norv {
namespace {

namespace fs = std::filesystem;
using test::DictationFixture;

// The window's fields change under the status lock on the program's threads;
// the test reads and sets them the same way.
std::uint64_t window_generation(AppState& state) {
    // The guard is a temporary that lives until the end of the full expression, so the number is
    // copied while the lock is still held.
    return state.lock_status()->dictation_window.generation;
}

void set_window_busy(AppState& state, bool busy) {
    state.lock_status()->dictation_window.busy = busy;
}

class DictationHistoryTest : public DictationFixture {
protected:
    // The base constructor has already built the state and its hooks, so the settings can be
    // changed here. A test that needs history off switches it off again itself.
    DictationHistoryTest() {
        change_settings([](AppSettings& s) { s.keep_dictation_history = true; });
        fs::create_directories(dictations());
    }

    fs::path dictations() const { return app.state->folders.dictations_dir(); }

    // A kept dictation started at `start`, whose record holds `text`.
    std::string keep(brund::UtcTime start, const std::string& text) {
        // The second argument is fixed, so only `start` can tell two kept dictations apart. Tests
        // that keep two give them different starts.
        const std::string id = make_dictation_id(start, "0a1b2c3d-0000-4000-8000-000000000000");
        fs::create_directories(dictations() / id);
        DictationRecord record;
        record.id = id;
        record.started_at = start;
        record.raw_text = text;
        record.inserted_text = text;
        // This writes straight to the disk and past the state, as if an earlier run had left the
        // folder. The tests then reload the history or run the startup housekeeping.
        EXPECT_TRUE(write_dictation_record(dictations() / id, record).has_value());
        return id;
    }

    std::vector<std::string> listed() {
        std::vector<std::string> ids;
        // status() returns a copy. Binding the loop to its `history` member keeps the whole
        // temporary alive until the loop ends.
        for (const auto& entry : status().history) ids.push_back(entry.id);
        return ids;
    }
};

TEST_F(DictationHistoryTest, RetentionPrunesOnlyOldDictationFolders) {
    const brund::UtcTime now = app.state->env.now();
    // Ages count from the state's own clock: 172800 seconds is past a retention of one day, 3600
    // seconds is within it.
    const std::string old_id = keep({now.seconds - 2 * 86400, 0}, "old words");
    const std::string new_id = keep({now.seconds - 3600, 0}, "new words");
    fs::create_directories(dictations() / "not-a-dictation");

    // The setting that keeps everything has to be tried first, because the later pass with one day
    // deletes the old folder from the disk.
    change_settings([](AppSettings& s) { s.dictation_retention_days = 0; });
    reload_dictation_history(*app.state);
    EXPECT_EQ(listed(), (std::vector<std::string>{new_id, old_id})) << "0 keeps everything, newest first";

    change_settings([](AppSettings& s) { s.dictation_retention_days = 1; });
    reload_dictation_history(*app.state);
    EXPECT_EQ(listed(), std::vector<std::string>{new_id});
    EXPECT_FALSE(fs::exists(dictations() / old_id));
    EXPECT_EQ(log.count("dictation history: 1 older than 1 days deleted"), 1);

    // One, because the old dictation is already pruned and the foreign folder is not counted.
    EXPECT_EQ(delete_all_dictation_entries(*app.state), 1U);
    EXPECT_TRUE(fs::exists(dictations() / "not-a-dictation")) << "other folders are not touched";
    EXPECT_TRUE(listed().empty());
}

TEST_F(DictationHistoryTest, DeletingTheNewestClearsTheLastTextOnlyWhenItIsThatText) {
    const brund::UtcTime now = app.state->env.now();
    const std::string older = keep({now.seconds - 60, 0}, "first");
    const std::string newer = keep({now.seconds - 30, 0}, "second");
    dictation_startup_housekeeping(app.state);
    EXPECT_EQ(last_dictation_text(*app.state), "second") << "after a start the newest folder gives it";
    EXPECT_TRUE(status().has_last);

    DictationRecord record;
    record.raw_text = "second";
    // Without this the text would come from the folder alone. Now the delete must also drop the
    // cached copy, or "second" would still be given after its folder is gone.
    record_dictation(*app.state, record);  // the same text, cached in memory
    ASSERT_TRUE(delete_dictation_entry(*app.state, newer).has_value());
    EXPECT_EQ(last_dictation_text(*app.state), "first") << "the next newest folder follows";
    EXPECT_EQ(dictation_tray_flags(*app.state), tray_dictation_enabled | tray_has_last_dictation);

    // The message is about the form of the id, not about a missing folder: an id with path parts
    // in it is refused for what it is.
    auto refused = delete_dictation_entry(*app.state, "../../etc");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "not a dictation id");
    (void)older;
}

TEST_F(DictationHistoryTest, WithHistoryOffOnlyThisRunsDictationsCanBeCopied) {
    change_settings([](AppSettings& s) { s.keep_dictation_history = false; });
    // The folder exists on disk although history is off, so the empty list and the refused copy
    // below show that it is ignored.
    keep(app.state->env.now(), "kept before");
    reload_dictation_history(*app.state);
    EXPECT_TRUE(listed().empty());
    auto none = copy_last_dictation_to_clipboard(*app.state);
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error(), "There is no dictation yet.");

    DictationRecord record;
    record.raw_text = "said now";
    record_dictation(*app.state, record);
    ASSERT_TRUE(copy_last_dictation_to_clipboard(*app.state).has_value());
    EXPECT_EQ(clipboard->text(), "said now");
}

TEST_F(DictationHistoryTest, PastingWhileNorvHasTheFocusCopiesInsteadOfTyping) {
    DictationRecord record;
    record.raw_text = "paste me";
    record_dictation(*app.state, record);
    for (const bool focused : {true, false}) {
        SCOPED_TRACE(focused ? "focused" : "not focused");
        app.desktop->set_focused(focused);
        // Both passes share one injector log, and the second expects exactly one piece.
        injector->typed.clear();
        // Read before the request, since the paste finishes on another thread. Read afterwards, it
        // could already include the change, and the loop below would run its full five seconds.
        const std::uint64_t before = window_generation(*app.state);
        inject_last_dictation(app.state);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // A timeout is not reported here; the phase checks below fail instead.
        while (window_generation(*app.state) == before && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (focused) {
            EXPECT_EQ(status().phase, DictationPhase::Copied);
            EXPECT_TRUE(injector->typed.empty());
            EXPECT_EQ(clipboard->text(), "paste me");
        } else {
            EXPECT_EQ(status().phase, DictationPhase::Inserted);
            ASSERT_EQ(injector->typed.size(), 1U);
            EXPECT_EQ(injector->typed[0].text, "paste me");
        }
    }
}

TEST_F(DictationHistoryTest, PastingDoesNothingWhileADictationIsBusy) {
    DictationRecord record;
    record.raw_text = "paste me";
    record_dictation(*app.state, record);
    // Set by hand, with no dictation behind it, so that the flag alone has to hold the paste back.
    set_window_busy(*app.state, true);
    const std::uint64_t before = window_generation(*app.state);
    inject_last_dictation(app.state);
    // A paste it may have started has ended.
    EXPECT_TRUE(wait_dictation_threads(*app.state, std::chrono::seconds(20)));
    EXPECT_EQ(window_generation(*app.state), before);
    EXPECT_TRUE(injector->typed.empty());
    // The fixture's destructor waits for this flag to clear. Left set, it would cost 20 seconds
    // and then fail the test.
    set_window_busy(*app.state, false);
}

TEST_F(DictationHistoryTest, SwitchingDictationOffStopsTheRunningOneAndTheTrayItem) {
    ASSERT_EQ(try_start_dictation(app.state, true), DictationStart::Started);
    const AppSettings before = app.state->current_settings();
    change_settings([](AppSettings& s) { s.enable_dictation = false; });
    // change_settings only stores the new values. This call gets the old and the new settings and
    // is what ends the running dictation.
    apply_dictation_settings(app.state, before, app.state->current_settings());
    wait_idle();
    EXPECT_FALSE(dictation_is_running(*app.state));
    // Masked, because only this one bit matters here, whatever the other tray flags say.
    EXPECT_EQ(dictation_tray_flags(*app.state) & tray_dictation_enabled, 0);
}

}  // namespace
}  // namespace norv
