/*
 * Exercises whole-file reading, copying, replacing and setting aside against real files in a
 * temporary folder. Most cases follow one pattern: prepare the folder, make one call, then compare
 * the content, the mode or error, and the full list of names left behind, which is how a stray
 * temporary file shows. Replacement is tested both as one call and in its two steps, prepare and
 * commit. Some cases change the umask or the working folder, which belong to the whole process,
 * and put them back afterwards.
 */
#include "brund-support/atomic_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <expected>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "atomic_file_internal.h"
#include "brund-test/case_name.h"
#include "brund-test/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using brund::FileAccess;
using brund::test::names_in;
using brund::test::read_file;
using brund::test::TempDir;
using brund::test::write_file;

// Uses lstat, so a symbolic link reports its own mode and not its target's. The result includes
// the file type bits, which is why callers mask it with 07777. If lstat fails, the zeroed struct
// makes it return 0.
mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode;
}

// Sets the umask of the whole process and restores the previous one at the end of the scope, also
// when an ASSERT returns early.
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
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});
}

// Shared expects 0666 with the umask bits removed, so umask 022 gives 0644 and 077 gives 0600.
// OwnerOnly expects 0600 under each umask listed. The old mode of the target must have no
// influence on either.
struct ModeCase {
    FileAccess access;
    mode_t umask;
    mode_t old_mode;
    mode_t expected;
};
void PrintTo(const ModeCase& c, std::ostream* os) {
    *os << (c.access == FileAccess::OwnerOnly ? "owner_only" : "shared") << std::oct << " umask " << c.umask
        << " old " << c.old_mode;
}

class AtomicFileModeTest : public testing::TestWithParam<ModeCase> {};

TEST_P(AtomicFileModeTest, NewFileTakesTheModeOfItsAccess) {
    const ModeCase& c = GetParam();
    ScopedUmask mask(c.umask);
    TempDir dir;
    fs::path target = dir / "secrets.json";
    write_file(target, "old");
    // Set by chmod, which ignores the umask, so the old file has exactly the mode the case names.
    ASSERT_EQ(::chmod(target.c_str(), c.old_mode), 0);
    ASSERT_TRUE(brund::write_file_atomic(target, "new", c.access));
    EXPECT_EQ(mode_of(target) & 07777, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, AtomicFileModeTest,
                         testing::Values(ModeCase{FileAccess::Shared, 022, 0600, 0644},
                                         ModeCase{FileAccess::Shared, 077, 0644, 0600},
                                         ModeCase{FileAccess::Shared, 0, 0600, 0666},
                                         ModeCase{FileAccess::OwnerOnly, 022, 0666, 0600},
                                         ModeCase{FileAccess::OwnerOnly, 0, 0644, 0600},
                                         ModeCase{FileAccess::OwnerOnly, 077, 0600, 0600}),
                         brund::test::CaseName());

TEST(AtomicFile, PrivateFileIsNeverReadableByOthers) {
    // Created 0600 from the start: a looser temporary file chmod-ed later
    // would be readable for a moment.
    ScopedUmask mask(0);
    TempDir dir;
    // Stops at the temporary file to see its mode before any rename; a check of the finished
    // target alone could not show a looser mode in between.
    auto temp = brund::create_temp_beside(dir.path(), dir / "secrets.json", FileAccess::OwnerOnly);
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
    // symlink_status looks at the entry itself. Plain status would follow a link and report a
    // regular file even if the link were still there.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "target")));
    EXPECT_EQ(read_file(dir / "target"), "new");
    EXPECT_EQ(read_file(dir / "elsewhere"), "keep");
}

TEST(AtomicFile, BareNameGoesIntoTheWorkingFolder) {
    TempDir dir;
    // The working folder is shared by the whole process. Both results are kept in variables and
    // asserted after it is restored, because a failing ASSERT returns at once and would leave
    // later tests in the wrong folder.
    fs::path before = fs::current_path();
    fs::current_path(dir.path());
    auto written = brund::write_file_atomic("plain.txt", "x");
    auto temp = brund::create_temp_beside(".", "plain.txt", FileAccess::Shared);
    fs::current_path(before);
    ASSERT_TRUE(written);
    EXPECT_EQ(read_file(dir / "plain.txt"), "x");
    ASSERT_TRUE(temp);
    EXPECT_EQ(temp->path.parent_path(), fs::path("."));
}

TEST(AtomicFile, FailuresLeaveNoTemporaryFile) {
    TempDir dir;
    fs::create_directory(dir / "folder");
    // Gives the folder some content, so the last check can show that the failed replacement left
    // it alone.
    write_file(dir / "folder" / "inner", "");

    auto onto_folder = brund::write_file_atomic(dir / "folder", "x");
    ASSERT_FALSE(onto_folder);
    EXPECT_NE(onto_folder.error().code, 0);

    // Here the parent folder does not exist, so the temporary file cannot be created, whereas the
    // case above gets as far as the rename.
    auto missing_folder = brund::write_file_atomic(dir / "missing" / "file", "x");
    ASSERT_FALSE(missing_folder);
    EXPECT_EQ(missing_folder.error().code, ENOENT);
    EXPECT_EQ(missing_folder.error().message(), "No such file or directory");

    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"folder"});
    EXPECT_EQ(names_in(dir / "folder"), std::vector<std::string>{"inner"});
}

