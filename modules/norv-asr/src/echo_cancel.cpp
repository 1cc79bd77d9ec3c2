#include "norv-asr/echo_cancel.h"

#include <algorithm>
#include <array>
#include <cmath>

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

}  // namespace

std::optional<Fdaec> fdaec_new(const FdaecConfig& config) {
    const std::size_t block = std::max<std::size_t>(config.block_len, 1);
    const std::size_t size = 2 * block;
    const std::size_t partitions = std::max<std::size_t>(config.partitions, 1);
    auto dft = complex_dft_new(size);
    if (!dft) return std::nullopt;
    Fdaec state;
    state.dft = std::move(*dft);
    const std::vector<float> zeros(size, 0.0f);
    state.filter_re.assign(partitions, zeros);
    state.filter_im.assign(partitions, zeros);
    state.reference_re.assign(partitions, zeros);
    state.reference_im.assign(partitions, zeros);
    state.power = zeros;
    state.previous_block.assign(block, 0.0f);
    state.gain.assign(size, 1.0f);
    for (auto* work :
         {&state.zero, &state.frame, &state.echo_re, &state.echo_im, &state.echo_signal_re,
          &state.echo_signal_im, &state.error_re, &state.error_im, &state.gradient_re, &state.gradient_im,
          &state.constrained_re, &state.constrained_im, &state.filtered_re, &state.filtered_im,
          &state.output_re, &state.output_im, &state.step_re, &state.step_im, &state.reference_power})
        *work = zeros;
    state.config = config;
    state.block = block;
    state.size = size;
    state.partitions = partitions;
    state.ring = partitions - 1;  // the first block writes slot 0
    return state;
}

