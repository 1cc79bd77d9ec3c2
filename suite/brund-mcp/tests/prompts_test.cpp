/*
 * Checks the prompts offered to a client: the list with its argument descriptions, the text built
 * for one prompt, and the errors for bad requests. Most tests hand request params to
 * mcp_prompt_get and look at the single user message that comes back. User-supplied arguments are
 * cleaned and quoted before they enter the text, so the expected strings fix both the wording and
 * the cleaning.
 */
#include "brund-mcp/prompts.h"

#include <gtest/gtest.h>

#include "brund-mcp/assets.h"

namespace brund::mcp {
namespace {

using json::Value;

// Uses EXPECT because googletest's ASSERT macros need a function returning void. A refused request
// therefore reports its message and returns an empty string before the answer is read.
std::string message_text(const Value& params) {
    auto answer = mcp_prompt_get(params);
    EXPECT_TRUE(answer) << (answer ? "" : answer.error().message);
    if (!answer) return {};
    EXPECT_EQ(answer->at("messages").size(), 1u);
    EXPECT_EQ(answer->at("messages")[0]["role"], "user");
    EXPECT_EQ(answer->at("messages")[0]["content"]["type"], "text");
    return answer->at("messages")[0]["content"]["text"].get<std::string>();
}

std::string first_line(const std::string& text) {
    // With no newline, find gives npos and substr returns the whole text.
    return text.substr(0, text.find('\n'));
}

TEST(Prompts, ListNamesEveryPromptWithItsArgumentsInOrder) {
    auto list = mcp_prompt_list();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]["name"], "week_review");
    EXPECT_EQ(
        list[0]["arguments"],
        Value::parse(
            R"([{"name":"week","required":false,"description":"Which week, e.g. \"last week\" or a start date (YYYY-MM-DD). Default: the current week."}])"));
    EXPECT_EQ(list[1]["name"], "prepare_invoice");
    EXPECT_EQ(list[1]["arguments"][0]["required"], true);
    EXPECT_EQ(list[2]["name"], "meeting_follow_up");
    EXPECT_EQ(list[2]["arguments"], Value::array());
    EXPECT_EQ(list[2]["title"], "Follow up the latest meeting");
}

TEST(Prompts, FollowUpIsItsFixedBodyThenTheRules) {
    // The prompt takes no arguments, so the extra "week" must be ignored, neither refused nor
    // shown in the text.
    auto text = message_text({{"name", "meeting_follow_up"}, {"arguments", {{"week", "x"}}}});
    EXPECT_EQ(text,
              std::string(assets::prompt_meeting_follow_up) + "\n\n" + std::string(assets::prompt_rules));
    EXPECT_TRUE(text.ends_with("Say plainly when data is missing instead of guessing."));
    EXPECT_EQ(mcp_prompt_get({{"name", "meeting_follow_up"}})->at("description"),
              "Recap the latest norv meeting (summary, action items) and draft a follow-up message.");
}

TEST(Prompts, RulesDoNotClaimThatNothingWrites) {
    auto text = message_text({{"name", "week_review"}});
    // The shared rules must tell the model which tools write, so wording that promises no changes
    // must not come back.
    EXPECT_EQ(text.find("change nothing"), std::string::npos);
    EXPECT_NE(text.find("invoke_action and setup_tracking write"), std::string::npos);
}

TEST(Prompts, WeekArgumentIsCleanedAndQuoted) {
    struct Case {
        Value arguments;
        std::string line;
    };
    // Arguments of the wrong shape or type, and text that is blank after cleaning, fall back to
    // the current week without an error. Runs of whitespace become one space and the ends are
    // trimmed. Control characters and Unicode spaces count as whitespace too, hence "a b c".
    // Braces must come through as typed and not act as a format placeholder.
    const Case cases[] = {
        {Value(), "Review my tracked time in Wesk for the current week (Monday to today)."},
        {Value::array({"last week"}),
         "Review my tracked time in Wesk for the current week (Monday to today)."},
        {{{"week", 3}}, "Review my tracked time in Wesk for the current week (Monday to today)."},
        {{{"week", " \t\n "}}, "Review my tracked time in Wesk for the current week (Monday to today)."},
        {{{"week", "last   week\t\n"}},
         "Review my tracked time in Wesk for the week the user called \"last week\"."},
        {{{"week",
           "a\x01"
           "b\u00a0\u0085c"}},
         "Review my tracked time in Wesk for the week the user called \"a b c\"."},
        {{{"week", "{} done"}}, "Review my tracked time in Wesk for the week the user called \"{} done\"."},
    };
    for (const auto& c : cases) {
        Value params = {{"name", "week_review"}};
        // A null Value stands for a request without the arguments key.
        if (!c.arguments.is_null()) params["arguments"] = c.arguments;
        EXPECT_EQ(first_line(message_text(params)), c.line) << c.arguments.dump();
    }
}

TEST(Prompts, ClientIsCutAtTwoHundredCharactersInBothPlaces) {
    auto text =
        message_text({{"name", "prepare_invoice"}, {"arguments", {{"client", std::string(300, 'a')}}}});
    auto cut = std::string(200, 'a');
    EXPECT_EQ(first_line(text), "Prepare an invoice for the client \"" + cut + "\".");
    EXPECT_NE(text.find("client matches \"" + cut + "\" (case-insensitive)"), std::string::npos);
    // Together with the two checks above, this proves that neither place holds a 201st character.
    EXPECT_EQ(text.find(cut + "a"), std::string::npos);
    // The limit counts characters after whitespace is collapsed: 150 x, one space, one umlaut and
    // 48 y make 200. Counting bytes would leave 47 y, since the umlaut takes two; cutting before
    // the collapse would leave 19.
    auto umlauts = message_text(
        {{"name", "prepare_invoice"},
         {"arguments",
          {{"client", std::string(150, 'x') + std::string(30, ' ') + "ä" + std::string(100, 'y')}}}});
    EXPECT_NE(umlauts.find(std::string(150, 'x') + " ä" + std::string(48, 'y') + "\""), std::string::npos);
}

TEST(Prompts, BadRequestsAreInvalidParams) {
    struct Case {
        Value params;
        std::string message;
    };
    // Names match case-sensitively. Unlike the optional week, a required client that is blank or
    // not a string is reported as missing.
    const Case cases[] = {
        {Value(), "Invalid params: missing prompt name"},
        {{{"name", 3}}, "Invalid params: missing prompt name"},
        {{{"name", "Week_review"}}, "Invalid params: unknown prompt: Week_review"},
        {{{"name", "prepare_invoice"}}, "Invalid params: missing required argument: client"},
        {{{"name", "prepare_invoice"}, {"arguments", {{"client", "   "}}}},
         "Invalid params: missing required argument: client"},
        {{{"name", "prepare_invoice"}, {"arguments", {{"client", 7}}}},
         "Invalid params: missing required argument: client"},
    };
    for (const auto& c : cases) {
        auto answer = mcp_prompt_get(c.params);
        ASSERT_FALSE(answer) << c.params.dump();
        // -32602 is the JSON-RPC code for invalid params, used for an unknown prompt as well.
        EXPECT_EQ(answer.error().code, -32602);
        EXPECT_EQ(answer.error().message, c.message);
    }
}

}  // namespace
}  // namespace brund::mcp
