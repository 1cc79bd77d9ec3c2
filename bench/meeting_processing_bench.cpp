// One processing run of a two-track meeting on the spoken model with a
// stand-in summary backend: the wall time of the whole run beside the time
// spent inside the engine, and the filters and storage steps timed alone on
// the same audio and transcript. NORV_BENCH_MEETING_MINUTES sets the length
// (10 by default).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "app_test_state.h"
#include "norv-app/processing/run.h"
#include "norv-asr/echo_cancel.h"
#include "norv-asr/engine_cache.h"
#include "norv-asr/model_check.h"
#include "norv-asr/noise_suppress.h"
#include "norv-asr/parakeet.h"
#include "norv-asr/wav_input.h"
#include "norv-storage/repo_actions.h"
#include "norv-storage/repo_meetings.h"
#include "norv-storage/repo_read.h"
#include "norv-storage/repo_transcripts.h"
#include "processing_fakes.h"
#include "spoken_sentences.h"

namespace norv {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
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

std::vector<float> tiled(const std::vector<float>& piece, std::size_t length, std::size_t offset) {
    std::vector<float> out(length, 0.0F);
    for (std::size_t at = offset; at < length; at += piece.size() * 2)
        for (std::size_t i = 0; i < piece.size() && at + i < length; ++i) out[at + i] = piece[i];
    return out;
}

void BM_MeetingProcessingRun(benchmark::State& state) {
    const char* minutes_text = std::getenv("NORV_BENCH_MEETING_MINUTES");
    const double minutes = minutes_text ? std::atof(minutes_text) : 10.0;
    brund::test::TempDir speech_dir;
    ModelLoadCheck check(brund::Env::for_test(), NORV_BENCH_MODEL_CHECK_PROGRAM);
    auto recognizer =
        parakeet_recognizer_config(NORV_BENCH_SPOKEN_MODEL_DIR, NORV_BENCH_SILERO_VAD_MODEL, 2,
                                   brund::Env::for_test(), check, std::make_shared<SpeechShutdown>());
    if (!recognizer) {
        state.SkipWithError(recognizer.error().message().c_str());
        return;
    }
    auto engine = std::make_shared<TimedEngine>(std::make_shared<ParakeetTranscriber>(*recognizer));

    // Both sides speak in turns: each side's sentences, then silence while the other speaks.
    const auto mine =
        test::spoken_sentences(speech_dir, {"please check the numbers in the table again"}, "en-us-nyc+f5");
    const auto theirs = test::spoken_sentences(speech_dir, {"we should hire two more engineers this year"},
                                               "en-gb-x-gbclan+m6");
    const std::size_t length = static_cast<std::size_t>(minutes * 60 * 16000);
    const std::vector<float> mic = tiled(mine.samples, length, 0);
    const std::vector<float> system = tiled(theirs.samples, length, mine.samples.size());

    test::AppTestOptions options;
    options.settings.enable_diarization = false;  // the separation models are stand-ins here
    options.settings.enable_voice_activity_filter = false;
    options.settings.extract_speaker_clips = false;
    options.settings.backend = AiBackendKind::Local;
    ai::GeneratedSummary summary;
    summary.summary_markdown = "## Summary";
    summary.model = "stand-in";
    options.ai = test::scripted_ai(std::make_shared<test::ScriptedSummaryBackend>(summary),
                                   std::make_shared<test::ScriptedChat>("Hiring and numbers"));
    SpeechServices speech;
    std::shared_ptr<TranscriptionEngine> shared = engine;
    speech.engine = [shared](TranscriptionEngineSetting, std::optional<std::string>, std::vector<std::string>,
                             std::vector<std::string>, PhaseSink) { return give(shared); };
    speech.diarizer = [] { return test::no_diarizer(); };
    speech.vad = [](bool) { return test::no_vad(); };
    options.speech = std::make_shared<const SpeechServices>(std::move(speech));
    test::AppTestState app(options);

    const auto folder = app.state->folders.recordings_dir() / "rec-bench";
    std::filesystem::create_directories(folder);
    (void)write_wav_pcm16(folder / "me.wav", mic, 16000);
    (void)write_wav_pcm16(folder / "others.wav", system, 16000);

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
        const double engine_before = engine->seconds();
        const auto start = Clock::now();
        app.runtime->block_on(run_meeting_processing(app.state, run));
        const double wall = seconds_since(start);
        const double engine_time = engine->seconds() - engine_before;

        // The same filters and storage steps alone.
        auto dsp_start = Clock::now();
        auto cleaned = echo_cancel_tracks(mic, system, 0, 0.4F, 750);
        (void)noise_suppress_track(cleaned ? *cleaned : mic,
                                   NoiseSuppressorConfig{512, 16, 6, 0.18F, 1.4F, 0.6F});
        const double dsp = seconds_since(dsp_start);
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
        state.counters["engine_s"] = engine_time;
        state.counters["dsp_s"] = dsp;
        state.counters["storage_s"] = storage;
        state.counters["segments"] = static_cast<double>(segments.size());
        state.counters["own_share_pct"] = wall > 0 ? 100.0 * (wall - engine_time) / wall : 0;
        state.counters["ready"] = (**fetch_meeting(app.state->db, id)).status == MeetingStatus::Ready ? 1 : 0;
    }
}
BENCHMARK(BM_MeetingProcessingRun)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace norv
