/*
 * Checks the path from stored projects, clients, graph edges and meeting nodes to the summaries,
 * trees and suggestions built from them. A shared fixture writes to real SQLite stores in a
 * temporary container, and the functions under test open the same container on their own, so state
 * passes between them only through the files. Reads treat a store that is not there yet as empty
 * but hand other errors back. Writes are checked by reading nodes, edges and events again. The
 * tree builder, name folding and address rules need no store and are tested with plain values.
 */
#include "norv-brund/suite_catalog.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "brund-graph/catalog.h"
#include "brund-graph/edges.h"
#include "brund-graph/json_text.h"
#include "brund-graph/nodes.h"
#include "brund-graph/reader.h"
#include "brund-graph/store.h"
#include "brund-test/log_capture.h"
#include "brund-test/temp_dir.h"
#include "norv-brund/suite_publish.h"

namespace norv {
namespace {
namespace fs = std::filesystem;
namespace graph = brund::graph;
using namespace std::chrono_literals;
using brund::SuiteApp;
using brund::Urn;
using brund::UtcTime;

// The parse result is dereferenced without a check, so pass only valid RFC 3339 literals.
UtcTime catalog_at(std::string_view text) {
    return *brund::parse_rfc3339(text);
}

// Member order matters: container is built from dir, and env refers into log, so both must come
// after what they use. The container folder itself is not created here, which lets a test start
// with no store at all.
struct CatalogSuite {
    brund::test::TempDir dir;
    fs::path container = dir / "container";
    brund::test::EnvLog log;
    const brund::Env& env = log.env;
    UtcTime now = catalog_at("2025-03-04T12:00:00Z");

    // Opens the store anew for each helper call, so no handle outlives a write. Opening also sets
    // up the container and its tables, so a test about an absent store must not call this or a
    // helper that uses it.
    graph::CoreStore core() {
        auto opened = graph::CoreStore::open(env, container);
        EXPECT_TRUE(opened) << opened.error().message();
        return std::move(*opened);
    }
    void org(std::string id, std::string name, std::optional<std::string> domain = std::nullopt,
             std::optional<std::string> color = std::nullopt) {
        auto store = core();
        graph::Organization o{std::move(id),
                              std::move(name),
                              std::move(domain),
                              std::nullopt,
                              std::nullopt,
                              std::move(color),
                              now,
                              now};
        // ASSERT in a helper returns from the helper only. The test goes on after a failure here,
        // so later failures in the same test may just follow from this one.
        ASSERT_TRUE(graph::organization_upsert(store, o));
    }
    // The creation time is fixed to now and only the update time varies, since the project list is
    // ordered by it. The rate of 75.0 returns in the expected value of the meeting engagement
    // test.
    void project(std::string id, std::string title, std::optional<std::string> org_id, UtcTime updated,
                 graph::EngagementStatus status = graph::EngagementStatus::Active) {
        auto store = core();
        graph::Engagement e{
            std::move(id), std::move(title), std::move(org_id), std::nullopt, status, 75.0, std::nullopt,
            now,           updated};
        ASSERT_TRUE(graph::engagement_upsert(store, e));
    }
    // Each call makes a fresh edge id, and Wesk is recorded as the source whatever the two ends
    // are. Neither end needs to have a node, which the tests use for dangling edges.
    void edge(Urn from, Urn to, graph::EdgeType type) {
        auto store = core();
        ASSERT_TRUE(graph::edge_upsert(
            store, 1s, {graph::graph_id_new(), from, to, type, std::nullopt, SuiteApp::Wesk, now}));
    }
    // The node type comes from the urn, so a test sets it through Urn::make. Publishing again
    // under the same urn updates the node, which is how a test moves an entry to a later time.
    void wesk_node(const Urn& urn, std::string props, UtcTime updated) {
        auto store = graph::ProjectionStore::open(env, container, SuiteApp::Wesk);
        ASSERT_TRUE(store) << store.error().message();
        ASSERT_TRUE(graph::nodes_publish_checked(
            *store,
            {urn, urn.type, SuiteApp::Wesk, "Entry", std::nullopt, std::nullopt, props, "Entry", updated}));
    }
    // Writes the meta row with plain SQL so that tests can store any text, even a state the
    // readers reject. The meta table must exist already, so call org or project first.
    void catalog_state(const Urn& urn, std::string_view value) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((container / "core.sqlite").c_str(), &db), SQLITE_OK);
        sqlite3_stmt* stmt = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO meta (key, value) VALUES (?1, ?2)", -1,
                                     &stmt, nullptr),
                  SQLITE_OK);
        const std::string key = "catalog.state." + urn.text();
        sqlite3_bind_text(stmt, 1, key.c_str(), -1, SQLITE_TRANSIENT);
        // The temporary string dies at the end of this statement, before sqlite3_step reads the
        // value. SQLITE_TRANSIENT makes SQLite take its own copy; SQLITE_STATIC would leave a
        // dangling pointer.
        sqlite3_bind_text(stmt, 2, std::string(value).c_str(), -1, SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE);
        sqlite3_finalize(stmt);
        sqlite3_close(db);
    }
    // Two layers are unwrapped: a failed lookup is reported as a test failure, while a node that
    // does not exist is an ordinary nullopt for the caller to check.
    std::optional<graph::GraphNode> node(const Urn& urn) {
        auto reader = graph::SuiteReader::open(env, container);
        auto found = reader.node_get(urn);
        EXPECT_TRUE(found);
        return found ? *found : std::nullopt;
    }
    std::vector<graph::SuiteEvent> events() {
        auto store = core();
        auto read = graph::EventLog(store).read_since(0, 1000);
        EXPECT_TRUE(read);
        return read ? *read : std::vector<graph::SuiteEvent>{};
    }
    // Collects the "to" end of each edge, so it gives useful targets for edges that start at the
    // urn. The result is sorted to keep the expectations free of the store's own order.
    std::vector<std::string> edges_from(const Urn& urn, graph::EdgeType type) {
        auto reader = graph::SuiteReader::open(env, container);
        auto found = reader.node_neighbors(urn, std::vector{type});
        EXPECT_TRUE(found);
        std::vector<std::string> out;
        for (const auto& [e, other] : *found) out.push_back(e.to_urn.text());
        std::sort(out.begin(), out.end());
        return out;
    }
};

