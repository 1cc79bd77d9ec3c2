/*
 * Answers, for each supported AI client, where its configuration file lies, whether an MCP server
 * entry is already in it, and whether the client seems to be on this machine. The folders are
 * worked out once from the environment into AiClientDirs, and the path functions derive everything
 * from that value without reading the environment again. Detection combines these answers into one
 * status per client, which can then be written out as JSON. Nothing here changes a configuration
 * file.
 */
#include "brund-mcp/ai_clients.h"

#include <sys/stat.h>

#include "brund-json/json.h"
#include "brund-mcp/hook_install.h"
#include "brund-support/atomic_file.h"
#include "brund-support/text.h"

namespace brund::mcp {

namespace fs = std::filesystem;

namespace {

struct ClientRow {
    std::string_view name;
    std::string_view display;
    std::string_view program;  // empty: not looked for in PATH
};

// Rows are looked up by the numeric value of AiClient, so their order must match the enum; a new
// client needs its row at the same position.
constexpr std::array<ClientRow, 6> client_rows = {{
    {"claudeDesktop", "Claude Desktop", ""},
    {"claudeCode", "Claude Code", "claude"},
    {"cursor", "Cursor", "cursor"},
    {"codex", "Codex", "codex"},
    {"vscode", "VS Code", "code"},
    {"windsurf", "Windsurf", "windsurf"},
}};

const ClientRow& row(AiClient client) {
    return client_rows[static_cast<std::size_t>(client)];
}

fs::path codex_folder(const AiClientDirs& dirs) {
    return dirs.codex_home ? *dirs.codex_home : dirs.home / ".codex";
}

// Names the folder whose existence counts as a sign of the client even before its configuration
// file has been written.
fs::path presence_folder(AiClient client, const AiClientDirs& dirs) {
    switch (client) {
        case AiClient::ClaudeDesktop:
            return dirs.config_dir / "Claude";
        case AiClient::ClaudeCode:
            return dirs.home / ".claude";
        case AiClient::Cursor:
            return dirs.home / ".cursor";
        case AiClient::Codex:
            return codex_folder(dirs);
        case AiClient::VsCode:
            return dirs.config_dir / "Code";
        case AiClient::Windsurf:
            return dirs.home / ".codeium" / "windsurf";
    }
    return {};
}

// Looks for the table header as a whole line instead of parsing the TOML. For the name "brund", a
// line "  [mcp_servers.brund]  " matches, while "[mcp_servers.brund.env]" does not, because the
// trimmed line must equal the header exactly.
bool codex_has_table(std::string_view text, std::string_view name) {
    const std::string header = "[mcp_servers." + std::string(name) + "]";
    while (!text.empty()) {
        auto end = text.find('\n');
        // On a last line without a newline, end is npos and substr takes all that remains; the
        // check further down then ends the loop.
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (trim(line) == header) return true;
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return false;
}

}  // namespace

std::string_view ai_client_name(AiClient client) {
    return row(client).name;
}

std::optional<AiClient> ai_client_parse(std::string_view name) {
    for (AiClient client : all_ai_clients) {
        if (row(client).name == name) return client;
    }
    return std::nullopt;
}

std::string_view ai_client_display_name(AiClient client) {
    return row(client).display;
}

bool ai_client_uses_toml(AiClient client) {
    return client == AiClient::Codex;
}

std::string_view ai_client_servers_key(AiClient client) {
    return client == AiClient::VsCode ? "servers" : "mcpServers";
}

bool ai_client_wants_stdio_type(AiClient client) {
    return client == AiClient::ClaudeCode || client == AiClient::VsCode;
}

// Gives nullopt when no home folder is known, since most of the paths are built on it.
std::optional<AiClientDirs> ai_client_dirs(const Env& env) {
    auto home = home_folder(env);
    if (!home) return std::nullopt;
    AiClientDirs dirs;
    dirs.home = std::move(*home);
    auto xdg = env.non_empty("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored in favour of ~/.config, as the XDG base directory
    // rules ask. The value is known to be non-empty here, so front() is valid.
    dirs.config_dir = xdg && xdg->front() == '/' ? fs::path(*xdg) : dirs.home / ".config";
    if (auto codex = env.non_empty("CODEX_HOME")) dirs.codex_home = fs::path(*codex);
    if (auto claude = env.non_empty("CLAUDE_CONFIG_DIR")) dirs.claude_config_dir = fs::path(*claude);
    // Unlike the variables above, an empty PATH is kept: it is then searched as one empty entry,
    // while an unset PATH finds nothing.
    if (auto path = env.variable("PATH")) dirs.path = std::string(*path);
    return dirs;
}

fs::path ai_client_config_path(AiClient client, const AiClientDirs& dirs) {
    switch (client) {
        case AiClient::ClaudeDesktop:
            return dirs.config_dir / "Claude" / "claude_desktop_config.json";
        case AiClient::ClaudeCode:
            // Without an override the file sits directly in the home folder, not in the .claude
            // folder that serves as the sign of presence.
            return (dirs.claude_config_dir ? *dirs.claude_config_dir : dirs.home) / ".claude.json";
        case AiClient::Cursor:
            return dirs.home / ".cursor" / "mcp.json";
        case AiClient::Codex:
            return codex_folder(dirs) / "config.toml";
        case AiClient::VsCode:
            return dirs.config_dir / "Code" / "User" / "mcp.json";
        case AiClient::Windsurf:
            return dirs.home / ".codeium" / "windsurf" / "mcp_config.json";
    }
    return {};
}

// Goes from the strongest sign to the weakest: the configuration file, then the client's folder,
// then its program in PATH. A client with no program name can be found only by the first two.
bool ai_client_available(AiClient client, const AiClientDirs& dirs) {
    struct stat status {};
    if (::stat(ai_client_config_path(client, dirs).c_str(), &status) == 0) return true;
    if (::stat(presence_folder(client, dirs).c_str(), &status) == 0 && S_ISDIR(status.st_mode)) return true;
    if (row(client).program.empty()) return false;
    return path_has_executable(dirs, row(client).program);
}

bool path_has_executable(const AiClientDirs& dirs, std::string_view program) {
    if (!dirs.path) return false;
    std::string_view rest = *dirs.path;
    // Splits at each colon and keeps empty entries: "/a::/b" yields "/a", "" and "/b". The loop
    // ends after the entry that has no colon behind it.
    for (;;) {
        auto colon = rest.find(':');
        std::string_view entry = rest.substr(0, colon);
        // An empty entry names the working folder: the bare name resolves there.
        fs::path candidate = entry.empty() ? fs::path(program) : fs::path(entry) / program;
        struct stat status {};
        // The entry must be a regular file, as folders usually carry execute bits too. One execute
        // bit of the three is enough, whichever user it applies to.
        if (::stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
            (status.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0) {
            return true;
        }
        if (colon == std::string_view::npos) return false;
        rest.remove_prefix(colon + 1);
    }
}

bool mcp_entry_present(const AiClientDirs& dirs, std::string_view name, AiClient client) {
    auto text = read_file(ai_client_config_path(client, dirs));
    // A file that can't be read, isn't UTF-8 or doesn't parse counts as having no entry, so
    // callers can't tell these cases from a missing one.
    if (!text || !is_utf8(*text)) return false;
    if (ai_client_uses_toml(client)) return codex_has_table(*text, name);
    auto value = json::parse(*text);
    if (!value || !value->is_object()) return false;
    auto servers = value->find(ai_client_servers_key(client));
    return servers != value->end() && servers->is_object() && servers->contains(name);
}

std::vector<AiClientStatus> ai_clients_detect(const Env& env) {
    auto dirs = ai_client_dirs(env);
    if (!dirs) return {};
    std::vector<AiClientStatus> statuses;
    for (AiClient client : all_ai_clients) {
        statuses.push_back({client, std::string(ai_client_display_name(client)),
                            mcp_entry_present(*dirs, "brund", client), ai_client_available(client, *dirs),
                            to_valid_utf8(ai_client_config_path(client, *dirs).native())});
    }
    return statuses;
}

std::string ai_client_statuses_json(const std::vector<AiClientStatus>& statuses) {
    std::string out;
    json::Writer writer(out);
    writer.begin_array();
    for (const auto& status : statuses) {
        writer.begin_object()
            .field("client", ai_client_name(status.client))
            .field("displayName", status.display_name)
            .field("installed", status.installed)
            .field("available", status.available)
            .field("configPath", status.config_path)
            .end_object();
    }
    writer.end_array();
    return out;
}

}  // namespace brund::mcp
