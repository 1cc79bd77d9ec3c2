/*
 * Exercises the import side: packages made by the real exporter are read, brought into a
 * recordings folder and compared with the original meeting. The fixture prepares the same meeting
 * as an archive and as an unpacked folder, and tests spoil the folder's manifest or files to see
 * which error comes back. Every import goes through package_read_manifest and then package_import,
 * so an error may stem from either step. Two separate tests cover the path check and the lock that
 * makes imports of one uuid take turns.
 */
#include "norv-export/package_import.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "brund-test/temp_dir.h"
#include "norv-export/package_export.h"
#include "package_fixture.h"

namespace norv {
namespace {

namespace fs = std::filesystem;

// The lower-case form of package_uuid, from which the import builds its folder names.
constexpr std::string_view uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";

// The constructor writes both packages before each test, so a test may change them freely.
class PackageImport : public ::testing::Test {
protected:
    // Uses EXPECT because gtest's ASSERT macros return from the function, which a constructor does
    // not allow.
    PackageImport() {
        // A negative time goes into the package so that the import has to bring it up to 0.
        source.meeting.screenshots[0].timestamp_ms = -5;
        EXPECT_TRUE(package_export_to_path(source.meeting, source.folder, archive));
        EXPECT_TRUE(package_write_folder(source.meeting, source.folder, unpacked, {.include_media = true}));
    }
    // Errors from reading and from importing come back the same way, so tests need not care which
    // step refused.
    PackageResult<ImportedMeetingBundle> import(const fs::path& package) {
        auto opened = package_read_manifest(package);
        if (!opened) return std::unexpected(opened.error());
        return package_import(*opened, recordings, temp);
    }
    // A manifest edited in the unpacked folder.
    void edit(const std::function<void(MeetingPackageManifest&)>& change) {
        // The manifest makes a round trip through the real reader and writer. A failed ASSERT here
        // ends only this helper, not the test that called it.
        auto m = manifest_deserialize(brund::test::read_file(unpacked / "manifest.json"));
        ASSERT_TRUE(m);
        change(*m);
        brund::test::write_file(unpacked / "manifest.json", *manifest_to_json(*m));
    }