// Compact text of a tree: "inbox: …; firm(name): project[meetings] …".
std::string dump(const ProjectTree& tree) {
    std::string out = "inbox:";
    for (const MeetingRef& m : tree.inbox) out += " " + std::to_string(m.id);
    for (const ProjectTreeFirm& firm : tree.firms) {
        // The colour appears only when set, so "Acme,#FF9500" and "Ohne Firma" also show whether a
        // colour came through. Each meeting below is followed by a comma, which gives "[6,1,2,]".
        out += "; " + firm.id + "(" + firm.name + (firm.color ? "," + *firm.color : "") + "):";
        for (const ProjectTreeProject& p : firm.projects) {
            out += " " + p.name + "[";
            for (const MeetingRef& m : p.meetings) out += std::to_string(m.id) + ",";
            out += "]";
        }
    }
    return out;
}

TEST(ProjectTree, GroupsMeetingsByProjectAndClient) {
    const UtcTime early = catalog_at("2025-03-01T09:00:00Z");
    const UtcTime late = catalog_at("2025-03-02T09:00:00Z");
    // The ids are shuffled and there are just two start times, so both the order by time and the
    // order among equal times show in the result.
    std::vector<MeetingRef> meetings{
        {5, std::nullopt, "no uuid", early}, {4, "u-none", "unassigned", early},
        {3, "u-gone", "archived", late},     {2, "u-web", "web", early},
        {1, "u-web2", "web2", early},        {6, "u-web3", "web3", late},
        {7, "u-solo", "solo", early},        {8, "u-z", "zeta", early},
    };
    // "u-gone" points to a project that is not in the list below, as happens once a project is
    // archived. Its meeting has to turn up in the inbox instead of vanishing.
    AssignmentMap assignments{{"u-gone", "p-archived"}, {"u-web", "p-web"},   {"u-web2", "p-web"},
                              {"u-web3", "p-web"},      {"u-solo", "p-solo"}, {"u-z", "p-unknown-org"}};
    std::vector<ProjectSummary> projects{
        {"p-web", "Website", 1.0, "o-acme", false, late},
        {"p-app", "App", std::nullopt, "o-acme", false, late},
        {"p-solo", "Solo", std::nullopt, std::nullopt, false, late},
        {"p-unknown-org", "Zeta", std::nullopt, "o-missing", false, late},
    };
    // The id "o-acme" occurs twice, and the first entry supplies name and colour. "o-idle" has no
    // project and therefore does not appear in the tree.
    std::vector<FirmSummary> firms{{"o-acme", "Acme", "#FF9500", false},
                                   {"o-acme", "Second Acme", std::nullopt, false},
                                   {"o-idle", "Idle firm", std::nullopt, false}};
    // Later meetings come first, and equal times go by ascending id: the inbox has 3 (late), then
    // 4 and 5; Website has 6 (late), then 1 and 2. App precedes Website by name. A project without
    // a client and one with an unknown client stay separate groups under the same label, because
    // the group keeps the id.
    EXPECT_EQ(dump(project_tree_build(meetings, assignments, projects, firms)),
              "inbox: 3 4 5; o-acme(Acme,#FF9500): App[] Website[6,1,2,]; \u2014(Ohne Firma): Solo[7,]; "
              "o-missing(Ohne Firma): Zeta[8,]");
    // Without assignments every meeting lands in the inbox, yet all projects stay visible with
    // empty lists.
    EXPECT_EQ(dump(project_tree_build(meetings, {}, projects, firms)),
              "inbox: 3 6 1 2 4 5 7 8; o-acme(Acme,#FF9500): App[] Website[]; \u2014(Ohne Firma): Solo[]; "
              "o-missing(Ohne Firma): Zeta[]");
}

