/*
 * Exercises reading a package in its two steps. package_read_manifest opens an archive or a
 * folder, finds the root and checks the manifest; package_extract_to_staging then takes that root
 * prefix and unpacks into a new folder under temp. The fixture writes each test's entries to one
 * archive path and runs one step or both with shared limits, which a test adjusts before the call.
 * Failures are compared by kind, a few by their full message, and several tests also check that a
 * failed unpacking leaves nothing in temp.
 */
#include "norv-export/package_read.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "brund-test/program.h"
#include "brund-test/temp_dir.h"
#include "norv-export/package_export.h"
#include "package_fixture.h"

namespace norv {
namespace {

namespace fs = std::filesystem;
using Entries = std::vector<std::pair<std::string, std::string>>;

// The default UUID is in capitals so that a test can tell the normalised form from the one stored
// in the manifest. The writer does not check the UUID or the version, which lets the tests build
// manifests that the reader must refuse.
std::string manifest_text(std::string_view uuid = "0F8FAD5B-D9CB-469F-A165-70867728950E", int version = 1) {
    MeetingPackageManifest m;
    m.format_version = version;
    m.meeting_uuid = std::string(uuid);
    m.meeting.title = "T";
    return *manifest_to_json(m);
}

class PackageRead : public ::testing::Test {
protected:
    // Replaces the archive at file on each call and uses the limits as they stand at that moment.
    // Names in links are stored as symbolic links, with the entry's text as the target.
    PackageResult<OpenedPackage> read(const Entries& entries, const std::vector<std::string>& links = {}) {
        test::write_archive(file, entries, links);
        return package_read_manifest(file, limits);
    }
    // Runs both steps, because the root prefix needed for unpacking comes from the manifest step.
    // An error of that first step is passed on unchanged, so a kind seen by a test may stem from
    // either one.
    PackageResult<fs::path> extract(const Entries& entries, const std::vector<std::string>& links = {}) {
        test::write_archive(file, entries, links);
        auto opened = package_read_manifest(file, limits);
        if (!opened) return std::unexpected(opened.error());
        return package_extract_to_staging(file, opened->source.root_prefix, temp, limits);
    }
    // Takes any result type, as the two steps return different ones. A failed ASSERT leaves only
    // this helper and not the calling test, so the remaining cases still run.
    void expect_kind(const auto& result, PackageErrorKind kind, std::string_view what) {
        ASSERT_FALSE(result) << what;
        EXPECT_EQ(result.error().kind, kind) << what << ": " << package_error_message(result.error());
    }

    // Must stay ahead of file and temp, whose initialisers use it; members are initialised in the
    // order they are declared.
    brund::test::TempDir dir;
    fs::path file = dir / "p.norv";
    fs::path temp = dir / "tmp";
    // GoogleTest builds a new fixture for each test, so a limit lowered in one test does not reach
    // the next.
    PackageLimits limits;
};

TEST_F(PackageRead, ArchivesWithOrWithoutATopFolderAndFoldersRead) {
    const auto top = read({{"X.norv/manifest.json", manifest_text()}});
    ASSERT_TRUE(top) << package_error_message(top.error());
    // The prefix keeps its trailing slash and is empty when the manifest lies at the top, so it
    // can be put directly in front of an entry name.
    EXPECT_EQ(top->source.root_prefix, "X.norv/");
    // The UUID on the opened package is in small letters, while the manifest keeps the spelling it
    // was written with.
    EXPECT_EQ(top->meeting_uuid, "0f8fad5b-d9cb-469f-a165-70867728950e");
    EXPECT_EQ(top->manifest.meeting_uuid, "0F8FAD5B-D9CB-469F-A165-70867728950E");

    const auto flat = read({{"manifest.json", manifest_text()}, {"media/me.wav", "x"}});
    ASSERT_TRUE(flat);
    EXPECT_EQ(flat->source.root_prefix, "");

    fs::create_directories(dir / "folder" / "media");
    brund::test::write_file(dir / "folder" / "manifest.json", manifest_text());
    const auto folder = package_read_manifest(dir / "folder");
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->source.kind, PackageSource::Kind::Folder);
}

TEST_F(PackageRead, TheTopFolderIsTheOneNorvFolderAmongSeveral) {
    // Two top folders hold a readable manifest, and the one ending in .norv wins, whatever the
    // case of the ending. The __MACOSX copy holds junk, so picking it would fail the read.
    const auto chosen = read({{"plain/manifest.json", manifest_text()},
                              {"Pick.NORV/manifest.json", manifest_text()},
                              {"__MACOSX/Pick.NORV/manifest.json", "junk"}});
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->source.root_prefix, "Pick.NORV/");
    // With two candidates there is no choice to make, and the package is refused instead of one
    // being picked by order.
    expect_kind(read({{"a.norv/manifest.json", manifest_text()}, {"b.Norv/manifest.json", manifest_text()}}),
                PackageErrorKind::NotPackage, "two norv folders");
    // A manifest is looked for at the top or one folder down, not two.
    expect_kind(read({{"a/b/manifest.json", manifest_text()}}), PackageErrorKind::NotPackage, "too deep");
}

