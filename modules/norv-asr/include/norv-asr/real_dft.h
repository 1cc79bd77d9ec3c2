// The discrete Fourier transform of real frames of one fixed size in single
// precision, for the echo canceller and the noise suppressor, on FFTW.
#pragma once

#include <complex>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

struct fftwf_plan_s;

namespace norv {

// Memory on FFTW's SIMD alignment. A plan is made for arrays of one
// alignment, so every array handed to a RealDft comes from here.
template <typename T>
struct DftAllocator {
    using value_type = T;
    DftAllocator() = default;
    template <typename U>
    DftAllocator(const DftAllocator<U>&) noexcept {}
    T* allocate(std::size_t n);
    void deallocate(T* p, std::size_t) noexcept;
    friend bool operator==(const DftAllocator&, const DftAllocator&) = default;
};

using DftSamples = std::vector<float, DftAllocator<float>>;
using DftSpectrum = std::vector<std::complex<float>, DftAllocator<std::complex<float>>>;

// A forward (real to half spectrum) and an inverse (half spectrum to real)
// plan for n samples and n / 2 + 1 bins, made once and run on any arrays
// from DftAllocator. Plans are made with FFTW_ESTIMATE: on one machine the
// same plan, and so the same result bit for bit, on every run (a measured
// plan may differ from run to run), and no planning time per track.
// Running a RealDft from two threads at once is safe; the plans are only
// made and freed under a lock, as FFTW's planner requires.
class RealDft {
public:
    // Nothing when n is 0 or FFTW makes no plan.
    static std::optional<RealDft> make(std::size_t n);

    std::size_t size() const { return size_; }
    std::size_t bins() const { return size_ / 2 + 1; }

    // size() samples in, bins() bins out, without scaling.
    void forward(const float* samples, std::complex<float>* spectrum) const;
    // bins() bins in, size() samples out, without the 1 / n scaling, so n
    // times the signal. Overwrites `spectrum`.
    void inverse(std::complex<float>* spectrum, float* samples) const;

private:
    struct Plans;
    struct Free {
        void operator()(Plans* plans) const noexcept;
    };
    std::unique_ptr<Plans, Free> plans_;
    std::size_t size_ = 0;
};

}  // namespace norv
