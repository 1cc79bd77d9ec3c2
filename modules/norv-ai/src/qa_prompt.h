// What the questions about one meeting and across meetings share: the rule
// by which answers cite their context, the answer's token budget and how many
// earlier turns go with a question.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace norv::ai {

inline constexpr std::string_view citation_instruction =
    "Each line or passage of the context starts with a marker such as [P3]. After each statement, cite what "
    "it "
    "rests on with these markers in square brackets, e.g. [P3] or [P3, P7]. Cite only markers that appear in "
    "the "
    "context.";

inline constexpr std::uint32_t answer_max_tokens = 1024;
inline constexpr std::size_t max_history = 8;

}  // namespace norv::ai
