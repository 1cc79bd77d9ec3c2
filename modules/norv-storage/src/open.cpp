/*
 * Opens the meeting database in a fixed order: a requested restore, a check for migrations this
 * build does not know, the WAL writer, the pending migrations with a backup ahead of them, and
 * last the shared handle. A marker file beside the database exists while these steps run. The
 * integrity check then goes on in a detached thread after the handle is returned. A process-wide
 * count of such threads lets a caller wait for them with a timeout.
 */
#include "norv-storage/open.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "backups_internal.h"
#include "brund-json/json.h"
#include "brund-support/atomic_file.h"
#include "brund-support/thread_name.h"
#include "brund-support/try.h"
#include "brund-support/uuid.h"
#include "database_internal.h"
#include "files.h"
#include "integrity_internal.h"
#include "migrations_internal.h"
#include "paths_internal.h"
#include "time_forms.h"

namespace norv {

namespace fs = std::filesystem;
namespace sq = brund::sqlite;
using brund::IoError;

// The marker's text is the current UTC time as one number of seconds: 10 seconds and 250000000
// nanoseconds become 10.25 before formatting.
StorageResult<void> MigrationMarker::write() const {
    const auto now = brund::utc_now();
    const double seconds = static_cast<double>(now.seconds) + static_cast<double>(now.nanos) / 1e9;
    const std::string text = brund::json::format_double(seconds);
    auto written = brund::replace_file(path, text, brund::Durability::Unflushed, brund::FileAccess::Shared,
                                       brund::TempName::Suffixed);
    if (!written) return std::unexpected(std::move(written).error());
    return {};
}

// The result of unlink is ignored, so a marker that is already gone does not turn a finished open
// into an error.
void MigrationMarker::remove() const {
    ::unlink(path.c_str());
}

namespace {

// The integrity threads of this process that have not ended yet.
class IntegrityThreads {
public:
    // Called by the starter before the thread exists. Counting inside the thread would let a
    // waiter see zero between the start and the first statement.
    void enter() {
        std::lock_guard lock(mutex_);
        ++running_;
    }
    void leave() {
        {
            std::lock_guard lock(mutex_);
            --running_;
        }
        // Notified after the lock is released, so that a woken waiter can take the mutex at once.
        ended_.notify_all();
    }
    // Returns true at once when no thread runs, and false when the timeout passes first. The
    // predicate also absorbs spurious wakeups.
    bool wait_until_none(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return ended_.wait_for(lock, timeout, [&] { return running_ == 0; });
    }

