// The strict JSON reader over any bytes. A value it accepts is written in
// every style and read back as the same value; refusing repeated names
// changes only whether a text is accepted, never what it reads as.
#include <algorithm>

#include "brund-json/json.h"
#include "fuzz_check.h"

namespace json = brund::json;

namespace {

void check_position(const json::ParseError& error, std::string_view text) {
    const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    FUZZ_CHECK(!error.reason.empty() && error.line >= 1 && error.line <= lines && error.column <= text.size(),
               error.message());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = norv::fuzz::as_text(data, size);
    const auto value = json::parse(text);
    const auto refusing = json::parse(text, {.duplicates = json::Duplicates::Refuse});
    if (!value) check_position(value.error(), text);
    if (!refusing) check_position(refusing.error(), text);
    FUZZ_CHECK(!refusing || (value && *value == *refusing), "refusing repeats read another value");
    if (!value) return 0;

    for (auto style : {json::Style::Compact, json::Style::Indented}) {
        for (auto slashes : {json::Slashes::Plain, json::Slashes::Escaped}) {
            const std::string written = json::dump(*value, style, slashes);
            const auto again = json::parse(written);
            FUZZ_CHECK(again, written + "\n" + again.error().message());
            FUZZ_CHECK(*again == *value, written);
            FUZZ_CHECK(json::dump(*again, style, slashes) == written, written);
        }
    }
    return 0;
}
