/*
 * Connects each model provider to the common summarize interface. Each backend builds a system
 * prompt and a user text from the template, asks its provider for JSON, and passes the answer to
 * parse_summary_answer, or to render_sections_markdown for the local runtime. Provider errors are
 * generally returned at once, while several backends answer an undecodable reply with one more
 * request that carries a JSON-only reminder. The schema builders here must agree with the field
 * tables that decode the answers. No backend splits long input; that is ChunkingSummarizer's work.
 */
#include "summary_backends.h"

#include <fmt/format.h>

#include "brund-ai/chat.h"
#include "brund-json/json.h"
#include "norv-ai/summary_prompt.h"

namespace norv::ai {

namespace json = brund::json;
using brund::ai::AiError;
using brund::ai::ChatRequest;
using brund::ai::ChatRole;
using brund::ai::ChatTurn;
using brund::ai::MessagesReply;
using brund::ai::TextBlock;
using brund::ai::ToolSpec;

namespace {

void log_info(const brund::Env& env, std::string message) {
    brund::LogEvent event;
    event.level = brund::LogLevel::Info;
    event.message = std::move(message);
    env.log(event);
}

// The transcript travels in the only user turn, so no conversation carries over between requests.
// A retry has to build its full text again.
ChatRequest one_turn_request(std::string system, std::string user, std::uint32_t max_tokens) {
    ChatRequest request;
    request.system = std::move(system);
    request.turns.push_back(ChatTurn{ChatRole::User, std::move(user), false});
    request.max_tokens = max_tokens;
    return request;
}

json::Value array_of_strings() {
    json::Value value = json::Value::object();
    value["items"] = json::Value{{"type", "string"}};
    value["type"] = "array";
    return value;
}

std::string with_reminder(std::string_view text) {
    return fmt::format("{}\n\n{}", text, json_only_reminder);
}

}  // namespace

std::string summary_context_line(const Template& summary_template) {
    return fmt::format(
        "Context of this meeting: {} Produce the summary as a \"{}\" record following the rules in the "
        "system prompt.",
        summary_template.context, summary_template.name);
}

// The template's context line follows the transcript, so the request for a record comes last in
// the user text.
std::string summary_user_text(std::string_view transcript, const Template& summary_template) {
    return fmt::format("Transcript:\n{}\n\n{}", transcript, summary_context_line(summary_template));
}

// Describes the answer that render_sections_markdown expects: an object with sections and
// action_items and no other keys. Titles are not part of it, since the renderer takes them from
// the template.
json::Value sections_answer_schema(std::size_t section_count) {
    json::Value section = json::Value::object();
    section["additionalProperties"] = false;
    section["properties"] = json::Value::object();
    section["properties"]["bullets"] = array_of_strings();
    section["properties"]["paragraphs"] = array_of_strings();
    section["required"] = json::Value::array({"paragraphs", "bullets"});
    section["type"] = "object";

    json::Value sections = json::Value::object();
    sections["items"] = std::move(section);
    // Equal bounds ask for exactly one entry per template section. For a template with 4 sections
    // both are 4, and the renderer rejects an answer with any other number.
    sections["maxItems"] = section_count;
    sections["minItems"] = section_count;
    sections["type"] = "array";

    json::Value action_items;  // null when the summary schema lacks the entry
    // Held in a local because the iterators below point into it. Copying the action_items entry
    // from the shared schema keeps the item shape the same for all backends that use it.
    const json::Value summary = brund::ai::summary_json_schema();
    if (auto properties = summary.find("properties"); properties != summary.end() && properties->is_object())
        if (auto items = properties->find("action_items"); items != properties->end()) action_items = *items;

    json::Value root = json::Value::object();
    root["additionalProperties"] = false;
    root["properties"] = json::Value::object();
    root["properties"]["action_items"] = std::move(action_items);
    root["properties"]["sections"] = std::move(sections);
    root["required"] = json::Value::array({"sections", "action_items"});
    root["type"] = "object";
    return root;
}

brund::Task<AiResult<GeneratedSummary>> LocalRuntimeBackend::summarize(
    std::string_view transcript, const Template& summary_template) const {
    ChatRequest request = one_turn_request(sectioned_summary_prompt(summary_template, language_),
                                           summary_user_text(transcript, summary_template), 8192);
    // The count comes from the same template that is passed to the renderer below, so the schema
    // and the later check cannot disagree.
    json::Value schema = sections_answer_schema(summary_template.sections.size());
    AiResult<std::string> answer = co_await provider_->complete_json(std::move(request), std::move(schema));
    if (!answer) co_return std::unexpected(std::move(answer).error());
    // There is no second request here: an answer that does not decode or has the wrong number of
    // sections goes back as an error.
    co_return render_sections_markdown(*answer, summary_template, model_);
}

// Stops before any request when the key is missing. The blocks are taken by value, so a caller can
// pass the same vectors again for a retry.
brund::Task<AiResult<MessagesReply>> anthropic_messages(const brund::ai::AnthropicProvider& provider,
                                                        std::vector<TextBlock> system,
                                                        std::vector<TextBlock> content,
                                                        std::optional<ToolSpec> tool, std::uint32_t limit) {
    if (!provider.has_api_key()) co_return std::unexpected(AiError::missing_api_key());
    std::vector<brund::ai::AnthropicMessage> messages;
    messages.push_back(brund::ai::AnthropicMessage{ChatRole::User, std::move(content)});
    co_return co_await provider.messages(std::move(system), std::move(messages), limit, std::move(tool));
}

// Makes up to three requests: the first, one with a doubled limit if the reply was cut off, and
// one with a reminder if the text still does not decode.
brund::Task<AiResult<GeneratedSummary>> AnthropicBackend::summarize(std::string_view transcript,
                                                                    const Template& summary_template) const {
    const std::vector<TextBlock> system{TextBlock{tool_summary_prompt(language_), true}};
    std::vector<TextBlock> content{
        TextBlock{fmt::format("Transcript:\n{}", transcript), true},
        TextBlock{fmt::format("Context of this meeting: {} Produce the summary as a \"{}\" record following "
                              "the rules in the system prompt, with EXACTLY these sections (## heading per "
                              "section), in this order:\n{}",
                              summary_template.context, summary_template.name,
                              template_section_list(summary_template)),
                  false}};
    const ToolDefinition definition = summary_tool_definition();
    const ToolSpec tool{definition.name, definition.description, definition.input_schema};

    std::uint32_t limit = max_tokens_;
    AiResult<MessagesReply> reply = co_await anthropic_messages(*provider_, system, content, tool, limit);
    if (!reply) co_return std::unexpected(std::move(reply).error());
    if (reply->truncated) {
        // Output that was cut off usually ends in the middle of the JSON, so the same request is
        // repeated with more room, for example 8192 tokens after 4096. This happens once; a second
        // cut-off is left to the parser to detect.
        const std::uint32_t doubled = limit * 2;
        log_info(env_, fmt::format("Summary truncated at {} tokens \u2014 retrying with {}", limit, doubled));
        limit = doubled;
        reply = co_await anthropic_messages(*provider_, system, content, tool, limit);
        if (!reply) co_return std::unexpected(std::move(reply).error());
    }
    AiResult<GeneratedSummary> parsed = parse_summary_answer(reply->text, model_);
    if (parsed) co_return parsed;

    // The reminder joins the same user message as a last block, after the transcript and the
    // template text. The request uses the current limit, so a doubled one stays in force.
    content.push_back(TextBlock{std::string(json_only_reminder), false});
    reply = co_await anthropic_messages(*provider_, system, content, tool, limit);
    if (!reply) co_return std::unexpected(std::move(reply).error());
    co_return parse_summary_answer(reply->text, model_);
}

brund::Task<AiResult<GeneratedSummary>> OllamaBackend::summarize(std::string_view transcript,
                                                                 const Template& summary_template) const {
    ChatRequest request = one_turn_request(build_summary_prompt(summary_template, language_),
                                           summary_user_text(transcript, summary_template), num_predict_);
    AiResult<std::string> answer =
        co_await provider_->complete_with_format(std::move(request), brund::ai::summary_json_schema());
    if (!answer) co_return std::unexpected(std::move(answer).error());
    // The answer passes through think_strip before the brace scan, because parse_summary_answer
    // takes the first object that decodes. A failed parse is returned without a second request.
    co_return parse_summary_answer(brund::ai::think_strip(*answer), model_);
}

// Wraps the summary schema in the envelope of the OpenAI response_format parameter: a type of
// json_schema, and beside it an object with the name and the schema.
json::Value summary_response_format() {
    json::Value schema = json::Value::object();
    schema["name"] = "meeting_summary";
    schema["schema"] = brund::ai::summary_json_schema();
    json::Value format = json::Value::object();
    format["json_schema"] = std::move(schema);
    format["type"] = "json_schema";
    return format;
}

// Asks with a response format first and repeats the same request without one if the server answers
// with an API error. The prompt alone then has to bring about the JSON.
brund::Task<AiResult<std::string>> OpenAiCompatBackend::chat_with_format_fallback(std::string system,
                                                                                  std::string user) const {
    // Kept const and not moved into the first call, because the second attempt needs it whole.
    const ChatRequest request = one_turn_request(std::move(system), std::move(user), max_tokens_);
    AiResult<std::string> answer =
        co_await provider_->complete_with_format(request, summary_response_format());
    // Only an API error can mean that the server refused the format. Other kinds of error are
    // returned as they are, since dropping the format would not help.
    if (answer || answer.error().kind() != AiError::Kind::Api) co_return answer;
    log_info(env_,
             fmt::format("OpenAI-compatible server rejected response_format ({}) \u2014 retrying without",
                         *answer.error().text_payload()));
    co_return co_await provider_->complete_with_format(request, std::nullopt);
}

// Can lead to four requests: two attempts with the user text, then, if the answer does not decode,
// two more with the reminder. The second round starts with the response format again, even if the
// first had to drop it.
brund::Task<AiResult<GeneratedSummary>> OpenAiCompatBackend::summarize(
    std::string_view transcript, const Template& summary_template) const {
    const std::string system = build_summary_prompt(summary_template, language_);
    const std::string user = summary_user_text(transcript, summary_template);
    AiResult<std::string> answer = co_await chat_with_format_fallback(system, user);
    if (!answer) co_return std::unexpected(std::move(answer).error());
    std::string label = co_await provider_->resolved_model();
    // The label is stored as the summary's model, so an empty name is replaced to keep the field
    // filled.
    if (label.empty()) label = "openai-compatible";
    AiResult<GeneratedSummary> parsed = parse_summary_answer(*answer, label);
    if (parsed) co_return parsed;
    answer = co_await chat_with_format_fallback(system, with_reminder(user));
    if (!answer) co_return std::unexpected(std::move(answer).error());
    co_return parse_summary_answer(*answer, label);
}

// Must stay in step with the reader tables in summary_answer.cpp. Every property is listed as
// required, so a missing assignee or quote is expressed as null instead of an absent key.
const std::string_view codex_summary_output_schema = R"({
  "type": "object",
  "properties": {
    "summary_markdown": { "type": "string" },
    "action_items": {
      "type": "array",
      "items": {
        "type": "object",
        "properties": {
          "kind": { "type": "string", "enum": ["task", "decision"] },
          "text": { "type": "string" },
          "assignee": { "type": ["string", "null"] },
          "source_quote": { "type": ["string", "null"] }
        },
        "required": ["kind", "text", "assignee", "source_quote"],
        "additionalProperties": false
      }
    }
  },
  "required": ["summary_markdown", "action_items"],
  "additionalProperties": false
})";

