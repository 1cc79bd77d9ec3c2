/*
 * Runs the suite store against a real application state with its own container folder, and follows
 * meetings from the local database into the graph. A test stores meetings and items locally, then
 * publishes, reloads or catches up, and reads the result back through a graph reader or the
 * state's suite handle. Local row ids identify meetings in the database, while the uuid is their
 * key in the graph and for recap files. The tests also pin what must stay out of the graph:
 * transcript and summary text.
 */
#include "norv-app/state/suite_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app_test_state.h"
#include "brund-graph/edges.h"
#include "brund-graph/reader.h"
#include "brund-graph/store.h"
#include "meeting_rows.h"
#include "norv-app/state/snapshot.h"
#include "norv-brund/suite_catalog.h"
#include "norv-brund/suite_publish.h"
#include "norv-brund/suite_recaps.h"
#include "norv-storage/repo_actions.h"
#include "norv-storage/repo_meetings.h"
#include "norv-storage/repo_transcripts.h"

namespace norv {
namespace {
namespace fs = std::filesystem;
namespace graph = brund::graph;
using brund::SuiteApp;

// The two private texts are distinctive and differ from each other, so a raw search of the store
// files tells which one leaked.
constexpr std::string_view private_line = "Our margin is 4 percent, keep it quiet";
constexpr std::string_view private_summary = "Summary-only remark about the margin";

// Member order matters: state and container are initialised from app, so app has to be declared
// first. The container is dereferenced at once, which needs with_suite_store to be on.
struct StoreApp {
    StoreApp() : app(options()) {}
    static test::AppTestOptions options() {
        test::AppTestOptions made;
        made.with_suite_store = true;
        return made;
    }
    test::AppTestState app;
    AppState& state = *app.state;
    fs::path container = *app.state->suite_container;

