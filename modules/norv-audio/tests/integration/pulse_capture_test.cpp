/*
 * Runs the system-audio and microphone capture streams against a PulseAudio daemon supplied by the
 * fixture. A test makes the daemon play a tone or writes samples to its microphone, then calls
 * read, which hands 20 ms buffers to the keep_into callback; that callback checks them and appends
 * copies to a Captured, whose samples and faults the test examines afterwards. Helpers built on
 * pactl tell this process's server connections apart and cut one, for the tests of reconnection
 * and of lost streams. Tests that change the default output or load a module put the earlier state
 * back at their end, since the others expect norv_test_sink.
 */
#include <errno.h>
#include <gtest/gtest.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/operation.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <future>
#include <numbers>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capture_fakes.h"
#include "norv-audio/capture.h"
#include "norv-audio/pulse.h"
#include "pulse_capture_internal.h"
#include "pulse_daemon.h"

namespace norv {
namespace {

using test::PulseDaemon;
using Clock = std::chrono::steady_clock;

// What a run of reads delivered, and what was wrong with any buffer.
struct Captured {
    // Interleaved and in read order, so channel c of frame i sits at i * channels + c.
    std::vector<float> samples;
    // One text per deviation. Tests compare the list with an empty one, so a failure prints what
    // was wrong with the buffers.
    std::vector<std::string> faults;
    std::size_t buffers = 0;
};

// A read callback that keeps copies and checks each buffer's shape and stamp.
CaptureCallback keep_into(Captured& captured, std::uint32_t rate, std::size_t channels) {
    // The callback holds a reference to captured, so the Captured must outlive it and any read
    // still running with it. Rate and channels are copied.
    return [&captured, rate, channels](const CaptureBuffer& buffer) {
        ++captured.buffers;
        // A buffer is a fiftieth of a second: 48000 Hz stereo gives 48000 / 50 * 2 = 1920 samples,
        // 16000 Hz mono gives 320.
        if (buffer.rate != rate || buffer.channels != channels ||
            buffer.samples.size() != rate / 50 * channels) {
            captured.faults.push_back("shape " + std::to_string(buffer.rate) + " Hz " +
                                      std::to_string(buffer.channels) + " ch " +
                                      std::to_string(buffer.samples.size()) + " samples");
        }
        // The start stamp is on the capture clock. The 20 ms must already have ended when the
        // buffer arrives, with 1 ns allowed for rounding, and may have begun at most 2.5 s ago.
        const double now = capture_clock_now();
        if (!buffer.start) {
            captured.faults.push_back("no start");
        } else if (*buffer.start + 0.02 > now + 1e-9 || *buffer.start < now - 2.5) {
            captured.faults.push_back("start " + std::to_string(*buffer.start) + " at " +
                                      std::to_string(now));
        }
        // The samples are copied here because the stream zeroes its buffer once the callback has
        // returned.
        captured.samples.insert(captured.samples.end(), buffer.samples.begin(), buffer.samples.end());
    };
}

// The indices of this process's clients of the server (the short list
// names a client by its program).
std::vector<std::string> own_clients(const PulseDaemon& daemon) {
    std::vector<std::string> found;
    auto clients = daemon.pactl({"list", "short", "clients"});
    // A failed pactl call gives an empty list, which the callers' checks on the number of clients
    // then report.
    if (!clients) return found;
    std::istringstream lines(*clients);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string index, driver, name;
        fields >> index >> driver >> name;
        // Matching on the program name leaves out clients of other programs, such as the pactl
        // process that asks for the list.
        if (name == program_invocation_short_name) found.push_back(index);
    }
    return found;
}

// Those of them that hold no record stream: the query connections.
std::vector<std::string> norv_query_clients(const PulseDaemon& daemon) {
    auto outputs = daemon.pactl({"list", "short", "source-outputs"});
    if (!outputs) return {};
    std::vector<std::string> streaming;
    std::istringstream lines(*outputs);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string index, source, client;
        // The third column of a source-output line is the index of the client that owns the
        // stream, the same number own_clients returns.
        fields >> index >> source >> client;
        streaming.push_back(client);
    }
    std::vector<std::string> found;
    for (auto& client : own_clients(daemon)) {
        // The order of the server's list is kept, so two results can be compared directly to see
        // whether the same clients are connected.
        if (std::ranges::find(streaming, client) == streaming.end()) found.push_back(std::move(client));
    }
    return found;
}

