#include "brund-support/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "atomic_file_internal.h"
#include "norv-test/case_name.h"
#include "norv-test/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using brund::FileAccess;
using norv::test::read_file;
using norv::test::TempDir;
using norv::test::write_file;

std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode;
}

class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }

private:
    mode_t old_;
};

TEST(AtomicFile, ReplacesTheTargetAndLeavesNothingElse) {
    TempDir dir;
    fs::path target = dir / "settings.json";
    ASSERT_TRUE(brund::write_file_atomic(target, "first"));
    EXPECT_EQ(read_file(target), "first");
    ASSERT_TRUE(brund::write_file_atomic(target, "second, longer"));
    EXPECT_EQ(read_file(target), "second, longer");
    ASSERT_TRUE(brund::write_file_atomic(target, ""));
    EXPECT_EQ(read_file(target), "");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"settings.json"});
}

struct ModeCase {
    FileAccess access;
    mode_t umask;
    mode_t old_mode;
    mode_t expected;
};
void PrintTo(const ModeCase& c, std::ostream* os) {
    *os << (c.access == FileAccess::owner_only ? "owner_only" : "shared") << std::oct << " umask " << c.umask
        << " old " << c.old_mode;
}

class AtomicFileModeTest : public testing::TestWithParam<ModeCase> {};

TEST_P(AtomicFileModeTest, NewFileTakesTheModeOfItsAccess) {
    const ModeCase& c = GetParam();
    ScopedUmask mask(c.umask);
    TempDir dir;
    fs::path target = dir / "secrets.json";
    write_file(target, "old");
    ASSERT_EQ(::chmod(target.c_str(), c.old_mode), 0);
    ASSERT_TRUE(brund::write_file_atomic(target, "new", c.access));
    EXPECT_EQ(mode_of(target) & 07777, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, AtomicFileModeTest,
                         testing::Values(ModeCase{FileAccess::shared, 022, 0600, 0644},
                                         ModeCase{FileAccess::shared, 077, 0644, 0600},
                                         ModeCase{FileAccess::shared, 0, 0600, 0666},
                                         ModeCase{FileAccess::owner_only, 022, 0666, 0600},
                                         ModeCase{FileAccess::owner_only, 0, 0644, 0600},
                                         ModeCase{FileAccess::owner_only, 077, 0600, 0600}),
                         norv::test::CaseName());

TEST(AtomicFile, PrivateFileIsNeverReadableByOthers) {
    // Created 0600 from the start: a looser temporary file chmod-ed later
    // would be readable for a moment.
    ScopedUmask mask(0);
    TempDir dir;
    auto temp = brund::create_temp_beside(dir.path(), dir / "secrets.json", FileAccess::owner_only);
    ASSERT_TRUE(temp);
    EXPECT_EQ(mode_of(temp->path) & 07777, 0600u);
    ASSERT_TRUE(brund::write_file_atomic_private(dir / "secrets.json", "s"));
    EXPECT_EQ(mode_of(dir / "secrets.json") & 07777, 0600u);
}

TEST(AtomicFile, ReplacesASymbolicLinkInsteadOfFollowingIt) {
    TempDir dir;
    write_file(dir / "elsewhere", "keep");
    fs::create_symlink(dir / "elsewhere", dir / "target");
    ASSERT_TRUE(brund::write_file_atomic(dir / "target", "new"));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "target")));
    EXPECT_EQ(read_file(dir / "target"), "new");
    EXPECT_EQ(read_file(dir / "elsewhere"), "keep");
}

TEST(AtomicFile, BareNameGoesIntoTheWorkingFolder) {
    TempDir dir;
    fs::path before = fs::current_path();
    fs::current_path(dir.path());
    auto written = brund::write_file_atomic("plain.txt", "x");
    auto temp = brund::create_temp_beside(".", "plain.txt", FileAccess::shared);
    fs::current_path(before);
    ASSERT_TRUE(written);
    EXPECT_EQ(read_file(dir / "plain.txt"), "x");
    ASSERT_TRUE(temp);
    EXPECT_EQ(temp->path.parent_path(), fs::path("."));
}

