/*
 * Runs the two cloud engines against a scripted HTTP server and checks both sides: the requests
 * that arrive, and the transcript, error, progress and log that come back. OpenAI gets a long
 * track in overlapping chunks, each request carrying the end of the text so far, while ElevenLabs
 * gets the whole track at once. The service address sits in the shared services value, which is
 * passed to an engine's constructor, so each test sets it before building the engine.
 */
#include "cloud_engines.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "brund-test/scripted_http_server.h"
#include "cloud_service.h"

namespace norv {
namespace {

using brund::test::ScriptedHttpServer;
using cloud_test::CloudFixture;
using cloud_test::read_multipart;
using cloud_test::text_fields;
using Fields = std::vector<std::pair<std::string, std::string>>;

// A service that gives its answers in turn, the last one from then on.
std::unique_ptr<ScriptedHttpServer> service(std::vector<ScriptedHttpServer::Answer> answers) {
    // An atomic can't be copied, so the lambda holds it through a shared pointer, and copies of
    // the lambda go on counting together.
    auto calls = std::make_shared<std::atomic<std::size_t>>(0);
    return std::make_unique<ScriptedHttpServer>([answers = std::move(answers), calls](const auto&) {
        const std::size_t i = (*calls)++;
        // With two answers the third request gets index 1 again. The list must not be empty:
        // size() - 1 would wrap to a huge index and the read would go out of bounds.
        return answers[std::min(i, answers.size() - 1)];
    });
}

// Records every progress report.
struct ProgressReports {
    // Guards the list while reports come in. The tests read the values without it, once the run
    // has returned.
    std::mutex mutex;
    std::vector<float> values;
    Progress progress() {
        // The callback keeps a pointer to this object, so the object has to outlive the run that
        // reports to it.
        return Progress([this](float v) {
            const std::lock_guard guard(mutex);
            values.push_back(v);
        });
    }
};

// The 16-bit samples of a request's WAV part, header checked.
std::vector<std::int16_t> wav_samples(const cloud_test::Part& file) {
    // These are EXPECT checks because the fatal ASSERT forms can't be used in a function that
    // returns a value.
    EXPECT_EQ(file.name, "file");
    EXPECT_EQ(file.file_name, "track.wav");
    EXPECT_EQ(file.content_type, "application/octet-stream");
    EXPECT_GE(file.value.size(), 44u);
    EXPECT_EQ(file.value.substr(0, 4), "RIFF");
    std::vector<std::int16_t> samples((file.value.size() - 44) / 2);
    // Copied rather than read through a cast pointer, as the bytes in the string needn't be
    // aligned for 16-bit values. WAV samples are little-endian, so this relies on a host of the
    // same order.
    std::memcpy(samples.data(), file.value.data() + 44, samples.size() * 2);
    return samples;
}

TEST(OpenAiEngineParts, ChunksOverlapByTwoSecondsAndTheLastEndsTheTrack) {
    using Plan = std::vector<std::pair<std::size_t, std::size_t>>;
    // Pairs are start and end in samples at 16000 a second. A full chunk is 480 s, or 7680000
    // samples, and the next starts 32000 before its end, at 7648000. Two chunks therefore reach
    // exactly 7648000 + 7680000 = 15328000, and one sample more opens a third at 15296000.
    const std::vector<std::pair<std::size_t, Plan>> cases = {
        {0, {}},
        {1, {{0, 1}}},
        {7'680'000, {{0, 7'680'000}}},
        {7'680'001, {{0, 7'680'000}, {7'648'000, 7'680'001}}},
        {15'328'000, {{0, 7'680'000}, {7'648'000, 15'328'000}}},
        {15'328'001, {{0, 7'680'000}, {7'648'000, 15'328'000}, {15'296'000, 15'328'001}}},
    };
    for (const auto& [samples, plan] : cases) EXPECT_EQ(openai_chunk_plan(samples), plan) << samples;
}

TEST(OpenAiEngineParts, TheFieldsOfAChunk) {
    // Terms are trimmed first, so " Acme " and "Acme" are one. Case counts here, so "acme" stays
    // as a second keyword. Empty terms and those with angle brackets or line breaks are left out.
    const std::vector<std::string> vocabulary = {" Acme ",     "Acme", "a<b", "",
                                                 "two\nlines", "acme", "x>y", "\r"};
    // The granularity field is meant to appear twice, once for each value. The fields are compared
    // as an ordered list, so their order is checked too.
    const Fields head = {{"model", "gpt-transcribe"},
                         {"response_format", "verbose_json"},
                         {"timestamp_granularities[]", "word"},
                         {"timestamp_granularities[]", "segment"}};
    Fields expected = head;
    expected.insert(expected.end(), {{"languages[]", "de"}, {"keywords[]", "Acme"}, {"keywords[]", "acme"}});
    EXPECT_EQ(openai_form_fields("gpt-transcribe", "de", vocabulary, ""), expected);

    // No hint, an "auto" hint and an empty one send no language; the prompt
    // is the last 800 characters, line breaks become spaces and are trimmed.
    const std::string earlier = std::string(900, 'a') + "\u00e9 end\r\n";
    // The cut comes before the trimming: the last 800 characters are 793 times "a", the five of "é
    // end" and the two line-break characters, which are then trimmed away. The count is in
    // characters; in bytes "é" would take two and leave one "a" fewer.
    const std::string tail = std::string(793, 'a') + "\u00e9 end";
    for (const std::optional<std::string>& hint :
         {std::optional<std::string>(), std::optional<std::string>("auto"), std::optional<std::string>("")}) {
        Fields with_prompt = head;
        with_prompt.emplace_back("prompt", "Previous transcript ending: " + tail);
        EXPECT_EQ(openai_form_fields("gpt-transcribe", hint, {}, earlier), with_prompt);
    }
    Fields middle = head;
    // The carriage return and the line feed each become a space of their own, hence two between
    // the words.
    middle.emplace_back("prompt", "Previous transcript ending: one  two");
    EXPECT_EQ(openai_form_fields("gpt-transcribe", std::nullopt, {}, " one\r\ntwo\n"), middle);
}

class CloudEngines : public CloudFixture {};

TEST_F(CloudEngines, OpenAiSendsEachChunkWithItsRangeAndJoinsTheAnswers) {
    // The first answer's text goes on after its only segment. That longer text is what the second
    // request's prompt carries and what the second answer is compared with, so "We meet on" is
    // removed and "Monday." remains.
    auto server = service({
        ScriptedHttpServer::reply(200, R"({"text":"Hello there. We meet on","segments":[
            {"start":1.0,"end":2.0,"text":" Hello there."}]})"),
        ScriptedHttpServer::reply(200, R"({"text":"We meet on Monday.","language":"english","segments":[
            {"start":0.5,"end":1.5,"text":"in the lead-in"},{"start":3.0,"end":4.5,"text":" We meet on Monday. "}]})"),
    });
    services.openai_url = server->url("/v1/audio/transcriptions");
    // One sample more than a full chunk, the shortest track that needs two requests.
    auto samples = std::make_shared<std::vector<float>>(7'680'001, 0.0f);
    (*samples)[7'647'999] = 0.5f;   // the last sample before the second chunk
    (*samples)[7'648'000] = -0.5f;  // the second chunk's first
    (*samples)[7'680'000] = 1.0f;   // the track's last
    // The blanks and the line break around the key must not reach the header, where "Bearer
    // sk-test" is expected below.
    auto engine = std::make_shared<OpenAiEngine>("  sk-test \n", env, services);
    engine->set_vocabulary({"Acme"});
    ProgressReports reports;
    const auto transcript =
        run(engine->transcribe_with_progress(std::move(samples), "de-DE", reports.progress()));
    ASSERT_TRUE(transcript) << transcript.error().message();

    // The second chunk is 2 s long, all lead-in: its segments fall outside
    // the window and its text, less the words the first one ended with, is
    // spread over what is left.
    std::vector<std::pair<std::string, std::pair<std::int64_t, std::int64_t>>> got;
    for (const auto& s : transcript->segments) got.push_back({s.text, {s.start_ms, s.end_ms}});
    // The second chunk's window starts at 480000 ms and holds a single sample, 0.0625 ms, so in
    // whole milliseconds the segment has no length.
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::pair<std::int64_t, std::int64_t>>>{
                       {"Hello there.", {1000, 2000}}, {"Monday.", {480'000, 480'000}}}));
    // The language comes from what the service reported, "english", and not from the "de-DE" that
    // was asked for. The first answer named none.
    EXPECT_EQ(transcript->language, "en");
    // One report follows each chunk: 1 of 2, then 2 of 2.
    EXPECT_EQ(reports.values, (std::vector<float>{0.5f, 1.0f}));

    const auto requests = server->requests();
    // Must stop the test on a mismatch, because the loop below indexes both requests.
    ASSERT_EQ(requests.size(), 2u);
    const Fields head = {{"model", "gpt-transcribe"},
                         {"response_format", "verbose_json"},
                         {"timestamp_granularities[]", "word"},
                         {"timestamp_granularities[]", "segment"},
                         {"languages[]", "de"},
                         {"keywords[]", "Acme"}};
    Fields second = head;
    second.emplace_back("prompt", "Previous transcript ending: Hello there. We meet on");
    const std::vector<Fields> fields = {head, second};
    // The second length is 7680001 - 7648000 = 32001, the 2 s overlap and one new sample.
    const std::vector<std::size_t> lengths = {7'680'000, 32'001};
    std::vector<std::string> boundaries;
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& request = requests[i];
        EXPECT_EQ(request.target, "/v1/audio/transcriptions");
        EXPECT_EQ(request.header("authorization"), "Bearer sk-test");
        const std::string boundary = cloud_test::boundary_of(request.header("content-type"));
        EXPECT_EQ(boundary.size(), 41u);
        boundaries.push_back(boundary);
        const auto parts = read_multipart(request.body, boundary);
        // One part more than the text fields: the audio file, which comes last.
        ASSERT_EQ(parts.size(), fields[i].size() + 1);
        EXPECT_EQ(text_fields(parts), fields[i]);
        const auto pcm = wav_samples(parts.back());
        ASSERT_EQ(pcm.size(), lengths[i]);
        // The marked samples show where each chunk was cut. The first must end on silence, just
        // before the track's last sample, and the second must begin at 7648000. Samples are scaled
        // by 32767 and rounded, so 0.5 gives 16383.5 and then 16384, and 1.0 gives 32767.
        if (i == 0) {
            EXPECT_EQ(pcm.back(), 0);
            EXPECT_EQ(pcm[7'647'999], 16384);
        } else {
            EXPECT_EQ(pcm.front(), -16384);
            EXPECT_EQ(pcm.back(), 32767);
        }
    }
    EXPECT_NE(boundaries[0], boundaries[1]);
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(CloudEngines, OpenAiFailuresEndTheRunWithoutTheEarlierChunks) {
    struct Case {
        const char* name;
        ScriptedHttpServer::Answer second;
        std::string message;
    };
    // The service's reply is trimmed and cut to 300 characters. "bad request: " takes 13 of them,
    // so 287 of the 400 letters remain.
    const std::string long_reply(400, 'r');
    const std::vector<Case> cases = {
        {"refused", ScriptedHttpServer::reply(400, "  bad request: " + long_reply + " "),
         "OpenAI transcription failed (HTTP 400): bad request: " + std::string(300 - 13, 'r')},
        {"unreadable", ScriptedHttpServer::reply(200, R"({"segments":[]})"),
         "OpenAI returned an unexpected transcription response."},
    };
    for (const auto& c : cases) {
        // The first chunk succeeds in both cases, so the failure comes when there is already text
        // that could have been returned.
        auto server = service({ScriptedHttpServer::reply(200, R"({"text":"first"})"), c.second});
        services.openai_url = server->url("/v1/audio/transcriptions");
        auto engine = std::make_shared<OpenAiEngine>("k", env, services);
        auto samples = std::make_shared<std::vector<float>>(7'680'001, 0.0f);
        ProgressReports reports;
        const auto transcript =
            run(engine->transcribe_with_progress(std::move(samples), {}, reports.progress()));
        ASSERT_FALSE(transcript) << c.name;
        EXPECT_EQ(transcript.error().message(), c.message) << c.name;
        EXPECT_EQ(server->request_count(), 2) << c.name;  // a 400 is not tried again
        // Only the finished first chunk was reported, and the failed one adds nothing.
        EXPECT_EQ(reports.values, std::vector<float>{0.5f}) << c.name;
        EXPECT_TRUE(leftovers().empty()) << c.name;
    }
}

