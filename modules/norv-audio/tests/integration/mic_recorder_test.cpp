#include "norv-audio/mic_recorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <thread>
#include <vector>

#include "brund-test/temp_dir.h"
#include "capture_fakes.h"
#include "pulse_daemon.h"

namespace norv {
namespace {

using std::chrono::milliseconds;

class MicRecorderOnServer : public test::PulseDaemonSuite<> {};

TEST_F(MicRecorderOnServer, RecordsTheSamplesTheMicrophoneDelivers) {
    brund::test::TempDir dir;
    test::LogCapture log;
    std::vector<std::int16_t> written(8000);
    for (std::size_t i = 0; i < written.size(); ++i)
        written[i] = static_cast<std::int16_t>(
            std::lround(8000 * std::sin(2 * std::numbers::pi * 1000 * i / 16000.0)));

    MicRecorderOptions options;
    options.audio_server = server();
    auto recorder = quick_note_recorder_start(log.env(), dir / "note", std::move(options), nullptr);
    ASSERT_TRUE(recorder) << recorder.error().message();

    // The samples, then silence in real time, so that reads go on.
    std::atomic<bool> quiet = false;
    std::thread microphone([&] {
        (void)daemon().write_microphone(written);
        const std::vector<std::int16_t> silence(320, 0);
        while (!quiet) {
            (void)daemon().write_microphone(silence);
            std::this_thread::sleep_for(milliseconds(20));
        }
    });
    const bool heard = test::eventually(
        [&] { return (*recorder).state()->frames() >= written.size() + 1600; }, milliseconds(5000));
    const QuickNoteOutcome outcome = recorder->stop();
    quiet = true;
    microphone.join();
    ASSERT_TRUE(heard);

    EXPECT_FALSE(outcome.warning);
    EXPECT_EQ(outcome.path, dir / "note" / "note.wav");
    auto reader = WavReader::open(outcome.path);
    ASSERT_TRUE(reader);
    std::vector<std::int32_t> recorded(reader->frames());
    ASSERT_EQ(reader->read(std::span(recorded)).value_or(0), recorded.size());
    EXPECT_EQ(recorded.size(), outcome.frames);
    // 16 kHz passes through unchanged: the written samples are in the file
    // as they are, after whatever silence came first.
    std::size_t first = 0;
    while (first < recorded.size() && recorded[first] == 0) ++first;
    ASSERT_GT(recorded.size(), first + written.size());
    // The sine starts at 0, so the search stopped one sample into it.
    --first;
    std::size_t differing = 0;
    for (std::size_t i = 0; i < written.size(); ++i) differing += recorded[first + i] != written[i];
    EXPECT_EQ(differing, 0u);
}

}  // namespace
}  // namespace norv
