// Row writers of summaries and action items, inside the caller's write
// transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "names_internal.h"
#include "norv-storage/repo_actions.h"

namespace norv {

StorageResult<std::int64_t> insert_summary_row(Connection& c, const Summary& summary,
                                               std::int64_t meeting_id);
// `meeting_id` replaces the record's own when given; edited is left 0.
StorageResult<std::int64_t> insert_action_item_row(Connection& c, const ActionItem& item,
                                                   std::optional<std::int64_t> meeting_id);
// Pairs the fresh items with the stored ones of the meeting, refreshes the
// paired rows, inserts the rest and deletes stored items nobody touched.
StorageResult<void> merge_action_items(Connection& c, std::span<const PayloadItem> items,
                                       std::int64_t meeting_id);

}  // namespace norv
