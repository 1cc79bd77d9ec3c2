/*
 * Runs start_speaker_recompute against a test database and a scripted diarizer, then checks the
 * segment labels, the speaker rows, the meeting status and the reported error. The diarizer is
 * installed first, because that swaps app.state for a new object; the meeting is stored next and
 * the job started last. The job runs in the background, so a test that starts one waits for the
 * meeting-changed event of its meeting before it reads the results. People and meetings are kept
 * across the swap, since the new state gets the same database.
 */
#include "norv-app/processing/speaker_recompute.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "app_test_state.h"
#include "brund-test/log_capture.h"
#include "meeting_rows.h"
#include "norv-app/state/snapshot.h"
#include "norv-app/state/speech_services.h"
#include "norv-asr/diarizer.h"
#include "norv-storage/repo_meetings.h"
#include "norv-storage/repo_read.h"
#include "norv-storage/repo_transcripts.h"
#include "state_services.h"
#include "voice_people.h"

namespace norv {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Two numbers are enough to place a test voice, as the other 190 stay zero. voice(1, 0) and
// voice(0, 1) are at right angles, while voice(0.05f, 1) has a cosine of about 0.999 with voice(0,
// 1) and 0.05 with voice(1, 0).
std::vector<float> voice(float a, float b) {
    std::vector<float> v(192, 0.0f);
    v[0] = a;
    v[1] = b;
    return v;
}

// Answers every separation with the same script and remembers the seeds.
class ScriptedDiarizer : public SpeakerDiarizer {
public:
    explicit ScriptedDiarizer(Diarization script) : script_(std::move(script)) {}
    AsrTask<Diarization> diarize(SampleBuffer) override {
        // Counted here and not in diarize_seeded, so a test can tell which of the two ways a run
        // took.
        ++plain_calls;
        co_return script_;
    }
    AsrTask<Diarization> diarize_seeded(SampleBuffer, std::vector<SpeakerSeed> seeds) override {
        // The list holds the last seeded call, not a sum over several calls.
        seed_labels.clear();
        for (const auto& seed : seeds) seed_labels.push_back(seed.label + "=" + seed.name);
        co_return script_;
    }
    // Gives back no embeddings, so the voices a run can work with are the ones written in the
    // script.
    AsrTask<std::vector<SpeakerEmbedding>> embed_spans(SampleBuffer, std::vector<SpeakerTurn>) override {
        co_return std::vector<SpeakerEmbedding>{};
    }
    int plain_calls = 0;
    std::vector<std::string> seed_labels;

private:
    Diarization script_;
};

class SpeakerRecompute : public ::testing::Test {
protected:
    // options() runs before app exists and may use nothing but log, which is built earlier.
    SpeakerRecompute() : app(options()) {}

    test::AppTestOptions options() {
        test::AppTestOptions o;
        o.env = log.env;
        return o;
    }

    void use_diarizer(Diarization script) {
        // The fixture keeps its own pointer so that a test can read plain_calls and seed_labels
        // after the job has ended.
        diarizer = std::make_shared<ScriptedDiarizer>(std::move(script));
        auto speech = std::make_shared<SpeechServices>();
        // The captured pointer lives in the closure and not in the coroutine's frame, so the
        // closure has to exist until the task has run.
        speech->diarizer = [d = diarizer]() -> AsrTask<std::shared_ptr<SpeakerDiarizer>> { co_return d; };
        test::use_services(app, speech);
    }

    std::int64_t person_with_voice(const std::string& name, const std::vector<float>& print) {
        return test::person_with_voice(app.state->db, name, print);
    }

