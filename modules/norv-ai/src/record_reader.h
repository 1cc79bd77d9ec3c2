// Reading a record that stands inside a larger JSON text, by the rules of
// json::read_record.
#pragma once

#include <array>
#include <expected>
#include <string>
#include <string_view>

#include "brund-json/json.h"
#include "brund-support/try.h"

namespace norv::ai::detail {

template <class R, std::size_t N>
std::expected<R, brund::json::ParseError> pull_record(
    brund::json::PullReader& reader, std::string_view name,
    const std::array<brund::json::RecordField<R>, N>& fields) {
    using brund::json::Presence;
    using brund::json::Token;
    R record{};
    const Token token = BRUND_TRY(reader.peek());
    if (token == Token::Object) {
        BRUND_TRY(reader.begin_object());
        std::array<bool, N> seen{};
        std::string key;
        while (BRUND_TRY(reader.next_member(key))) {
            std::size_t i = 0;
            while (i < N && fields[i].key != key) ++i;
            if (i == N) {
                BRUND_TRY(reader.skip_value());
                continue;
            }
            if (seen[i]) return std::unexpected(reader.error_at_name(brund::json::duplicate_field(key)));
            seen[i] = true;
            BRUND_TRY(fields[i].read(reader, record));
        }
        for (std::size_t i = 0; i < N; ++i) {
            if (!seen[i] && fields[i].presence == Presence::Required)
                return std::unexpected(reader.error_here(brund::json::missing_field(fields[i].key)));
        }
        return record;
    }
    if (token == Token::Array) {
        BRUND_TRY(reader.begin_array());
        std::size_t count = 0;
        while (BRUND_TRY(reader.next_element())) {
            if (count == N) return std::unexpected(reader.error_here("trailing characters"));
            BRUND_TRY(fields[count].read(reader, record));
            ++count;
        }
        for (std::size_t i = count; i < N; ++i) {
            if (fields[i].presence == Presence::Required) {
                return std::unexpected(reader.error_here(brund::json::invalid_length(
                    count, std::string(name) + " with " + std::to_string(N) + " elements")));
            }
        }
        return record;
    }
    const brund::json::Value found = BRUND_TRY(reader.read_value());
    return std::unexpected(reader.error_here(brund::json::invalid_type(found, name)));
}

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