TEST(AtomicFile, FailuresLeaveNoTemporaryFile) {
    TempDir dir;
    fs::create_directory(dir / "folder");
    write_file(dir / "folder" / "inner", "");

    auto onto_folder = brund::write_file_atomic(dir / "folder", "x");
    ASSERT_FALSE(onto_folder);
    EXPECT_NE(onto_folder.error().code, 0);

    auto missing_folder = brund::write_file_atomic(dir / "missing" / "file", "x");
    ASSERT_FALSE(missing_folder);
    EXPECT_EQ(missing_folder.error().code, ENOENT);
    EXPECT_EQ(missing_folder.error().message(), "No such file or directory");

    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"folder"});
    EXPECT_EQ(entries(dir / "folder"), std::vector<std::string>{"inner"});
}

TEST(AtomicFile, RefusesANulInThePath) {
    TempDir dir;
    std::string name = (dir / "a").native();
    name += '\0';
    name += "b";
    auto result = brund::write_file_atomic(fs::path(name), "x");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "file name contained an unexpected NUL byte");
    EXPECT_TRUE(entries(dir.path()).empty());
}

TEST(AtomicFile, TemporaryNamesCarryNameProcessCounterAndNanos) {
    TempDir dir;
    std::regex form(R"(\.settings\.json\.(\d+)-(\d+)-(\d+)\.tmp)");
    std::set<std::string> names;
    long last_counter = -1;
    for (int i = 0; i < 3; ++i) {
        auto temp = brund::create_temp_beside(dir.path(), dir / "settings.json", FileAccess::shared);
        ASSERT_TRUE(temp);
        std::string name = temp->path.filename().string();
        std::smatch m;
        ASSERT_TRUE(std::regex_match(name, m, form)) << name;
        EXPECT_EQ(std::stol(m[1]), ::getpid());
        EXPECT_GT(std::stol(m[2]), last_counter);
        last_counter = std::stol(m[2]);
        EXPECT_LT(std::stol(m[3]), 1'000'000'000);
        names.insert(name);
    }
    EXPECT_EQ(names.size(), 3u);
}

struct NamePartCase {
    std::string target;
    std::string expected;
};
void PrintTo(const NamePartCase& c, std::ostream* os) {
    *os << c.expected;
}

class TempNamePartTest : public testing::TestWithParam<NamePartCase> {};

TEST_P(TempNamePartTest, TakesTheFinalComponent) {
    EXPECT_EQ(brund::detail::temp_name_part(GetParam().target), GetParam().expected);
}

std::string repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(Cases, TempNamePartTest,
                         testing::Values(NamePartCase{"/home/u/.config/norv/settings.json", "settings.json"},
                                         NamePartCase{"settings.json", "settings.json"},
                                         NamePartCase{"/a/" + repeat("x", 70), repeat("x", 64)},
                                         NamePartCase{"/a/" + repeat("\xc3\xa9", 70), repeat("\xc3\xa9", 64)},
                                         NamePartCase{"/a/b\xff"
                                                      "c",
                                                      "b\xef\xbf\xbd"
                                                      "c"},
                                         NamePartCase{"/a/name/", "name"}, NamePartCase{"/a/..", "file"},
                                         NamePartCase{"/", "file"}),
                         norv::test::CaseName());

TEST(AtomicFile, GivesUpAfterSixteenTakenNames) {
    TempDir dir;
    write_file(dir / ".t.1-1-1.tmp", "taken");
    int attempts = 0;
    auto temp = brund::detail::create_temp_beside_from(dir.path(), dir / "t", FileAccess::shared, [&] {
        ++attempts;
        return std::string("1-1-1");
    });
    ASSERT_FALSE(temp);
    EXPECT_EQ(temp.error().code, EEXIST);
    EXPECT_EQ(attempts, 16);
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{".t.1-1-1.tmp"});

    int calls = 0;
    auto second = brund::detail::create_temp_beside_from(dir.path(), dir / "t", FileAccess::shared, [&] {
        return std::string(calls++ == 0 ? "1-1-1" : "1-2-1");
    });
    ASSERT_TRUE(second);
    EXPECT_EQ(second->path, dir / ".t.1-2-1.tmp");
}

