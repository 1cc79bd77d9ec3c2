/*
 * Exercises catalog writes, node publishing, reading, the event log and edges against real SQLite
 * files in a temporary folder. A test usually plants a catalog state straight in the core store's
 * meta table, calls the function under test, then checks the result with raw SQL or through a
 * SuiteReader. Nodes go to a per-program projection store, while catalog states, engagements,
 * events and edges sit in the core store, so a publish to one depends on rows in the other.
 * Connection guards are kept in short scopes, so that the lock is free again before the next store
 * call.
 */
#include <gtest/gtest.h>

#include "brund-graph/catalog.h"
#include "brund-graph/change_bus.h"
#include "brund-graph/edges.h"
#include "brund-graph/nodes.h"
#include "brund-graph/reader.h"
#include "brund-test/case_name.h"
#include "brund-test/log_capture.h"
#include "brund-test/temp_dir.h"
#include "store_internal.h"

namespace brund::graph {
namespace {

namespace fs = std::filesystem;
using brund::test::TempDir;
using namespace std::chrono_literals;

// The order of the members matters: core is initialised from log.env and dir.path(), so both must
// stay declared above it, and it is destroyed before them.
struct Suite : ::testing::Test {
    TempDir dir;
    brund::test::EnvLog log;
    CoreStore core = CoreStore::open(log.env, dir.path()).value();

