// Attenuation of steady background noise by a short-time spectral gain:
// Hann-windowed frames, a noise floor by minimum statistics, per-bin gains
// between a floor and 1 smoothed over time, weighted overlap-add. The output
// keeps the input's length and alignment. Synchronous CPU work for a
// blocking worker; no shared state.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "norv-asr/real_dft.h"

namespace norv {

struct NoiseSuppressorConfig {
    std::size_t frame_len = 512;        // N; even and at least 4
    std::size_t subwindow_frames = 16;  // frames per minimum-tracking sub-window; not 0
    std::size_t subwindows = 6;         // finished sub-window minima kept; not 0
    float gain_floor = 0.18f;
    float strength = 1.4f;  // the noise estimate is weighted by 1.5 x strength
    float gain_smoothing = 0.6f;
};

// Hop H = N / 2, bins R = N / 2 + 1.
struct NoiseSuppressor {
    RealDft dft;
    std::vector<float> window;     // periodic Hann, N
    std::vector<float> synthesis;  // the window over N, which also undoes the inverse's scale
    std::vector<float> norm;       // overlap normaliser, H
    std::vector<float> pending;
    std::vector<float> accumulator;  // N
    std::vector<float> power;        // of the current frame
    std::vector<float> smoothed_power;
    std::vector<float> running_minimum;
    std::deque<std::vector<float>> stored_minima;  // oldest first
    // The element-wise minimum of stored_minima, NaN passed over (infinity
    // when none): the same floor as scanning them every frame.
    std::vector<float> stored_floor;
    std::vector<float> gains;
    DftSamples windowed, inverse;   // N
    DftSpectrum spectrum;           // R
    std::vector<float> hop_output;  // H
    std::vector<float> tail_frame;  // N
    std::vector<float> last_gains;
    NoiseSuppressorConfig config;
    std::size_t frame = 0;  // N
    std::size_t hop = 0;    // H
    std::size_t bins = 0;   // R
    std::size_t read_position = 0;
    std::size_t subwindow_count = 0;
    std::size_t pushed = 0;
    std::size_t output = 0;
    bool first_frame = true;
};

// Nothing when frame_len is odd or below 4, or subwindow_frames or
// subwindows is 0.
std::optional<NoiseSuppressor> noise_suppressor_new(const NoiseSuppressorConfig& config);

// Output that became available: H samples per complete frame.
std::vector<float> noise_suppress_push(NoiseSuppressor& state, std::span<const float> samples);

// The rest of the output, so that all output equals all input in length.
std::vector<float> noise_suppress_flush(NoiseSuppressor& state);

// One frame of N samples in, H output samples back.
std::vector<float> noise_suppress_frame(NoiseSuppressor& state, std::span<const float> frame);

// The whole track, same length. A configuration noise_suppressor_new refuses
// gives a copy of the input.
std::vector<float> noise_suppress_track(std::span<const float> samples, const NoiseSuppressorConfig& config);

// The same, written over `samples` itself: each hop's output replaces input
// that no later frame reads. A refused configuration leaves them as they are.
void noise_suppress_in_place(std::span<float> samples, const NoiseSuppressorConfig& config);

}  // namespace norv
