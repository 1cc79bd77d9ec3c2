/*
 * Exercises the export side end to end: a small meeting on disk is written out as an archive or a
 * plain folder, and the result is read back and compared with what went in. Most cases go through
 * package_export_to_path, then look at the archive twice, raw through archive_entries and as a
 * manifest through package_read_manifest. Refused exports are checked for their error kind and for
 * what stays on disk, as a failed export must not disturb an earlier file. The last two tests call
 * the path and copy helpers directly, without an archive.
 */
#include "norv-export/package_export.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "brund-test/program.h"
#include "brund-test/temp_dir.h"
#include "norv-export/package_read.h"
#include "package_fixture.h"

namespace norv {
namespace {

namespace fs = std::filesystem;
using test::ArchiveEntry;

// Compression methods as libzip reports them, compared with ArchiveEntry::method.
constexpr int stored = ZIP_CM_STORE;
constexpr int deflated = ZIP_CM_DEFLATE;
// These modes carry the file type bits as well as the permissions, because archive_entries keeps
// the whole upper half of the external attributes.
constexpr std::uint32_t file_mode = S_IFREG | 0644;
constexpr std::uint32_t folder_mode = S_IFDIR | 0755;

class PackageExport : public ::testing::Test {
protected:
    // Must stay the first member: the two below build their paths from it, and members are
    // initialised in order of declaration.
    brund::test::TempDir dir;
    test::MeetingFolder source{dir / "rec-1"};
    // Not created here, so a test that exports into it also shows that the exporter makes the
    // missing parent folder.
    fs::path out = dir / "out";
};

// Pins the exact entry list, so a change in order, compression, time or mode fails here even if
// the archive still unpacks.
TEST_F(PackageExport, TheArchiveHoldsOneSortedTreeWithFixedTimesAndModes) {
    ASSERT_TRUE(package_export_to_path(source.meeting, source.folder, out / "Weekly sync.zip"));
    const fs::path file = out / "Weekly sync.zip";
    ASSERT_TRUE(brund::test::run_program({"unzip", "-tq", file.string()}));

    // The folder inside follows the chosen file name, with .zip exchanged for .norv.
    const std::string top = "Weekly sync.norv/";
    const std::time_t t = test::dos_epoch();
    // The order is not a plain sort of full paths. Each folder lists its own children sorted, then
    // the subfolders are entered in turn: media/screenshots/ comes before media/clips/a.wav, yet
    // media/context/docs/notes.txt comes before media/screenshots/shot.PNG. The m4a and PNG files
    // are stored as they are, while json, wav and txt are deflated.
    const std::vector<ArchiveEntry> expected = {
        {top, stored, t, folder_mode},
        {top + "manifest.json", deflated, t, file_mode},
        {top + "media/", stored, t, folder_mode},
        {top + "media/clips/", stored, t, folder_mode},
        {top + "media/context/", stored, t, folder_mode},
        {top + "media/me.m4a", stored, t, file_mode},
        {top + "media/others.m4a", stored, t, file_mode},
        {top + "media/screenshots/", stored, t, folder_mode},
        {top + "media/clips/a.wav", deflated, t, file_mode},
        {top + "media/context/docs/", stored, t, folder_mode},
        {top + "media/context/docs/notes.txt", deflated, t, file_mode},
        {top + "media/screenshots/shot.PNG", stored, t, file_mode},
    };
    // Compares order and number of entries too, so an extra or repeated entry fails.
    EXPECT_EQ(test::archive_entries(file), expected);
    // Nothing but the package is left beside it.
    EXPECT_EQ(brund::test::names_in(out), std::vector<std::string>{"Weekly sync.zip"});

    // The manifest is read straight from the archive, without unpacking it first.
    const auto opened = package_read_manifest(file);
    ASSERT_TRUE(opened) << package_error_message(opened.error());
    const MeetingPackageManifest& m = opened->manifest;
    // The fixture holds this uuid in capitals; the manifest carries it in lower case.
    EXPECT_EQ(m.meeting_uuid, "0f8fad5b-d9cb-469f-a165-70867728950e");
    EXPECT_EQ(m.meeting.title, "Weekly sync");
    ASSERT_EQ(m.speakers.size(), 2u);
    // The two speakers share one clip, copied once.
    EXPECT_EQ(m.speakers[0].clip_path, "media/clips/a.wav");
    // This speaker named the clip by an absolute path, yet ends up with the same portable path as
    // the first.
    EXPECT_EQ(m.speakers[1].clip_path, "media/clips/a.wav");
    EXPECT_EQ(m.screenshots, (std::vector<PortableScreenshot>{{65000, "media/screenshots/shot.PNG"}}));
    ASSERT_EQ(m.context_items.size(), 2u);
    EXPECT_EQ(m.context_items[0].relative_path, "media/context/docs/notes.txt");
    // The chat item has no file behind it, so its path stays empty.
    EXPECT_FALSE(m.context_items[1].relative_path);
    ASSERT_EQ(m.action_items.size(), 1u);
    EXPECT_EQ(m.action_items[0].text, "Ship it");
}

// Files of some megabytes go through the archive's buffer and have their
// headers rewritten after their data; all of them must come back whole.
TEST_F(PackageExport, LargeFilesComeBackWholeFromTheArchive) {
    // Random bytes, which hardly compress, and an m4a is stored anyway, so the entry is as long as
    // the file.
    const std::string stored_track = brund::test::random_bytes(2'600'000, 1);
    std::string deflated_track = brund::test::random_bytes(1'500'000, 2);
    deflated_track += std::string(2'000'000, 'w');  // compresses, so the entry is shorter than the file
    // Replaces the fixture's short track. The me.wav below is an additional file, and both must
    // travel although they share a stem.
    brund::test::write_file(source.folder / "me.m4a", stored_track);
    brund::test::write_file(source.folder / "me.wav", deflated_track);
    const fs::path file = out / "big.norv";
    ASSERT_TRUE(package_export_to_path(source.meeting, source.folder, file));
    ASSERT_TRUE(brund::test::run_program({"unzip", "-tq", file.string()}));

    const auto opened = package_read_manifest(file);
    ASSERT_TRUE(opened) << package_error_message(opened.error());
    // The prefix found while reading the manifest tells the extraction which top folder to strip;
    // the result is then addressed from media/ directly.
    const auto unpacked = package_extract_to_staging(file, opened->source.root_prefix, dir / "tmp");
    ASSERT_TRUE(unpacked) << package_error_message(unpacked.error());
    // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of binary data, which
    // EXPECT_EQ would do.
    EXPECT_TRUE(brund::test::read_file(*unpacked / "media" / "me.m4a") == stored_track);
    EXPECT_TRUE(brund::test::read_file(*unpacked / "media" / "me.wav") == deflated_track);
    EXPECT_EQ(brund::test::read_file(*unpacked / "media" / "others.m4a"), "OTHERS-AUDIO");
    EXPECT_EQ(brund::test::read_file(*unpacked / "media" / "context" / "docs" / "notes.txt"),
              std::string(5000, 'n'));
}

// With default options the tracks, clips and action items stay out, but context files still go in.
TEST_F(PackageExport, WithoutOptionsNoMediaNorTasksGoIn) {
    // Leaves no screenshot named in the meeting, so this test says nothing about screenshots
    // without media.
    source.meeting.screenshots.clear();
    // Here the file name and the top folder are separate arguments, so a file called
    // meeting.norv.part can hold Plan.norv/.
    ASSERT_TRUE(package_export(source.meeting, source.folder, dir / "meeting.norv.part", "Plan.norv", {}));
    std::vector<std::string> names;
    for (const auto& entry : test::archive_entries(dir / "meeting.norv.part")) names.push_back(entry.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Plan.norv/", "Plan.norv/manifest.json", "Plan.norv/media/",
                                               "Plan.norv/media/context/", "Plan.norv/media/context/docs/",
                                               "Plan.norv/media/context/docs/notes.txt"}));
    const auto opened = package_read_manifest(dir / "meeting.norv.part");
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->manifest.action_items.empty());
    // The speaker stays in the manifest and loses only the reference to a clip that was not
    // packed.
    EXPECT_FALSE(opened->manifest.speakers[0].clip_path);
}

