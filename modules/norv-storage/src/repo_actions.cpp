/*
 * Stores meeting summaries and action items and merges newly extracted items into the stored ones.
 * Public writers run in one write transaction of the handle and share the row writers, which work
 * on the caller's connection. Some updates name a meeting and refuse ids that belong elsewhere;
 * the task row functions go by id alone. Manual inserts and edits set the edited flag, and a later
 * merge reads it to keep the user's wording.
 */
#include "norv-storage/repo_actions.h"

#include <fmt/format.h>

#include <unordered_set>

#include "brund-support/text.h"
#include "brund-support/try.h"
#include "norv-core/task_merge.h"
#include "norv-core/task_offsets.h"
#include "norv-core/time_text.h"
#include "repo_actions_internal.h"
#include "repo_read_internal.h"
#include "repo_sql.h"
#include "rows_internal.h"

namespace norv {

using namespace repo_detail;

// Adds a row without looking for an older summary of the meeting; save_summary deletes that first.
StorageResult<std::int64_t> insert_summary_row(Connection& c, const Summary& s, std::int64_t meeting_id) {
    BRUND_TRY(c.execute(
        "INSERT INTO summaries (meeting_id, template, markdown, model, generated_at) VALUES (?, ?, ?, ?, ?)",
        meeting_id, s.template_id, s.markdown, s.model, format_db_timestamp(s.generated_at)));
    return c.last_insert_rowid();
}

// Returns the new row id. An item without a creation time gets the current one, and an item with
// no meeting id from either source is stored with NULL.
StorageResult<std::int64_t> insert_action_item_row(Connection& c, const ActionItem& a,
                                                   std::optional<std::int64_t> meeting_id) {
    const auto created = format_db_timestamp(a.created_at.value_or(brund::utc_now()));
    // Cached: a merge inserts one row per extracted item.
    auto stmt = BRUND_TRY(
        c.prepare_cached("INSERT INTO action_items (meeting_id, kind, text, assignee, done, source_quote, "
                         "source, project_id, archived, "
                         "transcript_offset_ms, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    // The eleven values are bound by position, so their order must follow the column list above.
    BRUND_TRY(stmt.bind_all(meeting_id ? meeting_id : a.meeting_id, to_text(a.kind), a.text, a.assignee,
                            a.done, a.source_quote, to_text(a.source), a.project_id, a.archived,
                            a.transcript_offset_ms, created));
    BRUND_TRY(stmt.execute());
    return c.last_insert_rowid();
}

// Works in three passes: plan the pairs, update or insert each fresh item, then delete stored
// leftovers the user has not touched. It needs the caller's write transaction, because the plan
// holds only as long as the stored rows do not change.
StorageResult<void> merge_action_items(Connection& c, std::span<const PayloadItem> items,
                                       std::int64_t meeting_id) {
    // The plan refers to rows by their index in this list, so the list must stay as read until the
    // last loop. Ordering by id gives the planner the same sequence on every run.
    const auto stored = BRUND_TRY(query_list(c,
                                             "SELECT id, kind, text, source_quote, assignee, done, archived, "
                                             "project_id, edited FROM action_items WHERE "
                                             "meeting_id = ? ORDER BY id",
                                             merge_item_from_row, meeting_id));
    // The quotes are views into stored, not copies, so stored has to outlive these references. The
    // same holds for fresh_refs and items.
    std::vector<TaskMergeItem> stored_refs;
    stored_refs.reserve(stored.size());
    for (const auto& s : stored) {
        stored_refs.push_back(
            {s.text, s.source_quote ? std::optional<std::string_view>(*s.source_quote) : std::nullopt,
             s.kind});
    }
    std::vector<TaskMergeItem> fresh_refs;
    fresh_refs.reserve(items.size());
    for (const auto& f : items) {
        fresh_refs.push_back(
            {f.text, f.source_quote ? std::optional<std::string_view>(*f.source_quote) : std::nullopt,
             f.kind});
    }
    const auto plan = plan_task_merge(stored_refs, fresh_refs);

    const auto kind = BRUND_TRY(query_optional(
        c, "SELECT kind FROM meetings WHERE id = ?", [](const sq::Row& r) { return r.get_text(0); },
        meeting_id));
    // A meeting row that is not found counts as not being a note.
    const bool is_note = kind && *kind == "note";
    std::vector<TranscriptSegment> segments;
    // Without fresh items no offset is looked up, so reading the transcript is skipped.
    if (!items.empty()) segments = BRUND_TRY(query_segments(c, meeting_id));
    // The query words of all items are gathered first, because the index below is built once and
    // then shared by every lookup.
    std::unordered_set<std::string> wanted;
    for (const auto& item : items) {
        const auto quote =
            item.source_quote ? std::optional<std::string_view>(*item.source_quote) : std::nullopt;
        for (std::string& word : task_query_words(quote, item.text)) wanted.insert(std::move(word));
    }
    const TranscriptWordIndex words(segments, &wanted);  // read once for all items

    // Marks the stored rows that a fresh item has taken over; the delete pass spares them.
    std::vector<bool> paired(stored.size(), false);
    for (std::size_t f = 0; f < items.size(); ++f) {
        const auto& fresh = items[f];
        const auto quote =
            fresh.source_quote ? std::optional<std::string_view>(*fresh.source_quote) : std::nullopt;
        // Computed for paired and new items alike, so a repeated merge also refreshes the offset
        // when the quote or the transcript has changed.
        const auto offset = task_transcript_offsets(quote, fresh.text, words);
        // The plan has one entry per fresh item: the index of its stored partner, or empty when
        // the item is new.
        if (const auto i = plan[f]) {
            paired[*i] = true;
            const auto& s = stored[*i];
            // An edited row keeps its text and its assignee, even an empty one. Otherwise the
            // fresh text wins, and the stored assignee fills in only when the fresh item names
            // none: stored "Ann" with fresh none stays "Ann", with fresh "Ben" becomes "Ben".
            const std::string& text = s.edited ? s.text : fresh.text;
            const std::optional<std::string>& assignee =
                s.edited ? s.assignee : (fresh.assignee ? fresh.assignee : s.assignee);
            // The quote and the offset are replaced even on edited rows, and an absent fresh quote
            // clears the old one. Kind, done, archived and project are left out, so the user's
            // state survives the merge.
            auto update =
                BRUND_TRY(c.prepare_cached("UPDATE action_items SET text = ?, assignee = ?, source_quote = "
                                           "?, transcript_offset_ms = ? WHERE id = ?"));
            BRUND_TRY(update.bind_all(text, assignee, fresh.source_quote, offset, s.id));
            BRUND_TRY(update.execute());
        } else {
            ActionItem item;
            item.kind = fresh.kind;
            item.text = fresh.text;
            item.assignee = fresh.assignee;
            item.source_quote = fresh.source_quote;
            // An item from a note is recorded as such, so that its origin can still be told from
            // the row itself.
            item.source = is_note ? ActionItemSource::Note : ActionItemSource::Meeting;
            item.transcript_offset_ms = offset;
            BRUND_TRY(insert_action_item_row(c, item, meeting_id));
        }
    }
    // Runs over the rows read at the start, so items inserted above cannot be deleted here. Being
    // done, archived, assigned to a project or edited each protects an unpaired row. An empty list
    // of fresh items therefore removes all untouched items of the meeting.
    for (std::size_t i = 0; i < stored.size(); ++i) {
        const auto& s = stored[i];
        const bool touched = s.done || s.archived || s.project_id || s.edited;
        if (!paired[i] && !touched) BRUND_TRY(execute(c, "DELETE FROM action_items WHERE id = ?", s.id));
    }
    return {};
}

// Replaces the summary and merges the items in a single transaction, so readers do not see the new
// summary beside the old items. Deleting first leaves one summary row for the meeting. The model
// name is also copied to the meeting row.
StorageResult<void> save_summary(const Database& db, std::int64_t meeting_id, const Summary& summary,
                                 std::span<const PayloadItem> items) {
    return db.write_transaction([&](Connection& c) -> StorageResult<void> {
        BRUND_TRY(execute(c, "DELETE FROM summaries WHERE meeting_id = ?", meeting_id));
        BRUND_TRY(insert_summary_row(c, summary, meeting_id));
        BRUND_TRY(merge_action_items(c, items, meeting_id));
        return execute(c, "UPDATE meetings SET summary_model = ? WHERE id = ?", summary.model, meeting_id);
    });
}

// The same merge as in save_summary, but the stored summary and the meeting's model name stay as
// they are.
StorageResult<void> merge_meeting_action_items(const Database& db, std::int64_t meeting_id,
                                               std::span<const PayloadItem> items) {
    return db.write_transaction([&](Connection& c) { return merge_action_items(c, items, meeting_id); });
}

// Passing no meeting id leaves the one in the item itself in force.
StorageResult<std::int64_t> insert_action_item(const Database& db, const ActionItem& item) {
    return db.write_transaction([&](Connection& c) { return insert_action_item_row(c, item, std::nullopt); });
}

// The text is trimmed before the test, so a text of blanks is refused while "  Call back " is
// stored as "Call back". An assignee of blanks is stored as none. No meeting id is set on the
// item.
StorageResult<std::int64_t> insert_own_task(const Database& db, std::string_view text,
                                            const std::optional<std::string>& assignee,
                                            ActionItemSource source,
                                            const std::optional<std::string>& project_id) {
    const auto trimmed = brund::trim(text);
    if (trimmed.empty()) return std::unexpected(StorageError::database("empty task"));
    ActionItem item;
    item.kind = ActionItemKind::Task;
    item.text = std::string(trimmed);
    if (assignee) {
        const auto a = brund::trim(*assignee);
        if (!a.empty()) item.assignee = std::string(a);
    }
    item.source = source;
    item.project_id = project_id;
    item.created_at = brund::utc_now();
    return insert_action_item(db, item);
}

StorageResult<std::int64_t> store_manual_task(const Database& db, std::string_view text,
                                              const std::optional<std::string>& assignee,
                                              ActionItemSource source,
                                              const std::optional<std::string>& project_id) {
    return insert_own_task(db, text, assignee, source, project_id);
}

// Sets edited to 1 at once, so a later merge neither rewrites the text and assignee nor deletes
// the row when nothing pairs with it. Columns not named here, such as source and created_at, get
// their defaults from the table.
StorageResult<std::int64_t> insert_manual_action_item(const Database& db, std::int64_t meeting_id,
                                                      ActionItemKind kind, std::string_view text,
                                                      const std::optional<std::string>& assignee) {
    return db.write_transaction([&](Connection& c) -> StorageResult<std::int64_t> {
        BRUND_TRY(
            c.execute("INSERT INTO action_items (meeting_id, kind, text, assignee, done, edited) VALUES (?, "
                      "?, ?, ?, 0, 1)",
                      meeting_id, to_text(kind), brund::trim(text), assignee));
        return c.last_insert_rowid();
    });
}

namespace {

// Fails for the whole list when one id belongs elsewhere, naming the first such id as not found.
// Callers run it before their first write and in the same transaction, so the answer still holds
// when the write follows.
StorageResult<void> refuse_other_meetings(Connection& c, std::optional<std::int64_t> meeting_id,
                                          std::span<const std::int64_t> ids) {
    const auto foreign = BRUND_TRY(ids_of_other_meetings(c, MeetingOwnedTable::ActionItems, meeting_id, ids));
    if (!foreign.empty()) {
        return std::unexpected(
            StorageError::record_not_found("action_items", std::to_string(foreign.front())));
    }
    return {};
}

// One statement per id, each limited to the named meeting's items.
template <typename V>
StorageResult<void> update_items(const Database& db, std::optional<std::int64_t> meeting_id,
                                 std::span<const std::int64_t> ids, std::string_view column, const V& value) {
    return db.write_transaction([&](Connection& c) -> StorageResult<void> {
        BRUND_TRY(refuse_other_meetings(c, meeting_id, ids));
        // A placeholder cannot stand for a column name, so the name is formatted into the SQL. It
        // must stay a literal from this code, as in the callers below, and never come from input.
        // "IS ?" also matches NULL, which "= ?" would not, so items without a meeting are reached
        // by passing no meeting id.
        const auto sql =
            fmt::format("UPDATE action_items SET {} = ? WHERE id = ? AND meeting_id IS ?", column);
        // The statement text is the same for all ids. An id listed twice just gets the same value
        // again.
        for (const auto id : ids) BRUND_TRY(execute(c, sql, value, id, meeting_id));
        return {};
    });
}

}  // namespace

StorageResult<void> set_action_item_done(const Database& db, std::optional<std::int64_t> meeting_id,
                                         std::int64_t item_id, bool done) {
    const std::int64_t ids[] = {item_id};
    return update_items(db, meeting_id, ids, "done", done);
}

// Passing no project id binds NULL, which takes the items out of their project.
StorageResult<void> set_action_item_project(const Database& db, std::optional<std::int64_t> meeting_id,
                                            std::span<const std::int64_t> item_ids,
                                            const std::optional<std::string>& project_id) {
    return update_items(db, meeting_id, item_ids, "project_id", project_id);
}

// An archived item counts as touched, so a later merge will not delete it; taking it out of the
// archive lifts that protection unless something else still applies.
StorageResult<void> set_action_item_archived(const Database& db, std::optional<std::int64_t> meeting_id,
                                             std::span<const std::int64_t> item_ids, bool archived) {
    return update_items(db, meeting_id, item_ids, "archived", archived);
}

namespace {

// Unlike update_items, this makes no ownership check: the ids may come from different meetings or
// from none. All updates share one transaction.
template <typename V>
StorageResult<void> update_listed_items(const Database& db, std::span<const std::int64_t> ids,
                                        std::string_view sql, const V& value) {
    return db.write_transaction([&](Connection& c) -> StorageResult<void> {
        for (const auto id : ids) BRUND_TRY(execute(c, sql, value, id));
        return {};
    });
}

}  // namespace

// For lists that mix meetings; set_action_item_archived is the form limited to one meeting.
StorageResult<void> set_task_rows_archived(const Database& db, std::span<const std::int64_t> item_ids,
                                           bool archived) {
    return update_listed_items(db, item_ids, "UPDATE action_items SET archived = ? WHERE id = ?", archived);
}

StorageResult<void> set_task_rows_project(const Database& db, std::span<const std::int64_t> item_ids,
                                          const std::optional<std::string>& project_id) {
    return update_listed_items(db, item_ids, "UPDATE action_items SET project_id = ? WHERE id = ?",
                               project_id);
}

// The check and the delete share one transaction, so the item cannot move to another meeting in
// between. Passing no meeting id addresses an item that belongs to none.
StorageResult<void> delete_action_item_row(const Database& db, std::optional<std::int64_t> meeting_id,
                                           std::int64_t item_id) {
    return db.write_transaction([&](Connection& c) -> StorageResult<void> {
        const std::int64_t ids[] = {item_id};
        BRUND_TRY(refuse_other_meetings(c, meeting_id, ids));
        return execute(c, "DELETE FROM action_items WHERE id = ? AND meeting_id IS ?", item_id, meeting_id);
    });
}

// Replaces both text and assignee, so passing no assignee clears the stored one. Setting edited
// makes later merges keep this wording and keep the row even when it is unpaired.
StorageResult<void> edit_action_item_row(const Database& db, std::optional<std::int64_t> meeting_id,
                                         std::int64_t item_id, std::string_view text,
                                         const std::optional<std::string>& assignee) {
    return db.write_transaction([&](Connection& c) -> StorageResult<void> {
        const std::int64_t ids[] = {item_id};
        BRUND_TRY(refuse_other_meetings(c, meeting_id, ids));
        return execute(
            c, "UPDATE action_items SET text = ?, assignee = ?, edited = 1 WHERE id = ? AND meeting_id IS ?",
            brund::trim(text), assignee, item_id, meeting_id);
    });
}

StorageResult<void> set_summary_markdown(const Database& db, std::int64_t meeting_id,
                                         std::string_view markdown) {
    return db.write_transaction([&](Connection& c) -> StorageResult<void> {
        // SQLite counts matched rows even when the new value equals the old one, so zero means
        // that the meeting has no summary, not that the text was unchanged.
        const auto changed = BRUND_TRY(execute_counted(
            c, "UPDATE summaries SET markdown = ? WHERE meeting_id = ?", markdown, meeting_id));
        if (changed == 0)
            return std::unexpected(StorageError::record_not_found("summaries", std::to_string(meeting_id)));
        return {};
    });
}

// A failing query is returned, never read as "no meeting".
StorageResult<std::optional<std::int64_t>> meeting_id_of_segment(const Database& db,
                                                                 std::int64_t segment_id) {
    return db.read_transaction([&](Connection& c) -> StorageResult<std::optional<std::int64_t>> {
        auto row = BRUND_TRY(query_optional(c, "SELECT meeting_id FROM transcript_segments WHERE id = ?",
                                            optional_int64_at0, segment_id));
        // There are two layers: the outer optional is empty when no row was found, the inner one
        // when the column is NULL. Both become an empty result.
        return row ? *row : std::nullopt;
    });
}

// An empty result means either that the item does not exist or that it belongs to no meeting; the
// caller cannot tell the two apart from it.
StorageResult<std::optional<std::int64_t>> meeting_id_of_action_item(const Database& db,
                                                                     std::int64_t item_id) {
    return db.read_transaction([&](Connection& c) -> StorageResult<std::optional<std::int64_t>> {
        auto row = BRUND_TRY(query_optional(c, "SELECT meeting_id FROM action_items WHERE id = ?",
                                            optional_int64_at0, item_id));
        return row ? *row : std::nullopt;
    });
}

}  // namespace norv
