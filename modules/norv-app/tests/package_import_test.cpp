/*
 * Sends one meeting through a package: exported from one app state, imported into another, then
 * compared by rows and files. The fixture's constructor prepares the recording folder and database
 * rows and writes the package, so a test starts with the export done and an empty target state.
 * The tests then cover a normal import and its repetition, two imports racing for the same
 * meeting, and an import that has to fail without a trace. The programs ffmpeg, ffprobe and unzip
 * must be installed.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "app_test_state.h"
#include "brund-test/program.h"
#include "brund-test/temp_dir.h"
#include "meeting_rows.h"
#include "norv-app/processing/package_export.h"
#include "norv-export/package_read.h"
#include "norv-storage/repo_context.h"
#include "norv-storage/repo_read.h"

namespace norv {
namespace {

namespace fs = std::filesystem;

// Lower case on purpose: the fixture stores the same id in capitals, and the import is expected to
// bring it into this form for both the row and the folder name.
constexpr std::string_view uuid = "6ba7b810-9dad-41d1-80b4-00c04fd430c8";

// A meeting with a spoken track, a screenshot and a context file, exported
// from one data folder.
class PackageRoundTrip : public ::testing::Test {
protected:
    // Checks in here are EXPECT_ because the ASSERT_ macros return from the function, which a
    // constructor does not allow. Files and rows must both be there before load_meeting_full,
    // since the export works from what that returns and from the folder.
    PackageRoundTrip() {
        const fs::path folder = from.state->folders.recordings_dir() / "rec-1";
        fs::create_directories(folder / "screenshots");
        fs::create_directories(folder / "context");
        // A real one-second WAV at 16 kHz mono, not dummy bytes, because ffprobe has to open the
        // imported copy later.
        EXPECT_TRUE(brund::test::run_program({"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i",
                                              "sine=frequency=440:duration=1", "-ar", "16000", "-ac", "1",
                                              (folder / "me.wav").string()}));
        brund::test::write_file(folder / "screenshots" / "s.png", "PNG");
        brund::test::write_file(folder / "context" / "notes.txt", "notes");
        id = test::store_meeting(from.state->db, {.title = "Weekly",
                                                  .recording_path = folder.string(),
                                                  .uuid = std::string("6BA7B810-9DAD-41D1-80B4-00C04FD430C8"),
                                                  .with_segment = true,
                                                  .with_summary = true});
        const ScreenshotFile shot{folder / "screenshots" / "s.png", 1000};
        EXPECT_TRUE(add_screenshots(from.state->db, id, std::span(&shot, 1)));
        MeetingContextItem file;
        file.kind = ContextItemKind::File;
        file.source = "user";
        file.external_id = "f1";
        file.relative_path = "context/notes.txt";
        EXPECT_TRUE(upsert_context_items(from.state->db, id, std::span(&file, 1)));
        auto full = load_meeting_full(from.state->db, id);
        EXPECT_TRUE(full);
        EXPECT_TRUE(package_export_to_path(*full, folder, package));
    }

    // The package and the temporary folder are the same for both states; the argument decides just
    // the database and recordings folder written to.
    PackageResult<PackageImportOutcome> import_into(test::AppTestState& app) {
        return run_package_import(app.state->db, app.state->folders.recordings_dir(), package, temp.path());
    }

    test::AppTestState from;
    test::AppTestState to;
    brund::test::TempDir out;
    brund::test::TempDir temp;
    // Built from out, which therefore has to be declared above it: members are initialised in the
    // order of their declaration.
    fs::path package = out / "Weekly.norv";
    std::int64_t id = 0;
};

TEST_F(PackageRoundTrip, APackageImportsIntoAFreshDataFolderWithItsAudioPlayable) {
    ASSERT_TRUE(brund::test::run_program({"unzip", "-tq", package.string()}));
    const auto imported = import_into(to);
    ASSERT_TRUE(imported) << package_error_message(imported.error());
    EXPECT_TRUE(imported->created);
    const Meeting meeting = test::stored_meeting(to.state->db, imported->meeting_id);
    EXPECT_EQ(meeting.uuid, std::string(uuid));
    EXPECT_EQ(meeting.title, "Weekly");
    // The folder is named after the uuid, not after the "rec-1" it had at the source, so the name
    // can be worked out again from the package.
    const fs::path folder = to.state->folders.recordings_dir() / ("rec-" + std::string(uuid));
    EXPECT_EQ(meeting.recording_path, folder.string());
    EXPECT_TRUE(brund::test::run_program({"ffprobe", "-loglevel", "error", (folder / "me.wav").string()}));
    const auto shots = list_meeting_screenshots(to.state->db, imported->meeting_id);
    ASSERT_TRUE(shots);
    ASSERT_EQ(shots->size(), 1u);
    // Paths are kept relative to the recording folder, which is why the row still fits after the
    // move to another data folder.
    EXPECT_EQ(shots->front().relative_path, "screenshots/s.png");
    const auto context = fetch_context_items(to.state->db, imported->meeting_id);
    ASSERT_TRUE(context);
    ASSERT_EQ(context->size(), 1u);
    EXPECT_EQ(context->front().relative_path, "context/notes.txt");
    EXPECT_EQ(brund::test::read_file(folder / "context" / "notes.txt"), "notes");
    EXPECT_TRUE(fetch_latest_summary(to.state->db, imported->meeting_id).value());
    // Working files of the import must be gone once it has succeeded.
    EXPECT_TRUE(brund::test::names_in(temp.path()).empty());

    // The same package again is the same meeting, and nothing more is copied.
    const auto again = import_into(to);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, (PackageImportOutcome{imported->meeting_id, false}));
    EXPECT_EQ(brund::test::names_in(to.state->folders.recordings_dir()),
              std::vector<std::string>{folder.filename().string()});
    // Into the data folder it came from: the meeting is there already.
    EXPECT_EQ(import_into(from).value(), (PackageImportOutcome{id, false}));
}

TEST_F(PackageRoundTrip, TwoImportsAtOnceMakeOneMeeting) {
    // Both results start as failures, so a thread that never stored an answer would be caught by
    // the assertion after the joins.
    PackageResult<PackageImportOutcome> first = package_failure(PackageErrorKind::Other);
    PackageResult<PackageImportOutcome> second = package_failure(PackageErrorKind::Other);
    std::thread a([&] { first = import_into(to); });
    std::thread b([&] { second = import_into(to); });
    // The threads write their results through references without a lock. Nothing may read them
    // before both joins.
    a.join();
    b.join();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->meeting_id, second->meeting_id);
    // Exactly one of the two made the meeting. The other must report the same id with created set
    // to false and leave no second folder behind.
    EXPECT_NE(first->created, second->created);
    EXPECT_EQ(brund::test::names_in(to.state->folders.recordings_dir()).size(), 1u);
    EXPECT_EQ(fetch_meetings(to.state->db).value().size(), 1u);
}

TEST_F(PackageRoundTrip, AFailedImportLeavesNothing) {
    // A package whose screenshot is missing from its media.
    const fs::path unpacked = out / "unpacked";
    // The archive is unpacked so that one media file can be taken out while the rest still names
    // it. The import then gets the unpacked directory, hence the direct call in place of
    // import_into.
    fs::create_directories(unpacked);
    ASSERT_TRUE(brund::test::run_program({"unzip", "-q", package.string(), "-d", unpacked.string()}));
    fs::remove(unpacked / "Weekly.norv" / "media" / "screenshots" / "s.png");
    const auto failed = run_package_import(to.state->db, to.state->folders.recordings_dir(),
                                           unpacked / "Weekly.norv", temp.path());
    ASSERT_FALSE(failed);
    // The exact message shows that the missing screenshot stopped the import, and not some other
    // failure that would also leave the folder and table empty.
    EXPECT_EQ(package_error_message(failed.error()), "The Norv meeting is incomplete.");
    EXPECT_TRUE(brund::test::names_in(to.state->folders.recordings_dir()).empty());
    EXPECT_TRUE(fetch_meetings(to.state->db).value().empty());
}

}  // namespace
}  // namespace norv
