// Long texts for the tests of the length limits.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace norv::ai::test {

inline std::string repeat(std::string_view unit, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out.append(unit);
    return out;
}

}  // namespace norv::ai::test
