/*
 * Stores custom templates as JSON rows, runs SQL batches in a write transaction, and tells whether
 * a database is one of this program's. A template is serialized on the way in and parsed on the
 * way out, so a row that no longer parses shows up only when read. The backup check rests on the
 * list of known migrations the database has applied.
 */
#include "norv-storage/repo_templates.h"

#include <spdlog/spdlog.h>

#include "brund-json/json.h"
#include "brund-support/try.h"
#include "migrations_internal.h"
#include "norv-core/records_json.h"
#include "norv-core/time_text.h"
#include "repo_sql.h"
#include "repo_templates_internal.h"
#include "rows_internal.h"

namespace norv {

using namespace repo_detail;

StorageResult<void> upsert_custom_template(const Database& db, std::string_view id, std::string_view json,
                                           brund::UtcTime saved_at) {
    return db.write_transaction([&](Connection& c) {
        // Saving under an existing id replaces the whole row, its time included.
        return execute(c, "INSERT OR REPLACE INTO custom_templates (id, json, updated_at) VALUES (?, ?, ?)",
                       id, json, format_db_timestamp(saved_at));
    });
}

StorageResult<void> store_custom_template(const Database& db, const Template& value,
                                          brund::UtcTime saved_at) {
    std::string json;
    brund::json::Writer writer(json);
    write_template(writer, value);
    // The row's key is taken from the template itself, so the key and the JSON come from the same
    // value.
    return upsert_custom_template(db, value.id, json, saved_at);
}

StorageResult<void> delete_custom_template_row(const Database& db, std::string_view id) {
    return db.write_transaction(
        [&](Connection& c) { return execute(c, "DELETE FROM custom_templates WHERE id = ?", id); });
}

StorageResult<std::vector<Template>> query_custom_templates(Connection& c) {
    // The most recently saved template comes first.
    const auto rows = BRUND_TRY(query_list(c, "SELECT json FROM custom_templates ORDER BY updated_at DESC",
                                           [](const sq::Row& r) { return r.get_optional_text(0); }));
    std::vector<Template> out;
    for (const auto& json : rows) {
        if (!json) continue;
        auto t = template_from_json(*json);
        // One unreadable template is logged and left out, so the others still load. A NULL json is
        // skipped without a log line.
        if (!t) {
            spdlog::warn("Skipping broken custom template: {}", t.error());
            continue;
        }
        out.push_back(std::move(*t));
    }
    return out;
}

StorageResult<std::vector<Template>> fetch_custom_templates(const Database& db) {
    return db.read_transaction([&](Connection& c) { return query_custom_templates(c); });
}

StorageResult<void> run_write_batch(const Database& db, std::string_view sql) {
    // The batch runs inside a transaction already open, so it must not hold its own BEGIN or
    // COMMIT.
    return db.write_transaction([&](Connection& c) -> StorageResult<void> {
        BRUND_TRY(c.execute_batch(sql));
        return {};
    });
}

StorageResult<void> run_write_batches(const Database& db, std::string_view first, std::string_view second) {
    return db.write_transaction([&](Connection& c) -> StorageResult<void> {
        BRUND_TRY(c.execute_batch(first));
        // Reached only when the first batch succeeded.
        BRUND_TRY(c.execute_batch(second));
        return {};
    });
}

StorageResult<std::vector<std::string>> fetch_known_applied_migrations(const Database& db) {
    return applied_known_migrations(db);
}

StorageResult<void> check_backup_is_database(const Database& db) {
    const auto known = BRUND_TRY(fetch_known_applied_migrations(db));
    // A readable SQLite file with no known migration is refused too.
    if (known.empty()) return std::unexpected(StorageError::database("the backup is not a norv database"));
    return {};
}

}  // namespace norv
