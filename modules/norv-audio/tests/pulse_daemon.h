// A private PulseAudio server for tests, never the user's: its own folder
// under the temporary folder holds its home, runtime folder, socket, log and
// the microphone's FIFO.
//
//   - sink "norv_test_sink" (null sink, 48000 Hz, 2 ch) is the default
//     output; its monitor "norv_test_sink.monitor" is what system audio
//     records, and play()/play_wav() play into it;
//   - source "norv_test_mic" (pipe source, s16le 16000 Hz, 1 ch) is the
//     default input; write_microphone() feeds it. Nothing is captured from it
//     while nobody writes, as with a hung device.
//
// start() returns once the server answers on its socket. The destructor ends
// and reaps the server and removes the folder; the kernel kills the server
// too if the test process dies first. Spawn helpers from the thread that
// started the daemon (the test's main thread).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "brund-support/spawn.h"
#include "brund-support/unique_fd.h"

namespace norv::test {

// A fresh folder under the temporary folder, short enough for a socket in
// it: a Unix socket path has room for 107 bytes.
inline std::expected<std::filesystem::path, std::string> socket_folder(std::string_view prefix) {
    std::filesystem::path base = std::filesystem::temp_directory_path();
    if (base.string().size() > 60) base = "/tmp";
    std::string pattern = (base / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
        return std::unexpected(std::string("mkdtemp: ") + std::strerror(errno));
    return std::filesystem::path(pattern);
}

class PulseDaemon {
public:
    static constexpr std::string_view sink = "norv_test_sink";
    static constexpr std::string_view sink_monitor = "norv_test_sink.monitor";
    static constexpr std::string_view microphone = "norv_test_mic";
    static constexpr std::uint32_t sink_rate = 48000;
    static constexpr std::uint32_t sink_channels = 2;
    static constexpr std::uint32_t microphone_rate = 16000;

    struct Options {
        // Without it the server has no source but the sink's monitor.
        bool with_microphone = true;
    };

    // The running server, or why it did not start (with the end of its log).
    static std::expected<std::unique_ptr<PulseDaemon>, std::string> start(Options options) {
        std::unique_ptr<PulseDaemon> daemon(new PulseDaemon);
        if (auto made = daemon->make_folder(); !made) return std::unexpected(made.error());
        daemon->write_script(options);
        if (auto started = daemon->spawn_server(); !started) return std::unexpected(started.error());
        if (auto ready = daemon->wait_until_ready(); !ready) return std::unexpected(ready.error());
        if (auto prompt = daemon->make_sink_prompt(); !prompt) return std::unexpected(prompt.error());
        return daemon;
    }
    static std::expected<std::unique_ptr<PulseDaemon>, std::string> start() { return start(Options{}); }

    PulseDaemon(const PulseDaemon&) = delete;
    PulseDaemon& operator=(const PulseDaemon&) = delete;

    ~PulseDaemon() {
        listener_.reset();
        if (server_process_) {
            (void)server_process_->kill(SIGTERM);
            (void)server_process_->kill(SIGCONT);  // a paused server must wake to end
            auto ended = server_process_->wait_for(std::chrono::seconds(2));
            if (!ended || !*ended) (void)server_process_->kill(SIGKILL);
            server_process_.reset();  // reaps it
        }
        if (!folder_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(folder_, ignored);
        }
    }

    const std::filesystem::path& folder() const { return folder_; }
    // The libpulse server string of this daemon.
    const std::string& server() const { return server_; }
    std::filesystem::path socket_path() const { return folder_ / "native"; }
    pid_t pid() const { return server_process_ ? server_process_->pid() : -1; }

    // Writes signed 16-bit samples into the microphone's FIFO; blocks while
    // the pipe is full (the server drains it as it reads).
    std::expected<void, std::string> write_microphone(std::span<const std::int16_t> samples) const {
        brund::UniqueFd fifo(::open((folder_ / "mic.fifo").c_str(), O_WRONLY | O_CLOEXEC));
        if (!fifo) return std::unexpected(std::string("open mic.fifo: ") + std::strerror(errno));
        const auto* bytes = reinterpret_cast<const char*>(samples.data());
        std::size_t left = samples.size_bytes();
        while (left > 0) {
            const ssize_t n = ::write(fifo.get(), bytes, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return std::unexpected(std::string("write mic.fifo: ") + std::strerror(errno));
            bytes += n;
            left -= static_cast<std::size_t>(n);
        }
        return {};
    }

    // Writes as much of the samples as the FIFO takes now and drops the rest:
    // for nudging a capture that is about to stop, since the server stops
    // draining the pipe once nothing records and a blocking write would hang.
    std::expected<std::size_t, std::string> offer_microphone(std::span<const std::int16_t> samples) const {
        brund::UniqueFd fifo(::open((folder_ / "mic.fifo").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
        if (!fifo) return std::unexpected(std::string("open mic.fifo: ") + std::strerror(errno));
        const auto* bytes = reinterpret_cast<const char*>(samples.data());
        std::size_t left = samples.size_bytes();
        std::size_t written = 0;
        while (left > 0) {
            const ssize_t n = ::write(fifo.get(), bytes + written, left);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            if (n <= 0) return std::unexpected(std::string("write mic.fifo: ") + std::strerror(errno));
            written += static_cast<std::size_t>(n);
            left -= static_cast<std::size_t>(n);
        }
        return written;
    }

    // Starts playing interleaved 32-bit float samples into `target_sink` in
    // real time; the player ends when they are played (wait for it), or is
    // killed when the returned Child goes. The server is handed up to 2 s
    // ahead, so a player that a loaded machine keeps waiting leaves no gaps.
    std::expected<brund::Child, std::string> play(std::span<const float> samples, std::uint32_t rate,
                                                  std::uint32_t channels,
                                                  std::string_view target_sink = sink) const {
        const auto file = folder_ / ("play-" + std::to_string(++played_) + ".raw");
        {
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(samples.data()),
                      static_cast<std::streamsize>(samples.size_bytes()));
            if (!out) return std::unexpected("cannot write " + file.string());
        }
        brund::UniqueFd input(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
        if (!input) return std::unexpected("cannot open " + file.string());
        return tool("/usr/bin/pacat",
                    {"--server=" + server_, "--playback", "--raw", "--latency-msec=2000",
                     "--device=" + std::string(target_sink), "--format=float32le",
                     "--rate=" + std::to_string(rate), "--channels=" + std::to_string(channels)},
                    input.get());
    }

    // As play(), for a WAV file.
    std::expected<brund::Child, std::string> play_wav(const std::filesystem::path& wav,
                                                      std::string_view target_sink = sink) const {
        return tool("/usr/bin/paplay",
                    {"--server=" + server_, "--device=" + std::string(target_sink), wav.string()}, -1);
    }

    // Starts a parec client that records `device` as 32-bit floats in
    // fragments of `latency_msec` and throws them away, until the returned
    // Child goes.
    std::expected<brund::Child, std::string> record(std::string_view device, std::uint32_t rate,
                                                    std::uint32_t channels, int latency_msec) const {
        return tool("/usr/bin/parec",
                    {"--server=" + server_, "--device=" + std::string(device), "--raw",
                     "--latency-msec=" + std::to_string(latency_msec), "--format=float32le",
                     "--rate=" + std::to_string(rate), "--channels=" + std::to_string(channels)},
                    -1, brund::Stdio::null());
    }

    // Runs pactl against this server (at most 5 s); its standard output, or
    // why it failed with its error output.
    std::expected<std::string, std::string> pactl(std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(), "--server=" + server_);
        const auto errors = folder_ / "pactl.err";
        brund::UniqueFd error_file(::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        brund::SpawnOptions options;
        options.program = "/usr/bin/pactl";
        options.arguments = arguments;
        options.environment = environment();
        options.output = brund::Stdio::pipe();
        options.error_output = error_file ? brund::Stdio::from_fd(error_file.get()) : brund::Stdio::null();
        auto child = brund::spawn(options);
        if (!child) return std::unexpected(child.error().message());
        std::string output;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(child->output().get(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            output.append(buffer, static_cast<std::size_t>(n));
        }
        auto status = child->wait_for(std::chrono::seconds(5));
        if (!status || !*status) return std::unexpected("pactl did not finish");
        if (!(*status)->success()) {
            return std::unexpected("pactl " + (*status)->text() + ": " + slurp(errors));
        }
        return output;
    }

    // Loads a module at run time; its index, for unload_module.
    std::expected<std::string, std::string> load_module(std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(), "load-module");
        auto output = pactl(std::move(arguments));
        if (!output) return output;
        return output->substr(0, output->find('\n'));
    }
    std::expected<void, std::string> unload_module(const std::string& index) const {
        auto output = pactl({"unload-module", index});
        if (!output) return std::unexpected(output.error());
        return {};
    }

    // Stops the server in its tracks: it keeps its socket but answers
    // nothing until resume().
    void pause() const { (void)server_process_->kill(SIGSTOP); }
    void resume() const { (void)server_process_->kill(SIGCONT); }

    std::string log() const { return slurp(folder_ / "daemon.log"); }

private:
    PulseDaemon() = default;

    std::expected<void, std::string> make_folder() {
        auto folder = socket_folder("norv-pulse");
        if (!folder) return std::unexpected(folder.error());
        folder_ = *folder;
        server_ = "unix:" + socket_path().string();
        for (const char* sub : {"home", "runtime", "state", "config"}) {
            std::filesystem::create_directory(folder_ / sub);
        }
        return {};
    }

    void write_script(const Options& options) const {
        std::ofstream script(folder_ / "daemon.pa", std::ios::trunc);
        script << "load-module module-null-sink sink_name=" << sink << " rate=" << sink_rate
               << " channels=" << sink_channels << "\n"
               << "set-default-sink " << sink << "\n";
        if (options.with_microphone) {
            script << "load-module module-pipe-source source_name=" << microphone
                   << " file=" << folder_.string() << "/mic.fifo format=s16le rate=" << microphone_rate
                   << " channels=1\n"
                   << "set-default-source " << microphone << "\n";
        }
        // Last: once the socket answers, everything above is in place.
        script << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << socket_path().string()
               << "\n";
    }

    // What the server and the tools see: this folder only, no session bus,
    // no display.
    std::vector<std::string> environment() const {
        return {"PATH=/usr/bin:/bin",
                "HOME=" + (folder_ / "home").string(),
                "XDG_RUNTIME_DIR=" + (folder_ / "runtime").string(),
                "XDG_CONFIG_HOME=" + (folder_ / "config").string(),
                "PULSE_RUNTIME_PATH=" + (folder_ / "runtime").string(),
                "PULSE_STATE_PATH=" + (folder_ / "state").string(),
                "PULSE_SERVER=" + server_,
                "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (folder_ / "no-bus").string()};
    }

    std::expected<void, std::string> spawn_server() {
        brund::SpawnOptions options;
        options.program = "/usr/bin/pulseaudio";
        options.arguments = {"-n",
                             "--daemonize=no",
                             "--exit-idle-time=-1",
                             "--disallow-exit",
                             "--use-pid-file=no",
                             "--realtime=no",
                             "--high-priority=no",
                             "--log-level=info",
                             "--log-target=file:" + (folder_ / "daemon.log").string(),
                             "-F",
                             (folder_ / "daemon.pa").string()};
        options.environment = environment();
        options.death_signal = SIGKILL;
        auto child = brund::spawn(options);
        if (!child) return std::unexpected(child.error().message());
        server_process_ = std::make_unique<brund::Child>(std::move(*child));
        return {};
    }

    std::expected<void, std::string> wait_until_ready() const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = socket_path().string();
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        while (std::chrono::steady_clock::now() < deadline) {
            if (auto ended = server_process_->try_wait(); !ended || *ended) {
                return std::unexpected("pulseaudio ended at start: " + log());
            }
            brund::UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
            if (probe &&
                ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
                return {};
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return std::unexpected("pulseaudio did not answer within 5 s: " + log());
    }

    // An idle null sink renders 2 s ahead, so a stream that starts to
    // record its monitor waits up to 2 s for the first data. A listener on
    // the monitor that asks for a short latency, and a restart of the sink
    // once it listens, keep the sink rendering in 20 ms steps as a sound
    // card would.
    std::expected<void, std::string> make_sink_prompt() {
        auto listener =
            tool("/usr/bin/parec",
                 {"--server=" + server_, "--device=" + std::string(sink_monitor), "--raw",
                  "--latency-msec=20", "--format=float32le", "--rate=" + std::to_string(sink_rate),
                  "--channels=" + std::to_string(sink_channels)},
                 -1, brund::Stdio::null());
        if (!listener) return std::unexpected(listener.error());
        listener_ = std::make_unique<brund::Child>(std::move(*listener));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (;;) {
            auto outputs = pactl({"list", "short", "source-outputs"});
            if (!outputs) return std::unexpected(outputs.error());
            if (!outputs->empty()) break;
            if (std::chrono::steady_clock::now() > deadline) {
                return std::unexpected("the monitor's listener did not connect: " + log());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        for (const char* suspended : {"1", "0"}) {
            if (auto done = pactl({"suspend-sink", std::string(sink), suspended}); !done) {
                return std::unexpected(done.error());
            }
        }
        return {};
    }

    std::expected<brund::Child, std::string> tool(std::string program, std::vector<std::string> arguments,
                                                  int input,
                                                  brund::Stdio error_output = brund::Stdio::inherit()) const {
        brund::SpawnOptions options;
        options.program = std::move(program);
        options.arguments = std::move(arguments);
        options.environment = environment();
        options.input = input >= 0 ? brund::Stdio::from_fd(input) : brund::Stdio::null();
        options.output = brund::Stdio::null();
        options.error_output = error_output;
        auto child = brund::spawn(options);
        if (!child) return std::unexpected(child.error().message());
        return std::move(*child);
    }

    static std::string slurp(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::filesystem::path folder_;
    std::string server_;
    std::unique_ptr<brund::Child> server_process_;
    std::unique_ptr<brund::Child> listener_;
    mutable int played_ = 0;
};

// A Unix socket that lets clients connect and never says a word: a server
// that hangs before the handshake. Connections stay in its backlog.
class SilentServer {
public:
    SilentServer() {
        auto folder = socket_folder("norv-silent");
        if (!folder) return;
        folder_ = *folder;
        const std::string path = (folder_ / "native").string();
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        socket_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!socket_ ||
            ::bind(socket_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(socket_.get(), 16) != 0) {
            socket_.reset();
        }
    }
    ~SilentServer() {
        socket_.reset();
        std::error_code ignored;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    bool listening() const { return static_cast<bool>(socket_); }
    std::string server() const { return "unix:" + (folder_ / "native").string(); }

private:
    std::filesystem::path folder_;
    brund::UniqueFd socket_;
};

// A fixture whose suite shares one daemon: started before its first test,
// ended after its last. A test that changes the server's state puts it
// back. Each test fails at once when the daemon did not start.
template <bool WithMicrophone = true>
class PulseDaemonSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        auto started = PulseDaemon::start(PulseDaemon::Options{.with_microphone = WithMicrophone});
        if (started) {
            daemon_ = std::move(*started);
        } else {
            start_error_ = started.error();
        }
    }
    static void TearDownTestSuite() { daemon_.reset(); }
    void SetUp() override { ASSERT_TRUE(daemon_) << start_error_; }

    static PulseDaemon& daemon() { return *daemon_; }
    static std::optional<std::string> server() { return daemon_->server(); }

private:
    static inline std::unique_ptr<PulseDaemon> daemon_;
    static inline std::string start_error_;
};

}  // namespace norv::test
