/*
 * Defines the database schema as an ordered list of steps and brings a database up to a chosen
 * one. Most steps are fixed SQL; a few also read rows, generate values or write files.
 * run_migrations finds the target in the list, refuses a database that is already past it, and
 * gives the migrator the steps up to and including the target. Progress is known only from the
 * identifiers recorded in the database, so the names and order of existing steps must not change.
 * The query functions compare those recorded identifiers with the same list.
 */
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <map>

#include "brund-sqlite/migrator.h"
#include "brund-support/atomic_file.h"
#include "brund-support/debug.h"
#include "brund-support/try.h"
#include "brund-support/uuid.h"
#include "files.h"
#include "migrations_internal.h"
#include "paths_internal.h"
#include "rows_internal.h"

namespace norv {

namespace sq = brund::sqlite;
namespace fs = std::filesystem;

namespace {

// Passes a failed batch on as a StorageResult, the return type that the steps in the list share.
StorageResult<void> batch(Connection& c, const char* sql) {
    if (auto r = c.execute_batch(sql); !r) return std::unexpected(std::move(r).error());
    return {};
}

// Defines a step whose whole work is one SQL batch. Steps that need values computed in C++ are
// written out as functions.
#define SQL_MIGRATION(name, sql)              \
    StorageResult<void> name(Connection& c) { \
        return batch(c, sql);                 \
    }

// Later steps alter these tables instead of this text, since a database that has recorded a step
// does not run it again. The cascades remove a meeting's rows along with it when foreign keys are
// enforced, and AUTOINCREMENT keeps ids of deleted rows from being given out again.
SQL_MIGRATION(v1_schema, R"sql(
CREATE TABLE "meetings" (
  "id" INTEGER PRIMARY KEY AUTOINCREMENT,
  "title" TEXT NOT NULL,
  "app_source" TEXT,
  "started_at" DATETIME NOT NULL,
  "ended_at" DATETIME,
  "duration_seconds" INTEGER,
  "template" TEXT NOT NULL,
  "language" TEXT,
  "summary_model" TEXT,
  "created_at" DATETIME NOT NULL
);
CREATE TABLE "transcript_segments" (
  "id" INTEGER PRIMARY KEY AUTOINCREMENT,
  "meeting_id" INTEGER NOT NULL REFERENCES "meetings"("id") ON DELETE CASCADE,
  "speaker_label" TEXT NOT NULL,
  "start_ms" INTEGER NOT NULL,
  "end_ms" INTEGER NOT NULL,
  "text" TEXT NOT NULL
);
CREATE INDEX "index_transcript_segments_on_meeting_id" ON "transcript_segments"("meeting_id");
CREATE TABLE "summaries" (
  "id" INTEGER PRIMARY KEY AUTOINCREMENT,
  "meeting_id" INTEGER NOT NULL REFERENCES "meetings"("id") ON DELETE CASCADE,
  "template" TEXT NOT NULL,
  "markdown" TEXT NOT NULL,
  "model" TEXT NOT NULL,
  "generated_at" DATETIME NOT NULL
);
CREATE TABLE "action_items" (
  "id" INTEGER PRIMARY KEY AUTOINCREMENT,
  "meeting_id" INTEGER NOT NULL REFERENCES "meetings"("id") ON DELETE CASCADE,
  "kind" TEXT NOT NULL,
  "text" TEXT NOT NULL,
  "assignee" TEXT,
  "done" BOOLEAN NOT NULL DEFAULT 0
);
CREATE TABLE "speakers" (
  "id" INTEGER PRIMARY KEY AUTOINCREMENT,
  "meeting_id" INTEGER NOT NULL REFERENCES "meetings"("id") ON DELETE CASCADE,
  "label" TEXT NOT NULL,
  "display_name" TEXT NOT NULL
);
)sql")

SQL_MIGRATION(v2_fts, R"sql(
CREATE VIRTUAL TABLE "segments_fts" USING fts5("text", tokenize='''unicode61''', content='transcript_segments', content_rowid='id');
CREATE TRIGGER "__segments_fts_ai" AFTER INSERT ON "transcript_segments" BEGIN
  INSERT INTO "segments_fts"("rowid", "text") VALUES (new."id", new."text");
END;
CREATE TRIGGER "__segments_fts_ad" AFTER DELETE ON "transcript_segments" BEGIN
  INSERT INTO "segments_fts"("segments_fts", "rowid", "text") VALUES ('delete', old."id", old."text");
END;
CREATE TRIGGER "__segments_fts_au" AFTER UPDATE ON "transcript_segments" BEGIN
  INSERT INTO "segments_fts"("segments_fts", "rowid", "text") VALUES ('delete', old."id", old."text");
  INSERT INTO "segments_fts"("rowid", "text") VALUES (new."id", new."text");
END;
INSERT INTO "segments_fts"("segments_fts") VALUES ('rebuild');
)sql")

SQL_MIGRATION(v3_meeting_status, R"sql(
ALTER TABLE "meetings" ADD COLUMN "status" TEXT NOT NULL DEFAULT 'ready';
ALTER TABLE "meetings" ADD COLUMN "recording_path" TEXT;
)sql")

SQL_MIGRATION(v4_people, R"sql(
CREATE TABLE "people" (
  "id" INTEGER PRIMARY KEY AUTOINCREMENT,
  "name" TEXT NOT NULL,
  "created_at" DATETIME NOT NULL,
  "updated_at" DATETIME NOT NULL,
  "voice_embedding" BLOB
);
ALTER TABLE "speakers" ADD COLUMN "person_id" INTEGER REFERENCES "people"("id") ON DELETE SET NULL;
ALTER TABLE "speakers" ADD COLUMN "clip_path" TEXT;
)sql")

SQL_MIGRATION(v5_speaker_embedding, R"sql(ALTER TABLE "speakers" ADD COLUMN "voice_embedding" BLOB;)sql")

SQL_MIGRATION(v6_meeting_attendees,
              R"sql(ALTER TABLE "meetings" ADD COLUMN "attendees" TEXT NOT NULL DEFAULT '[]';)sql")

SQL_MIGRATION(v7_meeting_id_indexes, R"sql(
CREATE INDEX "index_summaries_on_meeting_id" ON "summaries"("meeting_id");
CREATE INDEX "index_action_items_on_meeting_id" ON "action_items"("meeting_id");
CREATE INDEX "index_speakers_on_meeting_id" ON "speakers"("meeting_id");
)sql")

SQL_MIGRATION(v8_segment_confidence_words, R"sql(
ALTER TABLE "transcript_segments" ADD COLUMN "confidence" DOUBLE;
ALTER TABLE "transcript_segments" ADD COLUMN "words" TEXT;
)sql")

SQL_MIGRATION(v9_action_item_source_quote,
              R"sql(ALTER TABLE "action_items" ADD COLUMN "source_quote" TEXT;)sql")

SQL_MIGRATION(v10_custom_templates, R"sql(
CREATE TABLE "custom_templates" (
  "id" TEXT PRIMARY KEY,
  "json" TEXT NOT NULL,
  "updated_at" DATETIME NOT NULL
);
)sql")

SQL_MIGRATION(
    v11_meeting_inter_track_offset,
    R"sql(ALTER TABLE "meetings" ADD COLUMN "inter_track_offset_ms" INTEGER NOT NULL DEFAULT 0;)sql")

StorageResult<void> v12_brund_identity(Connection& c) {
    // The column starts out nullable and without a unique rule, because existing rows have no
    // value yet and SQLite cannot add a UNIQUE column to a table.
    BRUND_TRY(batch(c, R"sql(ALTER TABLE "meetings" ADD COLUMN "uuid" TEXT;)sql"));
    // The ids are collected before the first update, so the loop does not change the table while a
    // query over it is still open.
    auto ids = BRUND_TRY(c.query_all("SELECT id FROM meetings", sq::int64_column0));
    for (auto id : ids) {
        BRUND_TRY(c.execute("UPDATE meetings SET uuid = ? WHERE id = ?", brund::new_uuid_v4(), id));
    }
    // The unique index comes after the loop has filled the column. SQLite treats NULLs as distinct
    // in such an index, so it does not by itself force a later meeting to have a uuid.
    return batch(c, R"sql(
CREATE UNIQUE INDEX "idx_meetings_uuid" ON "meetings"("uuid");
ALTER TABLE "people" ADD COLUMN "kg_contact_id" TEXT;
)sql");
}

// The index on status and next_retry_at suits a query for one status with a retry time up to a
// given moment. Deleting a webhook configuration also deletes its deliveries through the cascade.
SQL_MIGRATION(v13_webhooks, R"sql(
CREATE TABLE "webhook_configs" (
  "id" TEXT PRIMARY KEY,
  "name" TEXT NOT NULL,
  "url" TEXT NOT NULL,
  "secret" TEXT,
  "events" TEXT NOT NULL DEFAULT '',
  "is_active" BOOLEAN NOT NULL DEFAULT 1,
  "retry_attempts" INTEGER NOT NULL DEFAULT 3,
  "timeout_ms" INTEGER NOT NULL DEFAULT 30000,
  "created_at" DATETIME NOT NULL,
  "updated_at" DATETIME NOT NULL
);
CREATE TABLE "webhook_deliveries" (
  "id" TEXT PRIMARY KEY,
  "webhook_id" TEXT NOT NULL REFERENCES "webhook_configs"("id") ON DELETE CASCADE,
  "event" TEXT NOT NULL,
  "payload" TEXT NOT NULL,
  "status" TEXT NOT NULL,
  "attempts" INTEGER NOT NULL DEFAULT 0,
  "response_code" INTEGER,
  "last_attempt_at" DATETIME,
  "next_retry_at" DATETIME,
  "created_at" DATETIME NOT NULL
);
CREATE INDEX "idx_webhook_deliveries_due" ON "webhook_deliveries"("status", "next_retry_at");
)sql")

SQL_MIGRATION(v14_segment_embeddings, R"sql(
CREATE TABLE "segment_embeddings" (
  "segment_id" INTEGER PRIMARY KEY REFERENCES "transcript_segments"("id") ON DELETE CASCADE,
  "model" TEXT NOT NULL,
  "embedding" BLOB NOT NULL
);
)sql")

SQL_MIGRATION(v15_voiceprint_maturity, R"sql(
ALTER TABLE "people" ADD COLUMN "voice_sources" INTEGER NOT NULL DEFAULT 0;
UPDATE people SET voice_sources = 1 WHERE voice_embedding IS NOT NULL;
)sql")

SQL_MIGRATION(v16_seeded_speakers, R"sql(ALTER TABLE "meetings" ADD COLUMN "seeded_speaker_names" TEXT;)sql")

SQL_MIGRATION(v17_meeting_screenshots, R"sql(
CREATE TABLE "meeting_screenshots" (
  "id" INTEGER PRIMARY KEY AUTOINCREMENT,
  "meeting_id" INTEGER NOT NULL REFERENCES "meetings"("id") ON DELETE CASCADE,
  "timestamp_ms" INTEGER NOT NULL,
  "png_data" BLOB NOT NULL
);
CREATE INDEX "index_meeting_screenshots_on_meeting_id_timestamp_ms" ON "meeting_screenshots"("meeting_id", "timestamp_ms");
)sql")

SQL_MIGRATION(v18_meeting_kind,
              R"sql(ALTER TABLE "meetings" ADD COLUMN "kind" TEXT NOT NULL DEFAULT 'meeting';)sql")

SQL_MIGRATION(v19_person_is_me,
              R"sql(ALTER TABLE "people" ADD COLUMN "is_me" BOOLEAN NOT NULL DEFAULT 0;)sql")

// The folder "recordings" beside the database file; none for an in-memory
// or temporary database.
std::optional<fs::path> recordings_folder(Connection& c) {
    // SQLite reports an empty file name for in-memory and temporary databases. A failed query
    // gives the same answer as no file.
    auto file = c.query_row("SELECT file FROM pragma_database_list WHERE name = 'main'", sq::text_column0);
    if (!file || file->empty()) return std::nullopt;
    return parent_or_self(normalize_path(*file)) / "recordings";
}

// Builds a name shaped like a UUID from the id alone, so the same meeting gets the same folder on
// a repeated run. The top 16 bits fill the fourth group and the low 48 bits the last, which keeps
// different ids apart. Meeting 42 that is not a note gives
// rec-00000000-0000-0000-0000-00000000002A.
std::string migrated_folder_name(std::int64_t meeting_id, bool note) {
    const auto id = static_cast<std::uint64_t>(meeting_id);
    return fmt::format("{}00000000-0000-0000-{:04X}-{:012X}", note ? "note-" : "rec-", (id >> 48) & 0xFFFF,
                       id & 0xFFFFFFFFFFFFULL);
}

// Zero-padded to 12 characters, a minus sign first inside that width.
std::string padded_timestamp(std::int64_t ms) {
    // 1500 becomes 000000001500 and -5 becomes -00000000005; a longer number is not cut.
    return fmt::format("{:012}", ms);
}

// Whether a candidate file may take the screenshot: nothing there (and no
// link), or a regular file with exactly these bytes.
enum class Candidate { Free, SameBytes, Taken };
// Uses symlink_status, which does not follow links, so a link counts as taken even when its target
// is missing or holds the same picture. A regular file that cannot be read is taken as well.
Candidate classify(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::error_code ec;
    auto status = fs::symlink_status(path, ec);
    if (ec || status.type() == fs::file_type::not_found) {
        // A missing file may be reported with or without an error code, so both forms count as
        // free. Another error, such as denied access, leaves the state unknown, and the name is
        // avoided.
        return ec && ec != std::errc::no_such_file_or_directory ? Candidate::Taken : Candidate::Free;
    }
    if (status.type() != fs::file_type::regular) return Candidate::Taken;
    const auto found = brund::read_file(path);
    // With both ends given, std::equal also compares the lengths. The cast matters where char is
    // signed: byte 0x89 would be -119 there and never equal 137.
    const bool same =
        found && std::equal(found->begin(), found->end(), bytes.begin(), bytes.end(),
                            [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
    return same ? Candidate::SameBytes : Candidate::Taken;
}

// Moves pictures out of the database into files and keeps only their relative paths. Files already
// written stay on disk if a later row fails; a repeated run works out the same names, finds the
// same bytes and reuses the files instead of adding copies.
StorageResult<void> v20_screenshot_files(Connection& c) {
    // SQLite cannot add a table-level UNIQUE rule with ALTER TABLE, so a second table is filled
    // and takes the old name at the end.
    BRUND_TRY(batch(c, R"sql(
CREATE TABLE "meeting_screenshots_v20" (
  "id" INTEGER PRIMARY KEY AUTOINCREMENT,
  "meeting_id" INTEGER NOT NULL REFERENCES "meetings"("id") ON DELETE CASCADE,
  "timestamp_ms" INTEGER NOT NULL,
  "relative_path" TEXT NOT NULL,
  UNIQUE ("meeting_id", "relative_path")
);
)sql"));
    // Reads every picture into memory before the loop starts, so memory use grows with their total
    // size. The join supplies the folder and kind of each picture's meeting.
    auto rows =
        BRUND_TRY(c.query_all("SELECT s.id, s.meeting_id, s.timestamp_ms, s.png_data, m.recording_path, "
                              "m.kind FROM meeting_screenshots s "
                              "JOIN meetings m ON m.id = s.meeting_id ORDER BY s.id",
                              legacy_screenshot_from_row));
    const auto recordings = recordings_folder(c);
    // The rows were read before the loop stored any recording_path, so a second picture of the
    // same meeting still shows none. This map gives it the folder chosen for the first, without
    // another update.
    std::map<std::int64_t, fs::path> created;
    for (const auto& shot : rows) {
        fs::path folder;
        // A folder the meeting already has comes first, then one chosen earlier in this run, then
        // a new one. An empty path counts as none.
        if (shot.recording_path && !shot.recording_path->empty()) {
            folder = *shot.recording_path;
        } else if (auto it = created.find(shot.meeting_id); it != created.end()) {
            folder = it->second;
        } else if (!recordings) {
            // Without a database file there is no place to derive a folder from. This fails only
            // when a picture needs a new folder, so an in-memory database without pictures still
            // migrates.
            return std::unexpected(StorageError::database(
                fmt::format("Screenshot {} cannot migrate without a database file directory", shot.id)));
        } else {
            folder = *recordings / migrated_folder_name(shot.meeting_id, shot.kind == "note");
            created[shot.meeting_id] = folder;
            BRUND_TRY(c.execute("UPDATE meetings SET recording_path = ? WHERE id = ?", folder.string(),
                                shot.meeting_id));
        }
        std::error_code ec;
        // The folders are created before they are resolved, so that links in paths that exist can
        // be followed and the checks below compare real locations.
        const auto absolute = normalize_path(folder);
        fs::create_directories(absolute, ec);
        if (ec) return std::unexpected(brund::IoError::from_error_code(ec));
        const auto meeting_dir = canonicalize_path(absolute);
        fs::create_directories(meeting_dir / "screenshots", ec);
        if (ec) return std::unexpected(brund::IoError::from_error_code(ec));
        const auto shots_dir = canonicalize_path(meeting_dir / "screenshots");
        // If "screenshots" is a link to /other/place, its resolved parent is /other and not the
        // meeting's folder, and the migration stops before a picture is written there.
        if (!same_path(shots_dir.parent_path(), meeting_dir)) {
            return std::unexpected(StorageError::database(
                fmt::format("Screenshot {} resolved outside its meeting directory", shot.id)));
        }
        // The row id keeps two pictures with the same timestamp apart. Timestamp 1500 with id 7
        // gives screenshot-000000001500-migrated-7, to which the extension is added.
        const std::string base =
            fmt::format("screenshot-{}-migrated-{}", padded_timestamp(shot.timestamp_ms), shot.id);
        std::string name = base + ".png";
        Candidate state = classify(shots_dir / name, shot.png_data);
        // Tries -1, -2 and so on until a name is free or already holds this picture, so a file
        // with other content is never overwritten.
        for (int counter = 1; state == Candidate::Taken; ++counter) {
            name = fmt::format("{}-{}.png", base, counter);
            state = classify(shots_dir / name, shot.png_data);
        }
        // The chosen name is resolved and checked before writing, so that the file lands directly
        // in the screenshots folder.
        const auto chosen = canonicalize_path(shots_dir / name);
        if (!same_path(chosen.parent_path(), shots_dir)) {
            return std::unexpected(StorageError::database(
                fmt::format("Screenshot {} resolved outside its screenshot directory", shot.id)));
        }
        // With SameBytes the file is already in place and only the row is needed. The write comes
        // before the insert, so no row is added for a picture whose file failed to be written.
        if (state == Candidate::Free) {
            const std::string_view bytes(reinterpret_cast<const char*>(shot.png_data.data()),
                                         shot.png_data.size());
            BRUND_TRY(brund::write_file_atomic(chosen, bytes));
        }
        // The old id is kept, and the path is stored relative to the meeting's folder, which lives
        // in recording_path.
        BRUND_TRY(
            c.execute("INSERT INTO meeting_screenshots_v20 (id, meeting_id, timestamp_ms, relative_path) "
                      "VALUES (?, ?, ?, ?)",
                      shot.id, shot.meeting_id, shot.timestamp_ms, "screenshots/" + name));
    }
    // Dropping the old table frees both its name and its index name, so the drop has to precede
    // the rename and the new index.
    return batch(c, R"sql(
DROP TABLE "meeting_screenshots";
ALTER TABLE "meeting_screenshots_v20" RENAME TO "meeting_screenshots";
CREATE INDEX "index_meeting_screenshots_on_meeting_id_timestamp_ms" ON "meeting_screenshots"("meeting_id", "timestamp_ms");
)sql");
}

// An external id has to be unique only within one meeting and source, so the same id may appear
// again under another source or meeting. Context items disappear with their meeting through the
// cascade.
SQL_MIGRATION(v21_meeting_context, R"sql(
ALTER TABLE "meetings" ADD COLUMN "processing_stage" TEXT;
ALTER TABLE "meetings" ADD COLUMN "processing_error" TEXT;
ALTER TABLE "meetings" ADD COLUMN "attempted_transcription_engine" TEXT;
CREATE TABLE "meeting_context_items" (
  "id" INTEGER PRIMARY KEY AUTOINCREMENT,
  "meeting_id" INTEGER NOT NULL REFERENCES "meetings"("id") ON DELETE CASCADE,
  "kind" TEXT NOT NULL,
  "timestamp_ms" INTEGER NOT NULL,
  "source" TEXT NOT NULL,
  "sender" TEXT,
  "external_id" TEXT NOT NULL,
  "text" TEXT,
  "link_url" TEXT,
  "relative_path" TEXT,
  UNIQUE ("meeting_id", "source", "external_id")
);
CREATE INDEX "index_meeting_context_items_on_meeting_id_timestamp_ms" ON "meeting_context_items"("meeting_id", "timestamp_ms");
)sql")

StorageResult<void> v22_task_sources(Connection& c) {
    // Remembers the highest id given out so far, because dropping the table below also drops its
    // entry in sqlite_sequence. The result is not passed through BRUND_TRY, since a table that
    // never held a row has no entry.
    auto mark = c.query_row("SELECT seq FROM sqlite_sequence WHERE name = 'action_items'", sq::int64_column0);
    // SQLite's older ALTER TABLE forms cannot lift NOT NULL from meeting_id, so the table is
    // rebuilt. Items of a note get the source 'note' and others 'meeting'; the creation time is
    // taken from the meeting's start. The LEFT JOIN keeps an item without a matching meeting, with
    // source 'meeting' and no creation time.
    BRUND_TRY(batch(c, R"sql(
CREATE TABLE "action_items_v22" (
  "id" INTEGER PRIMARY KEY AUTOINCREMENT,
  "meeting_id" INTEGER REFERENCES "meetings"("id") ON DELETE CASCADE,
  "kind" TEXT NOT NULL,
  "text" TEXT NOT NULL,
  "assignee" TEXT,
  "done" BOOLEAN NOT NULL DEFAULT 0,
  "source_quote" TEXT,
  "source" TEXT NOT NULL DEFAULT 'meeting',
  "project_id" TEXT,
  "archived" BOOLEAN NOT NULL DEFAULT 0,
  "transcript_offset_ms" INTEGER,
  "created_at" DATETIME
);
INSERT INTO "action_items_v22" ("id", "meeting_id", "kind", "text", "assignee", "done", "source_quote", "source", "created_at")
  SELECT a."id", a."meeting_id", a."kind", a."text", a."assignee", a."done", a."source_quote",
         CASE m."kind" WHEN 'note' THEN 'note' ELSE 'meeting' END, m."started_at"
  FROM "action_items" a LEFT JOIN "meetings" m ON m."id" = a."meeting_id";
DROP TABLE "action_items";
ALTER TABLE "action_items_v22" RENAME TO "action_items";
CREATE INDEX "index_action_items_on_meeting_id" ON "action_items"("meeting_id");
)sql"));
    // Copying restores only the highest id still present. If ids up to 9 were given out and 8 and
    // 9 deleted, the copy leaves 7 and the next item would reuse 8; MAX(7, 9) makes it 10. This
    // must follow the rename, because the entry is looked up under the final table name.
    if (mark) {
        BRUND_TRY(
            c.execute("UPDATE sqlite_sequence SET seq = MAX(seq, ?) WHERE name = 'action_items'", *mark));
    }
    return {};
}

SQL_MIGRATION(v23_action_item_edited,
              R"sql(ALTER TABLE "action_items" ADD COLUMN "edited" BOOLEAN NOT NULL DEFAULT 0;)sql")

SQL_MIGRATION(v24_drop_wespeaker_voiceprints, R"sql(
UPDATE people SET voice_embedding = NULL, voice_sources = 0 WHERE length(voice_embedding) = 1024;
)sql")

#undef SQL_MIGRATION

const Migration all_migrations[] = {
    {"v1_schema", v1_schema},
    {"v2_fts", v2_fts},
    {"v3_meeting_status", v3_meeting_status},
    {"v4_people", v4_people},
    {"v5_speaker_embedding", v5_speaker_embedding},
    {"v6_meeting_attendees", v6_meeting_attendees},
    {"v7_meeting_id_indexes", v7_meeting_id_indexes},
    {"v8_segment_confidence_words", v8_segment_confidence_words},
    {"v9_action_item_source_quote", v9_action_item_source_quote},
    {"v10_custom_templates", v10_custom_templates},
    {"v11_meeting_inter_track_offset", v11_meeting_inter_track_offset},
    {"v12_brund_identity", v12_brund_identity},
    {"v13_webhooks", v13_webhooks},
    {"v14_segment_embeddings", v14_segment_embeddings},
    {"v15_voiceprint_maturity", v15_voiceprint_maturity},
    {"v16_seeded_speakers", v16_seeded_speakers},
    {"v17_meeting_screenshots", v17_meeting_screenshots},
    {"v18_meeting_kind", v18_meeting_kind},
    {"v19_person_is_me", v19_person_is_me},
    {"v20_screenshot_files", v20_screenshot_files},
    {"v21_meeting_context", v21_meeting_context},
    {"v22_task_sources", v22_task_sources},
    {"v23_action_item_edited", v23_action_item_edited},
    {"v24_drop_wespeaker_voiceprints", v24_drop_wespeaker_voiceprints},
};

// Positions count from zero, so "v12_brund_identity" is at 11. A name that is not in the list
// gives no value, which callers must check before using it.
std::optional<std::size_t> index_of(std::string_view identifier) {
    for (std::size_t i = 0; i < std::size(all_migrations); ++i) {
        if (all_migrations[i].identifier == identifier) return i;
    }
    return std::nullopt;
}

}  // namespace

// The span refers to a static array, so it stays valid while the program runs, and its order is
// the order in which steps apply.
std::span<const Migration> migration_list() {
    return all_migrations;
}

namespace {

using Migrator = sq::Migrator<StorageError>;

// The views point into the static list and not into temporary strings, so they outlive this call.
std::vector<std::string_view> known_identifiers() {
    std::vector<std::string_view> ids;
    for (const auto& m : all_migrations) ids.push_back(m.identifier);
    return ids;
}

// The first `count` migrations of the list, run the way this database is
// migrated: with foreign keys off during each step and checked at its end
// when the connection enforces them, and every failed step logged.
Migrator migrator(std::size_t count, std::function<void()> before_first_pending) {
    // Taking a prefix of the list lets a caller stop at an earlier schema; later steps are unknown
    // to this migrator.
    std::vector<Migrator::Step> steps;
    for (std::size_t i = 0; i < count; ++i)
        steps.push_back({all_migrations[i].identifier, all_migrations[i].apply});
    Migrator::Options options;
    // This name is not in the list but may be recorded in a database. state_of passes it too, and
    // the two must agree on which recorded names are recognised.
    options.also_known = {legacy_last_migration};
    options.foreign_key_violation = [](std::string_view table, std::string_view referred) {
        return StorageError::database(
            fmt::format("FOREIGN KEY constraint violation - from {} to {}", table, referred));
    };
    options.step_failed = [](std::string_view id, const StorageError& error) {
        spdlog::error("Migration {} failed: {}", id, error.message());
    };
    // Calling an empty std::function throws, so the option is set only when there is a hook. The
    // wrapper drops the connection and state, which the hook does not take.
    if (before_first_pending) {
        options.before_first_pending = [hook = std::move(before_first_pending)](
                                           Connection&, const sq::MigrationState&) { hook(); };
    }
    return Migrator(std::move(steps), std::move(options));
}

// Compares the recorded identifiers with the full list and sorts them into applied, pending and
// unknown, so the three queries below share one set of rules. It reads the database on each call
// and keeps no cache.
StorageResult<sq::MigrationState> state_of(Connection& c) {
    const auto recorded = BRUND_TRY(sq::recorded_migrations(c));
    const auto known = known_identifiers();
    const std::string_view legacy[] = {legacy_last_migration};
    return sq::migration_state(known, recorded, legacy);
}

}  // namespace

// Returns the recorded identifiers as they stand, without comparing them with the list, unlike
// applied_migrations.
StorageResult<std::set<std::string>> read_applied_migrations(Connection& c) {
    return BRUND_TRY(sq::recorded_migrations(c));
}

StorageResult<std::vector<std::string>> applied_migrations(Connection& c) {
    return BRUND_TRY(state_of(c)).applied;
}

// Pending is judged against the whole list, so a database deliberately stopped at an earlier
// target still reports true.
StorageResult<bool> has_pending_migrations(Connection& c) {
    return !BRUND_TRY(state_of(c)).pending.empty();
}

StorageResult<std::vector<std::string>> unknown_applied_migrations(Connection& c) {
    return BRUND_TRY(state_of(c)).unknown;
}

// Opens its own read transaction, for callers that hold a Database and not a connection.
StorageResult<std::vector<std::string>> applied_known_migrations(const Database& db) {
    return db.read_transaction([](Connection& c) { return applied_migrations(c); });
}

// Migrates forward only. With v5 as the last applied step and v12 as the target, the migrator gets
// twelve steps, of which seven remain to run. With v20 already applied, position 19 lies beyond 11
// and the call fails before the migrator is created.
StorageResult<void> run_migrations(Connection& c, std::string_view target,
                                   std::function<void()> before_first_pending) {
    const auto target_index = index_of(target);
    if (!target_index)
        return std::unexpected(
            StorageError::database("undefined migration: " + brund::debug::quoted(target)));
    const auto applied = BRUND_TRY(applied_migrations(c));
    // Dereferencing index_of here relies on applied holding only names from the list, and taking
    // the last as the furthest relies on list order. Being exactly at the target is allowed.
    if (!applied.empty() && *index_of(applied.back()) > *target_index) {
        return std::unexpected(StorageError::database("database is already migrated beyond migration " +
                                                      brund::debug::quoted(target)));
    }
    // The position counts from zero, so adding one turns it into a number of steps that includes
    // the target.
    return migrator(*target_index + 1, std::move(before_first_pending)).run(c);
}

}  // namespace norv
