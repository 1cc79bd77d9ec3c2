// Summaries, action items and the merge of freshly extracted tasks and
// decisions into the stored ones without losing what the user did to them.
//
// Edits of single items name the meeting the items belong to (none for
// items without a meeting); an id of another meeting's item is refused
// with RecordNotFound("action_items", id) and nothing changes. Ids that name
// no item change nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "norv-core/records.h"
#include "norv-storage/database.h"
#include "norv-storage/error.h"

namespace norv {

// One task or decision as the AI features extract it.
struct PayloadItem {
    ActionItemKind kind = ActionItemKind::Task;
    std::string text;
    std::optional<std::string> assignee;
    std::optional<std::string> source_quote;  // verbatim from the transcript

    friend bool operator==(const PayloadItem&, const PayloadItem&) = default;
};

// ---- operations -----------------------------------------------------------------------------

// Replaces the meeting's summaries, merges the items and sets summary_model.
StorageResult<void> save_summary(const Database& db, std::int64_t meeting_id, const Summary& summary,
                                 std::span<const PayloadItem> items);
StorageResult<void> merge_meeting_action_items(const Database& db, std::int64_t meeting_id,
                                               std::span<const PayloadItem> items);
StorageResult<std::int64_t> insert_action_item(const Database& db, const ActionItem& item);
// A task the user typed: text and assignee trimmed; "empty task" for a blank text.
StorageResult<std::int64_t> insert_own_task(const Database& db, std::string_view text,
                                            const std::optional<std::string>& assignee,
                                            ActionItemSource source,
                                            const std::optional<std::string>& project_id);
StorageResult<std::int64_t> store_manual_task(const Database& db, std::string_view text,
                                              const std::optional<std::string>& assignee,
                                              ActionItemSource source,
                                              const std::optional<std::string>& project_id);
StorageResult<std::int64_t> insert_manual_action_item(const Database& db, std::int64_t meeting_id,
                                                      ActionItemKind kind, std::string_view text,
                                                      const std::optional<std::string>& assignee);

StorageResult<void> set_action_item_done(const Database& db, std::optional<std::int64_t> meeting_id,
                                         std::int64_t item_id, bool done);
// An absent project clears it.
StorageResult<void> set_action_item_project(const Database& db, std::optional<std::int64_t> meeting_id,
                                            std::span<const std::int64_t> item_ids,
                                            const std::optional<std::string>& project_id);
StorageResult<void> set_action_item_archived(const Database& db, std::optional<std::int64_t> meeting_id,
                                             std::span<const std::int64_t> item_ids, bool archived);
// The task lists' changes of many items, whichever meetings they belong to:
// every listed row in one write transaction (all or nothing); ids that name
// no row change nothing. An absent project clears it.
StorageResult<void> set_task_rows_archived(const Database& db, std::span<const std::int64_t> item_ids,
                                           bool archived);
StorageResult<void> set_task_rows_project(const Database& db, std::span<const std::int64_t> item_ids,
                                          const std::optional<std::string>& project_id);
StorageResult<void> delete_action_item_row(const Database& db, std::optional<std::int64_t> meeting_id,
                                           std::int64_t item_id);
// Stores the trimmed text and marks the item edited.
StorageResult<void> edit_action_item_row(const Database& db, std::optional<std::int64_t> meeting_id,
                                         std::int64_t item_id, std::string_view text,
                                         const std::optional<std::string>& assignee);
// Every summary row of the meeting; RecordNotFound("summaries", id) when it
// has none, so an edit is never taken for stored when it was not.
StorageResult<void> set_summary_markdown(const Database& db, std::int64_t meeting_id,
                                         std::string_view markdown);

// None when no row has the id or its meeting_id is NULL.
StorageResult<std::optional<std::int64_t>> meeting_id_of_segment(const Database& db, std::int64_t segment_id);
StorageResult<std::optional<std::int64_t>> meeting_id_of_action_item(const Database& db,
                                                                     std::int64_t item_id);

}  // namespace norv
