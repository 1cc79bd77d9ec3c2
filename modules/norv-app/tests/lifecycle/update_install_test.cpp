/*
 * Installs updates over a real file in a temporary folder and checks its content, its mode, the
 * folders left behind and the log. The fixture lays out an app folder, a temporary folder and a
 * cache folder, and the installer's environment names the last two as places for the running file
 * to be moved to. Plain bytes become the new app as they are, while a gzip archive is unpacked for
 * the entry to install. The moved_aside hook runs between moving the old file out and writing the
 * new one, so a test can look at or upset that moment. Failures are checked to leave the previous
 * app in place or, where that cannot be done, to name where it is.
 */
#include "norv-app/lifecycle/update_install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "brund-test/program.h"
#include "brund-test/temp_dir.h"
#include "brund-test/unprivileged.h"
#include "install_fixture.h"

namespace norv::updater {
namespace {

namespace fs = std::filesystem;
using Kind = UpdaterError::Kind;
using brund::test::read_file;
using brund::test::write_file;
using test::mode_of;
using test::names_starting;

const std::string previous_app = "#!/bin/sh\necho previous\n";

// A program folder holding norv.AppImage, and a temporary folder and a
// cache folder on the same file system.
class AppImageInstallTest : public testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(app_folder_);
        fs::create_directories(tmp_);
        fs::create_directories(cache_);
        write_file(app_, previous_app);
        fs::permissions(app_, fs::perms(0755));
    }

    // The temporary folder is tried before the cache, and the app's own folder comes last. The
    // variables are fixed here so that the machine's own folders are not used.
    Installer installer(std::string kind = "appimage") {
        return {
            .env = test::logging_env({{"TMPDIR", tmp_.string()}, {"XDG_CACHE_HOME", cache_.string()}}, log_),
            .package_kind = std::move(kind)};
    }

    // A gzip tar archive of `files` (path, content), in this order.
    std::string tar_gz(const std::vector<std::pair<std::string, std::string>>& files) {
        const fs::path source = root_ / "archive-source";
        // Clears out what an earlier call left, since the calls within a test share this folder.
        fs::remove_all(source);
        std::vector<std::string> command = {"tar", "-czf", (root_ / "bundle.tar.gz").string(), "-C",
                                            source.string()};
        for (const auto& [path, content] : files) {
            // Also creates the source folder again after the removal above, as the parent of a
            // file at the top level.
            fs::create_directories((source / path).parent_path());
            write_file(source / path, content);
            // Files are named one by one, so the archive holds them in the given order. Packing
            // the whole folder would leave the order to the file system, and "first entry" would
            // mean nothing.
            command.push_back(path);
        }
        auto packed = brund::test::run_program(command);
        EXPECT_TRUE(packed) << packed.error();
        return read_file(root_ / "bundle.tar.gz");
    }

    // Looks in the three places where an installation may make its folders. The names share one
    // prefix, so backups and unpacking folders are both found.
    void expect_no_temp_folders() {
        EXPECT_TRUE(names_starting(tmp_, "vessa_").empty());
        EXPECT_TRUE(names_starting(cache_, "vessa_").empty());
        EXPECT_TRUE(names_starting(app_folder_, "vessa_").empty());
    }

    brund::test::TempDir root_;
    fs::path app_folder_ = root_ / "apps";
    fs::path app_ = app_folder_ / "norv.AppImage";
    fs::path tmp_ = root_ / "tmp";
    fs::path cache_ = root_ / "cache";
    std::shared_ptr<test::LogLines> log_ = std::make_shared<test::LogLines>();
};

