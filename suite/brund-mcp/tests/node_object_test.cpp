/*
 * Checks how node_redact turns a graph node into a JSON object and when it holds content back.
 * Each test builds its input with node(), passes it in along with a SensitiveAccess and compares
 * the resulting JSON. SensitiveAccess carries data both ways: the show flags go in, and the met
 * flags come back saying which sensitive kind was seen.
 */
#include "brund-mcp/node_object.h"

#include <gtest/gtest.h>

namespace brund::mcp {
namespace {

using graph::GraphNode;
using json::Value;

GraphNode node(SuiteApp app, std::string type, std::string props = R"({"grossCents":100})") {
    GraphNode n;
    n.urn = Urn::make(app, type, "ID1");
    n.type = type;
    n.app = app;
    n.title = "Title";
    n.subtitle = "Sub 1.200 EUR";
    n.timestamp = UtcTime{1741080600, 123'456'789};
    n.props_json = std::move(props);
    return n;
}

TEST(NodeRedact, ShowsTheNodeObjectInKeyOrder) {
    SensitiveAccess access;
    const Value object = node_redact(access, node(SuiteApp::Wesk, "timeentry"));
    EXPECT_EQ(json::dump(object),
              R"({"app":"wesk","props":{"grossCents":100},"subtitle":"Sub 1.200 EUR",)"
              R"("timestamp":"2025-03-04T09:30:00.123Z","title":"Title","type":"timeentry",)"
              R"("urn":"brund:wesk/timeentry/id1"})");
    EXPECT_FALSE(access.met_financial || access.met_meeting);

    // Props that don't parse and a missing subtitle leave their keys out entirely, instead of
    // printing null.
    GraphNode plain = node(SuiteApp::Quav, "call", "not json");
    plain.subtitle.reset();
    // 999.6 ms rounds up to 1000 ms, so the carry must reach the seconds: 09:30:00 prints as
    // 09:30:01.000Z.
    plain.timestamp = UtcTime{1741080600, 999'600'000};
    EXPECT_EQ(json::dump(node_redact(access, plain)),
              R"({"app":"quav","timestamp":"2025-03-04T09:30:01.000Z","title":"Title","type":"call",)"
              R"("urn":"brund:quav/call/id1"})");
}

TEST(NodeRedact, WithholdsEachSensitiveKindUnlessItsFlagAllows) {
    struct Case {
        std::string type;
        bool financial;
        bool meeting;
    };
    // Types match exactly: "Invoice" and "invoices" count as ordinary, although "invoice" is
    // financial.
    const Case cases[] = {
        {"offer", true, false},    {"asset", true, false},     {"invoice", true, false},
        {"expense", true, false},  {"task", false, true},      {"decision", false, true},
        {"Invoice", false, false}, {"invoices", false, false}, {"meeting", false, false},
        {"contact", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        for (bool show_financial : {false, true}) {
            for (bool show_meeting : {false, true}) {
                // Built anew for each combination, since a met flag left over from one case would
                // spoil the next.
                SensitiveAccess access{show_financial, show_meeting, false, false};
                const Value object = node_redact(access, node(SuiteApp::Sorle, c.type));
                // The met flags report the kind even when its show flag lets the content through.
                EXPECT_EQ(access.met_financial, c.financial);
                EXPECT_EQ(access.met_meeting, c.meeting);
                const bool withheld = (c.financial && !show_financial) || (c.meeting && !show_meeting);
                EXPECT_EQ(object.contains("redacted"), withheld);
                EXPECT_EQ(object.contains("props"), !withheld);
                EXPECT_EQ(object.contains("subtitle"), !withheld);
                // A withheld meeting kind also blanks the title but keeps the key; a withheld
                // financial kind keeps its title.
                EXPECT_EQ(object["title"], withheld && c.meeting ? "" : "Title");
                EXPECT_TRUE(object.contains("timestamp"));
                if (withheld) {
                    EXPECT_EQ(object["redacted"],
                              c.financial ? financial_withheld_text : meeting_withheld_text);
                }
            }
        }
    }
    EXPECT_EQ(financial_withheld_text.size(), 165u);
    EXPECT_EQ(meeting_withheld_text.size(), 163u);
}

TEST(NodeRedact, WithheldNodeWithUnreadablePropsStillSaysWhy) {
    SensitiveAccess access;
    const Value object = node_redact(access, node(SuiteApp::Norv, "task", "{"));
    EXPECT_EQ(object["redacted"], meeting_withheld_text);
    EXPECT_FALSE(object.contains("props"));
}

}  // namespace
}  // namespace brund::mcp
