// Transactions on a connection: one object that begins in its factory,
// commits when asked and rolls back when it goes while still open, also
// when an exception unwinds past it.
#pragma once

#include <expected>
#include <type_traits>
#include <utility>

#include "brund-sqlite/sqlite.h"

namespace brund::sqlite {

enum class TransactionKind { Deferred, Immediate, Exclusive };

// ROLLBACK when the connection is inside a transaction; a failing ROLLBACK
// is ignored. For connections handed back by code that may have left one
// open.
void rollback_if_open(Connection& conn);

class [[nodiscard]] Transaction {
public:
    // BEGIN DEFERRED, BEGIN IMMEDIATE or BEGIN EXCLUSIVE on `conn`, which
    // must outlive the transaction.
    static Result<Transaction> begin(Connection& conn, TransactionKind kind);

    Transaction(Transaction&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}
    Transaction& operator=(Transaction&&) = delete;
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction() { rollback(); }

    // COMMIT. When it fails, a transaction SQLite left open is rolled back:
    // either way the transaction is over.
    Result<void> commit();
    // Ends the transaction with rollback_if_open; nothing once it is over.
    void rollback();

private:
    explicit Transaction(Connection& conn) : conn_(&conn) {}

    Connection* conn_;  // none once the transaction is over
};

// BEGIN, body(Connection&) -> expected<T, E> (E constructible from Error),
// COMMIT. A failing body or COMMIT rolls back and returns the first error;
// an exception from the body rolls back and goes on.
template <typename F>
auto with_transaction(Connection& conn, TransactionKind kind, F&& body)
    -> std::invoke_result_t<F, Connection&> {
    auto transaction = Transaction::begin(conn, kind);
    if (!transaction) return std::unexpected(std::move(transaction).error());
    auto result = body(conn);
    if (!result) return result;
    if (auto committed = transaction->commit(); !committed)
        return std::unexpected(std::move(committed).error());
    return result;
}

}  // namespace brund::sqlite
