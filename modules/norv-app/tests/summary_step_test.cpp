/*
 * Exercises the summary step from the request to the stored result, with scripted providers in
 * place of real ones. The first tests call single parts: building the request, its header and
 * vocabulary, and storing a summary. The later ones run the whole stage, in which a chat provider
 * suggests speaker names before the summary backend receives the transcript. Names are therefore
 * checked twice, in the database and in the text the backend was given.
 */
#include <gtest/gtest.h>

#include "app_test_state.h"
#include "brund-test/log_capture.h"
#include "norv-app/processing/summary.h"
#include "norv-app/processing/summary_stage.h"
#include "norv-app/state/status.h"
#include "norv-storage/repo_meetings.h"
#include "norv-storage/repo_read.h"
#include "norv-storage/repo_transcripts.h"
#include "processing_fakes.h"

namespace norv {
namespace {

using namespace std::chrono_literals;

// Each segment lasts one second, so starts of 0, 1000 and 2000 give lines that follow each other
// without a gap or overlap.
TranscriptSegment line(std::string label, std::int64_t start_ms, std::string text) {
    TranscriptSegment segment;
    segment.speaker_label = std::move(label);
    segment.start_ms = start_ms;
    segment.end_ms = start_ms + 1000;
    segment.text = std::move(text);
    return segment;
}

// Throws on failure because the fatal GoogleTest assertions cannot be used in a function that
// returns a value; the exception ends the test before an invalid id is used.
std::int64_t stored_meeting(AppState& state, std::string title, std::vector<std::string> attendees = {}) {
    Meeting meeting;
    meeting.title = std::move(title);
    meeting.attendees = std::move(attendees);
    meeting.started_at = brund::UtcTime{1767258000, 0};
    meeting.created_at = meeting.started_at;
    auto id = insert_meeting(state.db, meeting);
    if (!id) throw std::runtime_error(id.error().message());
    return *id;
}

TEST(SummaryStep, AMeetingWithoutTranscriptAsksForNoBackend) {
    test::AppTestState app;
    const auto id = stored_meeting(*app.state, "Planning");
    // History is asked for here, and the missing transcript still ends the request with an error
    // meant for the user.
    auto request = prepare_summary_request(*app.state, id, general_template(), std::nullopt, true);
    ASSERT_FALSE(request.has_value());
    EXPECT_EQ(request.error().message, "This meeting has no transcript yet.");
}

TEST(SummaryStep, TheHeaderNamesAttendeesThenSpeakersWithNamesOfTheirOwn) {
    test::AppTestState app;
    const auto id = stored_meeting(*app.state, "Budget review", {"Carla"});
    ASSERT_TRUE(replace_transcript(app.state->db, id,
                                   std::vector{line("me", 0, "hello"), line("others", 1000, "hi"),
                                               line("others_2", 2000, "yes"), line("others_3", 3000, "no")}));
    ASSERT_TRUE(set_speaker_name(app.state->db, id, "others_3", "Dana"));
    // A name for "me" is stored as well, but must not join the attendees. The stored attendee
    // Carla comes first, then Dana from others_3; "others" and "others_2" have no name of their
    // own and stay out.
    ASSERT_TRUE(set_speaker_name(app.state->db, id, "me", "Myself"));
    auto request = prepare_summary_request(*app.state, id, general_template(), "de", false);
    ASSERT_TRUE(request.has_value()) << request.error().message;
    EXPECT_EQ(request->input.details.attendees, (std::vector<std::string>{"Carla", "Dana"}));
    EXPECT_EQ(request->input.details.title, "Budget review");
    EXPECT_EQ(request->output_language, "de");
    EXPECT_EQ(request->input.speaker_names.at("others_3"), "Dana");
    EXPECT_FALSE(request->input.context_items.has_value()) << "no history without the flag";
}

TEST(SummaryStep, AnAutomaticTitleStaysOutOfTheHeader) {
    // A middle dot alone does not make a title automatic: "Budget·review" is kept, while the form
    // with "Meeting" and a date is dropped.
    const struct {
        const char* title;
        bool kept;
    } cases[] = {
        {"Meeting · Jan 1, 2026 at 9:00 AM", false}, {"Budget·review", true}, {"Budget review", true}};
    for (const auto& c : cases) {
        Meeting meeting;
        meeting.title = c.title;
        const auto header = build_meeting_header(meeting, {}, std::nullopt);
        EXPECT_EQ(header.title.has_value(), c.kept) << c.title;
    }
}

TEST(SummaryStep, VocabularyCollapsesWhiteSpaceAndKeepsTheFirstOccurrence) {
    // White space is collapsed before duplicates are compared: "Open  AI" becomes "Open AI", so
    // the later "Open AI" is dropped. Blank entries vanish. The comparison respects case, so "open
    // ai" remains as a third entry.
    const std::vector<std::string> entries{"  Kubernetes ", "Open  AI", "",       "   ",
                                           "Kubernetes",    "Open AI",  "open ai"};
    EXPECT_EQ(summary_vocabulary(entries), (std::vector<std::string>{"Kubernetes", "Open AI", "open ai"}));
}

TEST(SummaryStep, StoringClearsTheStageOnlyOfAReadyMeetingStillSummarizing) {
    // The first case meets all conditions, and each of the others breaks exactly one of them: the
    // status twice, then the kind, then a recorded error. A stage that is wrongly cleared thus
    // points at the condition that was missed.
    const struct {
        MeetingStatus status;
        MeetingKind kind;
        std::optional<std::string> error;
        bool cleared;
    } cases[] = {
        {MeetingStatus::Ready, MeetingKind::Meeting, std::nullopt, true},
        {MeetingStatus::Failed, MeetingKind::Meeting, std::nullopt, false},
        {MeetingStatus::Processing, MeetingKind::Meeting, std::nullopt, false},
        {MeetingStatus::Ready, MeetingKind::Note, std::nullopt, false},
        {MeetingStatus::Ready, MeetingKind::Meeting, std::string("an earlier failure"), false},
    };
    test::AppTestState app;
    ai::GeneratedSummary result;
    result.summary_markdown = "## Summary";
    result.model = "scripted";
    for (const auto& c : cases) {
        Meeting meeting;
        meeting.title = "m";
        meeting.kind = c.kind;
        auto id = insert_meeting(app.state->db, meeting);
        ASSERT_TRUE(id);
        ASSERT_TRUE(set_meeting_status(app.state->db, *id, c.status));
        ASSERT_TRUE(
            set_processing_state(app.state->db, *id, ProcessingStage::Summarizing, "whisper", c.error));
        // Marked before storing, so the last check proves that storing removes the mark. That
        // holds in every case, also where the processing stage has to stay.
        mark_stale_summary(*app.state, *id);
        ASSERT_TRUE(store_meeting_summary(*app.state, *id, general_template(), result));
        const Meeting after = **fetch_meeting(app.state->db, *id);
        EXPECT_EQ(!after.processing_stage.has_value(), c.cleared);
        // The engine recorded with the stage must survive, whether or not the stage itself is
        // cleared.
        EXPECT_EQ(after.attempted_transcription_engine, "whisper");
        EXPECT_FALSE(app.state->lock_status()->stale_summary_meetings.contains(*id));
    }
}

// The stage with a names provider answering for two speakers.
struct NamedStage {
    std::shared_ptr<test::ScriptedSummaryBackend> backend;  // set while `app` is made
    test::AppTestState app;
    std::int64_t id = 0;

