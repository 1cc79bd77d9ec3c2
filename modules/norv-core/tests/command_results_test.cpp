/*
 * Pins the JSON text that command results are written as, since key order, explicit nulls and
 * number format are all part of the comparison. Each test fills a result structure, passes it to
 * its writer and compares the returned text with a literal, with fragments or, for the large
 * meeting detail, with a golden file. One more test covers the rule that turns a webhook's last
 * status and response code into an error text.
 */
#include "norv-core/command_results.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "brund-test/golden.h"

namespace {

using namespace norv;

constexpr brund::UtcTime start_time{1767261600, 0};  // 2026-01-01T10:00:00Z

// Unwraps a writer's result. A failed write is recorded here and then yields an empty string, so
// the caller's comparison fails too instead of reading a value that isn't there.
std::string command_text_of(const ResultText& result) {
    EXPECT_TRUE(result.has_value());
    return result.value_or("");
}

// Fills nearly all parts of the detail so that the golden file covers them in one go. A change to
// a key, its order or its format has to be matched by a change to meeting_detail.json.
TEST(CommandResults, MeetingDetailGolden) {
    MeetingDetail d;
    d.meeting.id = 5;
    d.meeting.title = "Planning";
    d.meeting.started_at = start_time;
    d.meeting.created_at = start_time;
    d.meeting.template_id = "general";
    d.meeting.recording_path = "/data/recordings/5";
    // Has a confidence and word timings, while the next segment has neither, so both the filled
    // and the empty form are written.
    TranscriptSegment timed{
        1, 5, "me", 0, 1500, "Hallo zusammen", 0.86f, std::vector<Word>{{"Hallo", 0, 600, 0.9f}}};
    // The line break and the quotes in the text make the golden file cover string escaping as
    // well.
    TranscriptSegment plain{2, 5, "others_1", 1500, 3000, "Hi\n\"all\"", std::nullopt, std::nullopt};
    d.segments = {timed, plain};
    d.speakers = {Speaker{1, 5, "me", "Me", 3, std::nullopt}};
    d.summary = Summary{9, 5, "general", "# Plan", "claude-haiku-5-5", {1767261600, 250'000'000}};
    ActionItem item;
    item.id = 4;
    item.meeting_id = 5;
    item.text = "Send slides";
    d.action_items = {item};
    d.recording_directory = "/data/recordings/5";
    d.has_audio = true;
    d.me_track_path = "/data/recordings/5/me.wav";
    d.others_track_path = "/data/recordings/5/others.m4a";
    // Given with others_2 before others_1, so the golden file also settles the order in which the
    // tracks are written.
    d.speaker_track_paths = {{"others_2", "/data/recordings/5/speakers/others_2.wav"},
                             {"others_1", "/data/recordings/5/speakers/others_1.wav"}};
    d.can_rediarize = true;
    d.is_summary_stale = true;
    d.person_ids_with_voiceprint = {3, 8};
    norv::test::expect_golden("meeting_detail.json", command_text_of(write_meeting_detail(d)));
}

// The counterpart to the golden test: a detail with little more than an id. Keys without a value
// must still be written, as null, false, [] or {}, rather than be left out.
TEST(CommandResults, BareNoteDetailWritesNullsAndEmptyMaps) {
    MeetingDetail d;
    d.meeting.id = 6;
    d.meeting.kind = MeetingKind::Note;
    const std::string text = command_text_of(write_meeting_detail(d));
    // Each fragment spans neighbouring keys with their commas, so it fixes their order too. The
    // order of the fragments relative to each other isn't checked.
    for (const char* part :
         {R"("summary":null,)", R"("screenshots":[],"contextItems":[],"recordingDirectory":null,)",
          R"("hasAudio":false,"meTrackPath":null,"othersTrackPath":null,"speakerTrackPaths":{},)",
          R"("canRediarize":false,)", R"("brund":null,"personIdsWithVoiceprint":[]})"}) {
        EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
    }
}

TEST(CommandResults, Dossier) {
    // No person is a successful result with the text null, not an error.
    EXPECT_EQ(command_text_of(write_person_dossier(std::nullopt)), "null");

    PersonDossier lonely;
    lonely.person = Person{2, "Ana", start_time, start_time, false};
    // Compares the whole text, so it shows each key of an empty dossier. The average is written as
    // 0.0, which keeps it recognizable as a floating point number.
    EXPECT_EQ(
        command_text_of(write_person_dossier(lonely)),
        R"({"person":{"id":2,"name":"Ana","createdAt":"2026-01-01T10:00:00Z","updatedAt":"2026-01-01T10:00:00Z",)"
        R"("isMe":false},"meetings":[],"openTasks":[],"firstSeen":null,"lastSeen":null,)"
        R"("averageConfidence":0.0,"hasVoiceprint":false,"voiceSources":0,"clipPathByMeeting":{},)"
        R"("speakerLabelByMeeting":{}})");

    // Starts from the empty dossier and sets just the fields whose filled form is checked below.
    PersonDossier seen = lonely;
    seen.meetings = {{7, "Sync", start_time}};
    seen.first_seen = seen.last_seen = start_time;
    // 0.86f widened to double is about 0.8600000143. Expecting exactly 0.86 below ensures that the
    // number is written with float precision.
    seen.average_confidence = 0.86f;
    // The meeting id 7 becomes the text key "7", because JSON object keys are strings.
    seen.clip_path_by_meeting = {{"7", "clips/7.wav"}};
    const std::string text = command_text_of(write_person_dossier(seen));
    EXPECT_NE(text.find(R"("meetings":[{"id":7,"title":"Sync","date":"2026-01-01T10:00:00Z"}])"),
              std::string::npos);
    EXPECT_NE(text.find(R"("averageConfidence":0.86,)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("clipPathByMeeting":{"7":"clips/7.wav"})"), std::string::npos);
}

// The same answer goes through two paths with different key order. The first source leaves date,
// speaker and start empty and the second fills them, so both paths show nulls and values.
TEST(CommandResults, AnswerAsResultAndAsValue) {
    QaAnswer answer{"Yes [1].",
                    {{3, "Sync", std::nullopt, std::nullopt, std::nullopt, "we agreed"},
                     {4, "Retro", "2026-01-02", "Ana", 1200, "ok"}}};
    // The direct writer keeps its own key order, with meetingId first and snippet last.
    EXPECT_EQ(command_text_of(write_qa_answer(answer)),
              R"({"answer":"Yes [1].","sources":[{"meetingId":3,"meetingTitle":"Sync","meetingDate":null,)"
              R"("speaker":null,"startMs":null,"snippet":"we agreed"},{"meetingId":4,"meetingTitle":"Retro",)"
              R"("meetingDate":"2026-01-02","speaker":"Ana","startMs":1200,"snippet":"ok"}]})");
    // Dumping the value form gives the keys in alphabetical order, so meetingDate comes before
    // meetingId and startMs is last. The two expected texts therefore differ even though the
    // content is equal.
    EXPECT_EQ(
        brund::json::dump(qa_answer_value(answer)),
        R"({"answer":"Yes [1].","sources":[{"meetingDate":null,"meetingId":3,"meetingTitle":"Sync",)"
        R"("snippet":"we agreed","speaker":null,"startMs":null},{"meetingDate":"2026-01-02","meetingId":4,)"
        R"("meetingTitle":"Retro","snippet":"ok","speaker":"Ana","startMs":1200}]})");
}

// Collects short results whose whole text fits in a row. A rate of 120.0 keeps its decimal, and a
// NaN rate becomes null because JSON has no notation for NaN. Note the key order: isArchived comes
// last in a project but first in an organization.
TEST(CommandResults, PlainForms) {
    struct {
        const char* label;
        ResultText result;
        const char* expected;
    } cases[] = {
        {"bare string escapes", write_bare_string("Re: \"Plan\"\nNext"), R"("Re: \"Plan\"\nNext")"},
        {"no string", write_optional_string(std::nullopt), "null"},
        {"nothing imported", write_id_list({}), "[]"},
        {"imported", write_id_list(std::vector<std::int64_t>{12, 13}), "[12,13]"},
        {"check", write_check_result({false, "Timed out"}), R"({"ok":false,"message":"Timed out"})"},
        {"no organization", write_optional_organization(std::nullopt), "null"},
        {"projects",
         write_project_list(
             {{{"e1", "Site", 120.0, "o1", false}, {"e2", "Old", std::nullopt, std::nullopt, true}},
              {Organization{false, "o1", "Acme", std::nullopt}}}),
         R"({"projects":[{"id":"e1","name":"Site","hourlyRate":120.0,"orgId":"o1","isArchived":false},)"
         R"({"id":"e2","name":"Old","hourlyRate":null,"orgId":null,"isArchived":true}],)"
         R"("organizations":[{"isArchived":false,"id":"o1","name":"Acme","color":null}]})"},
        {"nan rate",
         write_project_list({{{"e", "n", std::numeric_limits<double>::quiet_NaN(), {}, false}}, {}}),
         R"({"projects":[{"id":"e","name":"n","hourlyRate":null,"orgId":null,"isArchived":false}],"organizations":[]})"},
    };
    for (const auto& c : cases) EXPECT_EQ(command_text_of(c.result), c.expected) << c.label;
}

// Only "failed" and "retrying" rows give a text. The code is named when it is an HTTP error such
// as 500 or 404; with no code, or with 204, which signals success in HTTP, the text is the general
// "Delivery failed". Delivered and pending rows give no error.
TEST(CommandResults, WebhookLastError) {
    struct {
        const char* status;
        std::optional<std::int64_t> code;
        std::optional<std::string> expected;
    } cases[] = {
        {"failed", 500, "HTTP error: 500"},
        {"retrying", 404, "HTTP error: 404"},
        {"retrying", std::nullopt, "Delivery failed"},
        {"failed", 204, "Delivery failed"},
        {"delivered", 200, std::nullopt},
        {"pending", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(webhook_last_error(c.status, c.code), c.expected) << c.status;
}

TEST(CommandResults, WebhookLists) {
    // Positional initialization, so reordering the fields of the structure would shift these
    // values. The last three are the delivery fields, which must come out as explicit nulls.
    WebhookListEntry hook{"w1",
                          "CRM",
                          "https://crm.example/hook",
                          {"meeting_completed", "task_created"},
                          3,
                          30000,
                          true,
                          true,
                          start_time,
                          std::nullopt,
                          std::nullopt,
                          std::nullopt};
    // The span views the one local entry directly, without a container, so the entry has to live
    // until the writer returns.
    EXPECT_EQ(
        command_text_of(write_webhook_list(std::span(&hook, 1))),
        R"([{"id":"w1","name":"CRM","url":"https://crm.example/hook","events":["meeting_completed",)"
        R"("task_created"],"retryAttempts":3,"timeoutMs":30000,"enabled":true,"hasSecret":true,)"
        R"("createdAt":"2026-01-01T10:00:00Z","lastDeliveryAt":null,"lastStatus":null,"lastError":null}])");
    // The payload is itself JSON text. It must be written as a string with its quotes escaped, as
    // the expected text shows, and not as a nested object.
    WebhookDeliveryEntry delivery{"d1",
                                  "meeting_completed",
                                  "retrying",
                                  2,
                                  502,
                                  start_time,
                                  start_time,
                                  std::nullopt,
                                  R"({"event":"meeting_completed"})"};
    EXPECT_EQ(
        command_text_of(write_webhook_deliveries(std::span(&delivery, 1))),
        R"([{"id":"d1","event":"meeting_completed","status":"retrying","attempts":2,"responseCode":502,)"
        R"("createdAt":"2026-01-01T10:00:00Z","lastAttemptAt":"2026-01-01T10:00:00Z","nextRetryAt":null,)"
        R"("payload":"{\"event\":\"meeting_completed\"}"}])");
}

}  // namespace