    // Declared first because every member below takes its path from it.
    brund::test::TempDir dir;
    // Kept apart from the recordings folder, so what is found there can only come from an import.
    test::MeetingFolder source{dir / "old" / "rec-1"};
    fs::path archive = dir / "weekly.norv";
    fs::path unpacked = dir / "unpacked";
    fs::path recordings = dir / "new" / "recordings";
    fs::path temp = dir / "tmp";
};

TEST_F(PackageImport, TheMediaLandInANewFolderWithoutTheMediaLevel) {
    const auto bundle = import(archive);
    ASSERT_TRUE(bundle) << package_error_message(bundle.error());
    const fs::path folder = recordings / ("rec-" + std::string(uuid));
    EXPECT_EQ(bundle->folder, folder);
    EXPECT_EQ(brund::test::names_in(recordings), std::vector<std::string>{folder.filename().string()});
    // The archive was unpacked under temp, and nothing of that may remain after success.
    EXPECT_TRUE(brund::test::names_in(temp).empty());
    // Neither manifest.json nor a media folder arrives; the contents of media/ sit at the top.
    EXPECT_EQ(brund::test::names_in(folder),
              (std::vector<std::string>{"clips", "context", "me.m4a", "others.m4a", "screenshots"}));
    EXPECT_EQ(brund::test::read_file(folder / "me.m4a"), "ME-AUDIO");
    struct stat info {};
    ASSERT_EQ(::stat((folder / "context" / "docs" / "notes.txt").c_str(), &info), 0);
    // The archive gives the file mode 0644, but the imported copy is private to its owner.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    EXPECT_EQ(bundle->meeting.uuid, std::string(uuid));
    // Replaces the old machine's path. The old id must be gone too, since it means nothing in the
    // new place.
    EXPECT_EQ(bundle->meeting.recording_path, folder.string());
    EXPECT_FALSE(bundle->meeting.id);
    ASSERT_EQ(bundle->speakers.size(), 2u);
    // The media/ prefix of the manifest is cut off, so the path is relative to the new folder.
    EXPECT_EQ(bundle->speakers[0].clip_path, "clips/a.wav");
    ASSERT_EQ(bundle->screenshots.size(), 1u);
    EXPECT_EQ(bundle->screenshots[0].relative_path, "screenshots/shot.PNG");
    // Exported as -5.
    EXPECT_EQ(bundle->screenshots[0].timestamp_ms, 0);
    ASSERT_EQ(bundle->context_items.size(), 2u);
    EXPECT_EQ(bundle->context_items[0].relative_path, "context/docs/notes.txt");
    ASSERT_EQ(bundle->action_items.size(), 1u);
    EXPECT_EQ(bundle->action_items[0].source, ActionItemSource::Meeting);
    // The fixture's task had the project p1, which the import drops.
    EXPECT_FALSE(bundle->action_items[0].project_id);
    EXPECT_FALSE(bundle->action_items[0].archived);
    ASSERT_EQ(bundle->segments.size(), 1u);
    EXPECT_EQ(bundle->segments[0].text, "hello");

    // A second copy gets a folder of its own; the first stays as it was.
    const auto again = import(archive);
    ASSERT_TRUE(again);
    // The plain name is taken, so a dash and a suffix are added. The test does not fix what the
    // suffix is.
    EXPECT_TRUE(again->folder.filename().string().starts_with("rec-" + std::string(uuid) + "-"));
    EXPECT_EQ(brund::test::read_file(folder / "me.m4a"), "ME-AUDIO");
    // Undoes only the second import; the folder of the first is the one left.
    EXPECT_TRUE(remove_imported_folder(*again));
    EXPECT_EQ(brund::test::names_in(recordings).size(), 1u);
}

TEST_F(PackageImport, ANoteLandsInANoteFolderAndAFolderPackageStaysUnchanged) {
    // The kind in the manifest alone decides between the rec- and note- prefixes.
    edit([](MeetingPackageManifest& m) { m.meeting.kind = MeetingKind::Note; });
    const auto before = brund::test::names_in(unpacked / "media");
    const auto bundle = import(unpacked);
    ASSERT_TRUE(bundle) << package_error_message(bundle.error());
    EXPECT_EQ(bundle->folder.filename(), "note-" + std::string(uuid));
    // Files from a folder package are copied, not moved, so the user's folder keeps its media.
    EXPECT_EQ(brund::test::names_in(unpacked / "media"), before);
}

TEST_F(PackageImport, NamedFilesMustHaveTheirShapeAndBeThere) {
    // Without a kind the import is expected to succeed.
    struct Case {
        std::string what;
        std::function<void(MeetingPackageManifest&)> change;
        std::optional<PackageErrorKind> kind;
    };
    // The oddly placed files really exist, so a refusal comes from their path and not from their
    // absence.
    fs::create_directories(unpacked / "media" / "screenshots" / "deep");
    brund::test::write_file(unpacked / "media" / "screenshots" / "deep" / "x.png", "x");
    brund::test::write_file(unpacked / "media" / "screenshots" / "x.jpg", "x");
    fs::create_directories(unpacked / "media" / "context" / "a" / "b");
    brund::test::write_file(unpacked / "media" / "context" / "a" / "b" / "c.txt", "c");
    brund::test::write_file(dir / "secret.png", "s");
    fs::create_symlink(dir / "secret.png", unpacked / "media" / "screenshots" / "link.png");
    // The inner lambda copies the path, since it is called long after this parameter is gone.
    const auto shot = [](std::string path) {
        return [path](MeetingPackageManifest& m) { m.screenshots = {{1, path}}; };
    };
    // Shape is told apart from absence: a path of the wrong form or one through a link is
    // UnsafePath, while a well-formed path without a regular file behind it is Incomplete. Context
    // files may lie at any depth shown here, but clips and screenshots must sit directly in their
    // folders.
    const Case cases[] = {
        {"deep context",
         [](MeetingPackageManifest& m) { m.context_items[0].relative_path = "media/context/a/b/c.txt"; },
         std::nullopt},
        {"jpg", shot("media/screenshots/x.jpg"), PackageErrorKind::UnsafePath},
        {"deeper screenshot", shot("media/screenshots/deep/x.png"), PackageErrorKind::UnsafePath},
        {"screenshot elsewhere", shot("media/clips/a.wav"), PackageErrorKind::UnsafePath},
        {"dot dot", shot("media/screenshots/../../x.png"), PackageErrorKind::UnsafePath},
        {"linked screenshot", shot("media/screenshots/link.png"), PackageErrorKind::UnsafePath},
        {"missing screenshot", shot("media/screenshots/gone.png"), PackageErrorKind::Incomplete},
        {"missing clip", [](MeetingPackageManifest& m) { m.speakers[0].clip_path = "media/clips/gone.wav"; },
         PackageErrorKind::Incomplete},
        {"clip in a subfolder",
         [](MeetingPackageManifest& m) { m.speakers[0].clip_path = "media/clips/x/a.wav"; },
         PackageErrorKind::UnsafePath},
        {"context outside",
         [](MeetingPackageManifest& m) { m.context_items[0].relative_path = "media/clips/a.wav"; },
         PackageErrorKind::UnsafePath},
        {"a folder as a file",
         [](MeetingPackageManifest& m) { m.context_items[0].relative_path = "media/context/a"; },
         PackageErrorKind::Incomplete},
    };
    const std::string original = brund::test::read_file(unpacked / "manifest.json");
    for (const auto& c : cases) {
        // edit reads the file it changes, so the original is put back first to keep the changes
        // from piling up.
        brund::test::write_file(unpacked / "manifest.json", original);
        edit(c.change);
        const auto bundle = import(unpacked);
        if (!c.kind) {
            ASSERT_TRUE(bundle) << c.what << ": " << package_error_message(bundle.error());
            // Later cases expect an empty recordings folder, so a successful import has to be
            // cleared away.
            ASSERT_TRUE(remove_imported_folder(*bundle));
            continue;
        }
        ASSERT_FALSE(bundle) << c.what;
        EXPECT_EQ(bundle.error().kind, *c.kind) << c.what << ": " << package_error_message(bundle.error());
        // A refused import must not leave a half-filled folder behind.
        EXPECT_TRUE(brund::test::names_in(recordings).empty()) << c.what;
    }
    // A missing track is no error.
    brund::test::write_file(unpacked / "manifest.json", original);
    fs::remove(unpacked / "media" / "me.m4a");
    EXPECT_TRUE(import(unpacked));
}

// The path is given in parts below the root, and each part on the way counts, not just the last.
TEST(PackageFileCheck, AFileMustLieInsideTheRootBelowAFolder) {
    brund::test::TempDir dir;
    fs::create_directories(dir / "root" / "media");
    brund::test::write_file(dir / "root" / "top.txt", "t");
    brund::test::write_file(dir / "root" / "media" / "a.wav", "a");
    brund::test::write_file(dir / "outside.wav", "o");
    fs::create_symlink(dir / "outside.wav", dir / "root" / "media" / "link.wav");
    // Leads to the parent of root, so up/outside.wav names a real file that lies outside.
    fs::create_directory_symlink(dir.path(), dir / "root" / "up");
    EXPECT_TRUE(package_file_check(dir / "root", {"media", "a.wav"}));
    // The file exists and is inside the root, but a path of one part has no folder above it. The
    // single part "media" below gives Incomplete instead, as it is a directory.
    EXPECT_EQ(package_file_check(dir / "root", {"top.txt"}).error().kind, PackageErrorKind::UnsafePath);
    EXPECT_EQ(package_file_check(dir / "root", {"media", "link.wav"}).error().kind,
              PackageErrorKind::UnsafePath);
    EXPECT_EQ(package_file_check(dir / "root", {"up", "outside.wav"}).error().kind,
              PackageErrorKind::UnsafePath);
    EXPECT_EQ(package_file_check(dir / "root", {"media"}).error().kind, PackageErrorKind::Incomplete);
    EXPECT_EQ(package_file_check(dir / "root", {"media", "gone.wav"}).error().kind,
              PackageErrorKind::Incomplete);
}

// The lock is held per uuid: the main thread can take "v" while "u" is held, or this test would
// hang there.
TEST(ImportUuidLock, ASecondImportOfOneUuidWaitsForTheFirst) {
    ImportUuidLock lock;
    std::atomic<bool> second_in = false;
    // The optional lets the guard be released in the middle of the test.
    std::optional<ImportUuidLock::Guard> first(lock.acquire("u"));
    std::thread other([&] {
        // Blocks until the first guard is gone; the flag is set only after that.
        auto held = lock.acquire("u");
        second_in = true;
    });
    // Another uuid is not held up.
    { auto unrelated = lock.acquire("v"); }
    // Holds whether the other thread is already waiting or has not started yet.
    EXPECT_FALSE(second_in);
    // Must come before the join, or the other thread would wait for the lock and this one for the
    // thread.
    first.reset();
    other.join();
    EXPECT_TRUE(second_in);
}

}  // namespace
}  // namespace norv
