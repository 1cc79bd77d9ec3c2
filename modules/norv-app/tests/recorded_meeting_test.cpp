/*
 * Checks the way from a stopped recording to a stored and processed meeting, and the small helpers
 * used on it. The helpers for the date title, the calendar setting and the time tracking link are
 * tested by direct calls. The long test replaces speech and AI with scripted ones, hands a
 * finished recording to the background job and waits until the processing has replaced the date
 * title. It then checks each effect in turn: row, journal, events, context items, published states
 * and opened link.
 */
#include "norv-app/processing/recorded_meeting.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app_test_state.h"
#include "brund-support/env.h"
#include "brund-test/wait.h"
#include "norv-app/processing/meeting_context.h"
#include "norv-app/processing/queue.h"
#include "norv-app/state/localize.h"
#include "norv-audio/journal.h"
#include "norv-core/events.h"
#include "norv-storage/repo_context.h"
#include "norv-storage/repo_read.h"
#include "processing_fakes.h"

namespace norv {
namespace {

using namespace std::chrono_literals;

TEST(RecordedMeeting, TheDateTitleNamesTheAppAndTheLocalStart) {
    // The title shows local time, so the zone is pinned. tzset makes the C library read the
    // changed variable; without it a zone cached earlier could still apply.
    brund::test::ScopedEnv zone("TZ", "UTC");
    tzset();
    const brund::UtcTime start{1767225600 + 13 * 3600 + 5 * 60, 0};  // 2026-01-01 13:05 UTC
    EXPECT_EQ(meeting_date_title(std::nullopt, start), "Meeting · Jan 1, 2026 at 1:05 PM");
    EXPECT_EQ(meeting_date_title(MeetingAppRef{"us.zoom.xos", "Zoom"}, start),
              "Zoom · Jan 1, 2026 at 1:05 PM");
    // The date format follows the language: the day comes first and the clock has 24 hours. The
    // language is set for the whole process, so the last line of the test puts English back for
    // the tests after it.
    set_ui_language(brund::Env::for_test(), "de");
    EXPECT_EQ(meeting_date_title(std::nullopt, start), "Meeting · 01.01.2026, 13:05");
    set_ui_language(brund::Env::for_test(), "en");
}

TEST(RecordedMeeting, CalendarSourcesCountOnlyWhenAUrlIsNotBlank) {
    AppSettings settings;
    EXPECT_FALSE(calendar_sources_configured(settings));
    // The second entry consists of a no-break space and an em space, so blank has to include
    // Unicode spaces and not just ASCII ones.
    settings.calendar_ics_urls = {"  ", "\u00a0\u2003"};
    EXPECT_FALSE(calendar_sources_configured(settings));
    // The two blank entries stay in the list; one usable URL among them is enough.
    settings.calendar_ics_urls.push_back("https://example.invalid/cal.ics");
    EXPECT_TRUE(calendar_sources_configured(settings));
}

// Without encoding, the "&" in the title would begin a new parameter. It becomes %26, the slash
// %2F and a space %20 rather than a plus sign, while the colons in the times stay as they are.
TEST(RecordedMeeting, TheWeskLinkEncodesEveryValue) {
    EXPECT_EQ(
        time_tracking_meeting_link("a1", brund::UtcTime{0, 0}, brund::UtcTime{60, 0}, "Q&A / Plan"),
        "wesk://"
        "meeting?source=norv&id=a1&start=1970-01-01T00:00:00Z&end=1970-01-01T00:01:00Z&title=Q%26A%20%2F%"
        "20Plan");
}

TEST(RecordedMeeting, AStoppedRecordingBecomesAProcessedMeeting) {
    test::AppTestOptions options;
    // With these steps switched off, the run depends on the tone track and the scripted answers
    // alone.
    options.settings.enable_diarization = false;
    options.settings.enable_echo_cancellation = false;
    options.settings.enable_noise_suppression = false;
    options.settings.extract_speaker_clips = false;
    options.settings.backend = AiBackendKind::Local;
    // Leads to the link that the desktop fake is expected to have opened at the end.
    options.settings.send_to_wesk = true;
    auto engine = std::make_shared<test::ScriptedEngine>(
        std::vector<EngineSegment>{test::spoken(100, 2000, "the budget is approved")});
    ai::GeneratedSummary summary;
    summary.summary_markdown = "## Summary\nApproved.";
    summary.model = "scripted";
    options.speech = test::scripted_speech(engine);
    options.ai = test::scripted_ai(std::make_shared<test::ScriptedSummaryBackend>(summary),
                                   std::make_shared<test::ScriptedChat>("Budget approval"));
    test::AppTestState app(options);

    FinishedRecording recording;
    recording.folder = app.state->folders.recordings_dir() / "rec-0b3d";
    std::filesystem::create_directories(recording.folder);
    recording.mic_track_path = recording.folder / "me.wav";
    // The track lasts 2.5 s, so the scripted speech from 100 to 2000 ms lies inside it.
    test::write_tone_track(recording.mic_track_path, 2.5);
    // A journal in the folder marks an interrupted recording, so it has to be gone once the
    // meeting is saved.
    brund::test::write_file(recording.folder / journal_file_name, "{}");
    recording.warnings = {std::string(missing_system_audio_warning)};
    // This is 32400 s after midnight UTC on 2026-01-01, so the link starts at 09:00:00. The
    // duration comes from these two times and not from the short track: 90 whole seconds, with the
    // fraction dropped.
    recording.started_at = brund::UtcTime{1767258000, 0};
    recording.ended_at = brund::UtcTime{1767258000 + 90, 500};

    spawn_finish_recording_job(app.state, recording, MeetingAppRef{"us.zoom.xos", "Zoom"}, options.settings);
    // The meeting is stored as ready before the job claims it, so ready and
    // unclaimed alone can be seen before the processing has begun; the AI
    // title is written by the run itself.
    std::vector<Meeting> meetings;
    brund::test::wait_until([&] {
        meetings = *fetch_meetings(app.state->db);
        return !meetings.empty() && meetings[0].status == MeetingStatus::Ready &&
               meetings[0].title == "Budget approval" && pending_processing_ids(*app.state).empty();
    });
    ASSERT_EQ(meetings.size(), 1u);
    const Meeting& meeting = meetings[0];
    EXPECT_EQ(meeting.status, MeetingStatus::Ready);
    EXPECT_EQ(meeting.title, "Budget approval") << "the automatic date title was replaced";
    EXPECT_EQ(meeting.app_source, "us.zoom.xos");
    EXPECT_EQ(meeting.duration_seconds, 90);
    EXPECT_EQ(meeting.recording_path, recording.folder.string());
    EXPECT_TRUE(pending_processing_ids(*app.state).empty());
    EXPECT_FALSE(std::filesystem::exists(recording.folder / journal_file_name))
        << "a saved meeting's folder is no longer an interrupted recording";

    const auto navigations = app.events->payloads(event_name::navigate);
    ASSERT_FALSE(navigations.empty());
    EXPECT_EQ(navigations[0], "{\"meetingId\":" + std::to_string(*meeting.id) + ",\"view\":\"meetings\"}");
    // The recording's warning about missing system audio is stored as a context item of the
    // meeting.
    const auto items = *fetch_context_items(app.state->db, *meeting.id);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].external_id, "system-silence");
    EXPECT_EQ(items[0].source, "norv");
    // More than two publications are allowed; only the first and the last state are fixed.
    const auto published = app.suite->published();
    ASSERT_GE(published.size(), 2u);
    EXPECT_FALSE(published.front().completed) << "first published as unfinished";
    EXPECT_TRUE(published.back().completed);
    const auto opened = app.desktop->opened();
    ASSERT_EQ(opened.size(), 1u);
    // rfind with position 0 finds a match only at the very beginning, so this compares the start
    // of the link and leaves its end time and title open.
    EXPECT_EQ(
        opened[0].rfind("wesk://meeting?source=norv&id=" + *meeting.uuid + "&start=2026-01-01T09:00:00Z", 0),
        0u)
        << opened[0];
}

}  // namespace
}  // namespace norv
