// A stopped recording of a two-track meeting (NORV_BENCH_MEETING_MINUTES, 60
// by default) through the whole program, from the stop to the summary: the
// recording folder handed to processing as a stop hands it (the finish job
// on the processing queue: the meeting saved, both tracks read, cleaned,
// transcribed by the spoken test model as Parakeet, the other side
// separated, the summary and the AI title from an OpenAI-compatible
// provider on loopback, everything stored, the meeting ready), with the
// program's default settings. The reference, in the same run after it: the
// same stages called directly one after the other on the same audio with
// the same engines, the same loaded model and the same provider; its sum is
// `stages_s` and `ratio` is `wall_s / stages_s`. The run transcribes one
// track while it cleans or separates the other, so `cpu_ratio` (the CPU of
// every thread over the run against the same over the stages) shows what
// the wall clock hides.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "app_test_state.h"
#include "brund-json/json.h"
#include "brund-test/scripted_http_server.h"
#include "brund-test/wait.h"
#include "engine_stages.h"
#include "norv-app/processing/recorded_meeting.h"
#include "norv-app/state/ai_services.h"
#include "norv-asr/engine_cache.h"
#include "norv-asr/wav_input.h"
#include "norv-storage/repo_actions.h"
#include "norv-storage/repo_read.h"
#include "norv-storage/repo_transcripts.h"
#include "processing_bench_support.h"

namespace norv {
namespace {

using bench::Clock;
using brund::test::ScriptedHttpServer;

// An OpenAI-compatible provider that answers at once: the summary (the
// request asking for the summary's JSON form) with two items, anything else
// with a short title.
ScriptedHttpServer::Answer provider_answer(const ScriptedHttpServer::Received& request) {
    const bool summary = request.body.find("summary_markdown") != std::string::npos;
    const std::string content =
        summary
            ? R"({"summary_markdown":"## Summary\nThe team talked about hiring and the numbers.",)"
              R"("action_items":[{"kind":"task","text":"Check the numbers in the table","assignee":"me"},)"
              R"({"kind":"decision","text":"Hire two more engineers this year"}]})"
            : "Hiring and numbers";
    const std::string body = brund::json::dump(
        brund::json::Value{{"model", "bench-model"},
                           {"choices", {{{"message", {{"role", "assistant"}, {"content", content}}}}}}});
    return ScriptedHttpServer::reply(200, body, {{"Content-Type", "application/json"}});
}

void BM_StoppedRecordingToSummary(benchmark::State& state) {
    const double minutes = bench::meeting_minutes(60.0);
    brund::test::TempDir speech_dir;
    const brund::Env env = brund::Env::for_test();
    const auto store = bench::bench_model_store(speech_dir, env);
    ScriptedHttpServer provider(provider_answer);

    const auto [mine, theirs] = bench::two_sides(speech_dir);
    const std::size_t length = static_cast<std::size_t>(minutes * 60 * 16000);

    test::AppTestOptions options;
    options.settings.extract_speaker_clips = false;
    options.settings.backend = AiBackendKind::OpenAiCompatible;
    options.settings.open_ai_compatible_base_url = provider.url("/v1");
    options.settings.open_ai_compatible_model = "bench-model";
    options.ai = default_ai_services(env);
    options.speech = std::make_shared<const SpeechServices>(default_speech_services(store));
    test::AppTestState app(options);

    // A running program has the engine and the separation models loaded.
    auto loaded = app.runtime->block_on(engine_cache_load(*store, Progress()));
    if (!loaded) {
        state.SkipWithError(loaded.error().message().c_str());
        return;
    }
    const std::shared_ptr<TranscriptionEngine> engine = *loaded;
    auto diarizer = app.runtime->block_on(options.speech->diarizer());
    if (!diarizer) {
        state.SkipWithError(diarizer.error().message().c_str());
        return;
    }
    (void)app.runtime->block_on(
        (*diarizer)->diarize(std::make_shared<const std::vector<float>>(theirs.samples)));

    const auto folder = app.state->folders.recordings_dir() / "rec-bench";
    std::filesystem::create_directories(folder);
    (void)write_wav_pcm16(folder / "me.wav", bench::tiled(mine.samples, length, 0), 16000);
    (void)write_wav_pcm16(folder / "others.wav", bench::tiled(theirs.samples, length, mine.samples.size()),
                          16000);

    for (auto _ : state) {
        FinishedRecording recording;
        recording.folder = folder;
        recording.mic_track_path = folder / "me.wav";
        recording.system_track_path = folder / "others.wav";
        recording.has_system_audio = true;
        recording.duration_seconds = static_cast<std::int64_t>(minutes * 60);
        recording.ended_at = brund::UtcTime{1767261600, 0};
        recording.started_at = brund::UtcTime{recording.ended_at.seconds - recording.duration_seconds, 0};

        // The program: from the stop's hand-over to the meeting shown ready.
        std::optional<Meeting> done;
        const double cpu_before = bench::cpu_seconds();
        const auto start = Clock::now();
        spawn_finish_recording_job(app.state, recording, std::nullopt, options.settings);
        const bool ended = brund::test::wait_until(
            [&] {
                const SharedList<Meeting> shown = app.state->lock_status()->meetings;
                if (!shown) return false;
                for (const Meeting& meeting : *shown) {
                    if (meeting.status == MeetingStatus::Ready || meeting.status == MeetingStatus::Failed) {
                        done = meeting;
                        return true;
                    }
                }
                return false;
            },
            std::chrono::hours(2));
        const double wall = bench::seconds_since(start);
        const double run_cpu = bench::cpu_seconds() - cpu_before;
        if (!ended || !done || done->status != MeetingStatus::Ready) {
            state.SkipWithError(done && done->processing_error ? done->processing_error->c_str()
                                                               : "the meeting did not become ready");
            return;
        }
        const std::int64_t id = *done->id;

        // The same stages alone, one after the other.
        const double stages_cpu_before = bench::cpu_seconds();
        bench::StageSeconds seconds;
        (void)bench::audio_stages(*app.runtime, *engine, **diarizer, recording.mic_track_path,
                                  *recording.system_track_path, *store->shutdown, seconds);

        const auto segments = *fetch_segments(app.state->db, id);
        auto summary = bench::summary_stage(app, segments, seconds);
        if (!summary) {
            state.SkipWithError(summary.error().c_str());
            return;
        }

        const auto at = Clock::now();
        (void)replace_transcript(app.state->db, id, segments);
        Summary stored;
        stored.meeting_id = id;
        stored.markdown = summary->summary_markdown;
        (void)save_summary(app.state->db, id, stored, {});
        seconds.storage = bench::seconds_since(at);
        const double stages_cpu = bench::cpu_seconds() - stages_cpu_before;

        state.SetIterationTime(wall);
        state.counters["audio_s"] = minutes * 60;
        state.counters["wall_s"] = wall;
        state.counters["ratio"] = wall / seconds.sum();
        state.counters["run_cpu_s"] = run_cpu;
        state.counters["cpu_ratio"] = run_cpu / stages_cpu;
        bench::count_stages(state, seconds, stages_cpu);
        state.counters["segments"] = static_cast<double>(segments.size());
        state.counters["provider_calls"] = provider.request_count();
    }
}
BENCHMARK(BM_StoppedRecordingToSummary)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace norv
