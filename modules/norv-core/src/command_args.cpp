/*
 * Decodes the arguments of named commands from an invocation payload into typed values. The
 * command families supply rows of command, key and type, which are joined once into a sorted table
 * that find_command searches. decode_arguments then walks the specs of one command, and decode_one
 * picks the typed arg_ function for each. Those functions all go through decode_required or
 * decode_optional, which find the member, run a reader on it and wrap a failure reason with the
 * key and command name.
 */
#include "norv-core/command_args.h"

#include <fmt/format.h>

#include <algorithm>

#include "command_families.h"
#include "norv-core/settings_json.h"

namespace norv {

namespace json = brund::json;

// The spellings match the table in read_mcp_client, so text written here reads back as the same
// client. Change both together.
std::string_view to_text(McpClient value) {
    switch (value) {
        case McpClient::ClaudeDesktop:
            return "claudeDesktop";
        case McpClient::ClaudeCode:
            return "claudeCode";
        case McpClient::Cursor:
            return "cursor";
        case McpClient::Codex:
            return "codex";
        case McpClient::Vscode:
            return "vscode";
        case McpClient::Windsurf:
            return "windsurf";
    }
    return "claudeDesktop";
}

namespace {

// Gives each failure the same prefix. A bad limit for upcoming_events starts with "invalid args
// `limit` for command `upcoming_events`: " and ends with the reason.
ArgumentError failure(const ArgumentRequest& request, std::string_view reason) {
    return {fmt::format("invalid args `{}` for command `{}`: {}", request.key, request.command, reason)};
}

// The member for the key, or the reason why there is none to read.
struct Lookup {
    // Points into the request's payload and owns nothing, so it must not outlive that payload.
    // Null without a bytes_reason means the key is absent.
    const json::Value* member = nullptr;
    std::optional<std::string> bytes_reason;
};

// Keeps two cases apart: a raw body is an error for required and optional arguments alike, while
// an absent key is left for the caller to judge.
Lookup look_up(const ArgumentRequest& request) {
    if (std::holds_alternative<RawBody>(request.payload)) {
        return {nullptr,
                fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                            request.command, request.key)};
    }
    const auto& value = std::get<json::Value>(request.payload);
    // A payload that is not an object counts as one without the key, so optional arguments come
    // out empty and required ones report a missing key.
    if (!value.is_object()) return {};
    auto it = value.find(request.key);
    return {it == value.end() ? nullptr : &*it, std::nullopt};
}

// The result type follows from the reader: one returning an expected std::int64_t gives
// ArgResult<std::int64_t>. A null member still goes to the reader, which decides whether to accept
// it, whereas decode_optional treats null as absent.
template <class Read>
auto decode_required(const ArgumentRequest& request, Read&& read)
    -> ArgResult<typename std::invoke_result_t<Read, const json::Value&>::value_type> {
    auto found = look_up(request);
    if (found.bytes_reason) return std::unexpected(failure(request, *found.bytes_reason));
    if (!found.member) {
        return std::unexpected(failure(
            request, fmt::format("command {} missing required key {}", request.command, request.key)));
    }
    auto value = read(*found.member);
    if (!value) return std::unexpected(failure(request, value.error()));
    return std::move(*value);
}

template <class Read>
auto decode_optional(const ArgumentRequest& request, Read&& read)
    -> ArgResult<std::optional<typename std::invoke_result_t<Read, const json::Value&>::value_type>> {
    auto found = look_up(request);
    if (found.bytes_reason) return std::unexpected(failure(request, *found.bytes_reason));
    // Absent and null both mean no value. A member of the wrong type is still an error and does
    // not fall back to empty.
    if (!found.member || found.member->is_null()) return std::nullopt;
    auto value = read(*found.member);
    if (!value) return std::unexpected(failure(request, value.error()));
    return std::move(*value);
}

std::expected<McpClient, std::string> read_mcp_client(const json::Value& value) {
    static constexpr json::NamedValue<McpClient> names[] = {
        {"claudeDesktop", McpClient::ClaudeDesktop},
        {"claudeCode", McpClient::ClaudeCode},
        {"cursor", McpClient::Cursor},
        {"codex", McpClient::Codex},
        {"vscode", McpClient::Vscode},
        {"windsurf", McpClient::Windsurf},
    };
    return json::read_named_enum(value, names);
}

// Accepts an array of exactly two strings, so ["a", "b"] becomes the pair a, b. The size is
// checked before indexing, and the first element that fails supplies the reason.
std::expected<std::pair<std::string, std::string>, std::string> read_string_pair(const json::Value& value) {
    if (!value.is_array()) return std::unexpected(json::invalid_type(value, "a tuple of size 2"));
    if (value.size() != 2) return std::unexpected(json::invalid_length(value.size(), "a tuple of size 2"));
    auto name = json::read_string(value[0]);
    if (!name) return std::unexpected(std::move(name.error()));
    auto text = json::read_string(value[1]);
    if (!text) return std::unexpected(std::move(text.error()));
    return std::pair{std::move(*name), std::move(*text)};
}

std::expected<std::vector<std::int64_t>, std::string> read_ids(const json::Value& value) {
    return json::read_list(value, json::read_i64);
}

}  // namespace

