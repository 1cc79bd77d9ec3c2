#include "brund-support/progress_adapters.h"

#include <utility>

namespace brund {

// The conversions from 64-bit counts round to nearest over the whole
// unsigned range; every step below is its own rounded operation. The
// volatile products keep the compiler from fusing a multiply into the add
// or division that follows, which would round once where two are meant.

ArchiveProgressAdapter::ArchiveProgressAdapter(ProgressFn inner, std::uint64_t total)
    : inner_(std::move(inner)), total_(total) {}

void ArchiveProgressAdapter::operator()(std::uint64_t done) const {
    const volatile float product = static_cast<float>(done) * 0.9f;
    (*inner_)(product / static_cast<float>(total_));
}

FileProgressAdapter::FileProgressAdapter(ProgressFn inner, std::uint64_t offset, std::uint64_t total)
    : inner_(std::move(inner)), offset_(offset), total_(total) {}

void FileProgressAdapter::operator()(std::uint64_t done) const {
    (*inner_)(static_cast<float>(done + offset_) / static_cast<float>(total_));
}

BatchProgressAdapter::BatchProgressAdapter(ProgressFn inner, std::uint64_t base, std::uint64_t weight,
                                           std::uint64_t total)
    : inner_(std::move(inner)), base_(base), weight_(weight), total_(total) {}

void BatchProgressAdapter::operator()(float fraction) const {
    const volatile double product = static_cast<double>(weight_) * static_cast<double>(fraction);
    const double ratio = (static_cast<double>(base_) + product) / static_cast<double>(total_);
    (*inner_)(static_cast<float>(ratio));
}

ProgressFn BatchProgressAdapter::shared(ProgressFn inner, std::uint64_t base, std::uint64_t weight,
                                        std::uint64_t total) {
    return std::make_shared<const std::function<void(float)>>(
        BatchProgressAdapter(std::move(inner), base, weight, total));
}

}  // namespace brund
