/*
 * Checks the read tools over the graph, which are search, node lookup and traversal, and the
 * lenient reading of their JSON arguments. The fixture publishes nodes into the store of the app
 * that owns them and links them in the core store, then calls a tool with a shared context and
 * parses its JSON text. That context points at the access record, through which a test sets what
 * may be shown and reads back what kinds of content a search met. Limits are tested by going just
 * past the exported maximums.
 */
#include "brund-mcp/graph_tools.h"

#include <gtest/gtest.h>

#include "brund-graph/edges.h"
#include "brund-graph/nodes.h"
#include "brund-graph/store.h"
#include "brund-test/log_capture.h"
#include "brund-test/temp_dir.h"

namespace brund::mcp {
namespace {

using brund::test::TempDir;
using graph::EdgeType;
using graph::GraphNode;
using json::Value;
using namespace std::chrono_literals;

// The second argument, 30, is the fallback for values that are no integer. "2.0" and "1e2" are
// floating-point in JSON and fall back although their values are whole. 18446744073709551615 is
// 2^64-1 and does not fit a signed 64-bit integer, so it falls back too, while INT64_MAX itself is
// kept. A negative integer becomes 0 and not 30.
TEST(JsonArgs, IntegersOnlyAndNegativeAsZero) {
    struct Case {
        const char* json;
        std::int64_t expected;
    };
    const Case cases[] = {
        {"5", 5},
        {"0", 0},
        {"-3", 0},
        {"2.0", 30},
        {"2.5", 30},
        {"1e2", 30},
        {"\"7\"", 30},
        {"null", 30},
        {"18446744073709551615", 30},
        {"9223372036854775807", INT64_MAX},
    };
    for (const auto& c : cases) {
        const Value value = json::parse(c.json).value();
        EXPECT_EQ(json_int_arg(&value, 30), c.expected) << c.json;
    }
    // A null pointer, for an argument that was not given, yields the fallback.
    EXPECT_EQ(json_int_arg(nullptr, 30), 30);
    // Items that are no strings are dropped and the order of the rest is kept; a value that is no
    // array gives an empty list.
    const Value items = json::parse(R"(["with", 1, "about", null])").value();
    EXPECT_EQ(json_string_items(&items), (std::vector<std::string>{"with", "about"}));
    const Value not_array = json::parse(R"("with")").value();
    EXPECT_EQ(json_string_items(&not_array), std::vector<std::string>{});
}

// Member order matters: core and context use log.env and dir, and context keeps the address of
// access. Tests therefore assign to access in place to change what the next call sees.
struct GraphTools : ::testing::Test {
    TempDir dir;
    brund::test::EnvLog log;
    graph::CoreStore core = graph::CoreStore::open(log.env, dir.path()).value();
    SensitiveAccess access;
    GraphToolContext context{log.env, dir.path(), &access};
    std::int64_t clock = 1000;

