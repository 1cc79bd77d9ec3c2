// UTC instants and their text forms.
#pragma once

#include <compare>
#include <cstdint>

namespace brund {

// An instant in UTC: whole seconds since 1970-01-01T00:00:00Z and the
// nanoseconds within that second (0..999'999'999).
struct UtcTime {
    std::int64_t seconds = 0;
    std::uint32_t nanos = 0;

    friend constexpr auto operator<=>(const UtcTime&, const UtcTime&) = default;
};

}  // namespace brund
