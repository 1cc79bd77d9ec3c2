// A recorded meeting through the whole processing road on the real engine and
// the spoken test model, with a loopback stand-in of an Ollama server that
// answers the summary, the title and embeddings: the stored meeting has
// the spoken words on the user's side, a title, a summary with its task, and
// is found by a spoken word, and a question about it stores the segments'
// embeddings for the next search.
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "app_test_state.h"
#include "brund-ai/http.h"
#include "brund-json/json.h"
#include "brund-test/scripted_http_server.h"
#include "norv-ai/embedders.h"
#include "norv-ai/qa_across.h"
#include "norv-app/processing/queue.h"
#include "norv-app/processing/recorded_meeting.h"
#include "norv-app/state/ai_services.h"
#include "norv-asr/engine_cache.h"
#include "norv-asr/model_check.h"
#include "norv-asr/parakeet.h"
#include "norv-asr/wav_input.h"
#include "norv-storage/repo_actions.h"
#include "norv-storage/repo_read.h"
#include "norv-storage/repo_search.h"
#include "processing_fakes.h"
#include "spoken_sentences.h"

namespace norv {
namespace {

using namespace std::chrono_literals;
using brund::test::ScriptedHttpServer;
namespace json = brund::json;

const std::filesystem::path processing_model = NORV_TEST_SPOKEN_MODEL_DIR;
const std::filesystem::path processing_vad_model = NORV_TEST_SILERO_VAD_MODEL;
constexpr const char* meeting_voice = "en-us-nyc+f5";
// In this raw string the \n stays two characters, a JSON escape that becomes a line break only
// when the payload itself is parsed. The phrases "checked again" and "Check the numbers in the
// table" are looked for in the stored summary and task below.
constexpr const char* summary_payload =
    R"({"summary_markdown":"## Summary\nThe numbers in the table are checked again.","action_items":[{"kind":"task","text":"Check the numbers in the table","assignee":"Me","source_quote":"check the numbers"}]})";

// Wraps the content as the assistant's message in one finished chat reply. The content goes in as
// a JSON string, so a payload that is JSON itself is escaped here and has to be parsed a second
// time by the reader.
std::string ollama_chat(std::string_view content) {
    return json::dump(json::Value{
        {"message", json::Value{{"role", "assistant"}, {"content", std::string(content)}}}, {"done", true}});
}

// The server's answers by what is asked: the installed models, a summary
// (asked under a format), names, a title, or embeddings.
ScriptedHttpServer::Answer ollama_answer(const ScriptedHttpServer::Received& request) {
    // The list names both models this test asks for, the chat model of the settings and the
    // embedding model of the question.
    if (request.target.ends_with("/api/tags"))
        return ScriptedHttpServer::reply(200,
                                         R"({"models":[{"name":"qwen3.5:9b"},{"name":"nomic-embed-text"}]})");
    if (request.target.ends_with("/api/embed")) {
        const auto body = json::parse(request.body);
        // One vector is the answer for a single string or a body that does not parse; an array of
        // inputs gets one vector per entry, so that replies and texts can be paired by position.
        std::size_t count = 1;
        if (body && body->contains("input") && (*body)["input"].is_array()) count = (*body)["input"].size();
        json::Value vectors = json::Value::array();
        // The last component cycles through 0, 1 and 2, so neighbouring texts get different
        // vectors and the fourth text gets the same one as the first. No vector is all zeros,
        // which would leave a cosine undefined.
        for (std::size_t i = 0; i < count; ++i)
            vectors.push_back(json::Value::array({0.6, 0.8, static_cast<double>(i % 3)}));
        return ScriptedHttpServer::reply(200, json::dump(json::Value{{"embeddings", vectors}}));
    }
    // The remaining requests are told apart by text anywhere in the body, so the order counts: a
    // body with both a format and the word "names" is answered as a summary, and one with neither
    // gets the title.
    if (request.body.find("\"format\"") != std::string::npos)
        return ScriptedHttpServer::reply(200, ollama_chat(summary_payload));
    if (request.body.find("names") != std::string::npos)
        return ScriptedHttpServer::reply(200, ollama_chat(R"({"names":{}})"));
    return ScriptedHttpServer::reply(200, ollama_chat("Table numbers check"));
}

// Segments without an id are left out, so the result can be shorter than the input and its
// positions need not match.
std::vector<std::int64_t> segment_ids(const std::vector<TranscriptSegment>& segments) {
    std::vector<std::int64_t> ids;
    for (const auto& segment : segments)
        if (segment.id) ids.push_back(*segment.id);
    return ids;
}

// The by-value parameter keeps the engine alive inside the coroutine frame, however late the task
// is run.
AsrTask<std::shared_ptr<TranscriptionEngine>> spoken_engine(std::shared_ptr<TranscriptionEngine> engine) {
    co_return engine;
}

TEST(SpokenProcessing, ARecordedMeetingIsTranscribedSummarizedTitledAndFound) {
    // The server is declared before the app state, so it is destroyed after it and still answers
    // while the app shuts down.
    ScriptedHttpServer ollama(ollama_answer);
    brund::test::TempDir speech_dir;
    ModelLoadCheck check(brund::Env::for_test(), NORV_TEST_MODEL_CHECK_PROGRAM);
    auto recognizer =
        parakeet_recognizer_config(processing_model, processing_vad_model, 2, brund::Env::for_test(), check,
                                   std::make_shared<SpeechShutdown>());
    ASSERT_TRUE(recognizer.has_value()) << recognizer.error().message();
    std::shared_ptr<TranscriptionEngine> engine = std::make_shared<ParakeetTranscriber>(*recognizer);

    test::AppTestOptions options;
    options.settings.enable_diarization = false;
    options.settings.enable_voice_activity_filter = false;
    options.settings.backend = AiBackendKind::Local;
    // The local backend is pointed at the scripted server, whose origin is known only once it has
    // been constructed.
    options.settings.ollama_base_url = ollama.origin();
    options.settings.ollama_model = "qwen3.5:9b";
    SpeechServices speech;
    // The setting, the lists and the progress sink are ignored: whatever the job asks for, it gets
    // the engine built above.
    speech.engine = [engine](TranscriptionEngineSetting, std::optional<std::string>, std::vector<std::string>,
                             std::vector<std::string>, PhaseSink) { return spoken_engine(engine); };
    speech.diarizer = [] { return test::no_diarizer(); };
    speech.vad = [](bool) { return test::no_vad(); };
    // The services have to be in the options before the app state is built from them on the next
    // line.
    options.speech = std::make_shared<const SpeechServices>(std::move(speech));
    test::AppTestState app(options);

    const test::SpokenTrack mine = test::spoken_sentences(
        speech_dir,
        {"please check the numbers in the table again", "our sales grew seven percent last month",
         "our goal is three new clients every month"},
        meeting_voice);
    // Only the microphone track is filled in, which is why each stored segment is expected to
    // carry the label "me" further down.
    FinishedRecording recording;
    recording.folder = app.state->folders.recordings_dir() / "rec-spoken";
    std::filesystem::create_directories(recording.folder);
    recording.mic_track_path = recording.folder / "me.wav";
    ASSERT_TRUE(write_wav_pcm16(recording.mic_track_path, mine.samples, 16000));
    // The length in whole seconds is rounded down and one second is added, so the recording does
    // not end before its audio. A track of 130000 samples is 8.125 s, which gives 8 + 1 = 9 s.
    recording.started_at = brund::UtcTime{1767258000, 0};
    recording.ended_at =
        brund::UtcTime{1767258000 + static_cast<std::int64_t>(mine.samples.size() / 16000) + 1, 0};

    // The job runs in the background, so its outcome is read by polling the database.
    spawn_finish_recording_job(app.state, recording, std::nullopt, options.settings);
    std::vector<Meeting> meetings;
    // The sleeps alone add up to 24000 times 5 ms, so the loop gives up after two minutes at the
    // earliest. It reports nothing itself: the assertions after it catch a missing or unfinished
    // meeting.
    for (int i = 0; i < 24000; ++i) {
        meetings = *fetch_meetings(app.state->db);
        // No row yet means the job has not stored the meeting, and a pending id means its
        // processing is still waiting. The test for emptiness also guards the accesses to the
        // first element below.
        if (meetings.empty() || !pending_processing_ids(*app.state).empty()) {
            std::this_thread::sleep_for(5ms);
            continue;
        }
        // The meeting is stored as ready before its processing claims it: done
        // once it failed, or is ready with its transcript.
        if (meetings[0].status == MeetingStatus::Failed) break;
        if (meetings[0].status == MeetingStatus::Ready && !meetings[0].processing_stage &&
            !fetch_segments(app.state->db, *meetings[0].id)->empty())
            break;
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(meetings.size(), 1u);
    const Meeting& meeting = meetings[0];
    ASSERT_EQ(meeting.status, MeetingStatus::Ready) << meeting.processing_error.value_or("");
    EXPECT_FALSE(meeting.processing_stage.has_value());
    // This is the answer the server gives to a chat request with neither a format nor "names" in
    // it, so the title came from the model road and not from a default.
    EXPECT_EQ(meeting.title, "Table numbers check");

    std::string heard;
    const auto segments = *fetch_segments(app.state->db, *meeting.id);
    // The texts are joined with a space so that the last word of one segment and the first of the
    // next do not fuse. Scoring the joined text makes the result independent of where the segments
    // were split.
    for (const auto& segment : segments) {
        EXPECT_EQ(segment.speaker_label, "me");
        heard += segment.text + " ";
    }
    const test::WordScore score = test::score_words(mine.words, test::text_words(heard));
    std::printf("stored: word error rate %.1f %%: %s\n", 100 * score.error_rate(), heard.c_str());
    EXPECT_LE(score.error_rate(), test::word_error_bound) << heard;
    const auto speakers = *fetch_speakers(app.state->db, *meeting.id);
    ASSERT_FALSE(speakers.empty());
    EXPECT_EQ(speakers[0].label, "me");
    const auto summary = *fetch_latest_summary(app.state->db, *meeting.id);
    ASSERT_TRUE(summary.has_value());
    EXPECT_NE(summary->markdown.find("checked again"), std::string::npos);
    const auto items = *fetch_action_items(app.state->db, *meeting.id);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].text, "Check the numbers in the table");

