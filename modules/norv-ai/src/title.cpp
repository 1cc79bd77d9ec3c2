/*
 * Turns a stored meeting's transcript into a short title by way of a chat model and saves it.
 * Segment texts are read off the coroutine's thread, cut to an excerpt, sent as one user turn, and
 * the answer is reduced to a bare line before it is written back. "No title" is kept apart from
 * failure along the whole path: an empty optional inside a successful result means there was
 * nothing to name, while errors become a message in the outcome.
 */
#include "norv-ai/title.h"

#include <functional>

#include "brund-ai/error.h"
#include "brund-support/text.h"
#include "norv-ai/summary_prompt.h"
#include "norv-storage/repo_meetings.h"
#include "norv-storage/repo_read.h"
#include "text.h"

namespace norv::ai {

using brund::Task;
using brund::ai::AiResult;
using brund::ai::ChatProvider;
using brund::ai::ChatRequest;

namespace {

constexpr std::size_t excerpt_chars = 3000;
constexpr std::uint32_t title_max_tokens = 32;
constexpr std::size_t max_title_chars = 80;

bool is_title_quote(char c) {
    return c == '"' || c == '\'' || c == '`';
}
bool is_title_punctuation(char c) {
    return c == '.' || c == ',' || c == '!' || c == ':' || c == ';' || c == '?';
}

}  // namespace

// Counts characters, not bytes, with one for the newline after each text. It appends whole texts
// until the limit is reached, then cuts the overshoot. With limit 5 and texts "abc" and "def", the
// count goes 4, 8, and "abc\ndef\n" is cut to "abc\nd".
std::string title_transcript_excerpt(std::span<const std::string> texts, std::size_t limit) {
    std::string excerpt;
    std::size_t count = 0;
    for (const std::string& text : texts) {
        if (count >= limit) break;
        excerpt.append(text).push_back('\n');
        count += brund::char_count(text) + 1;
    }
    // The cut is measured in characters but resize takes bytes, so the byte size of the truncated
    // text is used. This keeps a multi-byte character from being split.
    if (count > limit) excerpt.resize(brund::truncate_chars(excerpt, limit).size());
    return excerpt;
}

// A missing, empty or "auto" language leaves the choice to the model, which then follows the
// transcript.
std::string meeting_title_prompt(const std::optional<std::string>& language) {
    const std::string line =
        (!language || language->empty() || *language == "auto")
            ? std::string("Write the title in the same language that is spoken in the transcript.")
            : "Write the title in " + language_name(*language) + ".";
    return "You generate a short, specific title for a meeting based on its transcript. 3 to 7 words. "
           "Capture the "
           "main topic \u2014 avoid generic words like \"meeting\", \"call\" or \"conversation\". " +
           line + " Respond with ONLY the title: no surrounding quotes, no trailing punctuation.";
}

// The order matters: the outer trim comes first so that a leading blank line is not taken for the
// title, and quotes go before punctuation so that "Budget plan." in quotes ends as Budget plan.
// The result may be empty, which the caller reads as no title.
std::string clean_title_line(std::string_view answer) {
    std::string_view text = brund::trim(answer);
    text = text.substr(0, text.find('\n'));
    while (!text.empty() && is_title_quote(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_title_quote(text.back())) text.remove_suffix(1);
    text = brund::trim(text);
    while (!text.empty() && is_title_punctuation(text.back())) text.remove_suffix(1);
    text = brund::trim(text);
    // The cut can land just after a word, so the end is trimmed once more.
    if (brund::char_count(text) > max_title_chars)
        text = brund::trim_end(brund::truncate_chars(text, max_title_chars));
    return std::string(text);
}

ChatRequest title_request(std::span<const std::string> texts, const std::optional<std::string>& language) {
    ChatRequest request;
    request.system = meeting_title_prompt(language);
    request.turns.push_back(
        {brund::ai::ChatRole::User, "Transcript:\n" + title_transcript_excerpt(texts, excerpt_chars), false});
    request.max_tokens = title_max_tokens;
    return request;
}

Task<AiResult<std::optional<std::string>>> generate_title(std::vector<std::string> texts,
                                                          std::optional<std::string> language,
                                                          std::shared_ptr<const ChatProvider> provider) {
    // No texts means no provider call.
    if (texts.empty()) co_return std::optional<std::string>();
    ChatRequest request = title_request(texts, language);
    AiResult<std::string> answer = co_await provider->complete(std::move(request));
    if (!answer) co_return std::unexpected(std::move(answer).error());
    // Reasoning blocks must go before the line is picked, or the first line of the reasoning would
    // become the title.
    std::string title = clean_title_line(strip_think_blocks(*answer));
    if (title.empty()) co_return std::optional<std::string>();
    co_return std::optional<std::string>(std::move(title));
}

Task<TitleOutcome> generate_meeting_title(Database db, AppSettings settings,
                                          AiResult<std::shared_ptr<const ChatProvider>> provider,
                                          std::int64_t meeting_id) {
    if (!provider)
        co_return TitleOutcome{TitleOutcome::Failed{brund::ai::ai_error_message(provider.error())}};
    auto read = [](Database database, std::int64_t id) { return fetch_segments(database, id); };
    auto read_job = std::bind(read, db, meeting_id);
    // Two layers can fail: the outer result tells whether the blocking job ran, the inner one
    // whether the database call worked. Both are checked before the segments are touched.
    auto segments = co_await brund::spawn_blocking(std::move(read_job));
    if (!segments) co_return TitleOutcome{TitleOutcome::Failed{segments.error().description()}};
    if (!*segments) co_return TitleOutcome{TitleOutcome::Failed{segments->error().message()}};
    std::vector<std::string> texts;
    texts.reserve((*segments)->size());
    for (TranscriptSegment& segment : **segments) texts.push_back(std::move(segment.text));

    std::optional<std::string> language = resolve_output_language(settings);
    AiResult<std::optional<std::string>> title =
        co_await generate_title(std::move(texts), std::move(language), std::move(*provider));
    if (!title) co_return TitleOutcome{TitleOutcome::Failed{brund::ai::ai_error_message(title.error())}};
    if (!*title) co_return TitleOutcome{TitleOutcome::NoTitle{}};

    auto write = [](Database database, std::int64_t id, std::string text) {
        return set_meeting_title(database, id, text);
    };
    // The title is copied into the job because the same text is moved into the outcome after the
    // write succeeds.
    auto write_job = std::bind(write, db, meeting_id, **title);
    auto stored = co_await brund::spawn_blocking(std::move(write_job));
    if (!stored) co_return TitleOutcome{TitleOutcome::Failed{stored.error().description()}};
    if (!*stored) co_return TitleOutcome{TitleOutcome::Failed{stored->error().message()}};
    co_return TitleOutcome{TitleOutcome::Stored{std::move(**title)}};
}

}  // namespace norv::ai
