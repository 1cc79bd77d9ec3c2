// The shared store files: opening with migrations, read-only opening, the
// date-time column text and the two store handles.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "brund-support/ids.h"
#include "brund-support/time.h"
#include "brund-graph/container.h"
#include "brund-graph/error.h"

namespace brund::sqlite {
class Connection;
}

namespace brund::graph {

struct StoreMigration {
    std::string_view identifier;
    std::string_view sql;
};

std::span<const StoreMigration> core_migrations();        // core-v1, core-v2, core-v3
std::span<const StoreMigration> projection_migrations();  // proj-v1

// One read-write connection behind a mutex. A holder that unwinds with an
// exception poisons it; the handle then stays unusable.
class StoreConnection {
public:
    explicit StoreConnection(std::unique_ptr<sqlite::Connection> db);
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
    // StoreUnavailable with `poisoned_text`.
    std::expected<Guard, GraphError> lock(std::string_view poisoned_text);

private:
    std::mutex mutex_;
    bool poisoned_ = false;  // guarded by mutex_
    std::unique_ptr<sqlite::Connection> db_;  // guarded by mutex_
};

// A store keeps the Env it was opened with: its log lines go there, and the
// action queue takes its times from its clock.
struct CoreStore {
    Env env;
    std::filesystem::path path;
    MigrationLock lock;
    std::unique_ptr<StoreConnection> connection;
};

struct ProjectionStore {
    Env env;
    std::string container;
    std::filesystem::path path;
    std::unique_ptr<StoreConnection> connection;
    SuiteApp app = SuiteApp::norv;
};

std::expected<CoreStore, GraphError> core_store_open(const Env& env, const std::filesystem::path& container);
std::expected<ProjectionStore, GraphError> projection_store_open(const Env& env,
                                                                 const std::filesystem::path& container,
                                                                 SuiteApp app);

std::expected<StoreConnection::Guard, GraphError> core_store_lock(CoreStore& store);
std::expected<StoreConnection::Guard, GraphError> projection_store_lock(ProjectionStore& store);

// Creates (mode 0600) and migrates the store. A file that SQLite reports as
// not a database or corrupt is set aside as "{name}.damaged-{UTC time}" (never
// overwritten) and a new store is created in its place.
std::expected<std::unique_ptr<sqlite::Connection>, GraphError> store_open_migrate(
    const Env& env, const std::filesystem::path& path, std::span<const StoreMigration> migrations);

std::expected<void, GraphError> migrations_run(const Env& env, sqlite::Connection& db,
                                               const std::filesystem::path& path,
                                               std::span<const StoreMigration> migrations);

// Read-only, never creates or migrates; none when missing or not openable.
// Waits up to 5 s while a fresh migration marker exists.
std::unique_ptr<sqlite::Connection> sqlite_open_readonly(const std::filesystem::path& path);

// True when the marker is gone or stale, false when the time-out passed first.
bool wait_for_marker(const MigrationLock& lock, std::chrono::steady_clock::duration timeout);

// ---- date-time columns ----

// The clock is brund::utc_now; file-name stamps are brund::format_basic_seconds.
UtcTime datetime_round_millis(UtcTime t);
// "%Y-%m-%d %H:%M:%S%.3f" in UTC, after rounding to whole milliseconds.
std::string datetime_to_column(UtcTime t);
// The text forms a date-time column may hold (see datetime_from_value).
std::optional<UtcTime> datetime_from_text(std::string_view text);

}  // namespace brund::graph
