/*
 * Opens and ends a SQLite transaction with plain SQL, conn_ being emptied before either ending so
 * that a second commit or rollback does nothing.
 */
#include "brund-sqlite/transaction.h"

namespace brund::sqlite {

void rollback_if_open(Connection& conn) {
    if (!conn.is_autocommit()) (void)conn.execute_batch("ROLLBACK");
}

Result<Transaction> Transaction::begin(Connection& conn, TransactionKind kind) {
    const char* begin = kind == TransactionKind::Immediate   ? "BEGIN IMMEDIATE"
                        : kind == TransactionKind::Exclusive ? "BEGIN EXCLUSIVE"
                                                             : "BEGIN DEFERRED";
    if (auto r = conn.execute_batch(begin); !r) return std::unexpected(std::move(r).error());
    return Transaction(conn);
}

Result<void> Transaction::commit() {
    Connection* conn = std::exchange(conn_, nullptr);
    if (!conn) return {};
    auto committed = conn->execute_batch("COMMIT");
    // A COMMIT that fails, as on a deferred foreign key, can leave the transaction open with
    // autocommit off; it is then rolled back, while the caller still gets the COMMIT's error.
    rollback_if_open(*conn);
    return committed;
}

void Transaction::rollback() {
    if (Connection* conn = std::exchange(conn_, nullptr)) rollback_if_open(*conn);
}

}  // namespace brund::sqlite
