/*
 * Writes timestamped copies of a SQLite database into a folder, thins out the old ones, and puts a
 * chosen copy back in place of the database. Both kinds of copy go through copy_with, which fills
 * a temporary file, syncs it, renames it to its final name and then prunes. Restoring takes two
 * stages: request_restore leaves a marker file naming the copy, and restore_if_requested later
 * consumes the marker and swaps the files. The state between the stages lives in the folder
 * itself, in the marker and in file names, from which the time of a copy is also read back. The
 * swap renames the database files, so it has to run while nothing has the database open.
 */
#include "norv-storage/backups.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "backups_internal.h"
#include "brund-sqlite/transaction.h"
#include "brund-support/atomic_file.h"
#include "brund-support/text.h"
#include "brund-support/try.h"
#include "files.h"
#include "migrations_internal.h"
#include "paths_internal.h"
#include "time_forms.h"

namespace norv {

namespace fs = std::filesystem;
namespace sq = brund::sqlite;
using brund::IoError;

namespace {

sq::OpenOptions copy_target_options() {
    sq::OpenOptions o;
    o.flags = sq::OpenFlags::ReadWrite | sq::OpenFlags::Create | sq::OpenFlags::Uri | sq::OpenFlags::NoMutex;
    o.create_mode = storage_detail::private_file_mode;
    return o;
}

// The text after the last dot decides, and case counts: "a.b.sqlite" passes, "a.sqlite.damaged"
// does not. A name whose one dot comes first, such as ".sqlite", counts as having no extension.
bool has_sqlite_extension(const std::string& name) {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    return name.substr(dot + 1) == "sqlite";
}

// Copies are written under a temporary name and renamed into place once
// complete, so a copy cut short by a crash never carries a copy's name.
// Temporary names (".{final name}.{…}.tmp", see create_temp_beside) start
// with a dot, so listing, pruning and restoring never see them.
bool is_temp_of_kind(const std::string& name, const BackupSettings& settings) {
    // The dash after the stem keeps kinds apart when one stem begins with another: with stem "a",
    // the name ".ab-1.tmp" does not match.
    if (name.rfind("." + settings.stem + "-", 0) != 0) return false;
    return name.ends_with(".tmp") || name.ends_with(".tmp-journal");
}

// A copy in progress keeps writing its temporary file; one untouched for
// this long was left by a copy that never finished.
constexpr auto leftover_age = std::chrono::hours(1);

// Cleanup is best effort: a folder that cannot be read ends it silently, and a file that cannot be
// removed is logged and left for the next prune.
void remove_leftover_temp_files(const BackupSettings& settings) {
    std::error_code ec;
    fs::directory_iterator it(settings.folder, ec);
    if (ec) return;
    const auto cutoff = fs::file_time_type::clock::now() - leftover_age;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (!is_temp_of_kind(it->path().filename().string(), settings)) continue;
        // A separate error code per entry, so that one unreadable entry is skipped without ending
        // the walk, which `ec` controls.
        std::error_code entry_ec;
        // symlink_status does not follow links, so a symbolic link is left alone whatever it
        // points to.
        if (!fs::is_regular_file(it->symlink_status(entry_ec))) continue;
        const auto written = it->last_write_time(entry_ec);
        if (entry_ec || written > cutoff) continue;
        if (::unlink(it->path().c_str()) != 0 && errno != ENOENT) {
            spdlog::warn("Could not remove the leftover of an interrupted backup {}: {}", it->path().string(),
                         IoError::from_errno(errno).display_text());
        }
    }
}

// Whether a copy reads back as a database: it opens and its schema lists
// something. A copy cut short fails here, because SQLite refuses a file
// shorter than the page count its header records. Opened immutable, so
// that no journal or shared-memory file appears beside the copy.
bool is_readable_copy(const fs::path& path) {
    std::error_code ec;
    const auto absolute = fs::absolute(path, ec);
    if (ec) return false;
    std::string uri = "file://";
    for (const char c : absolute.string()) {
        if (c == '%' || c == '?' || c == '#') {
            uri += fmt::format("%{:02X}", static_cast<unsigned char>(c));
        } else {
            uri += c;
        }
    }
    uri += "?mode=ro&immutable=1";
    sq::OpenOptions options;
    options.flags = sq::OpenFlags::ReadOnly | sq::OpenFlags::Uri | sq::OpenFlags::NoMutex;
    auto c = sq::Connection::open(uri, options);
    if (!c) return false;
    auto entries = c->query_row("SELECT count(*) FROM sqlite_schema", sq::int64_column0);
    // SQLite opens a file of zero bytes as a valid empty database, so a successful query is not
    // enough: at least one schema entry must exist.
    return entries && *entries > 0;
}

// A signal can interrupt fsync, in which case it is tried again; any other error is returned, and
// copy_with then discards the copy.
StorageResult<void> sync_fd(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return std::unexpected(IoError::from_errno(errno));
    }
    return {};
}

