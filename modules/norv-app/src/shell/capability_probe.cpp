/*
 * Reports what the desktop offers: the session type from environment variables, and which command
 * line programs a search of folders finds. Audio, shortcut and screenshot abilities are copied
 * from the caller's inputs, not tested here. Nothing is cached, so each probe walks the folders
 * again for every program.
 */
#include "norv-app/shell/capability_probe.h"

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "brund-support/text.h"
#include "norv-core/folders.h"

namespace norv {

namespace fs = std::filesystem;

namespace {

// The order is the precedence: PATH entries first, then folders under the home, then two fixed
// ones.
std::vector<fs::path> search_folders(const brund::Env& env) {
    std::vector<fs::path> folders;
    if (const auto path = env.variable("PATH")) {
        std::string_view rest = *path;
        for (;;) {
            const std::size_t colon = rest.find(':');
            const std::string_view entry = rest.substr(0, colon);
            // Empty and relative entries are dropped, since they would depend on the working
            // directory: "/usr/bin::bin:/opt/x" yields "/usr/bin" and "/opt/x".
            if (entry.starts_with('/')) folders.emplace_back(entry);
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    if (const auto home = home_folder(env)) {
        for (const char* sub :
             {".local/bin", ".claude/local", ".npm-global/bin", ".bun/bin", ".volta/bin", ".cargo/bin"})
            folders.push_back(*home / sub);
    }
    folders.emplace_back("/usr/local/bin");
    folders.emplace_back("/opt/homebrew/bin");
    return folders;
}

// A file this user could start: a capability that says "installed" for a
// file nobody may run would offer a provider that can only fail.
bool runnable_file(const fs::path& candidate) {
    struct stat meta {};
    // Directories usually carry the execute bit too, so the regular file test is needed beside
    // access. stat follows symbolic links, so a link to a program counts.
    return ::stat(candidate.c_str(), &meta) == 0 && S_ISREG(meta.st_mode) &&
           ::access(candidate.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::string> session_type(const brund::Env& env) {
    // A usable value is taken as it stands, only lowercased, so it may be something other than the
    // two names below.
    if (const auto type = env.non_empty("XDG_SESSION_TYPE"); type && brund::is_utf8(*type))
        return brund::to_lower(*type);
    // Asked before DISPLAY, because a Wayland session running Xwayland normally sets both.
    if (env.variable("WAYLAND_DISPLAY")) return "wayland";
    if (env.variable("DISPLAY")) return "x11";
    return std::nullopt;
}

std::optional<fs::path> locate_cli_program(const brund::Env& env, std::string_view name) {
    for (const fs::path& folder : search_folders(env)) {
        fs::path candidate = folder / name;
        if (runnable_file(candidate)) return candidate;
    }
    return std::nullopt;
}

Capabilities probe_ai_clis(const brund::Env& env, const CapabilityInputs& inputs) {
    Capabilities capabilities;
    capabilities.platform = "linux";
    capabilities.session = session_type(env);
    capabilities.system_audio = inputs.system_audio;
    capabilities.process_loopback = inputs.process_loopback;
    capabilities.global_shortcuts = inputs.global_shortcuts;
    capabilities.tray_click = false;
    capabilities.screenshots = inputs.screenshots;
    capabilities.claude_cli = locate_cli_program(env, "claude").has_value();
    capabilities.codex_cli = locate_cli_program(env, "codex").has_value();
    capabilities.ollama_installed = locate_cli_program(env, "ollama").has_value();
    return capabilities;
}

}  // namespace norv
