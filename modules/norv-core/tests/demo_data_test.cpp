/*
 * Holds the embedded demo document to its content rules and pins which JSON texts
 * decode_demo_document takes or refuses. The first test walks the English and German lists in
 * step, with the English entry at each index as the reference for both languages. The second
 * builds its texts with meeting(), which makes one entry, and document(), which wraps it, so that
 * a case can vary one part of an otherwise valid text.
 */
#include "norv-core/demo_data.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using namespace norv;

TEST(DemoData, EmbeddedDocumentHasItsShape) {
    auto doc = decode_demo_document(embedded_demo_document);
    ASSERT_TRUE(doc) << doc.error();
    EXPECT_EQ(doc->people.size(), 3u);
    // Both sizes stop the test on a mismatch, because the loop below indexes both lists up to 4.
    ASSERT_EQ(doc->en.size(), 5u);
    ASSERT_EQ(doc->de.size(), 5u);
    // Collects year, month and day of each start; five entries after the loop mean that no two
    // meetings share a day.
    std::set<std::array<std::int32_t, 3>> days;
    for (std::size_t i = 0; i < 5; ++i) {
        for (const auto* list : {&doc->en, &doc->de}) {
            const DemoMeeting& m = (*list)[i];
            EXPECT_EQ(m.uuid, doc->en[i].uuid);
            EXPECT_EQ(m.start, doc->en[i].start);
            EXPECT_EQ(m.start[4], 0) << m.title;  // full hours
            EXPECT_GE(m.minutes, 25);
            EXPECT_LE(m.minutes, 45);
            EXPECT_TRUE(m.summary.starts_with("## ")) << m.title;
            EXPECT_GE(m.summary.size(), 380u) << m.title;
            EXPECT_LE(m.summary.size(), 560u) << m.title;
            EXPECT_GE(m.lines.size(), 8u);
            EXPECT_LE(m.lines.size(), 9u);
            // Must stop the test here, since the next line reads the first speaker.
            ASSERT_GE(m.speakers.size(), 2u);
            EXPECT_EQ(m.speakers[0].first, "me");
            // Exactly one decision among two to four actions leaves one to three tasks. A decision
            // has no assignee and a task must have one.
            int decisions = 0;
            for (const auto& a : m.actions) {
                if (a.kind == "decision") {
                    ++decisions;
                    EXPECT_FALSE(a.assignee) << a.text;
                } else {
                    EXPECT_EQ(a.kind, "task");
                    EXPECT_TRUE(a.assignee) << a.text;
                }
            }
            EXPECT_EQ(decisions, 1) << m.title;
            EXPECT_GE(m.actions.size(), 2u);
            EXPECT_LE(m.actions.size(), 4u);
        }
        days.insert({doc->en[i].start[0], doc->en[i].start[1], doc->en[i].start[2]});
        if (i > 0) {
            EXPECT_LT(doc->en[i].start, doc->en[i - 1].start) << "newest first";
        }
        // A UUID's text form has 36 characters, so the entries may differ from the first one only
        // in the last.
        EXPECT_EQ(doc->en[i].uuid.substr(0, 35), doc->en[0].uuid.substr(0, 35));
    }
    EXPECT_EQ(days.size(), 5u);
    EXPECT_NE(doc->en[0].title, doc->de[0].title);
}

// The arguments are spliced in as raw JSON, so extra has to bring its own leading comma. One
// action lacks the assignee key and the other sets it to null, which the end of ReaderRules relies
// on.
std::string meeting(const std::string& start, const std::string& speakers = R"([["me","Du"]])",
                    const std::string& extra = "") {
    return R"({"uuid":"u","title":"t","template":"general","start":)" + start +
           R"(,"minutes":30,"attendees":[],"speakers":)" + speakers +
           R"(,"lines":[],"summary":"s","actions":[{"kind":"task","text":"x"},{"kind":"decision","text":"y","assignee":null}])" +
           extra + "}";
}

std::string document(const std::string& m) {
    return R"({"people":[],"en":[)" + m + R"(],"de":[]})";
}

TEST(DemoData, ReaderRules) {
    // 2147483648 is one more than a signed 32-bit integer holds. In the array form values stand by
    // position: an entry that stops before its actions is refused, while an action may leave out
    // its trailing assignee.
    struct Case {
        const char* label;
        std::string text;
        bool decodes;
    } cases[] = {
        {"valid", document(meeting("[2026,3,1,9,0]")), true},
        {"extra key", document(meeting("[2026,3,1,9,0]", R"([["me","Du"]])", R"(,"colour":{"a":1})")), true},
        {"four numbers", document(meeting("[2026,3,1,9]")), false},
        {"six numbers", document(meeting("[2026,3,1,9,0,0]")), false},
        {"start beyond 32 bits", document(meeting("[2147483648,3,1,9,0]")), false},
        {"pair with three", document(meeting("[2026,3,1,9,0]", R"([["me","Du","x"]])")), false},
        {"pair with number", document(meeting("[2026,3,1,9,0]", R"([["me",1]])")), false},
        {"minutes fraction",
         document(
             R"({"uuid":"u","title":"t","template":"g","start":[1,1,1,1,1],"minutes":1.5,"attendees":[],"speakers":[],"lines":[],"summary":"s","actions":[]})"),
         false},
        {"array form", document(R"(["u","t","g",[1,1,1,1,1],5,[],[],[],"s",[["task","x"]]])"), true},
        {"short array form", document(R"(["u","t","g",[1,1,1,1,1],5,[],[],[],"s"])"), false},
        {"duplicate key", R"({"people":[],"people":[],"en":[],"de":[]})", false},
        {"missing de", R"({"people":[],"en":[]})", false},
        {"empty actions",
         document(
             R"({"uuid":"u","title":"t","template":"g","start":[1,1,1,1,1],"minutes":1,"attendees":[],"speakers":[],"lines":[],"summary":"s","actions":[]})"),
         true},
    };
    for (const auto& c : cases) {
        auto doc = decode_demo_document(c.text);
        // The error is added to the message only when decoding failed, as a decoded result has
        // none to read.
        EXPECT_EQ(doc.has_value(), c.decodes) << c.label << (doc ? "" : ": " + doc.error());
    }
    auto doc = decode_demo_document(document(meeting("[2026,3,1,9,0]")));
    EXPECT_FALSE(doc->en[0].actions[0].assignee);
    EXPECT_FALSE(doc->en[0].actions[1].assignee);
}

}  // namespace