TEST_F(PackageRead, TheManifestIsCheckedBeforeAnythingIsUnpacked) {
    struct Case {
        std::string what;
        Entries entries;
        PackageErrorKind kind;
    };
    // Set to exactly the size of the default manifest, so one added blank is too much although the
    // JSON would still be valid.
    limits.manifest_bytes = manifest_text().size();
    // The first row has both a bad UUID and version 2 and must report the version, so a newer
    // format is named as such even if its other fields do not fit. In the hyphen row the length is
    // still 36, but the first hyphen sits at index 9 instead of 8, so checking the length alone
    // would not catch it.
    const Case cases[] = {
        {"version 2 before the uuid",
         {{"manifest.json", manifest_text("nope", 2)}},
         PackageErrorKind::UnsupportedVersion},
        {"uuid of 35",
         {{"manifest.json", manifest_text("0F8FAD5B-D9CB-469F-A165-70867728950")}},
         PackageErrorKind::NotPackage},
        {"hyphen moved",
         {{"manifest.json", manifest_text("0F8FAD5BD-9CB-469F-A165-70867728950E")}},
         PackageErrorKind::NotPackage},
        {"not json", {{"manifest.json", "{"}}, PackageErrorKind::NotPackage},
        {"one byte over", {{"manifest.json", manifest_text() + " "}}, PackageErrorKind::ManifestTooLarge},
        {"a link", {{"manifest.json", manifest_text()}}, PackageErrorKind::NotPackage},
    };
    for (const auto& c : cases) {
        // This row has a valid manifest text and differs from a readable package only in that the
        // entry is a link.
        const auto opened = c.what == "a link" ? read(c.entries, {"manifest.json"}) : read(c.entries);
        expect_kind(opened, c.kind, c.what);
        if (c.kind == PackageErrorKind::UnsupportedVersion) {
            EXPECT_EQ(package_error_message(opened.error()),
                      "This Norv meeting uses unsupported format version 2.");
        }
    }
    EXPECT_TRUE(read({{"manifest.json", manifest_text()}})) << "exactly the limit";

    brund::test::write_file(file, "not a zip");
    expect_kind(package_read_manifest(file), PackageErrorKind::NotPackage, "not a zip");
    fs::create_symlink(file, dir / "link.norv");
    expect_kind(package_read_manifest(dir / "link.norv"), PackageErrorKind::NotPackage, "a linked package");
    expect_kind(package_read_manifest(dir / "missing.norv"), PackageErrorKind::NotPackage, "missing");
    fs::create_directories(dir / "folder");
    // The size limit holds for a plain folder too; two blanks put this manifest over it.
    brund::test::write_file(dir / "folder" / "manifest.json", manifest_text() + "  ");
    expect_kind(package_read_manifest(dir / "folder", limits), PackageErrorKind::ManifestTooLarge,
                "folder over");
}