TEST(AtomicFile, ConcurrentWritersOfOneTargetEachLandWhole) {
    TempDir dir;
    fs::path target = dir / "shared.json";
    std::vector<std::thread> threads;
    std::vector<std::string> contents;
    for (int i = 0; i < 8; ++i) {
        contents.push_back(std::string(4096 + i, static_cast<char>('a' + i)));
    }
    std::atomic<int> failures{0};
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            for (int round = 0; round < 10; ++round) {
                if (!brund::write_file_atomic(target, contents[i])) {
                    ++failures;
                }
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(failures, 0);
    std::string final_content = read_file(target);
    EXPECT_NE(std::find(contents.begin(), contents.end(), final_content), contents.end());
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"shared.json"});
}

// ---- setting aside ------------------------------------------------------------

constexpr brund::UtcTime stamp_time{1'797'681'242, 500};  // 2026-12-19T11:54:02Z

TEST(SetAside, MovesTheFileToATimeStampedName) {
    TempDir dir;
    write_file(dir / "settings.json", "{broken");
    auto moved = brund::set_aside(dir / "settings.json", "unreadable", stamp_time);
    ASSERT_TRUE(moved) << moved.error().message();
    EXPECT_EQ(*moved, dir / "settings.json.unreadable-20261219T115402Z");
    EXPECT_EQ(read_file(*moved), "{broken");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"settings.json.unreadable-20261219T115402Z"});
}

TEST(SetAside, NeverOverwritesATakenName) {
    TempDir dir;
    write_file(dir / "state.json.corrupt-20261219T115402Z", "earlier");
    fs::create_directory(dir / "state.json.corrupt-20261219T115402Z-1");
    fs::create_symlink(dir / "nowhere", dir / "state.json.corrupt-20261219T115402Z-2");
    write_file(dir / "state.json", "now");

    EXPECT_EQ(brund::aside_path(dir / "state.json", "corrupt", stamp_time),
              dir / "state.json.corrupt-20261219T115402Z-3");
    auto moved = brund::set_aside(dir / "state.json", "corrupt", stamp_time);
    ASSERT_TRUE(moved) << moved.error().message();
    EXPECT_EQ(*moved, dir / "state.json.corrupt-20261219T115402Z-3");
    EXPECT_EQ(read_file(*moved), "now");
    EXPECT_EQ(read_file(dir / "state.json.corrupt-20261219T115402Z"), "earlier");
    EXPECT_FALSE(fs::exists(dir / "state.json"));
}

TEST(SetAside, AMissingFileIsAnError) {
    TempDir dir;
    auto moved = brund::set_aside(dir / "state.json", "corrupt", stamp_time);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().code, ENOENT);
    EXPECT_TRUE(entries(dir.path()).empty());
}

TEST(AtomicFile, ErrorsNameTheStepAndTheFile) {
    TempDir dir;
    fs::create_directory(dir / "folder");
    write_file(dir / "folder" / "inner", "");
    const std::string root = dir.path().string();

    auto onto_folder = brund::write_file_atomic(dir / "folder", "x");
    ASSERT_FALSE(onto_folder);
    EXPECT_EQ(onto_folder.error().context, "replace " + root + "/folder");

    auto missing_folder = brund::write_file_atomic(dir / "missing" / "file", "x");
    ASSERT_FALSE(missing_folder);
    EXPECT_TRUE(missing_folder.error().context.starts_with("create " + root + "/missing/.file."))
        << missing_folder.error().context;
    // The context is for logs: the user's text and equality stay the system's.
    EXPECT_EQ(missing_folder.error().message(), "No such file or directory");
    EXPECT_EQ(missing_folder.error(), brund::IoError::from_errno(ENOENT));
    EXPECT_EQ(missing_folder.error().log_text(),
              missing_folder.error().context + ": No such file or directory (os error 2)");

    auto moved = brund::set_aside(dir / "state.json", "corrupt", stamp_time);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().context,
              "set aside " + root + "/state.json as " + root + "/state.json.corrupt-20261219T115402Z");
}

}  // namespace