void remove_failed_copy(const fs::path& temp) {
    if (::unlink(temp.c_str()) != 0 && errno != ENOENT) {
        spdlog::warn("Could not remove the failed backup {}: {}", temp.string(),
                     IoError::from_errno(errno).display_text());
    }
    ::unlink((temp.string() + "-journal").c_str());
}

// `copy` receives the path of an existing, empty temporary file and must fill it and close its
// connection before returning. The temporary file sits in the destination folder, so the rename
// stays on one file system and is atomic. On failure the temporary file is removed and the older
// copies are left unpruned.
StorageResult<fs::path> copy_with(const BackupSettings& settings, brund::UtcTime now,
                                  const std::function<StorageResult<void>(const std::string&)>& copy) {
    std::error_code ec;
    fs::create_directories(settings.folder, ec);
    if (ec) return std::unexpected(IoError::from_error_code(ec));
    const auto path = backup_file_name(settings, now);
    auto temp = brund::create_temp_beside(settings.folder, path, brund::FileAccess::OwnerOnly);
    if (!temp) return std::unexpected(std::move(temp).error());
    // SQLite has closed the copy when `copy` returns, so closing our own
    // descriptor afterwards cannot drop its locks.
    auto done = copy(temp->path.string());
    // The content must reach the disk before the rename; otherwise a power loss could leave the
    // final name on a file with missing data.
    if (done) done = sync_fd(temp->file.get());
    temp->file.reset();
    // rename replaces an existing file, so a second copy whose formatted time is the same takes
    // the place of the first.
    if (done && ::rename(temp->path.c_str(), path.c_str()) != 0)
        done = std::unexpected(IoError::from_errno(errno));
    if (!done) {
        remove_failed_copy(temp->path);
        return std::unexpected(std::move(done).error());
    }
    // Makes the new name itself durable before pruning starts to delete older copies.
    brund::fsync_dir(settings.folder);
    prune_old_backups(settings);
    return path;
}

}  // namespace

fs::path backup_file_name(const BackupSettings& settings, brund::UtcTime now) {
    return settings.folder /
           fmt::format("{}-{}.sqlite", settings.stem, storage_detail::format_compact_time(now));
}

// Oldest first by file name. A missing or unreadable folder gives an empty list, and an error
// midway gives the entries found so far, so an empty result does not prove that there are no
// copies.
std::vector<fs::path> list_backups(const BackupSettings& settings) {
    std::vector<fs::path> out;
    std::error_code ec;
    fs::directory_iterator it(settings.folder, ec);
    if (ec) return out;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().string();
        if (!brund::is_utf8(name)) continue;
        if (name.rfind(settings.stem, 0) != 0 || !has_sqlite_extension(name)) continue;
        out.push_back(it->path());
    }
    std::sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) {
        return a.filename().string() < b.filename().string();
    });
    return out;
}

void prune_old_backups(const BackupSettings& settings) {
    remove_leftover_temp_files(settings);
    const auto copies = list_backups(settings);
    // Beyond the newest `keep` by name a copy goes, unless it is readable
    // and fewer than `keep` readable copies are newer: an unreadable copy
    // never takes the place of a good one. This deletes nothing that the
    // count by name alone would keep.
    std::vector<fs::path> doomed;
    std::uint64_t newer = 0;
    std::uint64_t readable_newer = 0;
    // Walks from newest to oldest. With keep = 2 and copies A bad, B good, C bad, D good, E good:
    // A stays because its position is 0, B is the first readable copy, C goes at position 2, D is
    // the second readable copy, and E goes because two readable ones are newer. A, B and D remain.
    for (auto it = copies.rbegin(); it != copies.rend(); ++it, ++newer) {
        // Once enough readable copies are counted, older ones are judged without being opened.
        if (readable_newer >= settings.keep) {
            if (newer >= settings.keep) doomed.push_back(*it);
            continue;
        }
        if (is_readable_copy(*it)) {
            ++readable_newer;
        } else if (newer >= settings.keep) {
            doomed.push_back(*it);
        }
    }
    // `doomed` was filled newest first; deleting in reverse removes the oldest first, so an
    // interrupted prune leaves the newer copies.
    for (auto it = doomed.rbegin(); it != doomed.rend(); ++it) {
        if (::unlink(it->c_str()) != 0) {
            spdlog::warn("Could not remove old backup {}: {}", it->string(),
                         IoError::from_errno(errno).display_text());
        }
    }
}

