// The AI assistants brund-mcp can be registered with: where each keeps its
// MCP configuration on Linux, whether it is on this machine, and whether a
// server entry is already in its configuration. Detection only reads: it
// never creates, changes or locks a file.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brund-support/env.h"

namespace brund::mcp {

enum class AiClient : unsigned char { ClaudeDesktop, ClaudeCode, Cursor, Codex, VsCode, Windsurf };

inline constexpr std::array<AiClient, 6> all_ai_clients = {AiClient::ClaudeDesktop, AiClient::ClaudeCode,
                                                           AiClient::Cursor,        AiClient::Codex,
                                                           AiClient::VsCode,        AiClient::Windsurf};

// "claudeDesktop", "claudeCode", "cursor", "codex", "vscode", "windsurf".
std::string_view ai_client_name(AiClient client);
std::optional<AiClient> ai_client_parse(std::string_view name);
// "Claude Desktop", "Claude Code", "Cursor", "Codex", "VS Code", "Windsurf".
std::string_view ai_client_display_name(AiClient client);
// Codex keeps TOML; the others JSON.
bool ai_client_uses_toml(AiClient client);
// The top-level member holding the servers: "servers" for VS Code, else
// "mcpServers". Codex has none.
std::string_view ai_client_servers_key(AiClient client);
// Claude Code and VS Code want "type": "stdio" in the entry.
bool ai_client_wants_stdio_type(AiClient client);

// The folders and variables that locate client configurations, as byte
// paths.
struct AiClientDirs {
    std::filesystem::path home;
    std::filesystem::path config_dir;
    std::optional<std::filesystem::path> codex_home;
    std::optional<std::filesystem::path> claude_config_dir;
    std::optional<std::string> path;  // $PATH, also when empty
};

// None when no home folder can be found (HOME, then the password database).
std::optional<AiClientDirs> ai_client_dirs(const Env& env);

// The client's configuration file; it need not exist.
std::filesystem::path ai_client_config_path(AiClient client, const AiClientDirs& dirs);
bool ai_client_available(AiClient client, const AiClientDirs& dirs);
// The first PATH entry holding `program` as a regular file with an execute
// bit; an empty entry stands for the working folder.
bool path_has_executable(const AiClientDirs& dirs, std::string_view program);
// A server entry `name` is in the client's configuration.
bool mcp_entry_present(const AiClientDirs& dirs, std::string_view name, AiClient client);

struct AiClientStatus {
    AiClient client = AiClient::ClaudeDesktop;
    std::string display_name;
    bool installed = false;
    bool available = false;
    std::string config_path;  // invalid UTF-8 replaced by U+FFFD
};

// One status per client in value order, or none without a home folder.
// Never fails.
std::vector<AiClientStatus> ai_clients_detect(const Env& env);

// [{"client", "displayName", "installed", "available", "configPath"}, ...]
std::string ai_client_statuses_json(const std::vector<AiClientStatus>& statuses);

}  // namespace brund::mcp
