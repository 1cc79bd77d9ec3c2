/*
 * Runs the Database handle through its awkward cases: bodies that throw, connections handed back
 * with a transaction still open, calls nested on one thread, a writer held by another thread, and
 * waits on the integrity status. Most cases share a fixture with two handles on one file, one with
 * a reader pool and one whose reads go through the writer. They usually end by adding a meeting
 * and counting the rows, which shows both that abandoned work was rolled back and that the writer
 * is free again.
 */
#include "norv-storage/database.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>

#include "brund-support/try.h"
#include "brund-test/temp_dir.h"
#include "database_internal.h"
#include "norv-storage/open.h"
#include "test_support.h"

namespace norv {
namespace {

namespace fs = std::filesystem;
namespace sq = brund::sqlite;
using namespace std::chrono_literals;
using test::must;

// This is also why the fixture's members start as closed handles and get their real ones in the
// constructor body.
static_assert(!std::is_default_constructible_v<Database>, "handles come from the open functions only");

// Constants fill the columns, so it can run repeatedly and each committed run raises the count by
// exactly one.
constexpr const char* insert_sql =
    "INSERT INTO meetings (title, started_at, template, created_at) VALUES ('m', 0, 't', 0)";

enum class Handle { Pooled, WriterOnly };

// A migrated file, and a handle on it either as the open makes it or with a
// writer and no reader pool (reads then take the writer).
class HandleTest : public testing::Test {
protected:
    HandleTest() {
        // The order matters: this open brings the file to its schema, and the plain connection
        // below relies on the tables being there. Waiting for the integrity result keeps the check
        // from overlapping with the cases.
        pooled_ = must(open_database_with_backups(path().string()));
        pooled_.wait_integrity_result();
        writer_only_ = storage_detail::make_database(test::open_plain(path().string()), std::nullopt);
    }
    fs::path path() const { return dir_ / "norv.sqlite"; }
    const Database& handle(Handle kind) const { return kind == Handle::Pooled ? pooled_ : writer_only_; }

    // Goes through a read transaction of the handle, so on the pooled handle it uses a reader and
    // on the other one the writer. It therefore cannot be called on the writer-only handle from
    // inside a body that holds the writer.
    std::int64_t meetings(const Database& db) {
        return must(db.read_transaction([](Connection& c) -> StorageResult<std::int64_t> {
            return BRUND_TRY(c.query_row("SELECT count(*) FROM meetings", sq::int64_column0));
        }));
    }
    void add_meeting(const Database& db) {
        must(db.write_transaction(
            [](Connection& c) -> StorageResult<void> { return c.execute_batch(insert_sql); }));
    }

