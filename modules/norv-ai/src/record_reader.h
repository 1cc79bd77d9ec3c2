// Reading records that stand inside a larger JSON text, by the rules of
// json::pull_record.
#pragma once

#include <array>
#include <expected>
#include <string>
#include <string_view>

#include "brund-json/json.h"
#include "brund-support/try.h"

namespace norv::ai::detail {

using brund::json::pull_record;

// An array of records, each read with `read`.
template <class Read>
auto pull_records(brund::json::PullReader& reader, Read&& read)
    -> std::expected<std::vector<typename std::invoke_result_t<Read, brund::json::PullReader&>::value_type>,
                     brund::json::ParseError> {
    using brund::json::Token;
    const Token token = BRUND_TRY(reader.peek());
    if (token != Token::Array) {
        const brund::json::Value found = BRUND_TRY(reader.read_value());
        return std::unexpected(reader.error_here(brund::json::invalid_type(found, "a sequence")));
    }
    BRUND_TRY(reader.begin_array());
    std::vector<typename std::invoke_result_t<Read, brund::json::PullReader&>::value_type> out;
    while (BRUND_TRY(reader.next_element())) out.push_back(BRUND_TRY(read(reader)));
    return out;
}

}  // namespace norv::ai::detail
