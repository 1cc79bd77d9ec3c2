/*
 * Checks the text form of debug nodes in both layouts and the escaping of strings. Each form
 * builds one node tree and compares its compact and expanded output in full, so spaces, line
 * breaks and trailing commas all count. A separate table feeds single strings through the same
 * renderer.
 */
#include "brund-support/debug.h"

#include <gtest/gtest.h>

#include <string_view>

#include "brund-test/case_name.h"

namespace {

using namespace brund::debug;

struct Case {
    const char* label;
    Node node;
    const char* compact;
    const char* expanded;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.label;
}

class DebugForm : public testing::TestWithParam<Case> {};

TEST_P(DebugForm, PrintsBothLayouts) {
    EXPECT_EQ(render(GetParam().node, Layout::Compact), GetParam().compact);
    EXPECT_EQ(render(GetParam().node, Layout::Expanded), GetParam().expanded);
}

// Expanded puts each child on its own line, four spaces deeper, with a comma even after the last.
// Bare names and empty lists stay on one line, and strings look the same in both layouts.
INSTANTIATE_TEST_SUITE_P(
    Forms, DebugForm,
    testing::Values(
        Case{"bare", name("ReadOnly"), "ReadOnly", "ReadOnly"},
        Case{"tuple", tuple("Database", {text("the message")}), "Database(\"the message\")",
             "Database(\n    \"the message\",\n)"},
        Case{"record", record("RecordNotFound", {{"table", text("meetings")}, {"key", text("42")}}),
             "RecordNotFound { table: \"meetings\", key: \"42\" }",
             "RecordNotFound {\n    table: \"meetings\",\n    key: \"42\",\n}"},
        Case{"empty list", record("NewerDatabase", {{"unknown", list({})}}), "NewerDatabase { unknown: [] }",
             "NewerDatabase {\n    unknown: [],\n}"},
        Case{
            "nested", tuple("Context", {tuple("InvalidRelativePath", {some(text("a/b"))})}),
            "Context(InvalidRelativePath(Some(\"a/b\")))",
            "Context(\n    InvalidRelativePath(\n        Some(\n            \"a/b\",\n        ),\n    ),\n)"},
        Case{"list", list({text("a"), integer(-3)}), "[\"a\", -3]", "[\n    \"a\",\n    -3,\n]"},
        Case{"escapes", text("q\"b\\n\nr\rt\t\x01"), "\"q\\\"b\\\\n\\nr\\rt\\t\\u{1}\"",
             "\"q\\\"b\\\\n\\nr\\rt\\t\\u{1}\""},
        Case{"none", tuple("X", {none()}), "X(None)", "X(\n    None,\n)"}),
    brund::test::CaseName());

TEST(DebugText, EscapesQuotesBackslashesAndControlCharacters) {
    using namespace std::string_view_literals;
    const struct {
        std::string_view value;
        const char* form;
    } cases[] = {
        {"plain text"sv, R"("plain text")"},
        {"\0"sv, R"("\0")"},
        {"a\0b"sv, R"("a\0b")"},
        {"\t\n\r"sv, R"("\t\n\r")"},
        {"say \"hi\""sv, R"("say \"hi\"")"},
        {"C:\\dir"sv, R"("C:\\dir")"},
        {"'single'"sv, R"("'single'")"},
        {"\x01\x1b\x1f"sv, R"("\u{1}\u{1b}\u{1f}")"},
        {"\x7f"sv, R"("\u{7f}")"},
        // The C1 controls are characters of two bytes each.
        {"\xc2\x80"sv, R"("\u{80}")"},
        {"x\xc2\x85y"sv, R"("x\u{85}y")"},
        {"\xc2\x9f"sv, R"("\u{9f}")"},
        // Their neighbours are printable and stay as they are.
        {"~ \xc2\xa0 \xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\x99"sv,
         "\"~ \xc2\xa0 \xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\x99\""},
        // Ill-formed bytes are not characters: kept, never escaped.
        {"\x85 \xc2"sv, "\"\x85 \xc2\""},
    };
    for (const auto& c : cases) EXPECT_EQ(render(text(c.value)), c.form) << c.form;
}

}  // namespace
