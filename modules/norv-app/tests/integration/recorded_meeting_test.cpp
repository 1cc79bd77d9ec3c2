// A meeting recorded for real: speech into the private sound server's
// microphone and played into its output, captured by the meeting recorder
// behind the recording session, with the spoken test model as the live
// engine; the stopped recording is what processing receives.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "brund-ai/http.h"
#include "brund-json/json.h"
#include "brund-test/log_capture.h"
#include "brund-test/runtime.h"
#include "brund-test/scripted_http_server.h"
#include "brund-test/temp_dir.h"
#include "norv-ai/embedders.h"
#include "norv-ai/qa_across.h"
#include "norv-app/sessions/recording.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/session_services.h"
#include "norv-audio/wav.h"
#include "norv-storage/open.h"
#include "norv-storage/repo_read.h"
#include "norv-storage/repo_search.h"
#include "pulse_daemon.h"
#include "spoken_sentences.h"
#include "test_model_store.h"

namespace norv {
namespace {

using namespace std::chrono_literals;

// The user's track is spoken in one voice and the other side's in another; the processed meeting
// must come out with at least two speakers.
constexpr const char* user_voice = "en-us-nyc+f5";
constexpr const char* other_voice = "en-gb-x-gbclan+m6";

// Checks about every 20 ms and returns at the first success. The last check after the loop counts
// a condition that came true during the final sleep, and gives a limit of zero one try. The
// condition may run many times, so it must bear being repeated.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return done();
}

const test::TestModelFiles model_files{NORV_TEST_SPOKEN_MODEL_DIR, NORV_TEST_SILERO_VAD_MODEL,
                                       NORV_TEST_SEGMENTATION_MODEL, NORV_TEST_EMBEDDING_MODEL,
                                       NORV_TEST_MODEL_CHECK_PROGRAM};

std::vector<std::int16_t> pcm16(const std::vector<float>& samples) {
    std::vector<std::int16_t> pcm;
    pcm.reserve(samples.size());
    for (float x : samples) pcm.push_back(static_cast<std::int16_t>(std::lround(x * 32767.0F)));
    return pcm;
}

// A loopback stand-in of an Ollama server with a scripted answer for each
// request the processing sends: the model list, the summary (asked under
// its schema), the title, the speaker names (an answer that names nobody)
// and embeddings (one small vector per text).
class OllamaStandIn {
public:
    // The handler captures nothing and uses only the request and the fixed summary answer, so a
    // reply depends on its request alone and not on the order in which processing asks.
    OllamaStandIn()
        : server_([](const brund::test::ScriptedHttpServer::Received& request) {
              using brund::test::ScriptedHttpServer;
              // Answered before the body is parsed: a request for the model list carries no JSON,
              // and value() below needs a successful parse.
              if (request.target == "/api/tags") {
                  return ScriptedHttpServer::reply(
                      200, R"({"models":[{"name":"qwen3.5:9b"},{"name":"nomic-embed-text:latest"}]})");
              }
              const brund::json::Value body = brund::json::parse(request.body).value();
              if (request.target == "/api/embed") {
                  brund::json::Value vectors = brund::json::Value::array();
                  for (const auto& text : body["input"]) {
                      // The vectors keep the order and the number of the texts. The middle number
                      // is the text's length in bytes, so "engineers" gives [1.0, 9, 0.5]; texts
                      // of equal length get equal vectors.
                      const auto length = static_cast<double>(text.get<std::string>().size());
                      vectors.push_back(brund::json::Value::array({1.0, length, 0.5}));
                  }
                  return ScriptedHttpServer::reply(
                      200, brund::json::dump(brund::json::Value{{"embeddings", vectors}}));
              }
              // The fallback for a chat request that has neither a schema nor the word "title";
              // the request for speaker names ends here.
              std::string content = "{}";
              // The schema is tested before the word: a summary prompt that happens to contain
              // "title" must still get the summary. The title search covers the whole raw body,
              // not one field of it.
              if (body.contains("format")) {
                  content = summary_answer;
              } else if (request.body.find("title") != std::string::npos) {
                  content = "Hiring plan review";
              }
              // The whole answer goes out as one chat message with done set, so the client has no
              // further part to wait for.
              brund::json::Value message{{"role", "assistant"}, {"content", content}};
              return ScriptedHttpServer::reply(
                  200, brund::json::dump(brund::json::Value{{"message", message}, {"done", true}}));
          }) {}

    // The processed test looks for "Hire two engineers." in the stored summary and for exactly one
    // task with this text, so a change here needs the same change there.
    static constexpr std::string_view summary_answer =
        R"({"summary_markdown":"## Decisions\nHire two engineers.","action_items":[{"kind":"task","text":"Check the numbers in the table","assignee":"Me","source_quote":null}]})";