// Has the server end the connection of client `index`.
bool drop_client(const std::optional<std::string>& server, std::uint32_t index) {
    // The kill request goes over a connection of its own, which keeps it independent of the one
    // being ended.
    auto connection = pulse_context_connect(server);
    if (!connection) return false;
    int success = 0;
    pa_operation* operation = pa_context_kill_client(
        connection->context(), index,
        [](pa_context*, int done, void* userdata) { *static_cast<int*>(userdata) = done; }, &success);
    if (!operation) return false;
    // The callback that fills success runs inside pa_mainloop_iterate, on this thread. The loop
    // has to turn until the operation is finished, or success would still be 0 when it is read.
    // The argument 1 makes an iteration block until there is something to do.
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
        if (pa_mainloop_iterate(connection->mainloop(), 1, nullptr) < 0) break;
    }
    pa_operation_unref(operation);
    return success != 0;
}

// Reads until the stream asks for a reopen or 3 s have passed.
ReopenReason read_until_reopen(CaptureStream& stream, Captured& captured) {
    const auto callback = keep_into(captured, 48000, 2);
    const auto opened = Clock::now();
    ReopenReason reason;
    // The time is looked at between reads, so a read in progress may carry the loop slightly past
    // 3 s.
    while (!reason && Clock::now() - opened < std::chrono::seconds(3)) {
        auto read = stream.read(callback);
        // A read error is returned in place of a reason. It then fails the caller's comparison
        // with the expected text and shows up in the message.
        if (!read) return read.error().message();
        reason = *read;
    }
    return reason;
}

// The default suite has both a null sink with its monitor and a microphone, which the expected
// descriptions name.
class PulseCapture : public test::PulseDaemonSuite<> {};

TEST_F(PulseCapture, SystemAudioRecordsTheToneThatPlaysIntoTheDefaultOutput) {
    auto stream = system_capture_open(server());
    ASSERT_TRUE(stream) << stream.error().message();
    EXPECT_EQ((*stream)->description(), "PulseAudio monitor norv_test_sink.monitor (48000 Hz, 2 ch)");

    const auto tone = test::sine(440.0, 0.5, 48000, 48000, 2);
    auto player = daemon().play(tone, 48000, 2);
    ASSERT_TRUE(player) << player.error();

    Captured captured;
    const auto callback = keep_into(captured, 48000, 2);
    // Until 0.6 s of the tone came through, for at most 3 s.
    auto loud_frames = [&] {
        std::size_t loud = 0;
        // Steps by two to look at the left channel alone, so the count is in frames. Samples near
        // the zero crossings of the tone stay below 0.05 and are not counted.
        for (std::size_t i = 0; i < captured.samples.size(); i += 2)
            loud += std::abs(captured.samples[i]) > 0.05f;
        return loud;
    };
    // 150 buffers of 20 ms make up the 3 s limit; 48000 * 6 / 10 = 28800 loud frames are enough
    // for the analysis below.
    while (captured.buffers < 150 && loud_frames() < 48000 * 6 / 10) {
        auto read = (*stream)->read(callback);
        ASSERT_TRUE(read) << read.error().message();
        ASSERT_EQ(*read, std::nullopt);
    }
    EXPECT_EQ(captured.faults, std::vector<std::string>{});
    // Half a second from well inside the tone: its level and pitch.
    std::size_t first = 0;
    while (first < captured.samples.size() && std::abs(captured.samples[first]) < 0.05f) ++first;
    // Halving rounds down to a whole frame, so the index lands on a left sample again, and 2400
    // frames skip 50 ms of the tone's beginning. For example, 1001 becomes frame 500, then frame
    // 2900, then index 5800.
    first = (first / 2 + 2400) * 2;
    constexpr std::size_t frames = 24000;
    // Guards the indexing below. The skip and the window take 2400 + 24000 = 26400 frames, fewer
    // than the 28800 loud ones the loop waits for.
    ASSERT_LE(first + frames * 2, captured.samples.size());
    double power[2] = {0, 0};
    int crossings = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        for (int c = 0; c < 2; ++c)
            power[c] += captured.samples[first + i * 2 + c] * captured.samples[first + i * 2 + c];
        // Counts sign changes of the left channel. A sine has two per cycle, so 440 Hz over half a
        // second gives about 440 crossings, and 440 / 2 / 0.5 is 440 Hz again.
        if (i > 0 && (captured.samples[first + i * 2] >= 0) != (captured.samples[first + i * 2 - 2] >= 0))
            ++crossings;
    }
    // The RMS of a sine is its amplitude divided by the square root of two, here about 0.354. It
    // is checked per channel, so a silent or attenuated side fails.
    for (double p : power) EXPECT_NEAR(std::sqrt(p / frames), 0.5 / std::sqrt(2.0), 0.02);
    EXPECT_NEAR(crossings / 2.0 / 0.5, 440.0, 4.0);
}

