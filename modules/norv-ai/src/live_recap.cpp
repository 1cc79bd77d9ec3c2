/*
 * Produces a short recap of a running meeting with a single model call. start_live_recap builds
 * the request from the recapper's language, the earlier topics and the latest excerpt, awaits the
 * provider and parses the reply. Nothing is remembered between calls, so the caller has to pass
 * the earlier topics each time. A provider failure comes back as an error, while a reply that
 * cannot be read becomes an empty payload.
 */
#include "norv-ai/live_recap.h"

#include <array>

#include "brund-json/json.h"
#include "brund-support/text.h"
#include "brund-support/try.h"
#include "norv-ai/summary_answer.h"
#include "norv-ai/summary_prompt.h"
#include "text.h"

namespace norv::ai {

using brund::json::ParseError;
using brund::json::Presence;
using brund::json::PullReader;
using brund::json::RecordField;

namespace {

constexpr std::size_t max_previous_topics = 6;
constexpr std::uint32_t recap_max_tokens = 400;

std::expected<void, ParseError> read_topic(PullReader& r, RecapPayload& p) {
    p.current_topic = BRUND_TRY(brund::json::pull(r, brund::json::read_string));
    return {};
}
std::expected<void, ParseError> read_bullets(PullReader& r, RecapPayload& p) {
    p.bullets = BRUND_TRY(brund::json::pull(r, brund::json::read_string_list));
    return {};
}
std::expected<void, ParseError> read_questions(PullReader& r, RecapPayload& p) {
    p.open_questions = BRUND_TRY(brund::json::pull(r, brund::json::read_string_list));
    return {};
}

// The names must match the JSON keys spelled out in live_recap_system_prompt. As all three are
// optional, a reply that lacks one still counts as a recap.
constexpr std::array<RecordField<RecapPayload>, 3> recap_fields{{
    {"current_topic", Presence::Optional, &read_topic},
    {"bullets", Presence::Optional, &read_bullets},
    {"open_questions", Presence::Optional, &read_questions},
}};

// Trims each item and drops those left empty, so "  Budget " and " " come out as the single item
// "Budget".
std::vector<std::string> tidy(std::vector<std::string> items) {
    std::vector<std::string> kept;
    for (const std::string& item : items) {
        const std::string_view trimmed = brund::trim(item);
        if (!trimmed.empty()) kept.emplace_back(trimmed);
    }
    return kept;
}

}  // namespace

// An unset, empty or "auto" language leaves the choice to the transcript. The unset test comes
// first because the other two dereference the optional.
std::string live_recap_system_prompt(const std::optional<std::string>& language) {
    const std::string line = (!language || language->empty() || *language == "auto")
                                 ? std::string("Respond in the language of the transcript.")
                                 : "Respond in " + language_name(*language) + ".";
    return "You are summarizing a LIVE, ongoing meeting. State concisely what is being discussed RIGHT NOW. "
           "No "
           "preamble, no pleasantries. " +
           line +
           "\nRespond ONLY with a single JSON object, no prose and no Markdown code fences, matching "
           "exactly:\n"
           "{\"current_topic\": \"string (max ~8 words)\", \"bullets\": [\"short sentence\", ...], "
           "\"open_questions\": [\"short sentence\", ...]}\n"
           "bullets: 2-3 points on what has been discussed. open_questions: unresolved points, empty list if "
           "none.";
}

std::string live_recap_user_message(std::span<const std::string> previous_topics, std::string_view excerpt) {
    std::string topics;
    // Keeps the newest topics, which stand at the end: nine topics skip three and keep six. The
    // comparison guards the unsigned subtraction, which would wrap around for a shorter list.
    const std::size_t skip =
        previous_topics.size() > max_previous_topics ? previous_topics.size() - max_previous_topics : 0;
    for (const std::string& topic : previous_topics.subspan(skip)) {
        if (!topics.empty()) topics.push_back('\n');
        topics.append("- ").append(topic);
    }
    // Happens only when no topics were passed, since each topic adds at least its dash.
    if (topics.empty()) topics = "(none)";
    return "Previously discussed topics (oldest first):\n" + topics +
           "\n\nCurrent transcript excerpt (the end is now):\n" + std::string(excerpt);
}

// An empty payload can mean that the reply had no JSON object, that the object could not be read,
// or that the recap itself was empty; callers cannot tell these apart. Only the first object found
// is tried, even if a later one would parse. Think blocks go first so that braces in the model's
// reasoning are not taken for the answer.
RecapPayload parse_recap_answer(std::string_view answer) {
    const std::vector<std::string_view> candidates = extract_json_objects(strip_think_blocks(answer));
    if (candidates.empty()) return {};
    auto read = brund::json::read_record(candidates.front(), "struct RecapPayload", recap_fields);
    if (!read) return {};
    return RecapPayload{std::string(brund::trim(read->current_topic)), tidy(std::move(read->bullets)),
                        tidy(std::move(read->open_questions))};
}

// Topics and excerpt are copied into the message, so the views only have to stay valid during this
// call.
brund::ai::ChatRequest live_recap_request(const LiveRecapper& recapper,
                                          std::span<const std::string> previous_topics,
                                          std::string_view excerpt) {
    brund::ai::ChatRequest request;
    request.system = live_recap_system_prompt(recapper.language);
    request.turns.push_back(
        {brund::ai::ChatRole::User, live_recap_user_message(previous_topics, excerpt), false});
    request.max_tokens = recap_max_tokens;
    return request;
}

// The arguments are taken by value because the coroutine suspends while the provider works, and
// references to the caller's data could dangle by then. The shared pointer keeps the recapper
// alive for the same time; it must not be null.
brund::Task<brund::ai::AiResult<RecapPayload>> start_live_recap(std::shared_ptr<const LiveRecapper> recapper,
                                                                std::vector<std::string> previous_topics,
                                                                std::string excerpt) {
    brund::ai::ChatRequest request = live_recap_request(*recapper, previous_topics, excerpt);
    brund::ai::AiResult<std::string> answer = co_await recapper->provider->complete(std::move(request));
    if (!answer) co_return std::unexpected(std::move(answer).error());
    co_return parse_recap_answer(*answer);
}

}  // namespace norv::ai