TEST(SuiteReaders, AMissingStoreReadsAsEmptyWithoutALogLine) {
    CatalogSuite suite;
    const std::vector<std::string> uuids{"a"};
    EXPECT_EQ(suite_projects_read(suite.env, suite.container, false).value(), std::vector<ProjectSummary>{});
    EXPECT_EQ(suite_firms_read(suite.env, suite.container).value(), std::vector<FirmSummary>{});
    EXPECT_EQ(meeting_assignments_read(suite.env, suite.container, uuids).value(), AssignmentMap{});
    EXPECT_EQ(meeting_project_context_read(suite.env, suite.container, "a").value(), std::nullopt);
    EXPECT_EQ(meeting_tracked_entry_read(suite.env, suite.container, "a").value(), std::nullopt);
    EXPECT_EQ(meeting_tracked_time_read(suite.env, suite.container, "a").value(), TrackedTime{});
    EXPECT_EQ(meeting_project_context(suite.env, suite.container, "a").value(), std::nullopt);
    // An absent store is the normal state before first use, so seven reads must not leave even a
    // debug line.
    EXPECT_EQ(suite.log.size(), 0u);
}

TEST(SuiteReaders, AStoreWithoutTablesReadsAsEmptyWithADebugLine) {
    CatalogSuite suite;
    ASSERT_TRUE(fs::create_directories(suite.container));
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((suite.container / "core.sqlite").c_str(), &db), SQLITE_OK);
    // The file is a valid database without the expected tables, so opening works and it is the
    // query that fails with "no such table".
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE other (x)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    EXPECT_EQ(suite_projects_read(suite.env, suite.container, true).value(), std::vector<ProjectSummary>{});
    EXPECT_EQ(suite_firms_read(suite.env, suite.container).value(), std::vector<FirmSummary>{});
    EXPECT_EQ(meeting_tracked_time_read(suite.env, suite.container, "a").value(), TrackedTime{});
    // One line for each of the three reads above. The first comes from the project read, hence the
    // engagements table in its text.
    ASSERT_EQ(suite.log.count("brund: store not created yet, reading it as empty ("), 3);
    EXPECT_NE(suite.log.messages()[0].find("no such table: engagements"), std::string::npos)
        << suite.log.messages()[0];
}

TEST(SuiteReaders, OtherStoreErrorsAreReturned) {
    // Both the error kind and the text must fit: a missing column is a real fault in the store,
    // and an I/O error with the same words is not a missing table.
    EXPECT_TRUE(is_missing_table_error(graph::GraphError::sqlite("no such table: edges", 1)));
    EXPECT_FALSE(is_missing_table_error(graph::GraphError::sqlite("no such column: title", 1)));
    EXPECT_FALSE(is_missing_table_error(graph::GraphError::io("no such table")));

    CatalogSuite suite;
    suite.org("o-1", "Acme");
    suite.project("p-1", "Web", "o-1", suite.now);
    // "paused" is not a state the reader knows, so it fails the whole client read instead of
    // guessing whether the client is active.
    suite.catalog_state(graph::client_urn("o-1"), "paused");
    auto firms = suite_firms_read(suite.env, suite.container);
    ASSERT_FALSE(firms);
    EXPECT_EQ(firms.error().message(),
              graph::GraphError::store_unavailable(std::string(graph::catalog_state_invalid_text)).message());
    // The catalogue warns and goes on without clients; the list gives nothing.
    ProjectTree tree = suite_catalog_load(suite.env, suite.container, {});
    // The project survives and is still grouped under "o-1", but with the fallback label, since
    // the client names could not be read.
    EXPECT_EQ(dump(tree), "inbox:; o-1(Ohne Firma): Web[]");
    EXPECT_EQ(suite.log.count("brund: organizations unavailable: "), 1);
    ProjectList list = suite_projects_list(suite.env, suite.container);
    EXPECT_TRUE(list.projects.empty());
    EXPECT_TRUE(list.organizations.empty());
    EXPECT_EQ(suite.log.count("brund: list_projects failed: "), 1);
}