// A clip that does not qualify is dropped quietly: the export still succeeds and the speaker
// remains without a clip.
TEST_F(PackageExport, OnlyClipsLyingDirectlyInTheMeetingsClipsFolderGoIn) {
    fs::create_directories(source.folder / "clips" / "sub");
    brund::test::write_file(source.folder / "clips" / "sub" / "b.wav", "NESTED");
    fs::create_directories(dir / "other" / "clips");
    brund::test::write_file(dir / "other" / "clips" / "c.wav", "OTHER");
    // The link itself lies directly in the clips folder, so only a check that does not follow it
    // can turn it down.
    fs::create_symlink(dir / "other" / "clips" / "c.wav", source.folder / "clips" / "link.wav");
    std::vector<Speaker> speakers;
    // Only the first path qualifies. The others are nested, absolute and outside, a link, outside
    // by way of "..", and missing.
    for (const std::string& clip : std::vector<std::string>{
             "clips/a.wav", "clips/sub/b.wav", (dir / "other" / "clips" / "c.wav").string(), "clips/link.wav",
             "../other/clips/c.wav", "clips/gone.wav"}) {
        Speaker s;
        s.label = "s" + std::to_string(speakers.size());
        s.clip_path = clip;
        speakers.push_back(s);
    }
    // Speaker order survives the export, which lets the loop below match manifest entries to these
    // paths by index.
    source.meeting.speakers = speakers;
    ASSERT_TRUE(package_write_folder(source.meeting, source.folder, dir / "pkg", {.include_media = true}));
    EXPECT_EQ(brund::test::names_in(dir / "pkg" / "media" / "clips"), std::vector<std::string>{"a.wav"});
    const auto opened = package_read_manifest(dir / "pkg");
    ASSERT_TRUE(opened) << package_error_message(opened.error());
    EXPECT_EQ(opened->manifest.speakers[0].clip_path, "media/clips/a.wav");
    for (std::size_t i = 1; i < speakers.size(); ++i)
        EXPECT_FALSE(opened->manifest.speakers[i].clip_path) << speakers[i].clip_path.value();
    // The target must not exist.
    const auto again = package_write_folder(source.meeting, source.folder, dir / "pkg", {});
    // The folder written above is still there, so the second call must refuse instead of merging
    // into it.
    ASSERT_FALSE(again);
    EXPECT_EQ(package_error_message(again.error()),
              "Something already exists at " + (dir / "pkg").string() + ".");
}

