// The task lists' commands and the summary templates, called as the task
// panel, the meeting detail and the template editor call them.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "../meeting_rows.h"
#include "dispatch_fixture.h"
#include "norv-app/state/suite_rows.h"
#include "norv-storage/repo_actions.h"
#include "norv-storage/repo_read.h"

namespace norv {
namespace {

using test::error_of;
using test::json;

// Calls the task and template commands by name and then looks at what they left behind: the
// database rows, the events sent to the page, the queued webhooks and the task list published to
// the suite. The helpers write their rows straight to the database, so setting up a test announces
// nothing through the commands. Events pile up in the app's recorder, which is why tests clear it
// before the step they count; counts without a clear in between are running totals.
class TaskCommands : public test::Dispatch {
protected:
    const Database& db() { return app.state->db; }
    std::int64_t meeting() { return test::store_meeting(db(), {}); }
    std::int64_t item(std::int64_t meeting_id, ActionItemKind kind = ActionItemKind::Task) {
        auto id = insert_manual_action_item(db(), meeting_id, kind, "item", std::nullopt);
        // EXPECT, because an ASSERT cannot stand in a function that returns a value. A failed
        // insert carries on with id 0.
        EXPECT_TRUE(id);
        return id.value_or(0);
    }
    std::int64_t own(const char* text = "own") {
        auto id = insert_own_task(db(), text, std::nullopt, ActionItemSource::Self, std::nullopt);
        EXPECT_TRUE(id);
        return id.value_or(0);
    }
    std::optional<ActionItem> stored(std::int64_t id) {
        // A storage error and a missing row both come back as an empty optional.
        return fetch_action_item(db(), id).value_or(std::nullopt);
    }
    // The set drops repeated payloads, so a test that cares about one event per meeting must also
    // check the plain count.
    std::set<std::string> changed_meetings() {
        const auto payloads = app.events->payloads("norv://meeting-changed");
        return {payloads.begin(), payloads.end()};
    }
    // Whether the last published task list holds a node with the text.
    bool published(std::string_view text) {
        const auto lists = app.suite->task_lists();
        if (lists.empty()) return false;
        return std::ranges::any_of(lists.back(), [&](const TaskPublishRow& row) { return row.text == text; });
    }
};

std::string changed_payload(std::int64_t meeting_id) {
    return fmt::format(R"({{"meetingId":{}}})", meeting_id);
}

TEST_F(TaskCommands, TaskSetChangesSpanMeetingsAndTellEachMeetingOnce) {
    const auto a = meeting(), b = meeting();
    const auto a1 = item(a), a2 = item(a), b1 = item(b), mine = own();
    app.events->clear();
    // 987654 names no task. It is passed over, and the other four ids are still changed.
    const std::string archive =
        fmt::format(R"({{"ids":[{},{},{},{},987654],"archived":true}})", a1, a2, b1, mine);
    EXPECT_EQ(value_of("set_tasks_archived", json(archive.c_str())), nullptr);
    for (const auto id : {a1, a2, b1, mine}) EXPECT_TRUE(stored(id)->archived) << id;
    EXPECT_EQ(changed_meetings(), (std::set{changed_payload(a), changed_payload(b)}));
    // Three items in two meetings give two events, and the own task adds none since it has no
    // meeting. The page gets one snapshot for the whole set.
    EXPECT_EQ(app.events->count("norv://meeting-changed"), 2u);
    EXPECT_EQ(app.events->count("norv://snapshot"), 1u);

    // An empty project clears it like null; an empty list still refreshes.
    const std::string move = fmt::format(R"({{"ids":[{}],"projectId":"p-1"}})", mine);
    EXPECT_EQ(value_of("set_tasks_project", json(move.c_str())), nullptr);
    EXPECT_EQ(stored(mine)->project_id, "p-1");
    const std::string clear = fmt::format(R"({{"ids":[{}],"projectId":""}})", mine);
    EXPECT_EQ(value_of("set_tasks_project", json(clear.c_str())), nullptr);
    EXPECT_EQ(stored(mine)->project_id, std::nullopt);
    app.events->clear();
    EXPECT_EQ(value_of("set_tasks_archived", json(R"({"ids":[],"archived":false})")), nullptr);
    EXPECT_EQ(app.events->count("norv://snapshot"), 1u);
    EXPECT_EQ(app.events->count("norv://meeting-changed"), 0u);
}

TEST_F(TaskCommands, OwnTasksAreTrimmedAnnouncedAndKeepAnEmptyProject) {
    EXPECT_EQ(error_of(call("add_own_task", json(R"({"text":" \t "})")).answer()),
              "Type what is to be done.");
    const auto id =
        value_of("add_own_task", json(R"({"text":"  Write it  ","assignee":"  ","projectId":""})"));
    ASSERT_TRUE(id.is_number());
    const auto task = stored(id.get<std::int64_t>());
    ASSERT_TRUE(task);
    EXPECT_EQ(task->text, "Write it");
    EXPECT_EQ(task->assignee, std::nullopt);
    // Creating a task keeps the empty project as it was given, while set_tasks_project turns an
    // empty one into none. The blank assignee is dropped in both senses: trimmed, then stored as
    // none.
    EXPECT_EQ(task->project_id, "");
    EXPECT_EQ(task->source, ActionItemSource::Self);
    const auto queued = app.webhooks->queued();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].event, "task_created");
    EXPECT_NE(queued[0].payload.find(R"("text":"Write it")"), std::string::npos) << queued[0].payload;
}

