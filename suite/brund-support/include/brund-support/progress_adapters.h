// Progress of a model download as one fraction (0 at the start, 1 when the
// model is in place) from the byte counts of its transfers, and of a list
// of models from each model's own fraction. Each adapter computes one
// number per call and hands it on at once: no lock, no allocation, no
// clamping (a count past its total gives a value past the end of its
// range). The fields never change after construction, so an adapter may be
// called from any thread the callback it forwards to accepts.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace brund {

// A fraction of the work done; shared by whoever reports into it.
using ProgressFn = std::shared_ptr<const std::function<void(float fraction)>>;
// The bytes of one transfer received so far, counted from its first byte.
using ByteProgressFn = std::function<void(std::uint64_t done)>;

// An archive's transfer as the first nine tenths of its model: done × 0.9
// then ÷ total, in single precision (the product rounded first); the
// unpacking reports the last tenth itself.
class ArchiveProgressAdapter {
public:
    // `total` is at least 1.
    ArchiveProgressAdapter(ProgressFn inner, std::uint64_t total);
    void operator()(std::uint64_t done) const;

private:
    ProgressFn inner_;
    std::uint64_t total_;
};

// One file of a model that comes as separate files: (done + offset) ÷
// total in single precision, the earlier files (`offset` bytes) counted as
// done.
class FileProgressAdapter {
public:
    // `total` is at least 1.
    FileProgressAdapter(ProgressFn inner, std::uint64_t offset, std::uint64_t total);
    void operator()(std::uint64_t done) const;

private:
    ProgressFn inner_;
    std::uint64_t offset_;
    std::uint64_t total_;
};

// One model of a list: (base + weight × fraction) ÷ total in double
// precision, each step rounded, then to single precision. It is itself the
// progress callback of that model's download.
class BatchProgressAdapter {
public:
    // `total` is at least 1.
    BatchProgressAdapter(ProgressFn inner, std::uint64_t base, std::uint64_t weight, std::uint64_t total);
    void operator()(float fraction) const;

    // The adapter behind a shared reference of its own, as a ProgressFn.
    static ProgressFn shared(ProgressFn inner, std::uint64_t base, std::uint64_t weight, std::uint64_t total);

private:
    ProgressFn inner_;
    std::uint64_t base_;
    std::uint64_t weight_;
    std::uint64_t total_;
};

}  // namespace brund