TEST_F(PulseCapture, ReadBuffersAreClearedOnceTheCallbackReturned) {
    auto stream = system_capture_open(server());
    ASSERT_TRUE(stream) << stream.error().message();
    auto player = daemon().play(test::sine(440.0, 0.5, 48000 / 2, 48000, 2), 48000, 2);
    ASSERT_TRUE(player) << player.error();
    // Deliberately kept beyond the callback to look at the stream's own memory. The span stays
    // usable because the stream lives until the end of the test.
    std::span<const float> lent;
    bool heard = false;
    for (int i = 0; i < 100 && !heard; ++i) {
        auto read = (*stream)->read([&](const CaptureBuffer& buffer) {
            lent = buffer.samples;
            // The loop stops at the first buffer with sound in it, so the zeros found afterwards
            // cannot come from a buffer that was silent to begin with.
            heard = std::ranges::any_of(buffer.samples, [](float s) { return std::abs(s) > 0.05f; });
        });
        ASSERT_TRUE(read) << read.error().message();
    }
    ASSERT_TRUE(heard);
    // The stream still owns these samples; what was recorded is gone from them.
    EXPECT_TRUE(std::ranges::all_of(lent, [](float s) { return s == 0.0f; }));
}

TEST_F(PulseCapture, MicrophoneDeliversExactlyTheSamplesWrittenToTheDevice) {
    auto stream = mic_capture_open(server(), std::nullopt);
    ASSERT_TRUE(stream) << stream.error().message();
    EXPECT_EQ((*stream)->description(), "PulseAudio microphone norv_test_mic (16000 Hz, 1 ch)");

    // 4000 samples are 12.5 buffers of 320, so the last 160 arrive in a thirteenth buffer that the
    // silence written afterwards fills up.
    std::vector<std::int16_t> written(4000);
    for (std::size_t i = 0; i < written.size(); ++i) {
        // The values run from -30000 to 29999 and do not repeat within the 4000, so a lost,
        // doubled or swapped sample shows as a difference. Index 60 gives 59820 - 30000 = 29820,
        // and index 61 wraps to 817 - 30000 = -29183.
        written[i] = static_cast<std::int16_t>((static_cast<int>(i) * 997) % 60000 - 30000);
    }
    // After the samples, silence in real time, so no read waits forever.
    std::atomic<bool> stop = false;
    std::thread writer([&] {
        (void)daemon().write_microphone(written);
        const std::vector<std::int16_t> silence(320, 0);
        while (!stop) {
            (void)daemon().write_microphone(silence);
            // 320 samples at 16000 Hz last 20 ms, so the silence is written at about the rate at
            // which it is consumed.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    Captured captured;
    const auto callback = keep_into(captured, 16000, 1);
    while (captured.buffers < 100 && captured.samples.size() < written.size()) {
        auto read = (*stream)->read(callback);
        // Not an ASSERT, which would return from the test with the writer thread still joinable
        // and so terminate the program. The loop is left instead, and the thread is stopped and
        // joined below.
        if (!read) ADD_FAILURE() << read.error().message();
        if (!read) break;
    }
    stop = true;
    writer.join();
    EXPECT_EQ(captured.faults, std::vector<std::string>{});
    ASSERT_GE(captured.samples.size(), written.size());
    std::size_t differing = 0;
    for (std::size_t i = 0; i < written.size(); ++i) {
        // One step of a 16-bit sample is 1 / 32768, about 0.00003, so the tolerance of 0.000001
        // still catches a value that is off by one.
        differing += std::abs(captured.samples[i] - written[i] / 32768.0f) > 1e-6f;
    }
    EXPECT_EQ(differing, 0u);
}

// A microphone that sends nothing holds a read only until the stop flag is
// set: the read then ends without a buffer. Until then whole fragments come
// as the device delivers them, and a part of a fragment is not handed out.
TEST_F(PulseCapture, AReadWaitingOnASilentMicrophoneEndsWithoutABufferOnceStopIsSet) {
    auto stream = mic_capture_open(server(), std::nullopt);
    ASSERT_TRUE(stream) << stream.error().message();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    (*stream)->end_waits_on(stop);
    // Two fragments and a half, then nothing more.
    const std::vector<std::int16_t> written(800, 1000);
    // At 320 samples a fragment, the 800 samples split into 320 + 320 + 160. The two reads below
    // take the whole fragments and the third has to wait on the remaining 160.
    ASSERT_TRUE(daemon().write_microphone(written));
    Captured captured;
    const auto callback = keep_into(captured, 16000, 1);
    for (int n = 0; n < 2; ++n) {
        auto read = (*stream)->read(callback);
        ASSERT_TRUE(read) << read.error().message();
        EXPECT_FALSE(*read);
    }
    EXPECT_EQ(captured.buffers, 2u);

    // The flag may be set before or after this read begins to wait; both orders have to end it
    // without a buffer.
    auto waiting = std::async(std::launch::async, [&] { return (*stream)->read(callback); });
    stop->store(true);
    if (waiting.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        ADD_FAILURE() << "the read did not end at the stop";
        // Frees the read, so the test ends.
        const std::vector<std::int16_t> more(640, 0);
        (void)daemon().write_microphone(more);
    }
    // Taking the result also waits for the other thread to finish, so captured can be read here
    // without a race.
    auto read = waiting.get();
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_FALSE(*read);
    EXPECT_EQ(captured.buffers, 2u);
    EXPECT_EQ(captured.faults, std::vector<std::string>{});
}

TEST_F(PulseCapture, APreferredMicrophoneIsFoundByDescriptionAndAMissingOneFallsBackToTheDefault) {
    auto connection = pulse_context_connect(server());
    ASSERT_TRUE(connection);
    auto sources = pulse_list_sources(*connection);
    ASSERT_TRUE(sources);
    ASSERT_EQ(sources->size(), 2u);
    // The server lists the sink's monitor first and the microphone second.
    const std::string description = (*sources)[1].description;
    // If the description equalled the name, the first case below could pass through a match by
    // name.
    ASSERT_NE(description, "norv_test_mic");
    // The first value selects the microphone by its description; the second matches no source and
    // must end at the default, which is the same device.
    for (const auto& preferred : {description, std::string("Studio Mic")}) {
        auto stream = mic_capture_open(server(), preferred);
        ASSERT_TRUE(stream) << preferred << ": " << stream.error().message();
        EXPECT_EQ((*stream)->description(), "PulseAudio microphone norv_test_mic (16000 Hz, 1 ch)");
    }
}

// A requested format and what the stream must report after limiting it to 8000 to 192000 Hz and 1
// to 8 channels.
struct OpenCase {
    std::uint32_t rate;
    std::uint8_t channels;
    std::uint32_t opened_rate;
    std::size_t opened_channels;
    // 20 ms of 4-byte float samples at the opened format: 44100 / 50 = 882 frames * 1 channel * 4
    // bytes = 3528.
    std::size_t fragment_bytes;
};

TEST_F(PulseCapture, StreamsOpenWithinTheSupportedRatesAndChannelsAndReadTwentyMilliseconds) {
    // Besides formats that pass unchanged, the cases lie just outside or far beyond the limits:
    // 7999 Hz opens at 8000, 0 channels as 1, and 250000 Hz with 12 channels as 192000 Hz with 8.
    const std::vector<OpenCase> cases = {
        {48000, 2, 48000, 2, 7680},      {44100, 1, 44100, 1, 3528},    {7999, 1, 8000, 1, 640},
        {8000, 0, 8000, 1, 640},         {192000, 6, 192000, 6, 92160}, {48000, 7, 48000, 7, 26880},
        {250000, 12, 192000, 8, 122880},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz " + std::to_string(c.channels) + " ch");
        auto stream = pulse_record_open(server(), std::string(PulseDaemon::sink_monitor), "System audio",
                                        c.rate, c.channels, "the description");
        ASSERT_TRUE(stream) << stream.error().message();
        EXPECT_EQ((*stream)->rate(), c.opened_rate);
        EXPECT_EQ((*stream)->channels(), c.opened_channels);
        EXPECT_EQ((*stream)->fragment_bytes(), c.fragment_bytes);
        EXPECT_EQ((*stream)->description(), "the description");
        Captured captured;
        // The callback checks against the opened format, not the requested one, so a delivered
        // buffer must agree with what the stream reports.
        auto read = (*stream)->read(keep_into(captured, c.opened_rate, c.opened_channels));
        ASSERT_TRUE(read) << read.error().message();
        EXPECT_EQ(captured.buffers, 1u);
        EXPECT_EQ(captured.faults, std::vector<std::string>{});
    }
}

TEST_F(PulseCapture, OpeningADeviceTheServerDoesNotHaveFailsWithItsText) {
    auto stream =
        pulse_record_open(server(), std::string("norv_no_such_source"), "Microphone", 16000, 1, "x");
    ASSERT_FALSE(stream);
    EXPECT_EQ(stream.error().message(), "Audio backend error: No such entity");
}

TEST_F(PulseCapture, SystemAudioAsksForAReopenOnceTheDefaultOutputChanged) {
    // Taken before the open, so the time spent opening counts too and the lower bound of 2 s below
    // holds even for a slow open.
    const auto opened = Clock::now();
    auto stream = system_capture_open(server());
    ASSERT_TRUE(stream) << stream.error().message();
    auto other = daemon().load_module({"module-null-sink", "sink_name=norv_test_other"});
    ASSERT_TRUE(other) << other.error();
    ASSERT_TRUE(daemon().pactl({"set-default-sink", "norv_test_other"}));
    Captured captured;
    const auto callback = keep_into(captured, 48000, 2);
    ReopenReason reason;
    while (!reason && Clock::now() - opened < std::chrono::seconds(3)) {
        auto read = (*stream)->read(callback);
        ASSERT_TRUE(read) << read.error().message();
        reason = *read;
    }
    // The first check comes 2 s after the open.
    EXPECT_GE(Clock::now() - opened, std::chrono::seconds(2));
    EXPECT_EQ(reason, "default output changed to norv_test_other");
    EXPECT_EQ(captured.faults, std::vector<std::string>{});
    // Makes the usual sink the default again before the other one is unloaded, as the other tests
    // expect.
    EXPECT_TRUE(daemon().pactl({"set-default-sink", std::string(PulseDaemon::sink)}));
    EXPECT_TRUE(daemon().unload_module(*other));
}

// The output watch keeps the query connection it opened with and learns of
// the change from the server's event: the same client, and no other, is
// connected after the check.
TEST_F(PulseCapture, SystemAudioSeesTheChangedDefaultOutputOverTheConnectionItOpenedWith) {
    auto stream = system_capture_open(server());
    ASSERT_TRUE(stream) << stream.error().message();
    // The stream's recording connection is filtered out, which leaves the connection that watches
    // the default output.
    const auto watching = norv_query_clients(daemon());
    EXPECT_EQ(watching.size(), 1u);
    auto other = daemon().load_module({"module-null-sink", "sink_name=norv_test_other"});
    ASSERT_TRUE(other) << other.error();
    ASSERT_TRUE(daemon().pactl({"set-default-sink", "norv_test_other"}));
    Captured captured;
    EXPECT_EQ(read_until_reopen(**stream, captured), "default output changed to norv_test_other");
    EXPECT_EQ(captured.faults, std::vector<std::string>{});
    // Equal indices mean the same connection. One that had been closed and reopened would appear
    // under a new index.
    EXPECT_EQ(norv_query_clients(daemon()), watching);
    EXPECT_TRUE(daemon().pactl({"set-default-sink", std::string(PulseDaemon::sink)}));
    EXPECT_TRUE(daemon().unload_module(*other));
}

// A query connection the server dropped is made again, and what changed
// meanwhile is asked for.
TEST_F(PulseCapture, SystemAudioConnectsItsWatchAgainWhenTheServerDroppedIt) {
    auto stream = system_capture_open(server());
    ASSERT_TRUE(stream) << stream.error().message();
    const auto watching = norv_query_clients(daemon());
    ASSERT_EQ(watching.size(), 1u);
    ASSERT_TRUE(drop_client(server(), static_cast<std::uint32_t>(std::stoul(watching.front()))));
    auto other = daemon().load_module({"module-null-sink", "sink_name=norv_test_other"});
    ASSERT_TRUE(other) << other.error();
    // The default changes while the old watch connection is gone, so its event cannot arrive
    // there. The change is noticed only if the new connection asks for the current default.
    ASSERT_TRUE(daemon().pactl({"set-default-sink", "norv_test_other"}));
    Captured captured;
    EXPECT_EQ(read_until_reopen(**stream, captured), "default output changed to norv_test_other");
    const auto now_watching = norv_query_clients(daemon());
    EXPECT_EQ(now_watching.size(), 1u);
    // There is again one query connection, but under another index, which shows that it was made
    // anew.
    EXPECT_NE(now_watching, watching);
    EXPECT_TRUE(daemon().pactl({"set-default-sink", std::string(PulseDaemon::sink)}));
    EXPECT_TRUE(daemon().unload_module(*other));
}

// The stream's own connection lost: the read waiting for the server ends
// with the failure, so that the capture loop opens a new stream.
TEST_F(PulseCapture, AReadFailsOnceTheServerDroppedTheStreamsConnection) {
    auto stream = mic_capture_open(server(), std::string(PulseDaemon::microphone));
    ASSERT_TRUE(stream) << stream.error().message();
    // The microphone's query connection is closed by now.
    const auto clients = own_clients(daemon());
    // One client is left, so the connection dropped next is certain to be the stream's own.
    ASSERT_EQ(clients.size(), 1u);
    ASSERT_TRUE(drop_client(server(), static_cast<std::uint32_t>(std::stoul(clients.front()))));
    Captured captured;
    // Nothing was written to the microphone, so the read can end only through the lost connection,
    // and no buffer may have been delivered.
    auto read = (*stream)->read(keep_into(captured, PulseDaemon::microphone_rate, 1));
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().message().starts_with("Audio backend error: read failed: "))
        << read.error().message();
    EXPECT_EQ(captured.buffers, 0u);
}

TEST_F(PulseCapture, OpenersOpenAFreshStreamEachTime) {
    // An opener keeps the server and the device choice, and a call to it does the actual opening.
    // The first stream is closed at the end of its loop pass, before the second call.
    CaptureOpener opener = system_capture_opener(server());
    for (int i = 0; i < 2; ++i) {
        auto stream = opener();
        ASSERT_TRUE(stream) << stream.error().message();
        EXPECT_EQ((*stream)->description(), "PulseAudio monitor norv_test_sink.monitor (48000 Hz, 2 ch)");
    }
    CaptureOpener mic = mic_capture_opener(server(), std::string("norv_test_mic"));
    auto stream = mic();
    ASSERT_TRUE(stream) << stream.error().message();
    EXPECT_EQ((*stream)->description(), "PulseAudio microphone norv_test_mic (16000 Hz, 1 ch)");
}

TEST(PulseCaptureWithoutServer, FailuresCarryTheServersErrorInsideTheSourcesOwnKind) {
    auto folder = test::socket_folder("norv-nothing");
    ASSERT_TRUE(folder) << folder.error();
    // The folder exists but holds no socket named native, so connecting fails for want of a
    // server.
    const std::string nowhere = "unix:" + (*folder / "native").string();
    auto system = system_capture_open(nowhere);
    auto mic = mic_capture_opener(nowhere, std::nullopt)();
    // Removed before the assertions, because a failing ASSERT returns at once and would leave the
    // folder behind.
    std::filesystem::remove_all(*folder);
    ASSERT_FALSE(system);
    // The kind names the source that failed, while the message keeps the backend's text behind the
    // source's own prefix.
    EXPECT_EQ(system.error().kind(), AudioError::Kind::SystemAudioUnavailable);
    EXPECT_TRUE(system.error().message().starts_with(
        "System audio capture is unavailable: Audio backend error: cannot connect to the audio server"))
        << system.error().message();
    ASSERT_FALSE(mic);
    EXPECT_EQ(mic.error().kind(), AudioError::Kind::MicrophoneUnavailable);
    EXPECT_TRUE(mic.error().message().starts_with(
        "Microphone input is unavailable: Audio backend error: cannot connect to the audio server"))
        << mic.error().message();
}

TEST(PulseCaptureWithoutServer, SystemAudioOnAServerThatNeverAnswersTimesOut) {
    test::SilentServer silent;
    ASSERT_TRUE(silent.listening());
    const auto before = Clock::now();
    auto stream = system_capture_open(silent.server());
    // The connection attempt is given 3 s; the bound leaves half a second for scheduling and would
    // catch a second full wait.
    EXPECT_LT(Clock::now() - before, std::chrono::milliseconds(3500));
    ASSERT_FALSE(stream);
    EXPECT_EQ(stream.error().message(),
              "System audio capture is unavailable: Audio backend error: audio server connection timed out");
}

// The same daemon without its microphone, so the null sink's monitor is the one source left.
class PulseCaptureWithoutMicrophone : public test::PulseDaemonSuite<false> {};

TEST_F(PulseCaptureWithoutMicrophone, OnlyMonitorSourcesMeanNoInputDevice) {
    auto stream = mic_capture_open(server(), std::nullopt);
    ASSERT_FALSE(stream);
    // The monitor must not be taken as a fallback input, since it would record the system's output
    // instead of a voice.
    EXPECT_EQ(stream.error().message(), "Microphone input is unavailable: no input device found");
}

TEST_F(PulseCaptureWithoutMicrophone, NoOutputDeviceMeansNoSystemAudio) {
    // Unloading by module name removes the null sink and its monitor with it.
    ASSERT_TRUE(daemon().pactl({"unload-module", "module-null-sink"}));
    auto stream = system_capture_open(server());
    ASSERT_FALSE(stream);
    EXPECT_EQ(stream.error().message(), "System audio capture is unavailable: no output device found");
    // Loads the sink again under its usual name and makes it the default, so that the suite's
    // daemon is as it was before.
    EXPECT_TRUE(daemon().load_module({"module-null-sink", "sink_name=" + std::string(PulseDaemon::sink)}));
    EXPECT_TRUE(daemon().pactl({"set-default-sink", std::string(PulseDaemon::sink)}));
}

}  // namespace
}  // namespace norv
