// The texts of a dictation clean-up request and the check of its answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "brund-ai/provider.h"
#include "brund-support/runtime.h"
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

// min(characters / 2, 4032) + 64: room for the cleaned text, never beyond
// 4096.
std::uint32_t cleanup_max_tokens(std::string_view raw);

// The request for the raw text; nothing for the style off or a blank text.
std::optional<brund::ai::ChatRequest> cleanup_request(std::string_view raw, DictationCleanup mode,
                                                      std::string_view instruction,
                                                      std::span<const std::string> vocabulary);

// The cleaned text; nothing when no request was due or the answer is
// unusable; the provider's error unchanged.
brund::Task<brund::ai::AiResult<std::optional<std::string>>> cleanup_dictation(
    std::shared_ptr<const brund::ai::ChatProvider> provider, std::string raw, DictationCleanup mode,
    std::string instruction, std::vector<std::string> vocabulary = {});

struct CleanupOutcome {
    struct Cleaned {
        std::string text;
    };
    struct Unchanged {};
    struct TimedOut {
        std::uint64_t seconds = 0;
    };
    struct Failed {
        std::string message;
    };
    std::variant<Cleaned, Unchanged, TimedOut, Failed> value;
};

// How long each backend may take: the cloud answers quickly, command-line
// programs start slowly.
std::chrono::seconds cleanup_timeout_for_backend(AiBackendKind kind);

// cleanup_dictation within the backend's limit; never fails.
brund::Task<CleanupOutcome> cleanup_dictation_with_timeout(
    std::shared_ptr<const brund::ai::ChatProvider> provider, std::string raw, DictationCleanup mode,
    std::string instruction, AiBackendKind kind, std::vector<std::string> vocabulary = {});
// The same within a given limit.
brund::Task<CleanupOutcome> cleanup_dictation_within(std::shared_ptr<const brund::ai::ChatProvider> provider,
                                                     std::string raw, DictationCleanup mode,
                                                     std::string instruction,
                                                     std::chrono::steady_clock::duration limit,
                                                     std::vector<std::string> vocabulary = {});

}  // namespace norv::ai
