// The stream probe against a private sound server: real recording clients
// (parecord) started with the properties a meeting application would give
// its stream.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>

#include "brund-support/spawn.h"
#include "brund-test/wait.h"
#include "norv-detect/probes.h"
#include "pulse_daemon.h"

namespace norv {
namespace {

using namespace std::chrono_literals;
using test::PulseDaemon;

class PulseStreams : public test::PulseDaemonSuite<> {
protected:
    // A parecord client recording `device`, its context given `properties`
    // (PULSE_PROP_OVERRIDE: they win over what the client sets itself).
    brund::Child recorder(std::string_view device, std::string properties) {
        brund::SpawnOptions options;
        options.program = "/usr/bin/parecord";
        options.arguments = {"--server=" + daemon().server(),
                             "--device=" + std::string(device),
                             "--raw",
                             "--format=s16le",
                             "--rate=16000",
                             "--channels=1"};
        options.environment = {"PATH=/usr/bin:/bin", "HOME=" + (daemon().folder() / "home").string(),
                               "XDG_RUNTIME_DIR=" + (daemon().folder() / "runtime").string(),
                               "PULSE_RUNTIME_PATH=" + (daemon().folder() / "runtime").string(),
                               "PULSE_PROP_OVERRIDE=" + properties};
        options.output = brund::Stdio::null();
        options.error_output = brund::Stdio::null();
        options.death_signal = SIGKILL;
        auto child = brund::spawn(options);
        EXPECT_TRUE(child) << (child ? "" : child.error().message());
        return std::move(*child);
    }

    // The probe's streams once one of them has `name` among its names.
    static std::vector<RecordingStream> streams_with(PulseStreamSource& source, std::string_view name) {
        std::vector<RecordingStream> streams;
        const bool seen = brund::test::wait_until([&] {
            streams = source.recording_streams();
            return std::ranges::any_of(
                streams, [&](const auto& s) { return std::ranges::find(s.names, name) != s.names.end(); });
        });
        EXPECT_TRUE(seen) << "no stream named " << name;
        return streams;
    }

    static const RecordingStream* named(const std::vector<RecordingStream>& streams, std::string_view name) {
        for (const auto& s : streams) {
            if (std::ranges::find(s.names, name) != s.names.end()) return &s;
        }
        return nullptr;
    }
};

TEST_F(PulseStreams, AMicrophoneRecorderIsReportedWithItsExecutableFirst) {
    PulseStreamSource source(static_cast<std::uint32_t>(::getpid()), daemon().server());
    auto zoom = recorder(PulseDaemon::microphone,
                         "application.process.binary=zoom application.name=Zoom application.icon_name=''");
    const auto streams = streams_with(source, "zoom");
    const auto* stream = named(streams, "zoom");
    ASSERT_NE(stream, nullptr);
    ASSERT_TRUE(stream->pid);
    EXPECT_EQ(*stream->pid, static_cast<std::uint32_t>(zoom.pid()));
    // The executable's path, the binary, then the stream's application name (parecord sets its
    // own on the stream); the empty icon name and the absent ids leave no gap.
    EXPECT_EQ(stream->names, (std::vector<std::string>{"/usr/bin/pacat", "zoom", "parecord"}));
}

TEST_F(PulseStreams, MonitorRecordersAndOwnStreamsAreLeftOut) {
    auto screen = recorder(PulseDaemon::sink_monitor, "application.process.binary=screen-recorder");
    auto mic = recorder(PulseDaemon::microphone, "application.process.binary=mic-recorder");
    PulseStreamSource source(static_cast<std::uint32_t>(::getpid()), daemon().server());
    const auto streams = streams_with(source, "mic-recorder");
    // Give the monitor recorder the same chance to show: it is also a source output by now.
    ASSERT_TRUE(brund::test::wait_until([&] {
        auto listed = daemon().pactl({"list", "short", "source-outputs"});
        return listed && std::ranges::count(*listed, '\n') >= 3;  // the daemon's own listener too
    }));
    const auto again = source.recording_streams();
    EXPECT_NE(named(again, "mic-recorder"), nullptr);
    EXPECT_EQ(named(again, "screen-recorder"), nullptr);

    // The same client seen as this program's own stream is not reported.
    PulseStreamSource as_own(static_cast<std::uint32_t>(mic.pid()), daemon().server());
    const auto own = as_own.recording_streams();
    EXPECT_EQ(named(own, "mic-recorder"), nullptr);
}

TEST_F(PulseStreams, ProcessIdPropertyIsParsedStrictly) {
    PulseStreamSource source(static_cast<std::uint32_t>(::getpid()), daemon().server());
    const struct {
        const char* value;
        std::optional<std::uint32_t> pid;
    } cases[] = {
        {"' 4242 '", 4242u},          {"+4242", 4242u},     {"-1", std::nullopt}, {"12a", std::nullopt},
        {"4294967296", std::nullopt}, {"''", std::nullopt},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string binary = "pid-case-" + std::to_string(n++);
        auto client = recorder(PulseDaemon::microphone, std::string("application.process.id=") + c.value +
                                                            " application.process.binary=" + binary);
        const auto streams = streams_with(source, binary);
        const auto* stream = named(streams, binary);
        ASSERT_NE(stream, nullptr) << c.value;
        EXPECT_EQ(stream->pid, c.pid) << c.value;
        // No process 4242 here, and no pid means no path: the binary comes first.
        EXPECT_EQ(stream->names.front(), binary) << c.value;
    }
}

TEST_F(PulseStreams, AStalledServerGivesNothingAndTheNextCallConnectsAgain) {
    PulseStreamSource source(static_cast<std::uint32_t>(::getpid()), daemon().server());
    auto client = recorder(PulseDaemon::microphone, "application.process.binary=stall-check");
    streams_with(source, "stall-check");
    daemon().pause();
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(source.recording_streams().empty());
    const auto took = std::chrono::steady_clock::now() - before;
    daemon().resume();
    EXPECT_GE(took, 1900ms);
    EXPECT_LT(took, 10s);
    streams_with(source, "stall-check");
}

TEST(PulseStreamsWithoutServer, NoServerAndASilentServerGiveEmptyLists) {
    const auto folder = test::socket_folder("norv-nopulse");
    ASSERT_TRUE(folder);
    PulseStreamSource absent(1, "unix:" + (*folder / "native").string());
    EXPECT_TRUE(absent.recording_streams().empty());
    EXPECT_TRUE(absent.recording_streams().empty());
    std::filesystem::remove_all(*folder);

    test::SilentServer silent;
    ASSERT_TRUE(silent.listening());
    PulseStreamSource hung(1, silent.server());
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(hung.recording_streams().empty());
    EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);
}

}  // namespace
}  // namespace norv
