// The user's own summary templates, and the maintenance writes and checks
// the database layer runs on the meeting database and its backups.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "brund-support/time.h"
#include "norv-core/templates.h"
#include "norv-storage/database.h"
#include "norv-storage/error.h"

namespace norv {

// Replaces the row of the id as a whole.
StorageResult<void> upsert_custom_template(const Database& db, std::string_view id, std::string_view json,
                                           brund::UtcTime saved_at);
// Writes the template as compact JSON and stores it.
StorageResult<void> store_custom_template(const Database& db, const Template& value, brund::UtcTime saved_at);
StorageResult<void> delete_custom_template_row(const Database& db, std::string_view id);
// Newest first; rows that no longer read as a template are logged
// ("Skipping broken custom template: {}") and passed over.
StorageResult<std::vector<Template>> fetch_custom_templates(const Database& db);

// One write transaction running `sql` as a batch.
StorageResult<void> run_write_batch(const Database& db, std::string_view sql);
// Both batches in one write transaction; either failing undoes both.
StorageResult<void> run_write_batches(const Database& db, std::string_view first, std::string_view second);
// The identifiers of the built-in migrations the file recorded, in list order.
StorageResult<std::vector<std::string>> fetch_known_applied_migrations(const Database& db);
// "the backup is not a norv database" when it recorded none of them.
StorageResult<void> check_backup_is_database(const Database& db);

}  // namespace norv