    // Writes the state without any check, so a test can plant a value that the catalog does not
    // accept. For project_urn("x") the key is "catalog.state.brund:core/engagement/x". A failed
    // ASSERT leaves only this helper; the calling test runs on.
    void set_state(const Urn& urn, const char* value) {
        auto g = core.connection->lock().value();
        auto s = g.db().prepare("INSERT OR REPLACE INTO meta(key, value) VALUES (?1, ?2)").value();
        ASSERT_TRUE(s.bind_all("catalog.state." + urn.text(), value));
        ASSERT_TRUE(s.execute());
    }
    // Joins the first column of the rows with ";", so two rows "a" and "b" give "a;b" and no row
    // gives "". Callers that want several columns glue them together in the SQL.
    std::string query(const std::string& sql) {
        auto g = core.connection->lock().value();
        auto s = g.db().prepare(sql).value();
        std::string out;
        while (s.step().value()) {
            if (!out.empty()) out += ";";
            out += s.row().as_text(0);
        }
        return out;
    }
    // Created at 1000 and updated at 2000, so that a test can tell the two times apart after a
    // second upsert.
    static Engagement project(std::string id, std::optional<std::string> org = std::nullopt) {
        return Engagement{id,   "Projekt", org,       std::nullopt, EngagementStatus::Active,
                          95.0, "EUR",     {1000, 0}, {2000, 0}};
    }
    // The search text is left empty and `ts` fills both time fields, so a higher `ts` makes the
    // node more recent.
    GraphNode node(std::string id, std::string props = "{}", std::int64_t ts = 100) {
        Urn u = Urn::make(SuiteApp::Norv, "meeting", id);
        return GraphNode{u,     "meeting", SuiteApp::Norv, "Title " + id, std::nullopt, UtcTime{ts, 0},
                         props, "",        {ts, 0}};
    }
};

// The caller passes an Active project, but the state planted beforehand wins: the row is stored as
// archived.
TEST_F(Suite, ArchivedProjectIsStoredArchivedAndLogsItsLowerCaseUrn) {
    set_state(project_urn("P1"), "archived");
    ASSERT_TRUE(engagement_upsert(core, project("P1")));
    EXPECT_EQ(query("SELECT id || status FROM engagements"), "P1archived");
    EXPECT_EQ(query("SELECT type || ' ' || urn || ' ' || app || payloadJSON FROM event_log"),
              "catalog.changed brund:core/engagement/p1 core{}");
    // A fresh folder has no counter, so 1 means that the upsert posted once and that opening the
    // store posted nothing.
    EXPECT_EQ(ChangeBus(log.env, dir.path()).read(), 1u);
}

// The state belongs to the client, not to the project: a project is refused because of the
// organization it points to.
TEST_F(Suite, DeletedClientRefusesTheProjectAndWritesNothing) {
    set_state(client_urn("C"), "deleted");
    auto r = engagement_upsert(core, project("P", "C"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().detail(), catalog_deleted_text);
    // Two counts put side by side: "0" and "0" give "00", so neither the row nor its event was
    // written.
    EXPECT_EQ(query("SELECT count(*) FROM engagements") + query("SELECT count(*) FROM event_log"), "00");
    // The same project without the client goes through, which shows that the client alone caused
    // the refusal.
    EXPECT_TRUE(engagement_upsert(core, project("P")));
}

// The state is matched by case: "Deleted" is no known state. It is not taken as "no state" either;
// the write fails with a text of its own.
TEST_F(Suite, InvalidCatalogStateFailsTheWrite) {
    set_state(client_urn("c"), "Deleted");
    auto r = organization_upsert(core, Organization{"c", "Kunde", {}, {}, {}, {}, {1, 0}, {1, 0}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().detail(), catalog_state_invalid_text);
}

// The second upsert passes 5000 as the creation time, yet 1000 from the first one stays. Title and
// update time come from the second call.
TEST_F(Suite, SecondUpsertKeepsCreatedAt) {
    ASSERT_TRUE(engagement_upsert(core, project("P")));
    auto again = project("P");
    again.created_at = {5000, 0};
    again.updated_at = {6000, 0};
    again.title = "Neu";
    ASSERT_TRUE(engagement_upsert(core, again));
    auto reader = SuiteReader::open(log.env, dir.path());
    auto e = reader.engagement_get("P").value().value();
    EXPECT_EQ(e.created_at, (UtcTime{1000, 0}));
    EXPECT_EQ(e.updated_at, (UtcTime{6000, 0}));
    EXPECT_EQ(e.title, "Neu");
    EXPECT_EQ(e.default_hourly_rate, 95.0);
}

struct RefCase {
    const char* props;
    bool refused;
};
// GoogleTest finds this overload through the type's namespace, so it has to stay beside RefCase.
// Without it a failing case would print as raw bytes.
void PrintTo(const RefCase& c, std::ostream* os) {
    *os << c.props;
}

// Suite already derives from ::testing::Test, so only the parameter interface is added. Each case
// gets its own folder and core store.
class NodeCatalogCheck : public Suite, public ::testing::WithParamInterface<RefCase> {};

TEST_P(NodeCatalogCheck, RefusesNodesThatReferToADeletedEntry) {
    set_state(project_urn("p9"), "deleted");
    set_state(Urn::make(SuiteApp::Core, "org", "gone"), "archived");
    {
        auto g = core.connection->lock().value();
        // A key that does not end in a URN must not upset the check for the other entries. The
        // INSERT names no columns, so it relies on meta having just key and value, in that order.
        ASSERT_TRUE(g.db().execute_batch("INSERT INTO meta VALUES ('catalog.state.not-a-urn', 'deleted')"));
    }
    // The check gets the folder, not the open store, so it has to find the states through the
    // file.
    auto r = node_catalog_check(dir.path(), GetParam().props);
    EXPECT_EQ(!r, GetParam().refused) << (r ? "" : r.error().message());
}

// "P9" matches the state of p9, so case does not count. The same id under orgId names an
// organization and passes. A full URN is found under any key and at any depth, also in a bare
// array. Text that is not JSON refers to nothing and passes, and "gone" passes because archived
// entries may still be referred to.
INSTANTIATE_TEST_SUITE_P(Props, NodeCatalogCheck,
                         ::testing::Values(RefCase{R"({"engagementId":"P9"})", true},
                                           RefCase{R"({"orgId":"p9"})", false},
                                           RefCase{R"({"a":[{"b":"BRUND:core/engagement/P9"}]})", true},
                                           RefCase{R"({"engagementId":"p10"})", false},
                                           RefCase{"not json", false}, RefCase{"{}", false},
                                           RefCase{R"({"orgId":"gone"})", false},
                                           RefCase{R"([1, null, "brund:core/engagement/p9"])", true}),
                         brund::test::CaseName());

TEST_F(Suite, PublishReplacesTheNodeAndItsIndexedText) {
    auto proj = ProjectionStore::open(log.env, dir.path(), SuiteApp::Norv).value();
    auto n = node("m1");
    n.search_text = "alpha";
    ASSERT_TRUE(nodes_publish_checked(proj, n));
    n.title = "Other";
    n.search_text = "beta";
    // Needed for the query below as well: in SQL a NULL operand makes the whole || chain NULL.
    n.subtitle = "sub";
    ASSERT_TRUE(nodes_publish_checked(proj, n));
    auto g = proj.connection->lock().value();
    auto s =
        g.db()
            .prepare(
                "SELECT rowid || title || subtitle || (SELECT count(*) FROM nodes_fts WHERE nodes_fts "
                "MATCH 'alpha') || (SELECT count(*) FROM nodes_fts WHERE nodes_fts MATCH 'beta') FROM nodes")
            .value();
    ASSERT_TRUE(s.step().value());
    // Reads as rowid 1, title "Other", subtitle "sub", 0 hits for alpha and 1 for beta. The node
    // kept its single row, and the old text left the index.
    EXPECT_EQ(s.row().as_text(0), "1Othersub01");
}

// The second publish has the same URN as the first, so a check that ran after the write would
// already have replaced the row.
TEST_F(Suite, RefusedNodeKeepsTheEarlierRow) {
    auto proj = ProjectionStore::open(log.env, dir.path(), SuiteApp::Norv).value();
    ASSERT_TRUE(nodes_publish_checked(proj, node("m1")));
    set_state(project_urn("x"), "deleted");
    auto r = nodes_publish_checked(proj, node("m1", R"({"engagementId":"X"})"));
    ASSERT_FALSE(r);
    // message() puts the kind of error before the text, while detail(), used in the other tests,
    // gives the bare text.
    EXPECT_EQ(r.error().message(), std::string("store unavailable: ") + std::string(catalog_deleted_text));
    auto reader = SuiteReader::open(log.env, dir.path());
    EXPECT_EQ(reader.node_get(node("m1").urn).value()->props_json, "{}");
}

// Another program may set the core store aside and start a new one, or
// remove it, between two publishes of this one.
void move_core_store(const fs::path& container, const std::string& to) {
    // SQLite keeps its write-ahead log and shared memory beside the database under these suffixes.
    // The three have to move together, or a new core.sqlite would meet the old one's log.
    for (std::string suffix : {"", "-wal", "-shm"}) {
        // The side files may not exist; with an error code the call reports that instead of
        // throwing.
        std::error_code ec;
        if (to.empty()) {
            fs::remove(container / ("core.sqlite" + suffix), ec);
        } else {
            // The suffix goes after the new name, as in "core.sqlite.damaged-wal", so the moved
            // files still belong together.
            fs::rename(container / ("core.sqlite" + suffix), container / (to + suffix), ec);
        }
    }
}

TEST_F(Suite, PublishChecksTheCoreStoreThatIsAtThePathNow) {
    auto proj = ProjectionStore::open(log.env, dir.path(), SuiteApp::Norv).value();
    set_state(project_urn("x"), "deleted");
    // Publishes once while the first core store is in place, so anything `proj` might keep from it
    // would be stale from here on.
    ASSERT_TRUE(nodes_publish_checked(proj, node("m1")));
    move_core_store(dir.path(), "core.sqlite.damaged");
    CoreStore replacement = CoreStore::open(log.env, dir.path()).value();
    // X is deleted in the store that was moved away, but the new one has no such state, so the
    // node passes.
    EXPECT_TRUE(nodes_publish_checked(proj, node("m2", R"({"engagementId":"X"})")));
    {
        auto g = replacement.connection->lock().value();
        ASSERT_TRUE(g.db().execute_batch(
            "INSERT INTO meta VALUES ('catalog.state.brund:core/engagement/y', 'deleted')"));
    }
    // The refusal of Y proves that the new store is really read, and not that checking has merely
    // stopped.
    EXPECT_FALSE(nodes_publish_checked(proj, node("m3", R"({"engagementId":"Y"})")));
}

// Without a core store there are no catalog states, so a node that refers to the formerly deleted
// project is published rather than refused.
TEST_F(Suite, PublishPassesOnceTheCoreStoreIsGone) {
    auto proj = ProjectionStore::open(log.env, dir.path(), SuiteApp::Norv).value();
    set_state(project_urn("x"), "deleted");
    ASSERT_TRUE(nodes_publish_checked(proj, node("m1")));
    move_core_store(dir.path(), "");
    EXPECT_TRUE(nodes_publish_checked(proj, node("m2", R"({"engagementId":"X"})")));
}

TEST_F(Suite, PublishWaitsForTheCatalogLockAndGivesUp) {
    auto proj = ProjectionStore::open(log.env, dir.path(), SuiteApp::Norv).value();
    MigrationLock lock{lock_file_path(dir.path(), "catalog"), std::nullopt};
    // Has to live until the end of the test, since its destruction would free the lock. With a
    // wait of 0 ms it either gets the lock at once or fails here.
    auto held = LockFile::acquire(*lock.writer_lock, 0ms).value();
    // A short wait stands in for the 10 s one; the lock name is what matters.
    auto r = locked_write(lock, 30ms, [] { return std::expected<void, GraphError>(); });
    // The body would succeed, so the error can come only from the wait. It names the lock file,
    // which is "catalog" plus ".oslock".
    EXPECT_EQ(r.error().message(), "lock timeout: catalog.oslock");
}

TEST_F(Suite, ReaderReadsAcrossStoresAndSkipsBadRows) {
    auto norv = ProjectionStore::open(log.env, dir.path(), SuiteApp::Norv).value();
    auto wesk = ProjectionStore::open(log.env, dir.path(), SuiteApp::Wesk).value();
    // Gives the times 100, 101 and 102, so n2 is the most recent.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(nodes_publish_checked(norv, node("n" + std::to_string(i), "{}", 100 + i)));
    auto w = node("w");
    // Only the URN moves to Wesk; w.app still says Norv, yet the read for Wesk below has to return
    // this row.
    w.urn = Urn::make(SuiteApp::Wesk, "meeting", "w");
    ASSERT_TRUE(nodes_publish_checked(wesk, w));
    {
        // Rows another program wrote badly.
        auto g = wesk.connection->lock().value();
        ASSERT_TRUE(
            g.db().execute_batch("INSERT INTO nodes(urn,type,app,title,updatedAt) VALUES "
                                 "('garbage','meeting','wesk','x','2024-01-01'),"
                                 "('brund:wesk/meeting/bad-date','meeting','wesk','x','not a date')"));
    }
    // Drops the lines logged by the setup, so the count below covers this reader alone.
    log.clear();
    auto reader = SuiteReader::open(log.env, dir.path());
    // The limit applies to the merged result of both stores: n2 at 102 and n1 at 101 push out n0
    // and w, both at 100. The bad rows take up no place.
    auto two = reader.nodes_recent_by_type("meeting", std::nullopt, 2).value();
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].urn.id, "n2");
    EXPECT_EQ(two[1].urn.id, "n1");
    // The largest possible limit means "all" and must not overflow in any sum.
    auto ws = reader.nodes_recent_by_type("meeting", SuiteApp::Wesk, INT64_MAX).value();
    ASSERT_EQ(ws.size(), 1u);
    // The node was published with an empty search text; it comes back with its title instead.
    EXPECT_EQ(ws[0].search_text, ws[0].title);
    // There are two bad rows but one line: skipped rows do not flood the log.
    EXPECT_EQ(log.count("skipped an unreadable nodes row"), 1);
    EXPECT_TRUE(reader.nodes_recent_by_type("meeting", std::nullopt, 0).value().empty());
    // No Quav store was ever opened here, and that counts as "not found", not as an error.
    EXPECT_FALSE(reader.node_get(Urn::make(SuiteApp::Quav, "call", "x")).value());

    ASSERT_TRUE(node_delete(norv, node("n2").urn));
    // Deleting a node that does not exist succeeds, so a delete can be repeated.
    ASSERT_TRUE(node_delete(norv, node("never").urn));
    auto fresh = SuiteReader::open(log.env, dir.path());
    EXPECT_FALSE(fresh.node_get(node("n2").urn).value());
}

TEST_F(Suite, ReaderOfAnEmptyContainerGivesEmptyAnswers) {
    TempDir empty;
    auto reader = SuiteReader::open(log.env, empty.path());
    EXPECT_TRUE(reader.engagements_list(false).value().empty());
    EXPECT_FALSE(reader.action_queue_get("x").value());
    EXPECT_TRUE(reader.node_neighbors(node("a").urn, std::nullopt).value().empty());
    // Reading must leave no trace: opening a reader creates neither a store nor a lock file.
    EXPECT_TRUE(fs::is_empty(empty.path()));
}

TEST_F(Suite, EventLogReadsInOrderWithTheGapRule) {
    Urn u = Urn::make(SuiteApp::Norv, "meeting", "m");
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(EventLog(core).append("meeting.completed", u, "{}", SuiteApp::Norv).value(), i + 1);
    auto all = EventLog(core).read_since(0, 500).value();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[2].seq, 3);
    // The given sequence is exclusive: reading since 1 starts at 2.
    EXPECT_EQ(EventLog(core).read_since(1, 1).value().at(0).seq, 2);
    EXPECT_EQ(EventLog(core).read_since(-1, 10).error().message(),
              "event log gap: requested sequence precedes minSeq 0");
    struct MinSeq {
        const char* value;
        std::int64_t effective;
    };
    // A value that is no number, is empty, is a lone sign or exceeds 64 bits counts as 0, while
    // "+3" is read as 3.
    for (MinSeq m : {MinSeq{"2", 2}, MinSeq{"abc", 0}, MinSeq{"", 0}, MinSeq{"-", 0},
                     MinSeq{"99999999999999999999", 0}, MinSeq{"+3", 3}}) {
        {
            auto g = core.connection->lock().value();
            // An UPDATE changes nothing if the row is absent, so this relies on the new store
            // already having a minSeq row.
            auto s = g.db().prepare("UPDATE meta SET value = ?1 WHERE key = 'minSeq'").value();
            ASSERT_TRUE(s.bind(1, m.value));
            ASSERT_TRUE(s.execute());
        }
        EXPECT_TRUE(EventLog(core).read_since(m.effective, 10)) << m.value;
        // Reading from minSeq itself is allowed and one below it is a gap. For 2 that means 2
        // passes and 1 fails; for 0 the failing value is -1.
        auto below = EventLog(core).read_since(m.effective - 1, 10);
        ASSERT_FALSE(below) << m.value;
        EXPECT_EQ(below.error().min_seq(), m.effective) << m.value;
    }
}

TEST_F(Suite, EventRowsOfUnknownProgramsOrBadColumnsAreSkipped) {
    Urn u = Urn::make(SuiteApp::Norv, "meeting", "m");
    ASSERT_TRUE(EventLog(core).append("a", u, "{}", SuiteApp::Norv));
    {
        auto g = core.connection->lock().value();
        // One fault for each row: an unknown program, an unreadable time and a text that is no
        // URN.
        ASSERT_TRUE(
            g.db().execute_batch("INSERT INTO event_log(type,urn,payloadJSON,app,ts) VALUES "
                                 "('x','brund:norv/m/1','{}','mars','2024-01-01'),"
                                 "('x','brund:norv/m/1','{}','norv','never'),"
                                 "('x','not a urn','{}','norv','2024-01-01')"));
    }
    ASSERT_TRUE(EventLog(core).append("b", u, "{}", SuiteApp::Norv));
    log.clear();
    auto events = EventLog(core).read_since(0, 500).value();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type, "a");
    // The bad rows took the numbers 2 to 4, so "b" has 5. Skipping a row does not renumber the
    // ones after it.
    EXPECT_EQ(events[1].seq, 5);
    EXPECT_EQ(log.count("skipped an unreadable event_log row"), 1);
}