TEST_F(TaskCommands, EditsOfOwnTasksRefreshTheListsAndThePublishedNodes) {
    const auto mine = own("first words");
    const std::string update = fmt::format(R"({{"id":{},"text":" changed words ","assignee":" Bo "}})", mine);
    app.events->clear();
    EXPECT_EQ(value_of("update_action_item", json(update.c_str())), nullptr);
    EXPECT_EQ(stored(mine)->text, "changed words");
    EXPECT_EQ(stored(mine)->assignee, "Bo");
    EXPECT_EQ(app.events->count("norv://snapshot"), 1u);
    EXPECT_TRUE(published("changed words"));

    const std::string remove = fmt::format(R"({{"id":{}}})", mine);
    EXPECT_EQ(value_of("delete_action_item", json(remove.c_str())), nullptr);
    EXPECT_FALSE(stored(mine));
    // The events were last cleared before the update, so this is one snapshot for the edit and one
    // for the removal.
    EXPECT_EQ(app.events->count("norv://snapshot"), 2u);
    EXPECT_FALSE(published("changed words"));
    EXPECT_EQ(app.events->count("norv://meeting-changed"), 0u);

    // An id that names nothing changes nothing and tells nobody.
    EXPECT_EQ(value_of("delete_action_item", json(R"({"id":987654})")), nullptr);
    EXPECT_EQ(value_of("update_action_item", json(R"({"id":987654,"text":"x"})")), nullptr);
    // Still the same two: the calls with an unknown id succeed without a snapshot.
    EXPECT_EQ(app.events->count("norv://snapshot"), 2u);
}

