#include "norv-storage/database.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "brund-sqlite/transaction.h"
#include "brund-support/try.h"
#include "database_internal.h"

namespace norv {

namespace sq = brund::sqlite;

struct Database::State {
    // Lock order: never two of these mutexes at once.
    struct Writer {
        std::timed_mutex mutex;
        // The thread holding `mutex`, or none. Read without the mutex, only
        // to tell a thread that already holds it.
        std::atomic<std::thread::id> owner;
        Connection connection;  // guarded by mutex
    };
    struct Readers {
        std::string path;
        std::mutex mutex;
        std::vector<Connection> idle;  // guarded by mutex; most recently returned last
    };
    std::optional<Writer> writer;
    std::optional<Readers> readers;
    std::atomic<std::chrono::milliseconds::rep> writer_wait_ms{writer_wait.count()};

    mutable std::mutex integrity_mutex;
    std::condition_variable integrity_changed;
    IntegrityStatus integrity;  // guarded by integrity_mutex

    Connection take_idle() {
        std::lock_guard lock(readers->mutex);
        if (readers->idle.empty()) return {};
        Connection c = std::move(readers->idle.back());
        readers->idle.pop_back();
        return c;
    }
    void give_back(Connection c) {
        // One left inside a transaction would serve every later read from an
        // old snapshot and hold back the checkpoints of the write-ahead log.
        if (c.is_autocommit()) {
            std::lock_guard lock(readers->mutex);
            if (readers->idle.size() < max_idle_readers) {
                readers->idle.push_back(std::move(c));
                return;
            }
        }
        c.close();  // outside the pool mutex
    }
};

namespace storage_detail {

Database DatabaseFactory::make(std::optional<Connection> writer, std::optional<std::string> reader_path,
                               std::vector<Connection> idle) {
    Database db;
    db.state_ = std::make_shared<Database::State>();
    if (writer) {
        db.state_->writer.emplace();
        db.state_->writer->connection = std::move(*writer);
    }
    if (reader_path) {
        db.state_->readers.emplace();
        db.state_->readers->path = std::move(*reader_path);
        db.state_->readers->idle = std::move(idle);
    }
    return db;
}

void DatabaseFactory::set_writer_wait(const Database& db, std::chrono::milliseconds wait) {
    if (db.state_) db.state_->writer_wait_ms.store(wait.count());
}

}  // namespace storage_detail

bool Database::has_writer() const {
    return state_ && state_->writer.has_value();
}
bool Database::has_reader_pool() const {
    return state_ && state_->readers.has_value();
}

std::size_t Database::idle_reader_count() const {
    if (!has_reader_pool()) return 0;
    std::lock_guard lock(state_->readers->mutex);
    return state_->readers->idle.size();
}

namespace {

using Body = Database::Body;
using sq::rollback_if_open;

// The one place where exceptions from bodies stop. The open transaction is
// rolled back, and `intact` is cleared: nobody knows what else the body
// left behind. Exceptions of other types (the forced unwinding of a
// cancelled thread among them) go on after the rollback.
StorageResult<void> run_guarded(Connection& c, const Body& body, bool& intact) {
    try {
        return body(c);
    } catch (const std::exception& e) {
        rollback_if_open(c);
        intact = false;
        return std::unexpected(StorageError::database(fmt::format("internal error: {}", e.what())));
    } catch (...) {
        rollback_if_open(c);
        throw;
    }
}

// A read never commits: its transaction rolls back when it goes.
StorageResult<void> read_on(Connection& c, const Body& body) {
    auto read = BRUND_TRY(sq::Transaction::begin(c, sq::TransactionKind::Deferred));
    return body(c);
}

// Clears the owner before the lock that is declared ahead of it unlocks.
struct OwnerMark {
    std::atomic<std::thread::id>& owner;
    explicit OwnerMark(std::atomic<std::thread::id>& o) : owner(o) {
        owner.store(std::this_thread::get_id());
    }
    ~OwnerMark() { owner.store(std::thread::id()); }
    OwnerMark(const OwnerMark&) = delete;
    OwnerMark& operator=(const OwnerMark&) = delete;
};

}  // namespace

StorageResult<void> Database::with_pooled_reader(const Body& body) const {
    if (!has_reader_pool()) return std::unexpected(StorageError::read_only());
    Connection c = state_->take_idle();
    if (!c) {
        auto opened = open_reader_connection(state_->readers->path);
        if (!opened) return std::unexpected(std::move(opened).error());
        c = std::move(*opened);
    }
    bool intact = true;
    auto result = run_guarded(c, body, intact);
    // A connection whose user failed abnormally is not reused.
    if (intact) state_->give_back(std::move(c));
    return result;
}

StorageResult<void> Database::with_locked_writer(const Body& body) const {
    if (!has_writer()) return std::unexpected(StorageError::read_only());
    auto& writer = *state_->writer;
    // The mutex is not recursive: waiting here would wait for ourselves.
    if (writer.owner.load() == std::this_thread::get_id()) {
        return std::unexpected(
            StorageError::database("nested database call: this thread already holds the database writer"));
    }
    const std::chrono::milliseconds wait(state_->writer_wait_ms.load());
    std::unique_lock lock(writer.mutex, wait);
    if (!lock) {
        return std::unexpected(StorageError::database(
            fmt::format("timed out after {} ms waiting for the database writer", wait.count())));
    }
    OwnerMark mark(writer.owner);
    // Rolled back after an exception, so the writer's state is known and it
    // stays in use.
    bool intact = true;
    auto result = run_guarded(writer.connection, body, intact);
    rollback_if_open(writer.connection);
    return result;
}

StorageResult<void> Database::run_read(const Body& body) const {
    if (has_reader_pool()) {
        return with_pooled_reader([&](Connection& c) { return read_on(c, body); });
    }
    if (has_writer()) {
        return with_locked_writer([&](Connection& c) { return read_on(c, body); });
    }
    return std::unexpected(StorageError::read_only());
}

StorageResult<void> Database::run_write(const Body& body) const {
    return with_locked_writer(
        [&](Connection& c) { return sq::with_transaction(c, sq::TransactionKind::Immediate, body); });
}

IntegrityStatus Database::integrity_status() const {
    if (!state_) return {};
    std::lock_guard lock(state_->integrity_mutex);
    return state_->integrity;
}

void Database::publish_integrity_status(IntegrityStatus status) const {
    if (!state_) return;
    {
        std::lock_guard lock(state_->integrity_mutex);
        state_->integrity = std::move(status);
    }
    state_->integrity_changed.notify_all();
}

std::optional<IntegrityOutcome> Database::wait_integrity_result() const {
    if (!state_) return std::nullopt;
    std::unique_lock lock(state_->integrity_mutex);
    state_->integrity_changed.wait(lock,
                                   [&] { return state_->integrity.kind != IntegrityStatus::Kind::Running; });
    if (state_->integrity.kind == IntegrityStatus::Kind::NotStarted) return std::nullopt;
    return state_->integrity.outcome;
}

IntegrityStatus Database::wait_integrity_result_for(std::chrono::milliseconds timeout) const {
    if (!state_) return {};
    std::unique_lock lock(state_->integrity_mutex);
    state_->integrity_changed.wait_for(
        lock, timeout, [&] { return state_->integrity.kind != IntegrityStatus::Kind::Running; });
    return state_->integrity;
}

StorageResult<Connection> open_reader_connection(const std::string& path) {
    auto c = Connection::open(
        path, sq::OpenOptions{sq::OpenFlags::ReadOnly | sq::OpenFlags::Uri | sq::OpenFlags::NoMutex, {}});
    if (!c) return std::unexpected(std::move(c).error());
    if (auto r = c->set_busy_timeout(std::chrono::milliseconds(busy_timeout_ms)); !r)
        return std::unexpected(r.error());
    // The meeting list's sort by start outgrows the sorter's memory at a few
    // thousand meetings; in a temporary file it costs every refresh a write
    // and a read of the whole list.
    if (auto r = c->execute_batch("PRAGMA foreign_keys = ON; PRAGMA temp_store = MEMORY"); !r)
        return std::unexpected(r.error());
    return std::move(*c);
}

StorageResult<Database> open_database_read_only(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return std::unexpected(
            StorageError::database(fmt::format("Read-only open failed: no database at {}", path)));
    }
    auto c = open_reader_connection(path);
    if (!c) return std::unexpected(std::move(c).error());
    std::vector<Connection> idle;
    idle.push_back(std::move(*c));
    return storage_detail::make_database(std::nullopt, path, std::move(idle));
}

}  // namespace norv