std::vector<float> fdaec_process(Fdaec& s, std::span<const float> mic, std::span<const float> aligned) {
    const std::size_t n = mic.size();
    const std::size_t B = s.block;
    const std::size_t N = s.size;
    const std::size_t P = s.partitions;
    const FdaecConfig& config = s.config;
    std::vector<float> output(n, 0.0f);
    float* x = s.frame.data();
    for (std::size_t h = 0; h < n; h += B) {
        const std::size_t rem = n - h;
        const std::size_t count = std::min(B, rem);

        // Overlap-save frame: the previous reference block, then this one.
        std::copy(s.previous_block.begin(), s.previous_block.end(), x);
        for (std::size_t i = 0; i < B; ++i)
            x[B + i] = (i < rem && h + i < aligned.size()) ? aligned[h + i] : 0.0f;
        std::copy(x + B, x + N, s.previous_block.begin());

        s.ring = (s.ring + 1) % P;
        complex_dft_forward(s.dft, s.frame, s.zero, s.reference_re[s.ring], s.reference_im[s.ring]);

        // Echo spectrum; W_0 pairs with the newest reference spectrum.
        std::fill(s.echo_re.begin(), s.echo_re.end(), 0.0f);
        std::fill(s.echo_im.begin(), s.echo_im.end(), 0.0f);
        for (std::size_t i = 0; i < P; ++i) {
            const std::size_t r = (s.ring + P - i) % P;
            const float* wr = s.filter_re[i].data();
            const float* wi = s.filter_im[i].data();
            const float* xr = s.reference_re[r].data();
            const float* xi = s.reference_im[r].data();
            float* yr = s.echo_re.data();
            float* yi = s.echo_im.data();
            for (std::size_t k = 0; k < N; ++k) {
                yr[k] += wr[k] * xr[k] - wi[k] * xi[k];
                yi[k] += wr[k] * xi[k] + wi[k] * xr[k];
            }
        }
        complex_dft_inverse(s.dft, s.echo_re, s.echo_im, s.echo_signal_re, s.echo_signal_im);

        std::fill(x, x + B, 0.0f);
        float error_energy = 0.0f;
        float mic_energy = 0.0f;
        for (std::size_t j = 0; j < B; ++j) {
            if (j < rem) {
                const float m = mic[h + j];
                const float e = m - s.echo_signal_re[B + j];
                x[B + j] = e;
                error_energy += e * e;
                mic_energy += m * m;
                if (!config.post_filter) output[h + j] = clamp_unit(e);
            } else {
                x[B + j] = 0.0f;
            }
        }
        s.input_energy += mic_energy;

        if (error_energy > config.divergence_ratio * mic_energy + 1e-9f) {
            for (std::size_t i = 0; i < P; ++i) {
                std::fill(s.filter_re[i].begin(), s.filter_re[i].end(), 0.0f);
                std::fill(s.filter_im[i].begin(), s.filter_im[i].end(), 0.0f);
            }
            std::copy(mic.begin() + static_cast<std::ptrdiff_t>(h),
                      mic.begin() + static_cast<std::ptrdiff_t>(h + count),
                      output.begin() + static_cast<std::ptrdiff_t>(h));
            s.output_energy += mic_energy;
            ++s.divergence_resets;
            continue;
        }

        complex_dft_forward(s.dft, s.frame, s.zero, s.error_re, s.error_im);

        float block_output_energy = 0.0f;
        if (config.post_filter) {
            const float t = std::clamp(config.gain_smoothing, 0.0f, 0.99f);
            const float floor = config.gain_floor;
            for (std::size_t k = 0; k < N; ++k) {
                const float er = s.error_re[k], ei = s.error_im[k];
                const float yr = s.echo_re[k], yi = s.echo_im[k];
                const float error_power = er * er + ei * ei;
                const float q =
                    error_power / (config.echo_weight * (yr * yr + yi * yi) + error_power + 1e-12f);
                const float v = std::isnan(floor) ? q : (q < floor ? floor : q);
                s.gain[k] = s.gain[k] * t + std::min(v, 1.0f) * (1.0f - t);
                s.filtered_re[k] = er * s.gain[k];
                s.filtered_im[k] = ei * s.gain[k];
            }
            complex_dft_inverse(s.dft, s.filtered_re, s.filtered_im, s.output_re, s.output_im);
            for (std::size_t d = 0; d < count; ++d) {
                const float o = clamp_unit(s.output_re[B + d]);
                output[h + d] = o;
                block_output_energy += o * o;
            }
        } else {
            for (std::size_t d = 0; d < count; ++d) block_output_energy += output[h + d] * output[h + d];
        }
        s.output_energy += block_output_energy;

        // Partitions outer, bins inner: each bin still sums its partitions
        // in order, over contiguous arrays.
        const float smoothing = config.power_smoothing;
        float* __restrict sum = s.reference_power.data();
        std::fill_n(sum, N, 0.0f);
        for (std::size_t j = 0; j < P; ++j) {
            const float* __restrict xr = s.reference_re[j].data();
            const float* __restrict xi = s.reference_im[j].data();
            for (std::size_t k = 0; k < N; ++k) sum[k] += xr[k] * xr[k] + xi[k] * xi[k];
        }
        for (std::size_t k = 0; k < N; ++k) s.power[k] = smoothing * s.power[k] + (1.0f - smoothing) * sum[k];
        for (std::size_t k = 0; k < N; ++k) {
            const float denominator = s.power[k] + config.regularization;
            s.step_re[k] = s.error_re[k] * config.step_size / denominator;
            s.step_im[k] = s.error_im[k] * config.step_size / denominator;
        }

        for (std::size_t j = 0; j < P; ++j) {
            const std::size_t r = (s.ring + P - j) % P;
            const float* xr = s.reference_re[r].data();
            const float* xi = s.reference_im[r].data();
            for (std::size_t k = 0; k < N; ++k) {
                s.gradient_re[k] = xr[k] * s.step_re[k] + xi[k] * s.step_im[k];
                s.gradient_im[k] = xr[k] * s.step_im[k] - xi[k] * s.step_re[k];
            }
            complex_dft_inverse(s.dft, s.gradient_re, s.gradient_im, s.constrained_re, s.constrained_im);
            // The gradient constraint: only a causal, B-long filter update.
            std::fill(s.constrained_re.begin() + static_cast<std::ptrdiff_t>(B), s.constrained_re.end(),
                      0.0f);
            std::fill(s.constrained_im.begin() + static_cast<std::ptrdiff_t>(B), s.constrained_im.end(),
                      0.0f);
            complex_dft_forward(s.dft, s.constrained_re, s.constrained_im, s.gradient_re, s.gradient_im);
            float* wr = s.filter_re[j].data();
            float* wi = s.filter_im[j].data();
            for (std::size_t k = 0; k < N; ++k) {
                wr[k] += s.gradient_re[k];
                wi[k] += s.gradient_im[k];
            }
        }
    }
    return output;
}

