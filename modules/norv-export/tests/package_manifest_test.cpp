/*
 * Pins down the JSON form of a meeting package manifest in both directions. Structs go through
 * manifest_to_json and are compared with exact bytes, raw text goes through manifest_deserialize,
 * and the outcome is either an equal struct or an error whose reason is checked. The writing tests
 * start from bare_manifest, while the reading tests assemble their text from with and meeting_ok,
 * so they can feed in forms the writer does not produce. The tests share no mutable state and can
 * run in any order.
 */
#include "norv-export/package_manifest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace norv {
namespace {

// 2024-05-01T08:00:00Z
constexpr brund::UtcTime may_first{1714550400, 0};

// Sets only part of the struct on purpose. What is left alone appears in the first test's expected
// text as the defaults: format version 1, status ready, kind meeting, offset 0 and empty lists.
MeetingPackageManifest bare_manifest() {
    MeetingPackageManifest m;
    m.meeting_uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
    m.exported_at = may_first;
    m.meeting.title = "Weekly";
    m.meeting.started_at = may_first;
    m.meeting.created_at = may_first;
    m.meeting.template_id = "standard";
    return m;
}

TEST(PackageManifest, ABareMeetingIsWrittenCanonicallyWithoutAbsentKeys) {
    const auto text = manifest_to_json(bare_manifest());
    ASSERT_TRUE(text) << text.error();
    // Keys are sorted at both levels and no whitespace is written, so any change in order or
    // spacing fails here. Unset optionals such as the end time, language and summary leave no key
    // at all. Empty lists are written as [], except contextItems, which is left out when empty.
    EXPECT_EQ(*text, R"({"actionItems":[],"exportedAt":"2024-05-01T08:00:00Z","formatVersion":1,)"
                     R"("meeting":{"attendees":[],"createdAt":"2024-05-01T08:00:00Z","interTrackOffsetMs":0,)"
                     R"("kind":"meeting","seededSpeakerNames":[],"startedAt":"2024-05-01T08:00:00Z",)"
                     R"("status":"ready","template":"standard","title":"Weekly"},)"
                     R"("meetingUUID":"0f8fad5b-d9cb-469f-a165-70867728950e","screenshots":[],"speakers":[],)"
                     R"("transcript":[]})");
    // The keys that were left out have to come back as the same defaults, or this comparison
    // fails.
    const auto read = manifest_deserialize(*text);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(*read, bare_manifest());
}

TEST(PackageManifest, EveryRecordComesBackAsItWasAndTwoWritesAreTheSameBytes) {
    MeetingPackageManifest m = bare_manifest();
    m.meeting.title = "Größe / Plan";
    m.meeting.app_source = "zoom";
    m.meeting.ended_at = brund::UtcTime{may_first.seconds + 3600, 0};
    m.meeting.duration_seconds = 3600;
    m.meeting.language = "de";
    m.meeting.summary_model = "llama";
    m.meeting.status = MeetingStatus::Failed;
    m.meeting.attendees = {"Ana", "Ben"};
    m.meeting.inter_track_offset_ms = -250;
    m.meeting.seeded_speaker_names = {"Ana"};
    m.meeting.kind = MeetingKind::Note;
    // The three segments differ in how words are held: one word, an empty list, and no list. The
    // last two must stay distinct across a round trip, so an empty list is written as "words":[]
    // and an absent one leaves no key. The negative start and the empty text must survive as well.
    m.transcript = {{"me", 0, 480, "hello", 0.9f, std::vector<PortableWord>{{"hello", 0, 480, 0.9f}}},
                    {"others", -5, 10, "", std::nullopt, std::vector<PortableWord>{}},
                    {"others_2", 1, 2, "x", std::nullopt, std::nullopt}};
    m.speakers = {{"me", "Ana", "media/clips/a.wav"}, {"others", "Ben", std::nullopt}};
    m.summary = PortableSummary{"standard", "# Sum", "llama", may_first};
    m.action_items = {{ActionItemKind::Decision, "Ship", "Ana", true, "we ship"},
                      {ActionItemKind::Task, "Call", std::nullopt, false, std::nullopt}};
    m.screenshots = {{65000, "media/screenshots/a.png"}};
    // The first item fills every optional field and the second leaves out all but one, so that
    // both the written and the omitted form of each is read back.
    m.context_items = {
        {ContextItemKind::File, 5, "quav", "Ana", "m1", "hi", "https://x.test/a", "media/context/f.txt"},
        {ContextItemKind::Chat, 6, "quav", std::nullopt, "m2", std::nullopt, std::nullopt, std::nullopt}};
    const auto first = manifest_to_json(m);
    ASSERT_TRUE(first);
    EXPECT_EQ(*manifest_to_json(m), *first);
    EXPECT_NE(first->find(R"("clipPath":"media\/clips\/a.wav")"), std::string::npos) << *first;
    EXPECT_NE(first->find("\"title\":\"Größe \\/ Plan\""), std::string::npos) << *first;
    // The float 0.9f is slightly below 0.9. Widened to double and printed, it would read
    // 0.8999999761581421, so the writer has to pick the shortest text that still gives the same
    // float.
    EXPECT_NE(first->find(R"({"confidence":0.9,"endMs":480,"startMs":0,"text":"hello"})"), std::string::npos)
        << *first;
    EXPECT_NE(first->find(R"("words":[])"), std::string::npos) << *first;
    const auto read = manifest_deserialize(*first);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(*read, m);
}

TEST(PackageManifest, ConfidencesAreShortestAndNonFiniteOnesAreNull) {
    EXPECT_EQ(brund::json::dump(confidence_to_value(0.9f)), "0.9");
    // JSON has no number for NaN or infinity, so these become null instead of making the document
    // unreadable.
    EXPECT_TRUE(confidence_to_value(std::numeric_limits<float>::quiet_NaN()).is_null());
    EXPECT_TRUE(confidence_to_value(-std::numeric_limits<float>::infinity()).is_null());
    // A confidence that is not set drops the key, which differs from the null given for a
    // non-finite one.
    EXPECT_EQ(brund::json::dump(portable_word_to_value({"a", 1, 2, std::nullopt})),
              R"({"endMs":2,"startMs":1,"text":"a"})");
}

// A manifest text with `meeting` and the rest of the members replaced.
// The lists the rest does not name are empty.
std::string with(std::string_view meeting, std::string_view rest = R"("transcript":[])") {
    std::string lists;
    // The search is for the quoted key, so a list named in rest is not added a second time. With
    // the default rest, "transcript" is found and only the other three lists are added.
    for (const char* key : {"\"transcript\"", "\"speakers\"", "\"actionItems\"", "\"screenshots\""}) {
        if (rest.find(key) == std::string_view::npos) lists += std::string(key) + ":[],";
    }
    // Each added list ends in its own comma, so the text stays valid when none is added. The keys
    // come in another order than the writer's, which means these tests also rely on the reader
    // accepting any order.
    return std::string(R"({"formatVersion":1,"meetingUUID":"0f8fad5b-d9cb-469f-a165-70867728950e",)") +
           R"("exportedAt":"2024-05-01T08:00:00Z",)" + lists + R"("meeting":)" + std::string(meeting) + "," +
           std::string(rest) + "}";
}

// The refusal cases below edit this text by searching for exact pieces of it. If a piece is
// respelled here, find returns npos and std::string::replace throws out_of_range.
constexpr std::string_view meeting_ok =
    R"({"title":"T","startedAt":"2024-05-01T08:00:00Z","template":"s","createdAt":"2024-05-01T08:00:00Z",)"
    R"("status":"ready","attendees":[],"interTrackOffsetMs":0,"seededSpeakerNames":[],"kind":"meeting"})";

TEST(PackageManifest, ValuesAreReadLeniently) {
    // Each value strays from what the writer gives: a time with fraction and offset, a time with
    // outer spaces, a blank for the T and a small z, a status as an object with a null value, an
    // unknown key with nested content, and nulls for optional fields.
    const std::string note_with_extras =
        R"({"title":"T","startedAt":"2024-05-01T10:00:00.750+02:00","template":"s","extra":{"deep":[1]},)"
        R"("createdAt":" 2024-05-01 08:00:00z ","status":{"ready":null},"attendees":[],)"
        R"("interTrackOffsetMs":0,"seededSpeakerNames":[],"kind":"note","endedAt":null,"language":null})";
    // The segment is given as an array of four values in field order, with confidence and words
    // left off the end. Blanks around the whole document are accepted too.
    const auto read = manifest_deserialize(
        " " + with(note_with_extras, R"("transcript":[["me",0,1,"x"]],"summary":null,"unknown":5)") + "\n");
    ASSERT_TRUE(read) << read.error().message();
    // 10:00:00.750 at +02:00 is 08:00:00.750 in UTC, so the seconds equal may_first and the
    // fraction is kept as 750,000,000 nanoseconds.
    EXPECT_EQ(read->meeting.started_at, (brund::UtcTime{may_first.seconds, 750'000'000}));
    EXPECT_EQ(read->meeting.created_at, may_first);
    EXPECT_EQ(read->meeting.kind, MeetingKind::Note);
    EXPECT_FALSE(read->meeting.ended_at);
    EXPECT_FALSE(read->summary);
    EXPECT_TRUE(read->context_items.empty());
    ASSERT_EQ(read->transcript.size(), 1u);
    EXPECT_FALSE(read->transcript[0].words);
    // Written back in whole seconds.
    EXPECT_NE(manifest_to_json(*read)->find(R"("startedAt":"2024-05-01T08:00:00Z")"), std::string::npos);

    // The array form; only `contextItems` may be left off.
    const auto listed = manifest_deserialize(
        "[1,\"0f8fad5b-d9cb-469f-a165-70867728950e\","
        "\"2024-05-01T08:00:00Z\"," +
        std::string(meeting_ok) + ",[],[],null,[],[]]");
    ASSERT_TRUE(listed) << listed.error().message();
    // Nine of the ten positions were given, the seventh as null; the missing tenth is read as an
    // empty list.
    EXPECT_TRUE(listed->context_items.empty());
    EXPECT_EQ(listed->meeting.title, "T");

    // 1e39 lies beyond the largest float, about 3.4e38, and is read as infinity instead of being
    // refused.
    const auto huge = manifest_deserialize(
        with(meeting_ok,
             R"("transcript":[{"speakerLabel":"me","startMs":0,"endMs":1,"text":"x","confidence":1e39}])"));
    ASSERT_TRUE(huge) << huge.error().message();
    EXPECT_TRUE(std::isinf(*huge->transcript[0].confidence));
    const auto whole = manifest_deserialize(
        with(meeting_ok,
             R"("transcript":[{"speakerLabel":"me","startMs":0,"endMs":1,"text":"x","confidence":1}])"));
    ASSERT_TRUE(whole) << whole.error().message();
    EXPECT_EQ(whole->transcript[0].confidence, 1.0f);
}

TEST(PackageManifest, MalformedDocumentsAreRefusedWithTheReason) {
    struct Case {
        std::string text;
        std::string reason;
    };
    const std::string m(meeting_ok);
    // Swaps the first occurrence of from in a fresh copy of the valid meeting, so each case
    // differs from a readable document in one place.
    const auto replace = [&](std::string_view from, std::string_view to) {
        std::string out = m;
        out.replace(out.find(from), from.size(), to);
        return out;
    };
    // Some rows sit right at a limit. 9223372036854775808 is one above the largest int64 and is
    // reported as an integer, while -9223372036854775809, one below the smallest, is reported as
    // floating point. A first clipPath of null still counts as given, so the second is a
    // duplicate. StartMs is merely an unknown key, which leaves startMs missing. Unknown keys are
    // skipped but still parsed, so 130 nested arrays in one exceed the recursion limit. Arrays
    // that are too short give an invalid length, a word with a fifth value gives trailing
    // characters.
    const Case cases[] = {
        {with(replace(R"("title":"T",)", R"("title":"T","title":"U",)")), "duplicate field `title`"},
        {with(
             std::string(
                 R"({"startedAt":"2024-05-01T08:00:00Z","template":"s","createdAt":"2024-05-01T08:00:00Z",)") +
             R"("status":"ready","attendees":[],"interTrackOffsetMs":0,"seededSpeakerNames":[]})"),
         "missing field `title`"},
        {with(replace(R"("ready")", R"("Ready")")),
         "unknown variant `Ready`, expected one of `processing`, `ready`, `failed`"},
        {with(replace(R"("kind":"meeting")", R"("kind":"Note")")),
         "unknown variant `Note`, expected `meeting` or `note`"},
        {with(replace(R"("interTrackOffsetMs":0)", R"("interTrackOffsetMs":0,"durationSeconds":12.5)")),
         "invalid type: floating point `12.5`, expected i64"},
        {with(m, R"("transcript":[],"contextItems":null)"), "invalid type: null, expected a sequence"},
        {with(R"(["T"])"), "invalid length 2, expected struct PortableMeeting with 14 elements"},
        {with(m, R"("transcript":[{"speakerLabel":"me","startMs":9223372036854775808,"endMs":1,"text":""}])"),
         "invalid value: integer `9223372036854775808`, expected i64"},
        {with(m, R"("transcript":[{"speakerLabel":"me","startMs":1e3,"endMs":1,"text":""}])"),
         "invalid type: floating point `1000.0`, expected i64"},
        {with(m, R"("transcript":[{"speakerLabel":"me","startMs":0,"endMs":1,"text":"","words":[["a",1]]}])"),
         "invalid length 2, expected struct PortableWord with 4 elements"},
        {with(m, R"("transcript":[],"actionItems":[["task","x"]])"),
         "invalid length 3, expected struct PortableActionItem with 5 elements"},
        {with(m, R"("transcript":[],"actionItems":[{"kind":"task","text":"x","done":"true"}])"),
         "invalid type: string \"true\", expected a boolean"},
        {with(
             m,
             R"("transcript":[],"speakers":[{"label":"a","clipPath":null,"clipPath":"b","displayName":"c"}])"),
         "duplicate field `clipPath`"},
        {with(m, R"("transcript":[],"screenshots":[{}])"), "missing field `timestampMs`"},
        {with(m, R"("transcript":[{"speakerLabel":"me","StartMs":0,"endMs":1,"text":""}])"),
         "missing field `startMs`"},
        {with(
             m,
             R"("transcript":[{"speakerLabel":"me","startMs":0,"endMs":1,"text":"","words":[["a",1,2,0.5,9]]}])"),
         "trailing characters"},
        {with(replace(R"("2024-05-01T08:00:00Z","template")", R"("2024-02-30T08:00:00Z","template")")),
         "RFC 3339"},
        {with(m) + "x", "trailing characters"},
        {with(replace(R"("title":"T")", "\"title\":\"T\xff\"")), "invalid unicode code point"},
        {with(replace(R"("title":"T")", "\"title\":\"T\x01\"")), "control character"},
        {with(replace(R"("template":"s")",
                      R"("template":"s","extra":)" + std::string(130, '[') + std::string(130, ']'))),
         "recursion limit exceeded"},
        {with(m, R"("transcript":[],"actionItems":[{"kind":"task","text":"x","done":null}])"),
         "invalid type: null, expected a boolean"},
        {with(m,
              R"("transcript":[{"speakerLabel":"me","startMs":-9223372036854775809,"endMs":1,"text":""}])"),
         "invalid type: floating point"},
        {with(m, R"("transcript":[{"speakerLabel":"me","startMs":0,"endMs":1,"text":"","confidence":"x"}])"),
         "invalid type: string \"x\", expected f32"},
        {"[1,\"0f8fad5b-d9cb-469f-a165-70867728950e\",\"2024-05-01T08:00:00Z\"," + m + ",[],[],null]",
         "invalid length 7, expected struct MeetingPackageManifest with 10 elements"},
        {"\xEF\xBB\xBF" + with(m), "expected value"},
    };
    for (const auto& c : cases) {
        const auto read = manifest_deserialize(c.text);
        ASSERT_FALSE(read) << c.text;
        // The expected text only has to occur somewhere in the reason, so the reader may add
        // details such as a position around it.
        EXPECT_NE(read.error().reason.find(c.reason), std::string::npos)
            << c.text << "\n  gave: " << read.error().reason << "\n  want: " << c.reason;
    }
}

}  // namespace
}  // namespace norv
