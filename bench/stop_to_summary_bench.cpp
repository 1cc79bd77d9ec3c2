// From the click on stop to the summary shown, for a recording of
// NORV_BENCH_MEETING_MINUTES (1 by default), through the whole program: norv
// (its drive probe: the program with its own pages and a script beside them
// that takes steps on standard input) on a private display, bus and sound
// server, the spoken test model as Parakeet, speaker separation on the
// tests' generated models and an Ollama stand-in on loopback for the
// summary, title and names, with the program's default settings otherwise.
// The recorder's stop button is clicked in its window and the main window's
// page is watched until it shows the summary. A first, shorter recording
// before the timed ones loads the program's engine, as in a program that
// has processed a meeting before. The reference, right after each: the same
// stages called directly one after the other in this process on the same
// recorded tracks, with the same engine and separation models (loaded
// before) and the same stand-in: both tracks read, echo cancellation and
// noise suppression of the microphone, both transcribed, the other side
// separated, the summary, and the transcript and summary stored; `ratio`
// is the program's seconds over their sum. The program transcribes one
// track while it cleans or separates the other, which the wall clock hides:
// `cpu_ratio` is the CPU time of the program's processes from the click to
// the summary shown over that of this process over the stages, split into
// the program's own process (`program_cpu_s`) and those under it
// (`others_cpu_s`: the web and network processes of its pages, and any
// helper that ran in between).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app_test_state.h"
#include "brund-json/json.h"
#include "brund-support/spawn.h"
#include "brund-test/desktop_session.h"
#include "brund-test/scripted_http_server.h"
#include "brund-test/temp_dir.h"
#include "brund-test/wait.h"
#include "drive_probe/page_driver.h"
#include "engine_stages.h"
#include "norv-app/processing/transcription.h"
#include "norv-app/state/ai_services.h"
#include "norv-asr/engine_cache.h"
#include "norv-asr/model_catalog.h"
#include "norv-asr/wav_input.h"
#include "norv-core/media_layout.h"
#include "norv-storage/repo_actions.h"
#include "norv-storage/repo_meetings.h"
#include "processing_bench_support.h"
#include "pulse_daemon.h"

namespace norv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using bench::Clock;
using brund::test::ScriptedHttpServer;

// Reading the page is polled at this pace, so it bounds how late the
// summary is seen.
constexpr auto page_poll = 10ms;
constexpr auto processing_limit = 600s;

// An Ollama server that answers at once: its models, the summary (naming
// the current round, so each recording's summary is told from the last),
// speaker names and a title.
class OllamaStandIn {
public:
    OllamaStandIn() : server_([this](const ScriptedHttpServer::Received& r) { return answer(r); }) {}
    std::string origin() const { return server_.origin(); }
    void set_round(int round) { round_ = round; }
    static std::string summary_words(int round) { return fmt::format("ledger number {}", round); }

private:
    static std::string chat(std::string_view content) {
        return brund::json::dump(brund::json::Value{
            {"message", brund::json::Value{{"role", "assistant"}, {"content", std::string(content)}}},
            {"done", true}});
    }
    ScriptedHttpServer::Answer answer(const ScriptedHttpServer::Received& request) {
        if (request.target.ends_with("/api/tags"))
            return ScriptedHttpServer::reply(200, R"({"models":[{"name":"qwen3.5:9b"}]})");
        if (request.body.find("summary_markdown") != std::string::npos) {
            const std::string summary = brund::json::dump(brund::json::Value{
                {"summary_markdown",
                 "## Summary\nThe numbers in " + summary_words(round_.load()) + " are checked again."},
                {"action_items", brund::json::Value::array()}});
            return ScriptedHttpServer::reply(200, chat(summary));
        }
        if (request.body.find("names") != std::string::npos)
            return ScriptedHttpServer::reply(200, chat(R"({"names":{}})"));
        return ScriptedHttpServer::reply(200, chat("Table numbers check"));
    }

    std::atomic<int> round_{0};
    ScriptedHttpServer server_;
};

using test::click;
using test::PageDriver;
using test::shows;

std::vector<std::int16_t> pcm16(const std::vector<float>& samples) {
    std::vector<std::int16_t> pcm;
    pcm.reserve(samples.size());
    for (float x : samples) pcm.push_back(static_cast<std::int16_t>(std::lround(x * 32767.0F)));
    return pcm;
}

