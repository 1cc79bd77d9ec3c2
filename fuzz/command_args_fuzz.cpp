// The decoding of a front-end command's arguments. An input is a command
// name, a line feed and the payload; a name that is no command picks one
// from the table by its bytes, so that every input decodes something. A
// payload that is no JSON is sent as a raw byte body. A decoded command has
// a value of the argument's type for each argument, in the table's order
// (no value only for an optional one); a failure names the command.
#include <numeric>

#include "fuzz_check.h"
#include "norv-core/command_args.h"

namespace json = brund::json;

namespace {

bool holds(const norv::ArgumentValue& value, norv::ArgType type) {
    using norv::ArgType;
    switch (type) {
        case ArgType::Text:
            return std::holds_alternative<std::string>(value);
        case ArgType::Integer:
            return std::holds_alternative<std::int64_t>(value);
        case ArgType::Size:
            return std::holds_alternative<std::uint64_t>(value);
        case ArgType::Number:
            return std::holds_alternative<double>(value);
        case ArgType::Boolean:
            return std::holds_alternative<bool>(value);
        case ArgType::TextList:
            return std::holds_alternative<std::vector<std::string>>(value);
        case ArgType::IntegerList:
            return std::holds_alternative<std::vector<std::int64_t>>(value);
        case ArgType::QaTurns:
            return std::holds_alternative<std::vector<norv::QaTurn>>(value);
        case ArgType::Segments:
            return std::holds_alternative<std::vector<norv::TranscriptSegment>>(value);
        case ArgType::Engine:
            return std::holds_alternative<norv::TranscriptionEngineSetting>(value);
        case ArgType::TemplateRecord:
            return std::holds_alternative<norv::Template>(value);
        case ArgType::Settings:
            return std::holds_alternative<norv::AppSettings>(value);
        case ArgType::WebhookInput:
            return std::holds_alternative<norv::WebhookInput>(value);
        case ArgType::ActionItemKind:
            return std::holds_alternative<norv::ActionItemKind>(value);
        case ArgType::ModelId:
            return std::holds_alternative<norv::ModelId>(value);
        case ArgType::McpClient:
            return std::holds_alternative<norv::McpClient>(value);
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = norv::fuzz::as_text(data, size);
    const auto newline = input.find('\n');
    const std::string_view name = input.substr(0, newline);
    const std::string_view body =
        newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);

    const norv::CommandSpec* command = norv::find_command(name);
    if (!command) {
        const auto table = norv::command_table();
        const auto sum = std::accumulate(name.begin(), name.end(), std::size_t{0}, [](std::size_t s, char c) {
            return s * 31 + static_cast<unsigned char>(c);
        });
        command = &table[sum % table.size()];
    }

    norv::InvocationPayload payload;
    if (auto value = json::parse(body)) {
        payload = std::move(*value);
    } else {
        payload = norv::RawBody{{body.begin(), body.end()}};
    }

    const auto decoded = norv::decode_arguments(*command, payload);
    if (decoded) {
        const auto values = decoded->values();
        FUZZ_CHECK(values.size() == command->arguments.size(), std::string(command->name));
        for (std::size_t i = 0; i < values.size(); ++i) {
            const norv::ArgumentSpec& spec = command->arguments[i];
            const auto& [key, value] = values[i];
            FUZZ_CHECK(key == spec.key, std::string(command->name));
            FUZZ_CHECK(
                holds(value, spec.type) || (spec.optional && std::holds_alternative<std::monostate>(value)),
                std::string(command->name) + " " + std::string(key));
        }
    } else {
        const std::string marker = "` for command `" + std::string(command->name) + "`: ";
        FUZZ_CHECK(decoded.error().text.starts_with("invalid args `") &&
                       decoded.error().text.find(marker) != std::string::npos,
                   decoded.error().text);
    }
    return 0;
}
