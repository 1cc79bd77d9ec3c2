// One compact JSON text written in one pass into a buffer that starts at
// 128 bytes. The only failure is a buffer that cannot grow, which goes back
// to the caller as an error text.
#pragma once

#include <expected>
#include <new>
#include <span>
#include <string>

#include "brund-json/json.h"

namespace norv {

using ResultText = std::expected<std::string, std::string>;

template <class Write>
ResultText write_result_text(Write&& write, brund::json::Style style = brund::json::Style::Compact) try {
    std::string out;
    out.reserve(128);
    brund::json::Writer writer(out, style);
    write(writer);
    return out;
} catch (const std::bad_alloc&) {
    return std::unexpected(std::string("out of memory while writing JSON"));
}

// The same text into `out`, which is emptied first and keeps its capacity,
// so that a caller writing one kind of text again and again keeps a buffer
// that has the size of the last text. On failure `out` is left empty.
template <class Write>
std::expected<void, std::string> write_result_text_into(
    std::string& out, Write&& write, brund::json::Style style = brund::json::Style::Compact) try {
    out.clear();
    brund::json::Writer writer(out, style);
    write(writer);
    return {};
} catch (const std::bad_alloc&) {
    out.clear();
    return std::unexpected(std::string("out of memory while writing JSON"));
}

// A JSON array with one element per item, empty when there are none.
template <class T, class WriteOne>
ResultText write_result_list(std::span<const T> items, WriteOne&& write_one) {
    return write_result_text([&](brund::json::Writer& writer) {
        writer.begin_array();
        for (const auto& item : items) write_one(writer, item);
        writer.end_array();
    });
}

}  // namespace norv
