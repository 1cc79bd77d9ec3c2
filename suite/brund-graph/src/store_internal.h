// Shared pieces of the store operations: the handles' connection, opening
// and migrating a store file, typed date-time reads of a row and the body
// shape of every write.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <exception>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>

#include "brund-graph/log.h"
#include "brund-graph/store.h"
#include "brund-sqlite/sqlite.h"
#include "brund-sqlite/transaction.h"
#include "brund-support/try.h"

namespace brund::graph {

// One read-write connection behind a mutex. A holder that unwinds with an
// exception poisons it; the handle then stays unusable.
class StoreConnection {
public:
    // `poisoned_text` is the reason a poisoned connection answers with.
    StoreConnection(std::unique_ptr<sqlite::Connection> db, std::string poisoned_text);
    ~StoreConnection();

    // Exclusive use of the connection, from lock() only: it unlocks a mutex
    // that lock() took.
    class Guard {
    public:
        Guard(Guard&& other) noexcept;
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard();
        sqlite::Connection& db() const { return *owner_->db_; }

    private:
        friend class StoreConnection;
        // `owner.mutex_` is already locked by this thread.
        explicit Guard(StoreConnection& owner);

        StoreConnection* owner_;
        int uncaught_;
    };

    // Blocks until the mutex is free; a poisoned connection gives
    // StoreUnavailable with the poisoned text.
    std::expected<Guard, GraphError> lock();
    const std::string& poisoned_text() const { return poisoned_text_; }

private:
    const std::string poisoned_text_;
    std::mutex mutex_;
    bool poisoned_ = false;                   // guarded by mutex_
    std::unique_ptr<sqlite::Connection> db_;  // guarded by mutex_
};

// Creates (mode 0600) and migrates the store. A file that SQLite reports as
// not a database or corrupt is set aside as "{name}.damaged-{UTC time}" (never
// overwritten) and a new store is created in its place.
std::expected<std::unique_ptr<sqlite::Connection>, GraphError> store_open_migrate(
    const Env& env, const std::filesystem::path& path, std::span<const StoreMigration> migrations);

// Applies the list's missing migrations through brund::sqlite::Migrator: a
// store with data is copied first, and the marker stands while they run.
std::expected<void, GraphError> migrations_run(const Env& env, sqlite::Connection& db,
                                               const std::filesystem::path& path,
                                               std::span<const StoreMigration> migrations);

std::optional<UtcTime> datetime_from_value(const sqlite::Row& row, int index);
std::expected<UtcTime, GraphError> row_get_datetime(const sqlite::Row& row, std::string_view name);
std::expected<std::optional<UtcTime>, GraphError> row_get_optional_datetime(const sqlite::Row& row,
                                                                            std::string_view name);

inline constexpr auto core_lock_wait = std::chrono::seconds(10);

// Stores other programs share are opened read-only by readers.
inline const sqlite::OpenOptions read_only_options{
    sqlite::OpenFlags::ReadOnly | sqlite::OpenFlags::Uri | sqlite::OpenFlags::NoMutex, std::nullopt};

template <class T>
struct expected_value;
template <class T>
struct expected_value<std::expected<T, GraphError>> {
    using type = T;
};

// Runs `locked`, which takes a connection guard. An exception that passes
// the guard poisons the connection; here it stops, is logged, and becomes
// StoreUnavailable with `poisoned_text`, the answer every later use of that
// handle gets too.
template <class Locked>
auto poisoned_on_exception(const Env& env, std::string_view poisoned_text, Locked&& locked)
    -> std::invoke_result_t<Locked&> {
    try {
        return locked();
    } catch (const std::exception& e) {
        log_event(env, LogLevel::Error,
                  fmt::format("store connection poisoned by an exception: {}", e.what()));
        return std::unexpected(GraphError::store_unavailable(std::string(poisoned_text)));
    }
}

// Connection mutex, BEGIN IMMEDIATE, the statements, COMMIT or ROLLBACK.
// Statements that throw are rolled back and poison the connection.
template <class Statements>
auto transaction(const Env& env, StoreConnection& conn, Statements& statements)
    -> std::invoke_result_t<Statements&, sqlite::Connection&> {
    using Result = std::invoke_result_t<Statements&, sqlite::Connection&>;
    return poisoned_on_exception(env, conn.poisoned_text(), [&]() -> Result {
        auto guard = conn.lock();
        if (!guard) return std::unexpected(guard.error());
        return sqlite::with_transaction(guard->db(), sqlite::TransactionKind::Immediate, statements);
    });
}

// One write of the core store: core.oslock, then the transaction, retried
// while SQLite answers busy or locked (five attempts, 50 ms apart).
template <class Statements>
auto core_write(CoreStore& store, std::chrono::steady_clock::duration timeout, Statements&& statements)
    -> std::invoke_result_t<Statements&, sqlite::Connection&> {
    return locked_write(store.lock, timeout, [&]() -> std::invoke_result_t<Statements&, sqlite::Connection&> {
        for (int failures = 0;;) {
            auto result = transaction(store.env, *store.connection, statements);
            if (result || !result.error().is_busy()) return result;
            ++failures;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (failures == 5) return result;
        }
    });
}

}  // namespace brund::graph
