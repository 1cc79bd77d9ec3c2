/*
 * Checks the exact JSON text that the AI request field writers add to an open object, including
 * the empty list and a number JSON cannot express.
 */
#include "norv-core/ai_requests.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace norv;
using brund::json::Writer;

TEST(AiMessages, TemplateTestItems) {
    std::string out;
    Writer w(out);
    TemplateTestItem items[] = {{ActionItemKind::Decision, "Ship in May", std::nullopt},
                                {ActionItemKind::Task, "Write notes", "Ana"}};
    w.begin_object();
    // An empty list still writes its key. The second call repeats the key on purpose of coverage
    // only; the writer keeps both.
    write_action_items_field(w, {});
    write_action_items_field(w, items);
    write_f64_field(w, "f", 2.0);
    // NaN has no JSON form and is written as null, while 2.0 above keeps its fraction.
    write_f64_field(w, "n", std::nan(""));
    w.end_object();
    EXPECT_EQ(out,
              R"({"actionItems":[],"actionItems":[{"kind":"decision","text":"Ship in May","assignee":null},)"
              R"({"kind":"task","text":"Write notes","assignee":"Ana"}],"f":2.0,"n":null})");
}

}  // namespace
