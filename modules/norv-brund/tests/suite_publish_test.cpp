#include "norv-brund/suite_publish.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "brund-graph/change_bus.h"
#include "brund-graph/edges.h"
#include "brund-graph/json_text.h"
#include "brund-graph/reader.h"
#include "brund-graph/store.h"
#include "brund-test/log_capture.h"
#include "brund-test/temp_dir.h"
#include "norv-brund/suite_recaps.h"

namespace norv {
namespace {
namespace fs = std::filesystem;
namespace graph = brund::graph;
using brund::SuiteApp;
using brund::UtcTime;

UtcTime publish_at(std::string_view text) {
    return *brund::parse_rfc3339(text);
}

struct PublishSuite {
    brund::test::TempDir dir;
    fs::path container = dir / "container";
    brund::test::EnvLog log;
    const brund::Env& env = log.env;
    UtcTime now = publish_at("2025-03-04T12:00:00Z");

    std::optional<graph::GraphNode> node(const brund::Urn& urn) {
        auto reader = graph::SuiteReader::open(env, container);
        auto found = reader.node_get(urn);
        EXPECT_TRUE(found) << found.error().message();
        return found ? *found : std::nullopt;
    }
    std::vector<graph::GraphNode> nodes(std::string_view type) {
        auto reader = graph::SuiteReader::open(env, container);
        auto found = reader.nodes_recent_by_type(type, SuiteApp::Norv, 1000);
        EXPECT_TRUE(found) << found.error().message();
        return found ? *found : std::vector<graph::GraphNode>{};
    }
    std::vector<graph::SuiteEvent> events() {
        auto core = graph::CoreStore::open(env, container);
        EXPECT_TRUE(core) << core.error().message();
        auto read = graph::EventLog(*core).read_since(0, 1000);
        EXPECT_TRUE(read) << read.error().message();
        return read ? *read : std::vector<graph::SuiteEvent>{};
    }
    std::vector<std::string> raised_in_edges() {
        std::vector<std::string> out;
        for (const auto& task : nodes("task"))
            for (const auto& [edge, other] : neighbors(task.urn))
                out.push_back(task.urn.text() + ">" + edge.to_urn.text());
        for (const auto& decision : nodes("decision"))
            for (const auto& [edge, other] : neighbors(decision.urn))
                out.push_back(decision.urn.text() + ">" + edge.to_urn.text());
        std::sort(out.begin(), out.end());
        return out;
    }
    std::vector<std::pair<graph::GraphEdge, std::optional<graph::GraphNode>>> neighbors(
        const brund::Urn& urn) {
        auto reader = graph::SuiteReader::open(env, container);
        auto found = reader.node_neighbors(urn, std::vector{graph::EdgeType::RaisedIn});
        EXPECT_TRUE(found) << found.error().message();
        return found ? *found : decltype(neighbors(urn)){};
    }
    std::optional<std::uint64_t> bus() { return graph::ChangeBus(env, container).read(); }
};

MeetingProjection meeting(std::string uuid, std::string title = "Planning") {
    return meeting_projection_build(std::move(uuid), std::move(title), publish_at("2025-03-04T09:30:00Z"),
                                    publish_at("2025-03-04T10:00:00.0004Z"), 1800,
                                    {"anna@acme.example", "Bo"});
}

TEST(MeetingProjection, EndComesFromTheEndedTimeElseFromTheDuration) {
    struct Case {
        std::optional<UtcTime> ended;
        std::optional<std::int64_t> duration;
        std::optional<UtcTime> end;
    } cases[] = {
        {publish_at("2025-03-04T23:40:00Z"), 60, publish_at("2025-03-04T23:40:00Z")},
        {std::nullopt, 3600, publish_at("2025-03-05T00:30:00Z")},
        {std::nullopt, -60, publish_at("2025-03-04T23:29:00Z")},
        {std::nullopt, std::nullopt, std::nullopt},
        {std::nullopt, std::numeric_limits<std::int64_t>::max(), std::nullopt},
    };
    for (const Case& c : cases) {
        auto built =
            meeting_projection_build("u", "t", publish_at("2025-03-04T23:30:00Z"), c.ended, c.duration, {});
        EXPECT_EQ(built.end, c.end) << (c.duration ? *c.duration : 0);
        EXPECT_EQ(built.duration_seconds, c.duration);
    }
}

TEST(MeetingNode, FirstPublishWritesTheNodeAndOneCompletedEvent) {
    PublishSuite suite;
    auto urn = publish_meeting_node(suite.env, suite.container, meeting("1B4E28BA-2FA1"), suite.now);
    ASSERT_TRUE(urn) << urn.error().message();
    EXPECT_EQ(urn->text(), "brund:norv/meeting/1b4e28ba-2fa1");
    auto node = suite.node(*urn);
    ASSERT_TRUE(node);
    EXPECT_EQ(node->title, "Planning");
    EXPECT_EQ(node->subtitle, "30 min");
    EXPECT_EQ(node->timestamp, publish_at("2025-03-04T09:30:00Z"));
    EXPECT_EQ(node->search_text, "Planning anna@acme.example Bo");
    const std::string props =
        R"({"attendees":["anna@acme.example","Bo"],"durationSeconds":1800,"end":"2025-03-04T10:00:00.000Z",)"
        R"("start":"2025-03-04T09:30:00.000Z","title":"Planning"})";
    EXPECT_EQ(node->props_json, props);
    auto events = suite.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, "meeting.completed");
    EXPECT_EQ(events[0].urn, *urn);
    EXPECT_EQ(events[0].payload_json, props);
    EXPECT_TRUE(suite.bus());

