// The transcript editor's commands, called as the meeting detail calls them,
// over a real meeting database.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "../meeting_rows.h"
#include "dispatch_fixture.h"
#include "norv-storage/repo_people.h"
#include "norv-storage/repo_read.h"
#include "norv-storage/repo_transcripts.h"

namespace norv {
namespace {

using test::error_of;
using test::json;

// Copies the floats' bytes in the host's order, four to a value, so {1.0f, 2.0f} becomes 8 bytes
// and 256 values become 1024. The size is fixed before the copy because memcpy writes into the
// vector's existing storage and cannot grow it.
std::vector<std::uint8_t> blob(const std::vector<float>& values) {
    std::vector<std::uint8_t> out(values.size() * 4);
    std::memcpy(out.data(), values.data(), out.size());
    return out;
}

// Sets four fields and leaves the rest at their defaults, the id among them. A segment built here
// and put straight into an edit therefore stands for one the user has just added.
TranscriptSegment segment(std::string label, std::int64_t start, std::int64_t end, std::string text) {
    TranscriptSegment s;
    s.speaker_label = std::move(label);
    s.start_ms = start;
    s.end_ms = end;
    s.text = std::move(text);
    return s;
}

// Set-up writes through the repository functions, the step under test goes through the command
// dispatcher, and the result is read back from the same database. Because set-up goes round the
// commands, changed() can be compared with exact numbers afterwards.
class TranscriptCommands : public test::Dispatch {
protected:
    // A meeting with the segments; their stored ids in time order.
    std::vector<std::int64_t> meeting_with(std::int64_t& meeting_id, std::vector<TranscriptSegment> segments,
                                           MeetingKind kind = MeetingKind::Meeting) {
        test::MeetingRow row;
        row.kind = kind;
        // The meeting's id goes out through the reference, since the return value is taken by the
        // segment ids.
        meeting_id = test::store_meeting(db(), row);
        // EXPECT rather than ASSERT: gtest's fatal assertions return without a value, so they do
        // not compile in a function that returns one. The same holds for the other helpers here
        // that return something.
        EXPECT_TRUE(replace_transcript(db(), meeting_id, segments));
        std::vector<std::int64_t> ids;
        // The ids come from a fresh read because the passed segments are not updated here.
        // Position i in the result is the i-th segment as fetched, which the tests rely on when
        // they write ids[1].
        for (const auto& s : stored(meeting_id)) ids.push_back(*s.id);
        return ids;
    }
    std::vector<TranscriptSegment> stored(std::int64_t meeting_id) {
        auto segments = fetch_segments(db(), meeting_id);
        EXPECT_TRUE(segments);
        // A failed read is reported by the line above and then yields an empty list, so the size
        // checks in the calling test fail as well.
        return segments.value_or(std::vector<TranscriptSegment>{});
    }
    // The JSON is put together by hand and nothing is escaped, so labels and texts used with it
    // must be free of quotes, backslashes and control characters. In the format string a doubled
    // brace stands for a single one.
    std::string segments_json(const std::vector<TranscriptSegment>& segments) {
        std::string out = "[";
        for (const auto& s : segments) {
            // A length above 1 means that something already follows the opening bracket, so the
            // comma goes between entries and not before the first.
            if (out.size() > 1) out += ',';
            // An id that is not set is written as null, which is how the command can tell an added
            // segment from one that is stored.
            out += fmt::format(R"({{"id":{},"meetingId":{},"speakerLabel":"{}","startMs":{},"endMs":{},)"
                               R"("text":"{}","confidence":null,"words":null}})",
                               s.id ? std::to_string(*s.id) : "null", s.meeting_id, s.speaker_label,
                               s.start_ms, s.end_ms, s.text);
        }
        return out + "]";
    }
    // Sends both lists, since the command works from the difference between what the editor showed
    // and what it holds now. The raw answer is returned so that a test can expect either success
    // or a certain error.
    CommandAnswer edit(std::int64_t meeting_id, const std::vector<TranscriptSegment>& original,
                       const std::vector<TranscriptSegment>& edited) {
        const std::string payload = fmt::format(R"({{"meetingId":{},"original":{},"edited":{}}})", meeting_id,
                                                segments_json(original), segments_json(edited));
        return call("apply_transcript_edit", json(payload.c_str())).answer();
    }
    const Database& db() { return app.state->db; }
    // Counts since the events were last cleared, so a test that clears them in the middle starts
    // again at 0.
    std::size_t changed() { return app.events->count("norv://meeting-changed"); }
};

TEST_F(TranscriptCommands, ReassigningRefusesSegmentsOfAnotherMeeting) {
    std::int64_t mine = 0, other = 0;
    const auto ids = meeting_with(mine, {segment("me", 0, 10, "a"), segment("others", 10, 20, "b")});
    const auto foreign = meeting_with(other, {segment("others", 0, 10, "c")});
    // The valid id comes first in the list on purpose of order: a command that relabelled segments
    // one by one would have changed it before it met the foreign one.
    const std::string payload = fmt::format(R"({{"meetingId":{},"segmentIds":[{},{}],"label":"others_2"}})",
                                            mine, ids[0], foreign[0]);
    EXPECT_EQ(error_of(call("reassign_segments", json(payload.c_str())).answer()),
              "Could not reassign segment: segment not found");
    // The refusal has to cover the whole list, so the segment that does belong to the meeting
    // keeps its label too.
    EXPECT_EQ(stored(mine)[0].speaker_label, "me");
    EXPECT_EQ(stored(other)[0].speaker_label, "others");
    EXPECT_EQ(changed(), 0u);

    const std::string own =
        fmt::format(R"({{"meetingId":{},"segmentIds":[{}],"label":"others_2"}})", mine, ids[0]);
    EXPECT_EQ(value_of("reassign_segments", json(own.c_str())), nullptr);
    EXPECT_EQ(stored(mine)[0].speaker_label, "others_2");
    // No segment had the label others_2 before, so its speaker row must have come from the
    // reassignment itself.
    auto speakers = fetch_speakers(db(), mine);
    ASSERT_TRUE(speakers);
    EXPECT_TRUE(std::ranges::any_of(*speakers, [](const Speaker& s) { return s.label == "others_2"; }));
    EXPECT_EQ(app.events->payloads("norv://meeting-changed").back(),
              fmt::format(R"({{"meetingId":{}}})", mine));
}

TEST_F(TranscriptCommands, TheFreeTextEditKeepsTextChangesAndAddsDeletesAndRelabels) {
    std::int64_t m = 0;
    meeting_with(m, {segment("me", 0, 10, "hello"), segment("others", 10, 20, "world"),
                     segment("others", 20, 30, "gone")});
    // The edit starts from stored rows because their ids are what pairs an edited segment with its
    // original.
    const auto original = stored(m);
    auto edited = original;
    edited[0].text = "hello there";  // a text change in place
    edited[1].speaker_label = "me";
    // Drops the segment "gone". It is now in the original list but not in the edited one, and that
    // absence is the whole request to delete it.
    edited.pop_back();
    edited.push_back(segment("others_3", 30, 40, "new words"));
    edited.back().meeting_id = 4711;  // not used: the command's meeting is

    // The four kinds of change travel in one call: a new text, a new label, a deletion and an
    // addition.
    EXPECT_TRUE(edit(m, original, edited)) << "the edit answers null";
    const auto after = stored(m);
    ASSERT_EQ(after.size(), 3u);
    // The same id shows that the row was updated in place and not deleted and written again.
    EXPECT_EQ(after[0].id, original[0].id);
    EXPECT_EQ(after[0].text, "hello there");
    EXPECT_EQ(after[1].speaker_label, "me");
    // The added segment starts at 30 ms and so sorts last. Three stored segments less one deleted
    // plus one added gives the three expected above.
    EXPECT_EQ(after[2].text, "new words");
    EXPECT_EQ(after[2].meeting_id, m);
    auto speakers = fetch_speakers(db(), m);
    ASSERT_TRUE(speakers);
    const auto third =
        std::ranges::find_if(*speakers, [](const Speaker& s) { return s.label == "others_3"; });
    ASSERT_NE(third, speakers->end());
    // The name is derived from the label: others_3 is shown as "Speaker 3".
    EXPECT_EQ(third->display_name, "Speaker 3");
    // Four changes, one event: the edit is announced as a whole and not per segment.
    EXPECT_EQ(changed(), 1u);

    // The same list twice changes nothing and tells nobody.
    app.events->clear();
    // Passes the list read after the first edit, in which the added segment has an id. With the
    // older list that segment would count as new again.
    EXPECT_TRUE(edit(m, after, after));
    EXPECT_EQ(app.events->count("norv://snapshot"), 0u);
    EXPECT_EQ(changed(), 0u);
}

TEST_F(TranscriptCommands, TheFreeTextEditRefusesSegmentsItCannotApply) {
    std::int64_t mine = 0, other = 0;
    meeting_with(mine, {segment("me", 0, 10, "mine")});
    meeting_with(other, {segment("me", 0, 10, "theirs")});
    const auto original = stored(mine);
    // Another meeting's segment among those shown: deleting it is refused,
    // and the rest of the edit with it.
    auto shown = original;
    // The foreign segment is in the shown list but not in the edited one, which by the rule of the
    // edit asks for its deletion.
    shown.push_back(stored(other)[0]);
    auto edited = original;
    // A valid change sent along with the refused deletion. Its label must still be "me"
    // afterwards, which shows that the edit is applied whole or not at all.
    edited[0].speaker_label = "others";
    EXPECT_EQ(error_of(edit(mine, shown, edited)), "Could not save transcript edits: segment not found");
    EXPECT_EQ(stored(other).size(), 1u);
    EXPECT_EQ(stored(mine)[0].speaker_label, "me");
    // A segment with an id the editor never showed would lose its text.
    auto unknown = original;
    unknown.push_back(segment("me", 10, 20, "typed"));
    // The id exists in the database, but under the other meeting and not in the original list. It
    // can be treated neither as an update nor as an addition, so the command has to refuse it.
    unknown.back().id = stored(other)[0].id;
    EXPECT_EQ(error_of(edit(mine, original, unknown)), "Could not save transcript edits: segment not found");
    EXPECT_EQ(stored(mine).size(), 1u);
    EXPECT_EQ(stored(other)[0].text, "theirs");
    EXPECT_EQ(changed(), 0u);
}

TEST_F(TranscriptCommands, MergeAndSplitAnswerTheRepositorysReasons) {
    std::int64_t m = 0, other = 0;
    const auto ids = meeting_with(m, {segment("me", 0, 1000, "one two"), segment("others", 1000, 1002, "x y"),
                                      segment("others", 2000, 3000, "three")});
    const auto foreign = meeting_with(other, {segment("me", 0, 10, "far")});
    struct Case {
        const char* command;
        std::string payload;
        std::string error;
    };
    // A merge needs at least two different segments of one meeting, so one id, no id, the same id
    // twice and a foreign id fail alike. "one two" has two words, so 1 is its single split point:
    // 0 and 2 would leave one side empty.
    const Case cases[] = {
        {"merge_segments", fmt::format(R"({{"segmentIds":[{}]}})", ids[0]),
         "Could not merge segments: invalid merge"},
        {"merge_segments", R"({"segmentIds":[]})", "Could not merge segments: invalid merge"},
        {"merge_segments", fmt::format(R"({{"segmentIds":[{0},{0}]}})", ids[0]),
         "Could not merge segments: invalid merge"},
        {"merge_segments", fmt::format(R"({{"segmentIds":[{},{}]}})", ids[0], foreign[0]),
         "Could not merge segments: invalid merge"},
        {"split_segment", fmt::format(R"({{"segmentId":{},"beforeToken":0}})", ids[0]),
         "Could not split segment: invalid split point"},
        {"split_segment", fmt::format(R"({{"segmentId":{},"beforeToken":2}})", ids[0]),
         "Could not split segment: invalid split point"},
        {"split_segment", R"({"segmentId":987654,"beforeToken":1})",
         "Could not split segment: segment not found"},
    };
    // The payload is printed on failure because several cases share the same command and error.
    for (const auto& c : cases)
        EXPECT_EQ(error_of(call(c.command, json(c.payload.c_str())).answer()), c.error) << c.payload;
    EXPECT_EQ(stored(m).size(), 3u);
    EXPECT_EQ(stored(other).size(), 1u);

    // A later segment merged with an earlier one: the earlier one stays.
    const std::string merge = fmt::format(R"({{"segmentIds":[{},{}]}})", ids[2], ids[0]);
    EXPECT_EQ(value_of("merge_segments", json(merge.c_str())), nullptr);
    auto after = stored(m);
    // Three segments less the one merged away. The segment between the two, from 1000 to 1002 ms,
    // is not part of the merge and stays.
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].id, ids[0]);
    // The texts are joined in time order with one space, and the end comes from the later segment:
    // 0 to 1000 and 2000 to 3000 give 0 to 3000.
    EXPECT_EQ(after[0].text, "one two three");
    EXPECT_EQ(after[0].end_ms, 3000);

