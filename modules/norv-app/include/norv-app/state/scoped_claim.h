// A claim on a shared registry entry, held by one owner: move-only, released
// once, by release() or by the destructor, whichever comes first. `Release`
// is the callable that gives the entry back; it carries what names the entry.
#pragma once

#include <optional>
#include <utility>

namespace norv {

template <class Release>
class ScopedClaim {
public:
    ScopedClaim() = default;
    explicit ScopedClaim(Release release) : release_(std::move(release)) {}
    ScopedClaim(ScopedClaim&& other) noexcept { take(other); }
    ScopedClaim& operator=(ScopedClaim&& other) noexcept {
        if (this != &other) {
            release();
            take(other);
        }
        return *this;
    }
    ScopedClaim(const ScopedClaim&) = delete;
    ScopedClaim& operator=(const ScopedClaim&) = delete;
    ~ScopedClaim() { release(); }

    // Gives the entry back now; later calls and the destructor do nothing.
    void release() {
        if (auto release = std::exchange(release_, std::nullopt)) (*release)();
    }
    bool holds() const { return release_.has_value(); }
    // What the claim names; only while it holds.
    const Release& entry() const { return *release_; }

private:
    // Moves the entry over by hand: GCC 12 at -O3 takes an exchange of the
    // optional for a read of an uninitialised one.
    void take(ScopedClaim& other) noexcept {
        if (!other.release_) return;
        release_.emplace(std::move(*other.release_));
        other.release_.reset();
    }

    std::optional<Release> release_;
};

}  // namespace norv
