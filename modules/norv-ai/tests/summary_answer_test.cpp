/*
 * Checks the path from a model's raw answer to a summary: finding JSON objects in prose, reading
 * one as the payload, and rendering a sectioned answer as Markdown. Free answers are searched for
 * candidates and report the problem of the last one, while sectioned answers must be a single JSON
 * value that matches the template. The tests compare exact texts and error values, so a change in
 * wording or in column counting shows up here. The tool definition is held against a stored golden
 * text.
 */
#include "norv-ai/summary_answer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brund-json/json.h"
#include "brund-test/golden.h"
#include "repeat_text.h"

namespace norv::ai {
namespace {

using brund::ai::AiError;

// The braces and escaped quotes inside the Markdown would mislead a search that ignored JSON
// strings.
constexpr std::string_view good_object =
    R"({"summary_markdown":"## Notes\nAll {fine} \"here\"","action_items":[{"kind":"task","text":"Send deck","assignee":"Ana","source_quote":"send the deck"}]})";

using test::repeat;

TEST(ExtractJsonObjects, FindsBalancedObjectsOutsideStrings) {
    struct Case {
        std::string text;
        std::vector<std::string_view> objects;
    };
    // Only the outermost object of a nest is returned. When an outer brace never closes, the
    // search goes on behind it, which is how {"done":true} is found. In the last row the two
    // backslashes are one escaped backslash, so the quote after them ends the string and the next
    // brace closes the object.
    const Case cases[] = {
        {"no braces", {}},
        {R"(a {"x":"}"} b {"y":1})", {R"({"x":"}"})", R"({"y":1})"}},
        {R"({"q":"say \"}\" now"})", {R"({"q":"say \"}\" now"})"}},
        {R"({"outer":{"inner":{}}})", {R"({"outer":{"inner":{}}})"}},
        {R"({"open": {"done":true} and more)", {R"({"done":true})"}},
        {R"({"x":"\\"} tail})", {R"({"x":"\\"})"}},
    };
    for (const Case& c : cases) {
        const std::vector<std::string_view> found = extract_json_objects(c.text);
        EXPECT_EQ(found, c.objects) << c.text;
    }
}

TEST(ExtractJsonObjects, GivesUpAfterSixtyFourTries) {
    // Each opening brace tried counts, whether or not it closes. 64 unclosed ones use up the tries
    // before "{}" is reached, while 63 leave one for it. In the third check 64 complete objects
    // use them up, so "late" is not found.
    EXPECT_TRUE(extract_json_objects(repeat("{", 64) + "{}").empty());
    EXPECT_EQ(extract_json_objects(repeat("{", 63) + "{}").size(), 1u);
    EXPECT_EQ(extract_json_objects(repeat("{} ", 64) + R"({"late":1})").size(), 64u);
}

TEST(ParseSummaryAnswer, ReadsThePayloadAroundProseAndFences) {
    const std::string answer =
        "Here is the summary you asked for:\n```json\n" + std::string(good_object) + "\n```\nBye.";
    auto summary = parse_summary_answer(answer, "model-x");
    ASSERT_TRUE(summary) << summary.error().message();
    EXPECT_EQ(summary->summary_markdown, "## Notes\nAll {fine} \"here\"");
    EXPECT_EQ(summary->model, "model-x");
    ASSERT_EQ(summary->action_items.size(), 1u);
    EXPECT_EQ(summary->action_items[0],
              (DraftActionItem{"Send deck", "Ana", "send the deck", ActionItemKind::Task}));
}

// The first object is balanced JSON but lacks the payload's fields, so the reader has to move on
// to the next candidate instead of failing.
TEST(ParseSummaryAnswer, SkipsAnExampleObjectThatIsNoPayload) {
    const std::string answer = R"(Format: {"kind":"task"} then )" + std::string(good_object);
    auto summary = parse_summary_answer(answer, "m");
    ASSERT_TRUE(summary) << summary.error().message();
    EXPECT_EQ(summary->action_items[0].text, "Send deck");
}

