/*
 * Feeds JSON texts to the readers for webhooks, transcript segments, templates, conversation
 * history and enumerations, and checks the records or the exact error texts that come back. Every
 * text is first parsed to a JSON value, so what is tested is the shape of the data and not JSON
 * syntax. Refusals of the two larger inputs are tables of text and error run through parameterised
 * tests, while the smaller readers are checked in place.
 */
#include "norv-core/record_input.h"

#include <gtest/gtest.h>

#include "brund-json/json.h"
#include "brund-test/case_name.h"

namespace {

using namespace norv;

// The text must be valid JSON, because the parse result is dereferenced straight away. A case with
// broken syntax would not reach the reader it is meant to test.
brund::json::Value json(const char* text) {
    return *brund::json::parse(text);
}

struct Refusal {
    const char* json;
    const char* error;
};

// gtest finds this by argument type and prints the JSON text of a failing case instead of the raw
// contents of the struct.
void PrintTo(const Refusal& c, std::ostream* os) {
    *os << c.json;
}

TEST(WebhookInput, DefaultsForAbsentKeys) {
    auto input = read_webhook_input(json(R"({"url":"https://h/x","events":[],"enabled":true})"));
    ASSERT_TRUE(input) << input.error();
    // The input gives just the URL, the events and the enabled flag. The other values are what
    // absent keys turn into: nothing, an empty string, and at the end nothing, 3 and 30000.
    EXPECT_EQ(*input, (WebhookInput{std::nullopt, "", "https://h/x", {}, true, std::nullopt, 3, 30000}));
    auto empty_secret =
        read_webhook_input(json(R"({"url":"u","events":["task_created"],"enabled":false,"secret":""})"));
    ASSERT_TRUE(empty_secret);
    // An empty secret stays a present, empty string and is not folded into the "no secret" value
    // of the first input.
    EXPECT_EQ(empty_secret->secret, std::optional<std::string>(""));
}

class WebhookInputRefusal : public testing::TestWithParam<Refusal> {};

TEST_P(WebhookInputRefusal, NamesTheProblem) {
    auto input = read_webhook_input(json(GetParam().json));
    ASSERT_FALSE(input);
    EXPECT_EQ(input.error(), GetParam().error);
}

// A default stands in for an absent key but not for a null one: retryAttempts and name may be left
// out, yet null is a type error for both. The first case lacks events as well as url, and url is
// the one reported.
INSTANTIATE_TEST_SUITE_P(
    Cases, WebhookInputRefusal,
    testing::Values(Refusal{R"({"enabled":true})", "missing field `url`"},
                    Refusal{R"({"url":"u","events":[],"enabled":true,"retryAttempts":null})",
                            "invalid type: null, expected i64"},
                    Refusal{R"({"url":"u","events":[],"enabled":true,"name":null})",
                            "invalid type: null, expected a string"},
                    Refusal{R"({"url":"u","events":[1],"enabled":true})",
                            "invalid type: integer `1`, expected a string"},
                    Refusal{R"({"url":"u","events":[],"enabled":"yes"})",
                            "invalid type: string \"yes\", expected a boolean"},
                    Refusal{R"("hook")", "invalid type: string \"hook\", expected struct WebhookInput"}),
    brund::test::CaseName());

TEST(TranscriptSegments, ReadNumbersAndWords) {
    // The first segment has no id, a negative start, a whole number as confidence and an unknown
    // key, which is ignored. The second has null for id and words, and the third has an id and an
    // empty word list.
    auto segments = read_transcript_segments(json(
        R"([{"meetingId":1,"speakerLabel":"me","startMs":-20,"endMs":5,"text":"a","confidence":1,"extra":{"x":1}},)"
        R"({"id":null,"meetingId":1,"speakerLabel":"me","startMs":0,"endMs":5,"text":"b","words":null},)"
        R"({"id":9,"meetingId":1,"speakerLabel":"me","startMs":0,"endMs":5,"text":"c","words":[]}])"));
    ASSERT_TRUE(segments) << segments.error();
    ASSERT_EQ(segments->size(), 3u);
    EXPECT_EQ((*segments)[0].start_ms, -20);
    EXPECT_EQ((*segments)[0].confidence, 1.0f);
    EXPECT_FALSE((*segments)[0].id);
    EXPECT_FALSE((*segments)[1].words);
    // Absent words and null words both read as no list. The empty array of the third segment must
    // stay a list that is present, so the two states can be told apart.
    EXPECT_FALSE((*segments)[0].words);
    ASSERT_TRUE((*segments)[2].words);
    EXPECT_TRUE((*segments)[2].words->empty());
    EXPECT_EQ((*segments)[2].id, 9);
}

class SegmentRefusal : public testing::TestWithParam<Refusal> {};

TEST_P(SegmentRefusal, NamesTheProblem) {
    auto segments = read_transcript_segments(json(GetParam().json));
    ASSERT_FALSE(segments);
    EXPECT_EQ(segments.error(), GetParam().error);
}

// 9223372036854775808 is one more than the largest 64-bit signed integer, so it is refused as a
// bad value, while 1.5 is refused as a bad type. The third case lacks both speakerLabel and text
// and reports speakerLabel. In the fourth the fault lies inside a word, and its message comes out
// without any path to that word.
INSTANTIATE_TEST_SUITE_P(
    Cases, SegmentRefusal,
    testing::Values(
        Refusal{R"([{"meetingId":1,"speakerLabel":"me","startMs":1.5,"endMs":5,"text":"a"}])",
                "invalid type: floating point `1.5`, expected i64"},
        Refusal{R"([{"meetingId":1,"speakerLabel":"me","startMs":9223372036854775808,"endMs":5,"text":"a"}])",
                "invalid value: integer `9223372036854775808`, expected i64"},
        Refusal{R"([{"meetingId":1,"startMs":0,"endMs":5}])", "missing field `speakerLabel`"},
        Refusal{
            R"([{"meetingId":1,"speakerLabel":"me","startMs":0,"endMs":5,"text":"a","words":[{"text":"a","startMs":0}]}])",
            "missing field `endMs`"},
        Refusal{R"({"meetingId":1})", "invalid type: map, expected a sequence"}),
    brund::test::CaseName());

TEST(Template, SectionsMayBeEmptyButContextIsRequired) {
    auto tmpl = read_template(json(R"({"id":"t","name":"T","context":"c","sections":[]})"));
    ASSERT_TRUE(tmpl) << tmpl.error();
    EXPECT_TRUE(tmpl->sections.empty());
    EXPECT_EQ(read_template(json(R"({"id":"t","name":"T","sections":[]})")).error(),
              "missing field `context`");
    auto full = read_template(
        json(R"({"id":"t","name":"T","context":"c","sections":[{"title":"A","instruction":"B"}]})"));
    ASSERT_TRUE(full);
    EXPECT_EQ(full->sections, (std::vector<TemplateSection>{{"A", "B"}}));
}

TEST(History, OneBadTurnFailsTheWholeList) {
    EXPECT_EQ(read_conversation_history(json(R"([{"question":"q","answer":"a"}])"))->size(), 1u);
    // The first turn is the one that was just read without trouble, so the failure comes from the
    // second, and no shortened list is returned in its place.
    EXPECT_EQ(read_conversation_history(json(R"([{"question":"q","answer":"a"},{"question":"q"}])")).error(),
              "missing field `answer`");
}

TEST(Enumerations, AcceptOnlyTheirTexts) {
    EXPECT_EQ(read_action_item_kind(json(R"("decision")")), ActionItemKind::Decision);
    // A variant may be given as a bare string or as an object with the variant as its key and null
    // as its value.
    EXPECT_EQ(read_action_item_kind(json(R"({"task":null})")), ActionItemKind::Task);
    // Variants match by exact case, so "Task" is unknown. With two choices the message joins them
    // by "or"; the longer list of model ids below is introduced by "expected one of".
    EXPECT_EQ(read_action_item_kind(json(R"("Task")")).error(),
              "unknown variant `Task`, expected `task` or `decision`");
    EXPECT_EQ(read_model_id(json(R"("streamingNemotron")")), ModelId::StreamingNemotron);
    EXPECT_EQ(read_model_id(json(R"("parakeet")")).error(),
              "unknown variant `parakeet`, expected one of `parakeetTdtV3`, `whisperTurbo`, `sileroVad`, "
              "`pyannoteSegmentation`, `speakerEmbedding`, `streamingNemotron`");
}

}  // namespace
