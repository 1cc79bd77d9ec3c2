/*
 * Checks how a long transcript is summarized within a character budget: cut into pieces,
 * summarized piece by piece, merged, and finished by one last call. The chunking summarizer wraps
 * a fake backend that records its inputs, so the tests can assert the number, order and exact text
 * of the calls. Context blocks compete with the transcript for the same budget, and those that do
 * not fit are left out with a warning. The remaining tests cover the clean-up of action items and
 * their quotes, and the time limit.
 */
#include "norv-ai/summary_backend.h"

#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "brund-support/text.h"
#include "brund-test/log_capture.h"
#include "brund-test/runtime.h"
#include "repeat_text.h"

namespace norv::ai {
namespace {

using brund::Task;
using brund::ai::AiError;

// Answers each call from a script and keeps what it was sent.
class ScriptedBackend final : public SummaryBackend {
public:
    using Script = std::function<AiResult<GeneratedSummary>(std::size_t call, std::string_view input)>;

    explicit ScriptedBackend(Script script) : script_(std::move(script)) {}

    // The number of inputs recorded so far is the index of this call, so counting and recording
    // have to happen under one lock. The view is copied, because the inputs are read after the
    // call has ended. The lock is released before the script runs.
    Task<AiResult<GeneratedSummary>> summarize(std::string_view transcript, const Template&) const override {
        std::size_t call = 0;
        {
            std::lock_guard lock(mutex_);
            call = inputs_.size();
            inputs_.emplace_back(transcript);
        }
        co_return script_(call, transcript);
    }

    // Returns a copy, so the caller can go through it without holding the lock.
    std::vector<std::string> inputs() const {
        std::lock_guard lock(mutex_);
        return inputs_;
    }

private:
    Script script_;
    mutable std::mutex mutex_;
    mutable std::vector<std::string> inputs_;
};

GeneratedSummary summary(std::string markdown, std::vector<DraftActionItem> items = {}) {
    return GeneratedSummary{std::move(markdown), std::move(items), "fake-model"};
}

// Every call answers with a short text naming the call.
// GCC 12 at -O3 takes the text put before a string for an overlapping copy: a false positive.
#ifndef __clang__
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
// Answers this short let the partial summaries of a few pieces fit into a single final call.
AiResult<GeneratedSummary> numbered(std::size_t call, std::string_view) {
    return summary("S" + std::to_string(call));
}
#ifndef __clang__
#pragma GCC diagnostic pop
#endif

using test::repeat;

// `lines` lines of `width` characters each.
std::string transcript_of(std::size_t lines, std::size_t width) {
    std::string out;
    for (std::size_t i = 0; i < lines; ++i) {
        // The break goes between lines only, so the length is lines * width + lines - 1: 2 lines
        // of 7071 make 14143.
        if (i > 0) out.push_back('\n');
        out.append(repeat("w", width));
    }
    return out;
}

class ChunkingSummarizerTest : public ::testing::Test {
protected:
    void SetUp() override { runtime = brund::test::start_runtime(1, 1); }

    // Blocking here keeps the backend, the transcript and the blocks alive for as long as the
    // coroutine uses them, since they are passed by reference or view.
    AiResult<GeneratedSummary> run(const SummaryBackend& backend, std::string_view transcript,
                                   const SummaryContextBlocks& blocks = {}) {
        return runtime->block_on(backend.summarize_with_blocks(transcript, summary_template, blocks));
    }

