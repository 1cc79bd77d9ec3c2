#include "norv-asr/echo_cancel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "avx2_clones.h"
#include "dsp_saturate.h"

namespace norv {

using dsp::saturating_add;
using dsp::saturating_int64;
using dsp::saturating_mul;
using dsp::saturating_sub;
using dsp::signed_length;

namespace {

constexpr std::size_t run_length = 163840;      // 10.24 s, a multiple of the block
constexpr std::int64_t search_window = 960000;  // 60 s

float clamp_unit(float value) {
    return std::clamp(value, -1.0f, 1.0f);
}

// Eight partial sums over whole groups of eight products, then the rest one
// by one: the same order every time, and a sum that vectorises.
[[gnu::always_inline]] inline float dot(const float* a, const float* b, std::size_t count) {
    std::array<float, 8> partial{};
    const std::size_t whole = count / 8 * 8;
    for (std::size_t g = 0; g < whole; g += 8)
        for (std::size_t l = 0; l < 8; ++l) partial[l] += a[g + l] * b[g + l];
    float sum = partial[0];
    for (std::size_t l = 1; l < 8; ++l) sum += partial[l];
    for (std::size_t i = whole; i < count; ++i) sum += a[i] * b[i];
    return sum;
}

// Eight bins or eight lags side by side, in the processor's vectors.
using Lanes = float __attribute__((vector_size(32)));

[[gnu::always_inline]] inline float sum_of_squares(const float* values, std::size_t count) {
    return dot(values, values, count);
}

}  // namespace

std::optional<Fdaec> fdaec_new(const FdaecConfig& config) {
    const std::size_t block = std::max<std::size_t>(config.block_len, 1);
    const std::size_t size = 2 * block;
    const std::size_t partitions = std::max<std::size_t>(config.partitions, 1);
    auto dft = RealDft::make(size);
    if (!dft) return std::nullopt;
    const std::size_t bins = dft->bins();
    Fdaec state;
    state.dft = std::move(*dft);
    const std::vector<float> zeros(bins, 0.0f);
    for (auto* history : {&state.filter_re, &state.filter_im, &state.reference_re, &state.reference_im,
                          &state.reference_bin_power})
        history->assign(partitions, zeros);
    for (auto* work : {&state.power, &state.echo_re, &state.echo_im, &state.error_re, &state.error_im,
                       &state.step_re, &state.step_im, &state.reference_power})
        *work = zeros;
    state.gain.assign(bins, 1.0f);
    state.previous_block.assign(block, 0.0f);
    for (auto* signal : {&state.frame, &state.echo_signal, &state.constrained, &state.output_signal})
        signal->assign(size, 0.0f);
    state.spectrum.assign(bins, {});
    state.sum_terms.assign(4 * partitions, nullptr);
    state.config = config;
    state.block = block;
    state.size = size;
    state.bins = bins;
    state.partitions = partitions;
    state.ring = partitions - 1;  // the first block writes slot 0
    return state;
}

std::vector<float> fdaec_process(Fdaec& s, std::span<const float> mic, std::span<const float> aligned) {
    std::vector<float> output(mic.size(), 0.0f);
    fdaec_process_into(s, mic, aligned, output);
    return output;
}

// The per-bin loops are most of the time beside the transforms: an AVX2 copy
// runs them eight bins at a time where the processor has it. Without FMA
// contraction either copy rounds every product and sum the same way.
NORV_AVX2_CLONES void fdaec_process_into(Fdaec& s, std::span<const float> mic, std::span<const float> aligned,
                                         std::span<float> output) {
    const std::size_t n = mic.size();
    const std::size_t B = s.block;
    const std::size_t N = s.size;
    const std::size_t M = s.bins;
    const std::size_t P = s.partitions;
    const FdaecConfig& config = s.config;
    // The inverse transform leaves its result N times too large.
    const float unscale = 1.0f / static_cast<float>(N);
    float* x = s.frame.data();
    // The transform's side, as interleaved (re, im) pairs.
    float* __restrict spectrum = reinterpret_cast<float*>(s.spectrum.data());
    float* __restrict yr = s.echo_re.data();
    float* __restrict yi = s.echo_im.data();
    float* __restrict er = s.error_re.data();
    float* __restrict ei = s.error_im.data();
    for (std::size_t h = 0; h < n; h += B) {
        const std::size_t count = std::min(B, n - h);

        // Overlap-save frame: the previous reference block, then this one.
        std::copy(s.previous_block.begin(), s.previous_block.end(), x);
        const std::size_t present = aligned.size() > h ? std::min(count, aligned.size() - h) : 0;
        if (present > 0) std::copy_n(aligned.data() + h, present, x + B);
        std::fill(x + B + present, x + N, 0.0f);
        std::copy(x + B, x + N, s.previous_block.begin());

        s.ring = (s.ring + 1) % P;
        s.dft.forward(x, s.spectrum.data());
        {
            float* __restrict xr = s.reference_re[s.ring].data();
            float* __restrict xi = s.reference_im[s.ring].data();
            float* __restrict xp = s.reference_bin_power[s.ring].data();
            for (std::size_t k = 0; k < M; ++k) {
                xr[k] = spectrum[2 * k];
                xi[k] = spectrum[2 * k + 1];
                xp[k] = xr[k] * xr[k] + xi[k] * xi[k];
            }
        }

        // Echo spectrum; W_0 pairs with the newest reference spectrum. Eight
        // bins at a time, their sums held over all partitions; each bin still
        // adds its partitions in order.
        for (std::size_t i = 0; i < P; ++i) {
            const std::size_t r = (s.ring + P - i) % P;
            s.sum_terms[4 * i] = s.filter_re[i].data();
            s.sum_terms[4 * i + 1] = s.filter_im[i].data();
            s.sum_terms[4 * i + 2] = s.reference_re[r].data();
            s.sum_terms[4 * i + 3] = s.reference_im[r].data();
        }
        const float* const* terms = s.sum_terms.data();
        constexpr std::size_t group = 8;
        std::size_t k0 = 0;
        for (; k0 + group <= M; k0 += group) {
            Lanes ar = {};
            Lanes ai = {};
            for (std::size_t i = 0; i < P; ++i) {
                Lanes wr, wi, xr, xi;
                std::memcpy(&wr, terms[4 * i] + k0, sizeof wr);
                std::memcpy(&wi, terms[4 * i + 1] + k0, sizeof wi);
                std::memcpy(&xr, terms[4 * i + 2] + k0, sizeof xr);
                std::memcpy(&xi, terms[4 * i + 3] + k0, sizeof xi);
                ar += wr * xr - wi * xi;
                ai += wr * xi + wi * xr;
            }
            std::memcpy(yr + k0, &ar, sizeof ar);
            std::memcpy(yi + k0, &ai, sizeof ai);
        }
        for (std::size_t k = k0; k < M; ++k) {
            float ar = 0.0f;
            float ai = 0.0f;
            for (std::size_t i = 0; i < P; ++i) {
                ar += terms[4 * i][k] * terms[4 * i + 2][k] - terms[4 * i + 1][k] * terms[4 * i + 3][k];
                ai += terms[4 * i][k] * terms[4 * i + 3][k] + terms[4 * i + 1][k] * terms[4 * i + 2][k];
            }
            yr[k] = ar;
            yi[k] = ai;
        }
        for (std::size_t k = 0; k < M; ++k) {
            spectrum[2 * k] = yr[k];
            spectrum[2 * k + 1] = yi[k];
        }
        s.dft.inverse(s.spectrum.data(), s.echo_signal.data());

        std::fill(x, x + B, 0.0f);
        for (std::size_t j = 0; j < count; ++j) x[B + j] = mic[h + j] - s.echo_signal[B + j] * unscale;
        std::fill(x + B + count, x + N, 0.0f);
        const float error_energy = sum_of_squares(x + B, count);
        const float mic_energy = sum_of_squares(mic.data() + h, count);
        s.input_energy += mic_energy;

        if (error_energy > config.divergence_ratio * mic_energy + 1e-9f) {
            for (std::size_t i = 0; i < P; ++i) {
                std::fill(s.filter_re[i].begin(), s.filter_re[i].end(), 0.0f);
                std::fill(s.filter_im[i].begin(), s.filter_im[i].end(), 0.0f);
            }
            // Element by element: `output` may be `mic` itself.
            for (std::size_t d = 0; d < count; ++d) output[h + d] = mic[h + d];
            s.output_energy += mic_energy;
            ++s.divergence_resets;
            continue;
        }

        s.dft.forward(x, s.spectrum.data());
        for (std::size_t k = 0; k < M; ++k) {
            er[k] = spectrum[2 * k];
            ei[k] = spectrum[2 * k + 1];
        }

        if (config.post_filter) {
            const float t = std::clamp(config.gain_smoothing, 0.0f, 0.99f);
            // A NaN floor holds nothing up.
            const float floor =
                std::isnan(config.gain_floor) ? -std::numeric_limits<float>::infinity() : config.gain_floor;
            const float echo_weight = config.echo_weight;
            float* __restrict gain = s.gain.data();
            for (std::size_t k = 0; k < M; ++k) {
                const float error_power = er[k] * er[k] + ei[k] * ei[k];
                const float q =
                    error_power / (echo_weight * (yr[k] * yr[k] + yi[k] * yi[k]) + error_power + 1e-12f);
                const float v = q < floor ? floor : q;
                gain[k] = gain[k] * t + (1.0f < v ? 1.0f : v) * (1.0f - t);
                spectrum[2 * k] = er[k] * gain[k];
                spectrum[2 * k + 1] = ei[k] * gain[k];
            }
            s.dft.inverse(s.spectrum.data(), s.output_signal.data());
            for (std::size_t d = 0; d < count; ++d)
                output[h + d] = clamp_unit(s.output_signal[B + d] * unscale);
        } else {
            // Written only now that the block cannot pass through unchanged:
            // `output` may be `mic` itself.
            for (std::size_t d = 0; d < count; ++d) output[h + d] = clamp_unit(x[B + d]);
        }
        s.output_energy += sum_of_squares(output.data() + h, count);

        // The stored spectra's power, eight bins at a time over all
        // partitions as for the echo; each bin sums its slots in order.
        const float smoothing = config.power_smoothing;
        float* __restrict sum = s.reference_power.data();
        for (std::size_t j = 0; j < P; ++j) s.sum_terms[j] = s.reference_bin_power[j].data();
        k0 = 0;
        for (; k0 + group <= M; k0 += group) {
            Lanes total = {};
            for (std::size_t j = 0; j < P; ++j) {
                Lanes xp;
                std::memcpy(&xp, terms[j] + k0, sizeof xp);
                total += xp;
            }
            std::memcpy(sum + k0, &total, sizeof total);
        }
        for (std::size_t k = k0; k < M; ++k) {
            float total = 0.0f;
            for (std::size_t j = 0; j < P; ++j) total += terms[j][k];
            sum[k] = total;
        }
        const float regularization = config.regularization;
        // The step carries the inverse transform's 1 / N, so the gradient
        // comes back from it at scale.
        const float step_size = config.step_size * unscale;
        float* __restrict power = s.power.data();
        float* __restrict sr = s.step_re.data();
        float* __restrict si = s.step_im.data();
        for (std::size_t k = 0; k < M; ++k) {
            power[k] = smoothing * power[k] + (1.0f - smoothing) * sum[k];
            const float denominator = power[k] + regularization;
            sr[k] = er[k] * step_size / denominator;
            si[k] = ei[k] * step_size / denominator;
        }

        float* __restrict constrained = s.constrained.data();
        for (std::size_t j = 0; j < P; ++j) {
            const std::size_t r = (s.ring + P - j) % P;
            const float* __restrict xr = s.reference_re[r].data();
            const float* __restrict xi = s.reference_im[r].data();
            // The conjugate reference times the step.
            for (std::size_t k = 0; k < M; ++k) {
                spectrum[2 * k] = xr[k] * sr[k] + xi[k] * si[k];
                spectrum[2 * k + 1] = xr[k] * si[k] - xi[k] * sr[k];
            }
            s.dft.inverse(s.spectrum.data(), constrained);
            // The gradient constraint: only a causal, B-long filter update.
            std::fill(constrained + B, constrained + N, 0.0f);
            s.dft.forward(constrained, s.spectrum.data());
            float* __restrict wr = s.filter_re[j].data();
            float* __restrict wi = s.filter_im[j].data();
            for (std::size_t k = 0; k < M; ++k) {
                wr[k] += spectrum[2 * k];
                wi[k] += spectrum[2 * k + 1];
            }
        }
    }
}

namespace {

// For each shift s of `lanes` (at most 8) shifts from s0, |dot(moving + s,
// fixed, k - s)|, summed exactly as dot() sums it: eight partial sums over
// whole groups of eight, added in order, then the rest one by one. The
// shifts share the loads of `fixed` and the groups they all have, so the
// search reads its means once per eight lags instead of once per lag.
NORV_AVX2_CLONES void shifted_scores(const float* fixed, const float* moving, std::int64_t k, std::int64_t s0,
                                     std::size_t lanes, float* out) {
    constexpr std::size_t most = 8;
    Lanes partial[most] = {};
    std::size_t whole[most] = {};
    std::size_t common = static_cast<std::size_t>(-1);
    for (std::size_t l = 0; l < lanes; ++l) {
        whole[l] = static_cast<std::size_t>(k - (s0 + static_cast<std::int64_t>(l))) / 8 * 8;
        common = std::min(common, whole[l]);
    }
    const float* base = moving + s0;
    std::size_t g = 0;
    if (lanes == most) {
        for (; g < common; g += 8) {
            Lanes f;
            std::memcpy(&f, fixed + g, sizeof f);
            for (std::size_t l = 0; l < most; ++l) {
                Lanes m;
                std::memcpy(&m, base + l + g, sizeof m);
                partial[l] += m * f;
            }
        }
    }
    for (std::size_t l = 0; l < lanes; ++l) {
        Lanes p = partial[l];
        for (std::size_t h = g; h < whole[l]; h += 8) {
            Lanes m;
            Lanes f;
            std::memcpy(&m, base + l + h, sizeof m);
            std::memcpy(&f, fixed + h, sizeof f);
            p += m * f;
        }
        float sum = p[0];
        for (std::size_t i = 1; i < 8; ++i) sum += p[i];
        const auto count = static_cast<std::size_t>(k - (s0 + static_cast<std::int64_t>(l)));
        for (std::size_t i = whole[l]; i < count; ++i) sum += base[l + i] * fixed[i];
        out[l] = std::fabs(sum);
    }
}

// |sum of mic[i] * ref[i - lag]| over the overlap, for every lag of
// [from, to]; at least one lag, every overlap at least one mean long.
std::vector<float> correlation_scores(const std::vector<float>& mic, const std::vector<float>& ref,
                                      std::int64_t from, std::int64_t to) {
    const std::int64_t k = signed_length(mic.size());
    std::vector<float> scores(static_cast<std::size_t>(to - from + 1), 0.0f);
    std::int64_t lag = from;
    while (lag <= to) {
        // Lags of one sign at a time: a non-negative lag slides the
        // microphone over the reference, a negative one the other way.
        const std::int64_t end = lag < 0 ? std::min<std::int64_t>(to, -1) : to;
        const auto lanes = static_cast<std::size_t>(std::min<std::int64_t>(8, end - lag + 1));
        float* out = scores.data() + (lag - from);
        if (lag >= 0) {
            shifted_scores(ref.data(), mic.data(), k, lag, lanes, out);
        } else {
            // Shifts -lag down to -(lag + lanes - 1): the scores come out in
            // the order of the shifts, so they are reversed into lag order.
            const std::int64_t last = lag + static_cast<std::int64_t>(lanes) - 1;
            float reversed[8];
            shifted_scores(mic.data(), ref.data(), k, -last, lanes, reversed);
            for (std::size_t l = 0; l < lanes; ++l) out[l] = reversed[lanes - 1 - l];
        }
        lag += static_cast<std::int64_t>(lanes);
    }
    return scores;
}

std::vector<float> block_means(std::span<const float> samples, std::size_t n) {
    std::vector<float> means;
    means.reserve((n + 7) / 8);
    for (std::size_t start = 0; start < n; start += 8) {
        const std::size_t len = std::min<std::size_t>(8, n - start);
        float sum = 0.0f;
        for (std::size_t i = 0; i < len; ++i) sum += samples[start + i];
        means.push_back(sum / static_cast<float>(len));
    }
    return means;
}

}  // namespace

std::int64_t echo_delay_estimate(std::span<const float> mic, std::span<const float> reference,
                                 std::int64_t max_lag_ms, std::int64_t default_delay, double sample_rate) {
    const std::int64_t max_lag = saturating_int64(static_cast<double>(max_lag_ms) / 1000.0 * sample_rate);
    if (mic.empty() || reference.empty() || max_lag <= 0) return default_delay;
    const std::size_t n = std::min({mic.size(), reference.size(), dsp::saturating_size(60.0 * sample_rate)});
    if (n == 0) return default_delay;
    const std::vector<float> mic_means = block_means(mic, n);
    const std::vector<float> ref_means = block_means(reference, n);
    const std::int64_t k = signed_length(mic_means.size());
    if (k < 2) return default_delay;
    const std::int64_t half = std::min(std::max<std::int64_t>(max_lag / 8, 1), k - 1);
    const std::int64_t centre = default_delay / 8;
    std::int64_t best_lag = centre;
    float best_score = 0.0f;
    float score_sum = 0.0f;
    // A lag beyond the means overlaps nothing and scores 0.
    const std::int64_t from = std::max(centre - half, -(k - 1));
    const std::int64_t to = std::min(centre + half, k - 1);
    const std::vector<float> scores =
        from <= to ? correlation_scores(mic_means, ref_means, from, to) : std::vector<float>();
    for (std::int64_t lag = centre - half; lag <= centre + half; ++lag) {
        const float score = lag < from || lag > to ? 0.0f : scores[static_cast<std::size_t>(lag - from)];
        if (score > best_score) {
            best_score = score;
            best_lag = lag;
        }
        score_sum += score;
    }
    const float mean = score_sum / static_cast<float>(2 * half + 1);
    if (best_score > 3.0f * mean) return saturating_mul(best_lag, 8);
    return default_delay;
}

namespace {

// The reference as the canceller hears it: reference[i] / gain, the levelled
// track's level taken off again per piece (a gain of 1 reads it as it is).
struct ScaledReference {
    std::span<const float> samples;
    float gain = 1.0f;