// Each case breaks one thing in an otherwise good meeting and exports over an existing file, which
// must keep its bytes with no partial file beside it.
TEST_F(PackageExport, FailuresLeaveNothingAndKeepTheEarlierFile) {
    const fs::path target = out / "weekly.norv";
    fs::create_directories(out);
    brund::test::write_file(target, "last week");
    // One broken meeting: change spoils it, kind is the expected error. An empty text means the
    // message is not compared.
    struct Case {
        const char* what;
        std::function<void(MeetingExport&)> change;
        PackageErrorKind kind;
        std::string text;
    };
    const Case cases[] = {
        {"no uuid", [](MeetingExport& m) { m.meeting.uuid.reset(); }, PackageErrorKind::NoStableIdentity,
         "The meeting has no stable identity yet."},
        {"short uuid", [](MeetingExport& m) { m.meeting.uuid->pop_back(); },
         PackageErrorKind::NoStableIdentity, "The meeting has no stable identity yet."},
        {"missing screenshot",
         [](MeetingExport& m) { m.screenshots[0].relative_path = "screenshots/gone.png"; },
         PackageErrorKind::Incomplete, "The Norv meeting is incomplete."},
        {"screenshot outside", [](MeetingExport& m) { m.screenshots[0].relative_path = "../x.png"; },
         PackageErrorKind::UnsafePath, "The Norv meeting contains an unsafe file path."},
        {"two screenshots of one name",
         [&](MeetingExport& m) {
             // Both screenshots would land at media/screenshots/shot.PNG, because the subfolder is
             // not kept. The clash must be an error, not a silent overwrite. Writing through
             // source.folder works because it is the same directory as fresh.folder in the loop.
             fs::create_directories(source.folder / "screenshots" / "old");
             brund::test::write_file(source.folder / "screenshots" / "old" / "shot.PNG", "OLD");
             m.screenshots.push_back({std::nullopt, 0, 1, "screenshots/old/shot.PNG"});
         },
         PackageErrorKind::Io, ""},
        {"a file name that is not UTF-8",
         [&](MeetingExport& m) {
             // The byte 0xff cannot occur in UTF-8. The hex escape ends at the dot, since that is
             // not a hex digit.
             brund::test::write_file(source.folder / "context" / "\xff.txt", "x");
             m.context_items[0].relative_path = "context/\xff.txt";
         },
         PackageErrorKind::UnsafePath, "The Norv meeting contains an unsafe file path."},
    };
    for (const auto& c : cases) {
        // Rebuilds the meeting and rewrites its standard files, so one case's change does not
        // reach the next. Additional files from earlier cases stay on disk, but the new meeting
        // does not name them.
        test::MeetingFolder fresh{dir / "rec-1"};
        c.change(fresh.meeting);
        const auto written = package_export_to_path(fresh.meeting, fresh.folder, target);
        ASSERT_FALSE(written) << c.what;
        EXPECT_EQ(written.error().kind, c.kind) << c.what;
        // Skipped for the clash of names, where only the kind is fixed.
        if (!c.text.empty()) {
            EXPECT_EQ(package_error_message(written.error()), c.text) << c.what;
        }
        EXPECT_EQ(brund::test::read_file(target), "last week") << c.what;
        EXPECT_EQ(brund::test::names_in(out), std::vector<std::string>{"weekly.norv"}) << c.what;
    }
    // Without a source folder the files the meeting names cannot be found, which is the same error
    // as a missing screenshot.
    MeetingExport without_folder = source.meeting;
    const auto no_media = package_export_to_path(without_folder, std::nullopt, target);
    ASSERT_FALSE(no_media);
    EXPECT_EQ(no_media.error().kind, PackageErrorKind::Incomplete);
}

