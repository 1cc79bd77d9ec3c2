/*
 * Runs questions across several meetings against an in-memory store, a scripted embedder and a
 * fake provider. Each test fills the store's hits, and where needed its tasks or vectors, before
 * asking, because the question is run to its end in one blocking call. The hits are ranked,
 * widened into numbered passages and sent with the open tasks; the model's markers are then turned
 * back into sources. Tests read the result from the answer and from the requests, batches and
 * vectors that the fakes recorded.
 */
#include "norv-ai/qa_across.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "brund-ai/chat.h"
#include "brund-support/text.h"
#include "brund-test/golden.h"
#include "brund-test/log_capture.h"
#include "brund-test/runtime.h"
#include "fake_provider.h"

namespace norv::ai {
namespace {

using brund::Task;
using brund::ai::AiError;
using brund::ai::AiResult;
using test::FakeProvider;

// Lookups leave out ids they do not know instead of failing, so a test can create a gap simply by
// not filling a map.
class FakeStore final : public QaStore {
public:
    std::vector<RetrievalHit> hits;
    std::vector<ActionItem> items;
    std::map<std::int64_t, Meeting> meetings;
    std::map<std::int64_t, MeetingTranscript> transcripts;
    std::unordered_map<std::int64_t, Vector> stored;
    // Kept apart from the stored vectors, so a test sees just what a run wrote. It is mutable
    // because saving is a const operation of the interface.
    mutable std::unordered_map<std::int64_t, Vector> saved;

    std::vector<RetrievalHit> search(std::string_view, std::size_t limit) const override {
        // The query is ignored: the order of the hits is the full-text ranking. Taking the smaller
        // of limit and size keeps the end iterator inside the vector when fewer hits exist than
        // were asked for.
        return {hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(std::min(limit, hits.size()))};
    }
    std::vector<ActionItem> action_items() const override { return items; }
    std::map<std::int64_t, Meeting> meetings_by_ids(std::span<const std::int64_t> ids) const override {
        std::map<std::int64_t, Meeting> out;
        for (std::int64_t id : ids) {
            if (meetings.contains(id)) out.emplace(id, meetings.at(id));
        }
        return out;
    }
    std::map<std::int64_t, MeetingTranscript> transcripts_by_ids(
        std::span<const std::int64_t> ids) const override {
        std::map<std::int64_t, MeetingTranscript> out;
        for (std::int64_t id : ids) {
            if (transcripts.contains(id)) out.emplace(id, transcripts.at(id));
        }
        return out;
    }
    std::unordered_map<std::int64_t, Vector> embeddings_for(std::span<const std::int64_t> ids,
                                                            std::string_view) const override {
        std::unordered_map<std::int64_t, Vector> out;
        for (std::int64_t id : ids) {
            if (stored.contains(id)) out.emplace(id, stored.at(id));
        }
        return out;
    }
    void save_embeddings(std::string_view,
                         const std::unordered_map<std::int64_t, Vector>& vectors) const override {
        std::lock_guard lock(mutex_);
        for (const auto& [id, v] : vectors) saved[id] = v;
    }

private:
    // Guards the writes to the saved vectors. Tests read them without the lock, which works
    // because they do so after the blocking call has returned.
    mutable std::mutex mutex_;
};

// Embeds the query as {1, 0}; a passage by the vector its text names, and
// refuses blank texts as the local runtime does.
class FakeEmbedder final : public Embedder {
public:
    std::map<std::string, Vector> vectors;
    // Makes the embedder return one vector fewer than it was given texts. It needs a batch with at
    // least one text, since the last element is popped unconditionally.
    bool drop_last = false;
    // Filled before the blank check, so even a refused batch is recorded.
    mutable std::vector<std::vector<std::string>> batches;
    mutable int queries = 0;

