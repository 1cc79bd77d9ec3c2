#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace brund::graph {

// Optional sign then decimal digits only, within the signed 64-bit range.
std::optional<std::int64_t> parse_i64_strict(std::string_view s);

}  // namespace brund::graph