    std::unique_ptr<brund::Runtime> runtime;
    brund::test::EnvLog log;
    Template summary_template = general_template();
};

TEST_F(ChunkingSummarizerTest, OneCallWhileTheTranscriptFitsTheBudget) {
    struct Case {
        std::string transcript;
        std::size_t calls;
    };
    // The budget is inclusive: a transcript of exactly 14142 characters still goes out whole, and
    // one character more leads to three calls.
    const Case cases[] = {
        {transcript_of(2, 7070) + "\n", 1},  // 14142 characters
        {transcript_of(2, 7071), 3},         // 14143: two pieces and the final call
    };
    for (const Case& c : cases) {
        auto inner = std::make_shared<ScriptedBackend>(numbered);
        const ChunkingSummarizer summarizer(inner, 14142, log.env);
        auto result = run(summarizer, c.transcript);
        ASSERT_TRUE(result) << result.error().message();
        EXPECT_EQ(inner->inputs().size(), c.calls) << brund::char_count(c.transcript);
    }
}

TEST(PlanContextBlocks, KeepsTheBlocksThatFitAndWarnsAboutTheRest) {
    struct Case {
        std::vector<std::string> blocks;
        std::size_t limit;
        std::vector<std::string> kept;
        std::vector<std::string> warnings;
    };
    const std::string umlauts = repeat("\u00fc", 40);
    // A block costs its characters plus 2 for the blank line after it: 148 + 2 fits 150, 149 + 2
    // does not. A block that is too long does not stop a later, shorter one. Empty blocks are
    // skipped without a warning, while one of three spaces counts as text and costs 5. The 40
    // umlauts cost 42 although they take 80 bytes, which leaves nothing for "x".
    const Case cases[] = {
        {{repeat("p", 148)}, 150, {repeat("p", 148)}, {}},
        {{repeat("p", 149)},
         150,
         {},
         {"summary context block left out: it does not fit the chunk budget chars=149 budget=150"}},
        {{repeat("a", 200), repeat("b", 10)},
         100,
         {repeat("b", 10)},
         {"summary context block left out: it does not fit the chunk budget chars=200 budget=100"}},
        {{"", "   ", ""}, 5, {"   "}, {}},
        {{umlauts, "x"},
         42,
         {umlauts},
         {"summary context block left out: it does not fit the chunk budget chars=1 budget=42"}},
    };
    for (const Case& c : cases) {
        brund::test::EnvLog log;
        EXPECT_EQ(plan_context_blocks(log.env, c.blocks, c.limit), c.kept);
        EXPECT_EQ(log.messages(), c.warnings);
    }
    // 42 for the umlauts, 0 for the empty block and 4 for "ab".
    EXPECT_EQ(context_blocks_cost(std::vector<std::string>{umlauts, "", "ab"}), 46u);
}

TEST_F(ChunkingSummarizerTest, PrimaryBlocksTakeAtMostHalfTheBudgetAndSecondaryOnlyWhatIsLeft) {
    auto inner = std::make_shared<ScriptedBackend>(numbered);
    const ChunkingSummarizer summarizer(inner, 300, log.env);
    // Half of 300 is 150, which the first primary block uses up with 148 + 2. The one-character
    // "q" would cost 3 and is left out, even though the whole budget still has room.
    SummaryContextBlocks blocks{.primary = {repeat("p", 148), repeat("q", 1)},
                                .secondary = {repeat("s", 40), repeat("t", 60), "u"}};
    // 150 for the primary block, 100 for the transcript: 50 left, so "s"
    // (cost 42) goes, "t" does not, "u" (cost 3) still does.
    auto result = run(summarizer, repeat("x", 100), blocks);
    ASSERT_TRUE(result) << result.error().message();
    ASSERT_EQ(inner->inputs().size(), 1u);
    EXPECT_EQ(inner->inputs()[0],
              repeat("p", 148) + "\n\n" + repeat("s", 40) + "\n\nu\n\n" + repeat("x", 100));
    // One warning for "q" and one for "t".
    EXPECT_EQ(log.count("left out"), 2);
}

TEST_F(ChunkingSummarizerTest, MergesPartialSummariesInPairsUntilTheyFit) {
    // Three pieces whose partial summaries are long: the first pass merges
    // the first two and carries the third over, the second merges those
    // two, and the final call sees one part.
    const std::size_t budget = 600;
    // The digit of the call fills its answer, so each later input shows which calls it was built
    // from. This works while there are fewer than ten calls, since a second digit would double the
    // length.
    auto inner = std::make_shared<ScriptedBackend>([](std::size_t call, std::string_view) {
        return AiResult<GeneratedSummary>(summary(repeat(std::to_string(call), 250)));
    });
    const ChunkingSummarizer summarizer(inner, budget, log.env);
    // Two lines of 500 with a break make 1001 characters, over the budget of 600, so each line
    // becomes a piece of its own.
    auto result = run(summarizer, transcript_of(3, 500));
    ASSERT_TRUE(result) << result.error().message();
    const std::vector<std::string> inputs = inner->inputs();
    ASSERT_EQ(inputs.size(), 6u);
    EXPECT_EQ(inputs[0], repeat("w", 500));
    EXPECT_EQ(inputs[3],
              merge_partial_summaries(std::vector<std::string>{repeat("0", 250), repeat("1", 250)}));
    // The merged pair comes before the part carried over, so the summaries stay in the order of
    // the transcript.
    EXPECT_EQ(inputs[4],
              merge_partial_summaries(std::vector<std::string>{repeat("3", 250), repeat("2", 250)}));
    EXPECT_EQ(inputs[5], merge_partial_summaries(std::vector<std::string>{repeat("4", 250)}));
    EXPECT_EQ(result->summary_markdown, repeat("5", 250));
}

TEST_F(ChunkingSummarizerTest, OneCallPerPiecePlusTheFinalWhenTheFirstMergeFits) {
    auto inner = std::make_shared<ScriptedBackend>(numbered);
    const ChunkingSummarizer summarizer(inner, 600, log.env);
    SummaryContextBlocks blocks{.primary = {"PRIMARY"}, .secondary = {"SECONDARY"}};
    auto result = run(summarizer, transcript_of(3, 500), blocks);
    ASSERT_TRUE(result) << result.error().message();
    const std::vector<std::string> inputs = inner->inputs();
    // Three pieces and the final call: "S0", "S1" and "S2" are short enough to be merged without a
    // pass in between.
    ASSERT_EQ(inputs.size(), 4u);
    // Pieces carry the primary blocks only; the final call gets both.
    EXPECT_EQ(inputs[0], "PRIMARY\n\n" + repeat("w", 500));
    EXPECT_EQ(inputs[3], "PRIMARY\n\nSECONDARY\n\n" +
                             merge_partial_summaries(std::vector<std::string>{"S0", "S1", "S2"}));
    EXPECT_EQ(result->summary_markdown, "S3");
}

TEST_F(ChunkingSummarizerTest, AnOverlongLineIsCutSoNoCallGoesOverTheBudget) {
    auto inner = std::make_shared<ScriptedBackend>(numbered);
    const ChunkingSummarizer summarizer(inner, 1000, log.env);
    // The accented letter takes two bytes, so a budget counted in bytes, or a cut inside a letter,
    // would show in the checks below.
    const std::string transcript = "short\n" + repeat("\u00e9", 2500) + "\nend";
    auto result = run(summarizer, transcript);
    ASSERT_TRUE(result) << result.error().message();
    const std::vector<std::string> inputs = inner->inputs();
    ASSERT_GE(inputs.size(), 4u);
    std::string rejoined;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        EXPECT_LE(brund::char_count(inputs[i]), 1000u) << "call " << i;
        // The first four calls carry transcript: "short" is one piece, and 2500 letters need at
        // least three more at 1000 each. Later calls carry summaries and do not belong in the
        // rejoined text.
        if (i < 4) rejoined.append(inputs[i]);
    }
    // Nothing of the transcript is lost in the cut (only line breaks between pieces).
    EXPECT_EQ(rejoined, "short" + repeat("\u00e9", 2500) + "\nend");
}

TEST_F(ChunkingSummarizerTest, TheFirstErrorEndsTheRunUnchanged) {
    auto inner = std::make_shared<ScriptedBackend>([](std::size_t call, std::string_view) {
        // Call 1 is the second of three pieces. The two recorded inputs show that neither the
        // third piece nor the final call was sent.
        if (call == 1) return AiResult<GeneratedSummary>(std::unexpected(AiError::truncated(8192)));
        return AiResult<GeneratedSummary>(summary("ok"));
    });
    const ChunkingSummarizer summarizer(inner, 600, log.env);
    auto result = run(summarizer, transcript_of(3, 500));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), AiError::truncated(8192));
    EXPECT_EQ(inner->inputs().size(), 2u);
}

