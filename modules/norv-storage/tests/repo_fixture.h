// A migrated meeting database in a temporary folder, opened the way the
// program opens it, with helpers to build records and peek at rows.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "brund-sqlite/sqlite.h"
#include "brund-support/try.h"
#include "brund-test/temp_dir.h"
#include "database_internal.h"
#include "norv-core/time_text.h"
#include "norv-storage/backups.h"
#include "norv-storage/open.h"
#include "norv-storage/repository.h"
#include "repo_actions_internal.h"
#include "repo_context_internal.h"
#include "repo_meetings_internal.h"
#include "repo_people_internal.h"
#include "repo_read_internal.h"
#include "repo_search_internal.h"
#include "repo_templates_internal.h"
#include "repo_transcripts_internal.h"
#include "repo_webhooks_internal.h"
#include "rows_internal.h"
#include "test_support.h"

namespace norv::test {

// The parse result is dereferenced unchecked, so the text must be a timestamp that
// parse_db_timestamp accepts, in the form 2025-03-01 10:00:00.000.
inline brund::UtcTime at(std::string_view text) {
    return *parse_db_timestamp(text);
}

// Start and creation time are the same fixed moment, so records differ only by title and folder.
// No uuid is set; tests that need one fill it in themselves.
inline Meeting meeting_record(std::string title, std::optional<std::string> folder = std::nullopt) {
    Meeting m;
    m.title = std::move(title);
    m.started_at = at("2025-03-01 10:00:00.000");
    m.created_at = m.started_at;
    m.template_id = "general";
    m.recording_path = std::move(folder);
    return m;
}

inline TranscriptSegment segment(std::string label, std::int64_t start, std::int64_t end, std::string text) {
    TranscriptSegment s;
    s.speaker_label = std::move(label);
    s.start_ms = start;
    s.end_ms = end;
    s.text = std::move(text);
    return s;
}

// Holds two connections to one file: db_ runs the code under test, while peek_ runs raw SQL beside
// it and so sees what db_ has committed. dir_ is declared first and therefore destroyed last,
// after both connections.
class RepoTest : public ::testing::Test {
protected:
    // Failures throw because GoogleTest's ASSERT macros cannot be used in a constructor. The
    // integrity result is awaited before peek_ opens, so no test body starts while it is pending.
    RepoTest() {
        auto opened = open_database(path().string(), BackupSettings{dir_ / "backups", pre_migration_stem, 2},
                                    "segments_fts");
        if (!opened) throw std::runtime_error(opened.error().message());
        db_ = std::move(*opened);
        db_.wait_integrity_result();
        peek_ = open_plain(path().string());
    }

    std::filesystem::path path() const { return dir_ / "norv.sqlite"; }
    const Database& db() const { return db_; }

    // Uses insert_meeting, not create_meeting, so two records naming one folder become two rows,
    // which the shared-folder tests rely on.
    std::int64_t add(const Meeting& m) { return must(insert_meeting(db_, m)); }
    std::int64_t add(std::string title) { return add(meeting_record(std::move(title))); }

    // Runs SQL on a connection of its own (for set-up and fault injection).
    void exec(const std::string& sql) {
        auto r = peek_.execute_batch(sql);
        if (!r) throw std::runtime_error(r.error().text() + " in " + sql);
    }
    std::int64_t count(const std::string& sql) {
        auto r = peek_.query_row(sql, brund::sqlite::int64_column0);
        if (!r) throw std::runtime_error(r.error().text() + " in " + sql);
        return *r;
    }
    // Column 0 of the first row as text, "NULL" for NULL.
    std::string text(const std::string& sql) {
        auto r =
            peek_.query_row(sql, [](const brund::sqlite::Row& row) -> brund::sqlite::Result<std::string> {
                auto v = row.get_optional_text(0);
                if (!v) return std::unexpected(v.error());
                // A stored word NULL would look the same as a real NULL here; queries that must
                // tell them apart wrap the column in quote().
                return v->value_or("NULL");
            });
        if (!r) throw std::runtime_error(r.error().text() + " in " + sql);
        return *r;
    }
    // Makes inserts of rows whose `column` equals 'boom' fail.
    void fail_inserts_of(const std::string& table, const std::string& column) {
        // The trigger is stored in the file, so it also stops inserts made through db_. Its name
        // holds only the table, so a second call for the same table throws.
        exec("CREATE TRIGGER fault_" + table + " BEFORE INSERT ON " + table + " WHEN NEW." + column +
             " = 'boom' BEGIN SELECT RAISE(ABORT, 'injected fault'); END");
    }

    brund::test::TempDir dir_;
    // Starts as a closed handle, which the constructor body replaces with the opened one.
    Database db_ = storage_detail::closed_database();
    brund::sqlite::Connection peek_;
};

inline Database closed_handle() {
    return storage_detail::closed_database();
}

// A handle that only reads the same file.
inline Database read_only_handle(const std::filesystem::path& path) {
    return must(open_database_read_only(path.string()));
}

}  // namespace norv::test