TEST_F(CloudEngines, OpenAiWithoutAKeyOrWithoutAudioAsksNothing) {
    auto server = service({ScriptedHttpServer::reply(200, R"({"text":"x"})")});
    services.openai_url = server->url("/v1/audio/transcriptions");
    ProgressReports reports;
    // Blank means blank in Unicode too: U+3000 is the wide ideographic space. The track is empty
    // as well, so this also shows that the key is checked before the audio.
    auto blank = std::make_shared<OpenAiEngine>(" \t\u3000", env, services);
    auto none = run(blank->transcribe(std::make_shared<std::vector<float>>(), {}, reports.progress()));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "No OpenAI API key \u2014 add it in Settings \u2192 Transcription.");
    auto keyed = std::make_shared<OpenAiEngine>("k", env, services);
    auto empty =
        run(keyed->transcribe_with_progress(std::make_shared<std::vector<float>>(), {}, reports.progress()));
    ASSERT_TRUE(empty);
    // With a key, an empty track is a success with an empty transcript, not an error. It sends no
    // request and reports no progress.
    EXPECT_EQ(*empty, EngineTranscript{});
    EXPECT_EQ(server->request_count(), 0);
    EXPECT_TRUE(reports.values.empty());
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(CloudEngines, ElevenLabsSendsTheWholeTrackAndNumbersTheSpeakers) {
    // The first attempt is turned away with 429, so the answer that counts arrives on the second.
    // "Yes" starts just when "there" ends, and only the change of speaker separates them.
    auto server = service({
        ScriptedHttpServer::reply(429, "slow down"),
        ScriptedHttpServer::reply(200, R"({"language_code":"eng","text":"ignored","words":[
            {"text":"Hi","type":"word","start":0.0,"end":0.3,"speaker_id":"speaker_1"},
            {"text":" ","type":"spacing"},
            {"text":"there","type":"word","start":0.35,"end":0.7,"speaker_id":"speaker_1"},
            {"text":"Yes","type":"word","start":0.7,"end":1.0,"speaker_id":"speaker_0"}]})"),
    });
    services.elevenlabs_url = server->url("/v1/speech-to-text");
    // The rules differ from the other engine's: "acme" is dropped as a repeat of "Acme" whatever
    // the case, and runs of inner spaces shrink to one. The term with braces and the one of six
    // words are left out.
    const std::vector<std::string> vocabulary = {"Acme", "acme", "  Big   Data ", "a{b}",
                                                 "one two three four five six"};
    auto engine = std::make_shared<ElevenLabsEngine>(" xi-secret ", vocabulary, env, services);
    auto samples = std::make_shared<std::vector<float>>(16'000, 0.25f);
    samples->back() = -1.0f;
    ProgressReports reports;
    // The setting is trimmed, cut at the underscore and lowercased, so the request carries "zh".
    const auto transcript = run(engine->transcribe_with_progress(samples, " Zh_Hant ", reports.progress()));
    ASSERT_TRUE(transcript) << transcript.error().message();

    ASSERT_EQ(transcript->segments.size(), 2u);
    EXPECT_EQ(transcript->segments[0].text, "Hi there");
    // Numbers follow the first appearance and not the service's own label: speaker_1 talks first
    // and becomes 0.
    EXPECT_EQ(transcript->segments[0].speaker, 0u);
    EXPECT_EQ(transcript->segments[0].end_ms, 700);
    EXPECT_EQ(transcript->segments[1].text, "Yes");
    EXPECT_EQ(transcript->segments[1].speaker, 1u);
    EXPECT_EQ(transcript->language, "en");
    // One report at the start and one at the end. The retry in between adds none.
    EXPECT_EQ(reports.values, (std::vector<float>{0.0f, 1.0f}));
    // The wait is recorded here, which lets the test check its length.
    EXPECT_EQ(wait_seconds(), std::vector<double>{1.0});
    EXPECT_EQ(messages(),
              std::vector<std::string>{"cloud transcription: HTTP 429, retrying in 1.0s (attempt 1)"});
    // The key travels in its header alone: not in the address, not in the log.
    for (const auto& message : messages()) EXPECT_EQ(message.find("xi-secret"), std::string::npos);

    const auto requests = server->requests();
    ASSERT_EQ(requests.size(), 2u);
    const auto& request = requests[1];
    EXPECT_EQ(request.target, "/v1/speech-to-text");
    EXPECT_EQ(request.header("xi-api-key"), "xi-secret");
    EXPECT_EQ(request.target.find("secret"), std::string::npos);
    EXPECT_FALSE(request.has_header("authorization"));
    // The retry repeats the body byte for byte, multipart boundary included.
    EXPECT_EQ(request.body, requests[0].body);
    const auto parts = read_multipart(request.body, cloud_test::boundary_of(request.header("content-type")));
    ASSERT_FALSE(parts.empty());
    EXPECT_EQ(text_fields(parts), (Fields{{"model_id", "scribe_v2"},
                                          {"timestamps_granularity", "word"},
                                          {"diarize", "true"},
                                          {"tag_audio_events", "false"},
                                          {"language_code", "zh"},
                                          {"keyterms", "Acme"},
                                          {"keyterms", "Big Data"}}));
    const auto pcm = wav_samples(parts.back());
    ASSERT_EQ(pcm.size(), 16'000u);
    // 0.25 * 32767 is 8191.75 and rounds to 8192. The scale is the same on both sides of zero, so
    // -1.0 gives -32767 and not -32768.
    EXPECT_EQ(pcm.front(), 8192);
    EXPECT_EQ(pcm.back(), -32767);
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(CloudEngines, ElevenLabsLanguageSettingsThatSendNoCode) {
    // No setting, "auto" in either case and a blank one name no language. "-x" has nothing before
    // its separator, so no code is left to send.
    for (const std::optional<std::string>& language :
         {std::optional<std::string>(), std::optional<std::string>("auto"),
          std::optional<std::string>("AUTO"), std::optional<std::string>(" "),
          std::optional<std::string>("-x")}) {
        auto server = service({ScriptedHttpServer::reply(200, "{}")});
        services.elevenlabs_url = server->url("/v1/speech-to-text");
        auto engine = std::make_shared<ElevenLabsEngine>("k", std::vector<std::string>{}, env, services);
        const auto transcript =
            run(engine->transcribe(std::make_shared<std::vector<float>>(491, 0.0f), language, Progress{}));
        ASSERT_TRUE(transcript) << transcript.error().message();
        EXPECT_TRUE(transcript->empty());
        const auto requests = server->requests();
        ASSERT_EQ(requests.size(), 1u);
        for (const auto& [name, value] : text_fields(read_multipart(
                 requests[0].body, cloud_test::boundary_of(requests[0].header("content-type"))))) {
            EXPECT_NE(name, "language_code") << language.value_or("(none)");
        }
    }
}

TEST_F(CloudEngines, ElevenLabsFailuresAndShortAudio) {
    ProgressReports reports;
    // GCC 12 at -O3 takes the text put before a string for an overlapping copy: a false positive.
#ifndef __clang__
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
    // After trimming, 299 letters and two "é" remain, 301 characters. The message keeps 300, so
    // exactly one "é" survives whole; a cut at 300 bytes would split it.
    auto server = service({ScriptedHttpServer::reply(401, " " + std::string(299, 'u') + "\u00e9\u00e9 ")});
#ifndef __clang__
#pragma GCC diagnostic pop
#endif
    services.elevenlabs_url = server->url("/v1/speech-to-text");
    auto engine = std::make_shared<ElevenLabsEngine>("k", std::vector<std::string>{}, env, services);

    // Too short to send: done at once.
    auto short_one = run(
        engine->transcribe_with_progress(std::make_shared<std::vector<float>>(490), {}, reports.progress()));
    ASSERT_TRUE(short_one);
    EXPECT_EQ(*short_one, EngineTranscript{});
    // A skipped track still reports completion, unlike the empty track given to the other engine.
    EXPECT_EQ(reports.values, std::vector<float>{1.0f});
    EXPECT_EQ(server->request_count(), 0);

    auto refused = run(engine->transcribe(std::make_shared<std::vector<float>>(491), {}, Progress{}));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "ElevenLabs transcription failed (HTTP 401): " + std::string(299, 'u') + "\u00e9");
    // A 401 ends the run at the first attempt, where the 429 above was tried again.
    EXPECT_EQ(server->request_count(), 1);

    auto blank = std::make_shared<ElevenLabsEngine>("  ", std::vector<std::string>{}, env, services);
    auto missing = run(blank->transcribe(std::make_shared<std::vector<float>>(491), {}, Progress{}));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), AsrError::Kind::ElevenLabsMissingApiKey);

    // The status is 200 and the JSON is well formed, but the word list is an object, so the answer
    // can't be read.
    auto odd = service({ScriptedHttpServer::reply(200, R"({"words":{}})")});
    services.elevenlabs_url = odd->url("/v1/speech-to-text");
    // The engine is a temporary here. It lives until the end of the full expression, so it is
    // still there while run waits for the result.
    auto unreadable = run(ElevenLabsEngine("k", {}, env, services)
                              .transcribe(std::make_shared<std::vector<float>>(491), {}, Progress{}));
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().message(), "ElevenLabs returned an unexpected response.");

    // Nobody listens.
    const std::string closed = server->url("/v1/speech-to-text");
    server.reset();
    services.elevenlabs_url = closed;
    auto network = run(ElevenLabsEngine("k", {}, env, services)
                           .transcribe(std::make_shared<std::vector<float>>(491), {}, Progress{}));
    ASSERT_FALSE(network);
    EXPECT_EQ(network.error().kind(), AsrError::Kind::Network);
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(CloudEngines, ARunDroppedWhileWaitingToTryAgainLeavesNoBodyAndSendsNoMore) {
    // A minute's wait is far longer than the test takes, so the run is sure to be still waiting
    // when it is dropped.
    auto server = service({ScriptedHttpServer::reply(503, "busy", {{"Retry-After", "60"}})});
    services.elevenlabs_url = server->url("/v1/speech-to-text");
    services.wait = {};  // a real timer
    auto engine = std::make_shared<ElevenLabsEngine>("k", std::vector<std::string>{}, env, services);
    auto pending =
        runtime->spawn(engine->transcribe(std::make_shared<std::vector<float>>(16'000), {}, Progress{}));
    // Waits up to 500 * 10 ms = 5 s for the first log message, the sign that the refusal has
    // arrived and the retry is pending.
    for (int i = 0; i < 500 && messages().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(messages().size(), 1u);
    // The request body is kept during the wait, since the next attempt needs it. It has to be
    // there now, or the check after the reset would prove nothing.
    EXPECT_EQ(leftovers().size(), 1u);
    runtime.reset();  // the waiting run is destroyed with it
    EXPECT_TRUE(leftovers().empty());
    // Still only the first request: dropping the run also cancelled the second attempt.
    EXPECT_EQ(server->request_count(), 1);
}

}  // namespace
}  // namespace norv