    // Stores a node under its owning app and returns its URN. The clock moves on by one second per
    // call, so nodes made later in a test carry later times. The title also serves as the search
    // text.
    Urn publish(SuiteApp app, std::string type, std::string id, std::string title) {
        auto store = graph::ProjectionStore::open(log.env, dir.path(), app).value();
        ++clock;
        GraphNode node{
            Urn::make(app, type, id), type, app, title, std::nullopt, UtcTime{clock, 0}, "{}", title,
            UtcTime{clock, 0}};
        EXPECT_TRUE(graph::nodes_publish_checked(store, node));
        return node.urn;
    }
    // The edge id is made from the two ends without the type, so a second edge in the same
    // direction between the same nodes would have the same id.
    void link(const Urn& from, const Urn& to, EdgeType type = EdgeType::About) {
        graph::GraphEdge edge{
            from.text() + ">" + to.text(), from, to, type, std::nullopt, SuiteApp::Norv, {1, 0}};
        ASSERT_TRUE(graph::edge_upsert(core, 1s, edge));
    }
    // A failed call is reported and then read as JSON null, so the test goes on without touching a
    // missing value.
    Value answer(std::expected<std::string, graph::GraphError> text) {
        EXPECT_TRUE(text) << text.error().message();
        return json::parse(text.value_or("null")).value();
    }
    static std::vector<std::string> urns(const Value& nodes) {
        std::vector<std::string> out;
        for (const auto& n : nodes) out.push_back(n["urn"]);
        return out;
    }
};

// All three nodes match "budget", but the first search returns two because the Norv task is
// meeting content. The invoice is returned and sets met_financial; the hidden task leaves
// met_meeting unset.
TEST_F(GraphTools, SearchLeavesOutMeetingContentUnlessItMayBeShown) {
    publish(SuiteApp::Norv, "task", "t1", "Budget task");
    publish(SuiteApp::Sorle, "invoice", "i1", "Budget invoice");
    publish(SuiteApp::Quav, "contact", "c1", "Budget");

    const Value hidden = answer(graph_search(context, "budget", 30));
    EXPECT_EQ(urns(hidden).size(), 2u);
    for (const auto& node : hidden) EXPECT_NE(node["type"], "task");
    EXPECT_TRUE(access.met_financial);
    EXPECT_FALSE(access.met_meeting);

    // Replaces the whole record before the second search, which now returns the task as well and
    // notes that meeting content was met.
    access = {true, true, false, false};
    const Value shown = answer(graph_search(context, "budget", 30));
    EXPECT_EQ(urns(shown).size(), 3u);
    EXPECT_TRUE(access.met_meeting);

    // A query with no searchable words and a limit of 0 are both an empty list, not an error.
    EXPECT_EQ(graph_search(context, "!! ()", 30).value(), "[]");
    EXPECT_EQ(graph_search(context, "budget", 0).value(), "[]");
    EXPECT_EQ(answer(graph_search(context, "budget", 1)).size(), 1u);
}

TEST_F(GraphTools, SearchAnswersAreBoundedWhateverTheLimit) {
    // GCC 12 at -O3 takes the text put before a string for an overlapping copy: a false positive.
#ifndef __clang__
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
    // Five more matches than the maximum, so the count below comes from the cap and not from
    // running out of nodes.
    for (int i = 0; i < max_search_limit + 5; ++i)
        publish(SuiteApp::Quav, "contact", "c" + std::to_string(i), "Alex");
#ifndef __clang__
#pragma GCC diagnostic pop
#endif
    EXPECT_EQ(answer(graph_search(context, "alex", 1'000'000)).size(),
              static_cast<std::size_t>(max_search_limit));
}

// The meeting has one incoming and one outgoing edge, and both are listed. The invoice "gone" was
// never published, so its edge still appears with from and to but without a node.
TEST_F(GraphTools, GetNodeListsEveryEdgeAndMissingEnds) {
    const Urn meeting = publish(SuiteApp::Norv, "meeting", "m1", "Kickoff");
    const Urn entry = publish(SuiteApp::Wesk, "timeentry", "t1", "Hours");
    link(entry, meeting, EdgeType::TrackedAs);
    link(meeting, Urn::make(SuiteApp::Sorle, "invoice", "gone"), EdgeType::BilledTo);

    const Value doc = answer(graph_get_node(context, meeting.text()));
    EXPECT_EQ(doc["node"]["title"], "Kickoff");
    ASSERT_EQ(doc["neighbors"].size(), 2u);
    // Keyed by edge type so that the checks do not depend on the order of the neighbors.
    std::map<std::string, Value> by_edge;
    for (const auto& n : doc["neighbors"]) by_edge[n["edge"]] = n;
    EXPECT_EQ(by_edge["tracked_as"]["from"], entry.text());
    EXPECT_EQ(by_edge["tracked_as"]["node"]["title"], "Hours");
    EXPECT_FALSE(by_edge["billed_to"].contains("node"));
    EXPECT_EQ(by_edge["billed_to"]["to"], "brund:sorle/invoice/gone");

    // An empty id, a capital in the app name and a missing "brund:" prefix are each refused as
    // malformed. The answer is a JSON error text inside a successful result.
    for (const char* bad : {"brund:norv/meeting/", "brund:Norv/meeting/m1", "norv/meeting/m1"}) {
        EXPECT_EQ(graph_get_node(context, bad).value(), json_error_text(std::string("invalid urn: ") + bad));
    }
    // A well-formed URN without a node gets a different message from a malformed one.
    EXPECT_EQ(graph_get_node(context, "brund:core/engagement/e1").value(),
              "{\n  \"error\": \"not found: brund:core/engagement/e1\"\n}");
}

TEST_F(GraphTools, TraverseWalksLevelsOnceEachAndNeverTheStart) {
    // a - b - c - a (a cycle), c - d; a's own node does not exist.
    const Urn a = Urn::make(SuiteApp::Norv, "meeting", "a");
    const Urn b = publish(SuiteApp::Wesk, "timeentry", "b", "B");
    const Urn c = publish(SuiteApp::Quav, "call", "c", "C");
    const Urn d = publish(SuiteApp::Quav, "contact", "d", "D");
    link(a, b, EdgeType::TrackedAs);
    link(b, c, EdgeType::About);
    link(c, a, EdgeType::About);
    link(c, d, EdgeType::With);
    publish(SuiteApp::Norv, "meeting", "a", "A");

    // Returns the URNs in the order the traversal lists them, always starting from a.
    auto walk = [&](std::int64_t depth, std::vector<std::string> types = {}) {
        return urns(answer(graph_traverse(context, a.text(), types, depth))["nodes"]);
    };
    EXPECT_EQ(walk(0), std::vector<std::string>{});
    const auto first = walk(1);
    // Edges are followed both ways: b is reached along a to b, and c against c to a. They are
    // compared as a set because the order within a level is not what is tested.
    EXPECT_EQ(std::set<std::string>(first.begin(), first.end()), (std::set<std::string>{b.text(), c.text()}));
    const auto all = walk(5);
    // The cycle adds neither a nor a second b or c. Only d is two steps away, so it must be last.
    EXPECT_EQ(all.size(), 3u);
    EXPECT_EQ(all.back(), d.text());
    // With about edges alone, b is no longer next to a. The walk goes from a to c and then from c
    // to b, which reverses their levels.
    EXPECT_EQ(walk(5, {"about"}), (std::vector<std::string>{c.text(), b.text()}));
    // A type name that is not known is ignored, which leaves no filter at all and gives the full
    // walk.
    EXPECT_EQ(walk(5, {"nonsense"}), all);
    EXPECT_EQ(answer(graph_traverse(context, a.text(), {}, 1))["from"], a.text());
    EXPECT_EQ(graph_traverse(context, "brund:x/y/z", {}, 1).value(),
              json_error_text("invalid urn: brund:x/y/z"));
}

TEST_F(GraphTools, TraverseDepthAndSizeAreBounded) {
    Urn previous = publish(SuiteApp::Quav, "contact", "n0", "N");
    // The chain runs three nodes past the depth limit, so a depth of 1,000 must stop at exactly
    // max_traverse_depth nodes. Stopping for depth does not set truncated.
    for (int i = 1; i <= max_traverse_depth + 3; ++i) {
        // GCC 12 at -O3 takes the text put before a string for an overlapping copy: a false positive.
#ifndef __clang__
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
        const Urn next = publish(SuiteApp::Quav, "contact", "n" + std::to_string(i), "N");
#ifndef __clang__
#pragma GCC diagnostic pop
#endif
        link(previous, next);
        previous = next;
    }
    const Value deep = answer(graph_traverse(context, "brund:quav/contact/n0", {}, 1'000));
    EXPECT_EQ(deep["nodes"].size(), static_cast<std::size_t>(max_traverse_depth));
    EXPECT_FALSE(deep.contains("truncated"));

    // A hub with more neighbours than one answer may hold.
    const Urn hub = Urn::make(SuiteApp::Norv, "meeting", "hub");
    // Opened once for the whole loop, where publish() would open the store again for each node.
    auto store = graph::ProjectionStore::open(log.env, dir.path(), SuiteApp::Quav).value();
    // The bound is inclusive, which makes one neighbor more than an answer may hold.
    for (std::size_t i = 0; i <= max_traverse_nodes; ++i) {
        // GCC 12 at -O3 takes the text put before a string for an overlapping copy: a false positive.
#ifndef __clang__
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
        GraphNode node{Urn::make(SuiteApp::Quav, "contact", "h" + std::to_string(i)),
                       "contact",
                       SuiteApp::Quav,
                       "H",
                       std::nullopt,
                       UtcTime{1, 0},
                       "{}",
                       "H",
                       UtcTime{1, 0}};
#ifndef __clang__
#pragma GCC diagnostic pop
#endif
        ASSERT_TRUE(graph::nodes_publish_checked(store, node));
        link(hub, node.urn);
    }
    const Value wide = answer(graph_traverse(context, hub.text(), {}, 1));
    EXPECT_EQ(wide["nodes"].size(), max_traverse_nodes);
    // Running into the node limit is reported to the caller, unlike the depth limit above.
    EXPECT_EQ(wide["truncated"], true);
}

}  // namespace
}  // namespace brund::mcp
