// Small text helpers several of the server's files use.
#pragma once

#include <filesystem>
#include <string>

#include "brund-graph/json_text.h"
#include "brund-json/json.h"
#include "brund-support/text.h"

namespace brund::mcp {

inline std::string pretty(const json::Value& value) {
    std::string out;
    graph::json_write_pretty(out, value, {.pretty = true});
    return out;
}

inline bool is_control(char32_t c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

inline std::string path_text(const std::filesystem::path& path) {
    return to_valid_utf8(path.native());
}

}  // namespace brund::mcp