// The file keeps exactly the chosen name; only the top folder inside is adapted.
TEST_F(PackageExport, TheChosenNameGivesThePackageFolder) {
    struct Case {
        std::string chosen;
        std::string top;
    };
    // A .zip ending in either case is replaced, a .norv ending is kept as typed, and a name
    // without an ending gains .norv. So X.ZIP gives X.norv/, while Meeting.NORV stays
    // Meeting.NORV/.
    for (const auto& c : {Case{"Meeting.zip", "Meeting.norv/"}, Case{"Meeting.NORV", "Meeting.NORV/"},
                          Case{"notes", "notes.norv/"}, Case{"X.ZIP", "X.norv/"}}) {
        ASSERT_TRUE(package_export_to_path(source.meeting, source.folder, out / c.chosen)) << c.chosen;
        // The top folder is the first entry, ahead of everything in it.
        EXPECT_EQ(test::archive_entries(out / c.chosen).front().name, c.top);
    }
    // Windows reserves aux as a device name and forbids a colon in file names, so both are refused
    // on every platform the test runs on.
    for (const char* refused : {"aux.norv", "a:b.norv"}) {
        const auto written = package_export_to_path(source.meeting, source.folder, dir / "made" / refused);
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().kind, PackageErrorKind::UnsafePath) << refused;
        // The parent folder is created even though the name is refused, but it must stay empty.
        EXPECT_TRUE(fs::is_directory(dir / "made"));
        EXPECT_TRUE(brund::test::names_in(dir / "made").empty());
    }
    const auto root = package_export_to_path(source.meeting, source.folder, "/");
    ASSERT_FALSE(root);
    EXPECT_EQ(package_error_message(root.error()), "destination has no file name");
}