TEST_F(ChunkingSummarizerTest, ActionItemsOfAllPiecesAreDedupedAndQuotesChecked) {
    // Differs from the transcript in case and spacing only, so the quote is accepted, and it is
    // kept as the model wrote it.
    const DraftActionItem first{"Send the deck", "Ana", "we will SEND   the deck", ActionItemKind::Task};
    auto inner = std::make_shared<ScriptedBackend>([&](std::size_t call, std::string_view) {
        switch (call) {
            case 0:
                return AiResult<GeneratedSummary>(summary("a", {first}));
            case 1:
                return AiResult<GeneratedSummary>(
                    summary("b", {{"send the deck  ", "Bo", std::nullopt, ActionItemKind::Task},
                                  {"Send the deck", std::nullopt, "deck", ActionItemKind::Decision}}));
            // Call 2 is the final one. Its first item repeats the task from the first piece and
            // goes; "Hire" is new and stays, but loses a quote that the transcript does not
            // contain.
            default:
                return AiResult<GeneratedSummary>(summary(
                    "final", {{"SEND THE DECK", std::nullopt, "not said at all", ActionItemKind::Task},
                              {"Hire", std::nullopt, "invented words", ActionItemKind::Task}}));
        }
    });
    const ChunkingSummarizer summarizer(inner, 600, log.env);
    // The lines have 503 and 500 characters, too many together for 600, so there are two pieces
    // and then the final call.
    const std::string transcript = repeat("w", 480) + " We will send\tthe deck.\n" + repeat("v", 500);
    auto result = run(summarizer, transcript);
    ASSERT_TRUE(result) << result.error().message();
    // Items from the pieces come before those of the final call, and the first of several equal
    // ones wins, which is why Ana stays and Bo goes. The decision has the same text but another
    // kind, so it is kept; its one-word quote "deck" is dropped.
    const std::vector<DraftActionItem> expected = {
        first,
        {"Send the deck", std::nullopt, std::nullopt, ActionItemKind::Decision},
        {"Hire", std::nullopt, std::nullopt, ActionItemKind::Task},
    };
    EXPECT_EQ(result->action_items, expected);
    EXPECT_EQ(result->summary_markdown, "final");
    EXPECT_EQ(result->model, "fake-model");
}