TEST(ParseSummaryAnswer, NamesTheProblemOfTheLastCandidate) {
    struct Case {
        std::string answer;
        std::string detail;
    };
    // Columns count from the start of the candidate, not of the answer, and point at the last
    // character read. In the third row the second object has its brace at column 1, the key at 2
    // to 19, the colon at 20 and the integer at 21. The first object's missing field is not
    // reported, as a later candidate failed too.
    const Case cases[] = {
        {"Sorry, I cannot help.", "no JSON object found"},
        {R"({"action_items":[]})", "missing field `summary_markdown` at line 1 column 19"},
        {R"({"summary_markdown":"a"} {"summary_markdown":1,"action_items":[]})",
         "invalid type: integer `1`, expected a string at line 1 column 21"},
        {R"({"summary_markdown":"a","summary_markdown":"b","action_items":[]})",
         "duplicate field `summary_markdown` at line 1 column 42"},
        {R"({"summary_markdown":"a","action_items":[{"text":"t"}]})",
         "missing field `kind` at line 1 column 52"},
        {R"({"summary_markdown":null,"action_items":[]})",
         "invalid type: null, expected a string at line 1 column 24"},
    };
    for (const Case& c : cases) {
        auto summary = parse_summary_answer(c.answer, "m");
        ASSERT_FALSE(summary) << c.answer;
        EXPECT_EQ(summary.error(), AiError::invalid_json(c.detail)) << summary.error().message();
    }
}

TEST(ParseSummaryAnswer, ReadsOptionalFieldsKindsAndTheArrayForm) {
    // Unknown fields are skipped at any depth. Kinds are matched by exact case, so "Decision" and
    // "" both fall back to a task. The assignee keeps its spaces. An item may also be an array,
    // with its values in the order kind, text, assignee, source quote.
    const std::string answer = R"({"extra":{"deep":[1,{"x":null}]},"summary_markdown":"s","action_items":[)"
                               R"({"kind":"decision","text":"a"},)"
                               R"({"kind":"Decision","text":"b","assignee":null,"source_quote":null},)"
                               R"({"kind":"","text":"c","assignee":" Bo "},)"
                               R"(["decision","d","Cy","quoted words"]]})";
    auto summary = parse_summary_answer(answer, "m");
    ASSERT_TRUE(summary) << summary.error().message();
    const std::vector<DraftActionItem> expected = {
        {"a", std::nullopt, std::nullopt, ActionItemKind::Decision},
        {"b", std::nullopt, std::nullopt, ActionItemKind::Task},
        {"c", " Bo ", std::nullopt, ActionItemKind::Task},
        {"d", "Cy", "quoted words", ActionItemKind::Decision},
    };
    EXPECT_EQ(summary->action_items, expected);
}

TEST(ReadPayload, RefusesShortArraysAndTrailingText) {
    auto short_array = read_payload(R"(["only markdown"])");
    ASSERT_FALSE(short_array);
    EXPECT_EQ(short_array.error().reason, "invalid length 1, expected struct Payload with 2 elements");
    EXPECT_FALSE(read_payload(R"({"summary_markdown":"a","action_items":[]} x)"));
    // White space around the value is allowed; the "x" in the check before is not.
    EXPECT_TRUE(read_payload(" {\"summary_markdown\":\"a\",\"action_items\":[]} \r\n\t"));
}