TEST(SuiteReaders, ProjectsNewestFirstAndFirmsWithTheirState) {
    CatalogSuite suite;
    suite.project("p-b", "Beta", std::nullopt, catalog_at("2025-03-01T00:00:00Z"));
    suite.project("p-a", "Alpha", std::nullopt, catalog_at("2025-03-01T00:00:00Z"));
    suite.project("p-c", "Gamma", "o-1", catalog_at("2025-03-02T00:00:00Z"),
                  graph::EngagementStatus::Archived);
    // Gamma has the later update time and leads. Alpha and Beta share a time, and Beta was stored
    // first, so their order must come from the title and not from insertion.
    auto all = suite_projects_read(suite.env, suite.container, false).value();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].id, "p-c");
    EXPECT_TRUE(all[0].is_archived);
    EXPECT_EQ(all[0].org_id, "o-1");
    EXPECT_EQ(all[1].name, "Alpha");  // equal times keep the title order
    EXPECT_EQ(all[2].name, "Beta");
    // The last argument asks for active projects only, which drops the archived Gamma and leaves
    // two.
    EXPECT_EQ(suite_projects_read(suite.env, suite.container, true).value().size(), 2u);

    suite.org("o-2", "Zulu");
    suite.org("o-1", "Acme", std::nullopt, "#007AFF");
    suite.org("o-3", "Mid");
    // The summary has a single flag for inactive clients: a state of "deleted" also sets
    // is_archived. The client stays in the list, which is sorted by name rather than by insertion.
    suite.catalog_state(graph::client_urn("o-3"), "deleted");
    auto firms = suite_firms_read(suite.env, suite.container).value();
    EXPECT_EQ(firms, (std::vector<FirmSummary>{{"o-1", "Acme", "#007AFF", false},
                                               {"o-3", "Mid", std::nullopt, true},
                                               {"o-2", "Zulu", std::nullopt, false}}));
    // The list shows archived projects and clients; the catalogue only active projects.
    ProjectList list = suite_projects_list(suite.env, suite.container);
    ASSERT_EQ(list.projects.size(), 3u);
    EXPECT_EQ(list.projects[0].id, "p-c");
    EXPECT_TRUE(list.projects[0].is_archived);
    ASSERT_EQ(list.organizations.size(), 3u);
    EXPECT_TRUE(list.organizations[1].is_archived);
    EXPECT_EQ(list.organizations[0].color, "#007AFF");
    ProjectTree tree = suite_catalog_load(suite.env, suite.container, {});
    // Gamma is the only project of "o-1". With it archived, no client has an active project, so
    // only the group without a client remains.
    EXPECT_EQ(dump(tree), "inbox:; \u2014(Ohne Firma): Alpha[] Beta[]");
}

TEST(Assignments, NodeFirstThenTrackedEntriesThenNothing) {
    CatalogSuite suite;
    suite.project("p-1", "Web", std::nullopt, suite.now);
    // On the node (upper-case uuid: the node id is lower-cased, the key is not).
    ASSERT_TRUE(meeting_assignment_set(suite.env, suite.container, "AB-1", "p-1", suite.now));
    // Over a time entry: meeting -tracked_as- entry -for- engagement.
    const Urn entry = Urn::make(SuiteApp::Wesk, "timeentry", "t-1");
    // Both edges start at the time entry. The read has to go from the meeting against the first
    // edge to the entry, then along the second to the engagement.
    suite.edge(entry, meeting_node_urn("cd-2"), graph::EdgeType::TrackedAs);
    suite.edge(entry, Urn::make(SuiteApp::Core, "engagement", "p-2"), graph::EdgeType::For);
    // An empty engagement on the node falls through to the edges.
    auto store = graph::ProjectionStore::open(suite.env, suite.container, SuiteApp::Norv);
    ASSERT_TRUE(graph::nodes_publish_checked(
        *store, {meeting_node_urn("cd-2"), "meeting", SuiteApp::Norv, "M", std::nullopt, std::nullopt,
                 R"({"engagementId":null})", "M", suite.now}));
    // One uuid for each route: "AB-1" resolves on its node, "cd-2" over the edges, and "ef-3" has
    // neither and is left out of the map instead of getting an empty value. Keys keep the spelling
    // the caller passed.
    const std::vector<std::string> uuids{"AB-1", "cd-2", "ef-3"};
    EXPECT_EQ(meeting_assignments_read(suite.env, suite.container, uuids).value(),
              (AssignmentMap{{"AB-1", "p-1"}, {"cd-2", "p-2"}}));
}