    // 1000 to 1002 ms splits at 1001; the answer is the new segment's id.
    const std::string split = fmt::format(R"({{"segmentId":{},"beforeToken":1}})", ids[1]);
    const auto new_id = value_of("split_segment", json(split.c_str()));
    ASSERT_TRUE(new_id.is_number());
    after = stored(m);
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[1].end_ms, 1001);
    EXPECT_EQ(after[2].id, new_id.get<std::int64_t>());
    EXPECT_EQ(after[2].start_ms, 1001);
    EXPECT_EQ(after[2].text, "y");
    // One event for the merge and one for the split. The refused cases from the table added none.
    EXPECT_EQ(changed(), 2u);
}

TEST_F(TranscriptCommands, ASegmentTextEditRetitlesAQuickNote) {
    std::int64_t note = 0;
    const auto ids = meeting_with(note, {segment("me", 0, 10, "old words")}, MeetingKind::Note);
    const std::string payload = fmt::format(R"({{"segmentId":{},"text":" Call the dentist "}})", ids[0]);
    EXPECT_EQ(value_of("update_segment_text", json(payload.c_str())), nullptr);
    // The text is stored as typed, blanks included, while the title derived from it is trimmed.
    EXPECT_EQ(stored(note)[0].text, " Call the dentist ");
    EXPECT_EQ(test::stored_meeting(db(), note).title, "Call the dentist");
    EXPECT_EQ(changed(), 1u);
    // A segment that does not exist changes nothing and is no error.
    EXPECT_EQ(value_of("update_segment_text", json(R"({"segmentId":987654,"text":"x"})")), nullptr);
    // Still the 1 from the first edit: an update that finds no segment sends no event.
    EXPECT_EQ(changed(), 1u);
}