TEST(MarkdownEscapeInline, EscapesWhatWouldStartMarkupAndNothingElse) {
    struct Case {
        std::string text;
        std::string escaped;
    };
    // List markers, "#" and ">" are escaped only where they would open a block: "1." at the start
    // is, "2024" without a dot is not, and the "#" at the end of the quote row stays. Runs of
    // white space, line breaks included, become one space and the ends are trimmed, so text cannot
    // break out of its line.
    const Case cases[] = {
        {"- already a bullet", "\\- already a bullet"},
        {"1. first", "1\\. first"},
        {"12) twelfth", "12\\) twelfth"},
        {"a_b*c", "a\\_b\\*c"},
        {"2024 was good", "2024 was good"},
        {"42", "42"},
        {"  # heading\n  and\tmore  ", "\\# heading and more"},
        {"<b>[link](x) `code` back\\slash", "\\<b>\\[link\\](x) \\`code\\` back\\\\slash"},
        {"> quote | pipe ~ + . ) #", "\\> quote | pipe ~ + . ) #"},
        {"*", "\\*"},
        {" \n ", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(markdown_escape_inline(c.text), c.escaped) << c.text;
}

// The underscore in the second name shows that headings are escaped as well.
Template three_sections() {
    return Template{.id = "t",
                    .name = "T",
                    .context = "",
                    .sections = {{"Overview", "o"}, {"Next_steps", "n"}, {"Risks", "r"}}};
}

TEST(RenderSectionsMarkdown, RendersEachSectionUnderItsEscapedHeading) {
    const std::string answer = R"({"sections":[)"
                               R"({"paragraphs":["First *point*.","  ","Second."],"bullets":[]},)"
                               R"({"paragraphs":[],"bullets":["- ship it","","Call Bo"]},)"
                               R"({"paragraphs":[" "],"bullets":[" "]}],)"
                               R"("action_items":[{"kind":"decision","text":"Go"}]})";
    auto summary = render_sections_markdown(answer, three_sections(), "local");
    ASSERT_TRUE(summary) << summary.error().message();
    // Blank paragraphs and bullets are dropped, but a section left with nothing keeps its heading,
    // as "Risks" does. The bullet "- ship it" gets a list marker of its own, and the dash from the
    // model is escaped behind it.
    EXPECT_EQ(summary->summary_markdown,
              "## Overview\n\nFirst \\*point\\*.\n\nSecond.\n\n"
              "## Next\\_steps\n\n- \\- ship it\n- Call Bo\n\n"
              "## Risks");
    EXPECT_EQ(summary->action_items,
              (std::vector<DraftActionItem>{{"Go", std::nullopt, std::nullopt, ActionItemKind::Decision}}));
    EXPECT_EQ(summary->model, "local");
}

// A wrong number of sections is a parse error, in either direction. The right number with nothing
// but blank text is an empty response, and so is an answer without sections to a template that has
// none.
TEST(RenderSectionsMarkdown, RefusesAnswersThatDoNotMatchTheTemplate) {
    const std::string empty_section = R"({"paragraphs":[" "],"bullets":[]})";
    const std::string two =
        R"({"sections":[)" + empty_section + "," + empty_section + R"(],"action_items":[]})";
    const std::string three = R"({"sections":[)" + empty_section + "," + empty_section + "," + empty_section +
                              R"(],"action_items":[]})";
    const std::string none = R"({"sections":[],"action_items":[]})";
    Template no_sections = three_sections();
    no_sections.sections.clear();

    EXPECT_EQ(render_sections_markdown(two, three_sections(), "m").error(), AiError::parse());
    EXPECT_EQ(render_sections_markdown(three, three_sections(), "m").error(), AiError::empty_response());
    EXPECT_EQ(render_sections_markdown(none, no_sections, "m").error(), AiError::empty_response());
    EXPECT_EQ(render_sections_markdown(three, no_sections, "m").error(), AiError::parse());
    // The whole answer must be the one value: no search for candidates.
    EXPECT_EQ(render_sections_markdown("Sure: " + three, three_sections(), "m").error(), AiError::parse());
}

TEST(SummaryToolDefinition, IsTheSaveSummaryToolWithThePayloadSchema) {
    const ToolDefinition tool = summary_tool_definition();
    std::string out;
    // Name, description and schema go into one indented document, so a change to any of them shows
    // as a difference from the stored text.
    brund::json::Writer w(out, brund::json::Style::Indented);
    w.begin_object();
    w.field("name", tool.name);
    w.field("description", tool.description);
    w.key("input_schema").value(tool.input_schema);
    w.end_object();
    norv::test::expect_golden("summary_tool.json", out + "\n");
}

}  // namespace
}  // namespace norv::ai