ArgResult<std::string> arg_string(const ArgumentRequest& r) {
    return decode_required(r, json::read_string);
}
ArgResult<std::optional<std::string>> arg_opt_string(const ArgumentRequest& r) {
    return decode_optional(r, json::read_string);
}
ArgResult<std::int64_t> arg_i64(const ArgumentRequest& r) {
    return decode_required(r, json::read_i64);
}
ArgResult<std::optional<std::int64_t>> arg_opt_i64(const ArgumentRequest& r) {
    return decode_optional(r, json::read_i64);
}
ArgResult<std::uint64_t> arg_usize(const ArgumentRequest& r) {
    return decode_required(r, json::read_usize);
}
ArgResult<std::optional<std::uint64_t>> arg_opt_usize(const ArgumentRequest& r) {
    return decode_optional(r, json::read_usize);
}
ArgResult<double> arg_f64(const ArgumentRequest& r) {
    return decode_required(r, json::read_f64);
}
ArgResult<std::optional<double>> arg_opt_f64(const ArgumentRequest& r) {
    return decode_optional(r, json::read_f64);
}
ArgResult<bool> arg_bool(const ArgumentRequest& r) {
    return decode_required(r, json::read_bool);
}
ArgResult<std::optional<bool>> arg_opt_bool(const ArgumentRequest& r) {
    return decode_optional(r, json::read_bool);
}
ArgResult<std::vector<std::string>> arg_string_list(const ArgumentRequest& r) {
    return decode_required(r, json::read_string_list);
}
ArgResult<std::uint32_t> arg_u32(const ArgumentRequest& r) {
    return decode_required(r, json::read_u32);
}
// Reads an unsigned 64-bit integer, unlike ArgType::Number, which decodes to a double.
ArgResult<std::optional<std::uint64_t>> arg_opt_number(const ArgumentRequest& r) {
    return decode_optional(r, json::read_u64);
}
ArgResult<std::optional<std::vector<std::pair<std::string, std::string>>>> arg_value_list(
    const ArgumentRequest& r) {
    return decode_optional(r,
                           [](const json::Value& value) { return json::read_list(value, read_string_pair); });
}
ArgResult<std::vector<std::int64_t>> arg_id_list(const ArgumentRequest& r) {
    return decode_required(r, read_ids);
}
ArgResult<std::vector<QaTurn>> arg_qa_turns(const ArgumentRequest& r) {
    return decode_required(r, read_conversation_history);
}
ArgResult<std::vector<TranscriptSegment>> arg_segment_list(const ArgumentRequest& r) {
    return decode_required(r, read_transcript_segments);
}
ArgResult<TranscriptionEngineSetting> arg_engine(const ArgumentRequest& r) {
    return decode_required(r, read_transcription_engine);
}
ArgResult<Template> arg_template(const ArgumentRequest& r) {
    return decode_required(r, [](const json::Value& v) { return read_template(v); });
}
ArgResult<AppSettings> arg_settings(const ArgumentRequest& r) {
    return decode_required(r, decode_settings);
}
ArgResult<WebhookInput> arg_webhook_input(const ArgumentRequest& r) {
    return decode_required(r, read_webhook_input);
}
ArgResult<ActionItemKind> arg_action_item_kind(const ArgumentRequest& r) {
    return decode_required(r, read_action_item_kind);
}
ArgResult<ModelId> arg_model_id(const ArgumentRequest& r) {
    return decode_required(r, read_model_id);
}
ArgResult<McpClient> arg_mcp_client(const ArgumentRequest& r) {
    return decode_required(r, read_mcp_client);
}