TEST_F(TranscriptCommands, SpeakerNamesAreTrimmed) {
    std::int64_t m = 0;
    meeting_with(m, {segment("others_1", 0, 10, "hi")});
    const std::string payload = fmt::format(R"({{"meetingId":{},"label":"others_1","name":"  Ann  "}})", m);
    EXPECT_EQ(value_of("rename_speaker", json(payload.c_str())), nullptr);
    auto speakers = fetch_speakers(db(), m);
    // One label was stored, so one speaker is expected. Checking the size here keeps the index
    // below in range.
    ASSERT_TRUE(speakers && speakers->size() == 1u);
    EXPECT_EQ((*speakers)[0].display_name, "Ann");
}

TEST_F(TranscriptCommands, VoiceprintSamplesAreCountedOnceEach) {
    std::int64_t m = 0;
    meeting_with(m, {segment("others_1", 0, 10, "a"), segment("others_2", 10, 20, "b")});
    ASSERT_TRUE(set_speaker_embedding(db(), m, "others_1", blob({1.0f, 2.0f})));
    ASSERT_TRUE(set_speaker_embedding(db(), m, "others_2", blob({3.0f, 4.0f})));
    const auto ann = insert_person(db(), "Ann");
    ASSERT_TRUE(ann);
    // A failed read gives -1, which cannot be mistaken for a person with 0 samples.
    auto sources = [&] { return fetch_person_voice_sources(db(), *ann).value_or(-1); };
    // The payload carries a key "extra" along with the real ones; the assignment is expected to
    // succeed all the same.
    auto assign = [&](const char* label) {
        const std::string payload =
            fmt::format(R"({{"meetingId":{},"label":"{}","personId":{},"extra":true}})", m, label, *ann);
        return call("assign_speaker", json(payload.c_str())).answer();
    };

    // The first link seeds the voiceprint with this sample: one sample.
    EXPECT_TRUE(assign("others_1"));
    EXPECT_EQ(fetch_person_voiceprint(db(), *ann).value_or(std::nullopt), (std::vector{1.0f, 2.0f}));
    EXPECT_EQ(sources(), 1);
    EXPECT_TRUE(assign("others_2"));
    EXPECT_EQ(sources(), 2);

    // The rebuilt voiceprint holds one sample fewer, never one more.
    const std::string unlink = fmt::format(R"({{"meetingId":{},"label":"others_2","personId":{}}})", m, *ann);
    EXPECT_EQ(value_of("unlink_speaker", json(unlink.c_str())), nullptr);
    // With the sample {3, 4} of others_2 taken out, what is left is the sample of others_1, so the
    // voiceprint is {1, 2} again, exactly as after the first link.
    EXPECT_EQ(fetch_person_voiceprint(db(), *ann).value_or(std::nullopt), (std::vector{1.0f, 2.0f}));
    EXPECT_EQ(sources(), 1);

    // Without a person the link goes and every voiceprint stays.
    const std::string none = fmt::format(R"({{"meetingId":{},"label":"others_1","personId":null}})", m);
    EXPECT_EQ(value_of("assign_speaker", json(none.c_str())), nullptr);
    auto speakers = fetch_speakers(db(), m);
    ASSERT_TRUE(speakers);
    for (const Speaker& s : *speakers) EXPECT_EQ(s.person_id, std::nullopt) << s.label;
    // The count stays 1 although no speaker is linked now: clearing a link this way does not take
    // the sample back, unlike unlink_speaker above.
    EXPECT_EQ(sources(), 1);
}

