/*
 * Checks how names for unnamed speakers are asked of a chat model and read back from its answer.
 * The plain tests cover the choice of open labels, the request text and the parsing; the fixture
 * tests run the whole bounded call on a real runtime with fake providers. A failed or late call
 * must end in an empty result and a log line, not in an error for the caller.
 */
#include "norv-ai/speaker_names.h"

#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <string>
#include <vector>

#include "brund-ai/chat.h"
#include "brund-ai/error.h"
#include "brund-test/golden.h"
#include "brund-test/log_capture.h"
#include "brund-test/runtime.h"
#include "fake_provider.h"

namespace norv::ai {
namespace {

using brund::ai::AiError;

Speaker speaker(std::string label, std::string name) {
    Speaker s;
    s.label = std::move(label);
    s.display_name = std::move(name);
    return s;
}

TranscriptSegment segment(std::string label, std::string text) {
    TranscriptSegment s;
    s.speaker_label = std::move(label);
    s.text = std::move(text);
    return s;
}

// One entry for each situation: "me", two default names out of order, a speaker already named, and
// "Kim", whose name is the same as its label.
const std::vector<Speaker> speakers = {speaker("me", "Me"), speaker("others_2", "Speaker 2"),
                                       speaker("others_1", "Speaker 1"), speaker("others_3", "Dana"),
                                       speaker("Kim", "Kim")};

TEST(SpeakerNamesRequest, OffersOnlyTheLabelsStillShowingTheirDefaultName) {
    // "Kim" stays open because a name equal to its label tells nothing new. "me" and the renamed
    // others_3 are not offered.
    EXPECT_EQ(open_speaker_labels(speakers), (std::set<std::string>{"Kim", "others_1", "others_2"}));
    const std::vector<TranscriptSegment> segments = {segment("others_1", "Hi, I'm Bo."),
                                                     segment("me", "Hi Bo"), segment("others_9", "late")};
    const std::vector<std::string> invitees = {"Bo Berg", "Ana"};
    auto request = speaker_names_request(segments, speakers, invitees);
    ASSERT_TRUE(request);
    norv::test::expect_golden("speaker_names_request.json", brund::ai::write_chat_request(*request) + "\n");
    // others_9 is not among the speakers, yet its line reads "Speaker 9": the name shown is then
    // derived from the label.
    EXPECT_EQ(request->turns[0].content, "Transcript:\nSpeaker 1: Hi, I'm Bo.\nMe: Hi Bo\nSpeaker 9: late");

    const std::vector<Speaker> named = {speaker("me", "Me"), speaker("others_1", "Bo")};
    // No request is made when no label is open, nor when there is no transcript to infer names
    // from.
    EXPECT_FALSE(speaker_names_request(segments, named, {}));
    EXPECT_FALSE(speaker_names_request({}, speakers, {}));
}

TEST(ParseNamesAnswer, KeepsTrimmedNamesOfOpenLabelsOnly) {
    const std::set<std::string> open = {"others_1", "others_2"};
    using Names = std::map<std::string, std::string>;
    struct Case {
        std::string answer;
        Names names;
    };
    // In the first row only others_1 survives: null gives no name, "me" and others_9 are not open,
    // and "Speaker 1" is a display name, not a label. A repeated key takes its last value, so
    // "Bob" replaces "Bo" and an empty second "names" wipes the first.
    const Case cases[] = {
        {R"(Here: {"names": {"others_1": "  Bo ", "others_2": null, "me": "Ana", "others_9": "X", "Speaker 1": "Y"}})",
         {{"others_1", "Bo"}}},
        {R"({"names": {"others_1": "Bo", "others_1": "Bob", "others_2": " "}})", {{"others_1", "Bob"}}},
        {R"({"names": {"others_1": "Bo"}, "names": {}})", {}},
        {R"({"other": 1})", {}},
        {R"({"names": ["others_1"]})", {}},
        {R"({"names": {"others_1": 5}})", {}},
        {R"({"wrong": 1} {"names": {"others_1": "Bo"}})", {}},
        {"no object", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_names_answer(c.answer, open), c.names) << c.answer;
}

class SpeakerNamesTest : public ::testing::Test {
protected:
    void SetUp() override { runtime = brund::test::start_runtime(1, 1); }
    // Blocks until the coroutine has ended, so a test can look at the provider and the log
    // straight afterwards.
    NamePairs bounded(std::shared_ptr<const brund::ai::ChatProvider> provider,
                      std::chrono::steady_clock::duration limit = speaker_names_time_limit) {
        return runtime->block_on(suggest_speaker_names_bounded(
            std::move(provider), {segment("others_1", "I'm Bo")}, speakers, {}, log.env, limit));
    }
    std::unique_ptr<brund::Runtime> runtime;
    brund::test::EnvLog log;
};

// Names inside the reasoning block are ignored, so others_2 becomes "Cy" and not "No". A block
// that is never closed leaves no answer at all.
TEST_F(SpeakerNamesTest, ReadsTheAnswerAfterAReasoningBlock) {
    auto provider = test::FakeProvider::answering(
        "<think>{\"names\":{\"others_2\":\"No\"}}</"
        "think>{\"names\":{\"others_2\":\"Cy\",\"others_1\":\"Bo\"}}");
    EXPECT_EQ(bounded(provider), (NamePairs{{"others_1", "Bo"}, {"others_2", "Cy"}}));
    EXPECT_EQ(provider->requests().at(0).max_tokens, 512u);
    EXPECT_TRUE(bounded(test::FakeProvider::answering("<think>{\"names\":{\"others_1\":\"Bo\"}}")).empty());
}

// Answers only after a long pause, as a model that hangs.
class SlowProvider final : public brund::ai::ChatProvider {
public:
    std::string display_name() const override { return "slow"; }
    std::size_t context_char_budget() const override { return 1000; }
    brund::Task<brund::ai::AiResult<std::string>> complete(brund::ai::ChatRequest) const override {
        // The pause is far longer than the test's 1 s limit and its 10 s ceiling, and the answer
        // after it is valid. An empty result can therefore come only from the time limit.
        asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::seconds(30));
        co_await timer.async_wait(asio::use_awaitable);
        co_return std::string(R"({"names":{"others_1":"Bo"}})");
    }
};

TEST_F(SpeakerNamesTest, TheBoundedFormGivesNoNamesOnFailureOrTimeOut) {
    EXPECT_TRUE(bounded(nullptr).empty());
    // Having no provider is an ordinary state and logs nothing, unlike a provider that fails.
    EXPECT_EQ(log.size(), 0u);

    auto failing = std::make_shared<test::FakeProvider>([](std::size_t, const brund::ai::ChatRequest&) {
        return brund::ai::AiResult<std::string>(std::unexpected(AiError::missing_api_key()));
    });
    EXPECT_TRUE(bounded(failing).empty());
    EXPECT_EQ(log.count("name inference skipped: " + brund::ai::ai_error_message(AiError::missing_api_key())),
              1);

    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(bounded(std::make_shared<SlowProvider>(), std::chrono::seconds(1)).empty());
    // The wide margin tolerates a busy machine but still fails if the call waits out the 30 s
    // pause.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(log.count("name inference skipped: no answer within 1 s"), 1);
}

}  // namespace
}  // namespace norv::ai