TEST(AtomicFile, RefusesANulInThePath) {
    TempDir dir;
    // Built by appending, since a plain literal would end at the NUL. A system call would see just
    // the part up to "a", so the empty folder at the end proves that no file of that shorter name
    // was written.
    std::string name = (dir / "a").native();
    name += '\0';
    name += "b";
    auto result = brund::write_file_atomic(fs::path(name), "x");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "file name contained an unexpected NUL byte");
    EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(AtomicFile, TemporaryNamesCarryNameProcessCounterAndNanos) {
    TempDir dir;
    // The three groups are the process id, a counter and a nanosecond part, tried here on names
    // such as ".settings.json.123-0-456.tmp".
    std::regex form(R"(\.settings\.json\.(\d+)-(\d+)-(\d+)\.tmp)");
    std::set<std::string> names;
    long last_counter = -1;
    for (int i = 0; i < 3; ++i) {
        auto temp = brund::create_temp_beside(dir.path(), dir / "settings.json", FileAccess::Shared);
        ASSERT_TRUE(temp);
        std::string name = temp->path.filename().string();
        std::smatch m;
        ASSERT_TRUE(std::regex_match(name, m, form)) << name;
        EXPECT_EQ(std::stol(m[1]), ::getpid());
        // The counter has to grow from call to call, though not by one. Starting the comparison at
        // -1 lets a first value of 0 pass.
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

// Counts pieces, not bytes: a two-byte character repeated 64 times gives 128 bytes.
std::string repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

// The limit of 64 counts characters, so 64 two-byte characters survive whole as 128 bytes. An
// ill-formed byte becomes U+FFFD, a trailing slash is ignored, and paths without a usable last
// component give "file". The literals are split before "c" because a hex escape would otherwise
// take that letter as another digit.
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
                         brund::test::CaseName());

TEST(AtomicFile, GivesUpAfterSixteenTakenNames) {
    TempDir dir;
    // Occupies the name that the generator below returns each time, so every attempt collides.
    write_file(dir / ".t.1-1-1.tmp", "taken");
    int attempts = 0;
    auto temp = brund::detail::create_temp_beside_from(dir.path(), dir / "t", FileAccess::Shared, [&] {
        ++attempts;
        return std::string("1-1-1");
    });
    ASSERT_FALSE(temp);
    EXPECT_EQ(temp.error().code, EEXIST);
    EXPECT_EQ(attempts, 16);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{".t.1-1-1.tmp"});

    int calls = 0;
    // The first call returns the taken name and the second a free one, so a single collision must
    // lead to another try and not to an error.
    auto second = brund::detail::create_temp_beside_from(dir.path(), dir / "t", FileAccess::Shared, [&] {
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
    // Each content differs in letter and in length, from 4096 to 4103 bytes, so a mixed or cut-off
    // file would equal none of them. The vector is complete before the first thread starts, and
    // the threads just read it.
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
    // Which writer comes last is open, so any one of the eight contents will do, as long as it is
    // whole.
    std::string final_content = read_file(target);
    EXPECT_NE(std::find(contents.begin(), contents.end(), final_content), contents.end());
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"shared.json"});
}