    std::string index_key() const override { return "fake:model"; }
    Task<AiResult<Vector>> embed_query(std::string) const override {
        ++queries;
        co_return Vector{1.0f, 0.0f};
    }
    Task<AiResult<std::vector<Vector>>> embed_passages(std::vector<std::string> texts) const override {
        batches.push_back(texts);
        std::vector<Vector> out;
        for (const std::string& text : texts) {
            if (brund::trim(text).empty()) co_return std::unexpected(AiError::parse());
            // A text without an entry gets {0, 1}, which is at a right angle to the query vector
            // {1, 0} and so counts as unrelated to the question.
            out.push_back(vectors.contains(text) ? vectors.at(text) : Vector{0.0f, 1.0f});
        }
        if (drop_last) out.pop_back();
        co_return out;
    }
};

// Start times follow from the id, five seconds apart: id 1 starts at 0 ms, id 2 at 5000 ms and id
// 11 at 50000 ms.
TranscriptLine line(std::int64_t id, std::string text) {
    return {id, (id - 1) * 5000, "Ana", std::move(text)};
}

class AcrossTest : public ::testing::Test {
protected:
    // Meeting 1 has six lines, enough for hits whose windows overlap (segments 2 and 3) and for
    // one well apart (segment 6). Meeting 2 has neither title nor date, so its sources must show
    // the substitute title "Meeting 2".
    void SetUp() override {
        runtime = brund::test::start_runtime(1, 2);
        Meeting budget;
        budget.id = 1;
        budget.title = "Budget";
        store->meetings[1] = budget;
        store->transcripts[1] = {"Budget",
                                 "2025-03-14",
                                 {line(1, "hello"), line(2, "the budget is 5k"), line(3, "agreed"),
                                  line(4, "bye"), line(5, "later on"), line(6, "far away")}};
        Meeting launch;
        launch.id = 2;
        launch.title = "";
        store->meetings[2] = launch;
        store->transcripts[2] = {"", std::nullopt, {line(11, "launch in May"), line(12, "ok")}};
    }

    // Blocks until the answer is there, so the requests, batches and log can be checked right
    // after it. A null embedder leaves the hits in full-text order.
    AiResult<QaAnswer> ask(std::shared_ptr<const FakeProvider> provider,
                           std::shared_ptr<const Embedder> embedder,
                           AcrossQuestion question = {"When is the launch?", {}, std::nullopt}) {
        return runtime->block_on(
            ask_across_meetings(provider, store, std::move(embedder), std::move(question), log.env));
    }
    std::string context_of(const FakeProvider& provider) {
        // The context opens the first turn, before the first question. The result keeps the
        // opening tag but ends before the closing one, which callers must allow for when they
        // count characters.
        const std::string content = provider.requests().at(0).turns.at(0).content;
        return content.substr(0, content.find("\n</context>"));
    }

    std::unique_ptr<brund::Runtime> runtime;
    brund::test::EnvLog log;
    std::shared_ptr<FakeStore> store = std::make_shared<FakeStore>();
};

TEST_F(AcrossTest, NothingToGoOnAnswersWithoutAskingTheModel) {
    auto provider = FakeProvider::answering("unused");
    auto answer = ask(provider, nullptr);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->answer, "I could not find anything about that in your meetings.");
    EXPECT_TRUE(answer->sources.empty());
    EXPECT_TRUE(provider->requests().empty());
}

TEST_F(AcrossTest, BuildsTheGroundedRequestWithPassagesAndOpenTasks) {
    // Segment 2 takes its neighbours 1 and 3 into its window, which uses up the third hit. P1 is
    // therefore segment 2 and P2 is segment 11.
    store->hits = {{"the budget is 5k", 2, 1, 3.0}, {"launch in May", 11, 2, 2.0}, {"agreed", 3, 1, 1.0}};
    // An item without a meeting id is one of the user's own tasks. Together with a decision and a
    // task of meeting 2, it gives the golden file one item of each sort.
    ActionItem own;
    own.text = "Call the bank";
    own.assignee = "Ana";
    ActionItem decided;
    decided.meeting_id = 1;
    decided.kind = ActionItemKind::Decision;
    decided.text = "Not a task";
    ActionItem task;
    task.meeting_id = 2;
    task.text = "Book the hall";
    store->items = {own, decided, task};
    // P2 exists and P9 does not: the marker keeps its valid half, which is renumbered to 1 as the
    // first passage cited.
    auto provider = FakeProvider::answering("In May [P2; P9].");
    auto answer = ask(provider, nullptr, {"When is the launch?", {{"Before?", "Yes."}}, "de"});
    ASSERT_TRUE(answer) << answer.error().message();
    norv::test::expect_golden("question_across_meetings.json",
                              brund::ai::write_chat_request(provider->requests().at(0)) + "\n");
    // The hit on segment 3 lies in the window of segment 2: two passages.
    EXPECT_EQ(answer->answer, "In May [1].");
    ASSERT_EQ(answer->sources.size(), 1u);
    EXPECT_EQ(answer->sources[0].meeting_id, 2);
    EXPECT_EQ(answer->sources[0].meeting_title, "Meeting 2");
    EXPECT_EQ(answer->sources[0].snippet, "launch in May");
}

TEST_F(AcrossTest, AHitNeverCitesASegmentOfAnotherMeeting) {
    // Segment 11 belongs to meeting 2, but this hit claims meeting 1.
    store->hits = {{"launch in May", 11, 1, 3.0}, {"far away", 6, 1, 1.0}};
    // The mismatched hit is dropped before numbering, so "far away" becomes P1 and no P2 exists.
    // The unknown marker goes together with the space before it, which gives "See [1] and."
    auto provider = FakeProvider::answering("See [P1] and [P2].");
    auto answer = ask(provider, nullptr);
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->sources.size(), 1u);
    EXPECT_EQ(answer->sources[0].meeting_id, 1);
    EXPECT_EQ(answer->sources[0].snippet, "far away");
    EXPECT_EQ(answer->answer, "See [1] and.");
}

