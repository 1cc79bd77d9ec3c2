// The status test of the providers' HTTP answers.
#pragma once

#include <cstdint>

namespace brund::ai {

inline bool is_success(std::uint16_t status) {
    return status >= 200 && status <= 299;
}

}  // namespace brund::ai