    std::string origin() const { return server_.origin(); }
    // What was asked, one line a request.
    std::string asked() const {
        std::string lines;
        for (const auto& request : server_.requests()) {
            // The body is cut to 160 characters to keep a failure message readable; a shorter one
            // is taken whole.
            lines += request.target + " " + request.body.substr(0, 160) + "\n";
        }
        return lines;
    }

private:
    brund::test::ScriptedHttpServer server_;
};

// Each test gets its own application state, database and folders, with the recorder bound to the
// suite's sound server. Subclasses choose through processes() whether a finished recording lands
// in handed or goes on to the queue.
class RecordedMeeting : public test::PulseDaemonSuite<> {
protected:
    // Whether the stopped recording goes to the real processing queue.
    virtual bool processes() const { return false; }

    void SetUp() override {
        // The base goes first, since the recorder made below is bound to the server it provides.
        test::PulseDaemonSuite<>::SetUp();
        runtime = brund::test::start_runtime(2, 4);
        auto opened = open_database_with_backups((dir.path() / "norv.sqlite").string());
        // A failure here leaves SetUp with state still null, which TearDown allows for.
        ASSERT_TRUE(opened) << opened.error().message();
        AppStateOptions options;
        options.executor = runtime->executor();
        options.folders = AppFolders{dir.path() / "data", dir.path() / "config"};
        std::filesystem::create_directories(options.folders.recordings_dir());
        options.model_store = test::test_model_store(dir.path() / "models", log.env, model_files);
        options.events = events;
        options.settings.has_completed_onboarding = true;
        options.settings.show_recorder_overlay = false;
        options.settings.consent_reminder = false;
        options.settings.backend = AiBackendKind::Local;
        options.settings.ollama_base_url = ollama.origin();
        options.settings.language = "en";
        state = std::make_shared<AppState>(log.env, std::move(*opened), std::move(options));
        // Starts from the default services and replaces only some of them, so the rest of the
        // session runs as in the application. They must be set before a recording starts.
        auto services = default_session_services(*state);
        services->start_recorder = pulse_meeting_recorder(log.env, server());
        services->choose_recap_engine =
            [](std::shared_ptr<AppState>,
               AppSettings) -> brund::Task<std::shared_ptr<const ai::LiveRecapper>> { co_return nullptr; };
        if (!processes()) {
            services->hand_to_processing = [this](std::shared_ptr<AppState>, FinishedRecording recording,
                                                  std::optional<MeetingAppRef>, AppSettings) {
                // The hand-over may come from a runtime thread while the test thread polls the
                // list, so both sides take the mutex.
                std::lock_guard lock(mutex);
                handed.push_back(std::move(recording));
            };
        }
        set_session_services(*state, services);
    }
    void TearDown() override {
        if (state) {
            // Session tasks share ownership of the state; a count of one means that only the
            // fixture still holds it. The wait is bounded and its result unused, so a stuck task
            // delays the end by 10 s at most. The state is dropped before the runtime whose
            // executor it was given.
            eventually([&] { return state.use_count() == 1; }, 10000ms);
            state.reset();
        }
        if (runtime) runtime->shutdown();
        // Waits for the checks before the members go, among them the directory that holds the
        // database.
        wait_for_integrity_checks(std::chrono::seconds(10));
    }

    std::string live_transcript() {
        // The status stays locked while the text is copied, so the caller gets a snapshot that
        // later words do not change.
        auto status = state->lock_status();
        return status->recap.live_transcript;
    }