// Keeps the program's log lines.
struct LogLines {
    // Guards the lines, which the log sink appends to while the test may be looking through them.
    std::mutex mutex;
    std::vector<std::string> lines;
    // Compares whole lines, not parts of them, so the expected text must match the message to the
    // last character.
    bool has(std::string_view text) {
        std::lock_guard lock(mutex);
        return std::ranges::find(lines, text) != lines.end();
    }
};

TEST(TranscriptCommandsLog, AVoiceprintOfAnotherModelIsLeftAndTheSkipLogged) {
    auto lines = std::make_shared<LogLines>();
    test::AppTestOptions options;
    // The sink holds its own share of the buffer, so the lines stay valid for as long as the
    // environment keeps the sink.
    options.env = brund::Env::for_test().with_log_sink([lines](const brund::LogEvent& event) {
        std::lock_guard lock(lines->mutex);
        lines->lines.push_back(event.message);
    });
    // gtest's Test has a pure virtual TestBody, so a fixture needs an empty one before it can be
    // created by hand. That is done here because the options must be ready before the constructor
    // runs. The using lines make the protected members reachable, and gtest does not call SetUp or
    // TearDown on such an object.
    struct Fixture : test::Dispatch {
        explicit Fixture(test::AppTestOptions o) : Dispatch(std::move(o)) {}
        void TestBody() override {}
        using Dispatch::app;
        using Dispatch::call;
    } fixture(std::move(options));
    const Database& db = fixture.app.state->db;
    const auto m = test::store_meeting(db, {});
    // The speaker's sample has 256 values and the person's voiceprint 192, so the two cannot be
    // combined.
    ASSERT_TRUE(set_speaker_embedding(db, m, "others_1", blob(std::vector<float>(256, 1.0f))));
    const std::vector<float> print(192, 0.5f);
    const auto ann = insert_person(db, "Ann").value_or(0);
    ASSERT_TRUE(merge_person_voiceprint(db, ann, print, brund::UtcTime{1'700'000'000, 0}));
    const std::string payload = fmt::format(R"({{"meetingId":{},"label":"others_1","personId":{}}})", m, ann);
    // The assignment itself succeeds; the mismatch holds back the voiceprint alone, and the link
    // to the person is still stored.
    EXPECT_TRUE(fixture.call("assign_speaker", json(payload.c_str())).answer());
    EXPECT_EQ(fetch_person_voiceprint(db, ann).value_or(std::nullopt), print);
    auto speaker = fetch_speakers(db, m);
    ASSERT_TRUE(speaker && speaker->size() == 1u);
    EXPECT_EQ((*speaker)[0].person_id, ann);
    // Polls instead of looking once, so the test also passes when the line reaches the sink after
    // the command has answered.
    EXPECT_TRUE(brund::test::wait_until([&] {
        return lines->has(fmt::format(
            "Voice memory: assignment in meeting {} to person {} skipped: other embedding model (profile "
            "192-d, offered 256-d)",
            m, ann));
    }));
}

}  // namespace
}  // namespace norv