namespace {

constexpr std::uint32_t cli_token_limit = 8192;

}  // namespace

brund::Task<AiResult<GeneratedSummary>> ClaudeCodeBackend::summarize(std::string_view transcript,
                                                                     const Template& summary_template) const {
    const std::string system = build_summary_prompt(summary_template, language_);
    const std::string user = summary_user_text(transcript, summary_template);
    AiResult<std::string> answer = co_await provider_->run(system, user, cli_token_limit);
    if (!answer) co_return std::unexpected(std::move(answer).error());
    AiResult<GeneratedSummary> parsed = parse_summary_answer(*answer, "claude-code");
    if (parsed) co_return parsed;
    // Here the reminder is added to the system prompt, and the user text with the transcript stays
    // the same. Only an undecodable answer leads to this second run; a failed run has already
    // returned its error above.
    answer = co_await provider_->run(with_reminder(system), user, cli_token_limit);
    if (!answer) co_return std::unexpected(std::move(answer).error());
    co_return parse_summary_answer(*answer, "claude-code");
}

brund::Task<AiResult<GeneratedSummary>> CodexCliBackend::summarize(std::string_view transcript,
                                                                   const Template& summary_template) const {
    const std::string system = build_summary_prompt(summary_template, language_);
    const std::string user = summary_user_text(transcript, summary_template);
    // An owned copy, because the schema is passed to both runs and has to last across the awaits.
    const std::string schema(codex_summary_output_schema);
    AiResult<std::string> answer = co_await provider_->run(system, user, schema, cli_token_limit);
    if (!answer) co_return std::unexpected(std::move(answer).error());
    AiResult<GeneratedSummary> parsed = parse_summary_answer(*answer, "codex-cli");
    if (parsed) co_return parsed;
    // The schema is sent again along with the reminder. If this answer does not decode either, its
    // parse error is the final result.
    answer = co_await provider_->run(with_reminder(system), user, schema, cli_token_limit);
    if (!answer) co_return std::unexpected(std::move(answer).error());
    co_return parse_summary_answer(*answer, "codex-cli");
}

}  // namespace norv::ai
