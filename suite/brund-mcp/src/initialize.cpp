#include "brund-mcp/initialize.h"

#include <array>

#include "brund-mcp/assets.h"

namespace brund::mcp {

using json::Value;

namespace {

constexpr std::array<std::string_view, 3> known_versions{"2025-06-18", "2025-03-26", "2024-11-05"};
constexpr std::string_view ui_extension_name = "io.modelcontextprotocol/ui";
constexpr std::string_view ui_mime_type = "text/html;profile=mcp-app";

const Value* member(const Value& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

const Value* object_member(const Value* object, std::string_view key) {
    if (!object) return nullptr;
    const Value* found = member(*object, key);
    return found && found->is_object() ? found : nullptr;
}

}  // namespace

ClientCapabilities client_capabilities_read(const Value& params) {
    const Value* capabilities = object_member(&params, "capabilities");
    return {object_member(capabilities, "elicitation") != nullptr,
            object_member(capabilities, "roots") != nullptr};
}

bool ui_extension_declared(const Value& params) {
    const Value* ui =
        object_member(object_member(object_member(&params, "capabilities"), "extensions"), ui_extension_name);
    const Value* types = ui ? member(*ui, "mimeTypes") : nullptr;
    if (!types || !types->is_array()) return false;
    for (const auto& type : *types) {
        if (type.is_string() && type.get_ref<const std::string&>() == ui_mime_type) return true;
    }
    return false;
}

Value mcp_initialize(McpServerState& state, const Value& params) {
    std::string version(known_versions.front());
    if (const Value* asked = member(params, "protocolVersion"); asked && asked->is_string()) {
        for (auto known : known_versions) {
            if (asked->get_ref<const std::string&>() == known) version = known;
        }
    }
    state.ui_extension = ui_extension_declared(params);
    const auto capabilities = client_capabilities_read(params);
    state.elicitation = capabilities.elicitation;
    state.roots = capabilities.roots;

    Value offered{{"prompts", Value{{"listChanged", false}}}, {"tools", Value{{"listChanged", false}}}};
    if (state.ui_extension) {
        offered["extensions"] =
            Value{{std::string(ui_extension_name), Value{{"mimeTypes", Value::array({ui_mime_type})}}}};
        offered["resources"] = Value{{"listChanged", false}};
    }
    return Value{{"capabilities", std::move(offered)},
                 {"instructions", std::string(assets::instructions)},
                 {"protocolVersion", version},
                 {"serverInfo", Value{{"name", "brund"}, {"version", std::string(server_version)}}}};
}

}  // namespace brund::mcp
