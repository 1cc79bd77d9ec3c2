// What every fuzz target shares: the input as text, and property checks
// that fail the run the way a crash does, so that libFuzzer keeps the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace norv::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

[[noreturn]] inline void check_failed(const char* condition, const std::string& detail) {
    std::fprintf(stderr, "property does not hold: %s\n%s\n", condition, detail.c_str());
    std::fflush(stderr);
    std::abort();
}

}  // namespace norv::fuzz

// `detail` is evaluated only when the check fails.
#define FUZZ_CHECK(condition, detail)                                       \
    do {                                                                    \
        if (!(condition)) ::norv::fuzz::check_failed(#condition, (detail)); \
    } while (0)
