/*
 * Checks how the separate audio tracks of a call become one stored transcript. Each test passes
 * transcribe_call_audio a scripted transcriber, which answers per file name and notes the order of
 * the tracks and the number of references it was given. The outcome is then read from the
 * database: segments, speaker names, stage and whether the transcript can be reused. Failed and
 * silent runs have to leave an earlier transcript untouched.
 */
#include "norv-app/processing/call_tracks.h"

#include <gtest/gtest.h>

#include "app_test_state.h"
#include "call_fakes.h"
#include "meeting_rows.h"

namespace norv {
namespace {

// Each segment lasts 500 ms, so said(500, "hey") covers 500 to 1000.
TranscriptSegment said(std::int64_t start_ms, std::string text) {
    TranscriptSegment segment;
    segment.start_ms = start_ms;
    segment.end_ms = start_ms + 500;
    segment.text = std::move(text);
    return segment;
}

using Answer = ProcessingResult<std::vector<TranscriptSegment>>;

// The answer is taken by value so that the coroutine keeps its own copy. With a reference, a task
// that is resumed later could read a temporary that no longer exists.
brund::Task<Answer> answer_now(Answer answer) {
    co_return answer;
}

class CallTracks : public ::testing::Test {
protected:
    // Each track answers its script; the calls are written down.
    TrackTranscriber scripted(std::map<std::string, std::vector<TranscriptSegment>> by_file,
                              std::optional<std::string> failing = std::nullopt) {
        // The script is captured by copy because the returned function outlives this call, while
        // the calls are written through this into the fixture. A track missing from the script
        // makes at() throw, so an unexpected file cannot pass unnoticed.
        return [this, by_file, failing](std::int64_t, const std::filesystem::path& track,
                                        std::span<const CallTrackTranscript> references) {
            calls.push_back(track.filename().string() + "/" + std::to_string(references.size()));
            if (failing && track.filename() == *failing)
                return answer_now(processing_failure("engine failed"));
            return answer_now(by_file.at(track.filename().string()));
        };
    }

    std::string transcript(std::int64_t id) {
        const auto segments = fetch_segments(app.state->db, id).value();
        std::string out;
        for (const auto& s : segments) out += s.speaker_label + ":" + s.text + " ";
        return out;
    }

    test::AppTestState app;
    test::FakeCallHost host{app.dir.path() / "recordings"};
    std::vector<std::string> calls;
    // The user's own track stands in the middle, so a run that simply kept the given order would
    // be noticed. The scripted transcriber uses only the file names and opens none of these paths.
    const std::vector<CallTrack> tracks = {
        {"others_1", "/h/o1.wav"}, {"me", "/h/me.wav"}, {"others_2", "/h/o2.wav"}};
};

TEST_F(CallTracks, RemoteTracksComeFirstAndTheUsersTrackGetsThemAsReferences) {
    const auto id = test::store_meeting(app.state->db, {.status = MeetingStatus::Processing});
    const std::vector<std::pair<std::string, std::string>> names = {{"others_1", "Ada"}, {"others_2", "Bo"}};
    const TrackTranscriber transcribe = scripted(
        {{"o1.wav", {said(1000, "hi")}}, {"o2.wav", {said(0, "hello")}}, {"me.wav", {said(500, "hey")}}});
    auto done = app.runtime->block_on(
        transcribe_call_audio(app.state->db, host, transcribe, id, tracks, names, false));
    ASSERT_TRUE(done) << done.error().error.message;
    // The number after the slash counts the references. The second remote track gets 0 although
    // the first is already done; only the user's track receives both.
    EXPECT_EQ(calls, (std::vector<std::string>{"o1.wav/0", "o2.wav/0", "me.wav/2"}));
    // Segments are stored by start time and not in the order of transcription: 0 for hello, 500
    // for hey, 1000 for hi.
    EXPECT_EQ(transcript(id), "others_2:hello me:hey others_1:hi ");
    EXPECT_EQ(test::stored_meeting(app.state->db, id).processing_stage, ProcessingStage::Summarizing);
    EXPECT_TRUE(transcript_is_reusable(app.state->db, id));
    // The names are searched for one by one, so the test depends neither on the order of the
    // speakers nor on an entry for the user's own track.
    std::string speakers;
    const auto stored_speakers = fetch_speakers(app.state->db, id).value();
    for (const auto& s : stored_speakers) speakers += s.label + "=" + s.display_name + " ";
    EXPECT_NE(speakers.find("others_1=Ada"), std::string::npos);
    EXPECT_NE(speakers.find("others_2=Bo"), std::string::npos);
}

TEST_F(CallTracks, NoSpeechOrAFailedTrackKeepsTheEarlierTranscript) {
    const auto id =
        test::store_meeting(app.state->db, {.status = MeetingStatus::Failed, .with_segment = true});
    const std::string before = transcript(id);
    struct Case {
        const char* name;
        std::optional<std::string> failing;
        const char* error;
    };
    // In the first row every track answers with an empty list, which counts as a failure of the
    // whole run. In the second o2.wav fails after o1.wav has answered, so a partial result must
    // not replace the stored segment either.
    const Case cases[] = {
        {"silent", std::nullopt,
         "The transcription engine returned no speech. Any previous transcript was kept."},
        {"engine_error", "o2.wav", "engine failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TrackTranscriber transcribe =
            scripted({{"o1.wav", {}}, {"o2.wav", {}}, {"me.wav", {}}}, c.failing);
        auto done = app.runtime->block_on(
            transcribe_call_audio(app.state->db, host, transcribe, id, tracks, {}, false));
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().error.message, c.error);
        EXPECT_EQ(done.error().stage, ProcessingStage::Transcribing);
        EXPECT_EQ(transcript(id), before);
        // A stored segment alone does not make a transcript reusable. The next test has the same
        // status and segment, but its stage is Summarizing, and there the answer is yes.
        EXPECT_FALSE(transcript_is_reusable(app.state->db, id));
    }
}

TEST_F(CallTracks, AReusedTranscriptIsNotTranscribedAgainButNamed) {
    const auto id = test::store_meeting(
        app.state->db,
        {.status = MeetingStatus::Failed, .stage = ProcessingStage::Summarizing, .with_segment = true});
    ASSERT_TRUE(transcript_is_reusable(app.state->db, id));
    // The name is given for "others" because that is the label of the stored segment, not one of
    // the track labels. The script below stays empty since no track may be asked for.
    const std::vector<std::pair<std::string, std::string>> names = {{"others", "Cleo"}};
    const TrackTranscriber transcribe = scripted({});
    ASSERT_TRUE(app.runtime->block_on(
        transcribe_call_audio(app.state->db, host, transcribe, id, tracks, names, true)));
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(transcript(id), "others:hello ");
    EXPECT_EQ(fetch_speakers(app.state->db, id).value().front().display_name, "Cleo");
    ASSERT_TRUE(mark_call_ready(app.state->db, host, id));
    const auto meeting = test::stored_meeting(app.state->db, id);
    EXPECT_EQ(meeting.status, MeetingStatus::Ready);
    EXPECT_FALSE(meeting.processing_stage);
}

}  // namespace
}  // namespace norv
