/*
 * Checks two pure computations over action items: sorting tasks into groups for display, and
 * collecting what is known of one person. Inputs are built in memory and the current time is a
 * fixed value passed in, so ages come out the same on every run. Groupings are rendered to one
 * string and dossier tasks to a list of ids, which makes the order part of the expectation as well
 * as the membership.
 */
#include "norv-app/processing/task_groups.h"

#include <gtest/gtest.h>

#include <string>

namespace norv {
namespace {

constexpr std::int64_t day_seconds = 86400;
const brund::UtcTime groups_now{1'800'000'000, 0};

// Counts whole days back from groups_now: days_ago(1) is 1'800'000'000 - 86'400 = 1'799'913'600.
brund::UtcTime days_ago(std::int64_t days) {
    return {groups_now.seconds - days * day_seconds, 0};
}

ActionItem task(std::int64_t id, std::optional<std::int64_t> meeting, std::optional<std::string> assignee) {
    ActionItem item;
    item.id = id;
    item.meeting_id = meeting;
    item.text = "task " + std::to_string(id);
    item.assignee = std::move(assignee);
    return item;
}

// Every item needs an id, since it is dereferenced without a check. Nothing is sorted here, so the
// text shows the order the tested code produced.
std::string ids(const std::vector<ActionItem>& items) {
    std::string out;
    // GCC 12 at -O3 takes the text put before a string for an overlapping copy: a false positive.
#ifndef __clang__
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
    for (const auto& item : items) out += (out.empty() ? "" : ",") + std::to_string(*item.id);
#ifndef __clang__
#pragma GCC diagnostic pop
#endif
    return out;
}

// One line per group, so a test compares the whole grouping at once.
std::string render(const TaskGroups& groups) {
    std::string out = "mine[" + ids(groups.mine) + "] unassigned[" + ids(groups.unassigned) + "] others[";
    for (const auto& group : groups.others) out += group.assignee + ":" + ids(group.tasks) + ";";
    return out + "] archived[" + ids(groups.archived) + "] done[" + ids(groups.done) + "]";
}

TEST(TaskGroups, SortsEveryTaskIntoOneGroup) {
    // Names are trimmed and compared with the user's regardless of case, umlaut included, so 1 and
    // 9 are the user's. Among the others, "bob" and "Bob" stay separate groups, yet the groups are
    // ordered ignoring case: plain byte order would put "Zed" before "bob".
    std::vector<ActionItem> items = {
        task(1, 10, "  Anna Müller "), task(2, 10, "ME"),  task(3, 10, "   "),
        task(4, 10, std::nullopt),     task(5, 10, "bob"), task(6, 10, "Bob"),
        task(7, 10, "carl"),           task(8, 10, "bob"), task(9, 10, "anna müller"),
        task(10, 10, "Zed"),
    };
    items.push_back(task(11, 10, "me"));
    items.back().done = true;
    items.push_back(task(12, 10, "me"));
    items.back().done = true;
    // Both done and archived: the archive takes precedence, so 12 is not listed under done.
    items.back().archived = true;
    items.push_back(task(13, 10, "me"));
    // Decisions are not tasks, so 13 appears in none of the groups.
    items.back().kind = ActionItemKind::Decision;

    const std::map<std::int64_t, brund::UtcTime> starts = {{10, days_ago(1)}};
    EXPECT_EQ(render(group_tasks(items, starts, std::string("ANNA MÜLLER"), 4, groups_now)),
              "mine[1,2,9] unassigned[3,4] others[bob:5,8;Bob:6;carl:7;Zed:10;] archived[12] done[11]");
    // Without a person marked as the user, "me" in any case is still the user.
    EXPECT_EQ(render(group_tasks(items, starts, std::nullopt, 4, groups_now)),
              "mine[2] unassigned[3,4] others[Anna Müller:1;anna müller:9;bob:5,8;Bob:6;carl:7;Zed:10;] "
              "archived[12] done[11]");
}

TEST(TaskGroups, ArchivesOpenTasksByTheAgeOfTheirMeeting) {
    struct Case {
        const char* name;
        std::int64_t weeks;
        const char* expected;
    };
    // Four weeks are 28 days, so a meeting 29 days old archives its task and one 27 days old does
    // not. Task 5 has neither a meeting nor a creation time, so it has no age and stays open.
    std::vector<ActionItem> items = {task(1, 29, "x"), task(2, 27, "x"), task(3, 99, "x"),
                                     task(4, std::nullopt, "x"), task(5, std::nullopt, "x")};
    items[2].created_at = days_ago(40);  // its meeting is gone: aged by itself
    items[3].created_at = days_ago(40);  // no meeting at all
    items.push_back(task(6, 29, "x"));
    items.back().done = true;  // finished work is never archived by age
    const std::map<std::int64_t, brund::UtcTime> starts = {{29, days_ago(29)}, {27, days_ago(27)}};
    // Zero and negative weeks turn ageing off. The largest 64-bit value would overflow once
    // converted to seconds, and must come out as a limit that no task reaches.
    const Case cases[] = {
        {"four_weeks", 4, "mine[] unassigned[] others[x:2,5;] archived[1,3,4] done[6]"},
        {"zero_is_off", 0, "mine[] unassigned[] others[x:1,2,3,4,5;] archived[] done[6]"},
        {"negative_is_off", -3, "mine[] unassigned[] others[x:1,2,3,4,5;] archived[] done[6]"},
        {"huge_reaches_before_every_date", std::numeric_limits<std::int64_t>::max(),
         "mine[] unassigned[] others[x:1,2,3,4,5;] archived[] done[6]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(render(group_tasks(items, starts, std::nullopt, c.weeks, groups_now)), c.expected);
    }
}

// The id is optional so that a test can make a meeting that has not been saved.
Meeting meeting(std::optional<std::int64_t> id, const char* title, brund::UtcTime start) {
    Meeting m;
    m.id = id;
    m.title = title;
    m.started_at = start;
    return m;
}

TEST(PersonDossier, ListsMeetingsNewestFirstAndTheOpenTasksOfThePerson) {
    // Meetings 3 and 4 start at the same time and keep their input order. The unsaved meeting is
    // not listed, but its start 20 days ago still sets first_seen.
    const std::vector<Meeting> meetings = {meeting(1, "old", days_ago(9)), meeting(2, "new", days_ago(1)),
                                           meeting(3, "tie-a", days_ago(5)), meeting(4, "tie-b", days_ago(5)),
                                           meeting(std::nullopt, "unsaved", days_ago(20))};
    // Tasks 3 and 5 name Anna but belong to no listed meeting, so they are left out, as are Bob's
    // task 2 and the finished task 6. Unlike the grouping above, the dossier accepts the decision
    // 7.
    std::vector<ActionItem> items = {task(1, 1, " anna "), task(2, 2, "Bob"), task(3, 99, "Anna"),
                                     task(4, 3, "ANNA"), task(5, std::nullopt, "Anna")};
    items.push_back(task(6, 2, "anna"));
    items.back().done = true;
    items.push_back(task(7, 4, "Anna"));
    items.back().archived = true;  // archived but open: still listed
    items.back().kind = ActionItemKind::Decision;

    // The average is (0.5 + 0.75 + 1.0) / 3 = 0.75. Meeting 4 has no confidence and is not counted
    // as zero, which would give 0.5625.
    const auto dossier = build_person_dossier("Anna", meetings, items, {{1, 0.5f}, {2, 0.75f}, {3, 1.0f}});
    std::string titles;
    for (const auto& m : dossier.meetings) titles += m.title + ",";
    EXPECT_EQ(titles, "new,tie-a,tie-b,old,");
    EXPECT_EQ(ids(dossier.open_tasks), "1,4,7");
    EXPECT_EQ(dossier.first_seen, days_ago(20));
    EXPECT_EQ(dossier.last_seen, days_ago(1));
    EXPECT_FLOAT_EQ(dossier.average_confidence, 0.75f);
}

TEST(PersonDossier, IsEmptyWithoutMeetings) {
    // Without meetings even a task in Anna's name is left out, and the average is a plain zero
    // instead of the result of dividing by no entries.
    const auto dossier = build_person_dossier("Anna", {}, std::vector<ActionItem>{task(1, 1, "Anna")}, {});
    EXPECT_TRUE(dossier.meetings.empty());
    EXPECT_TRUE(dossier.open_tasks.empty());
    EXPECT_FALSE(dossier.first_seen);
    EXPECT_FALSE(dossier.last_seen);
    EXPECT_EQ(dossier.average_confidence, 0.0f);
}

}  // namespace
}  // namespace norv