TEST_F(PackageRead, TheEntryCountIsBounded) {
    // Folder entries count as well: the manifest, media/ and media/a make three, which is still
    // allowed, and a fourth entry is refused while the manifest is being read.
    limits.entries = 3;
    EXPECT_TRUE(read({{"manifest.json", manifest_text()}, {"media/", ""}, {"media/a", "a"}}));
    expect_kind(
        read({{"manifest.json", manifest_text()}, {"media/", ""}, {"media/a", "a"}, {"media/b", "b"}}),
        PackageErrorKind::ArchiveTooLarge, "four entries");
}

TEST_F(PackageRead, OnlyTheManifestAndMediaUnderTheRootAreUnpacked) {
    // Entries outside the root's manifest and media are passed over, not refused. That includes
    // the link under elsewhere, whereas a link under the root's media makes the unpacking fail, as
    // a later test shows.
    const auto folder = extract({{"top.norv/manifest.json", manifest_text()},
                                 {"top.norv/media/", ""},
                                 {"top.norv/media/me.wav", "ME"},
                                 {"top.norv/media/context/a/b.txt", "B"},
                                 {"top.norv/other.txt", "no"},
                                 {"elsewhere/media/x", "no"},
                                 {"elsewhere/media/link", "/etc/passwd"}},
                                {"elsewhere/media/link"});
    ASSERT_TRUE(folder) << package_error_message(folder.error());
    EXPECT_EQ(folder->parent_path(), temp);
    EXPECT_TRUE(folder->filename().string().starts_with("norv-import-"));
    EXPECT_EQ(brund::test::names_in(*folder), (std::vector<std::string>{"manifest.json", "media"}));
    EXPECT_EQ(brund::test::read_file(*folder / "media" / "me.wav"), "ME");
    EXPECT_EQ(brund::test::read_file(*folder / "media" / "context" / "a" / "b.txt"), "B");
    // Other users see neither the folder's content nor the files.
    struct stat info {};
    ASSERT_EQ(::stat(folder->c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also holds, leaving the permissions.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((*folder / "media" / "me.wav").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(PackageRead, UnsafeEntriesAreRefusedAndLeaveNoFolder) {
    struct Case {
        std::string name;
        PackageErrorKind kind;
    };
    // Besides dot and empty components, backslashes and colons, names that Windows reserves for
    // devices are refused in any case and with any extension, as in con.png and Lpt1.wav.
    const Case cases[] = {
        {"media/../x", PackageErrorKind::UnsafePath},     {"media/./x", PackageErrorKind::UnsafePath},
        {"media//x", PackageErrorKind::UnsafePath},       {"media/a\\b", PackageErrorKind::UnsafePath},
        {"media/a:b", PackageErrorKind::UnsafePath},      {"media/con.png", PackageErrorKind::UnsafePath},
        {"media/Lpt1.wav", PackageErrorKind::UnsafePath},
    };
    for (const auto& c : cases) {
        expect_kind(extract({{"manifest.json", manifest_text()}, {c.name, "x"}}), c.kind, c.name);
        // Checked after each case, since a folder left by one failure would otherwise go unnoticed
        // behind the next.
        EXPECT_TRUE(brund::test::names_in(temp).empty()) << c.name;
    }
    // Near misses that must pass: COM0 is not treated as reserved, CON1 and console only begin
    // like a reserved name, and blanks or a final dot are allowed.
    for (const char* fine : {"media/COM0.wav", "media/CON1.wav", "media/console.png", "media/a b.wav."}) {
        EXPECT_TRUE(extract({{"manifest.json", manifest_text()}, {fine, "x"}})) << fine;
    }
    expect_kind(extract({{"manifest.json", manifest_text()}, {"media/link", "/etc/passwd"}}, {"media/link"}),
                PackageErrorKind::UnsafePath, "a link");
    // The same clash gives different kinds depending on the order of entries: a file arriving
    // where a folder exists is NotPackage, and a file standing where a folder is needed is Io.
    expect_kind(extract({{"manifest.json", manifest_text()}, {"media/a/b", "x"}, {"media/a", "y"}}),
                PackageErrorKind::NotPackage, "a file where a folder is");
    expect_kind(extract({{"manifest.json", manifest_text()}, {"media/a", "y"}, {"media/a/b", "x"}}),
                PackageErrorKind::Io, "a folder where a file is");
    // The writer refuses a name twice; the second name is changed in the file.
    test::write_archive(file, {{"manifest.json", manifest_text()}, {"media/a", "y"}, {"media/b", "z"}});
    std::string bytes = brund::test::read_file(file);
    // A zip file holds each name in the entry's own header and again in the central directory, so
    // every occurrence has to change. Index 6 is the letter after "media/"; swapping one letter
    // keeps the length, so the offsets in the archive still hold. The changed name no longer
    // matches, which ends the loop.
    for (auto at = bytes.find("media/b"); at != std::string::npos; at = bytes.find("media/b"))
        bytes[at + 6] = 'a';
    brund::test::write_file(file, bytes);
    expect_kind(package_extract_to_staging(file, "", temp), PackageErrorKind::NotPackage, "a name twice");
}

TEST_F(PackageRead, AbsoluteNamesAndCaseTwinsWriteNothingOutsideNorOverEachOther) {
    const fs::path outside = dir / "escaped.wav";
    // The two absolute names do not begin with media/ and are passed over, so the unpacking goes
    // on to the two names that differ only in case.
    const auto folder = extract({{"manifest.json", manifest_text()},
                                 {outside.string(), "OUT"},
                                 {"/media/abs.wav", "OUT"},
                                 {"media/Shot.png", "UPPER"},
                                 {"media/shot.png", "lower"}});
    EXPECT_FALSE(fs::exists(outside));
    EXPECT_FALSE(fs::exists("/media/abs.wav"));
    // A folder that folds case refuses the second name rather than writing
    // over the first.
    if (!folder) {
        EXPECT_EQ(folder.error().kind, PackageErrorKind::NotPackage) << package_error_message(folder.error());
        return;
    }
    // Reached where the file system tells the two names apart; both files must then exist with
    // their own content.
    EXPECT_EQ(brund::test::names_in(*folder / "media"), (std::vector<std::string>{"Shot.png", "shot.png"}));
    EXPECT_EQ(brund::test::read_file(*folder / "media" / "Shot.png"), "UPPER");
    EXPECT_EQ(brund::test::read_file(*folder / "media" / "shot.png"), "lower");
}

TEST_F(PackageRead, WhatIsWrittenIsBoundedWhateverTheArchiveDeclares) {
    // 1 MiB of zeros deflates to about a kilobyte.
    const Entries bomb = {{"manifest.json", manifest_text()},
                          {"media/zeros", std::string(1 << 20, '\0')},
                          {"media/more", std::string(1 << 20, '\0')}};
    // One byte less than each zeros entry unpacks to, so the first of them already fails.
    limits.entry_bytes = (1 << 20) - 1;
    expect_kind(extract(bomb), PackageErrorKind::ArchiveTooLarge, "entry");
    limits.entry_bytes = 1 << 20;
    // Each entry now fits exactly, but the total leaves only 1000 bytes beyond the first one, so
    // the sum is exceeded although no single entry is too large.
    limits.total_bytes = (1 << 20) + 1000;
    expect_kind(extract(bomb), PackageErrorKind::ArchiveTooLarge, "total");
    EXPECT_TRUE(brund::test::names_in(temp).empty());
    // 3 MiB has room for two entries of 1 MiB and the small manifest, which shows that the limits
    // alone caused the failures above.
    limits.total_bytes = 3 << 20;
    EXPECT_TRUE(extract(bomb));
}

TEST_F(PackageRead, DamagedAndEncryptedEntriesFailTheUnpacking) {
    fs::create_directories(dir / "src" / "media");
    brund::test::write_file(dir / "src" / "manifest.json", manifest_text());
    brund::test::write_file(dir / "src" / "media" / "data.bin", std::string(64, 'A'));
    brund::test::write_file(dir / "src" / "secret.txt", "hidden");
    brund::test::ProgramOptions in_src;
    // zip runs inside src so that the archive holds the short names manifest.json and
    // media/data.bin instead of full paths. The test needs the zip program.
    in_src.working_folder = dir / "src";
    // Stored, then one byte of its data changed: the checksum no longer holds.
    ASSERT_TRUE(brund::test::run_program(
        {"zip", "-q", "-0", "-X", file.string(), "manifest.json", "media/data.bin"}, in_src));
    std::string bytes = brund::test::read_file(file);
    // Option -0 stores the data uncompressed, so the 64 letters can be found as they are in the
    // archive.
    const auto at = bytes.find(std::string(64, 'A'));
    ASSERT_NE(at, std::string::npos);
    bytes[at + 10] = 'B';
    brund::test::write_file(file, bytes);
    // Still succeeds, because the damage lies in another entry; the checksum is noticed when that
    // entry is unpacked.
    const auto opened = package_read_manifest(file);
    ASSERT_TRUE(opened) << package_error_message(opened.error());
    const auto crc = package_extract_to_staging(file, "", temp);
    ASSERT_FALSE(crc);
    EXPECT_EQ(package_error_message(crc.error()), "The Norv meeting archive is damaged: Invalid checksum");

    // An encrypted entry outside what is unpacked still fails it.
    const fs::path locked = dir / "locked.norv";
    ASSERT_TRUE(brund::test::run_program({"zip", "-q", "-X", locked.string(), "manifest.json"}, in_src));
    ASSERT_TRUE(
        brund::test::run_program({"zip", "-q", "-X", "-P", "pw", locked.string(), "secret.txt"}, in_src));
    // Only secret.txt is encrypted here, so the manifest can be read and the failure comes with
    // the unpacking.
    ASSERT_TRUE(package_read_manifest(locked));
    const auto encrypted = package_extract_to_staging(locked, "", temp);
    ASSERT_FALSE(encrypted);
    EXPECT_EQ(
        package_error_message(encrypted.error()),
        "The Norv meeting archive is damaged: unsupported Zip archive: Password required to decrypt file");
    // Covers both failed unpackings above, the damaged one and the encrypted one.
    EXPECT_TRUE(brund::test::names_in(temp).empty());

    const fs::path locked_manifest = dir / "locked-manifest.norv";
    ASSERT_TRUE(brund::test::run_program(
        {"zip", "-q", "-X", "-P", "pw", locked_manifest.string(), "manifest.json"}, in_src));
    expect_kind(package_read_manifest(locked_manifest), PackageErrorKind::NotPackage, "encrypted manifest");
}

TEST(PackagePaths, SafeRelativePathsSplitIntoComponents) {
    EXPECT_EQ(safe_relative_path("media/clips/a.wav").value(),
              (std::vector<std::string>{"media", "clips", "a.wav"}));
    // The leading, trailing and doubled slashes each produce an empty component. The last string
    // is given its length because the constructor would otherwise stop at the zero byte and yield
    // a harmless "a".
    const std::vector<std::string> refused_paths = {
        "", "/media/a", "media/", "a//b", "aux", "nul.txt", "COM9.x", "lpt3", std::string("a\0b", 3)};
    for (const std::string& bad : refused_paths) {
        const auto refused = safe_relative_path(bad);
        ASSERT_FALSE(refused) << bad;
        EXPECT_EQ(refused.error().kind, PackageErrorKind::UnsafePath);
        // The error carries the whole refused path, not just the component at fault.
        EXPECT_EQ(refused.error().detail, bad);
    }
}

}  // namespace
}  // namespace norv