StorageResult<fs::path> write_backup(const BackupSettings& settings, Connection& connection,
                                     brund::UtcTime now) {
    return copy_with(settings, now, [&](const std::string& target) -> StorageResult<void> {
        BRUND_TRY(sq::backup_to_file(connection, target, copy_target_options(), 100));
        return {};
    });
}

// Prefers the writer, which stays locked for the whole copy and so holds up other writes through
// this handle. Without a writer a pooled reader is used, and a handle with neither fails as
// read-only. Do not call it from inside a write on the same handle: with_locked_writer refuses a
// thread that already holds the writer.
StorageResult<fs::path> write_safety_copy(const BackupSettings& settings, const Database& db,
                                          brund::UtcTime now) {
    return copy_with(settings, now, [&](const std::string& target) -> StorageResult<void> {
        auto copy = [&](Connection& c) -> StorageResult<void> {
            BRUND_TRY(sq::backup_to_file(c, target, copy_target_options(), 100));
            return {};
        };
        if (db.has_writer()) return db.with_locked_writer(copy);
        if (db.has_reader_pool()) {
            return db.with_pooled_reader([&](Connection& c) -> StorageResult<void> {
                auto read = BRUND_TRY(sq::Transaction::begin(c, sq::TransactionKind::Deferred));
                return copy(c);
            });
        }
        return std::unexpected(StorageError::read_only());
    });
}

StorageResult<std::optional<fs::path>> write_safety_copy_if_due(const BackupSettings& settings,
                                                                const Database& db, brund::UtcTime now,
                                                                std::chrono::seconds minimum_age) {
    const auto copies = list_backups(settings);
    // An unreadable copy is no copy: the newest readable one decides.
    const auto newest = std::find_if(copies.rbegin(), copies.rend(), is_readable_copy);
    if (newest != copies.rend()) {
        // The time comes from a file name, so any year 0000-9999: the age
        // saturates instead of overflowing, and whole seconds compare
        // without scaling the minimum age.
        if (auto t = backup_time_from_name(*newest); t && *t <= now) {
            // With a minimum age of 3600 s, a copy 3599900 ms old gives 3599 and is recent enough;
            // at 3600000 ms it gives 3600 and a new copy is due.
            if (brund::millis_between(*t, now) / 1000 < minimum_age.count()) return std::nullopt;
        }
    }
    auto path = BRUND_TRY(write_safety_copy(settings, db, now));
    return std::optional<fs::path>(std::move(path));
}

// Accepts two fixed prefixes, independent of any BackupSettings: "norv.auto-T.sqlite" yields the
// time T. Restoring relies on this as its name filter, so copies written with another stem can be
// listed and pruned but not restored.
std::optional<brund::UtcTime> backup_time_from_name(const fs::path& path) {
    const std::string name = path.filename().string();
    if (!brund::is_utf8(name)) return std::nullopt;
    constexpr std::string_view ext = ".sqlite";
    // The size test comes first because the subtraction after it would wrap around for a name
    // shorter than the extension.
    if (name.size() < ext.size() || name.compare(name.size() - ext.size(), ext.size(), ext) != 0)
        return std::nullopt;
    std::string_view rest(name);
    rest.remove_suffix(ext.size());
    for (std::string_view prefix : {std::string_view("norv.pre-"), std::string_view("norv.auto-")}) {
        if (rest.substr(0, prefix.size()) == prefix) {
            return storage_detail::parse_compact_time(rest.substr(prefix.size()));
        }
    }
    return std::nullopt;
}

// ---- restore ------------------------------------------------------------------

StorageResult<std::vector<std::string>> quick_check_rows(Connection& c) {
    auto read = BRUND_TRY(sq::Transaction::begin(c, sq::TransactionKind::Deferred));
    auto rows = c.query_all("PRAGMA quick_check", [](const sq::Row& r) -> sq::Result<std::string> {
        return std::string(r.raw_bytes(0));
    });
    if (!rows) return std::unexpected(std::move(rows).error());
    return std::move(*rows);
}

