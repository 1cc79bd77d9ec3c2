// The JSON records a language model is asked to answer a summary request
// with, the lenient search for them in a free-text answer, and the summary
// every backend returns.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brund-ai/protocol.h"
#include "brund-json/json.h"
#include "norv-core/records.h"
#include "norv-core/templates.h"

namespace norv::ai {

// One task or decision as the model wrote it.
struct PayloadItem {
    std::string kind;  // "task" and "decision" are asked for; any text is read
    std::string text;
    std::optional<std::string> assignee;
    std::optional<std::string> source_quote;

    friend bool operator==(const PayloadItem&, const PayloadItem&) = default;
};

// A finished summary.
struct Payload {
    std::string summary_markdown;
    std::vector<PayloadItem> action_items;

    friend bool operator==(const Payload&, const Payload&) = default;
};

// The content of one template section.
struct Section {
    std::vector<std::string> paragraphs;
    std::vector<std::string> bullets;

    friend bool operator==(const Section&, const Section&) = default;
};

// A summary by sections, one per template section in template order.
struct SectionsPayload {
    std::vector<Section> sections;
    std::vector<PayloadItem> action_items;

    friend bool operator==(const SectionsPayload&, const SectionsPayload&) = default;
};

// One action item before it is stored.
struct DraftActionItem {
    std::string text;
    std::optional<std::string> assignee;
    std::optional<std::string> source_quote;  // verbatim transcript words that back the item
    ActionItemKind kind = ActionItemKind::Task;

    friend bool operator==(const DraftActionItem&, const DraftActionItem&) = default;
};

// What every summary backend returns.
struct GeneratedSummary {
    std::string summary_markdown;
    std::vector<DraftActionItem> action_items;  // in answer order
    std::string model;                          // the label of the model that wrote it

    friend bool operator==(const GeneratedSummary&, const GeneratedSummary&) = default;
};

// Whole texts holding one record each, by the record rules: unknown keys
// skipped, a repeated key refused, nulls only for the optional texts, the
// array form read by position, only white space after the value.
std::expected<Payload, brund::json::ParseError> read_payload(std::string_view text);
std::expected<SectionsPayload, brund::json::ParseError> read_sections_payload(std::string_view text);

// The balanced JSON objects of `text`, in order of their start; braces
// inside JSON strings do not count. An opening brace that is never closed is
// passed over by one byte, so a brace inside it can start the next try.
// At most 64 tries.
std::vector<std::string_view> extract_json_objects(std::string_view text);

// The first candidate of the answer that reads as a Payload. InvalidJson
// "no JSON object found" without candidates, else with the reader error of
// the last candidate.
std::expected<GeneratedSummary, brund::ai::AiError> parse_summary_answer(std::string_view answer,
                                                                         std::string_view model);

// The kind is a decision only for exactly "decision".
std::vector<DraftActionItem> payload_items_to_drafts(std::vector<PayloadItem> items);

// Plain text made safe as inline Markdown: white space collapsed to single
// spaces, and the characters that start emphasis, links, code, HTML, lists,
// headings or quotes escaped.
std::string markdown_escape_inline(std::string_view text);

// The whole answer read as a SectionsPayload with one section per template
// section, each rendered under its "## " heading. Parse when it does not
// read or the count differs; EmptyResponse when no section has content.
std::expected<GeneratedSummary, brund::ai::AiError> render_sections_markdown(std::string_view answer,
                                                                             const Template& summary_template,
                                                                             std::string_view model);

// The tool under which a model hands over a Payload as its input.
struct ToolDefinition {
    std::string name;
    std::string description;
    brund::json::Value input_schema;
};
ToolDefinition summary_tool_definition();

}  // namespace norv::ai
