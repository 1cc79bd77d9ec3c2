/*
 * Checks the database for damage, rebuilds the full-text index when the reports point only there,
 * and publishes the outcome. The thread function moves its task into check_integrity, which gets a
 * verdict from quick_check_and_repair, logs it and leaves it with the task's publisher.
 * Publication happens when that publisher is destroyed, so an outcome must be set before the task
 * ends.
 */
#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <sqlite3.h>

#include "brund-support/time.h"
#include "brund-support/try.h"
#include "integrity_internal.h"

namespace norv {

namespace sq = brund::sqlite;

// Moving a publisher disarms its source, so a task handed from the thread function to
// check_integrity publishes once, from the last holder.
IntegrityPublisher::~IntegrityPublisher() {
    if (armed_) db_.publish_integrity_status({IntegrityStatus::Kind::Done, std::move(pending_)});
}

StorageResult<bool> table_exists(const Database& db, const std::string& name) {
    return db.read_transaction([&](Connection& c) -> StorageResult<bool> {
        // EXISTS yields one row with 0 or 1, so a missing table is an ordinary false and not a
        // failed query. SQLite lists virtual tables such as an FTS5 index under the type 'table'
        // too.
        const auto n = BRUND_TRY(
            c.query_row("SELECT EXISTS (SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?)",
                        sq::int64_column0, name));
        return n != 0;
    });
}

// FTS5 takes its integrity check as an INSERT, so even this check needs a write transaction.
StorageResult<void> check_fts_index(const Database& db, const std::string& command) {
    return db.write_transaction([&](Connection& c) -> StorageResult<void> {
        BRUND_TRY(c.execute_batch(command));
        return {};
    });
}

StorageResult<void> rebuild_fts_index(const Database& db, const std::string& first,
                                      const std::string& second) {
    return db.write_transaction([&](Connection& c) -> StorageResult<void> {
        BRUND_TRY(c.execute_batch(first));
        // The caller passes the check as the second command, so a rebuild that fails its own check
        // is not committed.
        BRUND_TRY(c.execute_batch(second));
        return {};
    });
}

namespace {

// SQLite reports a sound file as the single row "ok"; an empty list does not pass.
bool is_ok(const std::vector<std::string>& lines) {
    return lines.size() == 1 && lines[0] == "ok";
}

}  // namespace

StorageResult<IntegrityOutcome> quick_check_and_repair(const std::string& fts_table, const Database& db) {
    // FTS5 commands go into a hidden column named after the table, hence the name twice: INSERT
    // INTO "segments_fts"("segments_fts") VALUES('rebuild').
    const auto quoted = sq::quote_identifier(fts_table);
    const auto check = fmt::format("INSERT INTO {}({}) VALUES('integrity-check')", quoted, quoted);
    const auto rebuild = fmt::format("INSERT INTO {}({}) VALUES('rebuild')", quoted, quoted);
    const bool exists = BRUND_TRY(table_exists(db, fts_table));
    const auto lines = BRUND_TRY(run_quick_check(db));
    if (is_ok(lines)) {
        if (!exists) return IntegrityOutcome::healthy();
        // A passing quick_check does not settle the state of the index, which is therefore checked
        // separately.
        auto checked = check_fts_index(db, check);
        if (checked) return IntegrityOutcome::healthy();
        spdlog::warn("FTS5 integrity check of {} failed, rebuilding: {}", fts_table,
                     checked.error().message());
        BRUND_TRY(rebuild_fts_index(db, rebuild, check));
        return IntegrityOutcome::repaired();
    }
    const auto joined = fmt::format("{}", fmt::join(lines, "; "));
    // Rebuilding can help only if each reported line names the index. With one line about
    // segments_fts and another about a different table, the result is false and the database
    // counts as damaged.
    bool all_fts = exists;
    for (const auto& l : lines) all_fts = all_fts && l.find(fts_table) != std::string::npos;
    if (!all_fts) return IntegrityOutcome::damaged(joined);
    spdlog::warn("FTS5 index {} failed quick_check, rebuilding: {}", fts_table, joined);
    // With damage already reported, a failed rebuild confirms it and becomes Damaged; in the
    // branch above, the same failure goes to the caller as an error.
    if (!rebuild_fts_index(db, rebuild, check)) return IntegrityOutcome::damaged(joined);
    // The rebuild may not have cured everything, so the file is checked again; a remaining problem
    // is reported with the text of the first check.
    const auto again = BRUND_TRY(run_quick_check(db));
    return is_ok(again) ? IntegrityOutcome::repaired() : IntegrityOutcome::damaged(joined);
}

void check_integrity(IntegrityTask task) {
    const Database& db = task.publisher.database();
    auto result = quick_check_and_repair(task.fts_table, db);
    if (!result) {
        const auto* e = result.error().sqlite_error();
        // Only these two codes say that the file itself is bad. Another error, such as a lock,
        // proves nothing about it, so the pending outcome stays empty.
        if (e && (e->primary_code() == SQLITE_CORRUPT || e->primary_code() == SQLITE_NOTADB)) {
            spdlog::error("Database integrity check failed: {}", result.error().message());
            task.publisher.set_pending(IntegrityOutcome::damaged(result.error().message()));
        } else {
            spdlog::error("Database integrity check failed: integrity check threw ({})",
                          result.error().message());
        }
        return;
    }
    if (result->kind == IntegrityOutcome::Kind::Damaged) {
        // Taking the last entry as the latest relies on list_backups returning the oldest first.
        const auto copies = list_backups(task.backup_settings);
        const std::string suffix =
            copies.empty() ? "" : fmt::format(" — latest backup: {}", copies.back().string());
        spdlog::error("Database integrity check failed: {}{}", result->message, suffix);
        // The move comes after logging because it empties the result. The backup hint goes only to
        // the log, not into the published message.
        task.publisher.set_pending(std::move(*result));
        return;
    }
    if (result->kind == IntegrityOutcome::Kind::Repaired)
        spdlog::info("FTS5 index was corrupt and has been rebuilt");
    // Damaged databases have returned by now, so they never become safety copies. A copy is due
    // after 86400 seconds, one day, and a failed copy is logged without changing the outcome.
    if (task.file_existed) {
        const BackupSettings safety{task.backup_settings.folder, safety_copy_stem, 3};
        auto copy = write_safety_copy_if_due(safety, db, brund::utc_now(), std::chrono::seconds(86400));
        if (!copy) {
            spdlog::error("database safety copy failed: {}", copy.error().message());
        } else if (*copy) {
            spdlog::info("database safety copy written: {}", (*copy)->string());
        }
    }
    task.publisher.set_pending(std::move(*result));
}

// An exception leaving a thread's function would terminate the process, so it is caught and logged
// here.
void integrity_check_thread(IntegrityTask task) {
    try {
        check_integrity(std::move(task));
    } catch (const std::exception& e) {
        // The publisher went with the task and published no outcome.
        spdlog::error("Database integrity check failed: integrity check threw ({})", e.what());
    }
}

}  // namespace norv
