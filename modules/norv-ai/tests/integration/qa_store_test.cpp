/*
 * Runs the question-answering store against a real database file in a temporary folder. `SetUp`
 * stores two meetings, and each test then searches their segments, loads transcripts or saves
 * vectors through a fresh store. Ids link the steps: the segment id from a search is the one used
 * in transcripts and for embeddings.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brund-test/log_capture.h"
#include "brund-test/temp_dir.h"
#include "norv-ai/qa_across.h"
#include "norv-core/time_text.h"
#include "norv-storage/open.h"
#include "norv-storage/repository.h"

namespace norv::ai {
namespace {

class DatabaseQaStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = open_database_with_backups((dir.path() / "norv.sqlite").string());
        ASSERT_TRUE(opened) << opened.error().message();
        db = std::move(*opened);
        db->wait_integrity_result();
        meeting_id = add_meeting("Budget", {{"me", "we agree on the budget"}, {"others_2", "fine with me"}});
        other_id = add_meeting("", {{"me", "launch in May"}});
    }

    // Inserts the meeting first, because its segments are stored under the id that insertion
    // returns. Each pair is a speaker label and a text.
    std::int64_t add_meeting(std::string title, std::vector<std::pair<std::string, std::string>> lines) {
        Meeting meeting;
        meeting.title = std::move(title);
        meeting.started_at = *parse_db_timestamp("2025-03-14 10:00:00.000");
        meeting.created_at = meeting.started_at;
        meeting.template_id = "general";
        const std::int64_t id = *insert_meeting(*db, meeting);
        std::vector<TranscriptSegment> segments;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            TranscriptSegment s;
            s.speaker_label = lines[i].first;
            // Line i starts at i seconds and lasts 900 ms, so the second runs from 1000 to 1900
            // and lines do not overlap.
            s.start_ms = static_cast<std::int64_t>(i) * 1000;
            s.end_ms = s.start_ms + 900;
            s.text = lines[i].second;
            segments.push_back(s);
        }
        // A fatal assertion cannot be used in a function that returns a value, so a failure is
        // recorded here and the id is still returned.
        EXPECT_TRUE(replace_transcript(*db, id, segments));
        return id;
    }

    // The date function keeps the first ten characters of the timestamp, "2025-03-14", so results
    // do not depend on the machine's time zone.
    DatabaseQaStore store() {
        return DatabaseQaStore(*db, log.env,
                               [](brund::UtcTime t) { return format_rfc3339(t).substr(0, 10); });
    }

    brund::test::TempDir dir;
    brund::test::EnvLog log;
    std::optional<Database> db;
    std::int64_t meeting_id = 0;
    std::int64_t other_id = 0;
};

TEST_F(DatabaseQaStoreTest, FindsSegmentsAndReadsTheirMeetingsTranscripts) {
    const DatabaseQaStore qa = store();
    const std::vector<RetrievalHit> hits = qa.search("What about the BUDGET?", 64);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].meeting_id, meeting_id);
    EXPECT_EQ(hits[0].text, "we agree on the budget");
    // A question of punctuation alone has no words to search for and gives no hits, not an error.
    EXPECT_TRUE(qa.search("?!", 64).empty());

    // The id 999 belongs to no meeting and is left out of the result, while the meeting with the
    // empty title is kept, hence two.
    const std::vector<std::int64_t> ids = {meeting_id, other_id, 999};
    const auto transcripts = qa.transcripts_by_ids(ids);
    ASSERT_EQ(transcripts.size(), 2u);
    const MeetingTranscript& budget = transcripts.at(meeting_id);
    EXPECT_EQ(budget.title, "Budget");
    EXPECT_EQ(budget.date, "2025-03-14");
    ASSERT_EQ(budget.lines.size(), 2u);
    EXPECT_EQ(budget.lines[0].segment_id, hits[0].segment_id);
    // The stored label "others_2" is turned into a readable name.
    EXPECT_EQ(budget.lines[1].speaker, "Speaker 2");
    EXPECT_EQ(qa.meetings_by_ids(ids).size(), 2u);
}

TEST_F(DatabaseQaStoreTest, StoresVectorsPerModel) {
    const DatabaseQaStore qa = store();
    const std::int64_t segment = qa.search("budget", 1).at(0).segment_id;
    qa.save_embeddings("fake:model", {{segment, {0.5f, 0.25f}}});
    const std::vector<std::int64_t> ids = {segment};
    // Both numbers are exact in binary floating point, so they can be compared for equality after
    // storage.
    EXPECT_EQ(qa.embeddings_for(ids, "fake:model").at(segment), (Vector{0.5f, 0.25f}));
    // Vectors of one model are not returned for another, even for the same segment.
    EXPECT_TRUE(qa.embeddings_for(ids, "other:model").empty());
    // A segment that does not exist fails the write, which is logged only.
    qa.save_embeddings("fake:model", {{987654, {1.0f}}});
    // Exactly one entry: the earlier successful save logged no failure.
    EXPECT_EQ(log.count("storing segment embeddings failed: "), 1);
}

}  // namespace
}  // namespace norv::ai
