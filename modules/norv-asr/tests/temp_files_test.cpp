/*
 * Checks on the real file system that temporary names are fresh and that the folder and files made
 * for them are open to their owner alone. Each folder test builds its own environment, so the
 * expected place follows from the variables given there and not from the machine's. The permission
 * checks go through one helper that looks at the path itself.
 */
#include "norv-asr/temp_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "brund-test/temp_dir.h"

namespace norv {
namespace {

namespace fs = std::filesystem;
using brund::test::TempDir;

TEST(TempFilePath, NamesAFreshFileInTheFolder) {
    const fs::path a = temp_file_path("/some/folder", "m4a", "wav");
    const fs::path b = temp_file_path("/some/folder", "m4a", "wav");
    EXPECT_NE(a, b);
    EXPECT_EQ(a.parent_path(), "/some/folder");
    // The part after "norv-m4a-" is a version 4 UUID in lower-case hex: its third group starts
    // with 4, its fourth with 8, 9, a or b.
    EXPECT_TRUE(std::regex_match(a.filename().string(),
                                 std::regex("norv-m4a-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                                            "[0-9a-f]{12}\\.wav")))
        << a;
    EXPECT_FALSE(fs::exists(a));
}

// lstat does not follow links, so a link to a folder fails the S_ISDIR check instead of passing as
// its target.
mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode;
}

TEST(PrivateTempFolder, IsThisUsersOwnAndClosedToOthers) {
    TempDir dir;
    const auto uid = std::to_string(::geteuid());
    struct Case {
        brund::Env::Variables variables;
        fs::path expected;
    };
    // A relative XDG_RUNTIME_DIR is passed over for TMPDIR, and only the folder under TMPDIR
    // carries the user id in its name.
    const Case cases[] = {
        {{{"XDG_RUNTIME_DIR", (dir / "run").string()}, {"TMPDIR", (dir / "tmp").string()}},
         dir / "run" / "norv-speech"},
        {{{"XDG_RUNTIME_DIR", "relative"}, {"TMPDIR", (dir / "tmp").string()}},
         dir / "tmp" / ("norv-speech-" + uid)},
        {{{"TMPDIR", (dir / "tmp").string()}}, dir / "tmp" / ("norv-speech-" + uid)},
    };
    fs::create_directory(dir / "run");
    fs::create_directory(dir / "tmp");
    for (const Case& c : cases) {
        auto folder = private_temp_folder(brund::Env::for_test(c.variables));
        ASSERT_TRUE(folder) << folder.error().message();
        EXPECT_EQ(*folder, c.expected);
        EXPECT_TRUE(S_ISDIR(mode_of(*folder)));
        EXPECT_EQ(mode_of(*folder) & 0777, 0700U);
        // A second call finds the same folder.
        EXPECT_EQ(private_temp_folder(brund::Env::for_test(c.variables)), folder);
    }
}

TEST(PrivateTempFolder, ALinkOrAnOpenFolderInItsPlaceIsNotUsed) {
    TempDir dir;
    const std::string name = "norv-speech-" + std::to_string(::geteuid());
    const brund::Env env = brund::Env::for_test({{"TMPDIR", dir.path().string()}});
    fs::create_directory(dir / "elsewhere");
    fs::create_directory_symlink(dir / "elsewhere", dir / name);
    auto beside_link = private_temp_folder(env);
    ASSERT_TRUE(beside_link) << beside_link.error().message();
    EXPECT_NE(*beside_link, dir / name);
    EXPECT_EQ(beside_link->parent_path(), dir.path());
    EXPECT_EQ(mode_of(*beside_link) & 0777, 0700U);

    // This removes the link and not its target, which frees the name for a real folder.
    fs::remove(dir / name);
    fs::create_directory(dir / name);
    // Set explicitly, because the umask would narrow the mode that create_directory gives.
    fs::permissions(dir / name, fs::perms::all);
    auto beside_open = private_temp_folder(env);
    ASSERT_TRUE(beside_open);
    EXPECT_NE(*beside_open, dir / name);
}

TEST(CreateTempFile, MakesANewPrivateFileOnly) {
    TempDir dir;
    auto file = create_temp_file(dir / "a.wav");
    ASSERT_TRUE(file);
    EXPECT_EQ(mode_of(dir / "a.wav") & 0777, 0600U);
    EXPECT_EQ(create_temp_file(dir / "a.wav").error().kind(), AsrError::Kind::Io);
    // The link dangles: an open that followed it would create "victim".
    fs::create_symlink(dir / "victim", dir / "b.wav");
    EXPECT_EQ(create_temp_file(dir / "b.wav").error().kind(), AsrError::Kind::Io);
    EXPECT_FALSE(fs::exists(dir / "victim"));
}

}  // namespace
}  // namespace norv
