/*
 * Lists the prompts a client can pick and builds the text of the one it asks for. A fixed table
 * drives both: listing copies it to JSON, and a get request finds the row by name, cleans its
 * argument, fills a template and wraps the result in a single user message. Requests that do not
 * fit the table come back as errors and yield no message.
 */
#include "brund-mcp/prompts.h"

#include <array>

#include "brund-mcp/assets.h"
#include "brund-support/text.h"
#include "tool_text.h"

namespace brund::mcp {
namespace {

using json::Value;

struct PromptArgumentDefinition {
    std::string_view name;
    std::string_view description;
    bool required;
};

struct PromptDefinition {
    std::string_view name;
    std::string_view title;
    std::string_view description;
    // A prompt takes at most one argument; nullopt means it takes none.
    std::optional<PromptArgumentDefinition> argument;
};

// The names are compared again in mcp_prompt_get to choose the text, so a new row needs a branch
// there or it would get the meeting text.
const std::array<PromptDefinition, 3> prompt_table{{
    {"week_review", "Week review of tracked time",
     "Review a week of Wesk time tracking: what was tracked, what is not billed yet, and gaps worth asking "
     "about.",
     PromptArgumentDefinition{
         "week", "Which week, e.g. \"last week\" or a start date (YYYY-MM-DD). Default: the current week.",
         false}},
    {"prepare_invoice", "Prepare an invoice for a client",
     "Collect the unbilled, billable time of a client's projects so an invoice can be written in sorle.",
     PromptArgumentDefinition{"client", "The client's name as shown in list_projects.", true}},
    {"meeting_follow_up", "Follow up the latest meeting",
     "Recap the latest norv meeting (summary, action items) and draft a follow-up message.", std::nullopt},
}};

// Every "{}" of `body` replaced by `value`, inserted as it is.
std::string fill(std::string_view body, std::string_view value) {
    std::string out;
    for (;;) {
        // The search goes on in the template only, so a "{}" inside the value is not filled in
        // again: "a {} b {}" with "x" gives "a x b x".
        auto at = body.find("{}");
        out.append(body.substr(0, at));
        if (at == std::string_view::npos) return out;
        out.append(value);
        body.remove_prefix(at + 2);
    }
}

// -32602 is the JSON-RPC code for invalid params.
RpcError invalid_params(std::string detail) {
    return RpcError{-32602, "Invalid params: " + std::move(detail)};
}

}  // namespace

Value mcp_prompt_list() {
    auto prompts = Value::array();
    for (const auto& prompt : prompt_table) {
        // A prompt without an argument gets an empty array, so the key is present in each row.
        auto arguments = Value::array();
        if (prompt.argument) {
            arguments.push_back({{"name", prompt.argument->name},
                                 {"description", prompt.argument->description},
                                 {"required", prompt.argument->required}});
        }
        prompts.push_back({{"name", prompt.name},
                           {"title", prompt.title},
                           {"description", prompt.description},
                           {"arguments", std::move(arguments)}});
    }
    return prompts;
}

std::optional<std::string> prompt_argument_text(const Value& arguments, std::string_view name) {
    if (!arguments.is_object()) return std::nullopt;
    auto found = arguments.find(name);
    if (found == arguments.end() || !found->is_string()) return std::nullopt;
    const auto& raw = found->get_ref<const std::string&>();
    std::string spaced;
    spaced.reserve(raw.size());
    for (std::size_t at = 0; at < raw.size();) {
        auto c = decode_utf8(raw, at);
        // Control characters become spaces instead of vanishing, so "last" and "week" on two lines
        // do not run together. Malformed bytes are copied unchanged.
        if (c.well_formed && is_control(c.value)) {
            spaced.push_back(' ');
        } else {
            spaced.append(raw, at, c.size);
        }
        at += c.size;
    }
    // White space is collapsed before the cut, so runs of spaces do not use up the limit. Text
    // with nothing left counts as not given.
    auto cleaned = std::string(truncate_chars(collapse_white_space(spaced), max_prompt_argument_chars));
    if (cleaned.empty()) return std::nullopt;
    return cleaned;
}

std::expected<Value, RpcError> mcp_prompt_get(const Value& params) {
    // The name is checked for presence first, because indexing a const object with a missing key
    // is undefined.
    if (!params.is_object() || !params.contains("name") || !params["name"].is_string()) {
        return std::unexpected(invalid_params("missing prompt name"));
    }
    const auto& name = params["name"].get_ref<const std::string&>();
    const PromptDefinition* prompt = nullptr;
    for (const auto& row : prompt_table) {
        if (row.name == name) prompt = &row;
    }
    if (!prompt) return std::unexpected(invalid_params("unknown prompt: " + name));

    // Static, so the reference below can bind to it without a copy. Arguments that are missing or
    // no object are treated as empty.
    static const Value no_arguments = Value::object();
    auto arguments_at = params.find("arguments");
    const Value& arguments =
        arguments_at != params.end() && arguments_at->is_object() ? *arguments_at : no_arguments;
    std::optional<std::string> argument;
    if (prompt->argument) {
        argument = prompt_argument_text(arguments, prompt->argument->name);
        // This check is what lets the invoice branch below use its argument without testing it.
        if (prompt->argument->required && !argument) {
            return std::unexpected(
                invalid_params("missing required argument: " + std::string(prompt->argument->name)));
        }
    }

    std::string body;
    if (prompt->name == "week_review") {
        body = fill(assets::prompt_week_review, argument ? "the week the user called \"" + *argument + "\""
                                                         : "the current week (Monday to today)");
    } else if (prompt->name == "prepare_invoice") {
        // Holds only while the table marks this argument as required; otherwise the optional could
        // be empty here.
        body = fill(assets::prompt_prepare_invoice, *argument);
    } else {
        body = std::string(assets::prompt_meeting_follow_up);
    }
    // The rules are added after filling, so braces in them would stay as they are.
    body += "\n\n";
    body += assets::prompt_rules;
    Value message = {{"role", "user"}, {"content", {{"type", "text"}, {"text", std::move(body)}}}};
    // The explicit array keeps "messages" a list although it holds just one message.
    return Value{{"description", prompt->description}, {"messages", Value::array({std::move(message)})}};
}

}  // namespace brund::mcp