TEST(Assignments, SetSetClearKeepsEdgesAndLogsEachChange) {
    CatalogSuite suite;
    // No node exists for "m" yet, so assigning must create one. It gets a general title and no
    // timestamp until the meeting itself is published.
    ASSERT_TRUE(assign_meeting_engagement(suite.env, suite.container, "m", "p-a"));
    auto node = suite.node(meeting_node_urn("m"));
    ASSERT_TRUE(node);
    EXPECT_EQ(node->title, "Meeting");
    EXPECT_EQ(node->search_text, "Meeting");
    EXPECT_EQ(node->timestamp, std::nullopt);
    EXPECT_EQ(node->props_json, R"({"engagementId":"p-a"})");

    // A published meeting keeps the assignment, and the assignment keeps the meeting.
    auto meeting =
        meeting_projection_build("m", "Plan", catalog_at("2025-03-04T09:00:00Z"), std::nullopt, 600, {});
    // Publishing and assigning write the same node, so each has to merge with what the other
    // stored. The 600 seconds given above become the subtitle "10 min".
    ASSERT_TRUE(publish_meeting_node(suite.env, suite.container, meeting, suite.now));
    EXPECT_EQ(props_engagement_id(suite.node(meeting_node_urn("m"))->props_json), "p-a");
    ASSERT_TRUE(assign_meeting_engagement(suite.env, suite.container, "m", "p-b"));
    node = suite.node(meeting_node_urn("m"));
    EXPECT_EQ(node->title, "Plan");
    EXPECT_EQ(node->subtitle, "10 min");
    EXPECT_EQ(props_engagement_id(node->props_json), "p-b");

    // An empty string clears the assignment: the key is removed from the props rather than set to
    // null, while title and other data stay.
    ASSERT_TRUE(assign_meeting_engagement(suite.env, suite.container, "m", std::string()));
    node = suite.node(meeting_node_urn("m"));
    EXPECT_FALSE(graph::parse_json_object_or_empty(node->props_json).contains("engagementId"));
    EXPECT_EQ(node->title, "Plan");
    // Neither reassigning nor clearing deletes an About edge, so both former projects remain
    // linked. The current project is to be read from the node, not from these edges.
    EXPECT_EQ(suite.edges_from(meeting_node_urn("m"), graph::EdgeType::About),
              (std::vector<std::string>{"brund:core/engagement/p-a", "brund:core/engagement/p-b"}));
    std::vector<std::string> assigned;
    for (const auto& event : suite.events())
        if (event.type == "meeting.assigned") assigned.push_back(event.payload_json);
    // Three changes give three events in order, and clearing is logged with an explicit null.
    // Publishing the meeting in between adds no event of this type.
    EXPECT_EQ(assigned, (std::vector<std::string>{R"({"engagementId":"p-a"})", R"({"engagementId":"p-b"})",
                                                  R"({"engagementId":null})"}));
}

TEST(Assignments, ClearingAMeetingWithoutNodeMakesAMinimalOne) {
    CatalogSuite suite;
    ASSERT_TRUE(meeting_assignment_clear(suite.env, suite.container, "x", suite.now));
    EXPECT_EQ(suite.node(meeting_node_urn("x"))->props_json, "{}");
    // The clear is logged although nothing was assigned before.
    ASSERT_EQ(suite.events().size(), 1u);
    EXPECT_EQ(suite.events()[0].payload_json, R"({"engagementId":null})");
}

TEST(ProjectSave, TrimsNamesCreatesTheFirmAndLinksIt) {
    CatalogSuite suite;
    // Name, client name and domain carry outer blanks that must be gone in the store. No client id
    // is given, so a client is created from the name and its new id is returned with the project.
    auto saved = engagement_save(suite.env, suite.container, "  Website  ", std::nullopt, 90.0, " Acme GmbH ",
                                 " acme.example ", "#FF9500", suite.now);
    ASSERT_TRUE(saved) << saved.error().message();
    ASSERT_TRUE(saved->firm_id);
    auto projects = suite_projects_read(suite.env, suite.container, false).value();
    ASSERT_EQ(projects.size(), 1u);
    EXPECT_EQ(projects[0].id, saved->project_id);
    EXPECT_EQ(projects[0].name, "Website");
    EXPECT_EQ(projects[0].org_id, saved->firm_id);
    EXPECT_EQ(projects[0].hourly_rate, 90.0);
    auto reader = graph::SuiteReader::open(suite.env, suite.container);
    auto org = reader.organization_get(*saved->firm_id).value();
    ASSERT_TRUE(org);
    EXPECT_EQ(org->name, "Acme GmbH");
    EXPECT_EQ(org->domain, "acme.example");
    EXPECT_EQ(org->color, "#FF9500");
    // The client is recorded twice, as org_id on the project and as a BelongsTo edge. Both must
    // name the same id, or list and graph would disagree.
    EXPECT_EQ(suite.edges_from(Urn::make(SuiteApp::Core, "engagement", saved->project_id),
                               graph::EdgeType::BelongsTo),
              std::vector<std::string>{"brund:core/org/" + *saved->firm_id});
    // Creating project, client and link together must count as one update, so that listeners do
    // not react several times to one save.
    int updated = 0;
    for (const auto& event : suite.events())
        if (event.type == "engagement.updated") {
            ++updated;
            EXPECT_EQ(event.payload_json, "{}");
        }
    EXPECT_EQ(updated, 1);
}

