// Decoding the arguments of the front end's commands. Each command carries
// its arguments in one payload (normally a JSON object keyed by the
// lower-camel-case argument names); the command layer decodes them one at a
// time in the command's order and stops at the first failure, whose text is
// the command's error reply. The texts are not translated.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "brund-json/json.h"
#include "norv-core/record_input.h"
#include "norv-core/records.h"
#include "norv-core/settings.h"

namespace norv {

// A raw byte body sent in place of a JSON payload.
struct RawBody {
    std::vector<std::uint8_t> bytes;
};

// What one invocation carries; all decoders of the invocation read it.
using InvocationPayload = std::variant<brund::json::Value, RawBody>;

struct ArgumentRequest {
    std::string_view command;  // the registered name, e.g. "add_action_item"
    std::string_view key;      // never empty, matched byte for byte
    const InvocationPayload& payload;
};

// "invalid args `{key}` for command `{command}`: {reason}"
struct ArgumentError {
    std::string text;
    friend bool operator==(const ArgumentError&, const ArgumentError&) = default;
};

// The assistant clients whose configuration a command edits.
enum class McpClient { ClaudeDesktop, ClaudeCode, Cursor, Codex, Vscode, Windsurf };
std::string_view to_text(McpClient value);

template <class T>
using ArgResult = std::expected<T, ArgumentError>;

// Required decoders fail on an absent key; optional ones give no value for
// an absent key or null, but still fail on a value of the wrong kind.
ArgResult<std::string> arg_string(const ArgumentRequest& request);
ArgResult<std::optional<std::string>> arg_opt_string(const ArgumentRequest& request);
ArgResult<std::int64_t> arg_i64(const ArgumentRequest& request);
ArgResult<std::optional<std::int64_t>> arg_opt_i64(const ArgumentRequest& request);
ArgResult<std::uint64_t> arg_usize(const ArgumentRequest& request);
ArgResult<std::optional<std::uint64_t>> arg_opt_usize(const ArgumentRequest& request);
ArgResult<double> arg_f64(const ArgumentRequest& request);
ArgResult<std::optional<double>> arg_opt_f64(const ArgumentRequest& request);
ArgResult<bool> arg_bool(const ArgumentRequest& request);
ArgResult<std::optional<bool>> arg_opt_bool(const ArgumentRequest& request);
ArgResult<std::vector<std::string>> arg_string_list(const ArgumentRequest& request);
// The updater's page commands: resource ids, a time limit in milliseconds,
// and header pairs, each an array of two strings [name, value].
ArgResult<std::uint32_t> arg_u32(const ArgumentRequest& request);
ArgResult<std::optional<std::uint64_t>> arg_opt_number(const ArgumentRequest& request);
ArgResult<std::optional<std::vector<std::pair<std::string, std::string>>>> arg_value_list(
    const ArgumentRequest& request);
ArgResult<std::vector<std::int64_t>> arg_id_list(const ArgumentRequest& request);
ArgResult<std::vector<QaTurn>> arg_qa_turns(const ArgumentRequest& request);
ArgResult<std::vector<TranscriptSegment>> arg_segment_list(const ArgumentRequest& request);
// Any string: "whisper"/"whisperKit", "elevenLabs", "openAI", else parakeet.
ArgResult<TranscriptionEngineSetting> arg_engine(const ArgumentRequest& request);
ArgResult<Template> arg_template(const ArgumentRequest& request);
ArgResult<AppSettings> arg_settings(const ArgumentRequest& request);
ArgResult<WebhookInput> arg_webhook_input(const ArgumentRequest& request);
ArgResult<ActionItemKind> arg_action_item_kind(const ArgumentRequest& request);
ArgResult<ModelId> arg_model_id(const ArgumentRequest& request);
ArgResult<McpClient> arg_mcp_client(const ArgumentRequest& request);

// ---- the command table -------------------------------------------------------

enum class ArgType {
    Text,
    Integer,  // signed 64-bit
    Size,     // unsigned
    Number,   // 64-bit float
    Boolean,
    TextList,
    IntegerList,
    QaTurns,
    Segments,
    Engine,
    TemplateRecord,
    Settings,
    WebhookInput,
    ActionItemKind,
    ModelId,
    McpClient,
};

struct ArgumentSpec {
    std::string_view key;
    ArgType type;
    bool optional = false;
};

struct CommandSpec {
    std::string_view name;
    std::span<const ArgumentSpec> arguments;  // in decoding order
};

// Every command of the front end, by name in ascending order.
std::span<const CommandSpec> command_table();
const CommandSpec* find_command(std::string_view name);

// A decoded value; std::monostate is an optional argument without value.
using ArgumentValue = std::variant<std::monostate, std::string, std::int64_t, std::uint64_t, double, bool,
                                   std::vector<std::string>, std::vector<std::int64_t>, std::vector<QaTurn>,
                                   std::vector<TranscriptSegment>, TranscriptionEngineSetting, Template,
                                   AppSettings, WebhookInput, ActionItemKind, ModelId, McpClient>;

// The values of one command's arguments, in the command's order. Only
// decode_arguments fills it; its keys view the keys of the CommandSpec it
// decoded, which for the command table are static text.
class DecodedArguments {
public:
    std::span<const std::pair<std::string_view, ArgumentValue>> values() const { return values_; }

    // The value of a required argument, or of an optional one that has a
    // value; nullptr for an optional argument without one, an unknown key or
    // another type.
    template <class T>
    const T* find(std::string_view key) const {
        for (const auto& [name, value] : values_) {
            if (name == key) return std::get_if<T>(&value);
        }
        return nullptr;
    }

private:
    friend std::expected<DecodedArguments, ArgumentError> decode_arguments(const CommandSpec& command,
                                                                           const InvocationPayload& payload);
    void add(std::string_view key, ArgumentValue value) { values_.emplace_back(key, std::move(value)); }

    std::vector<std::pair<std::string_view, ArgumentValue>> values_;
};

// Decodes a command's arguments in order; the first failure is the result.
// A command without arguments never reads the payload.
std::expected<DecodedArguments, ArgumentError> decode_arguments(const CommandSpec& command,
                                                                const InvocationPayload& payload);

}  // namespace norv
