// Stand-ins for the sound server in capture tests: capture streams that play
// a script (buffers, reopen requests, failures, hangs), an opener that hands
// them out in turn, an Env whose log lines the test reads, and small signal
// helpers.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "brund-support/env.h"
#include "norv-audio/capture.h"
#include "norv-audio/wav.h"

namespace norv::test {

using Clock = std::chrono::steady_clock;

// ---- log lines --------------------------------------------------------------

// An Env whose log lines are kept (any thread may log).
class LogCapture {
public:
    LogCapture() : lines_(std::make_shared<Lines>()) {}

    brund::Env env() const {
        return brund::Env::for_test().with_log_sink([lines = lines_](const brund::LogEvent& event) {
            std::lock_guard lock(lines->mutex);
            lines->events.push_back(event);
        });
    }

    std::vector<brund::LogEvent> events() const {
        std::lock_guard lock(lines_->mutex);
        return lines_->events;
    }
    // The messages of the given level, in order.
    std::vector<std::string> messages(brund::LogLevel level) const {
        std::vector<std::string> out;
        for (const auto& event : events())
            if (event.level == level) out.push_back(event.message);
        return out;
    }
    // The messages that start with `prefix`, any level.
    std::vector<std::string> starting_with(std::string_view prefix) const {
        std::vector<std::string> out;
        for (const auto& event : events())
            if (event.message.starts_with(prefix)) out.push_back(event.message);
        return out;
    }

private:
    struct Lines {
        std::mutex mutex;
        std::vector<brund::LogEvent> events;
    };
    std::shared_ptr<Lines> lines_;
};

// ---- signals ------------------------------------------------------------------

// `frames` frames of a sine of `frequency` Hz, the same on every channel.
inline std::vector<float> sine(double frequency, double amplitude, std::size_t frames, std::uint32_t rate,
                               std::size_t channels = 1, std::size_t first_frame = 0) {
    std::vector<float> samples(frames * channels);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(first_frame + i) / rate;
        const auto value = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * frequency * t));
        for (std::size_t c = 0; c < channels; ++c) samples[i * channels + c] = value;
    }
    return samples;
}

inline double rms(std::span<const float> samples) {
    if (samples.empty()) return 0;
    double sum = 0;
    for (float s : samples) sum += static_cast<double>(s) * s;
    return std::sqrt(sum / static_cast<double>(samples.size()));
}

// Frequency of a steady tone from its rising zero crossings, placed between
// samples by linear interpolation. Periods far from the typical one are gaps
// or jumps (a player that fell behind on a loaded machine: silence filled in,
// or samples skipped) and are left out, so a short drop-out does not move the
// pitch.
inline double tone_frequency(std::span<const float> samples, std::uint32_t rate) {
    std::vector<double> rising;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        if (samples[i - 1] < 0 && samples[i] >= 0) {
            const double a = samples[i - 1];
            const double b = samples[i];
            rising.push_back(static_cast<double>(i - 1) + a / (a - b));
        }
    }
    if (rising.size() < 3) return 0;
    std::vector<double> periods;
    for (std::size_t i = 1; i < rising.size(); ++i) periods.push_back(rising[i] - rising[i - 1]);
    std::vector<double> sorted = periods;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2),
                     sorted.end());
    const double typical = sorted[sorted.size() / 2];
    double total = 0;
    std::size_t kept = 0;
    for (double period : periods) {
        if (period > 0.75 * typical && period < 1.25 * typical) {
            total += period;
            ++kept;
        }
    }
    return kept == 0 ? 0 : static_cast<double>(kept) * rate / total;
}

// Level of a steady tone: the median RMS of its 20 ms blocks that carry
// sound, so a short drop-out does not pull it down.
inline double tone_level(std::span<const float> samples, std::uint32_t rate) {
    const std::size_t block = std::max<std::size_t>(rate / 50, 1);
    std::vector<double> levels;
    for (std::size_t at = 0; at + block <= samples.size(); at += block) {
        const double level = rms(samples.subspan(at, block));
        if (level > 0.01) levels.push_back(level);
    }
    if (levels.empty()) return 0;
    std::nth_element(levels.begin(), levels.begin() + static_cast<std::ptrdiff_t>(levels.size() / 2),
                     levels.end());
    return levels[levels.size() / 2];
}

// Every sample of a mono WAV file as floats; fails the test when it does not
// read.
inline std::vector<float> read_track(const std::filesystem::path& path) {
    auto reader = WavReader::open(path);
    EXPECT_TRUE(reader) << (reader ? "" : reader.error().message());
    if (!reader) return {};
    auto samples = reader->read_float_frames(reader->frames());
    EXPECT_TRUE(samples) << (samples ? "" : samples.error().message());
    return samples ? std::move(*samples) : std::vector<float>{};
}

// ---- scripted streams -----------------------------------------------------------