// ---- reading and replacing ------------------------------------------------------

TEST(ReadFile, ReadsToTheEndWithinTheLimit) {
    TempDir dir;
    write_file(dir / "f", std::string(40'000, 'x') + "end");
    EXPECT_EQ(brund::read_file(dir / "f").value(), std::string(40'000, 'x') + "end");
    // The limit is inclusive: 40,000 plus the 3 bytes of "end" fit into 40,003, while one less
    // gives EFBIG and no shortened content.
    EXPECT_EQ(brund::read_file(dir / "f", 40'003).value().size(), 40'003u);
    auto over = brund::read_file(dir / "f", 40'002);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().code, EFBIG);
    // A file without a size to tell is cut off while it is read.
    EXPECT_FALSE(brund::read_file("/proc/self/status").value().empty());
    EXPECT_EQ(brund::read_file("/proc/self/status", 10).error().code, EFBIG);

    auto missing = brund::read_file(dir / "none");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, ENOENT);
    EXPECT_EQ(missing.error().context, "open " + (dir / "none").string());
}

TEST(ReadFile, ItsDescriptorIsNotInheritedByChildProcesses) {
    // A FIFO keeps the reader's descriptor open until the writer closes.
    TempDir dir;
    const fs::path fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::expected<std::string, brund::IoError> read;
    // Opening a FIFO for reading blocks until someone opens it for writing, and the other way
    // round. The reader therefore needs its own thread, or neither open would return.
    std::thread reader([&] { read = brund::read_file(fifo); });
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    std::vector<int> open_on_fifo;
    // The writer's open can return before the reader's descriptor is visible in this process, so
    // the scan repeats until both ends appear, for about 5 seconds at most (500 times 10 ms).
    for (int attempt = 0; attempt < 500 && open_on_fifo.size() < 2; ++attempt) {
        open_on_fifo.clear();
        for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
            std::error_code ec;
            // The error code keeps this from throwing when a descriptor is closed between the
            // listing and the read; the empty path returned then matches nothing.
            if (fs::read_symlink(entry.path(), ec) == fifo) {
                open_on_fifo.push_back(std::stoi(entry.path().filename().string()));
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::vector<bool> close_on_exec;
    // Read while both descriptors are still open. Once the writer closes, the reader reaches the
    // end of the file and closes its own.
    for (int fd : open_on_fifo) close_on_exec.push_back((::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0);
    EXPECT_EQ(::write(writer, "abc", 3), 3);
    ::close(writer);
    reader.join();
    EXPECT_EQ(read.value(), "abc");
    // The writer's end and the reader's.
    EXPECT_EQ(close_on_exec, std::vector<bool>(2, true));
}

TEST(CopyFile, CopiesTheContentAndThePermissionBits) {
    TempDir dir;
    ScopedUmask mask(022);
    write_file(dir / "from", std::string(100'000, 'x') + "end");
    // A new file under umask 022 would normally get 0644, so finding 0604 on the copy shows that
    // the bits came from the source.
    ASSERT_EQ(::chmod((dir / "from").c_str(), 0604), 0);
    ASSERT_TRUE(brund::copy_file(dir / "from", dir / "to"));
    EXPECT_EQ(read_file(dir / "to"), std::string(100'000, 'x') + "end");
    EXPECT_EQ(mode_of(dir / "to") & 07777, 0604u);

    // Shorter than the copy already there, so any bytes left over from the first round would show.
    write_file(dir / "from", "short");
    ASSERT_TRUE(brund::copy_file(dir / "from", dir / "to"));
    EXPECT_EQ(read_file(dir / "to"), "short");

    fs::create_directory(dir / "folder");
    // A file onto itself gives EEXIST, a folder on either side ENOTSUP, and a missing source or
    // parent folder ENOENT.
    struct Case {
        fs::path from, to;
        int code;
    } refused[] = {
        {dir / "from", dir / "from", EEXIST},          {dir / "missing", dir / "x", ENOENT},
        {dir / "folder", dir / "x", ENOTSUP},          {dir / "from", dir / "folder", ENOTSUP},
        {dir / "from", dir / "missing" / "x", ENOENT},
    };
    for (const auto& c : refused) {
        auto copied = brund::copy_file(c.from, c.to);
        ASSERT_FALSE(copied) << c.from << " " << c.to;
        EXPECT_EQ(copied.error().code, c.code) << c.from << " " << c.to;
    }
    // Copying the file onto itself must not have emptied it, and the refused copies must not have
    // left an "x" behind.
    EXPECT_EQ(read_file(dir / "from"), "short");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"folder", "from", "to"}));
}

struct TempNameCase {
    brund::TempName temp_name;
    const char* pattern;  // of the temporary file's name, for the target "state.json"
    // True for the fixed name alone: after a failed rename that temporary file stays, while the
    // numbered ones are removed.
    bool kept_on_failure;
};
void PrintTo(const TempNameCase& c, std::ostream* os) {
    *os << c.pattern;
}

class ReplaceFileTest : public testing::TestWithParam<TempNameCase> {};

// Preparing writes the full content beside the target, and commit renames it into place. The
// second pass of the loop and the replace_file calls run with a target already present, so both
// creating and replacing are covered.
TEST_P(ReplaceFileTest, ReplacesThroughItsTemporaryName) {
    TempDir dir;
    const fs::path target = dir / "state.json";
    for (auto durability : {brund::Durability::Flushed, brund::Durability::Unflushed}) {
        auto prepared = brund::FileReplacement::prepare(target, "new", durability, FileAccess::Shared,
                                                        GetParam().temp_name);
        ASSERT_TRUE(prepared) << prepared.error().log_text();
        const std::string name = prepared->temp_path().filename().string();
        EXPECT_TRUE(std::regex_match(name, std::regex(GetParam().pattern))) << name;
        EXPECT_EQ(prepared->temp_path().parent_path(), dir.path());
        EXPECT_EQ(read_file(prepared->temp_path()), "new");
        ASSERT_TRUE(prepared->commit());
        EXPECT_EQ(read_file(target), "new");
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"state.json"});
        ASSERT_TRUE(
            brund::replace_file(target, "newer", durability, FileAccess::Shared, GetParam().temp_name));
        EXPECT_EQ(read_file(target), "newer");
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"state.json"});
    }
}

TEST_P(ReplaceFileTest, AFailedRenameLeavesTheTargetAndOnlyAFixedTemporary) {
    TempDir dir;
    // A folder with something in it cannot be replaced by a file, so the temporary file is written
    // and then the rename fails.
    fs::create_directories(dir / "state.json" / "inner");
    auto replaced = brund::replace_file(dir / "state.json", "new", brund::Durability::Unflushed,
                                        FileAccess::Shared, GetParam().temp_name);
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error().context, "replace " + (dir / "state.json").string());
    if (GetParam().kept_on_failure) {
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"state.json", "state.json.tmp"}));
        EXPECT_EQ(read_file(dir / "state.json.tmp"), "new");
    } else {
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"state.json"});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names, ReplaceFileTest,
    testing::Values(TempNameCase{brund::TempName::Hidden, R"(\.state\.json\.\d+-\d+-\d+\.tmp)", false},
                    TempNameCase{brund::TempName::Suffixed, R"(state\.json\.\d+-\d+-\d+\.tmp)", false},
                    TempNameCase{brund::TempName::Fixed, R"(state\.json\.tmp)", true}));

