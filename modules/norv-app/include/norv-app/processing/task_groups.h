// Pure views over stored rows: the task groups of the task list and the
// meeting half of a person's dossier. Neither reads nor writes storage.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "brund-support/time.h"
#include "norv-core/command_results.h"
#include "norv-core/records.h"

namespace norv {

struct AssigneeTasks {
    std::string assignee;  // as the first task of the group spelled it, trimmed
    std::vector<ActionItem> tasks;

    friend bool operator==(const AssigneeTasks&, const AssigneeTasks&) = default;
};

// Every list keeps the order in which the items were given.
struct TaskGroups {
    std::vector<ActionItem> mine;
    std::vector<ActionItem> unassigned;
    std::vector<AssigneeTasks> others;  // by lower-cased name
    std::vector<ActionItem> archived;   // archived, or open and older than the cut-off
    std::vector<ActionItem> done;

    friend bool operator==(const TaskGroups&, const TaskGroups&) = default;
};

enum class TaskGroup { Mine, Unassigned, Assigned, Archived, Done };

// Puts one item at a time into its group, as group_tasks does, for callers
// that only count. Decisions have no group. `auto_archive_weeks` below 1
// archives nothing by age; a task is aged by its meeting's start, else by
// its own creation time. Keeps a reference to `meeting_starts`.
class TaskGrouper {
public:
    TaskGrouper(const std::map<std::int64_t, brund::UtcTime>& meeting_starts,
                const std::optional<std::string>& own_name, std::int64_t auto_archive_weeks,
                brund::UtcTime now);
    std::optional<TaskGroup> group_of(const ActionItem& item) const;

private:
    const std::map<std::int64_t, brund::UtcTime>& meeting_starts_;
    std::optional<std::string> own_lower_;
    std::optional<brund::UtcTime> cutoff_;
};

TaskGroups group_tasks(std::span<const ActionItem> items,
                       const std::map<std::int64_t, brund::UtcTime>& meeting_starts,
                       const std::optional<std::string>& own_name, std::int64_t auto_archive_weeks,
                       brund::UtcTime now);

// Fills meetings (newest first), open_tasks, first_seen, last_seen and
// average_confidence; the other fields stay as default.
PersonDossier build_person_dossier(std::string_view person_name, std::span<const Meeting> meetings,
                                   std::span<const ActionItem> items,
                                   const std::map<std::int64_t, float>& confidence_by_meeting);

}  // namespace norv