TEST(ProjectSave, FirmIdWinsBlankNamesGiveNoFirmAndABlankProjectIsRefused) {
    CatalogSuite suite;
    // A given client id is taken as it is and the name beside it is not used, so no client called
    // "Ignored" is created. The id need not belong to a stored client.
    auto given = engagement_save(suite.env, suite.container, "A", "o-given", std::nullopt, "Ignored",
                                 std::nullopt, std::nullopt, suite.now);
    ASSERT_TRUE(given);
    EXPECT_EQ(given->firm_id, "o-given");
    // A client name of blanks counts as none, and a domain alone is not enough to create a client.
    // The empty client list below covers this save and the one before.
    auto blank_firm = engagement_save(suite.env, suite.container, "B", std::nullopt, std::nullopt, "   ",
                                      "x.example", std::nullopt, suite.now);
    ASSERT_TRUE(blank_firm);
    EXPECT_EQ(blank_firm->firm_id, std::nullopt);
    EXPECT_TRUE(suite_firms_read(suite.env, suite.container).value().empty());

    // The name holds a space, a tab and U+3000, the ideographic space, so trimming has to know
    // Unicode white space and not only ASCII.
    auto refused = engagement_save(suite.env, suite.container, " \t\u3000", std::nullopt, std::nullopt,
                                   "Acme", std::nullopt, std::nullopt, suite.now);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Project name must not be empty");
    // Only "A" and "B" are stored; the refused save left no project behind.
    EXPECT_EQ(suite_projects_read(suite.env, suite.container, false).value().size(), 2u);
}

TEST(ProjectSave, NewFirmGetsItsColourAndTheAttendeesMainDomain) {
    // The colour depends on the name alone, so a client of the same name gets the same colour each
    // time. The empty name has one too. Changing the calculation would break these fixed pairs.
    EXPECT_EQ(firm_color_for_name("Acme"), "#FF9500");
    EXPECT_EQ(firm_color_for_name("Nordlys AS"), "#34C759");
    EXPECT_EQ(firm_color_for_name("\u00D6lwerk"), "#63DA38");
    EXPECT_EQ(firm_color_for_name(""), "#FF2D92");

    CatalogSuite suite;
    // Domains are counted without regard to case: b.example has two addresses and a.example one.
    // The gmail.com address is left out because a free mail domain says nothing about the client.
    NewProject project{"Audit",
                       std::nullopt,
                       std::nullopt,
                       "Acme",
                       {"a@b.example", "c@B.example", "d@a.example", "e@gmail.com"}};
    auto saved = project_save(suite.env, suite.container, project);
    ASSERT_TRUE(saved);
    auto reader = graph::SuiteReader::open(suite.env, suite.container);
    auto org = reader.organization_get(*saved->firm_id).value();
    EXPECT_EQ(org->domain, "b.example");
    EXPECT_EQ(org->color, "#FF9500");
}

TEST(TrackedTime, CountsEveryEdgeAndSumsTheDurations) {
    CatalogSuite suite;
    const Urn meeting = meeting_node_urn("m");
    // Fractions are cut towards zero, so 90.9 gives 90 and -5.5 gives -5. Text, null and an absent
    // key give 0. The sum is 90 - 5 + 600 = 685.
    const std::pair<const char*, std::int64_t> cases[] = {
        {R"({"durationSeconds":90.9})", 90}, {R"({"durationSeconds":-5.5})", -5},
        {R"({"durationSeconds":"12"})", 0},  {R"({"durationSeconds":600})", 600},
        {R"({"durationSeconds":null})", 0},  {R"({})", 0},
    };
    std::int64_t expected = 0;
    int n = 0;
    for (const auto& [props, seconds] : cases) {
        const Urn entry = Urn::make(SuiteApp::Wesk, "timeentry", "t" + std::to_string(n));
        suite.wesk_node(entry, props, catalog_at("2025-03-04T10:00:00Z"));
        suite.edge(meeting, entry, graph::EdgeType::TrackedAs);
        expected += seconds;
        ++n;
    }
    // An edge whose other end has no node counts, and adds nothing.
    suite.edge(Urn::make(SuiteApp::Wesk, "timeentry", "ghost"), meeting, graph::EdgeType::TrackedAs);
    // Six entries plus the ghost make seven, so the count follows edges and not nodes. The ghost
    // edge points at the meeting while the others leave it, so both directions count. The capital
    // "M" finds the same meeting as "m".
    auto tracked = meeting_tracked_time_read(suite.env, suite.container, "M").value();
    EXPECT_EQ(tracked.tracked_entry_count, 7u);
    EXPECT_EQ(tracked.tracked_seconds, expected);

    // A fresh suite keeps the large value out of the sum above. 1e30 does not fit into 64 bits,
    // and converting it directly would be undefined in C++, so the read has to clamp it to the
    // maximum.
    CatalogSuite big;
    big.wesk_node(Urn::make(SuiteApp::Wesk, "timeentry", "x"), R"({"durationSeconds":1e30})", big.now);
    big.edge(meeting, Urn::make(SuiteApp::Wesk, "timeentry", "x"), graph::EdgeType::TrackedAs);
    EXPECT_EQ(meeting_tracked_time_read(big.env, big.container, "m").value().tracked_seconds,
              std::numeric_limits<std::int64_t>::max());
}

