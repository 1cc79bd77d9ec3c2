// Registering brund-mcp with the user's AI assistants: the copy of brund-mcp
// the entries start (kept in the container's "runtime" folder under two
// cross-process locks), and the "brund" entry in each client's own
// configuration file. Client files belong to the user: no other entry
// changes value, a file that is not understood is refused and left alone,
// the previous content is kept beside it, and every file is replaced by one
// rename. Every operation blocks and runs on the caller's thread.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brund-json/forward.h"
#include "brund-mcp/ai_clients.h"
#include "brund-support/env.h"
#include "brund-support/io_error.h"

namespace brund::mcp {

// The brund-mcp version this build ships.
inline constexpr std::string_view shipped_mcp_version = "1.8.1";

struct McpSetupError {
    enum class Kind {
        ConfigMalformed,
        NotBundled,
        InvalidRuntimeVersion,
        RuntimeLocked,
        ContainerUnavailable,
        HomeUnavailable,
        Io,
    };
    Kind kind = Kind::Io;
    IoError io;  // for Io

    static McpSetupError of(Kind kind) { return {kind, {}}; }
    static McpSetupError from_io(IoError error) { return {Kind::Io, std::move(error)}; }

    // The text the user sees; for Io the system's own wording.
    std::string message() const;
};

// ---- the runtime copy ---------------------------------------------------------

enum class RuntimeOutcome { Installed, Unchanged, KeptNewerRuntime };

// "Installed", "Unchanged", "KeptNewerRuntime".
std::string_view runtime_outcome_name(RuntimeOutcome outcome);

struct RuntimeLockOptions {
    // Per lock file; the second lock gets its own once the first is held.
    std::chrono::milliseconds timeout{10'000};
    std::chrono::milliseconds poll{20};
};

// Three dot-separated unsigned 64-bit numbers (one leading "+" each
// allowed); anything else is none.
struct RuntimeVersion {
    std::uint64_t major = 0, minor = 0, patch = 0;
    auto operator<=>(const RuntimeVersion&) const = default;
};
std::optional<RuntimeVersion> runtime_version_parse(std::string_view text);

// The trimmed content of runtime/"brund-mcp.version"; none when unreadable
// or blank.
std::optional<std::string> runtime_version_read(const std::filesystem::path& runtime);

// Puts a copy of `source` into `runtime` as "brund-mcp" (mode 0755) with its
// version file, under runtime/".lock" then runtime/"runtime.oslock". Left
// alone when the same version's copy is there byte for byte, or a newer
// version's copy is there.
std::expected<RuntimeOutcome, McpSetupError> mcp_runtime_install(const std::filesystem::path& runtime,
                                                                 const std::filesystem::path& source,
                                                                 std::string_view version,
                                                                 const RuntimeLockOptions& locks = {});

// ---- client entries -----------------------------------------------------------

struct McpServerSpec {
    std::string name;
    std::string command;
};

// The body of the install command: the runtime copy, then the client's
// entry. Returns the entry's command.
std::expected<std::string, McpSetupError> mcp_install(const Env& env, AiClient client,
                                                      const std::filesystem::path& source);
// Whether an entry was removed. The runtime folder stays.
std::expected<bool, McpSetupError> mcp_uninstall(const Env& env, AiClient client);

std::expected<std::string, McpSetupError> mcp_register(const Env& env, const std::filesystem::path& container,
                                                       const AiClientDirs& dirs, AiClient client,
                                                       const std::filesystem::path& source,
                                                       std::string_view version,
                                                       const RuntimeLockOptions& locks = {});
// The runtime copy, then the other clients' stale entries moved to it.
std::expected<std::string, McpSetupError> mcp_runtime_prepare(
    const Env& env, const std::filesystem::path& container, const AiClientDirs& dirs,
    const std::filesystem::path& source, std::string_view version, const RuntimeLockOptions& locks = {});
// Rewrites the entries of `clients` whose command is a stale brund-mcp of
// ours; returns those rewritten.
std::expected<std::vector<AiClient>, McpSetupError> mcp_entries_refresh(
    const Env& env, const AiClientDirs& dirs, const McpServerSpec& spec, const std::vector<AiClient>& clients,
    const std::optional<std::filesystem::path>& source);

// A command that names an older brund-mcp norv recognises as its own.
bool mcp_command_is_stale(std::string_view command, const std::optional<std::filesystem::path>& source,
                          const std::optional<std::filesystem::path>& runtime);

// The command of entry `name`, none when the file or entry is not there or
// not understood.
std::optional<std::string> mcp_entry_command(const AiClientDirs& dirs, std::string_view name,
                                             AiClient client);

std::expected<void, McpSetupError> mcp_entry_write(const Env& env, const AiClientDirs& dirs,
                                                   const McpServerSpec& spec, AiClient client,
                                                   const std::vector<std::string>& legacy_names);
std::expected<bool, McpSetupError> mcp_entry_remove(const Env& env, const AiClientDirs& dirs,
                                                    std::string_view name, AiClient client);

// Replaces `path` with `content`, first keeping `previous` (when given and
// different) in path + ".brund-backup". A new file gets mode 0600, an
// existing one keeps its permission bits. When the file no longer holds
// `previous` just before the rename, nothing is replaced and the error is Io
// with EAGAIN; the entry edits then read the file again.
std::expected<void, McpSetupError> config_write_atomic(const Env& env, const std::filesystem::path& path,
                                                       const std::optional<std::string>& previous,
                                                       std::string_view content);
// Creates `path` (it must not exist) with mode 0600, writes all of `bytes`
// and flushes it to disk.
std::expected<void, IoError> file_write_synced(const std::filesystem::path& path, std::string_view bytes);

struct TomlTablesRemoved {
    std::vector<std::string> lines;
    bool removed = false;
};
// Drops the tables [mcp_servers.N] and their sub-tables for each name N.
TomlTablesRemoved toml_tables_remove(std::string_view text, const std::vector<std::string>& names);
// A TOML basic string.
std::string toml_string_quote(std::string_view text);
// Sorted keys, two-space indentation, a final line feed.
std::string config_json_text(const json::Value& object);

}  // namespace brund::mcp