TEST_F(ChunkingSummarizerTest, AnEmptyTranscriptIsOneCallOnTheBlocks) {
    struct Case {
        SummaryContextBlocks blocks;
        std::string input;
    };
    // Even without a transcript the backend is called once. The blank line after the last block
    // stays, with nothing behind it.
    const Case cases[] = {
        {{}, ""},
        {{.primary = {"P"}, .secondary = {"S"}}, "P\n\nS\n\n"},
    };
    for (const Case& c : cases) {
        auto inner = std::make_shared<ScriptedBackend>(numbered);
        const ChunkingSummarizer summarizer(inner, 100, log.env);
        ASSERT_TRUE(run(summarizer, "", c.blocks));
        EXPECT_EQ(inner->inputs(), std::vector<std::string>{c.input});
    }
}

TEST_F(ChunkingSummarizerTest, ContextIsSentOnlyWhenPresentAndWhenItFits) {
    struct Case {
        std::optional<std::string> context;
        std::string input;
        int warnings;
    };
    // Absent and empty context are treated alike, without a warning. The 90 characters cost 92
    // with the blank line, and with the 10 of the transcript that makes 102, over the budget of
    // 100.
    const Case cases[] = {
        {std::nullopt, "transcript", 0},
        {"", "transcript", 0},
        {"ctx", "ctx\n\ntranscript", 0},
        {repeat("c", 90), "transcript", 1},
    };
    for (const Case& c : cases) {
        // The fixture's log lives through all the rows, so it is cleared to count the warnings of
        // one row.
        log.clear();
        auto inner = std::make_shared<ScriptedBackend>(numbered);
        const ChunkingSummarizer summarizer(inner, 100, log.env);
        std::optional<std::string_view> context;
        if (c.context) context = *c.context;
        ASSERT_TRUE(
            runtime->block_on(summarizer.summarize_with_context("transcript", summary_template, context)));
        EXPECT_EQ(inner->inputs(), std::vector<std::string>{c.input});
        EXPECT_EQ(log.count("left out"), c.warnings);
    }
}

TEST_F(ChunkingSummarizerTest, PlainBackendsJoinContextAheadOfTheTranscriptWithoutABudget) {
    struct Case {
        SummaryContextBlocks blocks;
        std::string input;
    };
    // Without the chunking wrapper no budget applies, so 5000 characters go through whole. Empty
    // blocks add no blank line, but a block of one space is joined like text.
    const Case cases[] = {
        {{}, "T"},
        {{.primary = {"", "A"}, .secondary = {"", repeat("B", 5000)}}, "A\n\n" + repeat("B", 5000) + "\n\nT"},
        {{.primary = {""}, .secondary = {" "}}, " \n\nT"},
    };
    for (const Case& c : cases) {
        const ScriptedBackend plain(numbered);
        ASSERT_TRUE(run(plain, "T", c.blocks));
        EXPECT_EQ(plain.inputs(), std::vector<std::string>{c.input});
    }
}