    // The word is spoken only in the first sentence, so a hit shows that the transcript reached
    // the search index and leads back to this meeting.
    const auto hits = search_segments(app.state->db, "numbers", 10);
    ASSERT_TRUE(hits.has_value());
    ASSERT_FALSE(hits->empty());
    EXPECT_EQ((*hits)[0].meeting_id, *meeting.id);

    // A question across meetings ranks by embeddings and keeps them.
    auto transport = std::make_shared<brund::ai::ClientTransport>(brund::ai::AiHttpClient::create());
    auto embedder = ai::ollama_embedder("nomic-embed-text", ollama.origin(), transport);
    // The date formatter returns a fixed text, which keeps the question independent of locale and
    // time zone.
    auto store = std::make_shared<const ai::DatabaseQaStore>(
        app.state->db, app.state->env, [](brund::UtcTime) { return std::string("1 Jan"); });
    // The provider is built from the app's own settings, so the question goes to the same scripted
    // server as the summary did.
    auto provider = app.state->ai.chat_provider(summary_backend_config(*app.state),
                                                ai::ChatPurpose::AskingAcrossMeetings);
    ai::AcrossQuestion question;
    // The two words come from different sentences: "numbers" from the first, "month" from the
    // second and third.
    question.question = "numbers month";
    // The task is run to its end here, so whatever it stores is in place before the embeddings are
    // read back.
    auto answer = app.runtime->block_on(
        ai::ask_across_meetings(std::move(provider), store, embedder, question, app.state->env));
    ASSERT_TRUE(answer.has_value()) << answer.error().message();
    // Embeddings are looked up under the key of the embedder that made them, and only for the
    // segments of this meeting.
    const auto stored = fetch_segment_embeddings(app.state->db, embedder->index_key(), segment_ids(segments));
    ASSERT_TRUE(stored.has_value()) << stored.error().message();
    // The requests the server received are gathered for the failure message, each body cut to 200
    // bytes; they show whether embeddings were asked for at all.
    std::string asked;
    for (const auto& request : ollama.requests())
        asked += request.target + " " + request.body.substr(0, 200) + "\n";
    EXPECT_FALSE(stored->empty()) << asked;
}

}  // namespace
}  // namespace norv
