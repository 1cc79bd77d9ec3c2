/*
 * Writes records through the JSON writer and compares the output with literal text, so key order,
 * nulls, number forms and escapes are all pinned down. Each test fills a record, passes a small
 * callback to a shared helper and gets the finished string back. Some write functions produce a
 * bare value, while those whose names end in "member" write a key together with its value and need
 * an object that is already open.
 */
#include "norv-core/records_json.h"

#include <gtest/gtest.h>

#include <cmath>

#include "brund-json/json.h"

namespace {

using namespace norv;
using brund::json::Writer;

// The writer appends to a string local to this call, so every use starts from empty text. The
// callback decides whether that text is a single value or an object put together from several
// calls.
template <class F>
std::string written_by(F&& write) {
    std::string out;
    Writer writer(out);
    write(writer);
    return out;
}

brund::UtcTime at(std::int64_t seconds, std::uint32_t nanos = 0) {
    return {seconds, nanos};
}

// The seconds since 1970 for 2025-03-04T10:20:30Z: 20151 days make 1741046400, and 10:20:30 adds
// 37230.
constexpr std::int64_t march_4_2025_102030 = 1741083630;

TEST(RecordsJson, MeetingWritesEveryKeyInOrder) {
    Meeting m;
    m.id = 7;
    m.title = "Weekly \"sync\"";
    m.started_at = at(march_4_2025_102030);
    m.template_id = "general";
    // 120'000'000 ns comes out as ".120", with its last zero kept, while the start time above has
    // no nanoseconds and gets no fraction.
    m.created_at = at(march_4_2025_102030, 120'000'000);
    m.status = MeetingStatus::Processing;
    m.attendees = {"Ana", "Bo"};
    m.inter_track_offset_ms = -40;
    m.kind = MeetingKind::Note;
    // Fields left unset are still written, as null or as an empty array, so a reader finds the
    // same keys in every meeting.
    EXPECT_EQ(
        written_by([&](Writer& w) { write_meeting(w, m); }),
        R"({"id":7,"uuid":null,"title":"Weekly \"sync\"","appSource":null,"startedAt":"2025-03-04T10:20:30Z",)"
        R"("endedAt":null,"durationSeconds":null,"template":"general","language":null,"summaryModel":null,)"
        R"("createdAt":"2025-03-04T10:20:30.120Z","status":"processing","recordingPath":null,)"
        R"("attendees":["Ana","Bo"],"interTrackOffsetMs":-40,"seededSpeakerNames":[],"kind":"note",)"
        R"("processingStage":null,"processingError":null,"attemptedTranscriptionEngine":null})");
    m.processing_stage = ProcessingStage::Summarizing;
    // The whole text was compared above, so here it is enough to look for the one pair that
    // changed from null.
    EXPECT_NE(written_by([&](Writer& w) { write_meeting(w, m); }).find(R"("processingStage":"summarizing")"),
              std::string::npos);
}