namespace {

// |sum of mic[i] * ref[i - lag]| over the overlap, eight partial sums over
// whole groups of eight products, then the rest one by one.
float correlation_score(const std::vector<float>& mic, const std::vector<float>& ref, std::int64_t lag) {
    const std::int64_t k = signed_length(mic.size());
    const std::int64_t first = std::max<std::int64_t>(lag, 0);
    const std::int64_t end = std::min(k, k + lag);
    if (end <= first) return 0.0f;
    const std::size_t count = static_cast<std::size_t>(end - first);
    const float* a = mic.data() + first;
    const float* b = ref.data() + (first - lag);
    std::array<float, 8> partial{};
    const std::size_t whole = count / 8 * 8;
    for (std::size_t g = 0; g < whole; g += 8)
        for (std::size_t l = 0; l < 8; ++l) partial[l] += a[g + l] * b[g + l];
    float sum = partial[0];
    for (std::size_t l = 1; l < 8; ++l) sum += partial[l];
    for (std::size_t i = whole; i < count; ++i) sum += a[i] * b[i];
    return std::fabs(sum);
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
    for (std::int64_t lag = centre - half; lag <= centre + half; ++lag) {
        const float score = correlation_score(mic_means, ref_means, lag);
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

std::expected<std::vector<float>, EchoDecline> echo_cancel_tracks(std::span<const float> mic,
                                                                  std::span<const float> reference,
                                                                  std::int64_t offset_ms, float step_size,
                                                                  std::int64_t max_lag_ms) {
    if (mic.empty() || reference.empty()) return std::unexpected(EchoDecline::EmptyTrack);
    const std::int64_t offset = saturating_int64(static_cast<double>(offset_ms) / 1000.0 * 16000.0);
    const std::int64_t lag = saturating_int64(static_cast<double>(max_lag_ms) / 1000.0 * 16000.0);
    const std::int64_t window =
        saturating_add(saturating_add(dsp::saturating_abs(offset), lag), search_window);
    // A negative maximum lag can take the window below zero: no samples either.
    if (window <= 0) return std::unexpected(EchoDecline::EmptyWindow);
    const auto window_length = static_cast<std::size_t>(window);

    const std::span<const float> reference_window =
        reference.first(std::min(window_length, reference.size()));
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

    std::vector<float> output;
    output.reserve(mic.size());
    std::vector<float> aligned;
    double aligned_energy = 0.0;
    const std::int64_t reference_length = signed_length(reference.size());
    for (std::size_t start = 0; start < mic.size(); start += run_length) {
        const std::size_t run = std::min(run_length, mic.size() - start);
        aligned.assign(run, 0.0f);
        // Element j is reference[base + j]; a saturated base lies outside the
        // reference either way.
        const std::int64_t base = saturating_sub(signed_length(start), delay);
        const std::int64_t first = std::clamp<std::int64_t>(saturating_sub(0, base), 0, signed_length(run));
        const std::int64_t last =
            std::clamp<std::int64_t>(saturating_sub(reference_length, base), 0, signed_length(run));
        for (std::int64_t j = first; j < last; ++j) {
            const float v = reference[static_cast<std::size_t>(base + j)];
            aligned[static_cast<std::size_t>(j)] = v;
            aligned_energy += static_cast<double>(v) * v;
        }
        const std::vector<float> cleaned = fdaec_process(*state, mic.subspan(start, run), aligned);
        output.insert(output.end(), cleaned.begin(), cleaned.end());
    }
    if (std::sqrt(aligned_energy / static_cast<double>(mic.size())) <= 1e-4)
        return std::unexpected(EchoDecline::SilentAlignedReference);
    if (state->output_energy > state->input_energy) return std::unexpected(EchoDecline::LouderOutput);
    return output;
}

}  // namespace norv
