// The tasks of a spoken quick note, found by the summary backend and kept
// as the note's action items.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "brund-support/env.h"
#include "brund-support/runtime.h"
#include "norv-ai/summary_backend.h"
#include "norv-core/templates.h"
#include "norv-storage/database.h"
#include "norv-storage/repo_actions.h"

namespace norv::ai {

// The tasks among the items, in order, each assigned to `owner`; decisions
// are dropped.
std::vector<norv::PayloadItem> quick_note_tasks_only(const std::vector<DraftActionItem>& items,
                                                     const std::string& owner);

struct QuickNoteExtraction {
    // From summary_backend_from_settings: the settings' backend, checked.
    std::shared_ptr<const SummaryBackend> backend;
    Database db;
    std::int64_t note_id = 0;
    Template summary_template;            // the default template of the settings
    std::vector<std::string> vocabulary;  // normalised, without duplicates
    std::optional<std::string> own_name;  // the person marked as the user
};

// Summarizes the note and merges its tasks into the note's action items.
// Quiet on failure: an unreadable transcript stores nothing, a failed
// summary is logged at info level; the found tasks are logged with their
// count.
brund::Task<void> extract_quick_note_tasks(QuickNoteExtraction job, brund::Env env);

}  // namespace norv::ai
