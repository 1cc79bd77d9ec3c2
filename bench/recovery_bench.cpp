// Start-up recovery of interrupted recordings: 100 recording folders, each
// with its record and two one-hour tracks (16 kHz, 16-bit mono, 115.2 MB
// each) whose headers still hold the sizes of the last update, half a second
// before the end, as a power loss leaves them. The tracks are sparse files,
// so the figure is the work recovery does (listing, records, locks, header
// walks, the two end estimates, the writes and the fsync of each track), not
// reading audio. per_folder is wall time per recovered folder.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "brund-support/fd_io.h"
#include "brund-test/temp_dir.h"
#include "norv-audio/journal.h"
#include "norv-audio/recovery.h"
#include "norv-audio/wav.h"

namespace {

namespace fs = std::filesystem;

constexpr int folder_count = 100;
constexpr std::uint32_t rate = 16'000;
constexpr std::uint64_t hour_bytes = std::uint64_t{rate} * 2 * 3600;
constexpr std::uint32_t last_update_bytes = hour_bytes - 16'000;

std::string le32(std::uint32_t v) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
}

std::string le16(std::uint16_t v) {
    return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

std::string stale_header() {
    return "RIFF" + le32(last_update_bytes + 36) + "WAVEfmt " + le32(16) + le16(1) + le16(1) + le32(rate) +
           le32(rate * 2) + le16(2) + le16(16) + "data" + le32(last_update_bytes);
}

// Puts the header of the last update back, as the crash left it.
void make_stale(const fs::path& track, bool create) {
    const int flags = O_WRONLY | O_CLOEXEC | (create ? O_CREAT | O_TRUNC : 0);
    brund::UniqueFd fd(::open(track.c_str(), flags, 0644));
    if (!fd || !brund::write_all_at(fd.get(), stale_header(), 0) ||
        (create && ::ftruncate(fd.get(), static_cast<off_t>(norv::wav_header_bytes + hour_bytes)) != 0)) {
        std::abort();
    }
}

void BM_RecoverOrphans(benchmark::State& state) {
    brund::test::TempDir dir;
    const fs::path recordings = dir / "recordings";
    std::vector<fs::path> tracks;
    for (int i = 0; i < folder_count; ++i) {
        const fs::path folder = recordings / ("rec-" + std::to_string(i));
        fs::create_directories(folder);
        const norv::JournalEntry entry{brund::UtcTime{1'800'000'000 + i * 7200, 0}, "us.zoom.xos", "Weekly",
                                       0.25};
        if (!norv::recording_sidecar_write(entry, folder)) std::abort();
        for (const char* name : {"me.wav", "others.wav"}) {
            tracks.push_back(folder / name);
            make_stale(tracks.back(), true);
        }
    }
    const brund::Env env = brund::Env::for_test().with_log_sink([](const brund::LogEvent&) {});

    for (auto _ : state) {
        state.PauseTiming();
        for (const fs::path& track : tracks) make_stale(track, false);
        state.ResumeTiming();
        const auto recovered = norv::recover_orphans(env, recordings);
        if (recovered.size() != folder_count || !recovered.front().notes.empty()) std::abort();
        benchmark::DoNotOptimize(recovered.data());
    }
    state.counters["per_folder"] = benchmark::Counter(
        folder_count, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RecoverOrphans)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