// Uses the reader pool when there is one, so that a long check does not block writes. The rows
// leave through the captured `lines`, since a body returns no value.
StorageResult<std::vector<std::string>> run_quick_check(const Database& db) {
    std::vector<std::string> lines;
    auto body = [&](Connection& c) -> StorageResult<void> {
        lines = BRUND_TRY(quick_check_rows(c));
        return {};
    };
    StorageResult<void> r;
    if (db.has_reader_pool()) {
        r = db.with_pooled_reader(body);
    } else {
        r = db.with_locked_writer(body);
    }
    if (!r) return std::unexpected(std::move(r).error());
    return lines;
}

// Errors are ignored because the side files are often absent. They go together with the main file,
// since SQLite could otherwise take a leftover "-wal" for the log of a new database at the same
// path.
void remove_database_files(const fs::path& path) {
    ::unlink(path.c_str());
    ::unlink((path.string() + "-wal").c_str());
    ::unlink((path.string() + "-shm").c_str());
}

// Applied when a restore is requested and again when it is carried out, because the file or the
// marker may have changed in between.
bool is_restorable_backup(const fs::path& folder, std::string_view name) {
    if (!is_plain_file_name(name)) return false;
    const auto joined = folder / std::string(name);
    if (joined.filename().string() != name) return false;
    if (!backup_time_from_name(joined)) return false;
    return norv::is_regular_file(joined);
}

StorageResult<void> request_restore(const fs::path& folder, const fs::path& backup) {
    std::string name = backup.filename().string();
    // A cleared name cannot carry a backup time, so is_restorable_backup refuses it below.
    if (!brund::is_utf8(name)) name.clear();
    // The marker records just the file name, so the backup must lie directly in `folder`; a file
    // elsewhere would later be looked up in the wrong place.
    if (!backup.has_parent_path() || !same_path(backup.parent_path(), folder)) {
        return std::unexpected(StorageError::no_backup_available());
    }
    if (!is_restorable_backup(folder, name)) return std::unexpected(StorageError::no_backup_available());
    auto r = brund::write_file_atomic(folder / restore_marker_name, name);
    if (!r) return std::unexpected(std::move(r).error());
    return {};
}

namespace {

std::string io_text(int err) {
    return IoError::from_errno(err).display_text();
}

// Opens the working copy rather than the backup, so the backup itself stays untouched by SQLite.
// `db` closes on return, before restore_steps removes the side files and moves the copy.
StorageResult<void> check_working_copy(const fs::path& working) {
    auto db = BRUND_TRY(open_database_read_only(working.string()));
    auto known = BRUND_TRY(applied_known_migrations(db));
    if (known.empty()) return std::unexpected(StorageError::database("the backup is not a norv database"));
    auto lines = BRUND_TRY(run_quick_check(db));
    std::vector<std::string> problems;
    for (auto& l : lines) {
        // "ok" is the row quick_check gives when it finds nothing. Rows that mention segments_fts
        // do not refuse the backup; any other row does.
        if (l == "ok" || l.find("segments_fts") != std::string::npos) continue;
        problems.push_back(l);
    }
    if (!problems.empty()) {
        return std::unexpected(
            StorageError::database(fmt::format("the backup is damaged: {}", fmt::join(problems, "; "))));
    }
    return {};
}

StorageResult<void> copy_file_with_mode(const fs::path& from, const fs::path& to) {
    auto copied = brund::copy_file(from, to);
    if (!copied) {
        return std::unexpected(
            std::move(copied).error().with_context("copy " + from.string() + " to " + to.string()));
    }
    return {};
}

// Up to the first rename of a database file, all work is done on the ".restoring" copy, so an
// unsuitable backup leaves the database as it was. After that, `moved` records each rename so that
// a failure can be undone.
StorageResult<void> restore_steps(const fs::path& database, const fs::path& folder, const std::string& name,
                                  const std::string& suffix) {
    if (!is_restorable_backup(folder, name)) return std::unexpected(StorageError::no_backup_available());
    const auto backup = folder / name;
    const fs::path working = database.string() + ".restoring";
    // Clears what an earlier interrupted restore may have left under the same name.
    remove_database_files(working);
    BRUND_TRY(copy_file_with_mode(backup, working));
    if (auto check = check_working_copy(working); !check) {
        remove_database_files(working);
        // With ".damaged" appended the name no longer ends in ".sqlite", so the backup drops out
        // of listing, pruning and restoring, but its content is kept.
        const fs::path aside = backup.string() + ".damaged";
        if (::rename(backup.c_str(), aside.c_str()) != 0) {
            spdlog::error("the damaged backup {} could not be set aside: {}", name, io_text(errno));
        }
        return check;
    }
    ::unlink((working.string() + "-wal").c_str());
    ::unlink((working.string() + "-shm").c_str());
    {
        const int fd = ::open(working.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return std::unexpected(IoError::from_errno(errno));
        const int rc = ::fsync(fd);
        // Saved at once because close may overwrite errno.
        const int err = errno;
        ::close(fd);
        if (rc != 0) return std::unexpected(IoError::from_errno(err));
    }
    std::vector<std::pair<fs::path, fs::path>> moved;
    auto step = [&]() -> StorageResult<void> {
        // The old "-wal" and "-shm" have to leave as well: beside the restored file they would
        // belong to a different database.
        for (const auto& file :
             {database, fs::path(database.string() + "-wal"), fs::path(database.string() + "-shm")}) {
            struct stat st {};
            if (::stat(file.c_str(), &st) != 0) continue;
            const fs::path aside = file.string() + suffix;
            // rename would silently replace files set aside earlier, so a taken name stops the
            // restore. lstat also notices a symbolic link whose target is gone.
            if (::lstat(aside.c_str(), &st) == 0) return std::unexpected(IoError::other(aside.string()));
            if (::rename(file.c_str(), aside.c_str()) != 0)
                return std::unexpected(IoError::from_errno(errno));
            moved.emplace_back(file, aside);
        }
        if (::rename(working.c_str(), database.c_str()) != 0)
            return std::unexpected(IoError::from_errno(errno));
        return {};
    }();
    if (!step) {
        // Undone in reverse. If setting "-shm" aside fails, `moved` holds the database and its
        // "-wal"; the "-wal" goes back first, then the database.
        for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
            if (::rename(it->second.c_str(), it->first.c_str()) != 0) {
                spdlog::error("could not move {} back: {}", it->second.string(), io_text(errno));
            }
        }
        remove_database_files(working);
        return step;
    }
    return {};
}

}  // namespace

// Call it before the database is opened: a connection opened earlier would go on using the renamed
// old files. Without a readable marker it does nothing, and failures are logged rather than
// returned, so the caller carries on with whatever database is in place.
void restore_if_requested(const fs::path& database, const fs::path& folder, brund::UtcTime now) {
    const auto marker = folder / restore_marker_name;
    const auto content = brund::read_file(marker);
    if (!content) return;
    const std::string name(brund::trim(brund::to_valid_utf8(*content)));
    // The marker goes before any work starts, so a restore that fails or crashes is not repeated
    // at the next call. If it cannot be removed, nothing is restored, since each later call would
    // restore again and discard newer data.
    if (::unlink(marker.c_str()) != 0) {
        spdlog::error(
            "the requested restore of {} was not done, the database is unchanged: the request could not be "
            "removed: {}",
            name, io_text(errno));
        return;
    }
    // Makes the removal durable before the database files are moved.
    brund::fsync_dir(folder);
    const std::string suffix = ".corrupt-" + storage_detail::format_compact_time(now);
    if (auto r = restore_steps(database, folder, name, suffix); !r) {
        spdlog::error("the requested restore of {} was not done, the database is unchanged: {}", name,
                      r.error().message());
    } else {
        brund::fsync_dir(parent_or_self(database).empty() ? database : parent_or_self(database));
        spdlog::warn("database restored from the backup {}; the previous files are kept as *{}", name,
                     suffix);
    }
    // restore_steps may have renamed a damaged backup in this folder; this makes that rename
    // durable.
    brund::fsync_dir(folder);
}

// Returns the newest backup that opens and holds at least one known migration. It does not run
// quick_check, so a backup found here can still be refused by check_working_copy.
std::optional<std::pair<fs::path, brund::UtcTime>> find_restorable_backup(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    std::vector<std::pair<fs::path, brund::UtcTime>> found;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (!norv::is_regular_file(it->path())) continue;
        if (auto t = backup_time_from_name(it->path())) found.emplace_back(it->path(), *t);
    }
    // Sorted by the parsed time, not by name: "norv.pre-" sorts after "norv.auto-" whatever the
    // times are.
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    for (const auto& entry : found) {
        auto db = open_database_read_only(entry.first.string());
        // A backup that cannot be opened is passed over, and the next older one gets its turn.
        if (!db) continue;
        auto known = applied_known_migrations(*db);
        if (known && !known->empty()) return entry;
    }
    return std::nullopt;
}

}  // namespace norv
