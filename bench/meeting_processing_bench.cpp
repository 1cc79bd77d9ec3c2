// One processing run of a two-track meeting as the program runs it with its
// default settings: the tracks read from their files, echo cancellation,
// noise suppression, the spoken model as Parakeet (with its own Silero pass),
// speaker separation on the tests' generated models and the storage steps,
// with a stand-in summary backend. Beside it, in the same run, the engine
// alone on the same two tracks (the reference: ratio = wall_s / engine_alone_s),
// and each other step timed alone on the same audio, so the share of each
// shows. The engine and the separation models are loaded before the timed
// run, as a running program has them. NORV_BENCH_MEETING_MINUTES sets the
// length (10 by default); run_peak_mb is the process's peak resident memory
// when the run ends.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <thread>

#include "app_test_state.h"
#include "norv-app/processing/run.h"
#include "norv-app/processing/transcription.h"
#include "norv-asr/diarizer.h"
#include "norv-asr/echo_cancel.h"
#include "norv-asr/engine_cache.h"
#include "norv-asr/noise_suppress.h"
#include "norv-asr/silero_vad.h"
#include "norv-asr/wav_input.h"
#include "norv-storage/repo_actions.h"
#include "norv-storage/repo_meetings.h"
#include "norv-storage/repo_read.h"
#include "norv-storage/repo_transcripts.h"
#include "processing_bench_support.h"
#include "processing_fakes.h"