TEST_F(AcrossTest, EmbeddingsReorderTheHitsAndAreStored) {
    store->hits = {
        {"hello", 1, 1, 3.0}, {"far away", 6, 1, 2.0}, {"   ", 4, 1, 1.5}, {"launch in May", 11, 2, 1.0}};
    // Index 3 is segment 4, so the transcript is as blank there as the hit. Without this the line
    // would still read "bye".
    store->transcripts[1].lines[3].text = "   ";
    store->stored[6] = {1.0f, 0.0f, 0.0f};  // made by another model shape: embedded again
    auto embedder = std::make_shared<FakeEmbedder>();
    // Against the query {1, 0} the launch has a cosine of about 0.995, "far away" about 0.83, and
    // "hello", with the default vector, 0. By meaning, the order is thus the reverse of the
    // full-text order.
    embedder->vectors["launch in May"] = {1.0f, 0.1f};
    embedder->vectors["far away"] = {0.6f, 0.4f};
    // An answer without markers lists the passages themselves as sources, in ranked order, which
    // makes the ranking visible. The windows of segments 1, 6, 11 and 4 do not swallow one
    // another's hit, so all four remain.
    auto provider = FakeProvider::answering("No markers.");
    auto answer = ask(provider, embedder);
    ASSERT_TRUE(answer);
    // The blank segment was left out of the embedding request, not the ranking.
    ASSERT_EQ(embedder->batches.size(), 1u);
    EXPECT_EQ(embedder->batches[0], (std::vector<std::string>{"hello", "far away", "launch in May"}));
    // Three vectors are saved: the two that had none, and segment 6, whose stored one has three
    // numbers where the query has two.
    EXPECT_EQ(store->saved.size(), 3u);
    EXPECT_EQ(log.count("embedding ranking unavailable"), 0);
    // Ranks (full text + meaning): hello 0 + 2, far away 1 + 1, launch 3 + 0
    // and the blank one 2 + 3, so the blank one, without a vector, drops
    // behind the launch.
    ASSERT_EQ(answer->sources.size(), 4u);
    EXPECT_EQ(answer->sources[0].snippet, "hello");
    EXPECT_EQ(answer->sources[1].snippet, "far away");
    EXPECT_EQ(answer->sources[2].snippet, "launch in May");
    EXPECT_EQ(answer->sources[3].snippet, "   ");
}

TEST_F(AcrossTest, UnusableEmbeddingsFallBackToTheFullTextOrder) {
    struct Case {
        bool drop_last;
        Vector odd_vector;
    };
    // The cases are a vector missing from the reply, one with three numbers against the query's
    // two, and one of length zero, which has no direction to compare. An empty odd vector means
    // that the launch keeps the default.
    const Case cases[] = {{true, {}}, {false, {1.0f, 0.0f, 0.0f}}, {false, {0.0f, 0.0f}}};
    for (const Case& c : cases) {
        // The log lives as long as the fixture, so without clearing it the second case would count
        // two warnings.
        log.clear();
        store->hits = {{"hello", 1, 1, 3.0}, {"launch in May", 11, 2, 1.0}};
        auto embedder = std::make_shared<FakeEmbedder>();
        embedder->drop_last = c.drop_last;
        if (!c.odd_vector.empty()) embedder->vectors["launch in May"] = c.odd_vector;
        embedder->vectors["hello"] = {0.0f, 1.0f};
        auto provider = FakeProvider::answering("plain");
        auto answer = ask(provider, embedder);
        ASSERT_TRUE(answer);
        // The warning is the real evidence of the fallback, since "hello" already leads the
        // full-text order.
        EXPECT_EQ(log.count("CrossMeetingQA: embedding ranking unavailable \u2014 FTS only"), 1);
        EXPECT_EQ(answer->sources.at(0).snippet, "hello");
    }
}

