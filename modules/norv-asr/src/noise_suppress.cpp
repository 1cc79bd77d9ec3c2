#include "norv-asr/noise_suppress.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace norv {

namespace {

constexpr std::size_t piece_length = 163840;
constexpr std::size_t compact_after = 65536;
constexpr float largest_float = std::numeric_limits<float>::max();

void refresh_stored_floor(NoiseSuppressor& s) {
    std::fill(s.stored_floor.begin(), s.stored_floor.end(), std::numeric_limits<float>::infinity());
    for (const auto& minimum : s.stored_minima)
        for (std::size_t i = 0; i < s.bins; ++i)
            if (minimum[i] < s.stored_floor[i]) s.stored_floor[i] = minimum[i];  // NaN never compares less
}

// The frame's H output samples into `out`.
void process_frame(NoiseSuppressor& s, const float* frame, float* out) {
    const std::size_t N = s.frame;
    const std::size_t H = s.hop;
    const std::size_t R = s.bins;
    const NoiseSuppressorConfig& config = s.config;
    for (std::size_t k = 0; k < N; ++k) s.windowed[k] = frame[k] * s.window[k];
    complex_dft_forward(s.dft, s.windowed, s.zero, s.spectrum_re, s.spectrum_im);

    const float weight = 1.5f * config.strength;
    for (std::size_t i = 0; i < R; ++i) {
        const float re = s.spectrum_re[i], im = s.spectrum_im[i];
        const float p = re * re + im * im;
        s.smoothed_power[i] = s.first_frame ? p : 0.8f * s.smoothed_power[i] + 0.2f * p;
        const float smoothed = s.smoothed_power[i];
        if (smoothed < s.running_minimum[i]) s.running_minimum[i] = smoothed;  // NaN leaves it
        const float noise = std::min(s.running_minimum[i], s.stored_floor[i]);
        const float g = std::min(1.0f - weight * noise / std::max(p, 1e-12f), 1.0f);
        s.gains[i] = (1.0f - config.gain_smoothing) * std::max(config.gain_floor, g) +
                     config.gain_smoothing * s.gains[i];
        s.last_gains[i] = s.gains[i];
    }

    s.first_frame = false;
    if (++s.subwindow_count == config.subwindow_frames) {
        s.stored_minima.push_back(s.running_minimum);
        std::fill(s.running_minimum.begin(), s.running_minimum.end(), largest_float);
        while (s.stored_minima.size() > config.subwindows) s.stored_minima.pop_front();
        s.subwindow_count = 0;
        refresh_stored_floor(s);
    }

    // Mirrored bins take the same gain; the Nyquist bin is scaled once.
    s.spectrum_re[0] *= s.gains[0];
    s.spectrum_im[0] *= s.gains[0];
    for (std::size_t j = 1; j < R; ++j) {
        s.spectrum_re[j] *= s.gains[j];
        s.spectrum_im[j] *= s.gains[j];
        if (j < N - j) {
            s.spectrum_re[N - j] *= s.gains[j];
            s.spectrum_im[N - j] *= s.gains[j];
        }
    }
    complex_dft_inverse(s.dft, s.spectrum_re, s.spectrum_im, s.inverse_re, s.inverse_im);

    float* acc = s.accumulator.data();
    for (std::size_t k = 0; k < N; ++k) acc[k] += s.inverse_re[k] * s.window[k];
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
    auto dft = complex_dft_new(N);
    if (!dft) return std::nullopt;
    NoiseSuppressor s;
    s.dft = std::move(*dft);
    s.frame = N;
    s.hop = N / 2;
    s.bins = N / 2 + 1;
    s.window.resize(N);
    for (std::size_t k = 0; k < N; ++k)
        s.window[k] = (1.0f - std::cos(static_cast<float>(k) * 6.2831855f / static_cast<float>(N))) * 0.5f;
    s.norm.resize(s.hop);
    for (std::size_t k = 0; k < s.hop; ++k)
        s.norm[k] = std::max(s.window[k] * s.window[k] + s.window[k + s.hop] * s.window[k + s.hop], 1e-6f);
    s.accumulator.assign(N, 0.0f);
    s.smoothed_power.assign(s.bins, 0.0f);
    s.running_minimum.assign(s.bins, largest_float);
    s.stored_floor.assign(s.bins, std::numeric_limits<float>::infinity());
    s.gains.assign(s.bins, 1.0f);
    for (auto* work : {&s.windowed, &s.zero, &s.spectrum_re, &s.spectrum_im, &s.inverse_re, &s.inverse_im})
        work->assign(N, 0.0f);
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
    if (samples.empty()) return {};
    auto state = noise_suppressor_new(config);
    if (!state) return std::vector<float>(samples.begin(), samples.end());
    std::vector<float> output;
    output.reserve(samples.size());
    for (std::size_t start = 0; start < samples.size(); start += piece_length) {
        const std::vector<float> piece = noise_suppress_push(
            *state, samples.subspan(start, std::min(piece_length, samples.size() - start)));
        output.insert(output.end(), piece.begin(), piece.end());
    }
    const std::vector<float> rest = noise_suppress_flush(*state);
    output.insert(output.end(), rest.begin(), rest.end());
    return output;
}

}  // namespace norv