TEST(TrackedTime, TheLatestEntryWinsAndEqualTimesKeepTheFirst) {
    CatalogSuite suite;
    const Urn meeting = meeting_node_urn("m");
    const Urn first = Urn::make(SuiteApp::Wesk, "timeentry", "first");
    const Urn second = Urn::make(SuiteApp::Wesk, "timeentry", "second");
    const Urn other = Urn::make(SuiteApp::Sorle, "invoice", "later");
    suite.wesk_node(first, "{}", catalog_at("2025-03-04T10:00:00Z"));
    suite.wesk_node(second, "{}", catalog_at("2025-03-04T10:00:00Z"));
    suite.edge(meeting, first, graph::EdgeType::TrackedAs);
    suite.edge(meeting, second, graph::EdgeType::TrackedAs);
    // This edge leads to an invoice, not a time entry, so it must never be picked even though the
    // edge type matches.
    suite.edge(meeting, other, graph::EdgeType::TrackedAs);
    auto picked = meeting_tracked_entry_read(suite.env, suite.container, "m").value();
    // The store returns edges in its own order; the first of equal times wins.
    auto reader = graph::SuiteReader::open(suite.env, suite.container);
    // The expected id is taken from the same neighbour listing instead of being fixed to "first",
    // so the test does not depend on how the store happens to order edges.
    auto edges = reader.node_neighbors(meeting, std::vector{graph::EdgeType::TrackedAs}).value();
    std::string first_listed;
    for (const auto& [e, n] : edges)
        if (e.to_urn.type == "timeentry" && first_listed.empty()) first_listed = e.to_urn.id;
    EXPECT_EQ(picked, first_listed);

    // Moving "second" one hour later settles the choice by time, whatever the edge order.
    suite.wesk_node(second, "{}", catalog_at("2025-03-04T11:00:00Z"));
    EXPECT_EQ(meeting_tracked_entry_read(suite.env, suite.container, "m").value(), "second");
}

TEST(MeetingContext, ProjectClientColourAndTrackedTime) {
    CatalogSuite suite;
    suite.org("o-1", "Acme", std::nullopt, "#FF3B30");
    suite.project("p-1", "Website", "o-1", suite.now);
    // The client "o-gone" is never stored, so the project must still show by name, with client
    // name and colour left empty.
    suite.project("p-2", "Orphan", "o-gone", suite.now);
    ASSERT_TRUE(assign_meeting_engagement(suite.env, suite.container, "m1", "p-1"));
    ASSERT_TRUE(assign_meeting_engagement(suite.env, suite.container, "m2", "p-2"));
    const Urn entry = Urn::make(SuiteApp::Wesk, "timeentry", "t");
    suite.wesk_node(entry, R"({"durationSeconds":1200})", suite.now);
    // "m3" has tracked time but no project, which is enough for a link with only the two tracked
    // fields set.
    suite.edge(meeting_node_urn("m3"), entry, graph::EdgeType::TrackedAs);

    MeetingSuiteLink full;
    full.project_id = "p-1";
    full.project_name = "Website";
    full.firm_name = "Acme";
    full.firm_color = "#FF3B30";
    EXPECT_EQ(meeting_project_context(suite.env, suite.container, "m1").value(), full);
    MeetingSuiteLink orphan;
    orphan.project_id = "p-2";
    orphan.project_name = "Orphan";
    EXPECT_EQ(meeting_project_context(suite.env, suite.container, "m2").value(), orphan);
    MeetingSuiteLink tracked_only;
    tracked_only.tracked_entry_count = 1;
    tracked_only.tracked_seconds = 1200;
    EXPECT_EQ(meeting_project_context(suite.env, suite.container, "m3").value(), tracked_only);
    // A meeting with neither project nor tracked time gives nullopt, so callers can tell "nothing
    // to show" from a link with fields.
    EXPECT_EQ(meeting_project_context(suite.env, suite.container, "m4").value(), std::nullopt);

    auto engagement = meeting_engagement_get(suite.env, suite.container, "m1").value();
    ASSERT_TRUE(engagement);
    EXPECT_EQ(*engagement, (MeetingEngagement{75.0, "p-1", "Website", "o-1", "Acme"}));
}