    struct Leave {
        ~Leave();
    };

private:
    std::mutex mutex_;
    std::condition_variable ended_;
    int running_ = 0;  // guarded by mutex_
};

// Never destroyed: a thread that outlives the wait at exit still finds it.
IntegrityThreads& integrity_threads() {
    static auto* threads = new IntegrityThreads;
    return *threads;
}

IntegrityThreads::Leave::~Leave() {
    integrity_threads().leave();
}

StorageResult<Connection> open_writer(const std::string& path) {
    sq::OpenOptions options;
    options.flags =
        sq::OpenFlags::ReadWrite | sq::OpenFlags::Create | sq::OpenFlags::Uri | sq::OpenFlags::NoMutex;
    // Meeting data is the user's alone; SQLite gives its WAL and shared
    // memory files the mode of the database file.
    options.create_mode = storage_detail::private_file_mode;
    auto c = BRUND_TRY(Connection::open(path, options));
    BRUND_TRY(c.set_busy_timeout(std::chrono::milliseconds(busy_timeout_ms)));
    BRUND_TRY(c.execute_batch("PRAGMA foreign_keys = ON"));
    const auto mode = BRUND_TRY(c.query_row("PRAGMA journal_mode = WAL", sq::text_column0));
    if (mode.size() != 3 || ::strncasecmp(mode.c_str(), "wal", 3) != 0) {
        return std::unexpected(
            StorageError::database(fmt::format("could not activate WAL Mode at path: {}", path)));
    }
    // In WAL mode NORMAL does not sync at each commit: a power loss can cost the latest commits
    // but does not corrupt the file.
    BRUND_TRY(c.execute_batch("PRAGMA synchronous = NORMAL"));
    return c;
}

StorageResult<Database> open_steps(const std::string& path, const BackupSettings& settings,
                                   std::string fts_table) {
    // Comes before the stat and before any connection, so that both see the file as the restore
    // leaves it.
    restore_if_requested(path, settings.folder, brund::utc_now());

    struct stat st {};
    // Must be read before open_writer, which creates a missing file; afterwards the answer would
    // be true for a new database as well.
    const bool existed = ::stat(path.c_str(), &st) == 0;
    if (existed) {
        // Checked through a reader, before the writer can switch the journal mode or migrate a
        // file that a newer build has written. The reader lives only in this block.
        auto reader = BRUND_TRY(open_reader_connection(path));
        auto unknown = BRUND_TRY(unknown_applied_migrations(reader));
        if (!unknown.empty()) return std::unexpected(StorageError::newer_database(std::move(unknown)));
    }

    auto writer = BRUND_TRY(open_writer(path));

    // Moves the WAL content into the database file and truncates the WAL. A failure is only
    // logged, and the returned row is not looked at, so a checkpoint held up by another connection
    // does not stop the open.
    auto checkpoint = writer.query_row("PRAGMA wal_checkpoint(TRUNCATE)",
                                       [](const sq::Row&) -> sq::Result<int> { return 0; });
    if (!checkpoint)
        spdlog::debug("WAL checkpoint before migration failed: {}",
                      StorageError(checkpoint.error()).message());

    // The copy comes before the first migration that runs; a new file has
    // nothing to keep. A failed copy does not stop the migrations.
    bool backed_up = false;
    // Can be reached twice, from the failed check below and again from run_migrations. The flag is
    // set before the attempt, so a failed backup is not tried a second time.
    auto back_up_first = [&] {
        if (!existed || backed_up) return;
        backed_up = true;
        if (auto b = write_backup(settings, writer, brund::utc_now()); !b) {
            spdlog::error("Pre-migration backup failed: {}", b.error().message());
        }
    };
    // Not knowing is no reason to migrate without a copy.
    if (existed) {
        // Only the error case acts here. When the answer is known, run_migrations calls the hook
        // itself if something is missing.
        if (auto pending = has_pending_migrations(writer); !pending) {
            spdlog::error("Could not tell whether migrations are pending, backing up first: {}",
                          pending.error().message());
            back_up_first();
        }
    }
    BRUND_TRY(run_migrations(writer, latest_migration, back_up_first));

    Database db = storage_detail::make_database(std::move(writer), path);
    // Published before the thread starts; later it could overwrite the result of a check that has
    // already ended.
    db.publish_integrity_status({IntegrityStatus::Kind::Running, std::nullopt});
    IntegrityTask task{std::move(fts_table), settings, existed, IntegrityPublisher(db)};
    integrity_threads().enter();
    try {
        // The lambda is mutable so that the captured task can be moved out of it.
        std::thread thread([task = std::move(task)]() mutable {
            // Declared first, so it leaves last: after the task, moved into
            // this scope, has let go of the handle and its connections.
            IntegrityThreads::Leave leave;
            IntegrityTask owned = std::move(task);
            brund::set_thread_name("norv-db-integrity");
            integrity_check_thread(std::move(owned));
        });
        thread.detach();
    } catch (const std::exception& e) {
        // The task went with the failed start; its publisher has woken waiters.
        integrity_threads().leave();
        spdlog::warn("Could not start the database integrity check: {}", e.what());
    }
    return db;
}

}  // namespace

// The marker is removed after success and failure alike, so it normally stays behind only when the
// process ends during the steps. For "m.db" it is "m.db.migrating". If it cannot be written, the
// open fails before the database is touched.
StorageResult<Database> open_database(const std::string& path, const BackupSettings& settings,
                                      std::string fts_table) {
    std::error_code ec;
    fs::create_directories(parent_or_self(normalize_path(path)), ec);
    if (ec) return std::unexpected(IoError::from_error_code(ec));
    const MigrationMarker marker{path + ".migrating"};
    BRUND_TRY(marker.write());
    auto result = open_steps(path, settings, std::move(fts_table));
    marker.remove();
    return result;
}

bool wait_for_integrity_checks(std::chrono::milliseconds timeout) {
    return integrity_threads().wait_until_none(timeout);
}

// Puts the backups beside the database: "/data/m.db" gets the folder "/data/backups".
StorageResult<Database> open_database_with_backups(const std::string& path) {
    const auto folder = parent_or_self(normalize_path(path));
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(IoError::from_error_code(ec));
    return open_database(path, BackupSettings{folder / "backups", pre_migration_stem, 2}, "segments_fts");
}

}  // namespace norv
