// A recording killed at a random moment must leave a folder that the next
// start's recovery hands back: a readable journal and track files whose
// repaired headers cover them, holding the audio up to about a second before
// the kill.
//
// Each round runs a real meeting recording against the private sound server
// in a child process (this test program started again), waits until both
// tracks receive audio, lets it record for 0.3 to 3 s and kills it with
// SIGKILL.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "brund-support/unique_fd.h"
#include "brund-test/child_process.h"
#include "brund-test/temp_dir.h"
#include "microphone_feed.h"
#include "norv-audio/journal.h"
#include "norv-audio/meeting_recorder.h"
#include "norv-audio/recovery.h"
#include "norv-audio/wav.h"
#include "pulse_daemon.h"

namespace norv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::MicrophoneFeed;

constexpr int rounds = 20;
constexpr double least_recording_seconds = 0.3;
constexpr double most_recording_seconds = 3.0;
constexpr double microphone_amplitude = 0.25;

std::int64_t monotonic_ns(Clock::time_point at) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

// Arguments: the recording folder, the sound server, the stamp file. Records
// until killed. Once both tracks have had a buffer it writes, through a
// rename, the monotonic times (ns) at which their first buffers arrived.
NORV_TEST_CHILD_MODE(meeting_recording_child) {
    if (arguments.size() != 3) return 2;
    const std::filesystem::path folder = arguments[0];
    const std::filesystem::path stamp = arguments[2];
    const auto env = brund::Env::for_test().with_log_sink([](const brund::LogEvent&) {});
    RecorderOptions options;
    options.audio_server = arguments[1];
    auto recorder = meeting_recorder_start(env, folder, std::move(options));
    if (!recorder) {
        std::cerr << recorder.error().message() << "\n";
        return 3;
    }
    std::optional<Clock::time_point> mic, system;
    while (!mic || !system) {
        std::this_thread::sleep_for(1ms);
        mic = recorder->mic_state()->last_buffer_at();
        system = recorder->system_state()->last_buffer_at();
    }
    {
        std::ofstream out(stamp.string() + ".tmp", std::ios::trunc);
        out << monotonic_ns(*mic) << " " << monotonic_ns(*system) << "\n";
    }
    std::filesystem::rename(stamp.string() + ".tmp", stamp);
    for (;;) std::this_thread::sleep_for(1s);
}

// What a recovered track holds.
struct KilledTrack {
    std::string problem;      // empty for a track file whose header covers it all
    double file_seconds = 0;  // what the file holds
    double tail_rms = 0;      // of the last 0.25 s of the file
};

KilledTrack inspect_track(const std::filesystem::path& path) {
    KilledTrack track;
    brund::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        track.problem = "cannot open";
        return track;
    }
    auto header = wav_header_read(fd.get());
    if (!header) {
        track.problem = "header: " + header.error().message();
        return track;
    }
    const auto size = std::filesystem::file_size(path);
    if (header->data_offset != wav_header_bytes || header->sample_rate != 16000 || header->channels != 1 ||
        header->bits_per_sample != 16 || header->encoding != WavEncoding::Int) {
        track.problem = "not a track header";
        return track;
    }
    if ((size - wav_header_bytes) % 2 != 0) {
        track.problem = "a partial sample at the end";
        return track;
    }
    // The sizes as stored, which the reader would cut to the file.
    unsigned char sizes[44];
    if (::pread(fd.get(), sizes, sizeof sizes, 0) != static_cast<ssize_t>(sizeof sizes)) {
        track.problem = "cannot read the header";
        return track;
    }
    auto field = [&](std::size_t at) {
        return static_cast<std::uint64_t>(sizes[at]) | static_cast<std::uint64_t>(sizes[at + 1]) << 8 |
               static_cast<std::uint64_t>(sizes[at + 2]) << 16 |
               static_cast<std::uint64_t>(sizes[at + 3]) << 24;
    };
    if (field(4) != size - 8 || field(40) != size - wav_header_bytes) {
        track.problem = "the header declares " + std::to_string(field(40)) + " sample bytes of " +
                        std::to_string(size - wav_header_bytes);
        return track;
    }
    const std::uint64_t samples = (size - wav_header_bytes) / 2;
    track.file_seconds = static_cast<double>(samples) / 16000;
    const std::uint64_t tail = std::min<std::uint64_t>(samples, 4000);
    std::vector<std::int16_t> last(tail);
    const auto offset = static_cast<off_t>(size - tail * 2);
    if (::pread(fd.get(), last.data(), tail * 2, offset) != static_cast<ssize_t>(tail * 2)) {
        track.problem = "cannot read the end";
        return track;
    }
    double sum = 0;
    for (auto s : last) sum += (s / 32768.0) * (s / 32768.0);
    track.tail_rms = tail ? std::sqrt(sum / static_cast<double>(tail)) : 0;
    return track;
}

class RecordingCrash : public test::PulseDaemonSuite<> {};