// The microphone at its own pace, 20 ms a block: silence, or the speech
// given. Blocks the server does not take (it stops reading the pipe while
// nothing records) are dropped, so the writer never waits on it.
class Microphone {
public:
    explicit Microphone(const test::PulseDaemon& pulse) : thread_([this, &pulse] { run(pulse); }) {}
    ~Microphone() {
        quiet_ = true;
        thread_.join();
    }
    void speak(std::vector<std::int16_t> speech) {
        std::lock_guard lock(mutex_);
        speech_ = std::move(speech);
        at_ = 0;
    }
    bool spoken() {
        std::lock_guard lock(mutex_);
        return at_ >= speech_.size();
    }

private:
    void run(const test::PulseDaemon& pulse) {
        const std::vector<std::int16_t> silence(320, 0);
        auto next = Clock::now();
        while (!quiet_) {
            next += 20ms;
            std::this_thread::sleep_until(next);
            std::vector<std::int16_t> block = silence;
            {
                std::lock_guard lock(mutex_);
                if (at_ < speech_.size()) {
                    const std::size_t n = std::min<std::size_t>(320, speech_.size() - at_);
                    block.assign(speech_.begin() + static_cast<std::ptrdiff_t>(at_),
                                 speech_.begin() + static_cast<std::ptrdiff_t>(at_ + n));
                    at_ += n;
                }
            }
            (void)pulse.offer_microphone(block);
        }
    }

    std::mutex mutex_;
    std::vector<std::int16_t> speech_;  // guarded by mutex_
    std::size_t at_ = 0;                // guarded by mutex_
    std::atomic<bool> quiet_ = false;
    std::thread thread_;
};

std::vector<TranscriptSegment> as_segments(const std::vector<EngineSegment>& heard, const char* label) {
    std::vector<TranscriptSegment> segments;
    for (const auto& e : heard) {
        TranscriptSegment s;
        s.speaker_label = label;
        s.start_ms = e.start_ms;
        s.end_ms = e.end_ms;
        s.text = e.text;
        s.confidence = e.confidence;
        segments.push_back(std::move(s));
    }
    return segments;
}

// The CPU seconds the process `root` and every process under it have used
// so far (the program and its web and network processes, and those of them
// that ended).
struct TreeCpu {
    double program = 0;  // the program's own process
    double others = 0;   // the processes under it, those that ended included
};
TreeCpu tree_cpu_seconds(pid_t root) {
    struct Stat {
        pid_t parent = 0;
        double own = 0;
        double children = 0;  // of its ended children
    };
    std::map<pid_t, Stat> processes;
    const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The fields after the command's closing parenthesis: state, parent,
        // ..., user and system time (the 12th and 13th after the state), and
        // the same of its ended children it has waited for, which are no
        // longer listed themselves.
        const std::size_t close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(text.substr(close + 2));
        std::string field;
        std::vector<std::string> values;
        while (fields >> field && values.size() < 15) values.push_back(field);
        if (values.size() < 15) continue;
        processes[static_cast<pid_t>(std::stol(name))] = {
            static_cast<pid_t>(std::stol(values[1])), (std::stod(values[11]) + std::stod(values[12])) / ticks,
            (std::stod(values[13]) + std::stod(values[14])) / ticks};
    }
    TreeCpu total;
    for (const auto& [pid, stat] : processes) {
        for (pid_t at = pid; at > 1;) {
            if (at == root) {
                (pid == root ? total.program : total.others) += stat.own;
                total.others += stat.children;
                break;
            }
            const auto parent = processes.find(at);
            if (parent == processes.end()) break;
            at = parent->second.parent;
        }
    }
    return total;
}

std::set<fs::path> recording_folders(const fs::path& recordings) {
    std::set<fs::path> folders;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(recordings, ec)) {
        if (entry.is_directory()) folders.insert(entry.path());
    }
    return folders;
}

