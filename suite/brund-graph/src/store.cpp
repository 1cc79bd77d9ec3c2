/*
 * Opens the SQLite stores, brings their schema up to date and hands each out behind a mutex. Both
 * open functions prepare the container and go through store_open_migrate, which applies missing
 * migrations and, when an existing file proves damaged, sets it aside and tries once more. While a
 * store is created or migrated, a marker file beside it tells sqlite_open_readonly to wait. The
 * last functions turn column values of several SQLite types into UtcTime.
 */
#include "brund-graph/store.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <set>
#include <vector>

#include "brund-graph/log.h"
#include "brund-sqlite/migrator.h"
#include "brund-support/atomic_file.h"
#include "catalog_internal.h"
#include "store_internal.h"

namespace brund::graph {

namespace fs = std::filesystem;

// The special members are defined here because StoreConnection is a complete type here, which a
// unique_ptr needs in order to delete it.
CoreStore::CoreStore(Env e) : env(std::move(e)) {}
CoreStore::CoreStore(CoreStore&&) noexcept = default;
CoreStore& CoreStore::operator=(CoreStore&&) noexcept = default;
CoreStore::~CoreStore() = default;
ProjectionStore::ProjectionStore(Env e) : env(std::move(e)) {}
ProjectionStore::ProjectionStore(ProjectionStore&&) noexcept = default;
ProjectionStore& ProjectionStore::operator=(ProjectionStore&&) noexcept = default;
ProjectionStore::~ProjectionStore() = default;

StoreConnection::StoreConnection(std::unique_ptr<sqlite::Connection> db, std::string poisoned_text)
    : poisoned_text_(std::move(poisoned_text)), db_(std::move(db)) {}
StoreConnection::~StoreConnection() = default;

// Remembers how many exceptions are in flight now, so the destructor reacts only to a new one. A
// guard taken during unwinding stores 1, still sees 1 at a normal end and does not poison.
StoreConnection::Guard::Guard(StoreConnection& owner)
    : owner_(&owner), uncaught_(std::uncaught_exceptions()) {}
// The source loses its owner, so the mutex is unlocked once, by the last guard that holds it.
StoreConnection::Guard::Guard(Guard&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), uncaught_(other.uncaught_) {}
StoreConnection::Guard::~Guard() {
    if (owner_ == nullptr) return;
    // Unwinding from an exception while holding the connection: the
    // transaction's state is unknown, so nobody may use the handle again.
    if (std::uncaught_exceptions() > uncaught_) owner_->poisoned_ = true;
    // Unlocking comes last, because poisoned_ may only be written while the mutex is held.
    owner_->mutex_.unlock();
}

std::expected<StoreConnection::Guard, GraphError> StoreConnection::lock() {
    mutex_.lock();
    // Read under the mutex, so a waiter sees the flag set by the holder before it. No Guard exists
    // yet, so this branch must unlock by hand.
    if (poisoned_) {
        mutex_.unlock();
        return std::unexpected(GraphError::store_unavailable(poisoned_text_));
    }
    return Guard(*this);
}

namespace {

// Appends to the full name: "core.sqlite" gives "core.sqlite.migrating" in the same folder.
fs::path marker_path(const fs::path& store) {
    fs::path p = store;
    p += ".migrating";
    return p;
}

// wait_for_marker looks only at the marker's existence and modification time; the process id
// inside is not read there.
bool write_marker(const fs::path& store) {
    return overwrite_file(marker_path(store), std::to_string(::getpid())).has_value();
}

void remove_marker(const fs::path& store) {
    std::error_code ec;
    fs::remove(marker_path(store), ec);
}

// Best effort: a failure is logged and the migration goes on without a copy.
void copy_before_migration(const Env& env, sqlite::Connection& db, const fs::path& path) {
    UtcTime now = utc_now();
    fs::path folder = path.parent_path() / "backups";
    std::string prefix = fmt::format("{}.pre-", path.stem().string());
    fs::path copy = folder / fmt::format("{}{}.sqlite", prefix, format_basic_seconds(now));
    auto fail = [&](const std::string& what) {
        log_event(env, LogLevel::Error, fmt::format("brund store: no copy before the migration: {}", what),
                  {}, path.string());
    };
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(ec.message());
    // VACUUM INTO refuses a target that already has content, so an existing copy of this name is
    // kept as it is.
    if (fs::exists(copy, ec)) return;
    // Includes changes still in the WAL, which a plain copy of the main file would miss. VACUUM
    // fails inside a transaction, so this must run before one begins.
    auto stmt = db.prepare("VACUUM INTO ?1");
    if (!stmt) return fail(GraphError(stmt.error()).message());
    if (auto r = stmt->bind(1, copy.string()); !r) return fail(GraphError(r.error()).message());
    if (auto r = stmt->execute(); !r) return fail(GraphError(r.error()).message());
    std::vector<fs::path> copies;
    fs::directory_iterator it(folder, ec);
    if (ec) return fail(ec.message());
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return fail(ec.message());
        if (it->path().filename().string().starts_with(prefix)) copies.push_back(it->path());
    }
    std::sort(copies.begin(), copies.end());
    // Keeps the last two names in sort order. Of five copies, indexes 0 to 2 go; adding 2 to i,
    // rather than subtracting it from size(), avoids wrapping below zero with fewer than two.
    for (std::size_t i = 0; i + 2 < copies.size(); ++i) fs::remove(copies[i], ec);
}

bool is_damage(const GraphError& e) {
    // Extended result codes keep the primary code in the low byte: SQLITE_CORRUPT_VTAB, 267, masks
    // to 11, SQLITE_CORRUPT.
    int primary = e.sqlite_code() & 0xff;
    return e.kind() == GraphErrorKind::Sqlite && (primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT);
}

std::expected<std::unique_ptr<sqlite::Connection>, GraphError> open_and_migrate(
    const Env& env, const fs::path& path, std::span<const StoreMigration> migrations) {
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as present and is not
    // treated as a new store.
    bool creating = !fs::exists(fs::symlink_status(path, ec)) && ::access(path.c_str(), F_OK) != 0;
    bool marker_written = false;
    if (creating) {
        // Written before the file exists, so a reader that finds the new, still empty store can
        // find the marker too.
        marker_written = write_marker(path);
        // SQLite would create the file with wider permissions, so it is made here first; an empty
        // file is a valid new database. O_EXCL leaves alone a file that another program created in
        // the meantime.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) ::close(fd);
    }
    // The lambda brings every early return below back to the marker removal after it.
    auto result = [&]() -> std::expected<std::unique_ptr<sqlite::Connection>, GraphError> {
        auto db = sqlite::Connection::open(path.string());
        if (!db) return std::unexpected(db.error());
        auto owned = std::make_unique<sqlite::Connection>(std::move(*db));
        // Set first, since the switch to WAL needs locks that another program may hold.
        BRUND_TRY(owned->set_busy_timeout(std::chrono::seconds(5)));
        {
            auto mode = owned->prepare("PRAGMA journal_mode = WAL");
            if (!mode) return std::unexpected(mode.error());
            auto row = mode->step();
            if (!row) return std::unexpected(row.error());
            if (!*row) return std::unexpected(GraphError::sqlite("Query returned no rows"));
        }
        // SQLite ignores a change of foreign_keys inside a transaction, so it is set before the
        // migrations begin theirs.
        if (auto r = owned->execute_batch("PRAGMA foreign_keys = ON; PRAGMA synchronous = NORMAL;"); !r) {
            return std::unexpected(r.error());
        }
        if (auto r = migrations_run(env, *owned, path, migrations); !r) return std::unexpected(r.error());
        return owned;
    }();
    // Covers a new store whose opening failed before migrations_run could clear the marker. If it
    // is already gone, the removal does nothing.
    if (marker_written) remove_marker(path);
    return result;
}

// Moves a damaged store and its companions out of the way under a name that
// no earlier copy has; never overwrites.
bool set_aside_damaged(const Env& env, const fs::path& path, const struct stat& seen) {
    struct stat now {};
    // Device and inode show whether this is still the file that was found damaged. If another
    // program has put a new store there, that one must stay.
    if (::stat(path.c_str(), &now) != 0 || now.st_dev != seen.st_dev || now.st_ino != seen.st_ino) {
        return false;  // someone else replaced it already
    }
    UtcTime when = utc_now();
    auto moved = set_aside(path, "damaged", when);
    if (!moved) return false;
    // SQLite finds these companions by name, so they follow the store to its new name and do not
    // end up beside the new one. Either may be absent, so the result is not checked.
    for (const char* suffix : {"-wal", "-shm"}) {
        fs::path from = path;
        from += suffix;
        fs::path to = *moved;
        to += suffix;
        ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    }
    log_event(env, LogLevel::Error,
              fmt::format("brund store was damaged and set aside as {}", moved->filename().string()), {},
              path.string());
    return true;
}

}  // namespace

