// A writer killed at random moments never loses a transaction it saw
// committed, and never leaves a damaged file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "brund-support/try.h"
#include "brund-test/temp_dir.h"
#include "names_internal.h"
#include "norv-storage/open.h"

namespace norv {
namespace {

namespace sq = brund::sqlite;

// The writer's first report, before any meeting id (ids start at 1).
constexpr std::int64_t kOpened = 0;

void report(int fd, std::int64_t value) {
    if (::write(fd, &value, sizeof value) != sizeof value) _exit(5);
}

[[noreturn]] void writer_child(const std::string& path, int report_fd) {
    auto db = open_database_with_backups(path);
    if (!db) _exit(3);
    report(report_fd, kOpened);
    for (;;) {
        auto id = write_transaction(*db, [](Connection& c) -> StorageResult<std::int64_t> {
            BRUND_TRY(
                c.execute("INSERT INTO meetings (title, started_at, template, created_at) VALUES "
                          "('crash', '2025-01-01 00:00:00.000', 'general', '2025-01-01 00:00:00.000')"));
            const auto meeting = c.last_insert_rowid();
            for (int i = 0; i < 20; ++i) {
                BRUND_TRY(c.execute(
                    "INSERT INTO transcript_segments (meeting_id, speaker_label, start_ms, end_ms, text) "
                    "VALUES (?, 'me', ?, ?, 'segment text for the crash test')",
                    meeting, i * 1000, i * 1000 + 900));
            }
            return meeting;
        });
        if (!id) _exit(4);
        // Reported only once the commit has returned.
        report(report_fd, *id);
    }
}

TEST(CrashSafety, KilledWriterKeepsEveryCommittedMeeting) {
    brund::test::TempDir dir;
    const std::string path = (dir / "norv.sqlite").string();
    std::mt19937 random(12345);
    std::set<std::int64_t> committed;
    for (int round = 0; round < 24; ++round) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(fds[0]);
            writer_child(path, fds[1]);
        }
        ::close(fds[1]);
        // The kill comes a random time into the writing, not into the open,
        // however slowly a loaded machine opens the file.
        std::int64_t id = -1;
        const bool opened = ::read(fds[0], &id, sizeof id) == sizeof id && id == kOpened;
        if (opened) std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % 80));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(opened) << "the writer did not open the database, exit status " << WEXITSTATUS(status);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself with " << WEXITSTATUS(status);
        while (::read(fds[0], &id, sizeof id) == sizeof id) committed.insert(id);
        ::close(fds[0]);

        auto c = sq::Connection::open(path);
        ASSERT_TRUE(c);
        auto check = c->query_all("PRAGMA integrity_check", sq::text_column0);
        ASSERT_TRUE(check) << check.error().text();
        ASSERT_EQ(*check, std::vector<std::string>{"ok"}) << "round " << round;
        auto ids = c->query_all("SELECT id FROM meetings", sq::int64_column0);
        ASSERT_TRUE(ids);
        std::set<std::int64_t> stored(ids->begin(), ids->end());
        for (auto m : committed)
            ASSERT_TRUE(stored.contains(m)) << "meeting " << m << " lost in round " << round;
        auto partial = c->query_row(
            "SELECT count(*) FROM meetings m WHERE (SELECT count(*) FROM transcript_segments s WHERE "
            "s.meeting_id = m.id) <> 20",
            sq::int64_column0);
        EXPECT_EQ(*partial, 0) << "a transaction was stored in part";
    }
    EXPECT_GT(committed.size(), 20u);
}

}  // namespace
}  // namespace norv
