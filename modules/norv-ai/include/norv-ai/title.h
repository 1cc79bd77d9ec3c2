// A short meeting title written by a chat model from the beginning of the
// transcript.
#pragma once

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
#include "norv-storage/database.h"

namespace norv::ai {

// The texts, each followed by a line break, until `limit` characters are
// reached; then cut to exactly `limit`.
std::string title_transcript_excerpt(std::span<const std::string> texts, std::size_t limit);

// The whole system text, language line included.
std::string meeting_title_prompt(const std::optional<std::string>& language);

// The answer's first line without quotes, trailing punctuation and white
// space, at most 80 characters; possibly empty.
std::string clean_title_line(std::string_view answer);

// The request for a title of these segment texts.
brund::ai::ChatRequest title_request(std::span<const std::string> texts,
                                     const std::optional<std::string>& language);

// Nothing without segments (no request is sent) or when the answer cleans to
// nothing; the provider's error unchanged.
brund::Task<brund::ai::AiResult<std::optional<std::string>>> generate_title(
    std::vector<std::string> texts, std::optional<std::string> language,
    std::shared_ptr<const brund::ai::ChatProvider> provider);

// What retitling a stored meeting came to: the stored title, no title
// (nothing stored), or the user's message of what failed.
struct TitleOutcome {
    struct Stored {
        std::string title;
    };
    struct NoTitle {};
    struct Failed {
        std::string message;
    };
    std::variant<Stored, NoTitle, Failed> value;
};

// Reads the meeting's segments, asks `provider` (or reports why there is
// none) and stores a non-empty answer as the meeting's title. The database
// work runs on the blocking pool.
brund::Task<TitleOutcome> generate_meeting_title(
    Database db, AppSettings settings,
    brund::ai::AiResult<std::shared_ptr<const brund::ai::ChatProvider>> provider, std::int64_t meeting_id);

}  // namespace norv::ai
