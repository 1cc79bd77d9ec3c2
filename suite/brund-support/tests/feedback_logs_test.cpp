/*
 * Checks how recent log files of one folder are gathered into a single text of limited size. Each
 * test writes files with chosen ages against a fixed now and compares the collected text with
 * headings and contents built by hand. Age decides which files count and in what order they
 * appear, while the size budget decides how much of them is kept.
 */
#include "brund-support/feedback_logs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "brund-test/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using brund::collect_feedback_logs;
using brund::UtcTime;
using brund::test::TempDir;
using brund::test::write_file;

constexpr UtcTime now{1'800'000'000, 0};
constexpr std::int64_t day = 86'400;

// A log file whose modification time lies `age` seconds before `now`.
void log_file(const fs::path& path, std::string_view content, std::int64_t age) {
    write_file(path, content);
    // Writing sets the modification time to the present, so the age has to be put on after the
    // content.
    const timespec times[2] = {{now.seconds - age, 0}, {now.seconds - age, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

std::string heading(std::string_view name) {
    return "===== " + std::string(name) + " =====\n";
}

TEST(FeedbackLogs, NothingRecentGivesTheEmptyText) {
    TempDir dir;
    EXPECT_EQ(collect_feedback_logs(dir / "missing", std::nullopt, now), "");
    EXPECT_EQ(collect_feedback_logs(dir.path(), std::nullopt, now), "");
    // One second over seven days is already too old; the next test keeps a file of exactly seven
    // days.
    log_file(dir / "old.log", "old\n", 7 * day + 1);
    EXPECT_EQ(collect_feedback_logs(dir.path(), std::nullopt, now), "");
}

TEST(FeedbackLogs, SectionsComeOldestFirstBetweenSeparators) {
    TempDir dir;
    // The files are not created in order of age, so the expected order can only come from their
    // times. One line feed goes between sections: "oldest" ends without one and gets just that,
    // while "middle\n" is followed by a blank line. Nothing is added after the last section, and a
    // time ahead of now sorts as the newest.
    log_file(dir / "norv.log", "newest\n", 10);
    log_file(dir / "norv.log.1", "middle\n", 3 * day);
    log_file(dir / "crash", "oldest", 7 * day);  // no extension filter; exactly seven days counts
    log_file(dir / "ancient.log", "too old\n", 8 * day);
    log_file(dir / "future.log", "ahead", -60);
    EXPECT_EQ(collect_feedback_logs(dir.path(), std::nullopt, now),
              heading("crash") + "oldest\n" + heading("norv.log.1") + "middle\n\n" + heading("norv.log") +
                  "newest\n\n" + heading("future.log") + "ahead");

    TempDir single;
    log_file(single / "norv.log", "one line\n", 0);
    EXPECT_EQ(collect_feedback_logs(single.path(), std::nullopt, now), heading("norv.log") + "one line\n");
}

TEST(FeedbackLogs, LinksFoldersAndUnreadableFilesAreLeftOutWithoutTakingBudget) {
    TempDir dir;
    TempDir elsewhere;
    log_file(elsewhere / "secret.log", "not for the report\n", 0);
    fs::create_symlink(elsewhere / "secret.log", dir / "link.log");
    fs::create_directory(dir / "folder.log");
    log_file(dir / "norv.log", "kept\n", 5);
    // This file is newer than norv.log, and 600'000 bytes are about enough to use up the budget.
    // If its size were charged although it can't be read, norv.log would lose its room.
    log_file(dir / "locked.log", std::string(600'000, 'x'), 1);
    ::chmod((dir / "locked.log").c_str(), 0);
    if (::geteuid() == 0) fs::remove(dir / "locked.log");  // root reads it all the same
    EXPECT_EQ(collect_feedback_logs(dir.path(), std::nullopt, now), heading("norv.log") + "kept\n");
}

TEST(FeedbackLogs, AFileBeyondTheRoomKeepsItsEndFromALineStart) {
    TempDir dir;
    // Lines of 100 bytes with a two-byte letter, so some cut would land inside one.
    std::string line = std::string(97, 'a') + "\xc3\xa9\n";
    std::string big;
    for (int i = 0; big.size() < 700'000; ++i) big += line;
    log_file(dir / "norv.log", big, 0);
    log_file(dir / "older.log", "older\n", 60);
    const std::string excerpt = collect_feedback_logs(dir.path(), std::nullopt, now);

    // The newest file alone fills the budget: nothing older is included.
    ASSERT_EQ(excerpt.rfind(heading("norv.log"), 0), 0u) << excerpt.substr(0, 80);
    const std::string kept = excerpt.substr(heading("norv.log").size());
    EXPECT_LE(kept.size(), brund::feedback_log_budget - heading("norv.log").size());
    // Moving the cut forward to the next line start drops at most 99 bytes of a 100-byte line, so
    // the kept part is less than one line short of the room.
    EXPECT_GT(kept.size(), brund::feedback_log_budget - heading("norv.log").size() - line.size());
    EXPECT_EQ(kept.substr(0, line.size()), line);
    // What is kept must be the unbroken tail of the file, with nothing altered in it.
    EXPECT_EQ(big.substr(big.size() - kept.size()), kept);

    // Without a line feed in the window the cut moves only to a character start.
    TempDir flat;
    std::string letters;
    while (letters.size() < 600'000) letters += "\xc3\xa9";
    // The leading "x" makes the size odd, 600'001 bytes, and puts each two-byte letter at an odd
    // position. A tail that starts on a letter therefore has an even size, which is what the check
    // below looks for.
    log_file(flat / "norv.log", "x" + letters, 0);
    const std::string cut =
        collect_feedback_logs(flat.path(), std::nullopt, now).substr(heading("norv.log").size());
    EXPECT_EQ(cut.size() % 2, 0u);
    EXPECT_EQ(cut.substr(0, 2), "\xc3\xa9");
    EXPECT_LE(cut.size(), brund::feedback_log_budget - heading("norv.log").size());
}

TEST(FeedbackLogs, TheHomeFolderIsMaskedAndIllFormedBytesReplaced) {
    // A missing home, or one of "/", masks nothing; replacing "/" would turn each slash of a path
    // into a tilde. The replacement works on text and not on whole path parts, so "/home/username"
    // becomes "~name". The byte 0xff can't occur in UTF-8 and turns into the three bytes of
    // U+FFFD.
    struct Case {
        std::optional<std::string> home;
        std::string content;
        std::string shown;
    } cases[] = {
        {"/home/user", "/home/user/.config and /home/username\n", "~/.config and ~name\n"},
        {"/", "/etc/norv\n", "/etc/norv\n"},
        {std::nullopt, "/home/user\n", "/home/user\n"},
        {"/home/user", "bad \xff byte\n", "bad \xef\xbf\xbd byte\n"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        log_file(dir / "norv.log", c.content, 0);
        EXPECT_EQ(collect_feedback_logs(dir.path(), c.home, now), heading("norv.log") + c.shown) << c.content;
    }
}

}  // namespace