    // The user speaks, then the other side answers through the computer's
    // output while the microphone carries silence; then the recording stops.
    void record_conversation(const test::SpokenTrack& mine, const test::SpokenTrack& theirs) {
        start_meeting_recording(state);
        ASSERT_TRUE(eventually(
            [&] {
                // Speech must not start before the slot holds a recording with its live inputs, or
                // the first words could miss the live session.
                auto held_recording = state->lock_recording_slot();
                return (*held_recording) && (*held_recording)->live_inputs;
            },
            20000ms))
            << "the recorder and the live session did not start";
        // Tells the microphone thread to end. It is atomic because this thread sets it while the
        // other reads it.
        std::atomic<bool> quiet = false;
        const std::vector<std::int16_t> pcm = pcm16(mine.samples);
        // The thread borrows pcm and quiet from this function, and destroying a joinable thread
        // ends the program. Nothing between here and the join may therefore return early: the live
        // check below is an EXPECT, and the player is asserted only after the join.
        std::thread microphone([&] {
            auto next = std::chrono::steady_clock::now();
            const std::vector<std::int16_t> silence(320, 0);
            for (std::size_t at = 0; !quiet; at += 320) {
                // A block of 320 samples every 20 ms makes 16000 a second. Each deadline is
                // counted from the one before and not from the current time, so delays in writing
                // do not add up.
                next += 20ms;
                std::this_thread::sleep_until(next);
                // The last block of speech may be short. With 700 samples the blocks start at 0,
                // 320 and 640 and hold 320, 320 and 60; from 960 on silence is sent, so the
                // microphone never stops delivering.
                const std::span<const std::int16_t> block =
                    at < pcm.size() ? std::span<const std::int16_t>(pcm).subspan(
                                          at, std::min<std::size_t>(320, pcm.size() - at))
                                    : std::span<const std::int16_t>(silence);
                if (!daemon().write_microphone(block)) return;
            }
        });
        // At 16000 samples a second, 16 samples are one millisecond: 48000 samples wait 3000 ms.
        // The other side thus starts about when the user's speech ends.
        std::this_thread::sleep_for(std::chrono::milliseconds(mine.samples.size() / 16));
        auto player = daemon().play(theirs.samples, 16000, 1);
        // A player that failed to start is passed over here, so that the recording is still
        // stopped and the thread joined before the failure is reported.
        if (player) (void)player->wait();
        std::this_thread::sleep_for(1s);
        // Only the user says "numbers", so the word shows that the microphone reached the live
        // transcript. It is awaited before the stop, while the session still runs.
        EXPECT_TRUE(
            eventually([&] { return live_transcript().find("numbers") != std::string::npos; }, 10000ms))
            << "live: " << live_transcript();
        stop_meeting_recording(state);
        // The tracks end at the stop; the microphone may fall silent after it.
        eventually([&] { return idle(); }, 20000ms);
        quiet = true;
        microphone.join();
        ASSERT_TRUE(player) << player.error();
    }

    bool idle() {
        auto status = state->lock_status();
        return status->recording.state == RecordingState::Idle;
    }

