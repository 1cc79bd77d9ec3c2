/*
 * Checks the search over suite entries, from typed text to JSON. Plain tests pin how a query
 * becomes a full-text match expression and how dates and cents become strings people type. The
 * SuiteSearch fixture publishes nodes into per-app projection stores in a temporary folder, then
 * opens a fresh reader on that folder for a search or a recent listing. Its clock moves on one
 * second per node, so publishing order is also age order. The last test builds hits by hand and
 * compares their JSON text exactly.
 */
#include "brund-graph/search.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "brund-graph/catalog.h"
#include "brund-graph/nodes.h"
#include "brund-graph/reader.h"
#include "brund-graph/store.h"
#include "brund-sqlite/sqlite.h"
#include "brund-test/log_capture.h"
#include "brund-test/temp_dir.h"

namespace brund::graph {
namespace {

using brund::test::TempDir;
using json::Value;
using namespace std::chrono_literals;

// Characters other than letters and numbers merely separate terms, so nothing in a query can act
// as full-text syntax. Each term is quoted and starred to match by prefix; a query without terms
// gives nullopt, not an empty expression.
TEST(SearchMatchExpression, KeepsLettersAndNumbersAsQuotedPrefixTerms) {
    struct Case {
        std::string query;
        std::optional<std::string> expected;
    };
    const std::string long_word(70, 'w');
    // Three limits show here: nine terms give eight, 70 letters give 64, and 255 blanks before ab
    // leave room for the a alone, so reading stops after 256 characters. The byte 0xff is not
    // valid UTF-8 and splits x from y instead of failing the query.
    const Case cases[] = {
        {"a-b", R"("a"* "b"*)"},
        {"  Müller: (Angebot) \"2025\"* ", R"("Müller"* "Angebot"* "2025"*)"},
        {"Ⅻ ½ 東京", R"("Ⅻ"* "½"* "東京"*)"},
        {"-:*() \"'", std::nullopt},
        {"", std::nullopt},
        {"1 2 3 4 5 6 7 8 9", R"("1"* "2"* "3"* "4"* "5"* "6"* "7"* "8"*)"},
        {long_word, "\"" + std::string(64, 'w') + "\"*"},
        {std::string(255, ' ') + "ab", R"("a"*)"},
        {"x\xff"
         "y",
         R"("x"* "y"*)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(search_match_expression(c.query), c.expected);
    }
}

TEST(SearchVariants, DatesAndMoneyInTheFormsPeopleType) {
    using V = std::vector<std::string>;
    // The first ten characters must read as a date; a time after them is dropped.
    EXPECT_EQ(date_search_variants("2025-03-07T10:00:00Z"), (V{"2025-03-07", "07.03.2025"}));
    EXPECT_EQ(date_search_variants("2025-03-07"), (V{"2025-03-07", "07.03.2025"}));
    // The last case ends in a letter of two UTF-8 bytes, so a tenth byte exists but is no digit,
    // and a length check alone would accept it.
    for (const char* not_a_date : {"2025-3-07", "2025/03/07", "2025-03-0", "x025-03-07", "2025-03-0\u00e9"}) {
        EXPECT_EQ(date_search_variants(std::string(not_a_date)), V{}) << not_a_date;
    }
    EXPECT_EQ(date_search_variants(std::nullopt), V{});

    // Amounts are in cents. The forms are plain with a comma, grouped with dots, and plain with a
    // point; the 05 keeps its zero.
    EXPECT_EQ(money_search_variants(-123405), (V{"-1234,05", "-1.234,05", "-1234.05"}));
    EXPECT_EQ(money_search_variants(123456789), (V{"1234567,89", "1.234.567,89", "1234567.89"}));
    // Below a thousand there is nothing to group, so the first two forms are equal and both stay
    // in the list.
    EXPECT_EQ(money_search_variants(99900), (V{"999,00", "999,00", "999.00"}));
    EXPECT_EQ(money_search_variants(5), (V{"0,05", "0,05", "0.05"}));
    // The smallest 64-bit value has no positive counterpart, so its digits cannot be had by
    // negating it in the same type.
    EXPECT_EQ(money_search_variants(std::numeric_limits<std::int64_t>::min()),
              (V{"-92233720368547758,08", "-92.233.720.368.547.758,08", "-92233720368547758.08"}));
    EXPECT_EQ(money_search_variants(std::nullopt), V{});
}

// core opens in dir with log.env, so both must be declared before it; destruction runs in reverse
// and closes the store before the folder goes.
struct SuiteSearch : ::testing::Test {
    TempDir dir;
    brund::test::EnvLog log;
    CoreStore core = CoreStore::open(log.env, dir.path()).value();
    std::int64_t clock = 1000;

    // Writes one node through its app's own projection store. An empty search_text means the title
    // is indexed, so a test passes one when the indexed words must differ from the title. A failed
    // assertion here ends this helper, not the calling test.
    void publish(SuiteApp app, std::string type, std::string id, std::string title, std::string props = "{}",
                 std::optional<std::string> subtitle = std::nullopt, std::string search_text = "") {
        auto store = ProjectionStore::open(log.env, dir.path(), app).value();
        ++clock;
        GraphNode node{Urn::make(app, type, id),
                       type,
                       app,
                       title,
                       std::move(subtitle),
                       UtcTime{clock, 0},
                       std::move(props),
                       search_text.empty() ? title : search_text,
                       {clock, 0}};
        ASSERT_TRUE(nodes_publish_checked(store, node));
    }
    // The limit counts per kind. A failing query is reported by the expectation and then yields an
    // empty list, so the caller's comparison still runs.
    std::vector<SearchHit> search(std::string_view query, SuiteApp excluded = SuiteApp::Norv,
                                  unsigned limit = 3) {
        auto reader = SuiteReader::open(log.env, dir.path());
        auto hits = suite_search_query(reader, query, excluded, limit);
        EXPECT_TRUE(hits) << hits.error().message();
        return hits.value_or(std::vector<SearchHit>{});
    }
    std::vector<SearchHit> recent(SuiteApp excluded = SuiteApp::Norv, unsigned limit = 50) {
        auto reader = SuiteReader::open(log.env, dir.path());
        auto hits = suite_recent_entries(reader, excluded, limit);
        EXPECT_TRUE(hits) << hits.error().message();
        return hits.value_or(std::vector<SearchHit>{});
    }
    static std::vector<std::string> urns(const std::vector<SearchHit>& hits) {
        std::vector<std::string> out;
        for (const auto& h : hits) out.push_back(h.urn);
        return out;
    }
};

// Kinds come in a fixed order, whatever the publishing order: meeting, time entry, contact,
// invoice. The project node matches the word too, but it is not a kind the search lists.
TEST_F(SuiteSearch, GroupsByKindAndLeavesOutTheExcludedProgram) {
    publish(SuiteApp::Sorle, "invoice", "i1", "Budget invoice");
    publish(SuiteApp::Quav, "contact", "c1", "Budget Bob");
    publish(SuiteApp::Norv, "meeting", "m1", "Budget review");
    publish(SuiteApp::Wesk, "timeentry", "t1", "Budget work");
    publish(SuiteApp::Wesk, "project", "x1", "Budget thing");

    EXPECT_EQ(urns(search("budg")),
              (std::vector<std::string>{"brund:wesk/timeentry/t1", "brund:quav/contact/c1",
                                        "brund:sorle/invoice/i1"}));
    EXPECT_EQ(urns(search("budg", SuiteApp::Core)),
              (std::vector<std::string>{"brund:norv/meeting/m1", "brund:wesk/timeentry/t1",
                                        "brund:quav/contact/c1", "brund:sorle/invoice/i1"}));
    // A query without any term is an empty answer, not an error.
    EXPECT_EQ(urns(search("!!")), std::vector<std::string>{});
}

// The index holds just the titles here, so these hits must come from comparing the query with the
// props: 123456 cents give 1.234,56, and the issue date gives 07.03.2025.
TEST_F(SuiteSearch, MoneyAndDatesFindInvoicesTheIndexDoesNotReturn) {
    publish(SuiteApp::Sorle, "invoice", "i1", "Invoice March",
            R"({"number":"R-7","grossCents":123456,"issueDate":"2025-03-07"})");
    publish(SuiteApp::Sorle, "invoice", "i2", "Invoice April", R"({"grossCents":999})");
    publish(SuiteApp::Sorle, "expense", "e1", "Taxi", R"({"grossCents":12.5,"vendorName":"Cab Co"})");
    EXPECT_EQ(urns(search("1.234,56")), std::vector<std::string>{"brund:sorle/invoice/i1"});
    EXPECT_EQ(urns(search("07.03.2025")), std::vector<std::string>{"brund:sorle/invoice/i1"});
    EXPECT_EQ(urns(search("cab")), std::vector<std::string>{"brund:sorle/expense/e1"});
    // The expense's fractional amount has no money forms; the invoice's 1234 starts with 12.
    EXPECT_EQ(urns(search("12")), std::vector<std::string>{"brund:sorle/invoice/i1"});
}

// The titles are alike, so text rank cannot explain the order. The archived task is the newest of
// the three and would lead if its flag were ignored.
TEST_F(SuiteSearch, ArchivedTasksNeverAndDoneTasksLastAndFirstCut) {
    publish(SuiteApp::Norv, "task", "done", "Ship release", R"({"text":"Ship","done":true})");
    publish(SuiteApp::Norv, "task", "open", "Ship release", R"({"text":"Ship"})");
    publish(SuiteApp::Norv, "task", "arch", "Ship release", R"({"text":"Ship","archived":true})");
    publish(SuiteApp::Norv, "decision", "unread", "Ship release", R"({"done":true})");
    EXPECT_EQ(urns(search("ship", SuiteApp::Core, 3)),
              (std::vector<std::string>{"brund:norv/task/open", "brund:norv/task/done",
                                        "brund:norv/decision/unread"}));
    // A limit of 0 works as 1. The single task place goes to the open one, so done tasks must be
    // moved back before the cut, not after it. The decision keeps its place although its props say
    // done.
    for (unsigned limit : {1u, 0u}) {
        EXPECT_EQ(urns(search("ship", SuiteApp::Core, limit)),
                  (std::vector<std::string>{"brund:norv/task/open", "brund:norv/decision/unread"}));
    }
    EXPECT_EQ(urns(recent(SuiteApp::Core)),
              (std::vector<std::string>{"brund:norv/task/open", "brund:norv/task/done",
                                        "brund:norv/decision/unread"}));
}

// A match in the index is not enough: the words must also occur in what the node itself shows.
// Dana is among the participants, while zebra stands in the search text alone.
TEST_F(SuiteSearch, SearchTextAloneDoesNotMakeAHit) {
    publish(SuiteApp::Quav, "call", "c1", "Weekly sync", R"({"participants":["Dana"]})", std::nullopt,
            "Weekly sync transcript mentions zebra Dana");
    EXPECT_EQ(urns(search("zebra")), std::vector<std::string>{});
    EXPECT_EQ(urns(search("dana")), std::vector<std::string>{"brund:quav/call/c1"});
}

TEST_F(SuiteSearch, LimitIsClampedToFifty) {
    // GCC 12 at -O3 takes the text put before a string for an overlapping copy: a false positive.
#ifndef __clang__
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
    for (int i = 0; i < 52; ++i) publish(SuiteApp::Quav, "contact", "c" + std::to_string(i), "Alex");
#ifndef __clang__
#pragma GCC diagnostic pop
#endif
    // 52 contacts exist, so a size of 50 comes from the clamp and not from running out of nodes.
    // The lower bound is 1, even for a limit of 0.
    EXPECT_EQ(search("alex", SuiteApp::Norv, 80).size(), 50u);
    EXPECT_EQ(recent(SuiteApp::Norv, 80).size(), 50u);
    EXPECT_EQ(recent(SuiteApp::Norv, 0).size(), 1u);
}

// The assistants' search ranks each store on its full-text index alone; what
// it answers must be what joining every match with its node gives: the same
// nodes in the same order, ties in row order, excluded types left out
// before the limit.
TEST_F(SuiteSearch, FullTextSearchAnswersAsTheJoinOfEveryMatch) {
    const char* const texts[] = {"budget plan",        "budget budget", "budget",
                                 "plan budget review", "review",        "budget review budget plan"};
    // Texts and types cycle together, so each text has one type: 0 and 3 are tasks, 1 and 4
    // decisions, 2 and 5 meetings. Norv gets 36 nodes and Wesk the 18 with an even i. Each text
    // occurs six times in a store that has it, which produces the equal scores needed to test
    // ties.
    for (int i = 0; i < 36; ++i) {
        const auto text = std::string(texts[i % 6]);
        const char* type = i % 3 == 0 ? "task" : i % 3 == 1 ? "decision" : "meeting";
        publish(SuiteApp::Norv, type, "n" + std::to_string(i), text);
        if (i % 2 == 0) publish(SuiteApp::Wesk, "timeentry", "w" + std::to_string(i), text);
    }
    auto reader = SuiteReader::open(log.env, dir.path());
    ASSERT_EQ(reader.projections.size(), 2u);
    // Builds the expected list the long way. The query must hold at least one term, since its
    // match expression is dereferenced.
    auto joined = [&](const std::string& query, std::int64_t limit, const std::string& excluded) {
        struct Scored {
            std::string urn;
            double score;
        };
        std::vector<Scored> all;
        for (auto& store : reader.projections) {
            // bm25 gives better matches lower values, so ascending order puts the best first.
            // Taking limit rows from each store is enough, because the merged list cannot use more
            // from any one of them. The excluded types travel as one JSON array, so the statement
            // stays the same for a list of any length.
            auto stmt = store.db->prepare(
                "SELECT n.urn, bm25(nodes_fts) AS score FROM nodes_fts JOIN nodes n ON n.rowid = "
                "nodes_fts.rowid WHERE nodes_fts MATCH ?1 AND n.type NOT IN (SELECT value FROM "
                "json_each(?3)) ORDER BY score ASC LIMIT ?2");
            EXPECT_TRUE(stmt && stmt->bind_all(*search_match_expression(query), limit, excluded));
            while (stmt && stmt->step().value_or(false))
                all.push_back({stmt->row().get_text(0).value(), stmt->row().get_double(1).value()});
        }
        // Stability matters: equal scores stay in the order collected, by store and then by row. A
        // plain sort could swap them and leave the expected order undefined.
        std::stable_sort(all.begin(), all.end(),
                         [](const Scored& a, const Scored& b) { return a.score < b.score; });
        std::vector<std::string> out;
        for (const auto& s : all)
            if (out.size() < static_cast<std::size_t>(limit)) out.push_back(s.urn);
        return out;
    };
    struct Case {
        std::string query;
        std::int64_t limit;
        std::vector<std::string> excluded;
    };
    // Plain budget has 42 matches, 30 in Norv and 12 in Wesk, so a limit of 50 compares them all,
    // while 7, 5, 3 and 1 cut the list. The last case excludes each published type and must find
    // nothing.
    const Case cases[] = {
        {"budget", 50, {}},
        {"budget", 7, {"task", "decision"}},
        {"bud pla", 5, {"task"}},
        {"review", 3, {"meeting"}},
        {"budget review", 50, {"timeentry"}},
        {"plan", 1, {}},
        {"budget", 50, {"task", "decision", "meeting", "timeentry"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query + " " + std::to_string(c.limit));
        Value excluded = Value::array();
        for (const auto& type : c.excluded) excluded.push_back(type);
        auto nodes = graph_fts_search(reader, c.query, c.limit, c.excluded);
        ASSERT_TRUE(nodes) << nodes.error().message();
        std::vector<std::string> got;
        for (const auto& node : *nodes) got.push_back(node.urn.text());
        EXPECT_EQ(got, joined(c.query, c.limit, json::dump(excluded)));
        // Two empty lists would also compare equal, so a case that leaves some type in must find
        // something.
        if (c.excluded.size() < 4) {
            EXPECT_FALSE(got.empty());
        }
    }
}

// Age orders entries within a kind, not across kinds: the contact is newer than both calls and
// still follows them. The limit of 1 likewise keeps one entry of each kind.
TEST_F(SuiteSearch, RecentEntriesNewestFirstPerKind) {
    publish(SuiteApp::Quav, "call", "old", "Old call");
    publish(SuiteApp::Quav, "call", "new", "New call");
    publish(SuiteApp::Quav, "contact", "c", "Contact");
    publish(SuiteApp::Norv, "meeting", "m", "Mine");
    publish(SuiteApp::Quav, "room", "r", "Not a kind");
    EXPECT_EQ(urns(recent()), (std::vector<std::string>{"brund:quav/call/new", "brund:quav/call/old",
                                                        "brund:quav/contact/c"}));
    EXPECT_EQ(urns(recent(SuiteApp::Norv, 1)),
              (std::vector<std::string>{"brund:quav/call/new", "brund:quav/contact/c"}));
}

// Labels come from the core store when the entry's engagement is found there, otherwise from the
// subtitle. Entry a gets its project and organization through e1; d names an engagement that does
// not exist and falls back to Old.
TEST_F(SuiteSearch, TimeEntryLabelsFromTheProjectOrTheSubtitle) {
    ASSERT_TRUE(organization_upsert(core, Organization{"o1", "Acme GmbH", {}, {}, {}, {}, {1, 0}, {1, 0}}));
    ASSERT_TRUE(engagement_upsert(
        core, Engagement{"e1", "Website", "o1", {}, EngagementStatus::Active, {}, {}, {1, 0}, {1, 0}}));
    // 150 seconds become 2 minutes and the -150 below become -2, where rounding down would give
    // -3.
    publish(SuiteApp::Wesk, "timeentry", "a", "Work a", R"({"engagementId":"e1","durationSeconds":150})",
            std::nullopt, "Work a Acme");
    // The project is what follows the first separator, so a second separator stays in the label.
    publish(SuiteApp::Wesk, "timeentry", "b", "Work b", R"({"durationSeconds":-150})",
            "Acme \u00b7 Shop \u00b7 x", "Work b Acme");
    // 12.5 is not a whole number, so the duration stays empty instead of being rounded; a subtitle
    // without a separator gives no project.
    publish(SuiteApp::Wesk, "timeentry", "c", "Work c",
            R"({"durationMinutes":12.5,"startTime":"2025-01-02"})", "Acme");
    publish(SuiteApp::Wesk, "timeentry", "d", "Work d", R"({"engagementId":"gone","durationMinutes":7})",
            "Acme \u00b7 Old");

    std::map<std::string, TimeEntryFacts> facts;
    for (const auto& hit : search("work", SuiteApp::Norv, 10))
        facts[hit.urn] = std::get<TimeEntryFacts>(hit.facts);
    EXPECT_EQ(facts["brund:wesk/timeentry/a"], (TimeEntryFacts{"Website", "Acme GmbH", std::nullopt, 2}));
    EXPECT_EQ(facts["brund:wesk/timeentry/b"],
              (TimeEntryFacts{"Shop \u00b7 x", std::nullopt, std::nullopt, -2}));
    EXPECT_EQ(facts["brund:wesk/timeentry/c"],
              (TimeEntryFacts{std::nullopt, std::nullopt, "2025-01-02", std::nullopt}));
    EXPECT_EQ(facts["brund:wesk/timeentry/d"], (TimeEntryFacts{"Old", std::nullopt, std::nullopt, 7}));
    // Both index the word; only the first has it in its match text, as its client.
    EXPECT_EQ(urns(search("work acme")), std::vector<std::string>{"brund:wesk/timeentry/a"});
}

// An id with a blank or with 161 characters costs the hit its link, not its place in the results.
TEST_F(SuiteSearch, DeepLinksByKindAndOnlyForPlainIds) {
    publish(SuiteApp::Norv, "meeting", "m-1_a", "Kickoff",
            R"({"start":"2025-01-01T09:00:00.000Z","attendees":["A","B"]})");
    publish(SuiteApp::Norv, "meeting", "has blank", "Kickoff");
    publish(SuiteApp::Norv, "meeting", std::string(161, 'a'), "Kickoff");
    // Tasks and decisions link to the meeting named in meetingURN. That meeting need not be
    // published: Gone still gives a link, with its id in lower case.
    publish(SuiteApp::Norv, "task", "t1", "Kickoff prep",
            R"({"text":"x","meetingURN":"brund:norv/meeting/m-1_a"})");
    publish(SuiteApp::Norv, "decision", "d1", "Kickoff rule",
            R"({"text":"x","meetingURN":"brund:norv/meeting/Gone"})");
    publish(SuiteApp::Norv, "task", "t2", "Kickoff alone", R"({"text":"x"})");
    publish(SuiteApp::Wesk, "timeentry", "0f8fad5b-d9cb-469f-a165-70867728950e", "Kickoff hours");
    publish(SuiteApp::Wesk, "timeentry", "plain-id", "Kickoff extra");
    publish(SuiteApp::Sorle, "invoice", "inv9", "Kickoff invoice");
    publish(SuiteApp::Quav, "call", "call1", "Kickoff call");

    std::map<std::string, SearchHit> hits;
    for (auto& hit : search("kickoff", SuiteApp::Core, 10)) hits[hit.urn] = hit;
    // at() throws for a URN that was not found, so an expected nullopt means a hit without a link,
    // not a missing hit.
    auto link = [&](const std::string& urn) { return hits.at(urn).deep_link; };
    EXPECT_EQ(link("brund:norv/meeting/m-1_a"), "norv://meeting?uuid=m-1_a");
    EXPECT_EQ(link("brund:norv/meeting/has blank"), std::nullopt);
    EXPECT_EQ(link("brund:norv/meeting/" + std::string(161, 'a')), std::nullopt);
    EXPECT_EQ(link("brund:norv/task/t1"), "norv://meeting?uuid=m-1_a");
    EXPECT_EQ(link("brund:norv/decision/d1"), "norv://meeting?uuid=gone");
    EXPECT_EQ(link("brund:norv/task/t2"), std::nullopt);
    // An id in UUID form is put in upper case for this link; plain-id is not one and stays as it
    // is.
    EXPECT_EQ(link("brund:wesk/timeentry/0f8fad5b-d9cb-469f-a165-70867728950e"),
              "wesk://timeentry?id=0F8FAD5B-D9CB-469F-A165-70867728950E");
    EXPECT_EQ(link("brund:wesk/timeentry/plain-id"), "wesk://timeentry?id=plain-id");
    EXPECT_EQ(link("brund:sorle/invoice/inv9"), "sorle://invoice?id=inv9");
    EXPECT_EQ(link("brund:quav/call/call1"), std::nullopt);

    EXPECT_EQ(std::get<MeetingFacts>(hits.at("brund:norv/meeting/m-1_a").facts),
              (MeetingFacts{"2025-01-01T09:00:00.000Z", std::nullopt, 2}));
    EXPECT_EQ(std::get<TaskFacts>(hits.at("brund:norv/task/t1").facts),
              (TaskFacts{false, std::nullopt,
                         TaskMeeting{"brund:norv/meeting/m-1_a", "Kickoff", "2025-01-01T09:00:00.000Z"}}));
    const auto& decision = hits.at("brund:norv/decision/d1");
    EXPECT_EQ(decision.kind, "decision");
    // A decision carries the same facts type as a task. When the meeting cannot be found, its URN
    // is still reported and its title and start stay empty.
    EXPECT_EQ(
        std::get<TaskFacts>(decision.facts),
        (TaskFacts{false, std::nullopt, TaskMeeting{"brund:norv/meeting/gone", std::nullopt, std::nullopt}}));
}

TEST_F(SuiteSearch, ContactHitsOfferQuavsSafeContactActions) {
    ASSERT_TRUE(action_registry_upsert(
        core, 1s,
        {RegisteredAction{"quav.knockContact", SuiteApp::Quav, "Knock", "{}", R"({"safe":"yes"})", {1, 0}},
         RegisteredAction{"quav.openContactChat",
                          SuiteApp::Quav,
                          "Chat",
                          "{}",
                          R"({"safe":true,"title":{"de":"Chatten"}})",
                          {1, 0}}}));
    publish(SuiteApp::Quav, "contact", "Ann", "Ann Lee");
    publish(SuiteApp::Quav, "call", "x", "Ann call");

    const auto hits = search("ann");
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].actions, std::vector<HitAction>{});
    EXPECT_EQ(hits[1].actions, (std::vector<HitAction>{{"quav.openContactChat", "Chat", "Chatten",
                                                        std::nullopt, Value{{"contactId", "ann"}}}}));
    // Comparing the whole text also fixes the key order. Facts without a value are written as
    // null, but a hit without actions has no actions key at all.
    EXPECT_EQ(
        search_hits_to_json(hits),
        R"([{"kind":"call","app":"quav","urn":"brund:quav/call/x","title":"Ann call",)"
        R"("facts":{"type":"call","start":null,"durationSeconds":null,"participantCount":0},"deepLink":null},)"
        R"({"kind":"contact","app":"quav","urn":"brund:quav/contact/ann","title":"Ann Lee",)"
        R"("facts":{"type":"contact","status":null,"observedAt":null,"quavRunning":false},"deepLink":null,)"
        R"("actions":[{"actionId":"quav.openContactChat","title":"Chat","titleDe":"Chatten","titleEn":null,)"
        R"("params":{"contactId":"ann"}}]}])");
}

TEST(SearchHitsJson, EveryFactsVariantInItsMemberOrder) {
    auto hit = [](std::string kind, HitFacts facts) {
        return SearchHit{
            std::move(kind), SuiteApp::Sorle, "brund:sorle/x/1", "T", std::move(facts), "s://l", {}};
    };
    const std::vector<SearchHit> hits{
        hit("meeting", MeetingFacts{"s", 60, 2}),
        hit("task", TaskFacts{true, "Ann", std::nullopt}),
        hit("timeentry", TimeEntryFacts{"P", std::nullopt, "s", 5}),
        hit("contact", ContactFacts{ContactStatus::Dnd, "t", true}),
        hit("invoice", InvoiceFacts{"R1", "C", 100, "EUR", "d", "paid"}),
        hit("expense", ExpenseFacts{"V", -5, std::nullopt, "d"}),
    };
    const std::string head = R"({"kind":"%","app":"sorle","urn":"brund:sorle\/x\/1","title":"T","facts":)";
    // Puts the kind in place of the percent sign and turns the six characters of the escaped path
    // into /x/1, since the writer leaves slashes unescaped. The text ends after the link because
    // these hits have no actions.
    auto expected_for = [&](std::string kind, std::string facts) {
        std::string h = head;
        h.replace(h.find('%'), 1, kind);
        h.replace(h.find("\\/x\\/1"), 6, "/x/1");
        return h + facts + R"(,"deepLink":"s://l"})";
    };
    // GCC 12 at -O3 takes the text put before a string for an overlapping copy: a false positive.
#ifndef __clang__
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
    const std::string expected =
        "[" +
        expected_for("meeting", R"({"type":"meeting","start":"s","durationSeconds":60,"attendeeCount":2})") +
        "," + expected_for("task", R"({"type":"task","done":true,"assignee":"Ann","meeting":null})") + "," +
        expected_for("timeentry",
                     R"({"type":"timeEntry","project":"P","client":null,"start":"s","durationMinutes":5})") +
        "," +
        expected_for("contact", R"({"type":"contact","status":"dnd","observedAt":"t","quavRunning":true})") +
        "," +
        expected_for(
            "invoice",
            R"({"type":"invoice","number":"R1","customer":"C","grossCents":100,"currencyCode":"EUR",)"
            R"("issueDate":"d","state":"paid"})") +
        "," +
        expected_for("expense",
                     R"({"type":"expense","vendor":"V","grossCents":-5,"currencyCode":null,"date":"d"})") +
        "]";
#ifndef __clang__
#pragma GCC diagnostic pop
#endif
    EXPECT_EQ(search_hits_to_json(hits), expected);
}

}  // namespace
}  // namespace brund::graph