    // Hands backend to options by reference while app is being initialised. Members are
    // initialised in the order of their declaration, so backend has to stand before app: otherwise
    // it would be written before its own construction.
    explicit NamedStage(std::string names_answer, std::chrono::milliseconds delay = {})
        : app(options(names_answer, delay, backend)) {
        id = stored_meeting(*app.state, "Planning");
        (void)replace_transcript(app.state->db, id,
                                 std::vector{line("me", 0, "hello"), line("others_1", 1000, "I am here"),
                                             line("others_2", 2000, "me too")});
    }
    static test::AppTestOptions options(const std::string& answer, std::chrono::milliseconds delay,
                                        std::shared_ptr<test::ScriptedSummaryBackend>& backend) {
        ai::GeneratedSummary summary;
        summary.summary_markdown = "## Summary";
        summary.model = "scripted";
        // The fixture keeps a share of the backend given to the application, so a test can read
        // the transcripts it received.
        backend = std::make_shared<test::ScriptedSummaryBackend>(summary);
        test::AppTestOptions options;
        options.ai = test::scripted_ai(backend, std::make_shared<test::ScriptedChat>(answer, delay));
        return options;
    }
    // Waits for the whole stage before returning, so the database can be checked right after. The
    // default limit is far above the scripted delay of zero; the timeout test passes a short one.
    ProcessingResult<void> run(std::chrono::milliseconds limit = 120s) {
        SummaryStageInput input;
        input.meeting_id = id;
        input.settings = app.state->current_settings();
        input.summary_template = general_template();
        input.names_time_limit = limit;
        return app.runtime->block_on(summary_and_names_stage(app.state, input));
    }
};

TEST(SummaryAndNamesStage, SuggestedNamesGoToDefaultSpeakersAndTheSummaryTranscript) {
    // The two suggestions differ in case alone, and each speaker has to keep the spelling
    // suggested for it.
    NamedStage stage(R"({"names": {"others_1": "Anna", "others_2": "anna"}})");
    ASSERT_TRUE(stage.run());
    const auto speakers = *fetch_speakers(stage.app.state->db, stage.id);
    std::map<std::string, std::string> names;
    for (const auto& s : speakers) names[s.label] = s.display_name;
    EXPECT_EQ(names["others_1"], "Anna");
    EXPECT_EQ(names["others_2"], "anna");
    ASSERT_EQ(stage.backend->transcripts().size(), 1u);
    // Finding the name in front of the spoken text shows that suggestions are applied before the
    // transcript for the summary is put together.
    EXPECT_NE(stage.backend->transcripts()[0].find("Anna: I am here"), std::string::npos)
        << stage.backend->transcripts()[0];
    EXPECT_TRUE(fetch_latest_summary(stage.app.state->db, stage.id)->has_value());
}

TEST(SummaryAndNamesStage, ANameTheUserGaveMeanwhileIsKept) {
    NamedStage stage(R"({"names": {"others_1": "Anna"}})");
    // Set before the stage runs, so the suggestion meets a speaker that is no longer at its
    // default name. It must change neither the stored name nor the summary's transcript.
    ASSERT_TRUE(set_speaker_name(stage.app.state->db, stage.id, "others_1", "Bertha"));
    ASSERT_TRUE(stage.run());
    const auto speakers = *fetch_speakers(stage.app.state->db, stage.id);
    for (const auto& s : speakers)
        if (s.label == "others_1") {
            EXPECT_EQ(s.display_name, "Bertha");
        }
    EXPECT_EQ(stage.backend->transcripts()[0].find("Anna"), std::string::npos);
}

TEST(SummaryAndNamesStage, ANamesProviderThatDoesNotAnswerInTimeDelaysButDoesNotStopTheSummary) {
    brund::test::LogCapture log;
    // The answer takes 5 seconds and the limit is 200 milliseconds. Finishing in under 4 seconds
    // shows that the stage gave up on the names instead of waiting for them, and the one
    // transcript shows that the summary was still requested.
    NamedStage stage(R"({"names": {"others_1": "Anna"}})", 5s);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(stage.run(200ms));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
    EXPECT_EQ(stage.backend->transcripts().size(), 1u);
    EXPECT_NE(log.text().find("name inference skipped: no answer within"), std::string::npos) << log.text();
}

}  // namespace
}  // namespace norv