    // Members are destroyed in reverse order, so the directory goes last, after the state, the
    // runtime and the log.
    brund::test::TempDir dir;
    brund::test::EnvLog log;
    OllamaStandIn ollama;
    std::shared_ptr<RecordedEvents> events = std::make_shared<RecordedEvents>();
    std::unique_ptr<brund::Runtime> runtime;
    std::shared_ptr<AppState> state;
    std::mutex mutex;
    std::vector<FinishedRecording> handed;
};

TEST_F(RecordedMeeting, BothSidesAreRecordedAndTheUserIsTranscribedLive) {
    const test::SpokenTrack mine =
        test::spoken_sentences(dir, {"please check the numbers in the table again"}, user_voice);
    const test::SpokenTrack theirs =
        test::spoken_sentences(dir, {"we should hire two more engineers this year"}, other_voice);

    record_conversation(mine, theirs);
    // The hand-over is awaited on its own: the idle wait in the recording helper does not fail the
    // test when it runs out.
    ASSERT_TRUE(eventually(
        [&] {
            std::lock_guard lock(mutex);
            return !handed.empty();
        },
        20000ms));
    const FinishedRecording& recording = handed[0];
    EXPECT_TRUE(recording.has_system_audio);
    ASSERT_TRUE(recording.system_track_path.has_value());
    // The two sentences are spoken one after the other, with a second of recording after them.
    EXPECT_GE(recording.duration_seconds, 7);
    for (const auto& track : {recording.mic_track_path, *recording.system_track_path}) {
        auto reader = WavReader::open(track);
        ASSERT_TRUE(reader) << track;
        // At 16000 frames a second this is 112000 frames. The bound holds for both tracks, so each
        // must span the conversation and not merely its own side's turn.
        EXPECT_GE(reader->frames(), 7U * 16000U) << track;
    }
    EXPECT_TRUE(idle());
}

// With processes() true, SetUp leaves the default hand-over in place: the recording goes to the
// queue and handed stays empty.
class RecordedAndProcessedMeeting : public RecordedMeeting {
protected:
    bool processes() const override { return true; }
};

// The whole road: recorded from the sound server, saved and processed by
// the queue with the spoken model and the Ollama stand-in, then found.
// The other side says two sentences: its sound travels through the server's
// sink and monitor, never quite the same samples twice, and the small model
// may slip on one word of them; a fault of the road loses far more. Both are
// sentences the model learned whole: on one it never heard whole it slips on
// two words in some runs ("report on monday" heard as "plan monday").
TEST_F(RecordedAndProcessedMeeting, TheStoppedRecordingBecomesAProcessedSearchableMeeting) {
    const test::SpokenTrack mine =
        test::spoken_sentences(dir, {"please check the numbers in the table again"}, user_voice);
    const test::SpokenTrack theirs = test::spoken_sentences(
        dir, {"we should hire two more engineers this year", "the team finished the first version yesterday"},
        other_voice);
    record_conversation(mine, theirs);

    std::optional<Meeting> meeting;
    ASSERT_TRUE(eventually(
        [&] {
            auto meetings = fetch_meetings(state->db);
            // A failed read counts as not finished yet, like an empty list, and the poll goes on.
            if (!meetings || meetings->empty()) return false;
            // The naming step comes after the status is set; the claim goes last.
            if (!pending_processing_ids(*state).empty()) return false;
            // Copied out of the polled list, so that it outlives this call and can be checked
            // after the wait.
            meeting = meetings->front();
            return meeting->status != MeetingStatus::Processing;
        },
        180000ms))
        << "the meeting was not processed";
    // The wait ends on any status other than Processing, so a failed run arrives here too and
    // shows its stored error.
    ASSERT_EQ(meeting->status, MeetingStatus::Ready) << meeting->processing_error.value_or("");
    const std::int64_t id = *meeting->id;
    std::string title_log;
    for (const std::string& line : log.messages()) {
        if (line.find("title") != std::string::npos) title_log += line + "\n";
    }
    EXPECT_EQ(meeting->title, "Hiring plan review") << title_log << ollama.asked();

    auto segments = fetch_segments(state->db, id);
    ASSERT_TRUE(segments);
    std::string mine_text;
    std::string theirs_text;
    for (const TranscriptSegment& segment : *segments) {
        (segment.speaker_label == "me" ? mine_text : theirs_text) += segment.text + " ";
    }
    const test::WordScore mine_score = test::score_words(mine.words, test::text_words(mine_text));
    const test::WordScore theirs_score = test::score_words(theirs.words, test::text_words(theirs_text));
    std::printf("stored: word error rate user %.1f %%, other side %.1f %%\n", 100 * mine_score.error_rate(),
                100 * theirs_score.error_rate());
    EXPECT_LE(mine_score.error_rate(), test::word_error_bound)
        << "me: " << mine_text << "| others: " << theirs_text;
    EXPECT_LE(theirs_score.error_rate(), test::word_error_bound)
        << "me: " << mine_text << "| others: " << theirs_text;
    // The word belongs to the user's sentence alone; finding it here would mean that speech was
    // put on the wrong side.
    EXPECT_EQ(theirs_text.find("numbers"), std::string::npos) << theirs_text;

    auto speakers = fetch_speakers(state->db, id);
    ASSERT_TRUE(speakers);
    EXPECT_GE(speakers->size(), 2U);
    auto summary = fetch_latest_summary(state->db, id);
    // The first test is for a read that worked, the second for a summary that exists.
    ASSERT_TRUE(summary && *summary);
    EXPECT_NE((*summary)->markdown.find("Hire two engineers."), std::string::npos);
    auto tasks = fetch_action_items(state->db, id);
    ASSERT_TRUE(tasks);
    ASSERT_EQ(tasks->size(), 1U);
    EXPECT_EQ((*tasks)[0].text, "Check the numbers in the table");

    auto hits = search_segments(state->db, "engineers", 10);
    ASSERT_TRUE(hits);
    ASSERT_FALSE(hits->empty());
    EXPECT_EQ(hits->front().meeting_id, id);

    // Ranking a question by meaning embeds the hits and keeps their vectors.
    auto store = std::make_shared<ai::DatabaseQaStore>(state->db, log.env, [](brund::UtcTime) { return ""; });
    auto embedder =
        ai::ollama_embedder("nomic-embed-text", ollama.origin(), brund::ai::shared_ai_http_client(log.env));
    auto found = store->search("engineers", 64);
    ASSERT_FALSE(found.empty());
    auto order = runtime->block_on(ai::embedding_order(*embedder, *store, "who do we hire", found));
    ASSERT_TRUE(order.has_value());
    std::vector<std::int64_t> ids;
    for (const auto& hit : found) ids.push_back(hit.segment_id);
    // The vectors are read back under the embedder's own key. Equal counts mean that none of the
    // hits was left without a stored vector.
    auto vectors = fetch_segment_embeddings(state->db, embedder->index_key(), ids);
    ASSERT_TRUE(vectors);
    EXPECT_EQ(vectors->size(), ids.size());
}

}  // namespace
}  // namespace norv
