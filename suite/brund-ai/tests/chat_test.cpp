/*
 * Checks the provider-independent part of chat: how a ChatRequest is written to and read from
 * JSON, how it becomes a list of messages, and what a ChatProvider does when it implements little
 * more than complete(). The JSON tests compare exact text, so member order is part of what they
 * fix. The last test runs a small provider on a runtime and counts how often the default methods
 * come back to its complete().
 */
#include "brund-ai/chat.h"

#include <gtest/gtest.h>

#include "brund-ai/provider.h"
#include "brund-test/runtime.h"

namespace {

using namespace brund::ai;
using brund::Task;

// Members keep a fixed order here, system before turns before max_tokens, instead of being sorted
// by name. Quotes and line breaks are escaped while "✓" stays as it is, and 4294967295 is the
// largest value a 32-bit unsigned limit can hold.
TEST(ChatRequestJson, WritesEveryMemberInOrder) {
    EXPECT_EQ(write_chat_request(ChatRequest{}), R"({"system":"","turns":[],"max_tokens":0})");
    ChatRequest request{
        "Be \"brief\".\n", {{ChatRole::User, "Hi", false}, {ChatRole::Assistant, "Ok ✓", true}}, 4294967295u};
    EXPECT_EQ(write_chat_request(request),
              R"({"system":"Be \"brief\".\n","turns":[{"role":"user","content":"Hi","cached":false},)"
              R"({"role":"assistant","content":"Ok ✓","cached":true}],"max_tokens":4294967295})");
    // Reading back what was written must give an equal request, including the cached flags.
    auto back = read_chat_request(write_chat_request(request));
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, request);
}

TEST(ChatRequestJson, ReadsBothFormsAndRefusesWhatIsMissingOrRepeated) {
    struct Case {
        const char* text;
        const char* error;  // a part of the error text; nullptr when it reads
    };
    // Requests and turns can each be an object or an array of their members in order, and the two
    // can be mixed. Only cached may be left out, which makes it false: ["user","q"] reads, but
    // ["user"] is refused. Unknown members are ignored, while repeated ones and text after the end
    // are errors. 4294967296 is one more than max_tokens can hold.
    const Case cases[] = {
        {R"({"system":"s","turns":[{"role":"user","content":"q"}],"max_tokens":5,"extra":[1,{"a":2}]})",
         nullptr},
        {R"(["s",[["user","q"]],5])", nullptr},
        {R"(["s",[{"content":"q","role":"user","cached":false}],5])", nullptr},
        {R"({"turns":[],"max_tokens":5})", "missing field `system`"},
        {R"({"system":"s","turns":[],"max_tokens":5,"system":"t"})", "duplicate field `system`"},
        {R"({"system":"s","turns":[{"role":"user"}],"max_tokens":5})", "missing field `content`"},
        {R"({"system":"s","turns":[{"role":"system","content":"q"}],"max_tokens":5})",
         "unknown variant `system`"},
        {R"(["s",[]])", "struct ChatRequest with 3 elements"},
        {R"(["s",[["user"]],5])", "struct ChatTurn with 3 elements"},
        {R"({"system":"s","turns":[],"max_tokens":-1})", "invalid"},
        {R"({"system":"s","turns":[],"max_tokens":4294967296})", "invalid"},
        {R"({"system":"s","turns":[],"max_tokens":1} x)", "trailing"},
    };
    for (const Case& c : cases) {
        auto request = read_chat_request(c.text);
        if (c.error == nullptr) {
            ASSERT_TRUE(request) << c.text << ": " << request.error().message();
            // Whatever its form, each readable case describes this same request.
            EXPECT_EQ(*request, (ChatRequest{"s", {{ChatRole::User, "q", false}}, 5})) << c.text;
        } else {
            ASSERT_FALSE(request) << c.text;
            EXPECT_NE(request.error().message().find(c.error), std::string::npos)
                << c.text << ": " << request.error().message();
        }
    }
}

TEST(ChatMessagesJson, SystemFirstThenTurnsWithSortedMembers) {
    // The empty system text still becomes the first message, and the cached flag is dropped from
    // the output.
    ChatRequest request{"", {{ChatRole::User, "Q", true}, {ChatRole::Assistant, "A", false}}, 10};
    EXPECT_EQ(
        brund::json::dump(chat_request_messages_json(request)),
        R"([{"content":"","role":"system"},{"content":"Q","role":"user"},{"content":"A","role":"assistant"}])");
    // Roles are plain strings in this function, so "tool", which is not a ChatRole used here,
    // passes through unchanged.
    EXPECT_EQ(
        brund::json::dump(chat_messages_json("S", {{"tool", "x"}, {"user", "y"}})),
        R"([{"content":"S","role":"system"},{"content":"x","role":"tool"},{"content":"y","role":"user"}])");
}

// Exact text, so a changed field breaks the test. An action item needs only kind and text;
// assignee and source_quote may be null or absent.
TEST(SummarySchema, IsExactlyTheSummaryRecord) {
    EXPECT_EQ(
        brund::json::dump(summary_json_schema()),
        R"({"properties":{"action_items":{"items":{"properties":{"assignee":{"type":["string","null"]},)"
        R"("kind":{"enum":["task","decision"],"type":"string"},"source_quote":{"type":["string","null"]},)"
        R"("text":{"type":"string"}},"required":["kind","text"],"type":"object"},"type":"array"},)"
        R"("summary_markdown":{"type":"string"}},"required":["summary_markdown","action_items"],"type":"object"})");
}

// A provider with only its own complete(): answers the first turn's text,
// or fails when there is none.
class EchoProvider final : public ChatProvider {
public:
    std::string display_name() const override { return "echo"; }
    std::size_t context_char_budget() const override { return 10; }
    Task<AiResult<std::string>> complete(ChatRequest request) const override {
        // Counted before the check, so failed calls are included in the total.
        ++calls;
        if (request.turns.empty()) co_return std::unexpected(AiError::empty_response());
        co_return request.turns.front().content;
    }
    // Mutable because complete() is const.
    mutable int calls = 0;
};

TEST(ChatProviderDefaults, JsonAndStreamFallBackOnComplete) {
    auto runtime = brund::test::start_runtime(1, 1);
    EchoProvider provider;
    const ChatRequest asked{"", {{ChatRole::User, "answer", false}}, 1};
    const brund::json::Value schema = summary_json_schema();

    // The default passes the text on as it came: "answer" is not valid JSON and still counts as
    // success.
    auto json = runtime->block_on(provider.complete_json(asked, schema));
    ASSERT_TRUE(json);
    EXPECT_EQ(*json, "answer");

    std::vector<std::string> pieces;
    DeltaSink sink = [&pieces](std::string_view piece) { pieces.emplace_back(piece); };
    // The default has nothing to split, so the sink gets the whole text as one piece and the
    // result repeats it.
    auto streamed = runtime->block_on(provider.complete_stream(asked, sink));
    ASSERT_TRUE(streamed);
    EXPECT_EQ(*streamed, "answer");
    EXPECT_EQ(pieces, std::vector<std::string>{"answer"});

    // Emptied first, so the check below shows that a failing complete() sends nothing to the sink.
    pieces.clear();
    auto failed = runtime->block_on(provider.complete_stream(ChatRequest{}, sink));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), AiError::empty_response());
    EXPECT_TRUE(pieces.empty());
    // One complete() for each of the three calls above, the failed one included, so the defaults
    // do not repeat a call.
    EXPECT_EQ(provider.calls, 3);
    EXPECT_EQ(provider.speaker_namer(), nullptr);
}

}  // namespace