TEST(NameFold, KeepsLettersAndDigitsAfterDecomposition) {
    // Decomposition splits "ö" into "o" and a mark, and the mark is dropped. A Hangul syllable
    // splits into three letters, which all stay. The superscript two is kept as it is and does not
    // become "2". Case is not changed: "No" keeps its capital.
    const std::pair<const char*, const char*> cases[] = {
        {"\u00F6lwerk", "olwerk"},
        {"nordlys as", "nordlysas"},
        {" &-/.,!? ", ""},
        {"m\u00FCller & s\u00F6hne gmbh", "mullersohnegmbh"},
        {"\uD55C", "\u1112\u1161\u11AB"},
        {"No 42\u00B2", "No42\u00B2"},
    };
    for (const auto& [text, folded] : cases) EXPECT_EQ(name_fold(text), folded) << text;
}

TEST(FirmSuggestion, DomainsAndLabelsOfAddresses) {
    struct Case {
        const char* address;
        std::optional<std::string> label;
        std::optional<std::string> domain;
    } cases[] = {
        {"Anna.Berg@ACME.example", "acme", "acme.example"},
        {"x@GMail.example", std::nullopt, std::nullopt},
        {"x@web.de", std::nullopt, std::nullopt},
        {"x@Proton.me", std::nullopt, std::nullopt},
        {"x@hotmail.co.uk", std::nullopt, std::nullopt},
        {"x@mail.gmx.example", "mail", "mail.gmx.example"},
        {"x@.acme.example", "acme", ".acme.example"},
        {"a@b@c.example", "b@c", "b@c.example"},
        {"no-at-sign", std::nullopt, std::nullopt},
        {"x@", std::nullopt, std::nullopt},
        {"x@...", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(attendee_domain_label(c.address), c.label) << c.address;
        EXPECT_EQ(attendee_firm_domain(c.address), c.domain) << c.address;
    }
    // Both domains have two addresses once case is ignored. a.example wins although b.example
    // comes first, so a tie is not settled by order of appearance.
    const std::vector<std::string> tie{"1@b.example", "2@b.example", "3@a.example", "4@A.example"};
    EXPECT_EQ(attendees_main_domain(tie), "a.example");
    const std::vector<std::string> free_mail{"x@gmail.com"};
    EXPECT_EQ(attendees_main_domain(free_mail), std::nullopt);
}

TEST(FirmSuggestion, DomainBeatsNameAndInactiveFirmsAreNeverSuggested) {
    CatalogSuite suite;
    suite.org("o-acme", "Acme");
    // "acme.example" fits two clients: "Acme" by name and "Beta" by its stored domain, written in
    // another case. The domain is the stronger sign, so Beta has to win.
    suite.org("o-beta", "Beta", "ACME.example");
    suite.org("o-sol", "ACME Solutions");
    suite.org("o-old", "Aardvark", "old.example");
    suite.catalog_state(graph::client_urn("o-old"), "archived");

    const std::vector<std::string> by_domain{"anna@acme.example"};
    EXPECT_EQ(firm_suggest(suite.env, suite.container, by_domain).value(),
              (FirmSummary{"o-beta", "Beta", std::nullopt, false}));
    // No stored domain fits, so the label "acme-solutions" is compared with client names. Without
    // hyphen, space and case it equals "ACME Solutions"; the shorter "Acme" must not match.
    const std::vector<std::string> by_name{"bo@acme-solutions.example"};
    EXPECT_EQ(firm_suggest(suite.env, suite.container, by_name).value()->id, "o-sol");
    // The domain fits the archived client exactly, and still the answer is empty: state is checked
    // even for the strongest match.
    const std::vector<std::string> archived{"x@old.example"};
    EXPECT_EQ(firm_suggest(suite.env, suite.container, archived).value(), std::nullopt);
    // An address with an unknown domain and a text without an at sign both lead to no suggestion,
    // not to an error.
    const std::vector<std::string> nobody{"x@unknown.example", "plain text"};
    EXPECT_EQ(firm_suggestion_lookup(suite.env, suite.container, nobody), std::nullopt);
}

}  // namespace
}  // namespace norv