// A failed commit keeps the prepared file, so the same object can commit once the obstacle is
// gone. A further commit after success reports success again. Leaving the scope without a commit
// removes the temporary file and leaves the target as it was.
TEST(FileReplacement, ARenameMayBeTriedAgainAndAnUncommittedOneLeavesNothing) {
    TempDir dir;
    const fs::path target = dir / "counter";
    fs::create_directories(target / "inner");
    {
        auto prepared = brund::FileReplacement::prepare(target, "7\n", brund::Durability::Unflushed);
        ASSERT_TRUE(prepared);
        EXPECT_FALSE(prepared->commit());
        fs::remove_all(target);
        ASSERT_TRUE(prepared->commit());
        EXPECT_TRUE(prepared->commit()) << "once done, it stays done";
    }
    EXPECT_EQ(read_file(target), "7\n");
    {
        auto abandoned = brund::FileReplacement::prepare(target, "8\n", brund::Durability::Unflushed);
        ASSERT_TRUE(abandoned);
        // The target and the temporary file that has not been committed yet.
        EXPECT_EQ(names_in(dir.path()).size(), 2u);
    }
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"counter"});
    EXPECT_EQ(read_file(target), "7\n");
}

// A second hard link tells the two ways apart. Replacing gives the name "a" a new file, so "same"
// keeps the old content; overwriting changes the file that both names share.
TEST(OverwriteFile, WritesTheFileItselfWhereAReplacementMakesANewOne) {
    TempDir dir;
    write_file(dir / "a", "old");
    fs::create_hard_link(dir / "a", dir / "same");
    ASSERT_TRUE(brund::replace_file(dir / "a", "replaced", brund::Durability::Unflushed));
    EXPECT_EQ(read_file(dir / "same"), "old");

    // The replacement has separated the two names, so they are linked again before the next step.
    fs::remove(dir / "same");
    fs::create_hard_link(dir / "a", dir / "same");
    ASSERT_TRUE(brund::overwrite_file(dir / "a", "in place"));
    EXPECT_EQ(read_file(dir / "same"), "in place");
    ASSERT_TRUE(brund::overwrite_file(dir / "new", "made"));
    EXPECT_EQ(read_file(dir / "new"), "made");
    EXPECT_EQ(brund::overwrite_file(dir / "missing" / "x", "").error().context,
              "create " + (dir / "missing" / "x").string());
}

