// The speech engines' band-limited resampler between any two integer rates:
// a Blackman-windowed sinc, from a polyphase table when the rate ratio has
// few phases and evaluated per tap otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace norv {

// The whole signal at once. Empty input gives no samples; a rate of 0 or equal
// rates give a copy. Output length floor(n * output_rate / input_rate). The
// signal counts as zero beyond both ends, so the outermost outputs come out
// attenuated.
std::vector<float> resample_sinc(std::span<const float> input, std::uint32_t input_rate,
                                 std::uint32_t output_rate);

// The same resampling fed in pieces: push() appends every output whose kernel
// lies within what was pushed so far, finish() the rest. The outputs equal
// resample_sinc's over the concatenated input, bit for bit, while only the
// kernel's reach of input is held. One user at a time.
class SincResampler {
public:
    SincResampler(std::uint32_t input_rate, std::uint32_t output_rate);

    void push(std::span<const float> input, std::vector<float>& out);
    // Ends the signal; later pushes start nothing new.
    void finish(std::vector<float>& out);

    // The input samples pushed so far.
    std::uint64_t consumed() const { return consumed_; }

private:
    friend std::vector<float> resample_sinc(std::span<const float>, std::uint32_t, std::uint32_t);

    // Appends outputs from next_ on; `held` holds the input from index
    // `held_start` to consumed_.
    void produce(std::vector<float>& out, bool final, std::span<const float> held, std::int64_t held_start);
    void trim();
    float table_output(std::uint64_t index, std::span<const float> held, std::int64_t held_start) const;
    float direct_output(std::uint64_t index, std::span<const float> held, std::int64_t held_start) const;
    // The lowest and highest input index output `index` reads.
    std::int64_t window_end(std::uint64_t index) const;
    std::int64_t window_start(std::uint64_t index) const;

    std::uint32_t input_rate_;
    std::uint32_t output_rate_;
    bool copy_ = false;  // equal rates or a rate of 0
    bool finished_ = false;
    std::uint64_t phases_ = 1;  // L
    std::uint64_t step_ = 1;    // M
    double cutoff_ = 1.0;
    std::int64_t half_width_ = 0;  // h
    std::size_t taps_ = 1;         // 2h + 1
    std::vector<float> table_;     // phases_ * taps_, empty on the direct path
    std::vector<float> held_;      // input from held_start_ on
    std::int64_t held_start_ = 0;
    std::uint64_t consumed_ = 0;
    std::uint64_t next_ = 0;  // the next output index
};

}  // namespace norv
