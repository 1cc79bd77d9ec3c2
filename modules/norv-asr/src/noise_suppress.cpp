#include "norv-asr/noise_suppress.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "avx2_clones.h"

namespace norv {

namespace {

constexpr std::size_t compact_after = 65536;
constexpr float largest_float = std::numeric_limits<float>::max();

void refresh_stored_floor(NoiseSuppressor& s) {
    float* __restrict floor = s.stored_floor.data();
    std::fill_n(floor, s.bins, std::numeric_limits<float>::infinity());
    for (const auto& stored : s.stored_minima) {
        const float* __restrict minimum = stored.data();
        for (std::size_t i = 0; i < s.bins; ++i)
            floor[i] = minimum[i] < floor[i] ? minimum[i] : floor[i];  // NaN never compares less
    }
}

// The frame's H output samples into `out`, which may be the frame's own
// first H samples: the frame is read before any output is written.
// An AVX2 copy for processors that have it, as in the echo canceller.
NORV_AVX2_CLONES void process_frame(NoiseSuppressor& s, const float* frame, float* out) {
    const std::size_t N = s.frame;
    const std::size_t H = s.hop;
    const std::size_t R = s.bins;
    const NoiseSuppressorConfig& config = s.config;
    for (std::size_t k = 0; k < N; ++k) s.windowed[k] = frame[k] * s.window[k];
    s.dft.forward(s.windowed.data(), s.spectrum.data());

    // Split into simple passes over the bins so that each one vectorises.
    const float weight = 1.5f * config.strength;
    const float smoothing = config.gain_smoothing;
    const float floor = config.gain_floor;
    float* __restrict power = s.power.data();
    float* __restrict smoothed = s.smoothed_power.data();
    float* __restrict minimum = s.running_minimum.data();
    float* __restrict gains = s.gains.data();
    const float* __restrict stored = s.stored_floor.data();
    // Interleaved (re, im) pairs.
    float* __restrict spectrum = reinterpret_cast<float*>(s.spectrum.data());
    for (std::size_t i = 0; i < R; ++i)
        power[i] = spectrum[2 * i] * spectrum[2 * i] + spectrum[2 * i + 1] * spectrum[2 * i + 1];
    if (s.first_frame)
        std::copy_n(power, R, smoothed);
    else
        for (std::size_t i = 0; i < R; ++i) smoothed[i] = 0.8f * smoothed[i] + 0.2f * power[i];
    for (std::size_t i = 0; i < R; ++i) {
        minimum[i] = smoothed[i] < minimum[i] ? smoothed[i] : minimum[i];  // NaN leaves it
        const float noise = stored[i] < minimum[i] ? stored[i] : minimum[i];
        const float divisor = power[i] < 1e-12f ? 1e-12f : power[i];
        const float raw = 1.0f - weight * noise / divisor;
        const float g = 1.0f < raw ? 1.0f : raw;
        const float floored = floor < g ? g : floor;
        gains[i] = (1.0f - smoothing) * floored + smoothing * gains[i];
    }
    std::copy_n(gains, R, s.last_gains.data());

    s.first_frame = false;
    if (++s.subwindow_count == config.subwindow_frames) {
        s.stored_minima.push_back(s.running_minimum);
        std::fill(s.running_minimum.begin(), s.running_minimum.end(), largest_float);
        while (s.stored_minima.size() > config.subwindows) s.stored_minima.pop_front();
        s.subwindow_count = 0;
        refresh_stored_floor(s);
    }

    // The mirrored bins of the real frame take the same gains implicitly.
    for (std::size_t j = 0; j < R; ++j) {
        spectrum[2 * j] *= gains[j];
        spectrum[2 * j + 1] *= gains[j];
    }
    s.dft.inverse(s.spectrum.data(), s.inverse.data());

    float* acc = s.accumulator.data();
    for (std::size_t k = 0; k < N; ++k) acc[k] += s.inverse[k] * s.synthesis[k];
    for (std::size_t k = 0; k < H; ++k) out[k] = acc[k] / s.norm[k];
    std::copy(acc + H, acc + N, acc);
    std::fill(acc + (N - H), acc + N, 0.0f);
}

// Advances past one hop and drops the consumed prefix once it is long.
void advance(NoiseSuppressor& s) {
    s.read_position += std::min(s.hop, s.pending.size() - s.read_position);
    if (s.read_position > compact_after) {
        s.pending.erase(s.pending.begin(), s.pending.begin() + static_cast<std::ptrdiff_t>(s.read_position));
        s.read_position = 0;
    }
}

void emit(NoiseSuppressor& s, const float* frame, std::vector<float>& result) {
    const std::size_t start = result.size();
    result.resize(start + s.hop);
    process_frame(s, frame, result.data() + start);
    const std::size_t take = std::min(s.hop, s.pushed - s.output);
    result.resize(start + take);
    s.output += take;
}

}  // namespace

std::optional<NoiseSuppressor> noise_suppressor_new(const NoiseSuppressorConfig& config) {
    const std::size_t N = config.frame_len;
    if (N < 4 || N % 2 != 0 || config.subwindow_frames == 0 || config.subwindows == 0) return std::nullopt;
    auto dft = RealDft::make(N);
    if (!dft) return std::nullopt;
    NoiseSuppressor s;
    s.dft = std::move(*dft);
    s.frame = N;
    s.hop = N / 2;
    s.bins = N / 2 + 1;
    s.window.resize(N);
    for (std::size_t k = 0; k < N; ++k)
        s.window[k] = (1.0f - std::cos(static_cast<float>(k) * 6.2831855f / static_cast<float>(N))) * 0.5f;
    s.synthesis.resize(N);
    for (std::size_t k = 0; k < N; ++k) s.synthesis[k] = s.window[k] / static_cast<float>(N);
    s.norm.resize(s.hop);
    for (std::size_t k = 0; k < s.hop; ++k)
        s.norm[k] = std::max(s.window[k] * s.window[k] + s.window[k + s.hop] * s.window[k + s.hop], 1e-6f);
    s.accumulator.assign(N, 0.0f);
    s.power.assign(s.bins, 0.0f);
    s.smoothed_power.assign(s.bins, 0.0f);
    s.running_minimum.assign(s.bins, largest_float);
    s.stored_floor.assign(s.bins, std::numeric_limits<float>::infinity());
    s.gains.assign(s.bins, 1.0f);
    s.windowed.assign(N, 0.0f);
    s.inverse.assign(N, 0.0f);
    s.spectrum.assign(s.bins, {});
    s.hop_output.assign(s.hop, 0.0f);
    s.tail_frame.assign(N, 0.0f);
    s.last_gains.assign(s.bins, 0.0f);
    s.config = config;
    return s;
}

std::vector<float> noise_suppress_frame(NoiseSuppressor& state, std::span<const float> frame) {
    std::vector<float> out(state.hop);
    std::vector<float> padded;
    if (frame.size() < state.frame) {
        // A short frame is taken as zero-padded rather than read past its end.
        padded.assign(state.frame, 0.0f);
        std::copy(frame.begin(), frame.end(), padded.begin());
        frame = padded;
    }
    process_frame(state, frame.data(), out.data());
    return out;
}

std::vector<float> noise_suppress_push(NoiseSuppressor& state, std::span<const float> samples) {
    state.pending.insert(state.pending.end(), samples.begin(), samples.end());
    state.pushed += samples.size();
    std::vector<float> result;
    result.reserve((state.pending.size() - state.read_position) / state.hop * state.hop);
    while (state.pending.size() - state.read_position >= state.frame) {
        // Processed in place, before the hop may drop the consumed prefix;
        // the frame's samples are the same either way.
        emit(state, state.pending.data() + state.read_position, result);
        advance(state);
    }
    return result;
}

std::vector<float> noise_suppress_flush(NoiseSuppressor& state) {
    std::vector<float> result;
    std::vector<float> frame(state.frame);
    while (state.output < state.pushed) {
        std::fill(frame.begin(), frame.end(), 0.0f);
        const std::size_t available = std::min(state.pending.size() - state.read_position, state.frame);
        std::copy_n(state.pending.begin() + static_cast<std::ptrdiff_t>(state.read_position), available,
                    frame.begin());
        advance(state);
        emit(state, frame.data(), result);
    }
    return result;
}

std::vector<float> noise_suppress_track(std::span<const float> samples, const NoiseSuppressorConfig& config) {
    std::vector<float> output(samples.begin(), samples.end());
    noise_suppress_in_place(output, config);
    return output;
}

void noise_suppress_in_place(std::span<float> samples, const NoiseSuppressorConfig& config) {
    if (samples.empty()) return;
    auto state = noise_suppressor_new(config);
    if (!state) return;
    NoiseSuppressor& s = *state;
    const std::size_t n = samples.size();
    // The frames push and flush would see: frame k starts at k H, those
    // running past the end zero-padded; frame k's output replaces samples
    // [k H, k H + H), which frames after k no longer read.
    for (std::size_t start = 0; start < n; start += s.hop) {
        float* here = samples.data() + start;
        if (n - start >= s.frame) {
            process_frame(s, here, here);
            continue;
        }
        std::fill(s.tail_frame.begin(), s.tail_frame.end(), 0.0f);
        std::copy(here, samples.data() + n, s.tail_frame.begin());
        process_frame(s, s.tail_frame.data(), s.hop_output.data());
        std::copy_n(s.hop_output.begin(), std::min(s.hop, n - start), here);
    }
}

}  // namespace norv