// ---- setting aside ------------------------------------------------------------

constexpr brund::UtcTime stamp_time{1'797'681'242, 500};  // 2026-12-19T11:54:02Z

TEST(SetAside, MovesTheFileToATimeStampedName) {
    TempDir dir;
    write_file(dir / "settings.json", "{broken");
    auto moved = brund::set_aside(dir / "settings.json", "unreadable", stamp_time);
    ASSERT_TRUE(moved) << moved.error().message();
    // The name carries UTC time down to the second; the other field of the stamp, 500, does not
    // appear in it.
    EXPECT_EQ(*moved, dir / "settings.json.unreadable-20261219T115402Z");
    EXPECT_EQ(read_file(*moved), "{broken");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json.unreadable-20261219T115402Z"});
}

TEST(SetAside, NeverOverwritesATakenName) {
    TempDir dir;
    // The plain name and the suffixes 1 and 2 are taken by a file, a folder and a link that points
    // nowhere, so the first free name ends in 3. The dangling link matters because a check that
    // follows links would call its name free.
    write_file(dir / "state.json.corrupt-20261219T115402Z", "earlier");
    fs::create_directory(dir / "state.json.corrupt-20261219T115402Z-1");
    fs::create_symlink(dir / "nowhere", dir / "state.json.corrupt-20261219T115402Z-2");
    write_file(dir / "state.json", "now");

    // Picks a name without moving anything, so set_aside below arrives at the same one.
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
    EXPECT_TRUE(names_in(dir.path()).empty());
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
    // Compared by its start alone, because the process id, counter and nanoseconds that follow
    // differ from run to run.
    EXPECT_TRUE(missing_folder.error().context.starts_with("create " + root + "/missing/.file."))
        << missing_folder.error().context;
    // The context is for logs: the user's text and equality stay the system's.
    EXPECT_EQ(missing_folder.error().message(), "No such file or directory");
    // The right side has no such context, so this holds just because equality leaves the context
    // out.
    EXPECT_EQ(missing_folder.error(), brund::IoError::from_errno(ENOENT));
    EXPECT_EQ(missing_folder.error().log_text(),
              missing_folder.error().context + ": No such file or directory (os error 2)");

    auto moved = brund::set_aside(dir / "state.json", "corrupt", stamp_time);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().context,
              "set aside " + root + "/state.json as " + root + "/state.json.corrupt-20261219T115402Z");
}

}  // namespace
