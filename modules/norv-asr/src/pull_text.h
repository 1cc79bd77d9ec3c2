// A string member of a JSON answer read through the pull reader, as an
// owned string; any other token is a type error at that place.
#pragma once

#include <expected>
#include <string>

#include "brund-json/json.h"
#include "brund-support/try.h"

namespace norv {

inline std::expected<std::string, brund::json::ParseError> pull_text(brund::json::PullReader& reader) {
    if (BRUND_TRY(reader.peek()) != brund::json::Token::String) {
        return std::unexpected(reader.error_here("invalid type, expected a string"));
    }
    return std::string(BRUND_TRY(reader.read_string()));
}

}  // namespace norv
