// Personal tasks and the small file operations commands share.
#include "norv-app/sessions/own_tasks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app_test_state.h"
#include "brund-test/temp_dir.h"
#include "norv-app/sessions/file_ops.h"
#include "norv-core/events.h"
#include "norv-storage/repo_actions.h"
#include "norv-storage/repo_meetings.h"
#include "norv-storage/repo_people.h"
#include "norv-storage/repo_read.h"

namespace norv {
namespace {

namespace fs = std::filesystem;

// The parent folders are made first because std::ofstream does not create them. The stream is a
// temporary, so it is flushed and closed at the end of the statement and the size on disk is
// complete when the caller goes on.
void write_bytes(const fs::path& path, std::size_t count) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << std::string(count, 'x');
}

TEST(DataFolderSize, CountsItsOwnPartsAndNothingBehindLinks) {
    brund::test::TempDir dir;
    const fs::path data = dir.path() / "data";
    // The counted files add up to 100 + 20 + 7 + 5 = 132 bytes. The clips file lies one folder
    // deeper than its neighbour, so a count that does not descend would come to 112.
    write_bytes(data / "recordings" / "rec-1" / "me.wav", 100);
    write_bytes(data / "recordings" / "rec-1" / "clips" / "me.wav", 20);
    write_bytes(data / "dictations" / "d" / "dictation.wav", 7);
    write_bytes(data / "norv.sqlite", 5);
    write_bytes(data / "models" / "big.onnx", 1000);  // not a counted part
    write_bytes(dir.path() / "outside" / "huge.bin", 5000);
    // One link to a folder and one to a file, both inside counted parts. Following either would
    // add 5000 bytes to the sum.
    fs::create_directory_symlink(dir.path() / "outside", data / "recordings" / "link");
    fs::create_symlink(dir.path() / "outside" / "huge.bin", data / "dictations" / "huge.bin");
    // No backups, no -wal and no -shm file.
    EXPECT_EQ(data_folder_size(data), 132U);
    // A missing data folder counts as empty, not as an error.
    EXPECT_EQ(data_folder_size(dir.path() / "missing"), 0U);
}

TEST(ExistingDirectory, OnlyAnExistingDirectoryComesBack) {
    brund::test::TempDir dir;
    write_bytes(dir.path() / "file", 1);
    // The path comes back unchanged. The last case shows that a caller may pass on an unset
    // optional without testing it first.
    EXPECT_EQ(existing_directory(dir.path()), dir.path());
    EXPECT_EQ(existing_directory(dir.path() / "file"), std::nullopt);
    EXPECT_EQ(existing_directory(dir.path() / "none"), std::nullopt);
    EXPECT_EQ(existing_directory(std::nullopt), std::nullopt);
}

TEST(WritePngAtomically, ReplacesTheTargetAndLeavesNoTemporaryFile) {
    brund::test::TempDir dir;
    const fs::path target = dir.path() / "shot.png";
    // Old content of another length stands at the target, so the comparison below fails if the new
    // bytes are appended or the old file is kept.
    write_bytes(target, 3);
    ASSERT_TRUE(write_png_atomically(target, "new image").has_value());
    std::ifstream in(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new image");
    EXPECT_FALSE(fs::exists(dir.path() / "shot.png.tmp"));

    // A target that cannot be replaced: the error comes back, the
    // temporary file stays.
    const fs::path folder_target = dir.path() / "taken.png";
    // The folder has a child, so it cannot be swept aside like an empty one, and the finished
    // temporary file cannot take its name.
    fs::create_directories(folder_target / "inside");
    EXPECT_FALSE(write_png_atomically(folder_target, "x").has_value());
    EXPECT_TRUE(fs::exists(dir.path() / "taken.png.tmp"));
}

class OwnTasksTest : public ::testing::Test {
protected:
    test::AppTestState app;
};

TEST_F(OwnTasksTest, ABlankTaskIsRefusedAndATaskIsStoredTrimmedAndAnnounced) {
    // The text holds a space, a no-break space and a tab. Trimming that knows just ASCII blanks
    // would leave the no-break space and store a task that looks empty.
    auto blank = create_own_task(*app.state, " \u00a0\t", std::nullopt, ActionItemSource::Self, std::nullopt);
    ASSERT_FALSE(blank.has_value());
    EXPECT_EQ(blank.error(), "Type what is to be done.");
    // Checked before the valid task is made, so the single webhook counted below must come from
    // that task.
    EXPECT_TRUE(app.webhooks->queued().empty());

    auto created = create_own_task(*app.state, "  Send the report ", std::string("  "),
                                   ActionItemSource::Dictation, std::nullopt);
    ASSERT_TRUE(created.has_value()) << created.error();
    auto item = fetch_action_item(app.state->db, *created);
    // Two layers are tested here: the outer one says whether the query worked, the inner one
    // whether a row was found.
    ASSERT_TRUE(item.has_value() && item->has_value());
    EXPECT_EQ((*item)->text, "Send the report");
    EXPECT_EQ((*item)->assignee, std::nullopt) << "a blank assignee counts as none";
    EXPECT_EQ((*item)->source, ActionItemSource::Dictation);
    ASSERT_EQ(app.webhooks->queued().size(), 1U);
    EXPECT_EQ(app.webhooks->queued()[0].event, "task_created");
}

TEST_F(OwnTasksTest, TheMarkedPersonIsTheOwnName) {
    // With nobody marked there is no name. Inserting Anna is not enough either: set_me_person has
    // to point at her row.
    EXPECT_EQ(own_person_name(*app.state), std::nullopt);
    auto anna = insert_person(app.state->db, "Anna");
    ASSERT_TRUE(anna.has_value());
    ASSERT_TRUE(set_me_person(app.state->db, *anna).has_value());
    EXPECT_EQ(own_person_name(*app.state), "Anna");
}

TEST_F(OwnTasksTest, ChangesOfSeveralTasksOfOneMeetingAnnounceThatMeetingOnce) {
    Meeting meeting;
    meeting.title = "Weekly";
    meeting.template_id = "general";
    auto meeting_id = insert_meeting(app.state->db, meeting);
    ASSERT_TRUE(meeting_id.has_value());
    std::vector<std::int64_t> ids;
    for (const char* text : {"one", "two", "three"}) {
        auto id =
            insert_manual_action_item(app.state->db, *meeting_id, ActionItemKind::Task, text, std::nullopt);
        ASSERT_TRUE(id.has_value());
        ids.push_back(*id);
    }
    // A task without a meeting, mixed in with the three others. It must add no meeting_changed
    // payload of its own.
    auto own = insert_own_task(app.state->db, "mine", std::nullopt, ActionItemSource::Self, std::nullopt);
    ASSERT_TRUE(own.has_value());
    ids.push_back(*own);
    // Cleared right before the call, so the payloads compared below come from
    // announce_task_changes and not from the set-up.
    app.events->clear();
    announce_task_changes(*app.state, ids);
    EXPECT_EQ(app.events->payloads(event_name::meeting_changed),
              std::vector<std::string>{meeting_changed_payload(*meeting_id)});
}

}  // namespace
}  // namespace norv