    // A meeting with a system-audio track, one "me" and two remote segments.
    std::int64_t recorded_meeting(MeetingStatus status, bool with_remote = true, std::int64_t offset_ms = 0) {
        // The counter gives a second meeting in the same test its own folder.
        const fs::path folder = app.state->folders.recordings_dir() / ("rec-" + std::to_string(++count));
        fs::create_directories(folder);
        brund::test::write_file(folder / "others.wav", wav_second());
        const auto id =
            test::store_meeting(app.state->db, {.status = status,
                                                .error = status == MeetingStatus::Failed
                                                             ? std::optional<std::string>("summary failed")
                                                             : std::nullopt,
                                                .recording_path = folder.string(),
                                                .offset_ms = offset_ms});
        // The remote segments lie at 1000 to 1800 and 5000 to 6000 ms, far enough apart for a
        // script to give them different speakers. Without remote segments the same three rows are
        // stored, but under "me", which leaves the job nothing to separate.
        std::vector<TranscriptSegment> segments(3);
        segments[0] = {std::nullopt, id, "me", 0, 900, "hello", std::nullopt, std::nullopt};
        segments[1] = {std::nullopt, id,          with_remote ? "others" : "me", 1000, 1800, "one",
                       std::nullopt, std::nullopt};
        segments[2] = {std::nullopt, id,          with_remote ? "others" : "me", 5000, 6000, "two",
                       std::nullopt, std::nullopt};
        EXPECT_TRUE(replace_transcript(app.state->db, id, segments));
        return id;
    }

    // One second of silent 16-bit mono PCM at 16000 Hz: 16000 samples of 2 bytes make 32000 bytes
    // of data. The RIFF size leaves out its own first 8 bytes, so it is 36 + 32000 = 32036 for a
    // file of 32044. The scripted turns may run past this second, because the diarizer ignores the
    // samples.
    static std::string wav_second() {
        std::string data(32000, '\0');
        // Copies the bytes in the machine's own order, which has to be little-endian to match the
        // WAV header.
        auto u32 = [](std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
        auto u16 = [](std::uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); };
        return "RIFF" + u32(36 + 32000) + "WAVEfmt " + u32(16) + u16(1) + u16(1) + u32(16000) + u32(32000) +
               u16(2) + u16(16) + "data" + u32(32000) + data;
    }

    // Polls for up to about ten seconds, 1000 rounds of 10 ms. The whole payload is compared, so
    // the event of another meeting does not end the wait, and an event recorded before the call
    // still counts.
    void wait_for_job(std::int64_t meeting_id) {
        const std::string changed = "{\"meetingId\":" + std::to_string(meeting_id) + "}";
        for (int i = 0; i < 1000; ++i) {
            for (const auto& payload : app.events->payloads("norv://meeting-changed")) {
                if (payload == changed) return;
            }
            std::this_thread::sleep_for(10ms);
        }
        // FAIL returns from this helper alone; the calling test goes on to its own checks.
        FAIL() << "the recompute job did not end";
    }

    // Writes a row as "label:name#person" with a space after it, and leaves out "#person" when the
    // speaker is linked to nobody. Expected strings therefore end in a space.
    std::string speakers_of(std::int64_t id) {
        std::string out;
        const auto speakers = fetch_speakers(app.state->db, id).value();
        for (const auto& s : speakers) {
            out += s.label;
            out += ':';
            out += s.display_name;
            if (s.person_id) out += "#" + std::to_string(*s.person_id);
            out += ' ';
        }
        return out;
    }

    std::string labels_of(std::int64_t id) {
        std::string out;
        const auto segments = fetch_segments(app.state->db, id).value();
        for (const auto& s : segments) out += s.speaker_label + " ";
        return out;
    }