std::expected<void, GraphError> migrations_run(const Env& env, sqlite::Connection& db, const fs::path& path,
                                               std::span<const StoreMigration> migrations) {
    using Migrator = sqlite::Migrator<GraphError>;
    std::vector<Migrator::Step> steps;
    for (const StoreMigration& m : migrations) {
        steps.push_back(
            {m.identifier, [sql = m.sql](sqlite::Connection& c) -> std::expected<void, GraphError> {
                 BRUND_TRY(c.execute_batch(sql));
                 return {};
             }});
    }
    // Set by the hook below, so it stays false when no migration was pending.
    bool migrating = false;
    Migrator::Options options;
    // Programs of the suite may migrate the same store at the same time.
    options.recheck_in_transaction = true;
    options.before_first_pending = [&](sqlite::Connection& c, const sqlite::MigrationState& found) {
        // A store with data from an earlier version is copied first.
        if (!found.applied.empty() || !found.unknown.empty()) copy_before_migration(env, c, path);
        // Also renews the modification time of a marker from open_and_migrate, so its staleness is
        // counted from here.
        write_marker(path);
        migrating = true;
    };
    const Migrator migrator(std::move(steps), std::move(options));
    auto result = migrator.run(db);
    if (!migrating) return result;
    // Reached after failure as well as success, so readers are not held up by a failed migration.
    remove_marker(path);
    if (auto after = migrator.state(db); after && !after->unknown.empty()) {
        log_event(env, LogLevel::Info, "brund store was migrated by a newer app version (forward-only)", {},
                  path.string());
    }
    return result;
}

