/*
 * Checks that tasks are extracted from a quick note and stored in the database under the right
 * assignee. Each test gives `run` a backend with a fixed answer; the job then reads the note from
 * the database, asks the backend and writes the action items or a log line. The tests afterwards
 * read the stored items, the log and the text the backend received.
 */
#include "norv-ai/quick_note_tasks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brund-test/log_capture.h"
#include "brund-test/runtime.h"
#include "brund-test/temp_dir.h"
#include "norv-core/time_text.h"
#include "norv-storage/open.h"
#include "norv-storage/repository.h"

namespace norv::ai {
namespace {

// Answers every summary request with the same items; remembers the input.
class ItemsBackend final : public SummaryBackend {
public:
    explicit ItemsBackend(brund::ai::AiResult<GeneratedSummary> answer) : answer_(std::move(answer)) {}
    brund::Task<brund::ai::AiResult<GeneratedSummary>> summarize(std::string_view transcript,
                                                                 const Template&) const override {
        // Copied, since the view need not outlive the call. There is no lock, so tests read the
        // list only after `run` has returned.
        inputs.emplace_back(transcript);
        co_return answer_;
    }
    mutable std::vector<std::string> inputs;

private:
    brund::ai::AiResult<GeneratedSummary> answer_;
};

class QuickNoteTasksTest : public ::testing::Test {
protected:
    void SetUp() override {
        runtime = brund::test::start_runtime(1, 1);
        auto opened = open_database_with_backups((dir.path() / "norv.sqlite").string());
        ASSERT_TRUE(opened) << opened.error().message();
        db = std::move(*opened);
        db->wait_integrity_result();
        new_note();
    }

    // Adds another note and makes `note_id` point to it; earlier notes stay in the database. The
    // single segment provides the text that the backend has to receive.
    void new_note() {
        Meeting note;
        note.title = "Note";
        note.kind = MeetingKind::Note;
        note.started_at = *parse_db_timestamp("2025-03-14 10:00:00.000");
        note.created_at = note.started_at;
        note.template_id = "general";
        note_id = *insert_meeting(*db, note);
        TranscriptSegment s;
        s.speaker_label = "me";
        s.end_ms = 900;
        s.text = "call the bank and decide on the car";
        ASSERT_TRUE(replace_transcript(*db, note_id, std::vector<TranscriptSegment>{s}));
    }

    // Waits for the whole job, so results can be read right after it. Each job gets the one term
    // "Bank", and a missing `own_name` means the user's name is unknown.
    void run(std::shared_ptr<const SummaryBackend> backend, std::optional<std::string> own_name) {
        QuickNoteExtraction job{std::move(backend), *db,      note_id,
                                general_template(), {"Bank"}, std::move(own_name)};
        runtime->block_on(extract_quick_note_tasks(std::move(job), log.env));
    }

    brund::test::TempDir dir;
    std::unique_ptr<brund::Runtime> runtime;
    brund::test::EnvLog log;
    std::optional<Database> db;
    std::int64_t note_id = 0;
};

// The only task stands between two decisions, so picking by position would fail. It names
// "Someone", which shows that the stored assignee does not come from the answer.
const GeneratedSummary two_decisions_one_task{
    "ignored",
    {{"Car is red", std::nullopt, std::nullopt, ActionItemKind::Decision},
     {"Call the bank", "Someone", "call the bank", ActionItemKind::Task},
     {"Keep the car", std::nullopt, std::nullopt, ActionItemKind::Decision}},
    "m"};

TEST_F(QuickNoteTasksTest, StoresOnlyTheTasksAssignedToTheUser) {
    struct Case {
        std::optional<std::string> own_name;
        std::string assignee;
    };
    // The known name becomes the assignee; without one the task goes to "Me".
    const Case cases[] = {{"Ana", "Ana"}, {std::nullopt, "Me"}};
    for (const Case& c : cases) {
        // A fresh note for each case, so the item count covers one run and the id in the log line
        // tells the two runs apart.
        new_note();
        auto backend = std::make_shared<ItemsBackend>(two_decisions_one_task);
        run(backend, c.own_name);
        const auto items = *fetch_action_items(*db, note_id);
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].text, "Call the bank");
        EXPECT_EQ(items[0].assignee, c.assignee);
        EXPECT_EQ(log.count("Quick note " + std::to_string(note_id) + ": 1 task(s) extracted"), 1);
        ASSERT_EQ(backend->inputs.size(), 1u);
        // The term has to arrive in its own marked section, separate from the note's text.
        EXPECT_NE(backend->inputs[0].find("<terms>\nBank\n</terms>"), std::string::npos);
        EXPECT_NE(backend->inputs[0].find("call the bank and decide on the car"), std::string::npos);
    }
}

// The error ends the job with a log line; it neither throws nor leaves partial items behind.
TEST_F(QuickNoteTasksTest, AFailedSummaryStoresNothingAndSaysWhy) {
    auto backend = std::make_shared<ItemsBackend>(std::unexpected(brund::ai::AiError::timed_out()));
    run(backend, "Ana");
    EXPECT_TRUE(fetch_action_items(*db, note_id)->empty());
    EXPECT_EQ(log.count("Quick note task extraction skipped: "), 1);
}

}  // namespace
}  // namespace norv::ai