TEST_F(AppImageInstallTest, TheNewFileTakesThePlaceAndModeOfTheRunningOne) {
    const std::string update = brund::test::random_bytes(300'000, 3);
    ASSERT_TRUE(updater_install(installer(), app_, update));
    EXPECT_EQ(read_file(app_), update);
    EXPECT_EQ(mode_of(app_), 0755u);
    expect_no_temp_folders();
    // The log line tells which way was taken: plain bytes are "rewriting", an archive is
    // "extracting".
    EXPECT_EQ(log_->messages(), std::vector<std::string>{"rewriting AppImage"});
}

// Only the folder needs to be writable: the file is moved, not written.
TEST_F(AppImageInstallTest, AReadOnlyAppImageInAWritableFolderIsReplaced) {
    fs::permissions(app_, fs::perms(0555));
    const Installer in = installer();
    // Root is not held back by permission bits, so the installation runs without privileges;
    // otherwise the test would prove nothing.
    brund::test::as_unprivileged(root_.path(), [&] {
        ASSERT_TRUE(updater_install(in, app_, "new version"));
        EXPECT_EQ(read_file(app_), "new version");
        // The new file takes over the read-only mode 0555 too, not just the usual 0755.
        EXPECT_EQ(mode_of(app_), 0555u);
    });
    expect_no_temp_folders();
}

TEST_F(AppImageInstallTest, AGzipArchiveGivesItsFirstAppImageEntry) {
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> files;
        std::optional<std::string> installed;  // none: AppImageNotInArchive
    };
    // The extension has to end the name and match in case, so App.appimage and App.AppImage.txt
    // are both passed over. Of several matches the first in the archive wins.
    const std::vector<Case> cases = {
        {"second entry", {{"docs/readme.txt", "read me"}, {"bin/App.AppImage", "new app"}}, "new app"},
        {"first of two", {{"a/First.AppImage", "first"}, {"b/Second.AppImage", "second"}}, "first"},
        {"lower case extension", {{"App.appimage", "new app"}}, std::nullopt},
        {"no AppImage", {{"docs/readme.txt", "read me"}}, std::nullopt},
        {"extension inside the name", {{"App.AppImage.txt", "new app"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows that succeed replace the app, so its content is put back before each row. The mode
        // is not set again and has to survive from row to row.
        write_file(app_, previous_app);
        const auto result = updater_install(installer(), app_, tar_gz(c.files));
        if (c.installed) {
            ASSERT_TRUE(result) << result.error().message();
            EXPECT_EQ(read_file(app_), *c.installed);
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().message(), "binary for the current target not found in the archive");
            EXPECT_EQ(read_file(app_), previous_app);
        }
        EXPECT_EQ(mode_of(app_), 0755u);
        expect_no_temp_folders();
    }
}

// A link in the archive named like an AppImage would make the program file
// a link to anywhere; only a regular file's content is taken.
TEST_F(AppImageInstallTest, ALinkNamedLikeAnAppImageIsPassedOver) {
    const fs::path source = root_ / "linked";
    fs::create_directories(source);
    // The link goes into the archive before the real file, so taking the first matching name
    // without looking at the entry's type would pick the link.
    fs::create_symlink("/etc/passwd", source / "Evil.AppImage");
    write_file(source / "Real.AppImage", "real");
    ASSERT_TRUE(brund::test::run_program({"tar", "-czf", (root_ / "l.tar.gz").string(), "-C", source.string(),
                                          "Evil.AppImage", "Real.AppImage"}));
    ASSERT_TRUE(updater_install(installer(), app_, read_file(root_ / "l.tar.gz")));
    // Asked separately because reading the file would follow a link and not show it.
    EXPECT_FALSE(fs::is_symlink(app_));
    EXPECT_EQ(read_file(app_), "real");
}

TEST_F(AppImageInstallTest, AFailedUnpackingPutsThePreviousAppBack) {
    // Random bytes hardly compress, so cutting the archive in half falls inside the content of the
    // entry. The entry is then found by name and fails while being written, after the running app
    // has been moved out.
    const std::string whole = tar_gz({{"App.AppImage", brund::test::random_bytes(400'000, 9)}});
    struct Case {
        std::string name;
        std::string bytes;
        Kind kind;
    };
    // The two rows fail at different points. The cut archive breaks while an entry is being
    // unpacked, a file system error; the noise passes as an archive by its first bytes but yields
    // no entry, so the app is reported as not found.
    const std::vector<Case> cases = {
        {"archive cut short", whole.substr(0, whole.size() / 2), Kind::FileSystem},
        {"gzip header on noise", "\x1f\x8b\x08" + brund::test::random_bytes(1000, 4),
         Kind::AppImageNotInArchive},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = updater_install(installer(), app_, c.bytes);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, c.kind) << result.error().message();
        EXPECT_EQ(read_file(app_), previous_app);
        EXPECT_EQ(mode_of(app_), 0755u);
        expect_no_temp_folders();
    }
    EXPECT_EQ(log_->messages().front(), "extracting AppImage");
}

TEST_F(AppImageInstallTest, AFolderOnAnotherFileSystemIsPassedOver) {
    struct stat here {
    }, shm{};
    // Files cannot be renamed from one file system to another, which is why such a place is of no
    // use for the backup. The test needs two devices and is skipped when /dev/shm is missing or
    // lies on the same one.
    if (::stat("/dev/shm", &shm) != 0 || ::stat(root_.path().c_str(), &here) != 0 ||
        shm.st_dev == here.st_dev)
        GTEST_SKIP() << "no second file system at /dev/shm";
    // An array and not a pointer to a literal, because mkdtemp writes the final name over the X
    // characters.
    char elsewhere_template[] = "/dev/shm/norv-install-XXXXXX";
    ASSERT_NE(::mkdtemp(elsewhere_template), nullptr);
    const fs::path elsewhere = elsewhere_template;
    Installer in = installer();
    in.env = test::logging_env({{"TMPDIR", elsewhere.string()}, {"XDG_CACHE_HOME", cache_.string()}}, log_);
    std::vector<std::string> seen_in_cache;
    // Lists the cache while the old app is out of its place; afterwards the backup folder is gone
    // and the choice could no longer be seen.
    in.moved_aside = [&] { seen_in_cache = names_starting(cache_, "vessa_current_app"); };
    const auto result = updater_install(in, app_, "new version");
    // Listed and removed before the first ASSERT on the result, which could leave the test early.
    // This folder lies outside root_, so the fixture does not clean it up.
    const auto left_elsewhere = brund::test::names_in(elsewhere);
    fs::remove_all(elsewhere);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(read_file(app_), "new version");
    EXPECT_TRUE(left_elsewhere.empty());
    ASSERT_EQ(seen_in_cache.size(), 1u);
    // The folder name is the prefix followed by six more characters.
    EXPECT_EQ(seen_in_cache[0].size(), std::string("vessa_current_app").size() + 6);
    expect_no_temp_folders();
}

// The folder turns read-only once the running file has been moved out: the
// new file cannot be written and the old one cannot go back, so it stays
// where it is and the error says where.
TEST_F(AppImageInstallTest, APreviousAppThatCannotGoBackIsKeptAndNamed) {
    Installer in = installer();
    // From here on the app folder takes no new entries, which stops both the writing of the new
    // file and the return of the old one.
    in.moved_aside = [&] { fs::permissions(app_folder_, fs::perms(0555)); };
    brund::test::as_unprivileged(root_.path(), [&] {
        const auto result = updater_install(in, app_, "new version");
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, Kind::PreviousAppLeft);
        const auto kept = names_starting(tmp_, "vessa_current_app");
        ASSERT_EQ(kept.size(), 1u);
        const fs::path backup = tmp_ / kept[0] / "current_app.AppImage";
        EXPECT_EQ(result.error().message(),
                  "failed to install the update and to restore the previous app, which was left at " +
                      backup.string());
        EXPECT_EQ(read_file(backup), previous_app);
        EXPECT_FALSE(fs::exists(app_));
    });
    // Reached even if an ASSERT fails above, since that returns only from the lambda. Entries
    // cannot be removed from a folder without write permission, so it is given back for the
    // cleanup.
    fs::permissions(app_folder_, fs::perms(0755));
}

TEST_F(AppImageInstallTest, FailuresBeforeTheMoveLeaveEverythingAsItWas) {
    const fs::path missing = app_folder_ / "gone.AppImage";
    const auto no_app = updater_install(installer(), missing, "new");
    ASSERT_FALSE(no_app);
    EXPECT_EQ(no_app.error().kind, Kind::FileSystem);

    // A place that refuses the temporary folder ends the installation: the
    // later places are not tried.
    fs::permissions(tmp_, fs::perms(0555));
    const Installer in = installer();
    // The temporary folder exists but takes no entries. That ends the attempt with an error,
    // although the cache would have worked; a place that does not exist is passed over instead.
    brund::test::as_unprivileged(root_.path(), [&] {
        const auto refused = updater_install(in, app_, "new");
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, Kind::FileSystem);
        EXPECT_EQ(read_file(app_), previous_app);
    });
    fs::permissions(tmp_, fs::perms(0755));
    expect_no_temp_folders();
}

// A place that is not there is passed over.
TEST_F(AppImageInstallTest, AMissingPlaceIsPassedOver) {
    // Neither the temporary folder nor the cache exists, so the app's own folder, the last place,
    // has to hold the backup.
    Installer in = installer();
    in.env = test::logging_env(
        {{"TMPDIR", (root_ / "no-such-folder").string()}, {"XDG_CACHE_HOME", (root_ / "no-cache").string()}},
        log_);
    std::vector<std::string> used;
    in.moved_aside = [&] { used = names_starting(app_folder_, "vessa_current_app"); };
    ASSERT_TRUE(updater_install(in, app_, "new"));
    EXPECT_EQ(used.size(), 1u);
    EXPECT_EQ(read_file(app_), "new");
    expect_no_temp_folders();
}

TEST_F(AppImageInstallTest, APackageOfTheWrongKindIsRefusedUntouched) {
    struct Case {
        std::string kind;
        std::string bytes;
        bool warned;
    };
    const std::string rpm_head = "\xED\xAB\xEE\xDB";
    // The second row stops one byte short of "debian-binary". The third starts like an rpm package
    // but is just 4 + 92 = 96 bytes long, and the fourth is a Debian head given to the rpm kind.
    // The first text is split after \x7f because the E would otherwise be read as another hex
    // digit.
    const std::vector<Case> cases = {
        {"deb",
         "\x7f"
         "ELF an AppImage, not a Debian package",
         true},
        {"deb", "!<arch>\ndebian-binar", true},
        {"rpm", rpm_head + std::string(92, 'r'), false},
        {"rpm", "!<arch>\ndebian-binary" + std::string(200, 'd'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind + " " + std::to_string(c.bytes.size()));
        // The log is shared by the rows, so it is emptied to compare only what this row writes.
        log_->events.clear();
        const auto result = updater_install(installer(c.kind), app_, c.bytes);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), "invalid updater binary format");
        // Only the deb kind logs a warning; the rpm kind returns the same error silently.
        EXPECT_EQ(log_->messages(), c.warned ? std::vector<std::string>{"update is not a valid deb package"}
                                             : std::vector<std::string>{});
        EXPECT_EQ(read_file(app_), previous_app);
        expect_no_temp_folders();
    }
}

TEST(TempDirCandidates, SystemFolderThenCacheThenTheAppsFolder) {
    const fs::path app = "/opt/apps/norv.AppImage";
    struct Case {
        brund::Env::Variables variables;
        std::vector<fs::path> expected;
    };
    // An empty TMPDIR counts as unset and gives /tmp. A relative XDG_CACHE_HOME is ignored in
    // favour of .cache under HOME, and with neither of them the cache is left out. The app's
    // folder is always last, so the list is never empty.
    const std::vector<Case> cases = {
        {{{"TMPDIR", "/scratch"}, {"XDG_CACHE_HOME", "/c"}, {"HOME", "/home/u"}},
         {"/scratch", "/c", "/opt/apps"}},
        {{{"XDG_CACHE_HOME", "relative"}, {"HOME", "/home/u"}}, {"/tmp", "/home/u/.cache", "/opt/apps"}},
        {{{"TMPDIR", ""}}, {"/tmp", "/opt/apps"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(temp_dir_candidates(brund::Env::for_test(c.variables), app), c.expected);
}

}  // namespace
}  // namespace norv::updater
