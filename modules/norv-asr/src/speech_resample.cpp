/*
 * Converts audio between sample rates by weighting the input samples around each output position
 * with a windowed sinc. Construction reduces the rates to a whole-number ratio and tabulates the
 * weights if the table stays small; otherwise they are computed for each output. Pushed input is
 * held until an output's full window has arrived and can be dropped once no later output needs it,
 * while finishing produces the tail with silence beyond the end. How the input is divided into
 * pushes therefore does not change the result. The one-shot function runs the same production step
 * directly over the caller's buffer.
 */
#include "norv-asr/speech_resample.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

namespace norv {
namespace {

constexpr std::uint64_t max_table_phases = 4096;
// Absurd rate pairs (a ratio of millions) would need a table of billions of
// taps; those take the direct path, which differs only in rounding.
constexpr std::uint64_t max_table_taps = std::uint64_t{1} << 24;
// Far beyond any pair of 32-bit rates' need, and far from overflowing the
// index arithmetic.
constexpr double max_half_width = 1e12;

// `d` is the distance from the output position in input samples. The sinc is shaped by a Blackman
// window that is 1 at the centre and falls to 0 one sample past half_width. Near zero the quotient
// would be 0 / 0, so its limit, the cutoff, is used.
double kernel(double d, double cutoff, std::int64_t half_width) {
    const double reach = static_cast<double>(half_width) + 1.0;
    if (std::fabs(d) >= reach) {
        return 0.0;
    }
    constexpr double pi = std::numbers::pi;
    const double sinc =
        std::fabs(d) < 1e-12 ? cutoff : std::sin(pi * cutoff * d) / (pi * cutoff * d) * cutoff;
    const double x = (d + reach) / (2.0 * reach);
    const double window = 0.42 - 0.5 * std::cos(2.0 * pi * x) + 0.08 * std::cos(4.0 * pi * x);
    return sinc * window;
}

}  // namespace

SincResampler::SincResampler(std::uint32_t input_rate, std::uint32_t output_rate)
    : input_rate_(input_rate), output_rate_(output_rate) {
    if (input_rate == 0 || output_rate == 0 || input_rate == output_rate) {
        copy_ = true;
        return;
    }
    // 44100 to 16000 has a divisor of 100, giving 160 phases and a step of 441: output i lies at
    // input position i * 441 / 160, so only 160 different fractions occur.
    const std::uint32_t g = std::gcd(input_rate, output_rate);
    phases_ = output_rate / g;
    step_ = input_rate / g;
    // When the rate goes down, the cutoff shrinks with it to keep out frequencies the output
    // cannot hold, and the window grows to match. 48000 to 16000 gives about 0.313, a half width
    // of 52 and 105 taps.
    cutoff_ = std::min(static_cast<double>(output_rate) / static_cast<double>(input_rate), 1.0) * 0.94;
    half_width_ = static_cast<std::int64_t>(std::min(std::ceil(16.0 / cutoff_), max_half_width));
    taps_ = static_cast<std::size_t>(2 * half_width_ + 1);
    // The phase count is tested first, which also keeps the product in range.
    if (phases_ < max_table_phases + 1 && phases_ * taps_ <= max_table_taps) {
        table_.resize(phases_ * taps_);
        for (std::uint64_t p = 0; p < phases_; ++p) {
            const double fraction = static_cast<double>(p) / static_cast<double>(phases_);
            float* row = table_.data() + p * taps_;
            double sum = 0.0;
            std::vector<double> exact(taps_);
            for (std::size_t j = 0; j < taps_; ++j) {
                const double d = static_cast<double>(static_cast<std::int64_t>(j) - half_width_) - fraction;
                exact[j] = kernel(d, cutoff_, half_width_);
                row[j] = static_cast<float>(exact[j]);
                sum += exact[j];
            }
            if (std::fabs(sum) > 1e-12) {
                // Unit gain at 0 Hz in every phase.
                for (std::size_t j = 0; j < taps_; ++j) {
                    row[j] = static_cast<float>(static_cast<double>(row[j]) / sum);
                }
            }
        }
    }
}

// First input index an output reads; negative near the start. It must use the same arithmetic as
// table_output and direct_output, because produce and trim rely on it to know what is still
// needed. The 128-bit product keeps large indices from overflowing.
std::int64_t SincResampler::window_start(std::uint64_t index) const {
    if (!table_.empty()) {
        const auto base = static_cast<std::int64_t>(static_cast<unsigned __int128>(index) * step_ / phases_);
        return base - half_width_;
    }
    const double position =
        static_cast<double>(input_rate_) / static_cast<double>(output_rate_) * static_cast<double>(index);
    return static_cast<std::int64_t>(std::floor(position)) - half_width_;
}

// The last index read, inclusive.
std::int64_t SincResampler::window_end(std::uint64_t index) const {
    return window_start(index) + 2 * half_width_;
}

float SincResampler::table_output(std::uint64_t index, std::span<const float> held,
                                  std::int64_t held_start) const {
    const auto product = static_cast<unsigned __int128>(index) * step_;
    const auto base = static_cast<std::int64_t>(product / phases_);
    const auto phase = static_cast<std::size_t>(product % phases_);
    const float* taps = table_.data() + phase * taps_;
    const std::int64_t first = base - half_width_;
    const auto end = static_cast<std::int64_t>(consumed_);
    float sum = 0.0f;
    // The whole window is at hand, so no index needs checking. Otherwise the loop below skips
    // positions outside the input, which count as silence.
    if (first >= held_start && first + static_cast<std::int64_t>(taps_) <= end) {
        const float* in = held.data() + (first - held_start);
        for (std::size_t j = 0; j < taps_; ++j) {
            sum += in[j] * taps[j];
        }
        return sum;
    }
    for (std::size_t j = 0; j < taps_; ++j) {
        const std::int64_t k = first + static_cast<std::int64_t>(j);
        if (k >= 0 && k < end) {
            sum += held[static_cast<std::size_t>(k - held_start)] * taps[j];
        }
    }
    return sum;
}

float SincResampler::direct_output(std::uint64_t index, std::span<const float> held,
                                   std::int64_t held_start) const {
    const double position =
        static_cast<double>(input_rate_) / static_cast<double>(output_rate_) * static_cast<double>(index);
    const auto centre = static_cast<std::int64_t>(std::floor(position));
    const auto end = static_cast<std::int64_t>(consumed_);
    double total = 0.0;
    double sum = 0.0;
    for (std::int64_t k = centre - half_width_; k <= centre + half_width_; ++k) {
        const double w = kernel(static_cast<double>(k) - position, cutoff_, half_width_);
        // Weights outside the input are counted too, so the result fades at the edges as it does
        // with the table, whose rows sum to 1 over the full window.
        total += w;
        if (k >= 0 && k < end) {
            sum += static_cast<double>(held[static_cast<std::size_t>(k - held_start)]) * w;
        }
    }
    return std::fabs(total) > 1e-12 ? static_cast<float>(sum / total) : 0.0f;
}

void SincResampler::produce(std::vector<float>& out, bool final, std::span<const float> held,
                            std::int64_t held_start) {
    std::uint64_t limit = UINT64_MAX;
    if (final) {
        // The output length is rounded down: 1000 samples from 44100 to 16000 give 362.
        limit = static_cast<std::uint64_t>(static_cast<unsigned __int128>(consumed_) * output_rate_ /
                                           input_rate_);
    }
    const auto end = static_cast<std::int64_t>(consumed_);
    while (next_ < limit) {
        // The end of the window is inclusive, so index `end` itself has not arrived yet. `next_`
        // stays put and the following push resumes there.
        if (!final && window_end(next_) >= end) {
            break;
        }
        out.push_back(table_.empty() ? direct_output(next_, held, held_start)
                                     : table_output(next_, held, held_start));
        ++next_;
    }
}

void SincResampler::trim() {
    // Input before the next output's window is never read again.
    const auto end = static_cast<std::int64_t>(consumed_);
    const std::int64_t keep_from = std::max<std::int64_t>(window_start(next_), 0);
    const std::int64_t drop = std::min(keep_from, end) - held_start_;
    // Erasing moves everything that remains, so it waits until at least half can go: of 1000 held
    // samples, 400 stay for now and 500 are erased. This keeps the cost per sample bounded.
    if (drop > 0 && static_cast<std::size_t>(drop) * 2 >= held_.size()) {
        held_.erase(held_.begin(), held_.begin() + drop);
        held_start_ += drop;
    }
}

// The order matters: produce needs the new samples in `held_` and counted in `consumed_`, and trim
// may only run once `next_` has moved on. Input after finish is ignored.
void SincResampler::push(std::span<const float> input, std::vector<float>& out) {
    if (finished_ || input.empty()) {
        return;
    }
    consumed_ += input.size();
    if (copy_) {
        out.insert(out.end(), input.begin(), input.end());
        return;
    }
    held_.insert(held_.end(), input.begin(), input.end());
    produce(out, false, held_, held_start_);
    trim();
}

// Must be called once after the last push to get the tail; a second call does nothing, and the
// object takes no more input.
void SincResampler::finish(std::vector<float>& out) {
    if (finished_) {
        return;
    }
    finished_ = true;
    if (!copy_ && consumed_ > 0) {
        produce(out, true, held_, held_start_);
    }
    held_.clear();
    held_.shrink_to_fit();
}

std::vector<float> resample_sinc(std::span<const float> input, std::uint32_t input_rate,
                                 std::uint32_t output_rate) {
    if (input.empty()) {
        return {};
    }
    SincResampler resampler(input_rate, output_rate);
    std::vector<float> out;
    // A rate of zero would divide by zero here; the resampler then just copies.
    if (input_rate != 0 && output_rate != 0) {
        out.reserve(static_cast<std::size_t>(static_cast<unsigned __int128>(input.size()) * output_rate /
                                             input_rate));
    }
    // The input is read where it lies rather than copied in.
    resampler.consumed_ = input.size();
    resampler.finished_ = true;
    if (resampler.copy_) {
        out.assign(input.begin(), input.end());
    } else {
        resampler.produce(out, true, input, 0);
    }
    return out;
}

}  // namespace norv