std::expected<std::unique_ptr<sqlite::Connection>, GraphError> store_open_migrate(
    const Env& env, const fs::path& path, std::span<const StoreMigration> migrations) {
    std::error_code ec;
    if (path.has_parent_path()) {
        fs::create_directories(path.parent_path(), ec);
        if (ec)
            return std::unexpected(
                GraphError::io(ec.message(), "create folder " + path.parent_path().string()));
    }
    struct stat before {};
    // Taken before opening, so set_aside_damaged can compare identities, and a file first created
    // by this call is never set aside.
    bool existed = ::stat(path.c_str(), &before) == 0;
    auto db = open_and_migrate(env, path, migrations);
    // Errors other than damage, such as a busy store, go to the caller and leave the file in
    // place.
    if (db || !existed || !is_damage(db.error())) return db;
    if (!set_aside_damaged(env, path, before)) return db;
    // Starts with an empty store; the old data stays in the file set aside. There is no third
    // attempt.
    return open_and_migrate(env, path, migrations);
}

std::expected<CoreStore, GraphError> CoreStore::open(const Env& env, const fs::path& container) {
    if (auto r = container_prepare(env, container); !r) return std::unexpected(r.error());
    CoreStore store(env);
    store.path = container / "core.sqlite";
    // Opening only records the lock path; core_write uses the lock for each write.
    store.lock.writer_lock = lock_file_path(container, "core");
    auto db = store_open_migrate(env, store.path, core_migrations());
    if (!db) return std::unexpected(db.error());
    // Set only after migration succeeded, so a returned store has an open, migrated connection.
    store.connection = std::make_unique<StoreConnection>(std::move(*db), "core connection poisoned");
    return store;
}

