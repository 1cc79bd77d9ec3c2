/*
 * Covers the readers for the props JSON of nodes and for contact statuses. Two degrees of
 * strictness meet here: the readers for whole records refuse the text on one bad member, while the
 * key readers take each key by itself and drop only the value they cannot use. The contact tests
 * go from a single entry to a whole file, where an unreadable entry is passed over without losing
 * the others.
 */
#include <gtest/gtest.h>

#include <string>

#include "brund-graph/props.h"

namespace brund::graph {
namespace {

using json::Value;

// Only the props text is set, as the tests depend on nothing else in the node.
GraphNode node_with(std::string props) {
    GraphNode node;
    node.props_json = std::move(props);
    return node;
}

TaskProps task(std::string text, bool done) {
    TaskProps props;
    props.text = std::move(text);
    props.done = done;
    return props;
}

TEST(PropsFromNode, UnreadablePropsGiveNoRecordAtAll) {
    EXPECT_TRUE(meeting_props_from_node(node_with("{}")));
    EXPECT_TRUE(call_props_from_node(node_with("{}")));
    EXPECT_TRUE(invoice_props_from_node(node_with("{}")));
    // A task needs its text, so an empty object gives no record, whereas the three kinds above
    // have only optional members.
    EXPECT_FALSE(task_props_from_node(node_with("{}")));
    // A repeated known key or a fraction in an integer field costs the whole record, not just that
    // field.
    EXPECT_FALSE(meeting_props_from_node(node_with(R"({"title":"a","title":"b"})")));
    EXPECT_FALSE(invoice_props_from_node(node_with(R"({"grossCents":1.5})")));
    // A record may also be an array that gives its fields in order, here text and then done.
    EXPECT_EQ(task_props_from_node(node_with(R"(["Ship it",true])")), task("Ship it", true));
}

TEST(TaskPropsToJson, CompactSortedEscapedAndReadsBack) {
    const TaskProps full{.text = "Send the \"deck\"",
                         .done = true,
                         .archived = false,
                         .assignee = "Ana",
                         .source_quote = "I'll send it",
                         .meeting_urn = "brund:norv/meeting/m1",
                         .transcript_offset_ms = 61000};
    // Keys come out in byte order, not in the order of the fields, and slashes are escaped.
    const std::string text = task_props_to_json(full);
    EXPECT_EQ(text,
              R"({"archived":false,"assignee":"Ana","done":true,"meetingURN":"brund:norv\/meeting\/m1",)"
              R"("sourceQuote":"I'll send it","text":"Send the \"deck\"","transcriptOffsetMs":61000})");
    EXPECT_EQ(task_props_from_json(text), full);
    // Optional fields without a value are left out, but the two flags are written even when false.
    EXPECT_EQ(task_props_to_json(task("x", false)), R"({"archived":false,"done":false,"text":"x"})");
}

// GCC 12 at -O3 takes destroying the cases for a read of an unset optional: a false positive.
#ifndef __clang__
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
TEST(PropsKeys, ReadOneByOneWithLastValueAndFallbacks) {
    struct Case {
        const char* props;
        TimeEntryKeys time;
        ExpenseKeys expense;
        std::optional<std::string> engagement;
    };
    // Whole minutes win over seconds: 30 and 7 give 30 alone, while 1.5 is no integer and lets the
    // 90 seconds through. In the same way expenseDate comes before paymentDate, which is used only
    // in its absence. A value of the wrong type loses just its own key, and of two equal keys the
    // last counts. Text that is not exactly one object gives no keys.
    const Case cases[] = {
        {R"({"startTime":"09:00","durationMinutes":30,"durationSeconds":7,"engagementId":"e1"})",
         {"09:00", 30, std::nullopt},
         {},
         "e1"},
        {R"({"durationMinutes":1.5,"durationSeconds":90,"engagementId":7})",
         {std::nullopt, std::nullopt, 90},
         {},
         {}},
        {R"({"vendorName":"A","category":"c","grossCents":1.5,"currencyCode":"EUR","paymentDate":"d2"})",
         {},
         {"A", "c", std::nullopt, "EUR", "d2"},
         {}},
        {R"({"grossCents":120,"expenseDate":"d1","paymentDate":"d2","engagementId":"a","engagementId":"b"})",
         {},
         {std::nullopt, std::nullopt, 120, std::nullopt, "d1"},
         "b"},
        {R"([{"engagementId":"e"}])", {}, {}, {}},
        {R"({"engagementId":"e"} {})", {}, {}, {}},
        {"", {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.props);
        EXPECT_EQ(time_entry_keys(c.props), c.time);
        EXPECT_EQ(expense_keys(c.props), c.expense);
        EXPECT_EQ(engagement_id_from_props(c.props), c.engagement);
    }
}
#ifndef __clang__
#pragma GCC diagnostic pop
#endif

// The whole text counts: the outer object is level 1, and an array or object
// opened at level 128 leaves the text without keys.
TEST(PropsKeys, ATextNestedBeyond127LevelsHasNoKeys) {
    // Wraps the innermost value from the deepest level out to level 2, with objects at odd levels
    // and arrays at even ones. For a depth of 3 that gives [{"k":1}], and the outer object adds
    // level 1.
    for (int deepest : {127, 128}) {
        std::string inner = "1";
        for (int level = deepest; level > 1; --level)
            inner = (level % 2 ? "{\"k\":" : "[") + inner + (level % 2 ? "}" : "]");
        const std::string props = R"({"engagementId":"e","deep":)" + inner + "}";
        SCOPED_TRACE(deepest);
        // The engagement id stands before the deep part, yet it is lost at 128: a fault later in
        // the text also discards keys already passed.
        EXPECT_EQ(engagement_id_from_props(props).has_value(), deepest == 127);
    }
}

TEST(ContactStatusEntry, ReadsBothFormsAndRefusesTheRest) {
    struct Case {
        const char* json;
        std::optional<ContactStatus> status;
    };
    // An entry is an object or an array of exactly two elements. The status is a name, or an
    // object whose single key is the name and whose value is null. Of two status members the last
    // counts. The time must be present as text, but its format is not checked, so "t" will do.
    const Case cases[] = {
        {R"({"status":"busy","observedAt":"2026-01-01T10:00:00+01:00","x":[]})", ContactStatus::Busy},
        {R"({"status":{"away":null},"observedAt":"t"})", ContactStatus::Away},
        {R"({"status":"busy","status":"dnd","observedAt":"t"})", ContactStatus::Dnd},
        {R"(["dnd","t"])", ContactStatus::Dnd},
        {R"({"status":"available"})", std::nullopt},
        {R"({"status":{"away":1},"observedAt":"t"})", std::nullopt},
        {R"({"status":{"away":null,"busy":null},"observedAt":"t"})", std::nullopt},
        {R"({"status":{},"observedAt":"t"})", std::nullopt},
        {R"({"status":"offline","observedAt":"t"})", std::nullopt},
        {R"({"status":1,"observedAt":"t"})", std::nullopt},
        {R"({"status":"busy","observedAt":null})", std::nullopt},
        {R"(["dnd"])", std::nullopt},
        {R"(["dnd","t","x"])", std::nullopt},
        {R"("busy")", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto entry = contact_status_entry_from_json(Value::parse(c.json));
        // Stops at a mismatch, because the check below reads the expected status whenever an entry
        // was read.
        ASSERT_EQ(entry.has_value(), c.status.has_value());
        if (entry) {
            EXPECT_EQ(entry->status, *c.status);
        }
    }
    EXPECT_EQ(
        contact_status_entry_from_json(Value::parse(R"({"status":"offline","observedAt":"t"})")).error(),
        "unknown variant `offline`, expected one of `available`, `dnd`, `busy`, `away`");
}

TEST(ContactStatuses, OnlyVersionOneAndLowerCaseKeysWhereTheLastReadableWins) {
    // "Bob" and "bob" become one key, and the later entry with t2 replaces t1. "Ann" is
    // unreadable, so it does not displace the entry read from "ANN".
    const std::string entries = R"({"Bob":["busy","t1"],"bob":["away","t2"],"ANN":["dnd","t3"],"Ann":"bad",)"
                                R"("cy":{"status":"available","observedAt":"t4"}})";
    const auto statuses = contact_statuses_from_file_bytes(R"({"version":1,"contacts":)" + entries + "}");
    const std::map<std::string, ContactStatusEntry> expected{
        {"ann", {ContactStatus::Dnd, "t3"}},
        {"bob", {ContactStatus::Away, "t2"}},
        {"cy", {ContactStatus::Available, "t4"}},
    };
    EXPECT_EQ(statuses, expected);

    // Another version, a missing version, and missing or null contacts each give an empty map
    // instead of an error.
    EXPECT_EQ(contact_statuses_from_file_bytes(R"({"version":2,"contacts":)" + entries + "}"),
              (std::map<std::string, ContactStatusEntry>{}));
    EXPECT_EQ(contact_statuses_from_file_bytes(R"({"contacts":)" + entries + "}"),
              (std::map<std::string, ContactStatusEntry>{}));
    EXPECT_EQ(contact_statuses_from_file_bytes(R"({"version":1})"),
              (std::map<std::string, ContactStatusEntry>{}));
    EXPECT_EQ(contact_statuses_from_file_bytes(R"({"version":1,"contacts":null})"),
              (std::map<std::string, ContactStatusEntry>{}));
}

}  // namespace
}  // namespace brund::graph