    // [from, from + count) as heard, in `scratch` unless it can be read as it is.
    std::span<const float> piece(std::size_t from, std::size_t count, std::vector<float>& scratch) const {
        const auto stored = samples.subspan(from, count);
        if (gain == 1.0f) return stored;
        scratch.resize(count);
        for (std::size_t i = 0; i < count; ++i) scratch[i] = stored[i] / gain;
        return scratch;
    }
};

// Where a run of the microphone track finds its reference.
struct RunReference {
    std::size_t first = 0;  // samples at the run's start that have none
    std::size_t from = 0;   // the reference's index of the first one that has
    std::size_t count = 0;  // how many have one
};

RunReference run_reference(std::size_t start, std::size_t run, std::int64_t delay,
                           std::int64_t reference_length) {
    // Element j of the aligned run is reference[base + j]; a saturated base
    // lies outside the reference either way.
    const std::int64_t base = saturating_sub(signed_length(start), delay);
    const std::int64_t first = std::clamp<std::int64_t>(saturating_sub(0, base), 0, signed_length(run));
    const std::int64_t last =
        std::clamp<std::int64_t>(saturating_sub(reference_length, base), 0, signed_length(run));
    if (last <= first) return {};
    return {static_cast<std::size_t>(first), static_cast<std::size_t>(base + first),
            static_cast<std::size_t>(last - first)};
}

// The canceller over `mic` into `out` (mic.size() samples, which may be the
// very memory of `mic`). Every decline but LouderOutput comes before a
// sample of `out` is written.
std::expected<void, EchoDecline> echo_cancel_into(std::span<const float> mic, ScaledReference reference,
                                                  std::int64_t offset_ms, float step_size,
                                                  std::int64_t max_lag_ms, std::span<float> out) {
    if (mic.empty() || reference.samples.empty()) return std::unexpected(EchoDecline::EmptyTrack);
    const std::int64_t offset = saturating_int64(static_cast<double>(offset_ms) / 1000.0 * 16000.0);
    const std::int64_t lag = saturating_int64(static_cast<double>(max_lag_ms) / 1000.0 * 16000.0);
    const std::int64_t window =
        saturating_add(saturating_add(dsp::saturating_abs(offset), lag), search_window);
    // A negative maximum lag can take the window below zero: no samples either.
    if (window <= 0) return std::unexpected(EchoDecline::EmptyWindow);
    const auto window_length = static_cast<std::size_t>(window);

    std::vector<float> scratch;  // a piece of the reference as heard
    const std::span<const float> reference_window =
        reference.piece(0, std::min(window_length, reference.samples.size()), scratch);
    double reference_squares = 0.0;
    for (const float v : reference_window) reference_squares += static_cast<double>(v) * v;
    const double reference_rms = std::sqrt(reference_squares / static_cast<double>(reference_window.size()));
    if (reference_rms <= static_cast<double>(1e-4f)) return std::unexpected(EchoDecline::SilentReference);

    const std::int64_t delay = echo_delay_estimate(mic.first(std::min(window_length, mic.size())),
                                                   reference_window, max_lag_ms, offset, 16000.0);

    FdaecConfig config;
    config.step_size = step_size;
    auto state = fdaec_new(config);
    if (!state) return std::unexpected(EchoDecline::NoCanceller);

    // The aligned reference's energy first, run by run as the canceller
    // reads it, so that a silent one leaves `out` untouched.
    const std::int64_t reference_length = signed_length(reference.samples.size());
    double aligned_energy = 0.0;
    for (std::size_t start = 0; start < mic.size(); start += run_length) {
        const std::size_t run = std::min(run_length, mic.size() - start);
        const RunReference at = run_reference(start, run, delay, reference_length);
        if (at.count == 0) continue;
        for (const float v : reference.piece(at.from, at.count, scratch))
            aligned_energy += static_cast<double>(v) * v;
    }
    if (std::sqrt(aligned_energy / static_cast<double>(mic.size())) <= 1e-4)
        return std::unexpected(EchoDecline::SilentAlignedReference);

    std::vector<float> shifted;  // a run that starts before the reference
    for (std::size_t start = 0; start < mic.size(); start += run_length) {
        const std::size_t run = std::min(run_length, mic.size() - start);
        const RunReference at = run_reference(start, run, delay, reference_length);
        std::span<const float> aligned;  // samples past its end count as 0
        if (at.count > 0) {
            aligned = reference.piece(at.from, at.count, scratch);
            if (at.first > 0) {
                shifted.assign(at.first, 0.0f);
                shifted.insert(shifted.end(), aligned.begin(), aligned.end());
                aligned = shifted;
            }
        }
        fdaec_process_into(*state, mic.subspan(start, run), aligned, out.subspan(start, run));
    }
    if (state->output_energy > state->input_energy) return std::unexpected(EchoDecline::LouderOutput);
    return {};
}

}  // namespace

std::expected<std::vector<float>, EchoDecline> echo_cancel_tracks(std::span<const float> mic,
                                                                  std::span<const float> reference,
                                                                  std::int64_t offset_ms, float step_size,
                                                                  std::int64_t max_lag_ms) {
    // The one full-length buffer: the result, written run by run.
    std::vector<float> output;
    if (!mic.empty()) output.resize(mic.size());
    auto done = echo_cancel_into(mic, {reference, 1.0f}, offset_ms, step_size, max_lag_ms, output);
    if (!done) return std::unexpected(done.error());
    return output;
}

std::expected<void, EchoDecline> echo_cancel_in_place(std::span<float> mic, std::span<const float> reference,
                                                      float reference_gain, std::int64_t offset_ms,
                                                      float step_size, std::int64_t max_lag_ms) {
    return echo_cancel_into(mic, {reference, reference_gain}, offset_ms, step_size, max_lag_ms, mic);
}

}  // namespace norv