// Takes `pause` per call; counts the calls that ran to their end.
class SlowBackend final : public SummaryBackend {
public:
    explicit SlowBackend(std::chrono::milliseconds pause) : pause_(pause) {}
    Task<AiResult<GeneratedSummary>> summarize(std::string_view, const Template&) const override {
        asio::steady_timer timer(co_await asio::this_coro::executor, pause_);
        co_await timer.async_wait(asio::use_awaitable);
        // Reached only when the wait ran to its end, so a call cut off by the time limit is not
        // counted. The counter is atomic because the test reads it outside the coroutine.
        ++finished;
        co_return summary("slow");
    }
    mutable std::atomic<int> finished{0};

private:
    std::chrono::milliseconds pause_;
};

TEST_F(ChunkingSummarizerTest, TheTimeLimitCoversTheWholeRun) {
    using namespace std::chrono_literals;
    // Three pieces and a final call of 300 ms each: 1.2 s in all, over a
    // limit of 700 ms that no single call reaches.
    auto inner = std::make_shared<SlowBackend>(300ms);
    const ChunkingSummarizer bounded(inner, 600, log.env, 700ms);
    auto result = run(bounded, transcript_of(3, 500));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), AiError::timed_out());
    // Two calls take 600 ms and the third would end at 900 ms, past the limit. The check is loose
    // on purpose of timing: it asks only that not all four calls finished.
    EXPECT_LT(inner->finished, 4);

    // Given no limit, the same four calls run through to a result.
    const ChunkingSummarizer unbounded(std::make_shared<SlowBackend>(1ms), 600, log.env);
    EXPECT_TRUE(run(unbounded, transcript_of(3, 500)));
}

TEST(DedupeActionItems, KeepsTheFirstOfEachKindAndText) {
    // Case and outer spaces are ignored, so the second item repeats the first. The decision
    // differs in kind and "Call  Bo" in its inner spaces, so both stay. Case folding goes beyond
    // ASCII, which makes the last two items equal.
    const std::vector<DraftActionItem> items = {
        {"Call Bo", "A", std::nullopt, ActionItemKind::Task},
        {"call bo  ", "B", std::nullopt, ActionItemKind::Task},
        {"Call Bo", std::nullopt, std::nullopt, ActionItemKind::Decision},
        {"Call  Bo", std::nullopt, std::nullopt, ActionItemKind::Task},
        {"\u00dcBER", std::nullopt, std::nullopt, ActionItemKind::Task},
        {"\u00fcber", std::nullopt, std::nullopt, ActionItemKind::Task},
    };
    const std::vector<DraftActionItem> kept = dedupe_action_items(items);
    EXPECT_EQ(kept, (std::vector<DraftActionItem>{items[0], items[2], items[3], items[4]}));
}

TEST(VerifySourceQuotes, KeepsOnlyQuotesOfTwoOrMoreWordsFoundInTheTranscript) {
    struct Case {
        std::optional<std::string> quote;
        bool kept;
    };
    const Case cases[] = {
        {"budget", false},           // one word, though it occurs
        {"THE   Budget\nis", true},  // case and white space aside
        {"final budget is", false},  // not in this order
        {"  ", false},
        {"Stra\u00dfe liegt", true},  // full lower-casing on both sides
        {std::nullopt, false},
    };
    // The tab and the double space are there to be folded: "THE   Budget" with a line break before
    // "is" matches "the budget is" once case and white space are evened out on both sides.
    const std::string transcript = "So the budget is\tfinal? No. The STRASSE... Die Stra\u00dfe  liegt dort.";
    for (const Case& c : cases) {
        GeneratedSummary input = summary("md", {{"t", std::nullopt, c.quote, ActionItemKind::Task}});
        const GeneratedSummary out = verify_source_quotes(input, transcript);
        EXPECT_EQ(out.action_items[0].source_quote.has_value(), c.kept) << c.quote.value_or("(none)");
        if (c.kept) {
            // The folded form serves the comparison only; the quote that comes out is the one that
            // went in.
            EXPECT_EQ(out.action_items[0].source_quote, c.quote);
        }
        EXPECT_EQ(out.summary_markdown, "md");
    }
}

}  // namespace
}  // namespace norv::ai
