// Removal of the loudspeaker's echo from the microphone track, with the
// sound-output track as the reference: a coarse delay estimate, then a
// partitioned-block frequency-domain adaptive filter with a residual-echo
// post-filter. Both tracks are mono 16 kHz. Synchronous CPU work for a
// blocking worker; no shared state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "norv-asr/real_dft.h"

namespace norv {

struct FdaecConfig {
    std::size_t block_len = 128;  // B, samples per block and hop; 0 is taken as 1
    std::size_t partitions = 16;  // P, filter partitions; 0 is taken as 1
    float step_size = 0.4f;
    float regularization = 0.001f;  // added to the reference power in the step
    float power_smoothing = 0.9f;   // weight of the old reference power
    float echo_weight = 1.5f;       // weight of the echo power in the post-filter gain
    float gain_floor = 0.1f;
    float gain_smoothing = 0.6f;    // clamped to [0, 0.99] where used
    float divergence_ratio = 4.0f;  // error/microphone energy above which the filter resets
    bool post_filter = true;
};

// The canceller's state. Every signal is real, so a spectrum is its
// M = N / 2 + 1 bins from 0 to N / 2 (N = 2B); the others mirror them. The
// filter and the reference history are kept as separate real and imaginary
// parts, which the per-bin loops read without shuffling; `spectrum` is the
// transform's interleaved side.
struct Fdaec {
    RealDft dft;
    std::vector<std::vector<float>> filter_re, filter_im;        // W_0 .. W_(P-1)
    std::vector<std::vector<float>> reference_re, reference_im;  // ring of the last P frame spectra
    std::vector<std::vector<float>> reference_bin_power;         // |X|^2 of each stored spectrum
    std::vector<float> power;                                    // M
    std::vector<float> previous_block;                           // B
    std::vector<float> gain;                                     // M
    std::vector<float> echo_re, echo_im, error_re, error_im, step_re, step_im;  // M
    std::vector<float> reference_power;                         // this block's sum over the stored spectra
    DftSamples frame, echo_signal, constrained, output_signal;  // N
    DftSpectrum spectrum;                                       // M
    std::vector<const float*> sum_terms;  // per partition, the arrays a per-bin sum reads
    FdaecConfig config;
    std::size_t block = 0;       // B
    std::size_t size = 0;        // N
    std::size_t bins = 0;        // M
    std::size_t partitions = 0;  // P
    std::size_t ring = 0;        // slot of the newest reference spectrum
    // Sums of the squared microphone samples processed and of the output
    // samples written. Kept in double: a track of an hour has 57.6 million
    // samples, far past what a float sum can still add to.
    double input_energy = 0;
    double output_energy = 0;
    // Blocks whose error outgrew the microphone and reset the filter.
    std::size_t divergence_resets = 0;
};

// Nothing only when the transform cannot be made, which does not happen.
std::optional<Fdaec> fdaec_new(const FdaecConfig& config);

// Runs the canceller over `mic` with the reference `aligned` already aligned
// to it (missing reference samples count as 0); exactly mic.size() samples
// back. The state carries over between calls.
std::vector<float> fdaec_process(Fdaec& state, std::span<const float> mic, std::span<const float> aligned);

// The same into `out`, which holds mic.size() samples and may be the very
// memory of `mic`: a block's output is written after its input is read.
void fdaec_process_into(Fdaec& state, std::span<const float> mic, std::span<const float> aligned,
                        std::span<float> out);

// How many samples later the echo arrives in `mic` than in `reference`,
// searched within max_lag_ms on 8-sample means of at most 60 s; the default
// delay when there is no clear peak or too little data.
std::int64_t echo_delay_estimate(std::span<const float> mic, std::span<const float> reference,
                                 std::int64_t max_lag_ms, std::int64_t default_delay, double sample_rate);

// Why echo cancellation gave no track; the caller keeps the microphone
// track as it was.
enum class EchoDecline {
    EmptyTrack,              // the microphone or the reference track is empty
    EmptyWindow,             // offset and lag leave no samples to look at
    SilentReference,         // the reference's first window has an RMS of at most 1e-4
    NoCanceller,             // the filter state could not be made
    SilentAlignedReference,  // the aligned reference is silent over the microphone track
    LouderOutput,            // the result has more energy than the microphone track
};

// The microphone track without the echo of `reference`, exactly mic.size()
// samples. offset_ms is the expected delay of the echo in the microphone
// track; max_lag_ms the half-width of the delay search. The callers pass
// step size 0.4 and a maximum lag of 750 ms.
std::expected<std::vector<float>, EchoDecline> echo_cancel_tracks(std::span<const float> mic,
                                                                  std::span<const float> reference,
                                                                  std::int64_t offset_ms, float step_size,
                                                                  std::int64_t max_lag_ms);

// The same over a track the caller owns, in place, with no second
// full-length buffer. The reference may be a levelled track: it is heard as
// reference[i] / reference_gain (1: as it is). Every decline leaves `mic` as
// it was except LouderOutput, which comes only once the whole track has been
// written: the caller then reads the track again.
std::expected<void, EchoDecline> echo_cancel_in_place(std::span<float> mic, std::span<const float> reference,
                                                      float reference_gain, std::int64_t offset_ms,
                                                      float step_size, std::int64_t max_lag_ms);

}  // namespace norv
