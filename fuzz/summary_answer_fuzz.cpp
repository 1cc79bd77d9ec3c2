// A model's summary answer, over any bytes: the search for JSON objects in
// free text, the reading of the first one that is a summary, and the
// sectioned form rendered to Markdown.
#include <algorithm>

#include "fuzz_check.h"
#include "norv-ai/summary_answer.h"

// The text goes through the object search, the summary reader and the section renderer in turn.
// The list from the search stays alive because the summary's result is checked against it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = norv::fuzz::as_text(data, size);

    const std::vector<std::string_view> objects = norv::ai::extract_json_objects(text);
    FUZZ_CHECK(objects.size() <= 64, std::to_string(objects.size()));
    const char* previous = nullptr;
    for (std::string_view object : objects) {
        // The objects are views into the text, not copies, so their addresses can be compared with
        // its bounds.
        FUZZ_CHECK(object.data() >= text.data() && object.data() + object.size() <= text.data() + text.size(),
                   std::string(object));
        // The size test comes first because front and back are undefined on an empty view.
        FUZZ_CHECK(object.size() >= 2 && object.front() == '{' && object.back() == '}', std::string(object));
        // Starts must strictly increase, which rules out duplicates and keeps the order of the
        // text. Overlapping objects would still pass.
        FUZZ_CHECK(previous == nullptr || object.data() > previous, std::string(object));
        previous = object.data();
    }

    const auto summary = norv::ai::parse_summary_answer(text, "fuzz");
    if (summary) {
        FUZZ_CHECK(summary->model == "fuzz", summary->model);
        // At least one candidate must read as a payload. With an empty list any_of is false, so a
        // summary from text without objects fails here.
        FUZZ_CHECK(
            std::any_of(objects.begin(), objects.end(),
                        [](std::string_view object) { return norv::ai::read_payload(object).has_value(); }),
            "a summary read from no candidate");
    } else {
        FUZZ_CHECK(summary.error().kind() == brund::ai::AiError::Kind::InvalidJson,
                   summary.error().message());
    }

    const norv::Template two{"general", "General", "", {{"One", "first"}, {"Two", "second"}}};
    const auto sectioned = norv::ai::render_sections_markdown(text, two, "fuzz");
    if (!sectioned) {
        const auto kind = sectioned.error().kind();
        // Only these two kinds of refusal are accepted; rendered Markdown is not examined further.
        FUZZ_CHECK(kind == brund::ai::AiError::Kind::Parse || kind == brund::ai::AiError::Kind::EmptyResponse,
                   sectioned.error().message());
    }
    return 0;
}