    // Publishing again rewrites the node and appends nothing.
    ASSERT_TRUE(
        publish_meeting_node(suite.env, suite.container, meeting("1b4e28ba-2fa1", "Renamed"), suite.now));
    EXPECT_EQ(suite.node(*urn)->title, "Renamed");
    EXPECT_EQ(suite.events().size(), 1u);
}

TEST(MeetingNode, EmptyTitleNoAttendeesAndSlashes) {
    PublishSuite suite;
    auto bare = meeting_projection_build("m1", "", publish_at("2025-03-04T09:30:00Z"), std::nullopt,
                                         std::nullopt, {});
    ASSERT_TRUE(publish_meeting_node(suite.env, suite.container, bare, suite.now));
    auto node = suite.node(meeting_node_urn("m1"));
    EXPECT_EQ(node->title, "Meeting");
    EXPECT_EQ(node->search_text, "Meeting");
    EXPECT_EQ(node->subtitle, std::nullopt);
    EXPECT_EQ(node->props_json, R"({"start":"2025-03-04T09:30:00.000Z","title":""})");

    auto slashed =
        meeting_projection_build("m2", "Q&A / Plan", publish_at("2025-03-04T09:30:00Z"), std::nullopt, 0, {});
    ASSERT_TRUE(publish_meeting_node(suite.env, suite.container, slashed, suite.now));
    node = suite.node(meeting_node_urn("m2"));
    EXPECT_EQ(node->props_json,
              R"({"durationSeconds":0,"end":"2025-03-04T09:30:00.000Z","start":"2025-03-04T09:30:00.000Z",)"
              R"("title":"Q&A \/ Plan"})");
    EXPECT_EQ(node->subtitle, std::nullopt);
}

TEST(MeetingNode, SubtitleRoundsMinutesHalfAwayFromZero) {
    PublishSuite suite;
    const std::pair<std::int64_t, const char*> cases[] = {
        {29, "1 min"}, {90, "2 min"}, {150, "3 min"}, {3600, "60 min"}, {89, "1 min"}};
    for (const auto& [seconds, subtitle] : cases) {
        auto m = meeting_projection_build("d" + std::to_string(seconds), "t",
                                          publish_at("2025-03-04T09:30:00Z"), std::nullopt, seconds, {});
        ASSERT_TRUE(publish_meeting_node(suite.env, suite.container, m, suite.now));
        EXPECT_EQ(suite.node(meeting_node_urn(m.uuid))->subtitle, subtitle) << seconds;
    }
}

TEST(MeetingNode, RepublishKeepsOnlyANonEmptyEngagementString) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {R"({"engagementId":"e-1","title":"x"})", "e-1"},
        {R"({"engagementId":""})", std::nullopt},
        {R"({"engagementId":7})", std::nullopt},
        {R"([1,2])", std::nullopt},
    };
    for (const auto& [stored, kept] : cases) {
        PublishSuite suite;
        auto store = graph::ProjectionStore::open(suite.env, suite.container, SuiteApp::Norv);
        ASSERT_TRUE(store);
        graph::GraphNode old{meeting_node_urn("m"), "meeting", SuiteApp::Norv, "Old",    std::nullopt,
                             std::nullopt,          stored,    "Old",          suite.now};
        ASSERT_TRUE(graph::nodes_publish_checked(*store, old));
        ASSERT_TRUE(publish_meeting_node(suite.env, suite.container, meeting("m"), suite.now));
        auto props = graph::parse_json_object_or_empty(suite.node(meeting_node_urn("m"))->props_json);
        if (kept) {
            EXPECT_EQ(props.value("engagementId", ""), *kept) << stored;
        } else {
            EXPECT_FALSE(props.contains("engagementId")) << stored;
        }
        // The node existed: no completion event.
        EXPECT_TRUE(suite.events().empty()) << stored;
    }
}

