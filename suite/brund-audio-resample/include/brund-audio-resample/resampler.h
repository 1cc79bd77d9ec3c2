// Streaming sample-rate conversion of one mono stream of f32 samples.
//
// A windowed-sinc interpolator: a Kaiser window (beta 8) over a sinc with 16
// zero crossings on each side, tabulated 512 times per input sample and read
// with linear interpolation between neighbouring entries. The cut-off lies at
// 94 % of the lower of the two Nyquist frequencies; the filter has unit gain at
// zero frequency and no other normalisation.
//
// Output sample g stands at input position g * in_rate / out_rate, kept as an
// exact ratio of integers, so no phase error builds up over hours of audio.
// Output 0 coincides with input 0 (no latency compensation, no phase offset);
// input before the first sample and after the last received one counts as zero.
//
// No operation fails: rates of 0 are taken as 1 Hz, and running out of memory
// ends the process as everywhere else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <type_traits>
#include <vector>

namespace brund::audio {

namespace detail {

// Overwrites every buffer with zeros over its whole capacity before it goes
// back to the heap, so the samples of a stream do not outlive their converter,
// nor a buffer that a growing history left behind.
template <typename T>
struct WipingAllocator {
    using value_type = T;
    using propagate_on_container_move_assignment = std::true_type;
    using is_always_equal = std::true_type;

    WipingAllocator() = default;
    template <typename U>
    WipingAllocator(const WipingAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
    void deallocate(T* p, std::size_t n) noexcept;

    template <typename U>
    friend bool operator==(const WipingAllocator&, const WipingAllocator<U>&) noexcept {
        return true;
    }
};

void wipe(void* p, std::size_t bytes) noexcept;

template <typename T>
void WipingAllocator<T>::deallocate(T* p, std::size_t n) noexcept {
    wipe(p, n * sizeof(T));
    std::allocator<T>{}.deallocate(p, n);
}

}  // namespace detail

// Where a converter takes each tap's filter weight from. Both give the same
// output, bit for bit.
enum class Weights {
    // Output positions fall on out_step phases between input samples, which
    // repeat: each phase's weights are interpolated from the table once, at
    // construction, and an output is then a plain dot product. Taken when
    // all phases fit in max_phase_weights floats, otherwise as PerTap.
    PerPhase,
    // Every tap of every output interpolated from the table again.
    PerTap,
};

// The most floats of per-phase weights a converter keeps (4 MiB).
inline constexpr std::size_t max_phase_weights = std::size_t{1} << 20;

enum class EmitMode {
    // Only the outputs whose whole filter span has arrived.
    Streaming,
    // Every output whose position lies before the end of the input, the
    // samples that never came taken as zero.
    Final,
};

// One converted stream. Owned by its user and used by one thread at a time;
// move-only, so the recorded samples it holds exist once.
class Resampler {
public:
    // Builds the filter table (also when the rates are equal, though it is
    // then never read), the per-phase weights when asked for and they fit,
    // and an empty history.
    Resampler(std::uint32_t in_rate, std::uint32_t out_rate, Weights weights = Weights::PerPhase);

    Resampler(Resampler&&) noexcept = default;
    Resampler& operator=(Resampler&&) noexcept = default;
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;
    ~Resampler() = default;

    // Appends a block of any length (empty too) and returns, in order, the
    // outputs that the input so far fully determines; possibly none. With equal
    // rates the block comes back unchanged.
    std::vector<float> process(std::span<const float> block);
    // The same into `out`, which is cleared first: a caller that keeps `out`
    // from block to block allocates nothing once it is large enough.
    void process(std::span<const float> block, std::vector<float>& out);

    // Appends to out every output that mode allows. process() emits Streaming;
    // the owner emits Final exactly once, when the stream ends or its input
    // rate changes, and then discards the converter: it is not used after a
    // final emit. A whole stream of n input samples gives
    // ceil(n * out_rate / in_rate) outputs.
    void emit(EmitMode mode, std::vector<float>& out);

    std::uint32_t in_rate() const { return in_rate_; }
    std::uint32_t out_rate() const { return out_rate_; }
    // The rates divided by their greatest common divisor.
    std::uint64_t in_step() const { return in_step_; }
    std::uint64_t out_step() const { return out_step_; }
    // Cut-off frequency in cycles per input sample.
    double cutoff() const { return cutoff_; }
    // Half the filter's length in input samples, and its ceiling: an output
    // at input position m reads inputs m - half_taps + 1 to m + half_taps.
    double half_width() const { return half_width_; }
    std::int64_t half_taps() const { return half_taps_; }
    // The filter at distances 0, 1/512, 2/512, … input samples from its centre.
    std::span<const float> table() const { return table_; }
    // Floats of per-phase weights held: 0 when every tap is interpolated.
    std::size_t phase_weights_size() const { return phase_weights_.size(); }

    std::uint64_t input_count() const { return input_count_; }
    std::uint64_t output_count() const { return output_count_; }
    // The history holds inputs history_start() to input_count() - 1.
    std::uint64_t history_start() const { return history_start_; }
    std::size_t history_size() const { return history_.size(); }

private:
    // The nonzero weights of one phase: taps first to first + count - 1 of
    // the 2 * half_taps an output spans.
    struct PhaseSpan {
        std::uint32_t first = 0;
        std::uint32_t count = 0;
    };

    float tap_weight(double distance) const;
    void build_phase_weights();
    float output_at(std::int64_t position, double frac) const;
    float output_at_phase(std::int64_t position, std::uint64_t phase) const;
    void trim_history();

    std::vector<float> table_;
    // Phase r's weight for tap j at phase_weights_[r * 2 * half_taps + j].
    std::vector<float> phase_weights_;
    std::vector<PhaseSpan> phase_spans_;
    std::vector<float, detail::WipingAllocator<float>> history_;
    std::uint64_t in_step_ = 1;
    std::uint64_t out_step_ = 1;
    std::int64_t half_taps_ = 0;
    double half_width_ = 0.0;
    double cutoff_ = 0.0;
    std::uint64_t history_start_ = 0;
    std::uint64_t input_count_ = 0;
    std::uint64_t output_count_ = 0;
    std::uint32_t in_rate_ = 1;
    std::uint32_t out_rate_ = 1;
};

}  // namespace brund::audio
