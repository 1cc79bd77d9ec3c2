#include "brund-support/debug.h"

#include <gtest/gtest.h>

namespace {

using namespace brund::debug;

struct Case {
    const char* label;
    Node node;
    const char* compact;
    const char* expanded;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

class DebugForm : public testing::TestWithParam<Case> {};

TEST_P(DebugForm, PrintsBothLayouts) {
    EXPECT_EQ(render(GetParam().node, Layout::compact), GetParam().compact);
    EXPECT_EQ(render(GetParam().node, Layout::expanded), GetParam().expanded);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, DebugForm,
    testing::Values(
        Case{"bare", name("ReadOnly"), "ReadOnly", "ReadOnly"},
        Case{"tuple", tuple("Database", {text("the message")}), "Database(\"the message\")",
             "Database(\n    \"the message\",\n)"},
        Case{"record",
             record("RecordNotFound", {{"table", text("meetings")}, {"key", text("42")}}),
             "RecordNotFound { table: \"meetings\", key: \"42\" }",
             "RecordNotFound {\n    table: \"meetings\",\n    key: \"42\",\n}"},
        Case{"empty list", record("NewerDatabase", {{"unknown", list({})}}), "NewerDatabase { unknown: [] }",
             "NewerDatabase {\n    unknown: [],\n}"},
        Case{"nested", tuple("Context", {tuple("InvalidRelativePath", {some(text("a/b"))})}),
             "Context(InvalidRelativePath(Some(\"a/b\")))",
             "Context(\n    InvalidRelativePath(\n        Some(\n            \"a/b\",\n        ),\n    ),\n)"},
        Case{"list", list({text("a"), integer(-3)}), "[\"a\", -3]", "[\n    \"a\",\n    -3,\n]"},
        Case{"escapes", text("q\"b\\n\nr\rt\t\x01"), "\"q\\\"b\\\\n\\nr\\rt\\t\\u{1}\"",
             "\"q\\\"b\\\\n\\nr\\rt\\t\\u{1}\""},
        Case{"none", tuple("X", {none()}), "X(None)", "X(\n    None,\n)"}));

}  // namespace