TaskProjection task(std::int64_t id, std::string text, std::optional<std::string> meeting_uuid = "m1") {
    TaskProjection t;
    t.id = id;
    t.text = std::move(text);
    t.meeting_uuid = std::move(meeting_uuid);
    t.timestamp = publish_at("2025-03-04T09:31:00.123456789Z");
    return t;
}

TEST(TaskNodes, MirrorTheListWithEdgesAndSkipUnchangedNodes) {
    PublishSuite suite;
    TaskProjection decision = task(-5, "Ship in May");
    decision.kind = TaskKind::Decision;
    TaskProjection assigned = task(42, "Write the plan");
    assigned.assignee = "Anna";
    assigned.source_quote = "I'll write it/send it";
    assigned.transcript_offset_ms = 1500;
    assigned.done = true;
    std::vector<TaskProjection> list{assigned, decision, task(7, "Loose end", std::nullopt),
                                     task(8, "Same meeting")};

    auto changed = publish_task_nodes(suite.env, suite.container, list, suite.now);
    ASSERT_TRUE(changed) << changed.error().message();
    EXPECT_TRUE(*changed);
    auto written = suite.node(brund::Urn::make(SuiteApp::Norv, "task", "42"));
    ASSERT_TRUE(written);
    EXPECT_EQ(written->title, "Write the plan");
    EXPECT_EQ(written->subtitle, "Anna");
    EXPECT_EQ(written->search_text, "Write the plan Anna");
    // The store keeps the time to the millisecond.
    EXPECT_EQ(written->timestamp, publish_at("2025-03-04T09:31:00.123Z"));
    EXPECT_EQ(written->props_json,
              R"({"archived":false,"assignee":"Anna","done":true,"meetingURN":"brund:norv\/meeting\/m1",)"
              R"("sourceQuote":"I'll write it\/send it","text":"Write the plan","transcriptOffsetMs":1500})");
    ASSERT_TRUE(suite.node(brund::Urn::make(SuiteApp::Norv, "decision", "-5")));
    EXPECT_EQ(suite.node(brund::Urn::make(SuiteApp::Norv, "task", "7"))->props_json,
              R"({"archived":false,"done":false,"text":"Loose end"})");
    EXPECT_EQ(suite.raised_in_edges(), (std::vector<std::string>{
                                           "brund:norv/decision/-5>brund:norv/meeting/m1",
                                           "brund:norv/task/42>brund:norv/meeting/m1",
                                           "brund:norv/task/8>brund:norv/meeting/m1",
                                       }));

    // The same list again: nothing written, no post.
    const auto bus = suite.bus();
    changed = publish_task_nodes(suite.env, suite.container, list, publish_at("2025-03-04T13:00:00Z"));
    ASSERT_TRUE(changed);
    EXPECT_FALSE(*changed);
    EXPECT_EQ(suite.bus(), bus);
    EXPECT_EQ(suite.node(brund::Urn::make(SuiteApp::Norv, "task", "42"))->updated_at, suite.now);

    // One item gone, one changed: the gone one's node and edge go.
    list.pop_back();
    list[2].done = true;
    changed = publish_task_nodes(suite.env, suite.container, list, suite.now);
    ASSERT_TRUE(changed);
    EXPECT_TRUE(*changed);
    EXPECT_FALSE(suite.node(brund::Urn::make(SuiteApp::Norv, "task", "8")));
    EXPECT_EQ(suite.raised_in_edges().size(), 2u);

    // An empty list removes every task and decision node and every edge.
    changed = publish_task_nodes(suite.env, suite.container, {}, suite.now);
    ASSERT_TRUE(changed);
    EXPECT_TRUE(*changed);
    EXPECT_TRUE(suite.nodes("task").empty());
    EXPECT_TRUE(suite.nodes("decision").empty());
    changed = publish_task_nodes(suite.env, suite.container, {}, suite.now);
    ASSERT_TRUE(changed);
    EXPECT_FALSE(*changed);
}

TEST(TaskNodes, PublishingSkipsAnUnchangedListAndRetriesAFailedOne) {
    PublishSuite suite;
    // A file where the container should be: every store open fails.
    std::ofstream(suite.container) << "x";
    SuiteContext context(suite.container);
    std::vector<TaskProjection> list{task(1, "One")};
    EXPECT_FALSE(publish_meeting_tasks(suite.env, context, list));
    EXPECT_EQ(suite.log.count("brund: task nodes not published: "), 1);

    fs::remove(suite.container);
    EXPECT_TRUE(publish_meeting_tasks(suite.env, context, list));
    EXPECT_FALSE(publish_meeting_tasks(suite.env, context, list));
    list[0].done = true;
    EXPECT_TRUE(publish_meeting_tasks(suite.env, context, list));
    EXPECT_EQ(suite.node(brund::Urn::make(SuiteApp::Norv, "task", "1"))->props_json,
              R"({"archived":false,"done":true,"meetingURN":"brund:norv\/meeting\/m1","text":"One"})");

    // The empty list is published once (the node goes), then skipped.
    EXPECT_TRUE(publish_meeting_tasks(suite.env, context, {}));
    EXPECT_FALSE(publish_meeting_tasks(suite.env, context, {}));
    EXPECT_TRUE(suite.nodes("task").empty());
}

TEST(TaskNodes, FingerprintTellsAbsentFromEmptyFields) {
    TaskProjection a = task(1, "x");
    TaskProjection b = a;
    b.assignee = "";
    TaskProjection c = a;
    c.timestamp->nanos += 1;
    const std::vector<TaskProjection> one{a};
    EXPECT_EQ(task_list_fingerprint(one), task_list_fingerprint(std::vector{a}));
    EXPECT_NE(task_list_fingerprint(one), task_list_fingerprint(std::vector{b}));
    EXPECT_NE(task_list_fingerprint(one), task_list_fingerprint(std::vector{c}));
    EXPECT_NE(task_list_fingerprint(one), task_list_fingerprint(std::vector{a, a}));
    EXPECT_NE(task_list_fingerprint({}), task_list_fingerprint(one));
}

TEST(MeetingNodes, RetractRemovesOnlyNodesOfMeetingsThatAreGone) {
    PublishSuite suite;
    for (const char* uuid : {"a", "b", "c"})
        ASSERT_TRUE(publish_meeting_node(suite.env, suite.container, meeting(uuid), suite.now));
    auto removed = meeting_node_retract(suite.env, suite.container, {});
    ASSERT_TRUE(removed);
    EXPECT_EQ(*removed, 0u);
    const auto bus = suite.bus();
    removed = meeting_node_retract(suite.env, suite.container, {"a", "b", "c"});
    ASSERT_TRUE(removed);
    EXPECT_EQ(*removed, 0u);
    EXPECT_EQ(suite.bus(), bus);
    // A uuid stored in upper case keeps its meeting's node.
    removed = meeting_node_retract(suite.env, suite.container, {"a", "C"});
    ASSERT_TRUE(removed);
    EXPECT_EQ(*removed, 1u);
    EXPECT_TRUE(meeting_node_read(suite.env, suite.container, "A"));
    EXPECT_FALSE(meeting_node_read(suite.env, suite.container, "b"));
    EXPECT_TRUE(meeting_node_read(suite.env, suite.container, "c"));
}

TEST(MeetingNodes, RemoveDeletesTheOneMeetingsNode) {
    PublishSuite suite;
    EXPECT_EQ(meeting_node_remove(suite.env, suite.container, "a"), false) << "nothing published yet";
    for (const char* uuid : {"a", "b"})
        ASSERT_TRUE(publish_meeting_node(suite.env, suite.container, meeting(uuid), suite.now));
    auto bus = suite.bus();
    EXPECT_EQ(meeting_node_remove(suite.env, suite.container, "A"), true) << "a uuid stored in upper case";
    EXPECT_NE(suite.bus(), bus);
    EXPECT_FALSE(meeting_node_read(suite.env, suite.container, "a"));
    EXPECT_TRUE(meeting_node_read(suite.env, suite.container, "b"));
    bus = suite.bus();
    EXPECT_EQ(meeting_node_remove(suite.env, suite.container, "a"), false);
    EXPECT_EQ(suite.bus(), bus) << "no change, no signal";
}

TEST(MeetingNodes, ReadIsFalseBeforeAnythingWasPublished) {
    PublishSuite suite;
    EXPECT_FALSE(meeting_node_read(suite.env, suite.container, "a"));
    ASSERT_TRUE(fs::create_directories(suite.container));
    EXPECT_FALSE(meeting_node_read(suite.env, suite.container, "a"));
}

TEST(PublishMeeting, RecapIsWrittenEvenWhenTheNodeIsNot) {
    PublishSuite suite;
    // A folder where norv's projection store should be: the node cannot be written.
    ASSERT_TRUE(fs::create_directories(suite.container / "norv.projection.sqlite"));
    SuiteContext context(suite.container);
    auto published = publish_meeting(suite.env, context, meeting("ABC"), std::string("# Recap\n"));
    EXPECT_FALSE(published);
    std::ifstream in(suite.container / "recaps" / "abc.md");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "# Recap\n");
}

