// Pairing of freshly extracted action items with the stored ones, so that a
// re-extraction keeps the identity of the items the user already works with.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "norv-core/records.h"

namespace norv {

// A read-only view of one action item; the texts must outlive the call.
struct TaskMergeItem {
    std::string_view text;
    std::optional<std::string_view> source_quote;
    ActionItemKind kind = ActionItemKind::Task;
};

// One entry per extracted item, in their order: the position of the stored
// item it continues, or empty when it is new. No stored position occurs twice.
using TaskMergePlan = std::vector<std::optional<std::size_t>>;

// Pairs by equal normalised text, then by equal normalised quote, then by
// word overlap of at least 0.6, best scores first. Items of different kinds
// are never paired. Pure; never fails.
TaskMergePlan plan_task_merge(std::span<const TaskMergeItem> stored,
                              std::span<const TaskMergeItem> extracted);

// Intersection over union of the two texts' normalised word sets, 0 when
// either set is empty. Symmetric.
double task_text_similarity(std::string_view a, std::string_view b);

// Lower-case words of letters and digits separated by single spaces; every
// other character separates words. Empty when the text holds no letter or
// digit.
std::string normalize_task_text(std::string_view text);

}  // namespace norv
