#include "brund-audio-resample/resampler.h"

#include <string.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>

#include "kaiser.h"

namespace brund::audio {
namespace {

using u128 = unsigned __int128;
using i128 = __int128;

// Trimming moves the kept history to the front; doing it only for this many
// stale samples (or a wholly stale history) keeps the moves rare.
constexpr std::uint64_t min_trim = 4096;

constexpr double pass_band = 0.94;
constexpr double zero_crossings = 16.0;

std::int64_t saturating_i64(double value) {
    if (std::isnan(value)) return 0;
    // ±2^63 as doubles; every double strictly between converts exactly.
    if (value >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    if (value < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

// An output's taps are summed in sixteen interleaved partial sums, tap j of
// its span into sum j % 16: the same order on both weight paths, and one
// that vector units follow (four vectors of four sums that do not wait for
// each other, one multiply and one add per tap each, never fused: the build
// turns contraction off). The sums are then added as four vectors would be:
// t[l] = (s[l] + s[4 + l]) + (s[8 + l] + s[12 + l]), and
// (t[0] + t[1]) + (t[2] + t[3]).
constexpr std::int64_t partial_sums = 16;
using FourSums = float __attribute__((vector_size(16)));

float add_partial_sums(const float (&s)[partial_sums]) {
    float t[4];
    for (std::size_t l = 0; l < 4; ++l) t[l] = (s[l] + s[4 + l]) + (s[8 + l] + s[12 + l]);
    return (t[0] + t[1]) + (t[2] + t[3]);
}

FourSums load_four(const float* values) {
    FourSums out;
    std::memcpy(&out, values, sizeof out);
    return out;
}

float add_partial_sums(const FourSums (&v)[4]) {
    const FourSums t = (v[0] + v[1]) + (v[2] + v[3]);
    return (t[0] + t[1]) + (t[2] + t[3]);
}

std::uint64_t saturating_u64(u128 value) {
    return value > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                             : static_cast<std::uint64_t>(value);
}

}  // namespace

namespace detail {

void wipe(void* p, std::size_t bytes) noexcept {
    if (p != nullptr && bytes > 0) explicit_bzero(p, bytes);
}

}  // namespace detail

Resampler::Resampler(std::uint32_t in_rate, std::uint32_t out_rate, Weights weights)
    : in_rate_(in_rate == 0 ? 1 : in_rate), out_rate_(out_rate == 0 ? 1 : out_rate) {
    const std::uint32_t divisor = std::gcd(in_rate_, out_rate_);
    in_step_ = in_rate_ / divisor;
    out_step_ = out_rate_ / divisor;
    cutoff_ = std::min(static_cast<double>(out_rate_) / static_cast<double>(in_rate_), 1.0) * 0.5 * pass_band;
    half_width_ = zero_crossings / (2.0 * cutoff_);
    table_ = kaiser_sinc_table(cutoff_, half_width_);
    half_taps_ = saturating_i64(std::ceil(half_width_));
    if (weights == Weights::PerPhase && in_rate_ != out_rate_) build_phase_weights();
}

float Resampler::tap_weight(double distance) const {
    if (distance >= half_width_) return 0.0f;
    const double t = distance * table_oversampling;
    // Below half_width * 512, so inside the table.
    const auto k = static_cast<std::size_t>(t);
    const float c0 = table_[k];
    const float c1 = k + 1 < table_.size() ? table_[k + 1] : 0.0f;
    const auto f = static_cast<float>(t - static_cast<double>(k));
    return c0 + (c1 - c0) * f;
}

void Resampler::build_phase_weights() {
    if (half_taps_ <= 0) return;
    const auto taps = 2 * static_cast<std::uint64_t>(half_taps_);
    if (taps > max_phase_weights || out_step_ > max_phase_weights / taps) return;
    std::vector<float> weights(static_cast<std::size_t>(out_step_ * taps), 0.0f);
    std::vector<PhaseSpan> spans(static_cast<std::size_t>(out_step_));
    for (std::uint64_t phase = 0; phase < out_step_; ++phase) {
        // The same frac as emit() and the same distances as output_at() give
        // the same weights.
        const double frac = static_cast<double>(phase) / static_cast<double>(out_step_);
        float* const row = weights.data() + phase * taps;
        std::uint64_t first = taps;
        std::uint64_t end = 0;
        for (std::uint64_t j = 0; j < taps; ++j) {
            const std::int64_t offset = half_taps_ - 1 - static_cast<std::int64_t>(j);
            row[j] = tap_weight(std::fabs(static_cast<double>(offset) + frac));
            if (row[j] == 0.0f) continue;
            first = std::min(first, j);
            end = j + 1;
        }
        // A zero weight between nonzero ones is skipped, not multiplied (a
        // product with an infinite sample would differ): leave such filters to
        // the per-tap path.
        for (std::uint64_t j = first; j < end; ++j) {
            if (row[j] == 0.0f) return;
        }
        if (end > first)
            spans[phase] = {static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(end - first)};
    }
    phase_weights_ = std::move(weights);
    phase_spans_ = std::move(spans);
}

std::vector<float> Resampler::process(std::span<const float> block) {
    std::vector<float> out;
    process(block, out);
    return out;
}

void Resampler::process(std::span<const float> block, std::vector<float>& out) {
    out.clear();
    const std::uint64_t n = block.size();
    if (in_rate_ == out_rate_) {
        input_count_ += n;
        output_count_ += n;
        out.assign(block.begin(), block.end());
        return;
    }
    history_.insert(history_.end(), block.begin(), block.end());
    input_count_ += n;

    const u128 hint = static_cast<u128>(n) * out_step_ / std::max<std::uint64_t>(in_step_, 1) + 2;
    out.reserve(static_cast<std::size_t>(saturating_u64(hint)));
    emit(EmitMode::Streaming, out);
    trim_history();
}

void Resampler::emit(EmitMode mode, std::vector<float>& out) {
    const auto input_end = static_cast<i128>(input_count_);
    // Exact position of output g: in_step * g / out_step input samples, as a
    // whole part and a remainder, divided out once and then stepped.
    const u128 product = static_cast<u128>(output_count_) * in_step_;
    u128 whole = product / out_step_;
    auto remainder = static_cast<std::uint64_t>(product - whole * out_step_);
    const std::uint64_t whole_step = in_step_ / out_step_;
    const std::uint64_t remainder_step = in_step_ % out_step_;
    for (;;) {
        const auto position = static_cast<i128>(whole);
        auto frac = [&] { return static_cast<double>(remainder) / static_cast<double>(out_step_); };
        if (mode == EmitMode::Streaming) {
            if (position + half_taps_ >= input_end) break;
        } else if (static_cast<double>(position) + frac() >= static_cast<double>(input_count_)) {
            break;
        }
        // Both stops keep the position below the input count, which fits.
        out.push_back(phase_weights_.empty()
                          ? output_at(static_cast<std::int64_t>(position), frac())
                          : output_at_phase(static_cast<std::int64_t>(position), remainder));
        ++output_count_;
        whole += whole_step;
        remainder += remainder_step;
        if (remainder >= out_step_) {
            remainder -= out_step_;
            ++whole;
        }
    }
}

float Resampler::output_at(std::int64_t position, double frac) const {
    // Inputs outside 0 … input_count - 1 are zeros and add nothing.
    const std::int64_t first = std::max<std::int64_t>(position - half_taps_ + 1, 0);
    const std::int64_t last = std::min(position + half_taps_, static_cast<std::int64_t>(input_count_) - 1);
    const float* const samples = history_.data();
    const auto start = static_cast<std::int64_t>(history_start_);
    // Tap j of the span reads input position - half_taps + 1 + j.
    const std::int64_t base = position - half_taps_ + 1;
    float sums[partial_sums] = {};
    for (std::int64_t i = first; i <= last; ++i) {
        const double distance = std::fabs(static_cast<double>(position - i) + frac);
        const float weight = tap_weight(distance);
        if (weight == 0.0f) continue;
        sums[(i - base) % partial_sums] += weight * samples[i - start];
    }
    return add_partial_sums(sums);
}

float Resampler::output_at_phase(std::int64_t position, std::uint64_t phase) const {
    const auto taps = 2 * static_cast<std::uint64_t>(half_taps_);
    const PhaseSpan span = phase_spans_[phase];
    const float* const weights = phase_weights_.data() + phase * taps;
    // Tap j reads input base + j; the same inputs as output_at() take part,
    // in the same order, with the same weights.
    const std::int64_t base = position - half_taps_ + 1;
    const std::int64_t first = std::max<std::int64_t>(base + span.first, 0);
    const std::int64_t end =
        std::min<std::int64_t>(base + span.first + span.count, static_cast<std::int64_t>(input_count_));
    const float* const samples = history_.data();
    const auto start = static_cast<std::int64_t>(history_start_);
    float sums[partial_sums] = {};
    std::int64_t i = first;
    FourSums vectors[4] = {};
    // One by one up to a tap that starts a group of sixteen (none when the
    // span starts on one, as it mostly does), then whole groups, then groups
    // of four, then one by one again; every tap lands in the same sum.
    if ((i - base) % partial_sums != 0) {
        for (; i < end && (i - base) % partial_sums != 0; ++i)
            sums[(i - base) % partial_sums] += weights[i - base] * samples[i - start];
        for (std::size_t k = 0; k < 4; ++k) vectors[k] = load_four(sums + 4 * k);
    }
    for (; end - i >= partial_sums; i += partial_sums) {
        const float* const w = weights + (i - base);
        const float* const x = samples + (i - start);
        for (std::size_t k = 0; k < 4; ++k) vectors[k] += load_four(w + 4 * k) * load_four(x + 4 * k);
    }
    // Fewer than sixteen taps are left; each group of four has its vector
    // named, so that the vectors stay in registers.
    auto add_four = [&](FourSums& vector) {
        vector += load_four(weights + (i - base)) * load_four(samples + (i - start));
        i += 4;
    };
    if (end - i >= 4) add_four(vectors[0]);
    if (end - i >= 4) add_four(vectors[1]);
    if (end - i >= 4) add_four(vectors[2]);
    if (i == end) return add_partial_sums(vectors);
    std::memcpy(sums, vectors, sizeof vectors);
    for (; i < end; ++i) sums[(i - base) % partial_sums] += weights[i - base] * samples[i - start];
    return add_partial_sums(sums);
}

void Resampler::trim_history() {
    // Inputs before this one are out of the next output's reach.
    const u128 next_position = static_cast<u128>(output_count_) * in_step_ / out_step_;
    const i128 needed_signed = static_cast<i128>(saturating_u64(next_position)) - half_taps_;
    if (needed_signed <= 0) return;
    const auto needed = static_cast<std::uint64_t>(needed_signed);
    if (needed <= history_start_) return;
    const std::uint64_t drop = std::min<std::uint64_t>(needed - history_start_, history_.size());
    if (drop < min_trim && drop != history_.size()) return;
    const auto dropped = static_cast<std::ptrdiff_t>(drop);
    detail::wipe(history_.data(), drop * sizeof(float));
    history_.erase(history_.begin(), history_.begin() + dropped);
    history_start_ += drop;
}

}  // namespace brund::audio
