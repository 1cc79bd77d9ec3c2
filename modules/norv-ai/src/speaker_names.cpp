/*
 * Asks a chat model for the real names of speakers who still carry their default name. The set of
 * open labels governs both ends: it is written into the prompt, and the answer is filtered against
 * it, so the model cannot rename anyone else. The answer is cleared of think blocks, its first
 * JSON object is read strictly, and the remaining pairs are trimmed. The bounded variant adds a
 * time limit and turns failures into an empty list, so that callers can treat the names as
 * optional.
 */
#include "norv-ai/speaker_names.h"

#include <algorithm>

#include "brund-ai/error.h"
#include "brund-json/json.h"
#include "brund-support/runtime.h"
#include "brund-support/text.h"
#include "brund-support/try.h"
#include "norv-ai/summary_answer.h"
#include "norv-core/time_text.h"
#include "text.h"

namespace norv::ai {

using brund::Task;
using brund::ai::AiResult;
using brund::json::ParseError;
using brund::json::PullReader;
using brund::json::Token;

namespace {

// The start gets four times the room of the end, as people tend to introduce themselves early in a
// meeting.
constexpr std::size_t head_chars = 8000;
constexpr std::size_t tail_chars = 2000;
constexpr std::uint32_t names_max_tokens = 512;

using RawPairs = std::vector<std::pair<std::string, std::optional<std::string>>>;

// {"names": {label: string or null, ...}}, strictly.
std::expected<RawPairs, ParseError> read_names_payload(std::string_view text) {
    PullReader reader(text);
    const Token token = BRUND_TRY(reader.peek());
    if (token != Token::Object) return std::unexpected(reader.error_here("expected an object"));
    BRUND_TRY(reader.begin_object());
    std::optional<RawPairs> names;
    std::string key;
    while (BRUND_TRY(reader.next_member(key))) {
        // Strictness concerns "names" itself; other members are skipped whatever they hold.
        if (key != "names") {
            BRUND_TRY(reader.skip_value());
            continue;
        }
        // An empty object counts as seen too, since emplace() below fills the optional before any
        // label is read.
        if (names) return std::unexpected(reader.error_at_name(brund::json::duplicate_field("names")));
        const Token inner = BRUND_TRY(reader.peek());
        if (inner != Token::Object) return std::unexpected(reader.error_here("expected a map"));
        BRUND_TRY(reader.begin_object());
        names.emplace();
        std::string label;
        while (BRUND_TRY(reader.next_member(label))) {
            const Token value = BRUND_TRY(reader.peek());
            if (value == Token::Null) {
                BRUND_TRY(reader.read_null());
                names->emplace_back(label, std::nullopt);
            } else if (value == Token::String) {
                names->emplace_back(label, std::string(BRUND_TRY(reader.read_string())));
            } else {
                return std::unexpected(reader.error_here("expected a string or null"));
            }
        }
    }
    if (!names) return std::unexpected(reader.error_here(brund::json::missing_field("names")));
    // Reports an error if something other than the end follows the object.
    BRUND_TRY(reader.finish());
    return std::move(*names);
}

}  // namespace

// A label is open while its display name still equals the default made from the label; a speaker
// who was given another name is left alone. "me" is excluded whatever its name.
std::set<std::string> open_speaker_labels(std::span<const Speaker> speakers) {
    std::set<std::string> open;
    for (const Speaker& speaker : speakers) {
        if (speaker.label != "me" && speaker.display_name == speaker_display_name(speaker.label))
            open.insert(speaker.label);
    }
    return open;
}

// Builds the prompt, or returns nothing when there is no transcript or no open label, so that no
// provider call is spent. The transcript shows current display names, which lets the model use
// speakers already identified as clues.
std::optional<brund::ai::ChatRequest> speaker_names_request(std::span<const TranscriptSegment> segments,
                                                            std::span<const Speaker> speakers,
                                                            std::span<const std::string> invitees) {
    const std::set<std::string> open = open_speaker_labels(speakers);
    if (segments.empty() || open.empty()) return std::nullopt;

    std::string lines;
    for (const TranscriptSegment& segment : segments) {
        const auto speaker = std::find_if(speakers.begin(), speakers.end(),
                                          [&](const Speaker& s) { return s.label == segment.speaker_label; });
        if (!lines.empty()) lines.push_back('\n');
        // A segment whose label has no speaker row still gets a readable name, the default one for
        // its label.
        lines
            .append(speaker != speakers.end() ? speaker->display_name
                                              : speaker_display_name(segment.speaker_label))
            .append(": ")
            .append(segment.text);
    }

    std::string labels;
    // The set is sorted, so the labels appear in the same order whatever the order of the
    // speakers.
    for (const std::string& label : open) labels.append(labels.empty() ? "" : ", ").append(label);
    std::string invitee_block;
    if (!invitees.empty()) {
        invitee_block = "\nThe meeting invitees (from the calendar) were: ";
        for (std::size_t i = 0; i < invitees.size(); ++i)
            invitee_block.append(i > 0 ? ", " : "").append(invitees[i]);
        invitee_block.append(
            ". Prefer one of these names when it plausibly matches a speaker; otherwise ignore the list.");
    }
    // Holds pointers into `speakers`, which must stay in place until the block below is written.
    std::vector<const Speaker*> identified;
    for (const Speaker& speaker : speakers) {
        if (speaker.label != "me" && !open.contains(speaker.label)) identified.push_back(&speaker);
    }
    // Sorting by label makes the prompt independent of the order of the speakers passed in.
    std::stable_sort(identified.begin(), identified.end(),
                     [](const Speaker* a, const Speaker* b) { return a->label < b->label; });
    std::string identified_block;
    if (!identified.empty()) {
        identified_block =
            "\nAlready identified (do not rename these, use only as context for who is present): ";
        for (std::size_t i = 0; i < identified.size(); ++i) {
            identified_block.append(i > 0 ? ", " : "")
                .append(identified[i]->label)
                .append(" is ")
                .append(identified[i]->display_name);
        }
        identified_block.append(".");
    }

    brund::ai::ChatRequest request;
    request.system =
        "You receive a meeting transcript with speaker labels. Where clearly identifiable, derive each "
        "speaker's real "
        "first name (or name) based on how they are addressed or introduce themselves. Name ONLY these "
        "labels: " +
        labels + ". Never name \"me\". If a name is not clearly recognizable, return null." + invitee_block +
        identified_block +
        " Respond ONLY with a JSON object of the form: {\"names\": {\"<label>\": \"<name>\" or null}}.";
    request.turns.push_back({brund::ai::ChatRole::User,
                             "Transcript:\n" + head_tail_excerpt(lines, head_chars, tail_chars), false});
    request.max_tokens = names_max_tokens;
    return request;
}

// Drops pairs for "me", for labels that are not open, and for null or blank names. For a repeated
// label the last usable name wins: "Ana" followed by "Eva" gives "Eva", but "Ana" followed by null
// keeps "Ana".
std::map<std::string, std::string> filter_name_suggestions(
    std::span<const std::pair<std::string, std::optional<std::string>>> pairs,
    const std::set<std::string>& open) {
    std::map<std::string, std::string> names;
    for (const auto& [label, value] : pairs) {
        if (label == "me" || !open.contains(label) || !value) continue;
        // The view points into the pair, so the name is copied into the map below.
        const std::string_view name = brund::trim(*value);
        if (name.empty()) continue;
        names[label] = std::string(name);
    }
    return names;
}

// Only the first JSON object counts; if it cannot be read, later ones are not tried. An answer
// without usable names gives an empty map, the same as one that names nobody.
std::map<std::string, std::string> parse_names_answer(std::string_view answer,
                                                      const std::set<std::string>& open) {
    const std::vector<std::string_view> candidates = extract_json_objects(answer);
    if (candidates.empty()) return {};
    std::expected<RawPairs, ParseError> pairs = read_names_payload(candidates.front());
    if (!pairs) return {};
    return filter_name_suggestions(*pairs, open);
}

Task<AiResult<NamePairs>> suggest_speaker_names(std::shared_ptr<const brund::ai::ChatProvider> provider,
                                                std::vector<TranscriptSegment> segments,
                                                std::vector<Speaker> speakers,
                                                std::vector<std::string> invitees) {
    std::optional<brund::ai::ChatRequest> request = speaker_names_request(segments, speakers, invitees);
    // Nothing to ask is a success with no names, not an error.
    if (!request) co_return NamePairs{};
    AiResult<std::string> answer = co_await provider->complete(std::move(*request));
    if (!answer) co_return std::unexpected(std::move(answer).error());
    // The open labels are computed again from the same unchanged speakers, so the filter accepts
    // exactly the labels named in the prompt.
    const std::map<std::string, std::string> names =
        parse_names_answer(strip_think_blocks(*answer), open_speaker_labels(speakers));
    co_return NamePairs(names.begin(), names.end());
}

// Does not pass errors on: a missing provider, a timeout and a provider error all give an empty
// list. The last two are logged at info level, a missing provider is not.
Task<NamePairs> suggest_speaker_names_bounded(std::shared_ptr<const brund::ai::ChatProvider> provider,
                                              std::vector<TranscriptSegment> segments,
                                              std::vector<Speaker> speakers,
                                              std::vector<std::string> invitees, brund::Env env,
                                              std::chrono::steady_clock::duration limit) {
    if (!provider) co_return NamePairs{};
    Task<AiResult<NamePairs>> asking = suggest_speaker_names(std::move(provider), std::move(segments),
                                                             std::move(speakers), std::move(invitees));
    // Two layers come back: an empty optional means that the time ran out, and a filled one holds
    // either the names or the provider's error. The optional must be tested first.
    std::optional<AiResult<NamePairs>> result = co_await brund::within(limit, std::move(asking));
    brund::LogEvent event;
    event.level = brund::LogLevel::Info;
    if (!result) {
        event.message = "name inference skipped: no answer within " +
                        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) +
                        " s";
        env.log(event);
        co_return NamePairs{};
    }
    if (!*result) {
        event.message = "name inference skipped: " + brund::ai::ai_error_message(result->error());
        env.log(event);
        co_return NamePairs{};
    }
    co_return std::move(**result);
}

}  // namespace norv::ai