TEST(RecordsJson, TimestampsCarryOnlyTheFractionTheyNeed) {
    // The fraction grows in groups of three digits: 7'000'000 ns fits in milliseconds and gives
    // .007, 5'000 ns needs microseconds and gives .000005, and 1 ns needs all nine digits.
    struct Case {
        std::uint32_t nanos;
        const char* text;
    } cases[] = {
        {0, "\"2025-03-04T10:20:30Z\""},
        {7'000'000, "\"2025-03-04T10:20:30.007Z\""},
        {5'000, "\"2025-03-04T10:20:30.000005Z\""},
        {1, "\"2025-03-04T10:20:30.000000001Z\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(written_by([&](Writer& w) { write_timestamp(w, at(march_4_2025_102030, c.nanos)); }),
                  c.text);
    }
}

TEST(RecordsJson, SegmentWordsAndConfidences) {
    TranscriptSegment s{.id = 3,
                        .meeting_id = 7,
                        .speaker_label = "me",
                        .start_ms = 0,
                        .end_ms = 1500,
                        .text = "hi",
                        .confidence = 0.9f,
                        .words = std::nullopt};
    // The confidence is written with the shortest digits that stand for the float. Widened to
    // double first, 0.9f would show as 0.8999999761581421.
    EXPECT_EQ(written_by([&](Writer& w) { write_segment(w, s); }),
              R"({"id":3,"meetingId":7,"speakerLabel":"me","startMs":0,"endMs":1500,"text":"hi",)"
              R"("confidence":0.9,"words":null})");
    s.words.emplace();
    // JSON has no way to write NaN, so it becomes null, just as a missing confidence does further
    // down. The word list now exists but is empty, which changes its output from null to [].
    s.confidence = std::nanf("");
    EXPECT_EQ(written_by([&](Writer& w) { write_segment(w, s); }),
              R"({"id":3,"meetingId":7,"speakerLabel":"me","startMs":0,"endMs":1500,"text":"hi",)"
              R"("confidence":null,"words":[]})");
    // A whole float keeps its decimal point, so 1.0f is written as 1.0 and not as 1.
    s.words->push_back(Word{"hi", 0, 400, 1.0f});
    s.confidence.reset();
    EXPECT_EQ(written_by([&](Writer& w) { write_segment(w, s); }),
              R"({"id":3,"meetingId":7,"speakerLabel":"me","startMs":0,"endMs":1500,"text":"hi",)"
              R"("confidence":null,"words":[{"text":"hi","startMs":0,"endMs":400,"confidence":1.0}]})");
}

TEST(RecordsJson, ActionItemWithoutMeeting) {
    // Kind, done and archived are not set here, so the "task" and the two false values in the
    // output are the defaults of the struct.
    ActionItem a;
    a.text = "Call Bo";
    a.source = ActionItemSource::Self;
    a.created_at = at(march_4_2025_102030);
    EXPECT_EQ(
        written_by([&](Writer& w) { write_action_items(w, std::span(&a, 1)); }),
        R"([{"id":null,"meetingId":null,"kind":"task","text":"Call Bo","assignee":null,"done":false,)"
        R"("sourceQuote":null,"source":"self","projectId":null,"archived":false,"transcriptOffsetMs":null,)"
        R"("createdAt":"2025-03-04T10:20:30Z"}])");
}

TEST(RecordsJson, MembersOfTheMeetingDetail) {
    // The entries are given out of order on purpose: std::map sorts its keys, so the output runs
    // me, others, others_2 whatever the order of insertion.
    std::map<std::string, std::string> tracks{{"others_2", "/b"}, {"me", "/m"}, {"others", "/o"}};
    const MeetingContextItem item{.id = std::nullopt,
                                  .meeting_id = 1,
                                  .kind = ContextItemKind::Link,
                                  .timestamp_ms = 0,
                                  .source = "chat",
                                  .sender = std::nullopt,
                                  .external_id = "x1",
                                  .text = std::nullopt,
                                  .link_url = "https://example.com/a",
                                  .relative_path = std::nullopt};
    Person p{4, "Ana", at(0), at(1, 500'000'000), true};
    EXPECT_EQ(
        written_by([&](Writer& w) {
            // The member functions below write into this object. The person is written as a bare
            // value and so needs its key set first.
            w.begin_object();
            write_screenshots_member(w, {});
            write_context_items_member(w, std::span(&item, 1));
            write_speaker_tracks_member(w, tracks);
            // The second call repeats a key to show that an empty map gives {} and not null. That
            // works here because the output is compared as text and not parsed.
            write_speaker_tracks_member(w, {});
            write_suite_link_member(w, std::nullopt);
            // The key is passed in, so one function serves both "pendingApp" and "app". Without a
            // value it still writes the key, with null.
            write_meeting_app_member(w, "pendingApp", std::nullopt);
            write_meeting_app_member(w, "app", MeetingAppRef{"us.zoom", "Zoom"});
            w.key("person");
            write_person(w, p);
            w.end_object();
        }),
        R"({"screenshots":[],"contextItems":[{"id":null,"meetingId":1,"kind":"link","timestampMs":0,)"
        R"("source":"chat","sender":null,"externalId":"x1","text":null,"linkUrl":"https://example.com/a",)"
        R"("relativePath":null}],"speakerTrackPaths":{"me":"/m","others":"/o","others_2":"/b"},)"
        R"("speakerTrackPaths":{},"brund":null,"pendingApp":null,"app":{"id":"us.zoom","displayName":"Zoom"},)"
        R"("person":{"id":4,"name":"Ana","createdAt":"1970-01-01T00:00:00Z",)"
        R"("updatedAt":"1970-01-01T00:00:01.500Z","isMe":true}})");
}

TEST(RecordsJson, SuiteLinkAndTemplates) {
    MeetingSuiteLink link;
    link.project_id = "p1";
    link.tracked_entry_count = 2;
    link.tracked_seconds = 3600;
    Template t{"standup", "Stand-up", "daily", {{"Done", "What got done"}}};
    // A link that is present becomes an object under "brund", with null for its unset names, where
    // the test above got null for the whole link. The templates are a bare array, so they need the
    // key "t" first.
    EXPECT_EQ(written_by([&](Writer& w) {
                  w.begin_object();
                  write_suite_link_member(w, link);
                  w.key("t");
                  write_templates(w, std::span(&t, 1));
                  w.end_object();
              }),
              R"({"brund":{"projectId":"p1","projectName":null,"firmName":null,"firmColor":null,)"
              R"("trackedEntryCount":2,"trackedSeconds":3600,"trackedEntryId":null},)"
              R"("t":[{"id":"standup","name":"Stand-up","context":"daily",)"
              R"("sections":[{"title":"Done","instruction":"What got done"}]}]})");
}

}  // namespace