void BM_StopToSummaryShown(benchmark::State& state) {
    const double minutes = bench::meeting_minutes(1.0);
    brund::test::TempDir folder;
    const fs::path home = folder.path() / "home";
    const fs::path data = home / "data";
    brund::test::DesktopSession session(folder.path() / "desktop");
    auto pulse = test::PulseDaemon::start();
    if (!pulse) {
        state.SkipWithError(pulse.error().c_str());
        return;
    }

    // The models where the program's own downloads leave them.
    const ModelFolders folders(data / "models");
    const fs::path parakeet = folders.model_dir_path(ModelId::ParakeetTdtV3);
    fs::create_directories(parakeet);
    for (const auto& entry : fs::directory_iterator(NORV_BENCH_SPOKEN_MODEL_DIR))
        fs::create_symlink(entry.path(), parakeet / entry.path().filename());
    const fs::path vad = folders.model_file_path(ModelId::SileroVad, "silero_vad.onnx");
    fs::create_directories(vad.parent_path());
    fs::create_symlink(NORV_BENCH_SILERO_VAD_MODEL, vad);
    for (auto [id, from, as] :
         {std::tuple{ModelId::PyannoteSegmentation, NORV_BENCH_SEGMENTATION_MODEL, "model.onnx"},
          std::tuple{ModelId::SpeakerEmbedding, NORV_BENCH_EMBEDDING_MODEL,
                     "3dspeaker_speech_eres2net_sv_en_voxceleb_16k.onnx"}}) {
        fs::create_directories(folders.model_dir_path(id));
        fs::create_symlink(from, folders.model_dir_path(id) / as);
    }
    OllamaStandIn ollama;
    fs::create_directories(home / "config");
    std::ofstream(home / "config" / "settings.json")
        << R"({"hasCompletedOnboarding": true, "language": "en", "consentReminder": false, )"
        << R"("transcriptionEngine": "parakeet", "enableDiarization": true, "backend": "local", )"
        << R"("ollamaModel": "qwen3.5:9b", "ollamaBaseUrl": ")" << ollama.origin() << "\"}";

    fs::create_directories(folder.path() / "runtime");
    fs::permissions(folder.path() / "runtime", fs::perms::owner_all);
    brund::SpawnOptions options;
    options.program = NORV_DRIVE_PROBE;
    options.environment = {"PATH=/usr/bin:/bin",
                           "HOME=" + (home / "home").string(),
                           "XDG_DATA_HOME=" + (home / "xdg-data").string(),
                           "XDG_CONFIG_HOME=" + (home / "xdg-config").string(),
                           "XDG_RUNTIME_DIR=" + (folder.path() / "runtime").string(),
                           "NORV_DATA_DIR=" + data.string(),
                           "NORV_CONFIG_DIR=" + (home / "config").string(),
                           "BRUND_CONTAINER_DIR=" + (home / "container").string(),
                           "NORV_SECRET_STORE=memory",
                           "BRUND_HERMETIC=1",
                           "DISPLAY=" + session.display.name(),
                           "GDK_BACKEND=x11",
                           "DBUS_SESSION_BUS_ADDRESS=" + session.bus.address(),
                           "PULSE_SERVER=" + (*pulse)->server()};
    // WEBKIT_DISABLE_COMPOSITING_MODE=0 gives the composited reference.
    if (const char* compositing = std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE"))
        options.environment.push_back(std::string("WEBKIT_DISABLE_COMPOSITING_MODE=") + compositing);
    options.input = brund::Stdio::pipe();
    options.output = brund::Stdio::pipe();
    options.error_output = brund::Stdio::null();
    options.death_signal = SIGKILL;
    auto probe = brund::spawn(options);
    if (!probe) {
        state.SkipWithError(probe.error().message().c_str());
        return;
    }
    PageDriver pages(*probe, page_poll);
    if (!pages.step("main", shows({"Record meeting"}), 120000ms)) {
        state.SkipWithError(("the main window did not open: " + pages.last_error()).c_str());
        return;
    }

    // The reference's engine, separator and summary backend, loaded before.
    brund::test::TempDir reference_dir;
    const brund::Env env = brund::Env::for_test();
    const auto store = bench::bench_model_store(reference_dir, env);
    test::AppTestOptions reference_options;
    reference_options.settings.backend = AiBackendKind::Local;
    reference_options.settings.ollama_base_url = ollama.origin();
    reference_options.settings.ollama_model = "qwen3.5:9b";
    reference_options.ai = default_ai_services(env);
    reference_options.speech = std::make_shared<const SpeechServices>(default_speech_services(store));
    test::AppTestState reference(reference_options);
    auto loaded = reference.runtime->block_on(engine_cache_load(*store, Progress()));
    if (!loaded) {
        state.SkipWithError(loaded.error().message().c_str());
        return;
    }
    const std::shared_ptr<TranscriptionEngine> engine = *loaded;
    auto diarizer = reference.runtime->block_on(reference_options.speech->diarizer());
    if (!diarizer) {
        state.SkipWithError(diarizer.error().message().c_str());
        return;
    }

    const auto [mine, theirs] = bench::two_sides(reference_dir);
    Microphone microphone(**pulse);
    const fs::path recordings = data / "recordings";
    int round = 0;

    // One recording of `seconds` from the record button to the summary
    // shown: the seconds from the stop's click to it and the recording's
    // folder, or none with the reason in `failed`.
    std::string failed;
    struct Recorded {
        double shown_s = 0;
        TreeCpu cpu;  // of the program's processes over the same time
        fs::path folder;
    };
    auto record = [&](double seconds) -> std::optional<Recorded> {
        ollama.set_round(++round);
        const auto before = recording_folders(recordings);
        const std::size_t length = static_cast<std::size_t>(seconds * 16000);
        // The main window shows the last meeting; Today has the record button.
        if (!pages.step("main", click("Today")) || !pages.step("main", click("Record meeting"))) {
            failed = "no record button: " + pages.last_error();
            return std::nullopt;
        }
        if (!pages.step("recorder", {{"op", "html"}, {"selector", "[data-testid=level-wave]"}}, 120000ms)) {
            failed = "no recorder: " + pages.last_error();
            return std::nullopt;
        }
        microphone.speak(pcm16(bench::tiled(mine.samples, length, 0)));
        auto player = (*pulse)->play(bench::tiled(theirs.samples, length, mine.samples.size()), 16000, 1);
        if (!player) {
            failed = player.error();
            return std::nullopt;
        }
        (void)player->wait();
        (void)brund::test::wait_until([&] { return microphone.spoken(); }, 60s);
        if (!pages.step("recorder", click("Stop recording"))) {
            failed = "no stop button: " + pages.last_error();
            return std::nullopt;
        }
        const TreeCpu cpu_before = tree_cpu_seconds(probe->pid());
        const auto stopped = Clock::now();
        if (!pages.step("main", shows({OllamaStandIn::summary_words(round)}),
                        std::chrono::duration_cast<std::chrono::milliseconds>(processing_limit))) {
            failed = "no summary shown: " + pages.last_error();
            return std::nullopt;
        }
        const double shown = bench::seconds_since(stopped);
        const TreeCpu cpu_after = tree_cpu_seconds(probe->pid());
        const TreeCpu cpu{cpu_after.program - cpu_before.program, cpu_after.others - cpu_before.others};
        for (const fs::path& made : recording_folders(recordings)) {
            if (!before.contains(made)) return Recorded{shown, cpu, made};
        }
        failed = "no new recording folder";
        return std::nullopt;
    };

    if (!record(std::min(20.0, minutes * 60))) {
        state.SkipWithError(("the first recording failed: " + failed).c_str());
        return;
    }
    for (auto _ : state) {
        const auto recorded = record(minutes * 60);
        if (!recorded) {
            state.SkipWithError(failed.c_str());
            return;
        }
        const double shown = recorded->shown_s;
        const fs::path& made = recorded->folder;
        const auto me_track = resolve_track_path(made, MeetingTrack::Me);
        const auto others_track = resolve_track_path(made, MeetingTrack::Others);
        if (!me_track || !others_track) {
            state.SkipWithError("the recording has not both tracks");
            return;
        }

        // The same stages alone, one after the other.
        const double stages_cpu_before = bench::cpu_seconds();
        bench::StageSeconds seconds;
        auto heard = bench::audio_stages(*reference.runtime, *engine, **diarizer, *me_track, *others_track,
                                         *store->shutdown, seconds);
        if (!heard.mine || !heard.theirs) {
            state.SkipWithError("the engine alone failed");
            return;
        }

        std::vector<TranscriptSegment> segments = as_segments(heard.mine->segments, "me");
        for (auto& segment : as_segments(heard.theirs->segments, "others_1"))
            segments.push_back(std::move(segment));
        std::ranges::sort(segments, {}, &TranscriptSegment::start_ms);
        auto summary = bench::summary_stage(reference, segments, seconds);
        if (!summary) {
            state.SkipWithError(summary.error().c_str());
            return;
        }

        const auto at = Clock::now();
        Meeting meeting;
        meeting.title = "Table numbers check";
        meeting.started_at = brund::utc_now();
        meeting.created_at = meeting.started_at;
        auto id = insert_meeting_with_transcript(reference.state->db, meeting, segments);
        if (!id) {
            state.SkipWithError("the transcript was not stored");
            return;
        }
        Summary stored;
        stored.meeting_id = *id;
        stored.markdown = summary->summary_markdown;
        (void)save_summary(reference.state->db, *id, stored, {});
        seconds.storage = bench::seconds_since(at);

        const double stages_cpu = bench::cpu_seconds() - stages_cpu_before;
        state.SetIterationTime(shown);
        state.counters["audio_s"] = minutes * 60;
        state.counters["shown_s"] = shown;
        state.counters["ratio"] = shown / seconds.sum();
        state.counters["program_cpu_s"] = recorded->cpu.program;
        state.counters["others_cpu_s"] = recorded->cpu.others;
        state.counters["cpu_ratio"] = (recorded->cpu.program + recorded->cpu.others) / stages_cpu;
        bench::count_stages(state, seconds, stages_cpu);
        state.counters["segments"] = static_cast<double>(segments.size());
    }
    (void)probe->kill(SIGTERM);
    (void)probe->wait_for(60000ms);
}
BENCHMARK(BM_StopToSummaryShown)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace norv
