/*
 * Checks the tools that list projects, list nodes and sum up billable time, by writing real stores
 * into a temporary folder and comparing the JSON text they answer. Organizations and engagements
 * go into the core store, time entries into the Wesk projection store, and the tools join the two
 * by the ids in an entry's props. The fixture's helpers fill the stores first; each tool call then
 * gets the same environment and folder and reads what was written.
 */
#include "brund-mcp/project_tools.h"

#include <gtest/gtest.h>

#include "brund-graph/catalog.h"
#include "brund-graph/nodes.h"
#include "brund-graph/store.h"
#include "brund-test/log_capture.h"
#include "brund-test/temp_dir.h"

namespace brund::mcp {
namespace {

using brund::test::TempDir;
using graph::Engagement;
using graph::EngagementStatus;
using graph::GraphNode;
using graph::Organization;
using json::Value;

TEST(ProjectTools, EmptyContainerAnswersEmptyLists) {
    TempDir dir;
    const Env env = Env::for_test();
    SensitiveAccess access;
    // A container without data is a normal answer, not an error: lists come back empty, and the
    // summary still carries its four keys so that a reader need not test for them.
    EXPECT_EQ(mcp_list_projects(env, dir.path(), access, true).value(), "[]");
    EXPECT_EQ(mcp_list_nodes(env, dir.path(), access, "timeentry", 200).value(), "[]");
    EXPECT_EQ(json::parse(engagement_billing_summary(env, dir.path()).value()).value(),
              (Value{{"rateMissing", Value::array()},
                     {"ready", Value::array()},
                     {"scanned", 0},
                     {"unassigned", Value::array()}}));
}

TEST(ProjectTools, NumbersReadAsSaturatedIntegers) {
    struct Case {
        const char* json;
        std::optional<std::int64_t> expected;
    };
    // Fractions are cut toward zero, so 90.9 gives 90 and -90.9 gives -90. Values outside the
    // range clamp to the nearest end, including 18446744073709551615, which fits an unsigned
    // 64-bit integer but not a signed one. Strings, booleans and null are not converted, not even
    // "90".
    const Case cases[] = {
        {"90", 90},
        {"90.9", 90},
        {"-90.9", -90},
        {"1e30", INT64_MAX},
        {"-1e30", INT64_MIN},
        {"18446744073709551615", INT64_MAX},
        {"\"90\"", std::nullopt},
        {"true", std::nullopt},
        {"null", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(json_value_as_i64(json::parse(c.json).value()), c.expected) << c.json;
}

// Member order matters: core is opened from log and dir, so both must be declared before it. The
// ASSERT in a helper returns from that helper alone; the test body goes on after a failed write,
// so the first reported failure is the one to read.
struct Projects : ::testing::Test {
    TempDir dir;
    brund::test::EnvLog log;
    graph::CoreStore core = graph::CoreStore::open(log.env, dir.path()).value();
    std::int64_t clock = 1000;

    void org(std::string id, std::string name) {
        ASSERT_TRUE(graph::organization_upsert(core, Organization{id, name, {}, {}, {}, {}, {1, 0}, {1, 0}}));
    }
    void project(std::string id, std::string title, std::optional<std::string> org_id,
                 std::optional<double> rate, EngagementStatus status = EngagementStatus::Active) {
        ASSERT_TRUE(graph::engagement_upsert(
            core, Engagement{id, title, org_id, {}, status, rate, "EUR", {1, 0}, {1, 0}}));
    }
    void entry(std::string id, std::string props) {
        auto store = graph::ProjectionStore::open(log.env, dir.path(), SuiteApp::Wesk).value();
        // Gives each entry its own time, starting at 1001, so that no two entries in a test share
        // a timestamp.
        ++clock;
        GraphNode node{Urn::make(SuiteApp::Wesk, "timeentry", id),
                       "timeentry",
                       SuiteApp::Wesk,
                       "Entry " + id,
                       std::nullopt,
                       UtcTime{clock, 0},
                       std::move(props),
                       "",
                       UtcTime{clock, 0}};
        ASSERT_TRUE(graph::nodes_publish_checked(store, node));
    }
    // Goes through the tool's JSON text and parses it again, so comparisons don't depend on
    // spacing in the text.
    Value summary() { return json::parse(engagement_billing_summary(log.env, dir.path()).value()).value(); }
};

TEST_F(Projects, ProjectsWithClientRateAndStatus) {
    org("o1", "Acme");
    project("e1", "Alpha", "o1", 120.0);
    project("e2", "Beta", "nobody", 87.5, EngagementStatus::Archived);
    project("e3", "Gamma", std::nullopt, std::nullopt);
    SensitiveAccess access{.show_financial = true};
    // With the active-only flag set, the archived e2 is left out. Missing values drop their key
    // instead of showing null: e3 has neither client nor hourlyRate.
    EXPECT_EQ(json::parse(mcp_list_projects(log.env, dir.path(), access, true).value()).value(),
              (Value::array({Value{{"client", "Acme"},
                                   {"hourlyRate", 120},
                                   {"id", "e1"},
                                   {"name", "Alpha"},
                                   {"status", "active"}},
                             Value{{"id", "e3"}, {"name", "Gamma"}, {"status", "active"}}})));
    const Value all = json::parse(mcp_list_projects(log.env, dir.path(), access, false).value()).value();
    ASSERT_EQ(all.size(), 3u);
    // The organization id "nobody" matches no stored organization, so e2 has no client key, yet
    // the project is still listed.
    EXPECT_EQ(all[1], (Value{{"hourlyRate", 87.5}, {"id", "e2"}, {"name", "Beta"}, {"status", "archived"}}));
    // The rate is stored as the double 120.0 but must be written as the integer 120, while 87.5
    // keeps its fraction. The type is checked here because comparing values may not tell the two
    // apart.
    EXPECT_TRUE(all[0]["hourlyRate"].is_number_integer());
}

TEST_F(Projects, RatesAreWithheldUnlessMoneyMayBeShown) {
    project("e1", "Alpha", std::nullopt, 120.0);
    project("e3", "Gamma", std::nullopt, std::nullopt);
    SensitiveAccess access;
    // The redacted note replaces hourlyRate just where a rate exists. Gamma has none and gets no
    // note, so a reader can tell "withheld" from "not set".
    const Value listed = json::parse(mcp_list_projects(log.env, dir.path(), access, true).value()).value();
    EXPECT_EQ(listed, (Value::array({Value{{"id", "e1"},
                                           {"name", "Alpha"},
                                           {"redacted", std::string(financial_withheld_text)},
                                           {"status", "active"}},
                                     Value{{"id", "e3"}, {"name", "Gamma"}, {"status", "active"}}})));
    // The access object is also an output: the listing records in it that it came across financial
    // data, even though the rate was withheld.
    EXPECT_TRUE(access.met_financial);
}

TEST_F(Projects, TimeEntriesNameTheirProjectAndClient) {
    org("o1", "Acme");
    org("o2", "Other");
    project("e1", "Alpha", "o1", 100.0);
    project("e0", "", "o1", 100.0);
    // Entry a names organization o2 itself, but its engagement belongs to o1, and the engagement's
    // client wins. Entry b has no engagement, so its own orgId decides. Entry c points to an
    // engagement with an empty title: the project name is left out, but the client is still found
    // through it.
    entry("a", R"({"engagementId":"e1","orgId":"o2"})");
    entry("b", R"({"orgId":"o2"})");
    entry("c", R"({"engagementId":"e0"})");
    SensitiveAccess access;
    const Value nodes =
        json::parse(mcp_list_nodes(log.env, dir.path(), access, "timeentry", 10).value()).value();
    // Keyed by URN so that the checks don't depend on the order in which nodes are listed.
    std::map<std::string, Value> by_urn;
    for (const auto& n : nodes) by_urn[n["urn"]] = n;
    const Value a = by_urn["brund:wesk/timeentry/a"];
    EXPECT_EQ(a["projectName"], "Alpha");
    EXPECT_EQ(a["client"], "Acme");
    const Value b = by_urn["brund:wesk/timeentry/b"];
    EXPECT_FALSE(b.contains("projectName"));
    EXPECT_EQ(b["client"], "Other");
    EXPECT_FALSE(by_urn["brund:wesk/timeentry/c"].contains("projectName"));
    EXPECT_EQ(by_urn["brund:wesk/timeentry/c"]["client"], "Acme");

    // The last argument caps the number of nodes: three entries exist, 1 returns one of them, and
    // 0 returns an empty list rather than meaning "no limit".
    EXPECT_EQ(json::parse(mcp_list_nodes(log.env, dir.path(), access, "timeentry", 1).value()).value().size(),
              1u);
    EXPECT_EQ(mcp_list_nodes(log.env, dir.path(), access, "timeentry", 0).value(), "[]");
}

TEST_F(Projects, SummarySumsBillableUninvoicedTimePerEngagementAndCurrency) {
    org("o1", "Acme");
    project("e1", "Alpha", "o1", 100.0);
    // Supplies a true billable flag and the organization o1. Entries 6 and 9 are written out in
    // full because they need another billable value, and 6 must also lack an orgId.
    auto props = [](std::string rest) { return R"({"billable":true,"orgId":"o1",)" + rest + "}"; };
    // Cents are minutes times hourly cents over 60, rounded for each entry before adding. Entry 1
    // gives 1 * 10000 / 60 = 166.67, so 167; entry 2 gives 30 * 3 / 60 = 1.5, so 2. Together that
    // is 169; rounding the sum 168.17 once would give 168. The rate comes from the entry, not from
    // the project's 100.0.
    entry("1",
          props(R"("engagementId":"e1","currencyCode":"EUR","billedMinutes":1,"effectiveRateCents":10000)"));
    entry("2",
          props(R"("engagementId":"e1","currencyCode":"EUR","billedMinutes":30,"effectiveRateCents":3)"));
    // A negative half rounds away from zero: -30 * 3 / 60 = -1.5 becomes -2. The other currency
    // puts it in a group of its own under the same engagement.
    entry("3",
          props(R"("engagementId":"e1","currencyCode":"CHF","billedMinutes":-30,"effectiveRateCents":3)"));
    // An empty invoiceRef counts as not invoiced, and 90.9 minutes are cut to 90, giving 90 cents.
    // Without an engagementId the entry goes to the group marked with a dash, which has no project
    // name and no client even though the entry names o1.
    entry("4", props(R"("currencyCode":"EUR","billedMinutes":90.9,"effectiveRateCents":60,"invoiceRef":"")"));
    entry("5", props(R"("currencyCode":"EUR","billedMinutes":60,"effectiveRateCents":0)"));
    // The number 1 is accepted as billable, whereas the string "true" in entry 9 gets that entry
    // into no list. Without its own orgId this entry is unassigned, although engagement e1 belongs
    // to o1.
    entry(
        "6",
        R"({"billable":1,"engagementId":"e1","currencyCode":"EUR","billedMinutes":60,"effectiveRateCents":9})");
    entry("7", props(R"("currencyCode":"EUR","billedMinutes":"90","effectiveRateCents":60)"));
    entry("8",
          props(R"("currencyCode":"EUR","billedMinutes":60,"effectiveRateCents":60,"invoiceRef":"R-1")"));
    entry(
        "9",
        R"({"billable":"true","orgId":"o1","currencyCode":"EUR","billedMinutes":5,"effectiveRateCents":5})");
    entry("10", props(R"("currencyCode":"","billedMinutes":5,"effectiveRateCents":5)"));

    // Arrays compare in order, so the groups must come as e1 with CHF, e1 with EUR, then the dash.
    // Six entries show up in the lists while scanned is 8, so two that appear nowhere are still
    // counted. Entry 5, with a rate of 0, is reported as missing its rate instead of adding 0
    // cents.
    const Value expected{
        {"rateMissing", Value::array({"brund:wesk/timeentry/5"})},
        {"ready", Value::array({
                      Value{{"client", "Acme"},
                            {"currency", "CHF"},
                            {"engagementId", "e1"},
                            {"entryCount", 1},
                            {"projectName", "Alpha"},
                            {"readyCents", -2},
                            {"readyMinutes", -30}},
                      Value{{"client", "Acme"},
                            {"currency", "EUR"},
                            {"engagementId", "e1"},
                            {"entryCount", 2},
                            {"projectName", "Alpha"},
                            {"readyCents", 169},
                            {"readyMinutes", 31}},
                      Value{{"currency", "EUR"},
                            {"engagementId", "\u2014"},
                            {"entryCount", 1},
                            {"readyCents", 90},
                            {"readyMinutes", 90}},
                  })},
        {"scanned", 8},
        {"unassigned", Value::array({"brund:wesk/timeentry/6"})},
    };
    EXPECT_EQ(summary(), expected);
}

}  // namespace
}  // namespace brund::mcp
