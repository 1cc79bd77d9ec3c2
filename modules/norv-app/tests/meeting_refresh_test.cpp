// The meeting list refresh, the suite store's catch-up at start, and the
// small meeting routines beside them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <latch>
#include <thread>

#include "app_test_state.h"
#include "brund-test/log_capture.h"
#include "meeting_rows.h"
#include "norv-app/processing/package_export.h"
#include "norv-app/state/ai_services.h"
#include "norv-app/state/local_date.h"
#include "norv-app/state/snapshot.h"
#include "norv-storage/repo_people.h"
#include "norv-storage/repo_templates.h"

namespace norv {
namespace {

// Seconds in a day, for turning the age in days of a test item into a creation time.
constexpr std::int64_t refresh_day = 86'400;
// One day after the stored meetings' default start.
const brund::UtcTime refresh_now{1'700'000'000 + refresh_day, 0};

// Searches for part of a message, so a check can name the fixed beginning and leave out the
// database's own error text after it. The level must match exactly.
bool logged_at(const brund::test::EnvLog& log, brund::LogLevel level, std::string_view text) {
    for (const brund::LogEvent& event : log.events())
        if (event.level == level && event.message.find(text) != std::string::npos) return true;
    return false;
}

// The fatal check ends this helper, not the test that called it; the test goes on with the failure
// recorded.
void refresh_sql(const Database& db, std::string_view sql) {
    auto done = run_write_batch(db, sql);
    ASSERT_TRUE(done) << done.error().message();
}

// Returns a value, so it can use only the non-fatal check; after a failed insert it reports the
// failure and returns 0.
std::int64_t refresh_person(const Database& db, std::string_view name) {
    auto id = insert_person(db, name);
    EXPECT_TRUE(id) << id.error().message();
    return id.value_or(0);
}

// Without a meeting the task stands alone. Its creation time is the test clock's present, so the
// age limit never hides it.
std::int64_t refresh_task(const Database& db, std::optional<std::int64_t> meeting,
                          std::optional<std::string> assignee) {
    ActionItem item;
    item.meeting_id = meeting;
    item.text = "task";
    item.assignee = std::move(assignee);
    item.created_at = refresh_now;
    auto id = insert_action_item(db, item);
    EXPECT_TRUE(id) << id.error().message();
    return id.value_or(0);
}

// An app state with a fake suite store, a captured log and a fixed clock. Tests that need other
// settings take `options_with` and build a second state beside `app`.
class MeetingRefresh : public ::testing::Test {
protected:
    MeetingRefresh() : app(options_with(true)) {}

    test::AppTestOptions options_with(bool suite) {
        test::AppTestOptions options;
        options.with_suite = suite;
        // The clock always answers the same instant, so results that depend on age do not change
        // with the day the tests run. The environment also leads the state's log messages into
        // `log`.
        options.env = log.env.with_clock([] { return refresh_now; });
        return options;
    }

    const Database& db() const { return app.state->db; }
    // Returns a copy and holds the lock only while copying, so a test can examine it at leisure
    // and call routines that take the lock themselves.
    StatusRecord status() { return *app.state->lock_status(); }

    // Must stay declared before `app`: members are built in this order, and the options for `app`
    // already use the log's environment.
    brund::test::EnvLog log;
    test::AppTestState app;
};

TEST_F(MeetingRefresh, OnlyOwnAndUnassignedOpenTasksAreCounted) {
    // One item and whether it counts as open and mine. The defaults describe a plain open task of
    // a meeting, so a row names just what differs.
    struct Case {
        const char* name;
        std::optional<std::string> assignee;
        bool counted;
        ActionItemKind kind = ActionItemKind::Task;
        bool done = false;
        bool archived = false;
        std::int64_t age_days = 0;  // of the item's own creation, for an item of no meeting
        bool of_meeting = true;
        std::int64_t archive_weeks = 4;
    };
    const Case cases[] = {
        {"no assignee", std::nullopt, true},
        {"blank assignee", " \t", true},
        {"the word me in capitals", " ME ", true},
        {"the me person in other case", "ada LOVELACE", true},
        {"the second person marked me", "Zoe", false},
        {"someone else", "Bob", false},
        {"done", std::nullopt, false, ActionItemKind::Task, true},
        {"archived", std::nullopt, false, ActionItemKind::Task, false, true},
        {"a decision", std::nullopt, false, ActionItemKind::Decision},
        {"own task within the age", std::nullopt, true, ActionItemKind::Task, false, false, 27, false},
        {"own task past the age", std::nullopt, false, ActionItemKind::Task, false, false, 29, false},
        {"no age limit", std::nullopt, true, ActionItemKind::Task, false, false, 400, false, 0},
    };
    // A new state per case, so the count is 0 or 1 and items of earlier cases cannot add to it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::AppTestOptions options = options_with(true);
        options.settings.task_auto_archive_weeks = c.archive_weeks;
        test::AppTestState fresh(options);
        const Database& store = fresh.state->db;
        const std::int64_t meeting = test::store_meeting(store, {});
        // Zoe is stored first and both people are marked as me, yet the cases expect Ada Lovelace
        // to be the one who counts. A choice by the lowest id would fail here.
        refresh_person(store, "Zoe");
        refresh_person(store, "Ada Lovelace");
        refresh_sql(store, "UPDATE people SET is_me = 1");
        ActionItem item;
        // Without a meeting the item's own creation time decides its age, which is why the age
        // cases leave the meeting out.
        if (c.of_meeting) item.meeting_id = meeting;
        item.kind = c.kind;
        item.text = "item";
        item.assignee = c.assignee;
        item.done = c.done;
        item.archived = c.archived;
        // With the default of 4 weeks the limit is 28 days: 27 days old still counts, 29 days does
        // not. A setting of 0 weeks switches the limit off, so 400 days counts.
        item.created_at = brund::UtcTime{refresh_now.seconds - c.age_days * refresh_day, 0};
        ASSERT_TRUE(insert_action_item(store, item));
        refresh_meetings(*fresh.state);
        EXPECT_EQ(fresh.state->lock_status()->open_task_count, c.counted ? 1 : 0);
    }
}

// One refresh fills the lists in the status and passes tasks and meetings to the suite store. The
// start times descend from Planning to Jotted, so the expected order is newest first.
TEST_F(MeetingRefresh, StoresEveryListAndHandsTasksAndMeetingsToTheSuite) {
    const std::int64_t with_uuid = test::store_meeting(db(), {.title = "Planning",
                                                              .uuid = "0b7e8a9c-1d2e-4f30-8a4b-5c6d7e8f9a0b",
                                                              .started_seconds = 1'700'000'300});
    const std::int64_t without_uuid =
        test::store_meeting(db(), {.title = "Review", .started_seconds = 1'700'000'200});
    test::store_meeting(db(),
                        {.title = "Jotted", .kind = MeetingKind::Note, .started_seconds = 1'700'000'100});
    refresh_person(db(), "Ada");
    Template custom{"weekly", "Weekly", "A weekly", {}};
    ASSERT_TRUE(store_custom_template(db(), custom, refresh_now));
    const std::int64_t first = refresh_task(db(), with_uuid, "Ada");
    const std::int64_t second = refresh_task(db(), without_uuid, std::nullopt);
    const std::int64_t own = refresh_task(db(), std::nullopt, std::nullopt);

    refresh_meetings(*app.state);

    const StatusRecord after = status();
    ASSERT_EQ(after.meetings->size(), 3u);
    EXPECT_EQ(after.meetings->front().title, "Planning");
    ASSERT_EQ(after.people->size(), 1u);
    ASSERT_EQ(after.custom_templates->size(), 1u);
    EXPECT_EQ(after.custom_templates->front().id, "weekly");
    // Ada is not marked as me, so her task is not counted; the two unassigned ones are, including
    // the one without a meeting.
    EXPECT_EQ(after.open_task_count, 2);

    const auto lists = app.suite->task_lists();
    ASSERT_EQ(lists.size(), 1u);
    // The suite gets all three tasks. The rule of own and unassigned tasks limits the count shown
    // in the app, not what is published.
    ASSERT_EQ(lists[0].size(), 3u);
    std::map<std::int64_t, std::optional<std::string>> uuid_of;
    // Collected by id so the checks do not depend on the order of the rows.
    for (const TaskPublishRow& row : lists[0]) uuid_of[row.id] = row.meeting_uuid;
    EXPECT_EQ(uuid_of[first], "0b7e8a9c-1d2e-4f30-8a4b-5c6d7e8f9a0b");
    // The refresh does not give a meeting a uuid; a task of such a meeting is passed on without
    // one.
    EXPECT_EQ(uuid_of[second], std::nullopt);
    EXPECT_EQ(uuid_of[own], std::nullopt);

    // Notes are no part of the catalogue; the state keeps what it answered.
    const auto loads = app.suite->catalog_loads();
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(loads[0],
              (std::vector<MeetingPublishRow>{
                  {"Planning", "0b7e8a9c-1d2e-4f30-8a4b-5c6d7e8f9a0b", with_uuid, {1'700'000'300, 0}},
                  {"Review", std::nullopt, without_uuid, {1'700'000'200, 0}}}));
    // Two entries, because the tree is what the suite answered to the catalogue, from which the
    // note was left out.
    ASSERT_EQ(after.project_tree->inbox.size(), 2u);
    EXPECT_EQ(after.project_tree->inbox[1].id, without_uuid);
}

// A list that cannot be read must not take the others with it. The first, good refresh gives a
// count of 1, so the later 0 shows that the old value is not kept.
TEST_F(MeetingRefresh, UnreadableActionItemsLeaveMeetingsAndPeopleShown) {
    const std::int64_t meeting = test::store_meeting(db(), {});
    refresh_person(db(), "Ada");
    refresh_task(db(), meeting, std::nullopt);
    refresh_meetings(*app.state);
    ASSERT_EQ(status().open_task_count, 1);

    // Renaming the table makes the reads of action items fail while the rest of the database keeps
    // working.
    refresh_sql(db(), "ALTER TABLE action_items RENAME TO action_items_away");
    refresh_meetings(*app.state);

    const StatusRecord after = status();
    EXPECT_EQ(after.meetings->size(), 1u);
    EXPECT_EQ(after.people->size(), 1u);
    EXPECT_EQ(after.open_task_count, 0);
    // The one list is from the first refresh. Sending an empty list after a failed read would look
    // as if there were no tasks any more.
    EXPECT_EQ(app.suite->task_lists().size(), 1u) << "no task nodes from the failed read";
    EXPECT_EQ(app.suite->catalog_loads().size(), 2u);
    EXPECT_TRUE(
        logged_at(log, brund::LogLevel::Warn, "brund: task nodes skipped, action items unreadable: "));
}

// After the failed read the meeting list is empty and not the one from before, and the catalogue
// built from it is empty too. People are still read as usual.
TEST_F(MeetingRefresh, UnreadableMeetingsStoreAnEmptyListBesideTheOthers) {
    test::store_meeting(db(), {});
    refresh_person(db(), "Ada");
    refresh_meetings(*app.state);
    ASSERT_EQ(status().meetings->size(), 1u);

    refresh_sql(db(), "ALTER TABLE meetings RENAME TO meetings_away");
    refresh_meetings(*app.state);

    const StatusRecord after = status();
    EXPECT_TRUE(after.meetings->empty());
    EXPECT_EQ(after.people->size(), 1u);
    EXPECT_TRUE(after.project_tree->inbox.empty());
    EXPECT_TRUE(logged_at(log, brund::LogLevel::Error, "list_meetings: "));
}

// The open tasks come from the app's own database and are counted without a suite. The project
// tree is still present, merely empty, so readers need no check for a missing one.
TEST_F(MeetingRefresh, WithoutASuiteStoreTheCatalogueIsEmpty) {
    test::AppTestState alone(options_with(false));
    const std::int64_t meeting = test::store_meeting(alone.state->db, {});
    refresh_task(alone.state->db, meeting, std::nullopt);
    refresh_meetings(*alone.state);
    const StatusRecord after = *alone.state->lock_status();
    EXPECT_EQ(after.meetings->size(), 1u);
    EXPECT_EQ(after.open_task_count, 1);
    EXPECT_TRUE(after.project_tree->inbox.empty());
    EXPECT_TRUE(after.project_tree->firms.empty());
}

// Three threads refresh without pause while the main thread writes 30 meetings, tasks and people,
// and a fourth thread reads the status. Lists may be stale in between, but they must never be
// absent, and the last state must hold everything.
TEST_F(MeetingRefresh, OverlappingRefreshesLeaveACompleteSetOfLists) {
    constexpr int meetings = 30;
    constexpr int refreshers = 3;
    // Serves as a stop signal: `try_wait` turns true once the count reaches zero. It may also
    // answer false without cause, which merely costs a loop one more round.
    std::latch written(1);
    std::atomic<bool> incomplete{false};
    std::vector<std::jthread> threads;
    for (int t = 0; t < refreshers; ++t) {
        threads.emplace_back([&] {
            while (!written.try_wait()) refresh_meetings(*app.state);
            // Read after every write: whichever of these stores last, its
            // lists are the whole database.
            refresh_meetings(*app.state);
        });
    }
    threads.emplace_back([&] {
        while (!written.try_wait()) {
            // Takes a copy under the lock and tests its pointers for null. Sizes are not compared
            // here, since they change while the database is being written.
            const StatusRecord seen = status();
            if (!seen.meetings || !seen.people || !seen.custom_templates || !seen.project_tree)
                incomplete = true;
        }
    });
    for (int i = 0; i < meetings; ++i) {
        const std::int64_t meeting = test::store_meeting(db(), {.started_seconds = 1'700'000'000 + i});
        refresh_task(db(), meeting, std::nullopt);
        refresh_person(db(), "Person " + std::to_string(i));
    }
    // Must come before the threads are cleared, because their loops end on this signal and the
    // joins would otherwise wait forever.
    written.count_down();
    // Destroying a jthread joins it, so after this line the final refreshes are done and the
    // status no longer changes.
    threads.clear();

    const StatusRecord after = status();
    EXPECT_FALSE(incomplete.load());
    EXPECT_EQ(after.meetings->size(), std::size_t{meetings});
    EXPECT_EQ(after.people->size(), std::size_t{meetings});
    EXPECT_EQ(after.open_task_count, meetings);
    EXPECT_EQ(after.project_tree->inbox.size(), std::size_t{meetings});
}

// The same setup under a name of its own for the tests of the catch-up at start.
class GraphCatchUp : public MeetingRefresh {};

// Covers the three possible relations: a meeting with a node, which is left alone; a meeting
// without one, which is published; and a node without a meeting, which is removed. The returned
// number counts the published meetings only.
TEST_F(GraphCatchUp, PublishesUnknownMeetingsAndRemovesNodesOfDeletedOnes) {
    const std::string known = "11111111-2222-4333-8444-555555555555";
    test::store_meeting(db(), {.uuid = known});
    const std::int64_t fresh = test::store_meeting(db(), {.title = "New"});
    app.suite->set_known_nodes({known, "deleted-meeting"});

    EXPECT_EQ(sync_meetings_to_graph(*app.state), 1u);

    const auto published = app.suite->published();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].meeting_id, fresh);
    EXPECT_FALSE(published[0].completed);
    // Publishing needs a uuid, so the catch-up gives the meeting one and stores it. Reading it
    // back from the database shows that the node and the row carry the same value.
    const std::string assigned = test::stored_meeting(db(), fresh).uuid.value_or("");
    EXPECT_EQ(published[0].uuid, assigned);
    EXPECT_EQ(app.suite->known_nodes(), (std::set<std::string>{known, assigned}));
    EXPECT_TRUE(
        logged_at(log, brund::LogLevel::Info, "brund: published 1 meeting(s) the graph did not know yet"));
    EXPECT_TRUE(logged_at(log, brund::LogLevel::Info, "brund: removed 1 node(s) of deleted meetings"));

    // Everything known now: nothing is published again.
    EXPECT_EQ(sync_meetings_to_graph(*app.state), 0u);
    EXPECT_EQ(app.suite->published().size(), 1u);
}

// An empty meeting list must not be taken as proof that every node is stale, or an empty database
// would clear the whole graph.
TEST_F(GraphCatchUp, ZeroMeetingsRemoveNoNode) {
    app.suite->set_known_nodes({"left-over"});
    EXPECT_EQ(sync_meetings_to_graph(*app.state), 0u);
    EXPECT_EQ(app.suite->known_nodes(), (std::set<std::string>{"left-over"}));
    // Allows either way of sparing the nodes: not asking for a removal, or asking with an empty
    // list of live meetings, which the store leaves without effect.
    for (const auto& live : app.suite->retracts()) EXPECT_TRUE(live.empty());
}

TEST_F(GraphCatchUp, AMissingUuidStillPublishesTheOthersButRemovesNothing) {
    const std::int64_t refused = test::store_meeting(db(), {.title = "Refused"});
    const std::int64_t fine = test::store_meeting(db(), {.title = "Fine"});
    // The trigger aborts the uuid update of this one meeting, so assigning its uuid fails while
    // the other meeting gets one as usual.
    refresh_sql(db(), "CREATE TRIGGER refuse_uuid BEFORE UPDATE OF uuid ON meetings WHEN OLD.id = " +
                          std::to_string(refused) + " BEGIN SELECT RAISE(ABORT, 'uuid refused'); END");
    app.suite->set_known_nodes({"deleted-meeting"});

    EXPECT_EQ(sync_meetings_to_graph(*app.state), 1u);

    ASSERT_EQ(app.suite->published().size(), 1u);
    EXPECT_EQ(app.suite->published()[0].meeting_id, fine);
    // No removal was even requested. With one uuid unknown the list of live meetings is
    // incomplete, and a node missing from it could belong to a meeting that still exists.
    EXPECT_TRUE(app.suite->retracts().empty());
    EXPECT_TRUE(app.suite->known_nodes().contains("deleted-meeting"));
}

// Three causes in turn: the store refuses the removal, the meetings cannot be listed, and there is
// no store. The catch-up returns 0 for each and goes on to no later step that needs what failed.
TEST_F(GraphCatchUp, FailuresAreLoggedAndNothingIsDoneWithoutAStore) {
    test::store_meeting(db(), {.uuid = "11111111-2222-4333-8444-555555555555"});
    app.suite->set_known_nodes({"11111111-2222-4333-8444-555555555555", "deleted-meeting"});
    app.suite->fail_retract("store locked");
    EXPECT_EQ(sync_meetings_to_graph(*app.state), 0u);
    EXPECT_TRUE(
        logged_at(log, brund::LogLevel::Warn, "brund: stale meeting nodes not removed: store locked"));

    refresh_sql(db(), "ALTER TABLE meetings RENAME TO meetings_away");
    EXPECT_EQ(sync_meetings_to_graph(*app.state), 0u);
    EXPECT_TRUE(
        logged_at(log, brund::LogLevel::Warn, "brund: meetings not listed, graph catch-up skipped: "));
    // Still the one request from the first part: when the meetings cannot be listed, no removal is
    // attempted, because an unreadable list says nothing about which nodes are stale.
    EXPECT_EQ(app.suite->retracts().size(), 1u);

    test::AppTestState alone(options_with(false));
    test::store_meeting(alone.state->db, {});
    EXPECT_EQ(sync_meetings_to_graph(*alone.state), 0u);
    EXPECT_FALSE(publish_meeting_to_suite(*alone.state, 1, true));
}

TEST_F(MeetingRefresh, APublishedMeetingCarriesItsRecapOnlyWhenAskedAndAllowed) {
    // The recap needs three things together: the caller's flag, the setting and a stored summary.
    // The first row has them all and each other row lacks exactly one.
    struct Case {
        bool recap_flag;
        bool export_recaps;
        bool summary;
        std::optional<std::string> recap;
    };
    const Case cases[] = {
        {true, true, true, "# Summary"},
        {false, true, true, std::nullopt},
        {true, false, true, std::nullopt},
        {true, true, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.recap_flag << c.export_recaps << c.summary);
        test::AppTestOptions options = options_with(true);
        options.settings.export_recaps_to_sorle = c.export_recaps;
        test::AppTestState fresh(options);
        const std::int64_t meeting = test::store_meeting(fresh.state->db, {.with_summary = c.summary});
        // Publishing succeeds in all four cases; a missing condition drops the recap, not the
        // meeting.
        EXPECT_TRUE(publish_meeting_to_suite(*fresh.state, meeting, c.recap_flag));
        const auto published = fresh.suite->published();
        ASSERT_EQ(published.size(), 1u);
        // The recap is the meeting's Markdown document; its date line
        // follows the computer's zone.
        ASSERT_EQ(published[0].recap.has_value(), c.recap.has_value());
        if (c.recap) {
            EXPECT_TRUE(published[0].recap->starts_with("# Meeting\n")) << *published[0].recap;
            // Nothing may follow the summary. Start and end are checked apart so that the date
            // line between them is free to vary.
            EXPECT_TRUE(published[0].recap->ends_with("\n## Summary\n" + *c.recap + "\n"))
                << *published[0].recap;
        }
        EXPECT_FALSE(published[0].uuid.empty());
    }
    // An id without a meeting gives false, and nothing reaches the store.
    EXPECT_FALSE(publish_meeting_to_suite(*app.state, 4242, false));
    EXPECT_TRUE(app.suite->published().empty());
}

TEST_F(MeetingRefresh, LoadingAMeetingNoOneHasNamesItsId) {
    const auto full = load_meeting_full(db(), 4242);
    ASSERT_FALSE(full.has_value());
    EXPECT_EQ(full.error().message, "Meeting 4242 not found.");
}

TEST_F(MeetingRefresh, TemplatesAreFoundByTheirExactIdElseTheDefault) {
    ASSERT_TRUE(store_custom_template(db(), Template{"weekly", "Weekly", "", {}}, refresh_now));
    // Custom templates are looked up in the status, which the refresh fills, so the stored one
    // would not be found without this call.
    refresh_meetings(*app.state);
    const std::vector<Template> all = all_templates(*app.state);
    ASSERT_EQ(all.size(), builtin_templates().size() + 1);
    // Custom templates come after the built-in ones.
    EXPECT_EQ(all.back().id, "weekly");
    EXPECT_EQ(template_by_id(*app.state, "weekly").name, "Weekly");
    EXPECT_EQ(template_by_id(*app.state, "standup").id, "standup");
    // "Weekly" is the template's name and differs from its id in case alone; it falls back to the
    // general template like an id that does not exist.
    EXPECT_EQ(template_by_id(*app.state, "Weekly"), general_template());
    EXPECT_EQ(template_by_id(*app.state, "nothing"), general_template());
}

// TZ belongs to the whole process, so the fixture puts it back for the tests that follow.
class LocalDate : public ::testing::Test {
protected:
    LocalDate() {
        // Copied into a string, because the memory getenv points to may change once setenv is
        // called.
        if (const char* zone = std::getenv("TZ")) saved_ = zone;
    }
    ~LocalDate() override {
        // A variable that was not set is removed again and not set to an empty text, since the two
        // can mean different zones.
        if (saved_)
            ::setenv("TZ", saved_->c_str(), 1);
        else
            ::unsetenv("TZ");
    }
    std::optional<std::string> saved_;
};

TEST_F(LocalDate, TheDateIsTheLocalZonesAtThatInstant) {
    struct Case {
        const char* zone;
        std::int64_t utc_seconds;
        const char* date;
    };
    // In these POSIX zone texts the sign is reversed: EST5 is five hours behind UTC, so midnight
    // becomes 19:00 the day before, and JST-9 is nine ahead, so 20:00 becomes 05:00 the next day.
    // For the last two, 22:30 UTC is 00:30 the next day in summer (+2) but 23:30 the same day in
    // winter (+1).
    const Case cases[] = {
        {"UTC0", 1'709'251'200, "2024-03-01"},                        // 2024-03-01 00:00 UTC
        {"EST5", 1'709'251'200, "2024-02-29"},                        // behind UTC
        {"JST-9", 1'709'236'800, "2024-03-01"},                       // 2024-02-29 20:00 UTC
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1'719'873'000, "2024-07-02"},  // 22:30 UTC in summer time
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1'704'148'200, "2024-01-01"},  // 22:30 UTC in winter time
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone);
        ::setenv("TZ", c.zone, 1);
        EXPECT_EQ(local_date_ymd({c.utc_seconds, 0}), c.date);
    }
}

}  // namespace
}  // namespace norv