    // Declared before the handles so that it is destroyed after them, once their connections to
    // the file inside it are closed.
    brund::test::TempDir dir_;
    Database pooled_ = storage_detail::closed_database();
    Database writer_only_ = storage_detail::closed_database();
};

// ---- exceptions ---------------------------------------------------------------

using Call = std::function<StorageResult<void>(const Database&,
                                               const std::function<StorageResult<void>(Connection&)>&)>;

// The call under test is stored as a function that takes the body, so one test can send the same
// throwing body through each entry point.
struct ThrowCase {
    const char* label;
    Handle handle;
    Call call;
};

void PrintTo(const ThrowCase& c, std::ostream* os) {
    *os << c.label;
}

class BodyThrows : public HandleTest, public testing::WithParamInterface<ThrowCase> {};

TEST_P(BodyThrows, IsAnInternalErrorRolledBackAndTheHandleGoesOn) {
    const Database& db = handle(GetParam().handle);
    auto r = GetParam().call(db, [](Connection& c) -> StorageResult<void> {
        // Part of the transaction where the connection may write; a
        // read-only reader refuses it.
        (void)c.execute_batch(insert_sql);
        throw std::length_error("boom");
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), StorageError::Kind::Database);
    // The exception's own text is kept behind a fixed prefix, and the caller gets an ordinary
    // error result instead of the exception.
    EXPECT_EQ(r.error().message(), "internal error: boom");
    EXPECT_EQ(meetings(db), 0) << "rolled back";
    // A transaction left open or a writer still held would make this write fail, so a count of 1
    // proves more than the rollback alone.
    add_meeting(db);
    EXPECT_EQ(meetings(db), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, BodyThrows,
    testing::Values(ThrowCase{"Write", Handle::Pooled,
                              [](const Database& db, const auto& body) { return db.run_write(body); }},
                    ThrowCase{"WriteWithoutPool", Handle::WriterOnly,
                              [](const Database& db, const auto& body) { return db.run_write(body); }},
                    ThrowCase{"Read", Handle::Pooled,
                              [](const Database& db, const auto& body) { return db.run_read(body); }},
                    ThrowCase{"ReadOnTheWriter", Handle::WriterOnly,
                              [](const Database& db, const auto& body) { return db.run_read(body); }},
                    ThrowCase{"LockedWriterInItsOwnTransaction", Handle::Pooled,
                              [](const Database& db, const auto& body) {
                                  // The locked writer comes without a transaction, so this case
                                  // begins its own before the body throws. The rollback must then
                                  // come from the handle finding the connection still inside a
                                  // transaction.
                                  return db.with_locked_writer([&](Connection& c) -> StorageResult<void> {
                                      BRUND_TRY(c.execute_batch("BEGIN IMMEDIATE"));
                                      return body(c);
                                  });
                              }},
                    ThrowCase{
                        "PooledReader", Handle::Pooled,
                        [](const Database& db, const auto& body) { return db.with_pooled_reader(body); }}),
    [](const testing::TestParamInfo<ThrowCase>& info) { return info.param.label; });

TEST_F(HandleTest, AReaderWhoseBodyThrewIsNotPooledAgain) {
    (void)meetings(pooled_);
    const auto idle = pooled_.idle_reader_count();
    // The read above leaves at least one reader idle. Without that, idle - 1 below would wrap
    // around, as the count is unsigned.
    ASSERT_GE(idle, 1u);
    auto r = pooled_.run_read([](Connection&) -> StorageResult<void> { throw std::runtime_error("boom"); });
    ASSERT_FALSE(r);
    // The body ran on one of the idle readers, and that reader was closed instead of being
    // returned, so the count drops by one.
    EXPECT_EQ(pooled_.idle_reader_count(), idle - 1);
}

TEST_F(HandleTest, AnExceptionOfAnotherTypeStillRollsBackAndFreesTheWriter) {
    // An int is not derived from std::exception, so it is not turned into an error result but
    // travels on to the caller. The rollback and the release of the writer still have to happen on
    // the way out.
    EXPECT_THROW((void)pooled_.run_write([](Connection& c) -> StorageResult<void> {
        BRUND_TRY(c.execute_batch(insert_sql));
        throw 7;
    }),
                 int);
    add_meeting(pooled_);
    EXPECT_EQ(meetings(pooled_), 1);
}

// ---- connections handed back inside a transaction -------------------------------

TEST_F(HandleTest, AReaderLeftInsideATransactionIsClosedNotPooled) {
    (void)meetings(pooled_);
    const auto idle = pooled_.idle_reader_count();
    must(pooled_.with_pooled_reader([](Connection& c) -> StorageResult<void> {
        // In SQLite a plain BEGIN is deferred and holds no snapshot until the first read, so the
        // SELECT is needed to create the state this case is about.
        BRUND_TRY(c.execute_batch("BEGIN"));
        BRUND_TRY(c.query_row("SELECT count(*) FROM meetings", sq::int64_column0));  // takes a snapshot
        return {};
    }));
    EXPECT_EQ(pooled_.idle_reader_count(), idle - 1);
    add_meeting(pooled_);
    // A reader still holding the snapshot from before the insert would count 0 here instead of 1.
    for (std::size_t i = 0; i < max_idle_readers; ++i) {
        EXPECT_EQ(meetings(pooled_), 1) << "every pooled reader sees the latest write";
    }
}

TEST_F(HandleTest, ATransactionLeftOpenOnTheLockedWriterIsRolledBack) {
    // The body reports success, so the rollback does not depend on an error. If the transaction
    // stayed open, its write lock would block the next write.
    must(pooled_.with_locked_writer([](Connection& c) -> StorageResult<void> {
        BRUND_TRY(c.execute_batch("BEGIN IMMEDIATE"));
        return c.execute_batch(insert_sql);
    }));
    add_meeting(pooled_);
    EXPECT_EQ(meetings(pooled_), 1) << "the abandoned insert is gone, the next write works";
}

// ---- nesting ----------------------------------------------------------------------

struct NestCase {
    const char* label;
    Handle handle;
    Call outer;
    std::function<StorageResult<void>(const Database&)> inner;
};

// The nested bodies do nothing, so an error can only come from asking for the connection.
StorageResult<void> empty_read(const Database& db) {
    return db.run_read([](Connection&) -> StorageResult<void> { return {}; });
}
StorageResult<void> empty_write(const Database& db) {
    return db.run_write([](Connection&) -> StorageResult<void> { return {}; });
}

void PrintTo(const NestCase& c, std::ostream* os) {
    *os << c.label;
}

class NestedCall : public HandleTest, public testing::WithParamInterface<NestCase> {};

// The inner result is kept outside the body while the outer call reports success. This shows that
// the refusal goes to the nested caller alone and does not spoil the call around it.
TEST_P(NestedCall, ThatNeedsTheHeldWriterAnswersAnErrorAtOnce) {
    const Database& db = handle(GetParam().handle);
    std::optional<StorageResult<void>> inner;
    const auto start = std::chrono::steady_clock::now();
    auto outer = GetParam().outer(db, [&](Connection&) -> StorageResult<void> {
        inner = GetParam().inner(db);
        return {};
    });
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << "no wait for itself";
    ASSERT_TRUE(outer) << outer.error().message();
    // Checks both that the nested call was reached and that it failed; an empty optional would
    // mean the body never ran.
    ASSERT_TRUE(inner && !*inner);
    EXPECT_EQ(inner->error().message(),
              "nested database call: this thread already holds the database writer");
    add_meeting(db);
    EXPECT_EQ(meetings(db), 1);
}

// Without a pool reads need the writer too, so even a read inside a read conflicts. On the pooled
// handle the conflicts are writes nested in something that already holds the writer.
INSTANTIATE_TEST_SUITE_P(
    Calls, NestedCall,
    testing::Values(
        NestCase{"ReadInWriteWithoutPool", Handle::WriterOnly,
                 [](const Database& db, const auto& body) { return db.run_write(body); }, empty_read},
        NestCase{"ReadInReadWithoutPool", Handle::WriterOnly,
                 [](const Database& db, const auto& body) { return db.run_read(body); }, empty_read},
        NestCase{"WriteInWrite", Handle::Pooled,
                 [](const Database& db, const auto& body) { return db.run_write(body); }, empty_write},
        NestCase{"WriteInLockedWriter", Handle::Pooled,
                 [](const Database& db, const auto& body) { return db.with_locked_writer(body); },
                 empty_write}),
    [](const testing::TestParamInfo<NestCase>& info) { return info.param.label; });

// The nested read runs on a second connection, which sees the last committed state: 0 rows while
// the insert is pending and 1 after the commit.
TEST_F(HandleTest, AReadNestedInAWriteOnAPooledHandleTakesAReaderOfItsOwn) {
    std::optional<std::int64_t> seen;
    must(pooled_.run_write([&](Connection& c) -> StorageResult<void> {
        BRUND_TRY(c.execute_batch(insert_sql));
        seen = meetings(pooled_);
        return {};
    }));
    EXPECT_EQ(seen, 0) << "the write was not committed yet";
    EXPECT_EQ(meetings(pooled_), 1);
}

// ---- waiting for the writer --------------------------------------------------------

TEST_F(HandleTest, AWriterHeldPastTheWaitAnswersATimeout) {
    // The short wait keeps the case quick and also fixes the number in the expected message.
    storage_detail::DatabaseFactory::set_writer_wait(pooled_, 100ms);
    // The first promise tells this thread that the writer is really taken, and the second keeps it
    // taken until the timeout has been seen. No sleep has to guess the timing.
    std::promise<void> held, release;
    std::thread holder([&] {
        (void)pooled_.with_locked_writer([&](Connection&) -> StorageResult<void> {
            held.set_value();
            release.get_future().wait();
            return {};
        });
    });
    held.get_future().wait();
    bool ran = false;
    const auto start = std::chrono::steady_clock::now();
    auto r = pooled_.run_write([&](Connection&) -> StorageResult<void> {
        ran = true;
        return {};
    });
    const auto waited = std::chrono::steady_clock::now() - start;
    // The holder is released and joined before the first ASSERT, which returns from the test on
    // failure. Destroying a thread that is still joinable would end the whole program.
    release.set_value();
    holder.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), StorageError::Kind::Database);
    EXPECT_EQ(r.error().message(), "timed out after 100 ms waiting for the database writer");
    EXPECT_FALSE(ran);
    // The lower bound shows that the call really waited, and the upper one leaves room for a slow
    // machine.
    EXPECT_GE(waited, 100ms);
    EXPECT_LT(waited, 2s);
    add_meeting(pooled_);
    EXPECT_EQ(meetings(pooled_), 1);
}

TEST_F(HandleTest, AWriterFreedWithinTheWaitIsTaken) {
    storage_detail::DatabaseFactory::set_writer_wait(pooled_, 5s);
    std::promise<void> held;
    std::thread holder([&] {
        (void)pooled_.with_locked_writer([&](Connection&) -> StorageResult<void> {
            held.set_value();
            // The writer stays held for 50 ms after the signal, far less than the 5 s allowed, so
            // the write below normally has to wait and then succeeds.
            std::this_thread::sleep_for(50ms);
            return {};
        });
    });
    held.get_future().wait();
    add_meeting(pooled_);
    holder.join();
    EXPECT_EQ(meetings(pooled_), 1);
}

// ---- the integrity status -------------------------------------------------------------

TEST(IntegrityWait, WithADeadlineAnswersTheStatusWhenTheTimePassesOrTheCheckEnds) {
    const Database db = storage_detail::closed_database();
    // A check that never started has nothing to wait for, so the answer comes without using the 10
    // seconds.
    EXPECT_EQ(db.wait_integrity_result_for(10s).kind, IntegrityStatus::Kind::NotStarted) << "no wait";
    db.publish_integrity_status({IntegrityStatus::Kind::Running, std::nullopt});
    auto start = std::chrono::steady_clock::now();
    // While the check is running the deadline ends the wait, and the caller gets the Running
    // status rather than an error.
    EXPECT_EQ(db.wait_integrity_result_for(50ms).kind, IntegrityStatus::Kind::Running);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
    std::thread publisher([&] {
        std::this_thread::sleep_for(20ms);
        db.publish_integrity_status({IntegrityStatus::Kind::Done, IntegrityOutcome::repaired()});
    });
    start = std::chrono::steady_clock::now();
    const auto status = db.wait_integrity_result_for(10s);
    publisher.join();
    // The status is published after about 20 ms. Returning well before the 10 s deadline shows
    // that publishing wakes the waiting thread.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(status.kind, IntegrityStatus::Kind::Done);
    EXPECT_EQ(status.outcome, IntegrityOutcome::repaired());
}

}  // namespace
}  // namespace norv
