/*
 * Pins down how a live recap is asked for and read back. The first tests check the pure steps,
 * prompt text and answer parsing, without a runtime. The last runs the whole path: a shared
 * recapper goes into the coroutine, the fake provider answers, and the parsed recap or the
 * provider's error comes out of block_on.
 */
#include "norv-ai/live_recap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brund-ai/chat.h"
#include "brund-test/golden.h"
#include "brund-test/runtime.h"
#include "fake_provider.h"

namespace norv::ai {
namespace {

TEST(LiveRecapPrompt, NamesTheLanguageAndTheLastSixTopics) {
    EXPECT_NE(live_recap_system_prompt(std::nullopt).find(" Respond in the language of the transcript.\n"),
              std::string::npos);
    EXPECT_EQ(live_recap_system_prompt(""), live_recap_system_prompt("auto"));
    EXPECT_NE(live_recap_system_prompt("de").find(" Respond in German.\n"), std::string::npos);

    std::vector<std::string> topics;
    // Eight topics are two more than the prompt takes, so topics 1 and 2, the oldest, must be
    // missing from the expected text while the rest keep their order.
    for (int i = 1; i <= 8; ++i) topics.push_back("topic " + std::to_string(i));
    EXPECT_EQ(
        live_recap_user_message(topics, "Ana: now"),
        "Previously discussed topics (oldest first):\n- topic 3\n- topic 4\n- topic 5\n- topic 6\n- topic 7\n"
        "- topic 8\n\nCurrent transcript excerpt (the end is now):\nAna: now");
    EXPECT_EQ(live_recap_user_message({}, "x"),
              "Previously discussed topics (oldest first):\n(none)\n\nCurrent transcript excerpt (the end is "
              "now):\nx");
    // The provider is null here, so building the request must work from the language, the topics
    // and the transcript alone.
    const LiveRecapper recapper{"fr", nullptr};
    norv::test::expect_golden(
        "live_recap_request.json",
        brund::ai::write_chat_request(live_recap_request(recapper, topics, "Bo: hi")) + "\n");
}

TEST(ParseRecapAnswer, ReadsTheFirstObjectOrGivesTheEmptyRecap) {
    struct Case {
        std::string answer;
        RecapPayload recap;
    };
    // A wrong type or a repeated key empties the whole recap, not just that field: the valid "a"
    // in ["a",1] is lost too. Entries are trimmed and blank ones dropped. Text inside a think
    // block is skipped, and an unclosed block swallows the rest of the answer.
    const Case cases[] = {
        {R"({"current_topic":"  Pricing  "})", {"Pricing", {}, {}}},
        {"<think>{\"current_topic\":\"no\"}</think> Sure: ```{\"bullets\":[\"  a  "
         "\",\"\",\"b\"],\"x\":{}}```",
         {"", {"a", "b"}, {}}},
        {R"({"current_topic":"T","open_questions":[" Who? "," "]})", {"T", {}, {"Who?"}}},
        {"Just prose, no braces.", {}},
        {R"({"current_topic":5})", {}},
        {R"({"bullets":"one"})", {}},
        {R"({"current_topic":"a","current_topic":"b"})", {}},
        {R"({"current_topic":"bad"} {"current_topic":"good"})", {"bad", {}, {}}},
        {R"({"bullets":["a",1]})", {}},
        {"<think>never closed {\"current_topic\":\"x\"}", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_recap_answer(c.answer), c.recap) << c.answer;
}

TEST(StartLiveRecap, AsksTheProviderAndPassesItsErrorOn) {
    auto runtime = brund::test::start_runtime(1, 1);
    auto provider = test::FakeProvider::answering(R"({"current_topic":"Hiring","bullets":["one"]})");
    auto recapper = std::make_shared<LiveRecapper>(LiveRecapper{std::nullopt, provider});
    auto recap = runtime->block_on(start_live_recap(recapper, {"a"}, "Ana: hi"));
    ASSERT_TRUE(recap);
    EXPECT_EQ(*recap, (RecapPayload{"Hiring", {"one"}, {}}));
    EXPECT_EQ(provider->requests().at(0).max_tokens, 400u);

    // This provider fails on each request, which shows that a provider error is passed on and not
    // turned into an empty recap, as unreadable text would be.
    auto failing = std::make_shared<test::FakeProvider>([](std::size_t, const brund::ai::ChatRequest&) {
        return brund::ai::AiResult<std::string>(std::unexpected(brund::ai::AiError::empty_response()));
    });
    auto failing_recapper = std::make_shared<LiveRecapper>(LiveRecapper{std::nullopt, failing});
    EXPECT_EQ(runtime->block_on(start_live_recap(failing_recapper, {}, "x")).error(),
              brund::ai::AiError::empty_response());
}

}  // namespace
}  // namespace norv::ai