TEST(PackageFiles, FileNamesAndFoldersAreJudgedWithoutFollowingLinks) {
    EXPECT_EQ(destination_file_name("a/b.norv"), "b.norv");
    // Trailing slashes and a final dot are ignored, where std::filesystem's filename() would give
    // an empty name or a dot.
    EXPECT_EQ(destination_file_name("a//b.norv//"), "b.norv");
    EXPECT_EQ(destination_file_name("a/b.norv/."), "b.norv");
    for (const char* none : {"", "/", ".", "a/.."})
        EXPECT_EQ(destination_file_name(none).error().message(), "destination has no file name") << none;

    brund::test::TempDir dir;
    fs::create_directories(dir / "m" / "clips" / "sub");
    brund::test::write_file(dir / "m" / "me.wav", "x");
    brund::test::write_file(dir / "m" / "clips" / "sub" / "a.wav", "x");
    fs::create_symlink(dir / "m" / "me.wav", dir / "m" / "link.wav");
    // The file must be a direct child of the folder. The path with ".." below passes because it
    // leads back to m/me.wav.
    EXPECT_TRUE(is_regular_file_in_folder(dir / "m" / "me.wav", dir / "m"));
    EXPECT_TRUE(is_regular_file_in_folder(dir / "m" / "clips" / ".." / "me.wav", dir / "m"));
    // The target is a regular file in the same folder, but the link is judged as a link.
    EXPECT_FALSE(is_regular_file_in_folder(dir / "m" / "link.wav", dir / "m"));
    // One level too deep: the parent is clips/sub, not clips.
    EXPECT_FALSE(is_regular_file_in_folder(dir / "m" / "clips" / "sub" / "a.wav", dir / "m" / "clips"));
    EXPECT_FALSE(is_regular_file_in_folder(dir / "m" / "gone.wav", dir / "m"));
    EXPECT_FALSE(is_regular_file_in_folder(dir / "m" / "clips", dir / "m"));

    // An existing destination is refused even when it is a link, here one that leads back to the
    // source file itself.
    EXPECT_EQ(copy_to_new_file(dir / "m" / "me.wav", dir / "m" / "link.wav").error().message(),
              (dir / "m" / "link.wav").string() + " exists");
}

// A refused context file yields no path instead of an error, so the item can be kept without its
// file.
TEST(PackageFiles, OnlySafeContextFilesAreCopied) {
    brund::test::TempDir dir;
    fs::create_directories(dir / "m" / "context");
    fs::create_directories(dir / "staging");
    brund::test::write_file(dir / "m" / "context" / "talk.MP4", "v");
    brund::test::write_file(dir / "secret.txt", "s");
    // Lies in the context folder by name but leads out of it.
    fs::create_symlink(dir / "secret.txt", dir / "m" / "context" / "link.txt");
    MeetingContextItem item;
    item.kind = ContextItemKind::File;
    struct Case {
        std::string stored;
        std::optional<std::string> result;
    };
    // The stored path is judged as written, not after tidying: context/./talk.MP4 would reach the
    // real file and is still refused. It must start at context/ and use forward slashes.
    const Case cases[] = {
        {"context/talk.MP4", "media/context/talk.MP4"},
        {"context/./talk.MP4", std::nullopt},
        {"context/../../secret.txt", std::nullopt},
        {"/context/talk.MP4", std::nullopt},
        {"context\\talk.MP4", std::nullopt},
        {"clips/talk.MP4", std::nullopt},
        {"context/link.txt", std::nullopt},
        {"context/gone.txt", std::nullopt},
    };
    for (const auto& c : cases) {
        item.relative_path = c.stored;
        EXPECT_EQ(export_context_file(item, dir / "m", dir / "staging"), c.result) << c.stored;
    }
    item.relative_path = "context/talk.MP4";
    item.kind = ContextItemKind::Link;
    // The path is the one accepted above, so only the kind can be the reason for the refusal.
    EXPECT_EQ(export_context_file(item, dir / "m", dir / "fresh"), std::nullopt);
    // The refused cases left nothing in staging beside the one good copy.
    EXPECT_EQ(brund::test::names_in(dir / "staging" / "media" / "context"),
              std::vector<std::string>{"talk.MP4"});
}

}  // namespace
}  // namespace norv