// GCC 12 at -O3 takes the text put before a string for an overlapping copy: a false positive.
#ifndef __clang__
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
TEST_F(AcrossTest, OneHitNeedsNoEmbeddingAndHistoryIsCut) {
    store->hits = {{"hello", 1, 1, 3.0}};
    auto embedder = std::make_shared<FakeEmbedder>();
    AcrossQuestion question{"Q?", {}, std::nullopt};
    // Of twenty exchanges the last eight are kept, q12 to q19. That makes 16 turns, and the new
    // question is the 17th. The context is put before the oldest question kept, so the first turn
    // ends in q12.
    for (int i = 0; i < 20; ++i)
        question.history.push_back({"q" + std::to_string(i), "a" + std::to_string(i)});
    auto provider = FakeProvider::answering("x");
    ASSERT_TRUE(ask(provider, embedder, question));
    // A single hit has no order to improve, so not even the question is embedded.
    EXPECT_EQ(embedder->queries, 0);
    const std::vector<brund::ai::ChatTurn> turns = provider->requests().at(0).turns;
    ASSERT_EQ(turns.size(), 17u);
    EXPECT_TRUE(turns[0].content.ends_with("</context>\n\nq12"));
    for (const auto& turn : turns) EXPECT_FALSE(turn.cached);
}
#ifndef __clang__
#pragma GCC diagnostic pop
#endif

TEST_F(AcrossTest, ProviderFailuresComeBackUnchanged) {
    // The hit is needed: with neither hits nor open tasks the fixed answer comes back without a
    // model call, and the failure would not show.
    store->hits = {{"hello", 1, 1, 3.0}};
    auto failing = std::make_shared<FakeProvider>([](std::size_t, const brund::ai::ChatRequest&) {
        return AiResult<std::string>(std::unexpected(AiError::timed_out()));
    });
    EXPECT_EQ(ask(failing, nullptr).error(), AiError::timed_out());
    // The provider argument can itself be an error, such as a missing key, and that error comes
    // out as the result of the question.
    EXPECT_EQ(runtime
                  ->block_on(ask_across_meetings(std::unexpected(AiError::missing_api_key()), store, nullptr,
                                                 AcrossQuestion{"q", {}, std::nullopt}, log.env))
                  .error(),
              AiError::missing_api_key());
}

TEST_F(AcrossTest, PassagesFitTheBudgetLeftByTheOpenTasks) {
    std::vector<TranscriptLine> lines;
    // Hits on every third line, from 101 to 140, have windows that touch but do not overlap. The
    // 14 windows hold far more text than 4000 characters, so the budget decides how many are sent.
    for (int i = 1; i <= 40; ++i) lines.push_back(line(100 + i, std::string(300, 'w')));
    store->transcripts[3] = {"Long", std::nullopt, lines};
    for (int i = 0; i < 40; i += 3) store->hits.push_back({"w", 101 + i, 3, 1.0});
    for (int i = 0; i < 70; ++i) {
        ActionItem task;
        task.text = "task " + std::to_string(i);
        store->items.push_back(task);
    }
    auto provider = std::make_shared<FakeProvider>(
        [](std::size_t, const brund::ai::ChatRequest&) { return AiResult<std::string>("ok"); }, 4000);
    ASSERT_TRUE(ask(provider, nullptr));
    const std::string context = context_of(*provider);
    // Seventy tasks are offered and the list ends with task 59, the sixtieth.
    EXPECT_NE(context.find("[Own task] task 59"), std::string::npos);
    EXPECT_EQ(context.find("task 60"), std::string::npos);
    const std::size_t open = context.find("\n\nOpen action items:");
    ASSERT_NE(open, std::string::npos);
    // "<context>\n" and "Transcript passages:\n" aside, the passages stay
    // within the budget less the open-items block; one more window of
    // three 300-character lines would not have fitted.
    const std::size_t passages = brund::char_count(context.substr(10 + 21, open - 10 - 21));
    const std::size_t open_chars = brund::char_count(context.substr(open + 2));
    EXPECT_LE(passages, 4000 - open_chars);
    EXPECT_GT(passages + 930, 4000 - open_chars);
}

}  // namespace
}  // namespace norv::ai
