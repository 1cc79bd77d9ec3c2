/*
 * Checks on in-memory databases that a transaction ends exactly once, whether by commit, by going
 * out of scope, or through with_transaction when its body fails or throws. After each ending the
 * tests look at two things: autocommit, which is off while a transaction is open, and the rows
 * left in table t.
 */
#include "brund-sqlite/transaction.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <stdexcept>

namespace brund::sqlite {
namespace {

Connection memory_connection() {
    auto conn = Connection::open(":memory:");
    if (!conn) throw std::runtime_error(conn.error().text());
    return std::move(*conn);
}

// An empty table gives NULL from group_concat, which coalesce turns into "", so that a full
// rollback can be compared as text.
std::string rows(Connection& db) {
    return db.query_row("SELECT coalesce(group_concat(a), '') FROM t", text_column0).value();
}

TEST(SqliteTransaction, EndsOnceCommittedOrRolledBackWhenItGoes) {
    auto db = memory_connection();
    ASSERT_TRUE(db.execute_batch("CREATE TABLE t (a INTEGER)"));
    {
        auto tx = Transaction::begin(db, TransactionKind::Immediate);
        ASSERT_TRUE(tx);
        ASSERT_TRUE(db.execute("INSERT INTO t VALUES (1)"));
        EXPECT_FALSE(db.is_autocommit());
    }
    EXPECT_TRUE(db.is_autocommit());
    // No commit was called, so leaving the scope rolled the insert back.
    EXPECT_EQ(rows(db), "");
    {
        auto tx = Transaction::begin(db, TransactionKind::Deferred);
        ASSERT_TRUE(tx);
        ASSERT_TRUE(db.execute("INSERT INTO t VALUES (2)"));
        ASSERT_TRUE(tx->commit());
        // Over after the commit: going away rolls nothing back, and a later
        // transaction of the same connection is not touched.
        ASSERT_TRUE(db.execute_batch("BEGIN; INSERT INTO t VALUES (3);"));
    }
    // The transaction opened by hand is still running: tx gave up its connection at the commit, so
    // its destructor had nothing to roll back.
    EXPECT_FALSE(db.is_autocommit());
    ASSERT_TRUE(db.execute_batch("COMMIT"));
    EXPECT_EQ(rows(db), "2,3");
}

TEST(SqliteTransaction, AFailedCommitRollsBack) {
    auto db = memory_connection();
    // The reference is deferred, so the insert passes and the violation comes up at COMMIT, which
    // is the only way here to make commit itself fail.
    ASSERT_TRUE(
        db.execute_batch("PRAGMA foreign_keys = ON;"
                         "CREATE TABLE p (id INTEGER PRIMARY KEY);"
                         "CREATE TABLE t (a INTEGER REFERENCES p(id) DEFERRABLE INITIALLY DEFERRED);"));
    auto tx = Transaction::begin(db, TransactionKind::Immediate);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(db.execute("INSERT INTO t VALUES (7)"));  // checked only at COMMIT
    auto committed = tx->commit();
    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.error().extended_code(), SQLITE_CONSTRAINT_FOREIGNKEY);
    // SQLite keeps the transaction open after such a COMMIT, so autocommit is back on only because
    // commit rolls back afterwards.
    EXPECT_TRUE(db.is_autocommit());
    EXPECT_EQ(rows(db), "");
}

TEST(SqliteTransaction, ABeginThatFailsLeavesTheOpenTransactionAlone) {
    auto db = memory_connection();
    ASSERT_TRUE(db.execute_batch("CREATE TABLE t (a INTEGER); BEGIN; INSERT INTO t VALUES (1);"));
    // BEGIN fails inside an open transaction, and no Transaction object comes out of it whose
    // destructor could roll back the outer one. Row 1 can therefore still be committed.
    auto nested = Transaction::begin(db, TransactionKind::Deferred);
    ASSERT_FALSE(nested);
    EXPECT_EQ(nested.error().text(), "cannot start a transaction within a transaction");
    EXPECT_FALSE(db.is_autocommit());
    ASSERT_TRUE(db.execute_batch("COMMIT"));
    EXPECT_EQ(rows(db), "1");
}

TEST(SqliteTransaction, FailingBodyRollsBackAndCommitKeeps) {
    auto db = memory_connection();
    ASSERT_TRUE(db.execute_batch("CREATE TABLE t (a INTEGER)"));
    // The body reports failure through its Result. The insert before it succeeded, so the rollback
    // has something to undo.
    auto failed = with_transaction(db, TransactionKind::Immediate, [](Connection& c) -> Result<int> {
        if (auto r = c.execute("INSERT INTO t VALUES (1)"); !r) return std::unexpected(r.error());
        return std::unexpected(Error::from_code(SQLITE_ABORT, std::string("stop")));
    });
    ASSERT_FALSE(failed);
    // The body's own error comes back unchanged, and the rollback does not replace it.
    EXPECT_EQ(failed.error().text(), "stop");
    EXPECT_TRUE(db.is_autocommit());
    auto ok = with_transaction(db, TransactionKind::Immediate, [](Connection& c) -> Result<int> {
        if (auto r = c.execute("INSERT INTO t VALUES (2)"); !r) return std::unexpected(r.error());
        return 2;
    });
    ASSERT_TRUE(ok);
    // Row 1 went with the failed body, so only 2 is left.
    EXPECT_EQ(*db.query_row("SELECT group_concat(a) FROM t", text_column0), "2");

    // An exception leaves through with_transaction, and the open transaction is rolled back on the
    // way.
    EXPECT_THROW(with_transaction(db, TransactionKind::Deferred,
                                  [](Connection& c) -> Result<int> {
                                      (void)c.execute("INSERT INTO t VALUES (3)");
                                      throw std::runtime_error("boom");
                                  }),
                 std::runtime_error);
    EXPECT_TRUE(db.is_autocommit());
    // Still the one row from the successful call: 3 was inserted before the throw and is gone.
    EXPECT_EQ(*db.query_row("SELECT count(*) FROM t", int64_column0), 1);
}

}  // namespace
}  // namespace brund::sqlite
