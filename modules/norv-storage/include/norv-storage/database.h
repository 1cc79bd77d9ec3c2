// The handle of the meeting database: one writer connection behind a lock,
// a pool of read-only reader connections, and the status of the background
// integrity check. Copies share one state; any thread may use a copy.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "norv-storage/error.h"

namespace brund::sqlite {
class Connection;
}

namespace norv {

struct IntegrityOutcome {
    enum class Kind { Healthy, Repaired, Damaged };
    Kind kind = Kind::Healthy;
    std::string message;  // Damaged only

    static IntegrityOutcome healthy() { return {Kind::Healthy, {}}; }
    static IntegrityOutcome repaired() { return {Kind::Repaired, {}}; }
    static IntegrityOutcome damaged(std::string message) { return {Kind::Damaged, std::move(message)}; }
    friend bool operator==(const IntegrityOutcome&, const IntegrityOutcome&) = default;
};

struct IntegrityStatus {
    enum class Kind { NotStarted, Running, Done };
    Kind kind = Kind::NotStarted;
    std::optional<IntegrityOutcome> outcome;  // Done: empty when the check ended without one
};

// Readers and the writer wait this long for locks of other connections.
inline constexpr int busy_timeout_ms = 5000;
// At most this many idle reader connections are kept.
inline constexpr std::size_t max_idle_readers = 5;
// A call that needs the writer waits at most this long for another thread
// to release it, then fails; the same patience as with other connections.
inline constexpr std::chrono::milliseconds writer_wait{busy_timeout_ms};

namespace storage_detail {
struct DatabaseFactory;
}

// The value type of a transaction body's result.
template <typename F>
using TransactionValue = typename std::invoke_result_t<F, brund::sqlite::Connection&>::value_type;

// Handles come only from open_database, open_database_with_backups and
// open_database_read_only.
//
// No nesting: a body works on the connection it is given and does not call
// the handle (or a repository function on it) again. The writer is held
// while a write body, a with_locked_writer body or, on a handle without a
// reader pool, a read body runs; a call from inside one of these that needs
// the writer answers an error at once instead of waiting for itself.
// (A read nested in a body on a handle with a pool takes a reader of its
// own and does not see the body's uncommitted writes.)
//
// Every call that needs the writer (writes, with_locked_writer, reads
// without a pool) waits at most writer_wait for another thread to release
// it and then fails with StorageError::Database.
//
// An exception that leaves a body is stopped here: the open transaction is
// rolled back, a reader connection is closed instead of pooled, and the
// call answers StorageError::Database "internal error: {what}".
class Database {
public:
    // Bodies get the connection, already inside the transaction where the
    // call opens one.
    using Body = std::function<StorageResult<void>(brund::sqlite::Connection&)>;

    bool has_writer() const;
    bool has_reader_pool() const;
    std::size_t idle_reader_count() const;

    // One read transaction: a pooled reader (or, without a pool, the writer
    // under its lock) inside BEGIN DEFERRED, always rolled back.
    StorageResult<void> run_read(const Body& body) const;
    // One write transaction on the writer under its lock: BEGIN IMMEDIATE,
    // body, COMMIT; rolled back on failure. ReadOnly without a writer.
    StorageResult<void> run_write(const Body& body) const;

    // The two calls repository operations are made of: most operations are
    // exactly one of them, and the headers name those that are a sequence of
    // several. As run_read and run_write, for a body that returns a value or
    // a StorageError; the value is the call's.
    template <typename F>
    StorageResult<TransactionValue<F>> read_transaction(F&& body) const;
    template <typename F>
    StorageResult<TransactionValue<F>> write_transaction(F&& body) const;

    // The writer under its lock, no transaction opened (ReadOnly without a
    // writer). Writes of other threads wait until `body` returns; a
    // transaction `body` leaves open is rolled back.
    StorageResult<void> with_locked_writer(const Body& body) const;
    // A pooled reader, no transaction opened; ReadOnly without a pool. A
    // connection `body` leaves inside a transaction is closed, not pooled.
    StorageResult<void> with_pooled_reader(const Body& body) const;

    IntegrityStatus integrity_status() const;
    // Replaces the status and wakes every waiter.
    void publish_integrity_status(IntegrityStatus status) const;

    // Blocks while the check runs; no outcome for a check that was never
    // started or ended without one.
    std::optional<IntegrityOutcome> wait_integrity_result() const;
    // Waits at most `timeout` while the check runs and answers the status
    // then: still Running when the time passed first.
    IntegrityStatus wait_integrity_result_for(std::chrono::milliseconds timeout) const;

private:
    friend struct storage_detail::DatabaseFactory;
    struct State;

    Database() = default;

    // run_read or run_write, carrying out the value `body` returns.
    using Run = StorageResult<void> (Database::*)(const Body&) const;
    template <typename F>
    StorageResult<TransactionValue<F>> run_for_value(Run run, F&& body) const;

    std::shared_ptr<State> state_;
};

template <typename F>
StorageResult<TransactionValue<F>> Database::run_for_value(Run run, F&& body) const {
    using T = TransactionValue<F>;
    if constexpr (std::is_void_v<T>) {
        return (this->*run)([&](brund::sqlite::Connection& c) { return body(c); });
    } else {
        std::optional<T> value;
        auto r = (this->*run)([&](brund::sqlite::Connection& c) -> StorageResult<void> {
            auto v = body(c);
            if (!v) return std::unexpected(std::move(v).error());
            value.emplace(std::move(*v));
            return {};
        });
        if (!r) return std::unexpected(std::move(r).error());
        return std::move(*value);
    }
}

template <typename F>
StorageResult<TransactionValue<F>> Database::read_transaction(F&& body) const {
    return run_for_value(&Database::run_read, std::forward<F>(body));
}

template <typename F>
StorageResult<TransactionValue<F>> Database::write_transaction(F&& body) const {
    return run_for_value(&Database::run_write, std::forward<F>(body));
}

// A handle without writer whose pool already holds one reader on `path`.
// A missing file fails with "Read-only open failed: no database at {}".
StorageResult<Database> open_database_read_only(const std::string& path);

}  // namespace norv