    // Must stay above app: members are built in this order, and options() reads log.env to build
    // app.
    brund::test::EnvLog log;
    test::AppTestState app;
    std::shared_ptr<ScriptedDiarizer> diarizer;
    int count = 0;
};

TEST_F(SpeakerRecompute, SeedsTheChosenPeopleAndMatchesTheOthersByVoice) {
    // Both people are stored before the diarizer, because the script has to label Anna's speaker
    // with her database id.
    const auto anna = person_with_voice("Anna", voice(1, 0));
    const auto bert = person_with_voice("Bert", voice(0, 1));
    // Turns on the system track's time line; read without the offset, the
    // second remote segment would go to the third speaker.
    use_diarizer({.turns = {{0, 900, 0}, {4400, 4900, 1}, {5300, 5600, 2}},
                  .speakers = {{std::to_string(anna), voice(0.9f, 0.1f), 0}, {"spk_1", voice(0.05f, 1), 1}}});
    // With the offset of 500 ms the segment at 5000 to 6000 lies at 4500 to 5500 on the system
    // track. There it shares 400 ms with the turn 4400 to 4900 and 200 ms with 5300 to 5600, so
    // the second speaker gets it.
    const auto id = recorded_meeting(MeetingStatus::Ready, true, 500);

    ASSERT_TRUE(start_speaker_recompute(app.state, id, {anna}, {"  ", ""}));
    EXPECT_EQ(test::stored_meeting(app.state->db, id).status, MeetingStatus::Processing);
    wait_for_job(id);

    // Bert was not chosen and so is not a seed; his row below is found through his stored voice.
    EXPECT_EQ(diarizer->seed_labels, std::vector<std::string>{std::to_string(anna) + "=Anna"});
    EXPECT_EQ(labels_of(id), "me others_1 others_2 ");
    // The third speaker has turns but no voice: it still gets its row.
    EXPECT_EQ(speakers_of(id), "me:Me others_1:Anna#" + std::to_string(anna) + " others_2:Bert#" +
                                   std::to_string(bert) + " others_3:Speaker 3 ");
    const auto after = test::stored_meeting(app.state->db, id);
    EXPECT_EQ(after.status, MeetingStatus::Ready);
    EXPECT_EQ(after.seeded_speaker_names, std::vector<std::string>{"Anna"});
    EXPECT_EQ(log.count("Rediarize: meeting " + std::to_string(id) + " → 3 speakers (seeding true)"), 1);
    EXPECT_EQ(test::people_count(app.state->db), 2u);  // blank names made nobody
}

// The recompute itself succeeds here and relabels both remote segments, yet the meeting stays
// Failed with its old error, since new speakers do not bring back the missing summary.
TEST_F(SpeakerRecompute, AnEarlierFailureIsNotHiddenByNewSpeakers) {
    use_diarizer({.turns = {{0, 2000, 0}, {4000, 7000, 1}}, .speakers = {}});
    const auto id = recorded_meeting(MeetingStatus::Failed);
    ASSERT_TRUE(start_speaker_recompute(app.state, id, {}, {"New Person"}));
    wait_for_job(id);
    EXPECT_EQ(diarizer->plain_calls, 1);  // the new person has no voiceprint to seed with
    const auto after = test::stored_meeting(app.state->db, id);
    EXPECT_EQ(after.status, MeetingStatus::Failed);
    EXPECT_EQ(after.processing_error, "summary failed");
    EXPECT_TRUE(after.seeded_speaker_names.empty());
    EXPECT_EQ(labels_of(id), "me others_1 others_2 ");
    // The typed name did become a person, although it could not serve as a seed.
    ASSERT_EQ(test::people_count(app.state->db), 1u);
}

// A meeting without remote segments is accepted at the start and fails inside the job. The error
// then shows up in the snapshot's last_error, and the status goes back to what it was before,
// Ready or Failed.
TEST_F(SpeakerRecompute, AFailedRunIsReportedAndKeepsTheStatus) {
    use_diarizer({});
    for (auto status : {MeetingStatus::Ready, MeetingStatus::Failed}) {
        const auto id = recorded_meeting(status, false);
        app.events->clear();
        ASSERT_TRUE(start_speaker_recompute(app.state, id, {}, {}));
        wait_for_job(id);
        EXPECT_EQ(test::stored_meeting(app.state->db, id).status, status);
        EXPECT_EQ(state_snapshot(*app.state).last_error,
                  "Recomputing speakers failed: This recording has no remote speakers to separate.");
    }
}

// Both refusals come back from the call itself, so there is no job to wait for. The zero people
// prove that "Someone" is not stored before the recording has been checked.
TEST_F(SpeakerRecompute, IsRefusedBeforeAnythingChanges) {
    use_diarizer({});
    const auto no_folder = test::store_meeting(app.state->db, {});
    EXPECT_EQ(start_speaker_recompute(app.state, no_folder, {}, {"Someone"}).error().message,
              "No recording available — speakers cannot be recomputed.");
    EXPECT_EQ(start_speaker_recompute(app.state, 424242, {}, {}).error().message,
              "This meeting no longer exists.");
    EXPECT_EQ(test::people_count(app.state->db), 0u);
    EXPECT_EQ(test::stored_meeting(app.state->db, no_folder).status, MeetingStatus::Ready);
}

}  // namespace
}  // namespace norv