std::expected<ProjectionStore, GraphError> ProjectionStore::open(const Env& env, const fs::path& container,
                                                                 SuiteApp app) {
    if (auto r = container_prepare(env, container); !r) return std::unexpected(r.error());
    ProjectionStore store(env);
    store.container = container.string();
    store.path = projection_store_path(container, app);
    store.app = app;
    auto db = store_open_migrate(env, store.path, projection_migrations());
    if (!db) return std::unexpected(db.error());
    store.connection = std::make_unique<StoreConnection>(std::move(*db), "projection connection poisoned");
    store.catalog_check = std::make_unique<CatalogCheck>(container);
    return store;
}

// Gives true when the marker is absent or stale and false on timeout. The marker is checked before
// the deadline, so even a zero timeout gets one look.
bool wait_for_marker(const MigrationLock& lock, std::chrono::steady_clock::duration timeout) {
    if (!lock.marker) return true;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        struct stat st {};
        if (::stat(lock.marker->c_str(), &st) != 0) return true;
        auto modified = std::chrono::system_clock::time_point(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                              std::chrono::nanoseconds(st.st_mtim.tv_nsec));
        // An old marker is taken as left behind by a program that ended early. File times follow
        // the system clock, whereas the deadline uses the steady one, which clock changes do not
        // move.
        if (std::chrono::system_clock::now() - modified > lock.marker_staleness) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::unique_ptr<sqlite::Connection> sqlite_open_readonly(const fs::path& path) {
    if (::access(path.c_str(), F_OK) != 0) return nullptr;
    MigrationLock lock;
    lock.marker = marker_path(path);
    // The result is not used: after a timeout the open is still tried.
    wait_for_marker(lock, std::chrono::seconds(5));
    auto db = sqlite::Connection::open(path.string(), read_only_options);
    if (!db) return nullptr;
    if (!db->set_busy_timeout(std::chrono::seconds(5))) return nullptr;
    return std::make_unique<sqlite::Connection>(std::move(*db));
}

std::optional<UtcTime> datetime_from_value(const sqlite::Row& row, int index) {
    auto type = row.column_type(index);
    if (!type) return std::nullopt;
    switch (*type) {
        case sqlite::ValueType::Integer:
            return UtcTime{row.raw_int64(index), 0};
        case sqlite::ValueType::Real: {
            double v = row.raw_double(index);
            if (!std::isfinite(v)) return std::nullopt;
            // Rounds down rather than towards zero, so the fraction is never negative: -1.25
            // becomes -2 seconds plus 750000000 nanoseconds.
            double whole = std::floor(v);
            // Just below 2^63, about 9.22e18; casting a larger double to int64 would be undefined.
            if (std::fabs(whole) >= 9.2e18) return std::nullopt;
            double nanos = std::floor((v - whole) * 1e9);
            return UtcTime{static_cast<std::int64_t>(whole),
                           static_cast<std::uint32_t>(std::min(nanos, 999999999.0))};
        }
        case sqlite::ValueType::Text: {
            std::string_view text = row.raw_bytes(index);
            if (sqlite::check_utf8(text)) return std::nullopt;
            return datetime_from_text(text);
        }
        default:
            return std::nullopt;
    }
}

std::expected<UtcTime, GraphError> row_get_datetime(const sqlite::Row& row, std::string_view name) {
    auto i = row.column_index(name);
    if (!i) return std::unexpected(i.error());
    auto t = datetime_from_value(row, *i);
    if (!t) return std::unexpected(GraphError::sqlite(fmt::format("column {} is not a date", name)));
    return *t;
}

// NULL and an unreadable value both give an empty optional; only a failed column lookup is an
// error. row_get_datetime makes all three errors.
std::expected<std::optional<UtcTime>, GraphError> row_get_optional_datetime(const sqlite::Row& row,
                                                                            std::string_view name) {
    auto i = row.column_index(name);
    if (!i) return std::unexpected(i.error());
    return datetime_from_value(row, *i);
}

}  // namespace brund::graph