TEST(PublishMeeting, WithoutRecapNoFileAndAFailedRecapIsOnlyLogged) {
    PublishSuite suite;
    SuiteContext context(suite.container);
    ASSERT_TRUE(publish_meeting(suite.env, context, meeting("m"), std::nullopt));
    EXPECT_FALSE(fs::exists(suite.container / "recaps"));
    // A file where the recaps folder should be.
    std::ofstream(suite.container / "recaps") << "x";
    EXPECT_TRUE(publish_meeting(suite.env, context, meeting("m"), std::string("text")));
    EXPECT_EQ(suite.log.count("recap export failed: "), 1);
}

TEST(TimeTrackingLink, EncodesEveryValue) {
    EXPECT_EQ(time_tracking_meeting_link("a b", publish_at("2025-03-04T09:30:00.700Z"),
                                         publish_at("2025-03-04T10:00:00Z"), "Q&A / Plan"),
              "wesk://meeting?source=norv&id=a%20b&start=2025-03-04T09:30:00Z&end=2025-03-04T10:00:00Z"
              "&title=Q%26A%20%2F%20Plan");
    EXPECT_EQ(query_component_encode("Grüße~_.-:x"), "Gr%C3%BC%C3%9Fe~_.-:x");
}

TEST(MillisText, RoundsHalvesUpToThreeDigits) {
    EXPECT_EQ(rfc3339_millis_text(publish_at("2025-03-04T09:30:00Z")), "2025-03-04T09:30:00.000Z");
    EXPECT_EQ(rfc3339_millis_text(publish_at("2025-03-04T09:30:00.0125Z")), "2025-03-04T09:30:00.013Z");
    EXPECT_EQ(rfc3339_millis_text(publish_at("2025-12-31T23:59:59.9996Z")), "2026-01-01T00:00:00.000Z");
}

}  // namespace
}  // namespace norv
