/*
 * Sorts action items into task groups for display and gathers what is known about one person.
 * TaskGrouper fixes the age cutoff and the user's own name once, and its group_of then classifies
 * single items. group_tasks runs it over a list and splits the tasks of other people by assignee,
 * while build_person_dossier works separately on one person's meetings and items. It is all plain
 * computation on the arguments, with the current time passed in.
 */
#include "norv-app/processing/task_groups.h"

#include <algorithm>
#include <limits>
#include <set>

#include "brund-support/text.h"
#include "norv-app/shell/service_helpers.h"

namespace norv {

namespace {

constexpr std::int64_t seconds_per_week = 7 * 24 * 3600;

// The start of the item's meeting takes precedence. The creation time serves when the item has no
// meeting or the meeting is not in the map.
std::optional<brund::UtcTime> task_date(const ActionItem& item,
                                        const std::map<std::int64_t, brund::UtcTime>& meeting_starts) {
    if (item.meeting_id) {
        if (auto found = meeting_starts.find(*item.meeting_id); found != meeting_starts.end()) {
            return found->second;
        }
    }
    return item.created_at;
}

}  // namespace

TaskGrouper::TaskGrouper(const std::map<std::int64_t, brund::UtcTime>& meeting_starts,
                         const std::optional<std::string>& own_name, std::int64_t auto_archive_weeks,
                         brund::UtcTime now)
    : meeting_starts_(meeting_starts) {
    // A value below 1 leaves cutoff_ unset, which turns archiving by age off. With 4 weeks the
    // cutoff lies 2,419,200 seconds before now.
    if (auto_archive_weeks >= 1) {
        // A setting too large to subtract reaches back before any date.
        const std::int64_t limit = std::numeric_limits<std::int64_t>::max() / seconds_per_week;
        // Clamping the weeks first keeps the multiplication from overflowing. If the subtraction
        // itself goes out of range, the earliest possible time is used, and no task counts as
        // older than that.
        cutoff_ = brund::add_seconds(now, -std::min(auto_archive_weeks, limit) * seconds_per_week);
        if (!cutoff_) cutoff_ = brund::UtcTime{std::numeric_limits<std::int64_t>::min(), 0};
    }
    if (own_name) own_lower_ = brund::to_lower(*own_name);
}

// The order of the checks sets the precedence: an item both archived and done is Archived, and a
// done item stays Done however old it is. Items that are not tasks belong to no group.
std::optional<TaskGroup> TaskGrouper::group_of(const ActionItem& item) const {
    if (item.kind != ActionItemKind::Task) return std::nullopt;
    if (item.archived) return TaskGroup::Archived;
    if (item.done) return TaskGroup::Done;
    if (cutoff_) {
        // The comparison is strict, so a task dated exactly at the cutoff is not archived; nor is
        // one without a date.
        if (auto date = task_date(item, meeting_starts_); date && *date < *cutoff_)
            return TaskGroup::Archived;
    }
    const std::string_view assignee = item.assignee ? brund::trim(*item.assignee) : std::string_view();
    if (assignee.empty()) return TaskGroup::Unassigned;
    // The literal "me" counts as the user even when no own name is set.
    if (brund::equals_ignore_ascii_case(assignee, "me")) return TaskGroup::Mine;
    if (own_lower_ && brund::to_lower(assignee) == *own_lower_) return TaskGroup::Mine;
    return TaskGroup::Assigned;
}

TaskGroups group_tasks(std::span<const ActionItem> items,
                       const std::map<std::int64_t, brund::UtcTime>& meeting_starts,
                       const std::optional<std::string>& own_name, std::int64_t auto_archive_weeks,
                       brund::UtcTime now) {
    const TaskGrouper grouper(meeting_starts, own_name, auto_archive_weeks, now);
    TaskGroups groups;
    std::map<std::string, std::size_t> group_by_name;
    for (const ActionItem& item : items) {
        const std::optional<TaskGroup> group = grouper.group_of(item);
        if (!group) continue;
        switch (*group) {
            case TaskGroup::Archived:
                groups.archived.push_back(item);
                break;
            case TaskGroup::Done:
                groups.done.push_back(item);
                break;
            case TaskGroup::Unassigned:
                groups.unassigned.push_back(item);
                break;
            case TaskGroup::Mine:
                groups.mine.push_back(item);
                break;
            case TaskGroup::Assigned: {
                // group_of returns Assigned only for an assignee that is not blank, so the
                // optional holds a value here.
                const std::string assignee(brund::trim(*item.assignee));
                // The map stores positions and not pointers, because push_back may move the groups
                // in memory.
                auto [at, fresh] = group_by_name.try_emplace(assignee, groups.others.size());
                if (fresh) groups.others.push_back({assignee, {}});
                groups.others[at->second].tasks.push_back(item);
                break;
            }
        }
    }
    // The lowercase key is computed once per group. The stable sort leaves names that differ only
    // in case, such as "Anna" and "anna", in the order they first appeared.
    std::vector<std::pair<std::string, AssigneeTasks>> keyed;
    keyed.reserve(groups.others.size());
    for (auto& group : groups.others) keyed.emplace_back(brund::to_lower(group.assignee), std::move(group));
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    groups.others.clear();
    for (auto& [key, group] : keyed) groups.others.push_back(std::move(group));
    return groups;
}

PersonDossier build_person_dossier(std::string_view person_name, std::span<const Meeting> meetings,
                                   std::span<const ActionItem> items,
                                   const std::map<std::int64_t, float>& confidence_by_meeting) {
    PersonDossier dossier;
    std::vector<const Meeting*> newest_first;
    // Meetings without an id still count towards the first and last dates, but they are left out
    // of this set and of the dossier's list.
    std::set<std::int64_t> meeting_ids;
    for (const Meeting& meeting : meetings) {
        newest_first.push_back(&meeting);
        if (meeting.id) meeting_ids.insert(*meeting.id);
        if (!dossier.first_seen || meeting.started_at < *dossier.first_seen)
            dossier.first_seen = meeting.started_at;
        if (!dossier.last_seen || meeting.started_at > *dossier.last_seen)
            dossier.last_seen = meeting.started_at;
    }
    // Sorts pointers into the caller's span, so the meetings are not copied; equal start times
    // keep their input order.
    std::stable_sort(newest_first.begin(), newest_first.end(),
                     [](const Meeting* a, const Meeting* b) { return a->started_at > b->started_at; });
    for (const Meeting* meeting : newest_first) {
        if (meeting->id) dossier.meetings.push_back({*meeting->id, meeting->title, meeting->started_at});
    }

    dossier.open_tasks = open_tasks_assigned_to(items, meeting_ids, person_name).collect();

    float sum = 0;
    for (const auto& [id, confidence] : confidence_by_meeting) sum += confidence;
    // Without entries the average is 0, not a division by zero; 0.6 and 0.8 give 0.7.
    dossier.average_confidence =
        confidence_by_meeting.empty() ? 0.0f : sum / static_cast<float>(confidence_by_meeting.size());
    return dossier;
}

}  // namespace norv
