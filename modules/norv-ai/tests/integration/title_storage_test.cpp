/*
 * Runs title generation against a database file in a temporary folder and a fake chat provider,
 * and checks what ends up in the meeting's row. SetUp opens the database and inserts one meeting
 * whose title must survive whenever no usable answer comes back. A test then sets the transcript,
 * runs the generator and compares the outcome, the recorded requests and the stored title. The
 * helpers use the open database and meeting_id without checking them, so they depend on SetUp
 * having succeeded.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../fake_provider.h"
#include "brund-ai/error.h"
#include "brund-test/runtime.h"
#include "brund-test/temp_dir.h"
#include "norv-ai/title.h"
#include "norv-core/time_text.h"
#include "norv-storage/open.h"
#include "norv-storage/repository.h"

namespace norv::ai {
namespace {

using brund::ai::AiError;
using test::FakeProvider;

class GenerateTitleTest : public ::testing::Test {
protected:
    void SetUp() override {
        runtime = brund::test::start_runtime(1, 1);
        auto opened = open_database_with_backups((dir.path() / "norv.sqlite").string());
        ASSERT_TRUE(opened) << opened.error().message();
        db = std::move(*opened);
        // Waits for the integrity check to finish before the test does its own reads and writes.
        db->wait_integrity_result();
        Meeting meeting;
        meeting.title = "Zoom \u00b7 1.3.2025";
        meeting.started_at = *parse_db_timestamp("2025-03-01 10:00:00.000");
        meeting.created_at = meeting.started_at;
        meeting.template_id = "general";
        meeting_id = *insert_meeting(*db, meeting);
    }

    // Replaces the meeting's whole transcript, so a second call does not add to the first and an
    // empty list leaves no segments. Times do not overlap: the second text runs from 1000 to 1900
    // ms.
    void add_segments(const std::vector<std::string>& texts) {
        std::vector<TranscriptSegment> segments;
        for (std::size_t i = 0; i < texts.size(); ++i) {
            TranscriptSegment s;
            s.speaker_label = "me";
            s.start_ms = static_cast<std::int64_t>(i) * 1000;
            s.end_ms = s.start_ms + 900;
            s.text = texts[i];
            segments.push_back(s);
        }
        ASSERT_TRUE(replace_transcript(*db, meeting_id, segments));
    }

    TitleOutcome run(std::shared_ptr<const brund::ai::ChatProvider> provider, AppSettings settings = {}) {
        return runtime->block_on(
            generate_meeting_title(*db, std::move(settings), std::move(provider), meeting_id));
    }

    std::string stored_title() { return (*fetch_meeting(*db, meeting_id))->title; }

    // Declared first so that the folder is removed last, after the database in it has been closed.
    brund::test::TempDir dir;
    std::unique_ptr<brund::Runtime> runtime;
    std::optional<Database> db;
    std::int64_t meeting_id = 0;
};

// The answer is cleaned in steps: the closed reasoning block goes, the first line left is "Launch
// Plan Review.", and its final period is dropped. The third line is ignored.
TEST_F(GenerateTitleTest, StoresTheCleanedFirstLine) {
    add_segments({"Hello", "we plan the launch"});
    auto provider = FakeProvider::answering("<think>hmm</think>\nLaunch Plan Review.\nMore words");
    const TitleOutcome outcome = run(provider);
    ASSERT_TRUE(std::holds_alternative<TitleOutcome::Stored>(outcome.value));
    EXPECT_EQ(std::get<TitleOutcome::Stored>(outcome.value).title, "Launch Plan Review");
    EXPECT_EQ(stored_title(), "Launch Plan Review");
    const auto requests = provider->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].turns[0].content, "Transcript:\nHello\nwe plan the launch\n");
    EXPECT_EQ(requests[0].max_tokens, 32u);
}

TEST_F(GenerateTitleTest, KeepsTheTitleWhenThereIsNothingToStore) {
    struct Case {
        bool segments;
        std::string answer;
    };
    // Without a transcript the provider is not asked at all. Reasoning that is never closed, or an
    // answer of only quotes and punctuation, leaves nothing after cleaning, which counts as
    // NoTitle and not as a failure.
    const Case cases[] = {{false, "Never Asked"}, {true, "<think>never closed"}, {true, " \"?\" "}};
    for (const Case& c : cases) {
        add_segments(c.segments ? std::vector<std::string>{"text"} : std::vector<std::string>{});
        auto provider = FakeProvider::answering(c.answer);
        EXPECT_TRUE(std::holds_alternative<TitleOutcome::NoTitle>(run(provider).value)) << c.answer;
        EXPECT_EQ(provider->requests().size(), c.segments ? 1u : 0u);
        EXPECT_EQ(stored_title(), "Zoom \u00b7 1.3.2025");
    }
}

TEST_F(GenerateTitleTest, ReportsTheUsersMessageOfAFailure) {
    add_segments({"text"});
    auto failing = std::make_shared<FakeProvider>([](std::size_t, const brund::ai::ChatRequest&) {
        return brund::ai::AiResult<std::string>(std::unexpected(AiError::http(429, "slow down")));
    });
    const TitleOutcome refused = run(failing);
    ASSERT_TRUE(std::holds_alternative<TitleOutcome::Failed>(refused.value));
    EXPECT_EQ(std::get<TitleOutcome::Failed>(refused.value).message,
              brund::ai::ai_error_message(AiError::http(429, "slow down")));

    // The provider argument may itself be an error, which is then reported as Failed in the same
    // way as a refused request.
    const TitleOutcome no_provider = runtime->block_on(generate_meeting_title(
        *db, AppSettings{},
        std::unexpected(AiError::model_unavailable("Codex CLI is available only for summaries")),
        meeting_id));
    ASSERT_TRUE(std::holds_alternative<TitleOutcome::Failed>(no_provider.value));
    EXPECT_EQ(stored_title(), "Zoom \u00b7 1.3.2025");
}

}  // namespace
}  // namespace norv::ai
