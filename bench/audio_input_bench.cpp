// Reading an hour of audio for the engines, side by side with the ffmpeg
// program doing the same conversion (-ar 16000 -ac 1) on the same file:
// wav_read and read_wav_16k of a 48 kHz stereo 16-bit WAV, audio_import of
// that WAV and of an AAC M4A made from it. The files are made once, by
// ffmpeg, in norv-audio-input-bench/ of the temporary folder, and kept for
// later runs. Counters: peak_MB is the rise of the peak resident memory
// during the run (for ffmpeg its own peak), realtime the seconds of audio per
// wall second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "brund-test/program.h"
#include "norv-asr/audio_import.h"
#include "norv-asr/wav_input.h"

namespace {

namespace fs = std::filesystem;

constexpr double duration_seconds = 3600.0;

[[noreturn]] void fail(const std::string& what) {
    std::cerr << "audio_input_bench: " << what << '\n';
    std::abort();
}

// VmHWM (or another field) of /proc/<pid>/status, in KiB; -1 when unreadable.
long status_kib(const std::string& pid, const char* field) {
    std::ifstream status("/proc/" + pid + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field)) return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
    }
    return -1;
}

// Restarts the peak resident memory count at the present size.
void reset_peak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Runs ffmpeg to the end; its peak resident memory in KiB.
long run_ffmpeg(const std::vector<std::string>& arguments) {
    std::vector<std::string> command = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    auto child = brund::test::start_program(command);
    if (!child) fail("could not start ffmpeg");
    const std::string pid = std::to_string(child->pid());
    long peak = 0;
    for (;;) {
        // The peak only grows; the last reading before the end is (nearly) it.
        peak = std::max(peak, status_kib(pid, "VmHWM:"));
        auto status = child->try_wait();
        if (!status) fail("could not wait for ffmpeg");
        if (*status) {
            if (!(*status)->success()) fail("ffmpeg failed");
            return peak;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

struct Files {
    fs::path folder;
    fs::path wav;
    fs::path m4a;
};

const Files& files() {
    static const Files made = [] {
        Files f;
        f.folder = fs::temp_directory_path() / "norv-audio-input-bench";
        fs::create_directories(f.folder);
        f.wav = f.folder / "hour-48k-stereo.wav";
        f.m4a = f.folder / "hour-48k-stereo.m4a";
        if (!fs::exists(f.wav)) {
            // Two tones and a little noise, different on each side.
            run_ffmpeg(
                {"-f", "lavfi", "-i",
                 "aevalsrc=0.3*sin(2*PI*440*t)+0.05*(random(0)-0.5)|0.3*sin(2*PI*660*t):s=48000:d=3600",
                 "-c:a", "pcm_s16le", (f.folder / "tmp.wav").string()});
            fs::rename(f.folder / "tmp.wav", f.wav);
        }
        if (!fs::exists(f.m4a)) {
            run_ffmpeg(
                {"-i", f.wav.string(), "-c:a", "aac", "-b:a", "128k", (f.folder / "tmp.m4a").string()});
            fs::rename(f.folder / "tmp.m4a", f.m4a);
        }
        return f;
    }();
    return made;
}

template <typename Body>
void measure(benchmark::State& state, Body body) {
    long peak_kib = 0;
    for (auto _ : state) {
        reset_peak();
        const long before = status_kib("self", "VmRSS:");
        body();
        peak_kib = std::max(peak_kib, status_kib("self", "VmHWM:") - before);
    }
    state.counters["peak_MB"] = static_cast<double>(peak_kib) / 1024.0;
    state.counters["realtime"] = benchmark::Counter(
        duration_seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_WavRead(benchmark::State& state) {
    const Files& f = files();
    measure(state, [&] {
        auto audio = norv::wav_read(f.wav);
        if (!audio) fail(audio.error().message());
        benchmark::DoNotOptimize(audio->samples.data());
    });
}

void BM_ReadWav16k(benchmark::State& state) {
    const Files& f = files();
    measure(state, [&] {
        auto samples = norv::read_wav_16k(f.wav, [] { return false; });
        if (!samples) fail(samples.error().message());
        benchmark::DoNotOptimize(samples->data());
    });
}

void import(const fs::path& in, const fs::path& folder) {
    auto imported = norv::audio_import(in, folder, nullptr);
    if (!imported) fail(imported.error().message());
    fs::remove(imported->wav_path);
}

void BM_AudioImportWav(benchmark::State& state) {
    const Files& f = files();
    measure(state, [&] { import(f.wav, f.folder); });
}

void BM_AudioImportM4a(benchmark::State& state) {
    const Files& f = files();
    measure(state, [&] { import(f.m4a, f.folder); });
}

void reference(benchmark::State& state, const fs::path& in) {
    long peak_kib = 0;
    for (auto _ : state) {
        peak_kib = std::max(peak_kib, run_ffmpeg({"-i", in.string(), "-ar", "16000", "-ac", "1",
                                                  (files().folder / "reference.wav").string()}));
    }
    fs::remove(files().folder / "reference.wav");
    state.counters["peak_MB"] = static_cast<double>(peak_kib) / 1024.0;
    state.counters["realtime"] = benchmark::Counter(
        duration_seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_FfmpegWavTo16k(benchmark::State& state) {
    reference(state, files().wav);
}

void BM_FfmpegM4aTo16k(benchmark::State& state) {
    reference(state, files().m4a);
}

BENCHMARK(BM_WavRead)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ReadWav16k)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_AudioImportWav)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_FfmpegWavTo16k)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_AudioImportM4a)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_FfmpegM4aTo16k)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace
