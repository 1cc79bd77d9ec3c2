/*
 * Checks the helpers behind the app's commands: reading clipboard text, resolving stored paths,
 * naming exports, measuring folders and importing a meeting package. Where the answer depends on
 * what is on disk, the tests build real files, folders and links in a temporary folder. The import
 * test also needs a whole app state, because an import must both store a meeting and show up in
 * the list the state holds.
 */
#include "norv-app/shell/command_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app_test_state.h"
#include "brund-test/temp_dir.h"
#include "meeting_rows.h"
#include "norv-app/processing/package_export.h"
#include "norv-app/state/localize.h"
#include "norv-export/file_names.h"
#include "norv-storage/repo_meetings.h"

namespace norv {
namespace {
namespace fs = std::filesystem;

using Items = std::vector<ClipboardContextItem>;

TEST(ClipboardItems, AFileNamedOnOneLineIsAFileElseTheTextAsItWas) {
    brund::test::TempDir dir;
    const fs::path file = dir / "notes file.txt";
    brund::test::write_file(file, "x");
    fs::create_directory(dir / "folder");
    fs::create_symlink(file, dir / "link.txt");
    // This link has no target, unlike link.txt, so the pair shows that a link counts as a file
    // only when it leads to one.
    fs::create_symlink(dir / "missing", dir / "dangling");
    const std::string f = file.string();
    const std::string two_lines = f + "\nsecond line";
    const struct {
        std::string text;
        Items items;
    } cases[] = {
        {"", {}},
        {"   \t\n ", {}},
        {f, {ClipboardFileItem{f}}},
        {"  \"file://" + f + "\"  ", {ClipboardFileItem{f}}},
        {"\"\"" + f + "\"", {ClipboardFileItem{f}}},
        {(dir / "link.txt").string(), {ClipboardFileItem{(dir / "link.txt").string()}}},
        {two_lines, {ClipboardTextItem{two_lines}}},
        {" " + (dir / "folder").string(), {ClipboardTextItem{" " + (dir / "folder").string()}}},
        {(dir / "dangling").string(), {ClipboardTextItem{(dir / "dangling").string()}}},
        {"  https://example.org/a  ", {ClipboardTextItem{"  https://example.org/a  "}}},
        {"file://", {ClipboardTextItem{"file://"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(clipboard_items_from_text(c.text), c.items);
    }
}

TEST(PrivacySettings, AlwaysFails) {
    for (const char* pane : {"", "accessibility", "microphone"}) {
        EXPECT_EQ(open_privacy_settings(pane).error(),
                  "the privacy panes of System Settings exist only on macOS");
    }
}

TEST(StoredPaths, RelativePathsJoinTheBaseUnlessTheyLeaveIt) {
    const std::optional<fs::path> base = fs::path("/data/recordings/rec-1");
    // A relative path is joined only while it stays inside the base. "speakers/../../x.wav" goes
    // one level down and two up, which ends above rec-1, so it is returned as stored. Absolute
    // paths and rows without a base are also returned unchanged.
    const struct {
        std::optional<fs::path> base;
        std::string stored;
        std::string resolved;
    } cases[] = {
        {base, "", ""},
        {std::nullopt, "", ""},
        {base, "/elsewhere/clip.wav", "/elsewhere/clip.wav"},
        {base, "speakers/me.wav", "/data/recordings/rec-1/speakers/me.wav"},
        {std::nullopt, "speakers/me.wav", "speakers/me.wav"},
        {base, "../rec-2/me.wav", "../rec-2/me.wav"},
        {base, "speakers/../../x.wav", "speakers/../../x.wav"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(resolve_stored_path(c.base, c.stored), c.resolved);
    }
}

TEST(RecordingFolders, OnlyAnExistingDirectoryIsAnswered) {
    brund::test::TempDir dir;
    fs::create_directory(dir / "rec");
    brund::test::write_file(dir / "file", "x");
    fs::create_directory_symlink(dir / "rec", dir / "rec-link");
    const struct {
        std::optional<std::string> path;
        bool answered;
    } cases[] = {
        {std::nullopt, false},
        {"", false},
        {(dir / "rec").string(), true},
        {(dir / "rec-link").string(), true},
        {(dir / "file").string(), false},
        {(dir / "gone").string(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.value_or("(none)"));
        Meeting meeting;
        meeting.recording_path = c.path;
        // The answer is the stored string itself: for rec-link it is the path of the link, not the
        // folder behind it. A regular file or a missing path gives nullopt.
        EXPECT_EQ(existing_recording_folder(meeting), c.answered ? c.path : std::nullopt);
    }
}

TEST(ExportFileStem, SanitizedTitleDashIdWithoutExtension) {
    // A missing id counts as 0 and an empty title becomes "Meeting". "Notes.MD" with id 3 keeps
    // its dot and gives "Notes.MD-3", because a title's ending is not treated as a file extension.
    const struct {
        std::string title;
        std::optional<std::int64_t> id;
        std::string stem;
    } cases[] = {
        {"Weekly sync", 12, "Weekly-sync-12"},
        {"Notes.MD", 3, "Notes.MD-3"},
        {"a/b", std::nullopt, "a-b-0"},
        {"", 5, "Meeting-5"},
    };
    for (const auto& c : cases) {
        Meeting meeting;
        meeting.title = c.title;
        meeting.id = c.id;
        const std::string stem = export_file_stem(meeting);
        EXPECT_EQ(stem, c.stem);
        // Ties the stem to the shared sanitizer as well, so the two cannot drift apart while the
        // literal rows still pass.
        EXPECT_EQ(stem, sanitize_file_name(c.title) + "-" + std::to_string(c.id.value_or(0)));
    }
}

TEST(DirectorySize, CountsRegularFilesAndNoLinks) {
    brund::test::TempDir dir;
    fs::create_directories(dir / "tree" / "sub" / "deeper");
    brund::test::write_file(dir / "tree" / "a", std::string(100, 'a'));
    brund::test::write_file(dir / "tree" / "sub" / "b", std::string(20, 'b'));
    brund::test::write_file(dir / "tree" / "sub" / "deeper" / "c", "c");
    // This 1 MiB file lies outside "tree" and is reachable from it only through links, so
    // following one would push the total far above the expected value. The "loop" link leads back
    // to the top folder and would send a walk that follows folder links round in circles.
    brund::test::write_file(dir / "large", std::string(1 << 20, 'x'));
    fs::create_symlink(dir / "large", dir / "tree" / "to-large");
    fs::create_directory_symlink(dir.path(), dir / "tree" / "sub" / "loop");
    // 100 bytes in a, 20 in b and 1 in c make 121. A path that is itself a file gives that file's
    // size, while a link or a missing path gives 0.
    EXPECT_EQ(directory_size(dir / "tree"), 121u);
    EXPECT_EQ(directory_size(dir / "tree" / "a"), 100u);
    EXPECT_EQ(directory_size(dir / "tree" / "to-large"), 0u);
    EXPECT_EQ(directory_size(dir / "missing"), 0u);
    EXPECT_EQ(directory_size(dir / "tree" / "sub" / "deeper"), 1u);
}

class PackageImportTest : public ::testing::Test {
protected:
    void TearDown() override { set_ui_language(brund::Env::for_test(), "en"); }
};

TEST_F(PackageImportTest, ANewMeetingIsListedAndAFailureIsLocalized) {
    test::AppTestState app;
    const fs::path package = app.dir / "call.norv";
    fs::path seen_recordings;
    // The importer judges by file name alone and notes the recordings folder it is handed. On
    // success it stores a real row, since the list checked below is expected to contain the new
    // meeting.
    const PackageFileImporter importer =
        [&](const Database& db, const fs::path& recordings,
            const fs::path& file) -> std::expected<std::int64_t, std::string> {
        seen_recordings = recordings;
        if (file.filename() != "call.norv") return std::unexpected(std::string("not a Norv package"));
        return test::store_meeting(db, {.title = "Imported"});
    };
    const auto id = import_meeting_package_file(*app.state, package, importer);
    ASSERT_TRUE(id.has_value()) << id.error();
    EXPECT_EQ(seen_recordings, app.state->folders.data_dir / "recordings");
    // The list is copied out of the status in one statement, so what lock_status() returns is gone
    // before the checks run.
    const auto listed = app.state->lock_status()->meetings;
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front().id, *id);

    EXPECT_EQ(import_meeting_package_file(*app.state, app.dir / "other.zip", importer).error(),
              "Could not import Norv meeting: not a Norv package");
    // Only the sentence around the detail changes with the language; the importer's own text is
    // passed through as it is.
    set_ui_language(brund::Env::for_test(), "de");
    EXPECT_EQ(import_meeting_package_file(*app.state, app.dir / "other.zip", importer).error(),
              "Norv-Meeting konnte nicht importiert werden: not a Norv package");
}

}  // namespace
}  // namespace norv