TEST_F(TaskCommands, MeetingItemsAreAddedAndCompletedWithTheirMeeting) {
    const auto m = meeting();
    // Unlike an own task, a meeting's item may have an empty text.
    const std::string add =
        fmt::format(R"({{"meetingId":{},"kind":"decision","text":"","assignee":null}})", m);
    const auto decision = value_of("add_action_item", json(add.c_str()));
    ASSERT_TRUE(decision.is_number());
    EXPECT_EQ(stored(decision.get<std::int64_t>())->text, "");
    EXPECT_EQ(changed_meetings(), std::set{changed_payload(m)});
    EXPECT_TRUE(app.webhooks->queued().empty());
    // Searching backwards from position 0 can match only at the start, so this checks the prefix
    // and leaves the storage layer's words after it open.
    EXPECT_EQ(
        error_of(call("add_action_item", json(R"({"meetingId":987654,"kind":"task","text":"x"})")).answer())
            .rfind("Could not update task: ", 0),
        0u);

    const auto task = item(m);
    const std::string undone = fmt::format(R"({{"id":{},"done":false}})", task);
    // The task was not done before, so this call changes nothing that is worth a webhook.
    EXPECT_EQ(value_of("toggle_action_item", json(undone.c_str())), nullptr);
    EXPECT_TRUE(app.webhooks->queued().empty());
    const std::string done = fmt::format(R"({{"id":{},"done":true}})", task);
    EXPECT_EQ(value_of("toggle_action_item", json(done.c_str())), nullptr);
    EXPECT_TRUE(stored(task)->done);
    auto queued = app.webhooks->queued();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].event, "task_completed");
    // The announcement of a meeting's task carries its meeting along.
    EXPECT_NE(queued[0].payload.find(R"("meeting":{)"), std::string::npos) << queued[0].payload;
    // A decision is never announced.
    const std::string decided = fmt::format(R"({{"id":{},"done":true}})", decision.get<std::int64_t>());
    EXPECT_EQ(value_of("toggle_action_item", json(decided.c_str())), nullptr);
    EXPECT_EQ(app.webhooks->queued().size(), 1u);

    const auto all = value_of("all_action_items");
    ASSERT_TRUE(all.is_array());
    // One decision and one task; the add to the unknown meeting left no row.
    EXPECT_EQ(all.size(), 2u);
}

TEST_F(TaskCommands, TemplatesListTheBuiltInOnesThenTheNewestSaves) {
    auto ids = [&] {
        std::vector<std::string> out;
        const auto listed = value_of("list_templates");
        for (std::size_t i = 0; i < listed.size(); ++i)
            out.push_back(listed.at(i).at("id").get<std::string>());
        return out;
    };
    // The built-in templates keep this fixed order and stay in front, however many are saved.
    EXPECT_EQ(ids(), (std::vector<std::string>{"general", "one_on_one", "standup", "sales"}));
    // An empty name is accepted.
    auto save = [&](const char* id) {
        const std::string payload = fmt::format(
            R"({{"template":{{"id":"{}","name":"","context":"c","sections":[{{"title":"T","instruction":"I"}}]}}}})",
            id);
        return call("save_custom_template", json(payload.c_str())).answer();
    };
    EXPECT_TRUE(save("a"));
    EXPECT_TRUE(save("b"));
    // Saving "a" again replaces it and moves it ahead of "b". With "general" saved last, the saved
    // ones read general, a, b.
    EXPECT_TRUE(save("a"));
    // A saved template may share a built-in one's id; the list then shows both.
    EXPECT_TRUE(save("general"));
    EXPECT_EQ(ids(),
              (std::vector<std::string>{"general", "one_on_one", "standup", "sales", "general", "a", "b"}));

    app.events->clear();
    // Only the saved "general" goes; the built-in one remains.
    EXPECT_EQ(value_of("delete_custom_template", json(R"({"id":"general"})")), nullptr);
    EXPECT_EQ(value_of("delete_custom_template", json(R"({"id":"nothing"})")), nullptr);
    // The id that matches nothing is no error either and still sends a snapshot, unlike the
    // deletion of an unknown task.
    EXPECT_EQ(app.events->count("norv://snapshot"), 2u);
    EXPECT_EQ(ids(), (std::vector<std::string>{"general", "one_on_one", "standup", "sales", "a", "b"}));

    // Turned away while the arguments are read, as the prefix shows, so nothing is saved: the
    // count stays at four built-in and two saved templates.
    auto refused =
        call("save_custom_template", json(R"({"template":{"id":"c","name":"n","sections":[]}})")).answer();
    EXPECT_EQ(error_of(refused).rfind("invalid args `template` for command `save_custom_template`: ", 0), 0u)
        << error_of(refused);
    EXPECT_EQ(ids().size(), 6u);
}

}  // namespace
}  // namespace norv
