// The reader of the recognizer's result JSON over any bytes: it never
// crashes, and what it accepts is JSON (keys it does not know may repeat) whose
// object holds the "text" it read, with every list no longer than the input.
#include <string>

#include "brund-json/json.h"
#include "brund-support/text.h"
#include "fuzz_check.h"
#include "norv-asr/offline_recognizer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = norv::fuzz::as_text(data, size);
    auto result = norv::raw_result_parse(bytes);

    // The library's text goes through the same path after repair.
    auto repaired = norv::raw_result_from_json_text(std::string(bytes).c_str());
    (void)repaired;

    if (!result) {
        FUZZ_CHECK(!result.error().empty(), std::string(bytes));
        return 0;
    }
    auto tree = brund::json::parse(bytes);
    FUZZ_CHECK(tree.has_value(), std::string(bytes));
    FUZZ_CHECK(tree->is_object() && tree->contains("text") && (*tree)["text"].is_string(),
               std::string(bytes));
    FUZZ_CHECK((*tree)["text"].get<std::string>() == result->text, result->text);
    FUZZ_CHECK(result->tokens.size() <= size && result->timestamps.size() <= size, std::string(bytes));
    return 0;
}