TEST_F(RecordingCrash, AKilledRecordingLeavesARepairableFolderMissingAtMostASecond) {
    brund::test::TempDir temp;
    const auto env = brund::Env::for_test().with_log_sink([](const brund::LogEvent&) {});
    MicrophoneFeed feed(daemon(), 440.0, microphone_amplitude);
    ASSERT_TRUE(feed.open());

    const auto seed = std::random_device{}();
    std::mt19937 random(seed);
    RecordProperty("seed", std::to_string(seed));
    // One kill in each of `rounds` equal slices of the range, in random order.
    std::vector<double> delays;
    const double slice = (most_recording_seconds - least_recording_seconds) / rounds;
    for (int i = 0; i < rounds; ++i) {
        delays.push_back(least_recording_seconds +
                         slice * (i + std::uniform_real_distribution<>(0, 1)(random)));
    }
    std::shuffle(delays.begin(), delays.end(), random);

    double worst_missing = -1e9;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round) + ", seed " + std::to_string(seed));
        // One recordings folder per round, so each recovery sees its own.
        const auto parent = temp / ("round-" + std::to_string(round));
        const auto folder = parent / ("rec-" + std::to_string(round));
        const auto stamp = temp / ("stamp-" + std::to_string(round));
        feed.pause();
        test::drain_microphone(daemon());
        feed.resume();

        brund::SpawnOptions options;
        options.death_signal = SIGKILL;
        options.output = brund::Stdio::null();
        auto child = brund::test::start_child("meeting_recording_child",
                                              {folder.string(), daemon().server(), stamp.string()}, options);
        ASSERT_TRUE(child) << child.error().message();
        const auto deadline = Clock::now() + 5s;
        while (!std::filesystem::exists(stamp)) {
            auto ended = child->try_wait();
            ASSERT_TRUE(ended && !*ended) << "the recording ended before it was killed";
            ASSERT_LT(Clock::now(), deadline) << "no audio within 5 s";
            std::this_thread::sleep_for(2ms);
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(delays[round]));
        const auto killed_at = Clock::now();
        ASSERT_TRUE(child->kill(SIGKILL));
        auto status = child->wait();
        ASSERT_TRUE(status);
        EXPECT_EQ(*status, brund::ExitStatus::killed_by(SIGKILL));

        std::int64_t first_ns[2] = {0, 0};
        std::istringstream(brund::test::read_file(stamp)) >> first_ns[0] >> first_ns[1];

        auto record = journal_entry_read(folder);
        ASSERT_TRUE(record) << "the journal cannot be read";
        // What the next start does.
        const auto recovered = recover_orphans(env, parent);
        ASSERT_EQ(recovered.size(), 1u);
        EXPECT_EQ(recovered[0].folder, folder);
        EXPECT_EQ(recovered[0].notes, std::vector<std::string>{});
        EXPECT_EQ(recovered[0].others_path, folder / "others.wav");
        EXPECT_EQ(recovered[0].started_at, record->started_at);
        const double recovered_seconds =
            static_cast<double>(
                (recovered[0].ended_at.seconds - recovered[0].started_at.seconds) * 1'000'000'000LL +
                (static_cast<std::int64_t>(recovered[0].ended_at.nanos) - recovered[0].started_at.nanos)) /
            1e9;
        double longest_recorded = 0;
        const std::pair<const char*, int> tracks[] = {{"me.wav", 0}, {"others.wav", 1}};
        for (const auto& [name, index] : tracks) {
            SCOPED_TRACE(name);
            const KilledTrack track = inspect_track(folder / name);
            ASSERT_EQ(track.problem, "");
            // Audio up to the kill, counted from the arrival of the first
            // buffer (which arrives once its 20 ms were captured).
            const double recorded =
                static_cast<double>(monotonic_ns(killed_at) - first_ns[index]) / 1e9 + 0.02;
            longest_recorded = std::max(longest_recorded, recorded);
            const double missing = recorded - track.file_seconds;
            worst_missing = std::max(worst_missing, missing);
            std::cout << "round " << round << " " << name << ": recorded " << recorded << " s, kept "
                      << track.file_seconds << " s\n";
            EXPECT_LE(missing, 1.0) << "recorded " << recorded << " s, kept " << track.file_seconds << " s";
            if (index == 0 && track.file_seconds >= 0.25) {
                // The end is the microphone's tone, not silence or noise.
                EXPECT_NEAR(track.tail_rms, microphone_amplitude / std::numbers::sqrt2, 0.02);
            }
        }
        // The recovered meeting lasts as long as the audio that survived.
        EXPECT_GE(recovered_seconds, longest_recorded - 1.0);
    }
    std::cout << rounds << " rounds, recordings of " << least_recording_seconds << " to "
              << most_recording_seconds << " s, worst missing audio " << worst_missing << " s (seed " << seed
              << ")\n";
    RecordProperty("worst_missing_seconds", std::to_string(worst_missing));
}

}  // namespace
}  // namespace norv