    // Gives every meeting both private texts in the local database, so a search of the suite's
    // files that finds nothing means something. The row, transcript and summary are stored in that
    // order because the latter two need the new id.
    std::int64_t meeting(std::string title, std::int64_t started) {
        test::MeetingRow row;
        row.title = std::move(title);
        row.started_seconds = started;
        const std::int64_t id = test::store_meeting(state.db, row);
        TranscriptSegment segment;
        segment.speaker_label = "others";
        segment.end_ms = 1000;
        segment.text = std::string(private_line);
        EXPECT_TRUE(replace_transcript(state.db, id, std::span(&segment, 1)));
        Summary summary;
        summary.template_id = "default";
        summary.markdown = std::string(private_summary);
        summary.model = "test";
        EXPECT_TRUE(save_summary(state.db, id, summary, {}));
        return id;
    }
    std::int64_t item(std::int64_t meeting_id, ActionItemKind kind, std::string text) {
        ActionItem item;
        item.meeting_id = meeting_id;
        item.kind = kind;
        item.text = std::move(text);
        // Decisions stay without an assignee, so both shapes of item go through publishing.
        if (kind == ActionItemKind::Task) item.assignee = "Anna";
        auto id = insert_action_item(state.db, item);
        EXPECT_TRUE(id) << id.error().message();
        return *id;
    }
    std::string uuid(std::int64_t meeting_id) { return ensure_meeting_uuid(state.db, meeting_id).value(); }
    // Opens a new reader for each call, so the checks see what is in the container now and not
    // what an earlier reader saw. At most 100 nodes come back, far more than a test creates.
    std::vector<graph::GraphNode> nodes(std::string_view type) {
        auto reader = graph::SuiteReader::open(state.env, container);
        return reader.nodes_recent_by_type(type, SuiteApp::Norv, 100).value();
    }
    std::vector<std::string> titles(std::string_view type) {
        std::vector<std::string> out;
        for (const auto& node : nodes(type)) out.push_back(node.title);
        // Sorted so that expectations do not depend on the order in which the reader returns
        // nodes.
        std::sort(out.begin(), out.end());
        return out;
    }
    // Every byte of the suite's store files (their journals included).
    std::string store_bytes() {
        std::string out;
        for (const auto& entry : fs::directory_iterator(container)) {
            // Looks for the text anywhere in the name instead of comparing the extension, because
            // SQLite appends suffixes such as -wal to the database's name and recent writes may
            // still be there.
            if (entry.path().filename().string().find(".sqlite") == std::string::npos) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            out.append(std::istreambuf_iterator<char>(in), {});
        }
        return out;
    }
};

TEST(SuiteStore, APublishedMeetingFollowsEveryEditAndKeepsItsContentInside) {
    StoreApp s;
    const std::int64_t id = s.meeting("Quarterly planning", 1'741'080'600);
    const std::int64_t kept = s.meeting("Kept", 1'741'000'000);
    const std::int64_t task = s.item(id, ActionItemKind::Task, "Send the budget");
    s.item(id, ActionItemKind::Decision, "Ship in May");

    // The last argument asks for the recap: this meeting gets one and the other does not, which
    // the two recap checks below tell apart.
    ASSERT_TRUE(publish_meeting_to_suite(s.state, id, true));
    ASSERT_TRUE(publish_meeting_to_suite(s.state, kept, false));
    // Fetched while the record exists, because the last checks need it after the meeting has been
    // deleted.
    const std::string uuid = s.uuid(id);
    EXPECT_TRUE(s.state.suite->meeting_node_read(uuid));
    // The recap goes along where asked, the Markdown document of the meeting.
    ASSERT_TRUE(recap_markdown_exists(s.container, uuid));
    EXPECT_FALSE(recap_markdown_exists(s.container, s.uuid(kept)));

    refresh_meetings(s.state);
    EXPECT_EQ(s.titles("task"), std::vector<std::string>{"Send the budget"});
    EXPECT_EQ(s.titles("decision"), std::vector<std::string>{"Ship in May"});
    auto reader = graph::SuiteReader::open(s.state.env, s.container);
    auto raised =
        reader.node_neighbors(meeting_node_urn(uuid), std::vector{graph::EdgeType::RaisedIn}).value();
    // One edge from the task and one from the decision.
    EXPECT_EQ(raised.size(), 2u);

    // A new title is published; the node is the same one.
    ASSERT_TRUE(set_meeting_title(s.state.db, id, "Q2 planning"));
    ASSERT_TRUE(publish_meeting_to_suite(s.state, id, false));
    EXPECT_EQ(s.titles("meeting"), (std::vector<std::string>{"Kept", "Q2 planning"}));
    auto core = graph::CoreStore::open(s.state.env, s.container);
    ASSERT_TRUE(core);
    int completed = 0;
    const auto events = graph::EventLog(*core).read_since(0, 100).value();
    // Each match adds 1. Three publish calls were made, two for the first meeting and one for the
    // second, yet two events are expected: publishing a meeting again must not report it as
    // completed again.
    for (const auto& event : events) completed += event.type == "meeting.completed";
    EXPECT_EQ(completed, 2);

    // A deleted item's node goes at the next reload.
    ASSERT_TRUE(delete_action_item_row(s.state.db, id, task));
    refresh_meetings(s.state);
    EXPECT_TRUE(s.titles("task").empty());
    EXPECT_EQ(s.titles("decision"), std::vector<std::string>{"Ship in May"});

    // Neither the transcript nor the summary is in the stores.
    const std::string bytes = s.store_bytes();
    EXPECT_EQ(bytes.find(private_line), std::string::npos);
    EXPECT_EQ(bytes.find(private_summary), std::string::npos);

    // A deleted meeting's node goes at the catch-up.
    ASSERT_TRUE(delete_meeting_record(s.state.db, id));
    sync_meetings_to_graph(s.state);
    EXPECT_FALSE(s.state.suite->meeting_node_read(uuid));
    EXPECT_TRUE(s.state.suite->meeting_node_read(s.uuid(kept)));
}

TEST(SuiteStore, CatchUpPublishesMeetingsTheStoreDoesNotKnow) {
    StoreApp s;
    const std::int64_t id = s.meeting("Never published", 1'741'080'600);
    // The result counts the meetings published by this run: one at first, then none, which shows
    // that a repeated catch-up does not publish a known meeting again.
    EXPECT_EQ(sync_meetings_to_graph(s.state), 1u);
    EXPECT_TRUE(s.state.suite->meeting_node_read(s.uuid(id)));
    EXPECT_EQ(sync_meetings_to_graph(s.state), 0u);
}

TEST(SuiteStore, ProjectTreeAndMeetingLinkComeFromTheCoreStore) {
    StoreApp s;
    const std::int64_t assigned = s.meeting("Kick-off", 1'741'080'600);
    const std::int64_t loose = s.meeting("Loose", 1'741'000'000);
    ASSERT_TRUE(publish_meeting_to_suite(s.state, assigned, false));
    // The project names its firm by text, and the tree built below has to show exactly one firm
    // for it.
    auto saved = project_save(s.state.env, s.container,
                              NewProject{"Website", 95.0, std::nullopt, "Acme", {"anna@acme.example"}});
    ASSERT_TRUE(saved) << saved.error().message();
    const std::string uuid = s.uuid(assigned);
    // The assignment is keyed by the meeting's uuid, not by its local row id.
    ASSERT_TRUE(assign_meeting_engagement(s.state.env, s.container, uuid, saved->project_id));
    // Republishing keeps the assignment.
    ASSERT_TRUE(publish_meeting_to_suite(s.state, assigned, false));

    // The tree in the status is read after this reload, so it reflects the assignment made just
    // before.
    refresh_meetings(s.state);
    // The tree's handle is copied out, so the temporary from lock_status ends with this statement
    // and is not held during the checks.
    auto tree = s.state.lock_status()->project_tree;
    ASSERT_EQ(tree->firms.size(), 1u);
    EXPECT_EQ(tree->firms[0].name, "Acme");
    EXPECT_EQ(tree->firms[0].color, "#FF9500");
    ASSERT_EQ(tree->firms[0].projects.size(), 1u);
    ASSERT_EQ(tree->firms[0].projects[0].meetings.size(), 1u);
    EXPECT_EQ(tree->firms[0].projects[0].meetings[0].id, assigned);
    // The second meeting was never assigned, nor published by a call of this test, and still has
    // to appear among the unassigned ones.
    ASSERT_EQ(tree->inbox.size(), 1u);
    EXPECT_EQ(tree->inbox[0].id, loose);

    auto link = s.state.suite->meeting_suite_link(uuid);
    ASSERT_TRUE(link);
    EXPECT_EQ(link->project_name, "Website");
    EXPECT_EQ(link->firm_name, "Acme");
    EXPECT_EQ(link->firm_color, "#FF9500");
    // A meeting without a project gives no link at all, not a link with empty names.
    EXPECT_EQ(s.state.suite->meeting_suite_link(s.uuid(loose)), std::nullopt);
    auto context = s.state.suite->meeting_suite_context(uuid);
    ASSERT_TRUE(context);
    EXPECT_EQ(context->project, "Website");
    EXPECT_EQ(context->organisation, "Acme");
}

TEST(SuiteStore, RecapBackfillWritesTheMeetingsDocument) {
    StoreApp s;
    const std::int64_t id = s.meeting("Retro", 1'741'080'600);
    const std::string uuid = s.uuid(id);
    EXPECT_FALSE(suite_recap_exists(s.state, uuid));
    // Works for a meeting that was never passed to publish_meeting_to_suite, so a recap can be
    // added later for what is already stored.
    ASSERT_TRUE(suite_recap_write(s.state, id));
    EXPECT_TRUE(suite_recap_exists(s.state, uuid));
    std::ifstream in(recap_markdown_path(s.container, uuid));
    const std::string text(std::istreambuf_iterator<char>(in), {});
    EXPECT_NE(text.find("Retro"), std::string::npos);
    // The same text that must stay out of the graph stores belongs in this document.
    EXPECT_NE(text.find(private_summary), std::string::npos);
}

}  // namespace
}  // namespace norv
