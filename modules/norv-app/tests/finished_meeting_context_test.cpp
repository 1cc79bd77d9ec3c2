// Context the user adds to a meeting after its recording.
#include <gtest/gtest.h>

#include <filesystem>

#include "app_test_state.h"
#include "meeting_rows.h"
#include "norv-app/processing/meeting_context.h"
#include "norv-app/state/localize.h"
#include "norv-core/context_staging.h"
#include "norv-storage/repo_context.h"
#include "norv-storage/repo_templates.h"

namespace norv {
namespace {

namespace fs = std::filesystem;

// Checks what happens when context is added to a meeting that already has its row in the database.
// Each test stages entries in the recording folder with staged(), passes one of them to
// attach_context_to_finished_meeting and then compares two places: the rows counted by
// stored_items() and the folder's .context-items.json. That file goes away only when everything
// staged was moved, so its presence tells a failed or partial move from a complete one.
class FinishedMeetingContext : public ::testing::Test {
protected:
    FinishedMeetingContext() {
        folder = app.state->folders.recordings_dir() / "rec-done";
        fs::create_directories(folder);
        meeting = test::store_meeting(app.state->db, {.recording_path = folder.string()});
    }
    // The language outlives the fixture, so the German chosen by one test is put back here;
    // otherwise a later test that expects English messages would read German ones.
    ~FinishedMeetingContext() override { set_ui_language(brund::Env::for_test(), "en"); }

    context::Entry staged(std::string_view text) {
        // A helper that returns a value cannot use ASSERT, so a failed staging is reported and the
        // test goes on with an empty entry.
        auto entry = add_context_text(folder, text, 0, "user");
        EXPECT_TRUE(entry.has_value());
        return entry.value_or(context::Entry{});
    }
    std::size_t stored_items() { return fetch_context_items(app.state->db, meeting).value().size(); }

    test::AppTestState app;
    fs::path folder;
    std::int64_t meeting = 0;
};

TEST_F(FinishedMeetingContext, TheEntryAndEverythingStillStagedMoveIntoTheDatabase) {
    const context::Entry entry = staged("Agenda link");
    staged("A note left over");
    ASSERT_TRUE(attach_context_to_finished_meeting(*app.state, {meeting, folder}, entry).has_value());
    EXPECT_EQ(stored_items(), 2u);
    EXPECT_FALSE(fs::exists(folder / ".context-items.json"));
    // The same entry again updates its item.
    ASSERT_TRUE(attach_context_to_finished_meeting(*app.state, {meeting, folder}, entry).has_value());
    EXPECT_EQ(stored_items(), 2u);
}

TEST_F(FinishedMeetingContext, AStorageFailureReadsInTheUsersLanguage) {
    const context::Entry entry = staged("Agenda");
    set_ui_language(brund::Env::for_test(), "de");
    // No meeting has the id 4242, so nothing is stored, and the staged file has to stay or the
    // user's text would be lost.
    const auto attached = attach_context_to_finished_meeting(*app.state, {4242, folder}, entry);
    ASSERT_FALSE(attached.has_value());
    EXPECT_EQ(attached.error(), "Meeting-Kontext konnte nicht hinzugefügt werden: meeting 4242 not found");
    EXPECT_EQ(stored_items(), 0u);
    EXPECT_TRUE(fs::exists(folder / ".context-items.json"));
}

TEST_F(FinishedMeetingContext, AFailedMoveOfTheStagedRestKeepsTheNewItem) {
    const context::Entry entry = staged("Agenda");
    staged("boom");
    // The trigger refuses only the row with the text "boom". "Agenda" is therefore stored first
    // and kept, which gives one row, while the refused entry keeps the staging file in place.
    ASSERT_TRUE(run_write_batch(app.state->db,
                                "CREATE TRIGGER refuse_boom BEFORE INSERT ON meeting_context_items "
                                "WHEN NEW.text = 'boom' BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    const auto attached = attach_context_to_finished_meeting(*app.state, {meeting, folder}, entry);
    ASSERT_FALSE(attached.has_value());
    EXPECT_TRUE(attached.error().starts_with("Could not add meeting context: ")) << attached.error();
    EXPECT_NE(attached.error().find("refused"), std::string::npos) << attached.error();
    EXPECT_EQ(stored_items(), 1u);
    EXPECT_TRUE(fs::exists(folder / ".context-items.json"));
}

}  // namespace
}  // namespace norv
