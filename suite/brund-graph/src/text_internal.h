#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brund::graph {

// Optional sign then decimal digits only, within the signed 64-bit range.
std::optional<std::int64_t> parse_i64_strict(std::string_view s);

// A fresh random version-4 UUID as 32 lower-case hex digits, no hyphens: the
// unique part of the store's temporary file names.
std::string uuid_hex();

// The C0 and C1 control characters and DEL.
inline bool is_control(char32_t c) {
    return c <= 0x1f || (c >= 0x7f && c <= 0x9f);
}

}  // namespace brund::graph
