/*
 * Tests how newly extracted action items are paired with stored ones, starting with the two text
 * functions that the pairing cases rest on. Normalizing reduces a text to lower-case words, and
 * similarity compares two texts as sets of words. The table then checks whole plans, in which each
 * extracted item has one entry: the index of its stored item, or none. Its cases fix the order of
 * the passes: equal text first, then equal quote, then similarity.
 */
#include "norv-core/task_merge.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "brund-test/case_name.h"

namespace {

using norv::ActionItemKind;
using norv::TaskMergeItem;
using norv::TaskMergePlan;

constexpr auto task = ActionItemKind::Task;
constexpr auto decision = ActionItemKind::Decision;
constexpr std::optional<std::size_t> none;

// Anything that is not a letter or number ends a word, and a run of such characters becomes one
// space with none at either end, so "  call   Anna  " gives "call anna". The ill-formed byte is
// written as two adjacent literals because "b" is a hex digit and would otherwise become part of
// the \xff escape.
TEST(NormalizeTaskText, KeepsLowerCaseWordsOfLettersAndDigits) {
    struct Case {
        std::string_view in, out;
    } cases[] = {
        {"Send the Q3-report, ASAP!", "send the q3 report asap"},
        {" . .  . ", ""},
        {"", ""},
        {"  call   Anna  ", "call anna"},
        {"ΟΔΟΣ", "οδοσ"},                          // each character alone: no final sigma
        {"cafe\xcc\x81 au lait", "cafe au lait"},  // a combining acute separates
        {"½ Ⅳ ٣", "½ ⅳ ٣"},                        // numeric categories are word characters
        {"İ", "i\xcc\x87"},                        // full mapping, kept whole
        {"Straße_2", "straße 2"},
        {"a\xff"
         "b",
         "a b"},  // an ill-formed byte separates
    };
    for (const auto& c : cases) EXPECT_EQ(norv::normalize_task_text(c.in), c.out) << c.in;
}

TEST(TaskTextSimilarity, IsWordSetIntersectionOverUnion) {
    struct Case {
        std::string_view a, b;
        double similarity;
    } cases[] = {
        {"Send report to Anna", "send the report to anna", 0.8},
        {"a a b", "b a", 1.0},
        {"one two", "three four", 0.0},
        {"...", "...", 0.0},
        {"", "anything", 0.0},
        {"alpha beta gamma delta", "alpha beta gamma epsilon", 0.6},
        {"Call ANNA!", "call  anna", 1.0},
    };
    // Both argument orders are checked, as the measure has to be symmetric.
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(norv::task_text_similarity(c.a, c.b), c.similarity) << c.a << " | " << c.b;
        EXPECT_DOUBLE_EQ(norv::task_text_similarity(c.b, c.a), c.similarity) << c.b << " | " << c.a;
    }
}

struct Item {
    // Not explicit, so that a table row can give an item as its text alone.
    Item(const char* text) : text(text) {}
    Item(const char* text, std::optional<std::string> quote, ActionItemKind kind = task)
        : text(text), quote(std::move(quote)), kind(kind) {}

    std::string text;
    std::optional<std::string> quote;
    ActionItemKind kind = task;
};

struct MergeCase {
    std::string name;
    std::vector<Item> stored;
    std::vector<Item> extracted;
    // Indexes count into the stored list. The position in the plan is that of the extracted item.
    TaskMergePlan plan;
};

void PrintTo(const MergeCase& c, std::ostream* os) {
    *os << c.name;
}

// Keeps the order of the items, because the expected plans refer to them by position.
std::vector<TaskMergeItem> views(const std::vector<Item>& items) {
    std::vector<TaskMergeItem> out;
    for (const auto& item : items) {
        TaskMergeItem view{item.text, std::nullopt, item.kind};
        // A missing quote stays unset and does not become an empty one.
        if (item.quote) view.source_quote = *item.quote;
        out.push_back(view);
    }
    return out;
}

class PlanTaskMerge : public testing::TestWithParam<MergeCase> {};

TEST_P(PlanTaskMerge, PairsAsExpected) {
    const auto& c = GetParam();
    const auto stored = views(c.stored);
    const auto extracted = views(c.extracted);
    EXPECT_EQ(norv::plan_task_merge(stored, extracted), c.plan);
}

// A stored item is used at most once, and kinds must agree in every pass. Similarity pairs from
// 0.6 upwards: 3 shared words of 5 just reach it, 3 of 6 do not. The best score goes first:
// against "w1 w2 w3 w4" the first new item has 3/5 and the second 4/5, so the second takes it and
// the first is left with another stored item or none. On equal scores the earlier item wins. Texts
// or quotes that normalize to nothing do not match each other.
const MergeCase merge_cases[] = {
    {"no extracted items", {{"a task"}}, {}, {}},
    {"no stored items", {}, {{"a task"}, {"another"}}, {none, none}},
    {"same text pairs despite case and punctuation",
     {{"Other thing"}, {"call anna"}},
     {{"Call  Anna!"}},
     {1}},
    {"different kinds never pair",
     {{"Ship it", std::nullopt, decision}},
     {{"Ship it", std::nullopt, task}},
     {none}},
    {"different kinds never pair by quote",
     {{"x", "the quote", decision}},
     {{"y", "the quote", task}},
     {none}},
    {"two equal new items take successive stored items",
     {{"review budget"}, {"other"}, {"Review budget."}},
     {{"review budget"}, {"REVIEW BUDGET"}},
     {0, 2}},
    {"second equal new item falls through to later passes",
     {{"review budget"}, {"old", "we must review the budget"}},
     {{"review budget"}, {"review budget", "We must review the budget!"}},
     {0, 1}},
    {"text without letters pairs only by quote",
     {{"!!!", "let us ship"}, {"???"}},
     {{"...", "Let us ship."}, {"???"}},
     {0, none}},
    {"absent quotes never match each other", {{"alpha"}}, {{"beta"}}, {none}},
    {"quotes without letters never match each other", {{"alpha", "..."}}, {{"beta", "!!"}}, {none}},
    {"similarity of exactly 0.6 pairs", {{"alpha beta gamma delta"}}, {{"alpha beta gamma epsilon"}}, {0}},
    {"similarity below 0.6 does not pair",
     {{"alpha beta gamma delta"}},
     {{"alpha beta gamma epsilon zeta"}},
     {none}},
    {"higher score wins the stored item",
     {{"w1 w2 w3 w4"}},
     {{"w1 w2 w3 zz"}, {"w1 w2 w3 w4 yy"}},
     {none, 0}},
    {"loser of a contest pairs elsewhere",
     {{"w1 w2 w3 w4"}, {"w1 w2 w3 qq"}},
     {{"w1 w2 w3 zz"}, {"w1 w2 w3 w4 yy"}},
     {1, 0}},
    {"equal scores: the earlier new item wins", {{"a b c d"}}, {{"a b c x"}, {"a b c y"}}, {0, none}},
    {"equal scores: the earlier stored item wins", {{"a b c x"}, {"a b c y"}}, {{"a b c d"}}, {0}},
    {"the text pass runs for every item before the quote pass",
     {{"prepare slides", "send the deck"}, {"prepare the slides"}},
     {{"send the deck today", "Send the deck"}, {"prepare slides"}},
     {none, 0}},
    {"quote pass pairs before similarity pass",
     {{"a b c d"}, {"unrelated", "the same quote"}},
     {{"a b c d e", "the same quote"}},
     {1}},
};

INSTANTIATE_TEST_SUITE_P(Cases, PlanTaskMerge, testing::ValuesIn(merge_cases), brund::test::CaseName());

}  // namespace
