// A writer killed at random moments never loses a transaction it saw
// committed, and never leaves a damaged file. The writer is this test
// program in a child mode.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "brund-support/spawn.h"
#include "brund-support/try.h"
#include "brund-test/child_process.h"
#include "brund-test/temp_dir.h"
#include "names_internal.h"
#include "norv-storage/open.h"

namespace norv {
namespace {

namespace sq = brund::sqlite;

// The writer's first report, before any meeting id (ids start at 1).
constexpr std::int64_t opened_report = 0;

bool report(int fd, std::int64_t value) {
    return ::write(fd, &value, sizeof value) == sizeof value;
}

// Opens the database at arguments[0] and stores meetings until it is killed,
// reporting on stdout each id once its commit has returned.
NORV_TEST_CHILD_MODE(crash_writer) {
    // The reports keep the pipe to themselves; anything else printed goes to stderr.
    const int report_fd = ::dup(1);
    if (report_fd < 0 || ::dup2(2, 1) < 0) return 6;
    auto db = open_database_with_backups(arguments.at(0));
    if (!db) return 3;
    if (!report(report_fd, opened_report)) return 5;
    for (;;) {
        auto id = db->write_transaction([](Connection& c) -> StorageResult<std::int64_t> {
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
        if (!id) return 4;
        if (!report(report_fd, *id)) return 5;
    }
}

TEST(CrashSafety, KilledWriterKeepsEveryCommittedMeeting) {
    brund::test::TempDir dir;
    const std::string path = (dir / "norv.sqlite").string();
    std::mt19937 random(12345);
    std::set<std::int64_t> committed;
    for (int round = 0; round < 24; ++round) {
        auto child = brund::test::start_child("crash_writer", {path}, {.output = brund::Stdio::pipe()});
        ASSERT_TRUE(child) << child.error().message();
        const int reports = child->output().get();
        // The kill comes a random time into the writing, not into the open and
        // not before the first commit, however slowly a loaded machine writes.
        std::int64_t id = -1;
        const bool opened = ::read(reports, &id, sizeof id) == sizeof id && id == opened_report;
        if (opened && ::read(reports, &id, sizeof id) == sizeof id) committed.insert(id);
        if (opened) std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % 80));
        const auto killed = child->kill(SIGKILL);  // also reaches a writer that has ended, not reaped
        ASSERT_TRUE(killed) << killed.error().message();
        const auto status = child->wait();
        ASSERT_TRUE(status) << status.error().message();
        ASSERT_TRUE(opened) << "the writer did not open the database: " << *status;
        ASSERT_EQ(status->kind, brund::ExitStatus::Kind::Killed)
            << "the writer stopped by itself: " << *status;
        while (::read(reports, &id, sizeof id) == sizeof id) committed.insert(id);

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