TEST_F(Suite, EdgesUpsertAndReplaceByCreator) {
    Urn meeting = Urn::make(SuiteApp::Norv, "meeting", "m");
    Urn project = project_urn("p");
    GraphEdge e{"E1", meeting, project, EdgeType::About, R"({"a":1})", SuiteApp::Norv, {10, 0}};
    ASSERT_TRUE(edge_upsert(core, 1s, e));
    e.id = "E2";
    e.props_json = std::nullopt;
    e.created_by = SuiteApp::Wesk;
    ASSERT_TRUE(edge_upsert(core, 1s, e));
    // Same ends and same type make it the same edge: the id E1 and the creator norv stay, while
    // the properties follow the second call, here to NULL.
    EXPECT_EQ(query("SELECT id || createdBy || ifnull(propsJSON, '-') FROM edges"), "E1norv-");

    auto raised = [](const char* task) {
        return std::pair<std::string, std::string>(Urn::make(SuiteApp::Norv, "task", task).text(),
                                                   Urn::make(SuiteApp::Norv, "meeting", "m").text());
    };
    // The result tells whether anything changed: true for two new edges, false for the same set
    // again, and true once "a" is missing from the set and is removed.
    EXPECT_TRUE(edges_replace_by_creator(core, EdgeType::RaisedIn, SuiteApp::Norv, {raised("a"), raised("b")},
                                         {20, 0})
                    .value());
    EXPECT_FALSE(edges_replace_by_creator(core, EdgeType::RaisedIn, SuiteApp::Norv,
                                          {raised("a"), raised("b")}, {20, 0})
                     .value());
    EXPECT_TRUE(
        edges_replace_by_creator(core, EdgeType::RaisedIn, SuiteApp::Norv, {raised("b")}, {20, 0}).value());

    auto reader = SuiteReader::open(log.env, dir.path());
    auto all = reader.node_neighbors(meeting, std::nullopt).value();
    // The About edge starts at the meeting and the remaining RaisedIn edge ends there, so
    // neighbours are found in both directions.
    EXPECT_EQ(all.size(), 2u);
    auto about = reader.node_neighbors(meeting, std::vector<EdgeType>{EdgeType::About}).value();
    ASSERT_EQ(about.size(), 1u);
    EXPECT_EQ(about[0].first.to_urn, project);
    // No node was ever published for the project, so the edge comes without one.
    EXPECT_FALSE(about[0].second);

    set_state(project_urn("q"), "deleted");
    GraphEdge bad{"E3", meeting, project_urn("Q"), EdgeType::About, std::nullopt, SuiteApp::Norv, {1, 0}};
    // The state was set for "q" and the edge points to "Q": edges are checked without regard to
    // case too.
    EXPECT_EQ(edge_upsert(core, 1s, bad).error().detail(), catalog_deleted_text);
}

// In the 8-4-4-4-12 form, index 14 holds the version digit and index 19 the variant, which is 8,
// 9, a or b.
TEST(GraphIds, AreVersionFourInBothCases) {
    for (auto id : {graph_id_new(), graph_id_new_upper()}) {
        ASSERT_EQ(id.size(), 36u);
        EXPECT_EQ(id[8], '-');
        EXPECT_EQ(id[14], '4');
        EXPECT_NE(std::string("89abAB").find(id[19]), std::string::npos);
    }
    auto upper = graph_id_new_upper();
    EXPECT_EQ(upper.find_first_of("abcdef"), std::string::npos);
}

}  // namespace
}  // namespace brund::graph
