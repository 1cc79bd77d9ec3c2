#include "norv-asr/real_dft.h"

#include <fftw3.h>

#include <mutex>
#include <new>

namespace norv {

namespace {

// FFTW's planner keeps global tables: making and destroying plans is not
// safe from two threads at once; running made plans is.
std::mutex& planner_lock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

template <typename T>
T* DftAllocator<T>::allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    void* memory = fftwf_malloc(n == 0 ? 1 : n * sizeof(T));
    if (memory == nullptr) throw std::bad_alloc();
    return static_cast<T*>(memory);
}

template <typename T>
void DftAllocator<T>::deallocate(T* p, std::size_t) noexcept {
    fftwf_free(p);
}

template struct DftAllocator<float>;
template struct DftAllocator<std::complex<float>>;

struct RealDft::Plans {
    fftwf_plan forward = nullptr;
    fftwf_plan inverse = nullptr;
};

void RealDft::Free::operator()(Plans* plans) const noexcept {
    {
        const std::lock_guard held(planner_lock());
        if (plans->forward != nullptr) fftwf_destroy_plan(plans->forward);
        if (plans->inverse != nullptr) fftwf_destroy_plan(plans->inverse);
    }
    delete plans;
}

std::optional<RealDft> RealDft::make(std::size_t n) {
    if (n == 0 || n > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
    // Planned on arrays of the allocator's alignment; FFTW_ESTIMATE leaves
    // their contents alone.
    DftSamples samples(n);
    DftSpectrum spectrum(n / 2 + 1);
    auto* bins = reinterpret_cast<fftwf_complex*>(spectrum.data());
    RealDft dft;
    dft.size_ = n;
    dft.plans_.reset(new Plans);
    const int length = static_cast<int>(n);
    {
        const std::lock_guard held(planner_lock());
        dft.plans_->forward = fftwf_plan_dft_r2c_1d(length, samples.data(), bins, FFTW_ESTIMATE);
        dft.plans_->inverse = fftwf_plan_dft_c2r_1d(length, bins, samples.data(), FFTW_ESTIMATE);
    }
    if (dft.plans_->forward == nullptr || dft.plans_->inverse == nullptr) return std::nullopt;
    return dft;
}

void RealDft::forward(const float* samples, std::complex<float>* spectrum) const {
    // The new-array form is the thread-safe one; FFTW does not write the
    // input of a real-to-complex transform.
    fftwf_execute_dft_r2c(plans_->forward, const_cast<float*>(samples),
                          reinterpret_cast<fftwf_complex*>(spectrum));
}

void RealDft::inverse(std::complex<float>* spectrum, float* samples) const {
    fftwf_execute_dft_c2r(plans_->inverse, reinterpret_cast<fftwf_complex*>(spectrum), samples);
}

}  // namespace norv
