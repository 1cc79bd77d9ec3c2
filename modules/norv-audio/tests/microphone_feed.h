// A test's voice for the private sound server's microphone: a sine written
// into its FIFO in real time from a thread of its own.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <thread>
#include <vector>

#include "brund-support/unique_fd.h"
#include "pulse_daemon.h"

namespace norv::test {

// Empties the microphone's FIFO of what an earlier feed left in it, so a new
// recording does not begin with old samples.
inline void drain_microphone(const PulseDaemon& daemon) {
    brund::UniqueFd fifo(::open((daemon.folder() / "mic.fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    char buffer[4096];
    while (fifo && ::read(fifo.get(), buffer, sizeof buffer) > 0) {
    }
}

// Feeds the server's microphone in real time, 20 ms at a time, from its own
// thread: a sine of the given level, or nothing while paused.
class MicrophoneFeed {
public:
    enum class Start { feeding, paused };

    MicrophoneFeed(const PulseDaemon& daemon, double frequency, double amplitude,
                   Start start = Start::feeding)
        : fifo_((drain_microphone(daemon),
                 ::open((daemon.folder() / "mic.fifo").c_str(), O_WRONLY | O_CLOEXEC))),
          frequency_(frequency),
          amplitude_(amplitude),
          paused_(start == Start::paused),
          thread_([this] { run(); }) {}
    ~MicrophoneFeed() {
        done_ = true;
        thread_.join();
    }
    void pause() { paused_ = true; }
    void resume() { paused_ = false; }
    bool open() const { return fifo_.get() >= 0; }

private:
    void run() {
        std::vector<std::int16_t> block(320);
        std::uint64_t position = 0;
        auto next = std::chrono::steady_clock::now();
        while (!done_) {
            next += std::chrono::milliseconds(20);
            std::this_thread::sleep_until(next);
            if (paused_ || fifo_.get() < 0) continue;
            for (auto& sample : block) {
                sample = static_cast<std::int16_t>(
                    std::lround(amplitude_ * 32767.0 *
                                std::sin(2 * std::numbers::pi * frequency_ * position++ / 16000.0)));
            }
            const auto* bytes = reinterpret_cast<const char*>(block.data());
            std::size_t left = block.size() * sizeof(std::int16_t);
            while (left > 0) {
                const ssize_t n = ::write(fifo_.get(), bytes, left);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) return;
                bytes += n;
                left -= static_cast<std::size_t>(n);
            }
        }
    }

    brund::UniqueFd fifo_;
    double frequency_;
    double amplitude_;
    std::atomic<bool> paused_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

}  // namespace norv::test