// What one read of a scripted stream does.
struct Buffer {
    std::vector<float> samples;
    std::size_t channels = 1;
    std::uint32_t rate = 16000;
    std::optional<double> start;
};
struct Reopen {
    std::string reason;
};
struct Fail {
    std::string text;  // becomes a Backend error
};
// Sets the stop flag, then reads as an idle device would (no buffer).
struct SetStop {};
// Blocks until the script's release() (or `limit`), then delivers `then`
// if there is one, as a device that woke up again would.
// GCC 12 at -O3 takes the implicit move of `then` for a read of a value it cannot see set: a false positive.
#ifndef __clang__
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
struct Hang {
    std::chrono::milliseconds limit{10'000};
    std::optional<Buffer> then;
};
#ifndef __clang__
#pragma GCC diagnostic pop
#endif
struct Throw {};
using Step = std::variant<Buffer, Reopen, Fail, SetStop, Hang, Throw>;

// How an open goes: a stream playing these steps, or this error.
struct OpenStream {
    std::string description;
    std::vector<Step> steps;
};
using Open = std::variant<OpenStream, AudioError>;

// Everything a scripted opener does and its streams see, shared with the
// test: the opens still to come, counts and times, the stop flag the
// SetStop step sets, and the release of hanging reads.
struct Script {
    std::mutex mutex;
    std::deque<Open> opens;                 // guarded by mutex
    std::vector<Clock::time_point> opened;  // when each open was asked for; guarded by mutex
    std::atomic<int> reads{0};
    std::atomic<int> buffers{0};
    std::atomic<int> live_streams{0};
    std::shared_ptr<std::atomic<bool>> stop_flag = std::make_shared<std::atomic<bool>>(false);
    std::string opener_thread_name;  // guarded by mutex
    // Read steps after the script ran out: an idle device, one empty read
    // every few milliseconds.
    std::chrono::milliseconds idle_read{2};

    std::mutex hang_mutex;
    std::condition_variable hang_released;
    bool released = false;  // guarded by hang_mutex

    void release() {
        {
            std::lock_guard lock(hang_mutex);
            released = true;
        }
        hang_released.notify_all();
    }
    int open_count() {
        std::lock_guard lock(mutex);
        return static_cast<int>(opened.size());
    }
    std::vector<Clock::time_point> open_times() {
        std::lock_guard lock(mutex);
        return opened;
    }
};

class ScriptedStream : public CaptureStream {
public:
    ScriptedStream(std::shared_ptr<Script> script, OpenStream plan)
        : script_(std::move(script)), description_(std::move(plan.description)) {
        for (auto& step : plan.steps) steps_.push_back(std::move(step));
        ++script_->live_streams;
    }
    ~ScriptedStream() override { --script_->live_streams; }

    AudioResult<ReopenReason> read(const CaptureCallback& callback) override {
        ++script_->reads;
        if (steps_.empty()) {
            std::this_thread::sleep_for(script_->idle_read);
            return ReopenReason{};
        }
        Step step = std::move(steps_.front());
        steps_.pop_front();
        if (auto* buffer = std::get_if<Buffer>(&step)) {
            callback(CaptureBuffer{buffer->start, buffer->samples, buffer->channels, buffer->rate});
            ++script_->buffers;
            return ReopenReason{};
        }
        if (auto* reopen = std::get_if<Reopen>(&step)) return ReopenReason(reopen->reason);
        if (auto* fail = std::get_if<Fail>(&step)) return std::unexpected(AudioError::backend(fail->text));
        if (std::holds_alternative<SetStop>(step)) {
            script_->stop_flag->store(true);
            return ReopenReason{};
        }
        if (auto* hang = std::get_if<Hang>(&step)) {
            std::unique_lock lock(script_->hang_mutex);
            script_->hang_released.wait_for(lock, hang->limit, [&] { return script_->released; });
            lock.unlock();
            if (hang->then) {
                const Buffer& buffer = *hang->then;
                callback(CaptureBuffer{buffer.start, buffer.samples, buffer.channels, buffer.rate});
                ++script_->buffers;
            }
            return ReopenReason{};
        }
        throw std::runtime_error("scripted failure");
    }
    std::string description() const override { return description_; }

private:
    std::shared_ptr<Script> script_;
    std::string description_;
    std::deque<Step> steps_;
};

// Hands out the script's opens in order; once they ran out every open fails
// with "no more streams".
inline CaptureOpener scripted_opener(std::shared_ptr<Script> script) {
    return [script]() -> AudioResult<std::unique_ptr<CaptureStream>> {
        std::optional<Open> next;
        {
            std::lock_guard lock(script->mutex);
            script->opened.push_back(Clock::now());
            char name[16] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            script->opener_thread_name = name;
            if (!script->opens.empty()) {
                next = std::move(script->opens.front());
                script->opens.pop_front();
            }
        }
        if (!next) return std::unexpected(AudioError::backend("no more streams"));
        if (auto* error = std::get_if<AudioError>(&*next)) return std::unexpected(std::move(*error));
        return std::make_unique<ScriptedStream>(script, std::get<OpenStream>(std::move(*next)));
    };
}

// Buffers of `frames_each` frames of a sine, stamped back to back from
// `start` (every one when `stamped`).
inline std::vector<Step> sine_buffers(std::size_t count, std::size_t frames_each, std::uint32_t rate,
                                      std::size_t channels, double start, double frequency = 440.0,
                                      double amplitude = 0.5) {
    std::vector<Step> steps;
    for (std::size_t i = 0; i < count; ++i) {
        steps.push_back(Buffer{sine(frequency, amplitude, frames_each, rate, channels, i * frames_each),
                               channels, rate, start + static_cast<double>(i * frames_each) / rate});
    }
    return steps;
}

// Waits for `condition` up to `limit`, checking every millisecond.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
    const auto deadline = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace norv::test
