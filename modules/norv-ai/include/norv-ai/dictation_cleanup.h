// The texts of a dictation clean-up request and the check of its answer.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "norv-core/settings.h"

namespace norv::ai {

// The system text for the style; nothing for DictationCleanup::Off.
std::optional<std::string> build_dictation_cleanup_prompt(DictationCleanup style,
                                                          const AppSettings& settings);

// The user's own names and terms as a block that asks for their spelling;
// nothing when no term is left after cleaning. At most 200 terms.
std::optional<std::string> spelling_hints_block(std::span<const std::string> terms);

// The raw text between "<dictation>" lines; no spelling of the closing tag
// inside it can end the wrapper.
std::string dictation_user_message(std::string_view raw);

// The cleaned text, unwrapped from the tags or quotes a model may add;
// nothing when it is empty or much longer than the raw text.
std::optional<std::string> accept_cleanup_answer(std::string_view answer, std::string_view raw);

// Why a dictation kept its raw text.
struct CleanupFailure {
    struct Unavailable {
        std::string message;
    };
    struct TimedOut {
        std::uint64_t seconds = 0;
    };
    struct Failed {
        std::string message;
    };
    struct Unusable {};

    std::variant<Unavailable, TimedOut, Failed, Unusable> reason;

    std::string message() const;
};

}  // namespace norv::ai
