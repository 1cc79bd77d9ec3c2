/*
 * Reads the meetings, people, templates and action items again and swaps them into the shared
 * status, then emits a snapshot. On the way it counts the open tasks and, if there is a suite,
 * publishes the task rows and loads the project tree. All reading and publishing is done before
 * the status lock is taken. A list that cannot be read becomes empty instead of stopping the
 * refresh. A separate helper formats a time as a local calendar date.
 */
#include <fmt/format.h>
#include <time.h>

#include <algorithm>
#include <ctime>
#include <optional>
#include <thread>
#include <utility>

#include "norv-app/processing/task_groups.h"
#include "norv-app/state/ai_services.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/events.h"
#include "norv-app/state/local_date.h"
#include "norv-app/state/snapshot.h"
#include "norv-app/state/suite_rows.h"
#include "norv-storage/repository.h"

namespace norv {

namespace {

// Moves the list out of the result, so each result can be used this way only once.
template <typename T>
std::vector<T> or_empty(StorageResult<std::vector<T>>& read) {
    return read ? std::move(*read) : std::vector<T>{};
}

// Counts the tasks grouped as mine or unassigned. Those in another group, or in none, are left
// out.
std::int64_t open_task_count(std::span<const ActionItem> items, const MeetingStarts& starts,
                             const std::optional<std::string>& me, std::int64_t archive_weeks,
                             brund::UtcTime now) {
    const TaskGrouper grouper(starts, me, archive_weeks, now);
    std::int64_t open = 0;
    for (const ActionItem& item : items) {
        const std::optional<TaskGroup> group = grouper.group_of(item);
        if (group == TaskGroup::Mine || group == TaskGroup::Unassigned) ++open;
    }
    return open;
}

void publish_task_rows(AppState& state, std::span<const ActionItem> items, const MeetingStarts& starts) {
    std::vector<std::int64_t> ids;
    for (const ActionItem& item : items)
        if (item.meeting_id) ids.push_back(*item.meeting_id);
    // std::unique removes only neighbouring duplicates, so the ids are sorted first: 7, 3, 7
    // becomes 3, 7, 7 and then 3, 7.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    MeetingUuids uuids;
    // If no task belongs to a meeting there is nothing to look up, and the rows are built with an
    // empty map.
    if (!ids.empty()) {
        auto read = fetch_meeting_uuids(state.db, ids);
        if (!read) {
            state.log_warn("brund: task nodes skipped, meeting ids unavailable: " + read.error().message());
            // Publishes nothing at all rather than rows built without their meeting ids.
            return;
        }
        uuids = std::move(*read);
    }
    std::vector<TaskPublishRow> rows;
    rows.reserve(items.size());
    for (const ActionItem& item : items)
        if (auto row = task_publish_row(item, uuids, starts)) rows.push_back(std::move(*row));
    state.suite->publish_meeting_tasks(rows);
}

ProjectTree load_catalog(AppState& state, std::span<const Meeting> meetings) {
    std::vector<std::int64_t> ids;
    ids.reserve(meetings.size());
    for (const Meeting& meeting : meetings)
        if (meeting.id) ids.push_back(*meeting.id);
    auto read = fetch_meeting_uuids(state.db, ids);
    // Unlike in publish_task_rows, a failed read does not stop here: the rows are built from an
    // empty map, and the catalog is loaded with whatever rows result.
    const MeetingUuids uuids = read ? std::move(*read) : MeetingUuids{};
    std::vector<MeetingPublishRow> rows;
    rows.reserve(meetings.size());
    for (const Meeting& meeting : meetings) {
        // Notes are kept out of the catalog.
        if (meeting.kind == MeetingKind::Note) continue;
        if (auto row = meeting_publish_row(meeting, uuids)) rows.push_back(std::move(*row));
    }
    return state.suite->suite_catalog_load(rows);
}

// The reads beside the meeting list's.
struct SideReads {
    StorageResult<std::vector<Person>> people;
    StorageResult<std::vector<Template>> templates;
    StorageResult<std::vector<ActionItem>> items;
};

SideReads read_side(const Database& db) {
    return SideReads{fetch_people(db), fetch_custom_templates(db), fetch_all_action_items(db)};
}

// Joins the thread however the scope is left: its body refers to the scope.
struct JoinOnExit {
    std::optional<std::thread>& thread;
    ~JoinOnExit() {
        if (thread && thread->joinable()) thread->join();
    }
};

}  // namespace

void refresh_meetings(AppState& state) {
    // The meeting list is the longest read: the others run beside it on a
    // reader of their own, or after it when there is no pool to read from
    // or no thread to read on.
    std::optional<SideReads> side;
    std::optional<std::thread> beside;
    // Must stay declared after `side` and `beside`. Locals are destroyed in reverse order, so the
    // join comes first, while the `side` that the thread writes to still exists.
    const JoinOnExit joined{beside};
    if (state.db.has_reader_pool()) {
        auto started = state.env.start_thread("norv-refresh", [&] { side = read_side(state.db); });
        if (started) beside = std::move(*started);
    }
    auto meetings_read = fetch_meetings(state.db);
    // The join must come before `side` is looked at, since the thread fills it without a lock.
    if (beside) beside->join();
    // Still empty if no thread ran, so the reads happen here, after the meeting list.
    if (!side) side = read_side(state.db);
    if (!meetings_read) state.log_error("list_meetings: " + meetings_read.error().message());
    std::vector<Meeting> meetings = or_empty(meetings_read);
    std::vector<Person> people = or_empty(side->people);
    std::vector<Template> templates = or_empty(side->templates);
    // Taken while `people` is still filled; the list is moved away further down.
    const std::optional<std::string> me = own_person_name(std::span<const Person>(people));
    auto& items = side->items;
    if (!items)
        state.log_warn("brund: task nodes skipped, action items unreadable: " + items.error().message());

    MeetingStarts starts;
    for (const Meeting& meeting : meetings)
        if (meeting.id) starts.emplace(*meeting.id, meeting.started_at);
    const std::int64_t archive_weeks = state.current_settings().task_auto_archive_weeks;
    const brund::UtcTime now = state.env.now();

    // Stays 0 when the action items could not be read, and no task rows are published then.
    std::int64_t open_tasks = 0;
    if (items) {
        open_tasks = open_task_count(*items, starts, me, archive_weeks, now);
        if (state.suite) publish_task_rows(state, *items, starts);
    }
    // Needs `meetings`, so it has to run before that list is moved into its shared form. Without a
    // suite the tree is empty.
    auto tree =
        std::make_shared<const ProjectTree>(state.suite ? load_catalog(state, meetings) : ProjectTree{});

    // Shared before the lock, and the old lists swapped out to be freed after it.
    SharedList<Meeting> shared_meetings = share_list(std::move(meetings));
    SharedList<Person> shared_people = share_list(std::move(people));
    SharedList<Template> shared_templates = share_list(std::move(templates));
    {
        // Held only for the swaps, so other users of the status see the old lists or the new ones,
        // not a mix.
        auto status = state.lock_status();
        std::swap(status->meetings, shared_meetings);
        std::swap(status->people, shared_people);
        std::swap(status->custom_templates, shared_templates);
        std::swap(status->project_tree, tree);
        status->open_task_count = open_tasks;
    }
    // Comes after the swap, with the status lock released.
    emit_snapshot(state);
}

// Gives the date as year-month-day in the local zone, which can differ from the UTC day: 23:30 UTC
// is already the next day in a zone one hour ahead. The result is empty if the time cannot be
// converted.
std::string local_date_ymd(brund::UtcTime time) {
    const std::time_t seconds = static_cast<std::time_t>(time.seconds);
    std::tm local{};
    char date[32] = {};
    // localtime_r reads TZ only once; tzset makes a changed zone count.
    tzset();
    if (localtime_r(&seconds, &local) == nullptr) return {};
    std::strftime(date, sizeof date, "%Y-%m-%d", &local);
    return date;
}

}  // namespace norv