namespace norv {
namespace {

using bench::Clock;
using bench::cpu_seconds;
using bench::seconds_since;
using bench::tiled;

double peak_megabytes() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Counts the time the inner engine works.
class TimedEngine : public TranscriptionEngine {
public:
    explicit TimedEngine(std::shared_ptr<TranscriptionEngine> inner) : inner_(std::move(inner)) {}
    AsrTask<EngineTranscript> transcribe_with_progress(Samples samples, std::optional<std::string> language,
                                                       Progress progress) override {
        const auto start = Clock::now();
        auto result =
            co_await inner_->transcribe_with_progress(std::move(samples), std::move(language), progress);
        nanos_.fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
        co_return result;
    }
    double seconds() const { return static_cast<double>(nanos_.load()) / 1e9; }

private:
    std::shared_ptr<TranscriptionEngine> inner_;
    std::atomic<std::int64_t> nanos_{0};
};

AsrTask<std::shared_ptr<TranscriptionEngine>> give(std::shared_ptr<TranscriptionEngine> engine) {
    co_return engine;
}

void BM_MeetingProcessingRun(benchmark::State& state) {
    const double minutes = bench::meeting_minutes(10.0);
    brund::test::TempDir speech_dir;
    const brund::Env env = brund::Env::for_test();
    const auto store = bench::bench_model_store(speech_dir, env);

    const auto [mine, theirs] = bench::two_sides(speech_dir);
    const std::size_t length = static_cast<std::size_t>(minutes * 60 * 16000);

    // The program's default settings: echo cancellation, noise suppression and
    // separation on, the Silero filter off (vad_filter_s is what it would add).
    test::AppTestOptions options;
    options.settings.extract_speaker_clips = false;
    options.settings.backend = AiBackendKind::Local;
    ai::GeneratedSummary summary;
    summary.summary_markdown = "## Summary";
    summary.model = "stand-in";
    options.ai = test::scripted_ai(std::make_shared<test::ScriptedSummaryBackend>(summary),
                                   std::make_shared<test::ScriptedChat>("Hiring and numbers"));
    // The store's own services, with the engine counted as it works.
    SpeechServices speech = default_speech_services(store);
    const auto timed = std::make_shared<std::shared_ptr<TimedEngine>>();
    speech.engine = [timed](TranscriptionEngineSetting, std::optional<std::string>, std::vector<std::string>,
                            std::vector<std::string>, PhaseSink) { return give(*timed); };
    const auto diarizers = speech.diarizer;
    options.speech = std::make_shared<const SpeechServices>(std::move(speech));
    test::AppTestState app(options);

    auto loaded = app.runtime->block_on(engine_cache_load(*store, Progress()));
    if (!loaded) {
        state.SkipWithError(loaded.error().message().c_str());
        return;
    }
    const std::shared_ptr<TranscriptionEngine> engine = *loaded;
    *timed = std::make_shared<TimedEngine>(engine);
    auto diarizer = app.runtime->block_on(diarizers());
    if (!diarizer) {
        state.SkipWithError(diarizer.error().message().c_str());
        return;
    }
    {
        // The embedding extractor loads on first use; a running program has it.
        auto warm = std::make_shared<const std::vector<float>>(theirs.samples);
        (void)app.runtime->block_on((*diarizer)->diarize(warm));
    }

    const auto folder = app.state->folders.recordings_dir() / "rec-bench";
    std::filesystem::create_directories(folder);
    (void)write_wav_pcm16(folder / "me.wav", tiled(mine.samples, length, 0), 16000);
    (void)write_wav_pcm16(folder / "others.wav", tiled(theirs.samples, length, mine.samples.size()), 16000);

    for (auto _ : state) {
        Meeting meeting;
        meeting.title = "Meeting · bench";
        meeting.status = MeetingStatus::Processing;
        meeting.recording_path = folder.string();
        const auto id = *insert_meeting(app.state->db, meeting);
        MeetingRun run;
        run.meeting_id = id;
        run.mic_track = folder / "me.wav";
        run.system_track = folder / "others.wav";
        run.settings = options.settings;
        run.summary_template = general_template();
        run.title_is_automatic = true;
        const double engine_before = (*timed)->seconds();
        const auto start = Clock::now();
        const double cpu_before = cpu_seconds();
        app.runtime->block_on(run_meeting_processing(app.state, run));
        const double wall = seconds_since(start);
        const double run_cpu = cpu_seconds() - cpu_before;
        const double engine_in_run = (*timed)->seconds() - engine_before;
        const double run_peak = peak_megabytes();

        // Each step alone on the same tracks.
        auto read_start = Clock::now();
        auto mic =
            std::make_shared<const std::vector<float>>(*read_track_16k(run.mic_track, *store->shutdown));
        auto system =
            std::make_shared<const std::vector<float>>(*read_track_16k(*run.system_track, *store->shutdown));
        const double read = seconds_since(read_start);

        auto engine_start = Clock::now();
        const double engine_cpu_before = cpu_seconds();
        (void)app.runtime->block_on(engine->transcribe_with_progress(mic, std::nullopt, Progress()));
        (void)app.runtime->block_on(engine->transcribe_with_progress(system, std::nullopt, Progress()));
        const double engine_alone = seconds_since(engine_start);
        const double engine_alone_cpu = cpu_seconds() - engine_cpu_before;

        // In place over a copy of the microphone track made outside the
        // timing, as the program runs both filters.
        std::vector<float> cleaned = *mic;
        auto echo_start = Clock::now();
        const auto cancelled = echo_cancel_in_place(cleaned, *system, 1.0F, 0, 0.4F, 750);
        const double echo = seconds_since(echo_start);
        if (!cancelled) cleaned = *mic;
        auto noise_start = Clock::now();
        noise_suppress_in_place(cleaned, NoiseSuppressorConfig{512, 16, 6, 0.18F, 1.4F, 0.6F});
        const double noise = seconds_since(noise_start);
        cleaned = {};

        // As a run has it: a new filter, loading its model once for both tracks.
        auto vad_start = Clock::now();
        SileroVad filter(store->folders.model_file_path(ModelId::SileroVad, "silero_vad.onnx"), env,
                         store->shutdown);
        (void)app.runtime->block_on(filter.vad_detect(mic));
        (void)app.runtime->block_on(filter.vad_detect(system));
        const double vad = seconds_since(vad_start);

        auto diarize_start = Clock::now();
        (void)app.runtime->block_on((*diarizer)->diarize(system));
        const double diarize = seconds_since(diarize_start);

        const auto segments = *fetch_segments(app.state->db, id);
        auto storage_start = Clock::now();
        (void)replace_transcript(app.state->db, id, segments);
        Summary stored;
        stored.meeting_id = id;
        stored.markdown = "## Summary";
        (void)save_summary(app.state->db, id, stored, {});
        const double storage = seconds_since(storage_start);

        state.SetIterationTime(wall);
        state.counters["audio_s"] = minutes * 60;
        state.counters["wall_s"] = wall;
        state.counters["engine_alone_s"] = engine_alone;
        state.counters["ratio"] = engine_alone > 0 ? wall / engine_alone : 0;
        state.counters["run_cpu_s"] = run_cpu;
        state.counters["engine_alone_cpu_s"] = engine_alone_cpu;
        state.counters["cpu_ratio"] = engine_alone_cpu > 0 ? run_cpu / engine_alone_cpu : 0;
        state.counters["engine_in_run_s"] = engine_in_run;
        state.counters["read_s"] = read;
        state.counters["echo_s"] = echo;
        state.counters["noise_s"] = noise;
        state.counters["vad_filter_s"] = vad;
        state.counters["diarize_s"] = diarize;
        state.counters["storage_s"] = storage;
        const double filter_in_run = options.settings.enable_voice_activity_filter ? vad : 0.0;
        // The run overlaps some steps (the cleaning of the microphone with
        // the other side's transcription, the separation with the
        // microphone's): then this is below zero by what the overlap hid.
        state.counters["rest_s"] =
            wall - engine_in_run - read - echo - noise - filter_in_run - diarize - storage;
        state.counters["run_peak_mb"] = run_peak;
        state.counters["segments"] = static_cast<double>(segments.size());
        state.counters["ready"] = (**fetch_meeting(app.state->db, id)).status == MeetingStatus::Ready ? 1 : 0;
    }
}
BENCHMARK(BM_MeetingProcessingRun)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace norv
