/*
 * Turns raw model output into a GeneratedSummary by one of two routes. One scans free text for
 * balanced JSON objects and takes the first that decodes as markdown plus action items. The other
 * decodes the whole answer as sections and builds the markdown here, escaping the model's text and
 * taking the headings from the template. Both decode through tables that pair a JSON key with a
 * reader function, and both pass their items through payload_items_to_drafts. A ParseError stays
 * inside this layer: callers of the two routes see an AiError.
 */
#include "norv-ai/summary_answer.h"

#include <array>

#include "brund-ai/chat.h"
#include "brund-support/text.h"
#include "brund-support/try.h"
#include "record_reader.h"

namespace norv::ai {

using brund::ai::AiError;
using brund::json::ParseError;
using brund::json::Presence;
using brund::json::PullReader;
using brund::json::RecordField;

namespace {

// Bounds the scan in extract_json_objects. An opening brace with no partner makes the scan run to
// the end of the text before the next brace is tried, so many stray braces would cost about
// attempts times length.
constexpr std::size_t max_object_attempts = 64;

std::expected<void, ParseError> read_item_kind(PullReader& r, PayloadItem& item) {
    item.kind = BRUND_TRY(brund::json::pull(r, brund::json::read_string));
    return {};
}
std::expected<void, ParseError> read_item_text(PullReader& r, PayloadItem& item) {
    item.text = BRUND_TRY(brund::json::pull(r, brund::json::read_string));
    return {};
}
std::expected<void, ParseError> read_item_assignee(PullReader& r, PayloadItem& item) {
    item.assignee = BRUND_TRY(brund::json::pull(r, brund::json::read_optional_string));
    return {};
}
std::expected<void, ParseError> read_item_quote(PullReader& r, PayloadItem& item) {
    item.source_quote = BRUND_TRY(brund::json::pull(r, brund::json::read_optional_string));
    return {};
}

// The keys must match those in the schemas given to the models, such as
// codex_summary_output_schema. This table is looser than that schema: assignee and source_quote
// are optional here but listed as required there.
constexpr std::array<RecordField<PayloadItem>, 4> item_fields{{
    {"kind", Presence::Required, &read_item_kind},
    {"text", Presence::Required, &read_item_text},
    {"assignee", Presence::Optional, &read_item_assignee},
    {"source_quote", Presence::Optional, &read_item_quote},
}};

std::expected<PayloadItem, ParseError> pull_item(PullReader& r) {
    return detail::pull_record(r, "struct PayloadItem", item_fields);
}

std::expected<std::vector<PayloadItem>, ParseError> pull_items(PullReader& r) {
    return detail::pull_records(r, pull_item);
}

std::expected<void, ParseError> read_payload_markdown(PullReader& r, Payload& payload) {
    payload.summary_markdown = BRUND_TRY(brund::json::pull(r, brund::json::read_string));
    return {};
}
std::expected<void, ParseError> read_payload_items(PullReader& r, Payload& payload) {
    payload.action_items = BRUND_TRY(pull_items(r));
    return {};
}

constexpr std::array<RecordField<Payload>, 2> payload_fields{{
    {"summary_markdown", Presence::Required, &read_payload_markdown},
    {"action_items", Presence::Required, &read_payload_items},
}};

std::expected<void, ParseError> read_section_paragraphs(PullReader& r, Section& section) {
    section.paragraphs = BRUND_TRY(brund::json::pull(r, brund::json::read_string_list));
    return {};
}
std::expected<void, ParseError> read_section_bullets(PullReader& r, Section& section) {
    section.bullets = BRUND_TRY(brund::json::pull(r, brund::json::read_string_list));
    return {};
}

// Both lists are required, so a section without bullets has to carry an empty array instead of
// leaving the key out.
constexpr std::array<RecordField<Section>, 2> section_fields{{
    {"paragraphs", Presence::Required, &read_section_paragraphs},
    {"bullets", Presence::Required, &read_section_bullets},
}};

std::expected<Section, ParseError> pull_section(PullReader& r) {
    return detail::pull_record(r, "struct Section", section_fields);
}

std::expected<void, ParseError> read_sections(PullReader& r, SectionsPayload& payload) {
    payload.sections = BRUND_TRY(detail::pull_records(r, pull_section));
    return {};
}
std::expected<void, ParseError> read_sections_items(PullReader& r, SectionsPayload& payload) {
    payload.action_items = BRUND_TRY(pull_items(r));
    return {};
}

// action_items is read by the same pull_items as in Payload, so an item has one shape in both
// answer forms.
constexpr std::array<RecordField<SectionsPayload>, 2> sections_payload_fields{{
    {"sections", Presence::Required, &read_sections},
    {"action_items", Presence::Required, &read_sections_items},
}};

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

// The text must be the record itself. Prose in front of it makes the decoding fail, which is why
// parse_summary_answer cuts out candidates first.
std::expected<Payload, ParseError> read_payload(std::string_view text) {
    PullReader reader(text);
    Payload payload = BRUND_TRY(detail::pull_record(reader, "struct Payload", payload_fields));
    BRUND_TRY(reader.finish());
    return payload;
}

std::expected<SectionsPayload, ParseError> read_sections_payload(std::string_view text) {
    PullReader reader(text);
    SectionsPayload payload =
        BRUND_TRY(detail::pull_record(reader, "struct SectionsPayload", sections_payload_fields));
    BRUND_TRY(reader.finish());
    return payload;
}

// Tracks only brace depth and string state, so a returned span is balanced but may still be
// invalid JSON, and the caller has to decode it. The views point into text, which must outlive
// them. Text without an opening brace gives an empty vector.
std::vector<std::string_view> extract_json_objects(std::string_view text) {
    std::vector<std::string_view> candidates;
    std::size_t pos = 0;
    for (std::size_t attempt = 0; attempt < max_object_attempts && pos < text.size(); ++attempt) {
        const std::size_t open = text.find('{', pos);
        if (open == std::string_view::npos) break;
        std::size_t depth = 1;
        bool in_string = false;
        bool escape = false;
        std::size_t i = open + 1;
        for (; i < text.size(); ++i) {
            const char c = text[i];
            // Braces inside a string must not change the depth. In {"a":"}"} the first closing
            // brace is passed over because in_string is set, and the second takes depth from 1 to
            // 0. The character after a backslash is skipped unread, so an escaped quote does not
            // end the string.
            if (in_string) {
                if (escape) {
                    escape = false;
                } else if (c == '"') {
                    in_string = false;
                } else if (c == '\\') {
                    escape = true;
                }
            } else if (c == '"') {
                in_string = true;
            } else if (c == '{') {
                ++depth;
            } else if (c == '}' && --depth == 0) {
                break;
            }
        }
        // i stops before the end only when depth reached 0. Going on after the closing brace means
        // objects nested in a found span are not offered as candidates of their own.
        if (i < text.size()) {
            candidates.push_back(text.substr(open, i + 1 - open));
            pos = i + 1;
        } else {
            // This brace never closed, so step past it alone and try the next one. In { see
            // {"a":1} the depth goes 1, 2, 1 and the text runs out; the second attempt then yields
            // {"a":1}.
            pos = open + 1;
        }
    }
    return candidates;
}

// Takes the items by value so their strings can be moved out. Order and count stay the same;
// removing duplicates is left to dedupe_action_items.
std::vector<DraftActionItem> payload_items_to_drafts(std::vector<PayloadItem> items) {
    std::vector<DraftActionItem> drafts;
    drafts.reserve(items.size());
    for (PayloadItem& item : items) {
        drafts.push_back(DraftActionItem{
            .text = std::move(item.text),
            .assignee = std::move(item.assignee),
            .source_quote = std::move(item.source_quote),
            .kind = item.kind == "decision" ? ActionItemKind::Decision : ActionItemKind::Task,
        });
    }
    return drafts;
}

// Tries the candidates in text order and returns the first that decodes as a Payload, so stray
// braces in prose before the real answer do no harm. The model name is not read from the answer
// but copied from the argument.
std::expected<GeneratedSummary, AiError> parse_summary_answer(std::string_view answer,
                                                              std::string_view model) {
    const std::vector<std::string_view> candidates = extract_json_objects(answer);
    if (candidates.empty()) return std::unexpected(AiError::invalid_json("no JSON object found"));
    std::string last_error = "no decodable JSON object found";
    for (std::string_view candidate : candidates) {
        std::expected<Payload, ParseError> payload = read_payload(candidate);
        if (!payload) {
            // Each failure overwrites the one before, so if nothing decodes the caller gets the
            // parse error of the last candidate.
            last_error = payload.error().message();
            continue;
        }
        return GeneratedSummary{
            .summary_markdown = std::move(payload->summary_markdown),
            .action_items = payload_items_to_drafts(std::move(payload->action_items)),
            .model = std::string(model),
        };
    }
    return std::unexpected(AiError::invalid_json(std::move(last_error)));
}

// Makes model text render as plain inline text. White space is collapsed first, so the line-start
// checks below need to look only at the beginning of the result. Blank input comes back empty,
// which callers use to skip it.
std::string markdown_escape_inline(std::string_view text) {
    const std::string collapsed = brund::collapse_white_space(text);
    if (collapsed.empty()) return collapsed;
    std::string escaped;
    escaped.reserve(collapsed.size() + 8);
    for (char c : collapsed) {
        switch (c) {
            case '*':
            case '<':
            case '[':
            case ']':
            case '_':
            case '`':
            case '\\':
                escaped.push_back('\\');
                break;
            default:
                break;
        }
        escaped.push_back(c);
    }
    // These characters have a block meaning only at the start of a line, so they are escaped only
    // there: "# x" becomes "\# x" while "a # b" is unchanged. If the loop already escaped the
    // first character, front() is a backslash, which is not in this set, so it is not escaped
    // twice.
    constexpr std::string_view line_starters = "#+->|~";
    if (line_starters.find(escaped.front()) != std::string_view::npos) return "\\" + escaped;
    // Keeps a leading number from turning into an ordered list. For "12. May" digits ends at 2 and
    // the result is "12\. May"; "2024 plan" has no dot or bracket after the digits and stays as it
    // is.
    std::size_t digits = 0;
    while (digits < escaped.size() && is_ascii_digit(escaped[digits])) ++digits;
    if (digits > 0 && digits < escaped.size() && (escaped[digits] == '.' || escaped[digits] == ')'))
        escaped.insert(digits, 1, '\\');
    return escaped;
}

std::expected<GeneratedSummary, AiError> render_sections_markdown(std::string_view answer,
                                                                  const Template& summary_template,
                                                                  std::string_view model) {
    std::expected<SectionsPayload, ParseError> payload = read_sections_payload(answer);
    // Sections carry no titles and are matched to the template by position, so a differing count
    // would put text under the wrong heading.
    if (!payload || payload->sections.size() != summary_template.sections.size())
        return std::unexpected(AiError::parse());
    bool any_content = false;
    std::string markdown;
    for (std::size_t i = 0; i < payload->sections.size(); ++i) {
        const Section& section = payload->sections[i];
        // The heading is written even when the section turns out empty, so the summary keeps the
        // template's full outline. Headings alone do not set any_content.
        std::string text = "## " + markdown_escape_inline(summary_template.sections[i].title);
        for (const std::string& paragraph : section.paragraphs) {
            std::string escaped = markdown_escape_inline(paragraph);
            if (escaped.empty()) continue;
            text.append("\n\n").append(escaped);
            any_content = true;
        }
        bool first_bullet = true;
        for (const std::string& bullet : section.bullets) {
            std::string escaped = markdown_escape_inline(bullet);
            if (escaped.empty()) continue;
            // A blank line separates the list from what comes before, and single line breaks keep
            // the bullets in one list. Blank bullets are skipped before this point, so
            // first_bullet still holds for the first one written.
            text.append(first_bullet ? "\n\n- " : "\n- ").append(escaped);
            first_bullet = false;
            any_content = true;
        }
        if (i > 0) markdown.append("\n\n");
        markdown.append(text);
    }
    // Action items do not count as content: an answer with items but no paragraph or bullet text
    // is reported as an empty response.
    if (!any_content) return std::unexpected(AiError::empty_response());
    return GeneratedSummary{
        .summary_markdown = std::move(markdown),
        .action_items = payload_items_to_drafts(std::move(payload->action_items)),
        .model = std::string(model),
    };
}

// Uses the shared summary schema as tool input, so tool input that follows it has the keys
// read_payload expects.
ToolDefinition summary_tool_definition() {
    return ToolDefinition{
        .name = "save_summary",
        .description = "Save the structured meeting summary with its action items.",
        .input_schema = brund::ai::summary_json_schema(),
    };
}

}  // namespace norv::ai