namespace {

namespace families = command_families;

// A new family of commands adds its function here.
constexpr families::Family (*const all_families[])() = {
    families::ask,      families::calendar, families::companion, families::context,   families::dictation,
    families::exports,  families::meetings, families::models,    families::people,    families::recordings,
    families::settings, families::suite,    families::tasks,     families::templates, families::transcripts,
    families::updates,  families::webhooks, families::windows,
};

// The argument specs of every family back to back; each command's span
// points into them.
struct JoinedTable {
    // The spans in commands point into this buffer. Moving the table keeps them valid, but a copy
    // would still point into the source's specs, and growing this vector could leave them
    // dangling.
    std::vector<ArgumentSpec> specs;
    std::vector<CommandSpec> commands;
};

// Works in two passes: first it copies all specs and notes where each command's run lies, then it
// turns those runs into spans and sorts the commands by name.
JoinedTable join_families() {
    JoinedTable joined;
    // Holds an index and a count instead of a span, because specs may reallocate while it is still
    // growing.
    struct Run {
        std::string_view command;
        std::size_t first;
        std::size_t count;
    };
    std::vector<Run> runs;
    std::vector<std::string_view> without_arguments;
    for (auto family_of : all_families) {
        const families::Family family = family_of();
        const auto rows = family.arguments;
        // Groups adjacent rows with the same command. For ask, the first family, this gives
        // ask_across first 0 and count 2, then ask_streaming first 2 and count 4. Rows of one
        // command must stay together, since a split run would make two entries with the same name,
        // each with part of the arguments.
        for (std::size_t i = 0; i < rows.size();) {
            std::size_t end = i;
            while (end < rows.size() && rows[end].command == rows[i].command) ++end;
            // Must run before the specs are appended, while the size is still the index of the
            // run's first spec.
            runs.push_back({rows[i].command, joined.specs.size(), end - i});
            for (; i < end; ++i) joined.specs.push_back({rows[i].key, rows[i].type, rows[i].optional});
        }
        without_arguments.insert(without_arguments.end(), family.without_arguments.begin(),
                                 family.without_arguments.end());
    }
    // The specs are complete, so the spans below stay valid.
    const std::span<const ArgumentSpec> specs(joined.specs);
    for (const auto& run : runs)
        joined.commands.push_back({run.command, specs.subspan(run.first, run.count)});
    for (auto name : without_arguments) joined.commands.push_back({name, {}});
    // find_command does a binary search by name and depends on this order.
    std::ranges::sort(joined.commands, {}, &CommandSpec::name);
    return joined;
}

template <class T>
ArgResult<ArgumentValue> as_value(ArgResult<T> result) {
    if (!result) return std::unexpected(std::move(result).error());
    return ArgumentValue(std::move(*result));
}

// Overload resolution prefers this more specialised form for optional results. It unwraps them, so
// an absent argument becomes std::monostate and a present one is stored just like a required one.
template <class T>
ArgResult<ArgumentValue> as_value(ArgResult<std::optional<T>> result) {
    if (!result) return std::unexpected(std::move(result).error());
    if (!*result) return ArgumentValue(std::monostate{});
    return ArgumentValue(std::move(**result));
}

// as_value gives both branches of each conditional the same type. The optional flag is consulted
// only for Text, Integer, Size, Number and Boolean; the other types are decoded as required
// whatever their row says.
ArgResult<ArgumentValue> decode_one(const ArgumentSpec& spec, const ArgumentRequest& r) {
    switch (spec.type) {
        case ArgType::Text:
            return spec.optional ? as_value(arg_opt_string(r)) : as_value(arg_string(r));
        case ArgType::Integer:
            return spec.optional ? as_value(arg_opt_i64(r)) : as_value(arg_i64(r));
        case ArgType::Size:
            return spec.optional ? as_value(arg_opt_usize(r)) : as_value(arg_usize(r));
        case ArgType::Number:
            return spec.optional ? as_value(arg_opt_f64(r)) : as_value(arg_f64(r));
        case ArgType::Boolean:
            return spec.optional ? as_value(arg_opt_bool(r)) : as_value(arg_bool(r));
        case ArgType::TextList:
            return as_value(arg_string_list(r));
        case ArgType::IntegerList:
            return as_value(arg_id_list(r));
        case ArgType::QaTurns:
            return as_value(arg_qa_turns(r));
        case ArgType::Segments:
            return as_value(arg_segment_list(r));
        case ArgType::Engine:
            return as_value(arg_engine(r));
        case ArgType::TemplateRecord:
            return as_value(arg_template(r));
        case ArgType::Settings:
            return as_value(arg_settings(r));
        case ArgType::WebhookInput:
            return as_value(arg_webhook_input(r));
        case ArgType::ActionItemKind:
            return as_value(arg_action_item_kind(r));
        case ArgType::ModelId:
            return as_value(arg_model_id(r));
        case ArgType::McpClient:
            return as_value(arg_mcp_client(r));
    }
    return ArgumentValue(std::monostate{});
}

}  // namespace

std::span<const CommandSpec> command_table() {
    // Built on the first call, with thread-safe initialisation, and kept until the program exits.
    // Spans and CommandSpec pointers handed out therefore stay valid.
    static const JoinedTable table = join_families();
    return table.commands;
}

// Returns null for an unknown name. lower_bound yields the first name not less than the one
// sought, which may be a different command, hence the equality check.
const CommandSpec* find_command(std::string_view name) {
    auto table = command_table();
    auto it = std::ranges::lower_bound(table, name, {}, &CommandSpec::name);
    return it != table.end() && it->name == name ? &*it : nullptr;
}

// Stops at the first argument that fails, in row order, and returns no partial result. Payload
// keys without a spec are ignored, and a command without arguments succeeds whatever the payload
// holds, even a raw body.
std::expected<DecodedArguments, ArgumentError> decode_arguments(const CommandSpec& command,
                                                                const InvocationPayload& payload) {
    DecodedArguments decoded;
    for (const auto& spec : command.arguments) {
        auto value = decode_one(spec, ArgumentRequest{command.name, spec.key, payload});
        if (!value) return std::unexpected(std::move(value).error());
        decoded.add(spec.key, std::move(*value));
    }
    return decoded;
}

}  // namespace norv
