/*
 * Finds command-line programs, works out how to start them and picks the folder they run in.
 * find_cli_program tries a fixed list of folders before those in PATH and takes the first file
 * that passes the owner and mode checks in qualifies; cli_child_path lists the same folders in the
 * same order for the child's own PATH. resolve_cli_command then replaces a .cmd or .bat wrapper by
 * a direct call of node when it can read the script's name out of it. claude_workspace_folder
 * makes or checks a private working folder, using the path that set_claude_workspace_folder
 * stored, if there is one.
 */
#include "brund-ai/cli_programs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>

#include "brund-support/io_error.h"
#include "brund-support/text.h"

namespace brund::ai {

namespace fs = std::filesystem;

namespace {

bool trusted_owner(uid_t owner) {
    return owner == 0 || owner == ::geteuid();
}

// Not changeable by anyone but its owner, who is this user or root.
bool safe_from_others(const struct stat& meta) {
    return trusted_owner(meta.st_uid) && (meta.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// stat follows links, so type, owner and mode are those of the file a link leads to. One execute
// bit of the three is enough here, whoever it is for.
bool qualifies(const fs::path& candidate) {
    struct stat meta {};
    if (::stat(candidate.c_str(), &meta) != 0 || !S_ISREG(meta.st_mode) || (meta.st_mode & 0111) == 0)
        return false;
    if (!safe_from_others(meta)) return false;
    // The folder it was found in, and the one it really lies in.
    std::error_code error;
    // With a link /usr/local/bin/x to /opt/x/bin/x, both /usr/local/bin and /opt/x/bin are
    // checked, since whoever can write to either folder could swap the program.
    const fs::path real = fs::canonical(candidate, error);
    if (error) return false;
    for (const fs::path& folder : {fs::absolute(candidate, error).parent_path(), real.parent_path()}) {
        struct stat folder_meta {};
        if (::stat(folder.c_str(), &folder_meta) != 0 || !safe_from_others(folder_meta)) return false;
    }
    return true;
}

// Empty entries are kept: "a::b" gives "a", "" and "b", and a PATH that is set but empty gives one
// empty entry. Without PATH the list is empty.
std::vector<std::string> path_entries(const Env& env) {
    std::vector<std::string> entries;
    const auto path = env.variable("PATH");
    if (!path) return entries;
    std::string_view rest = *path;
    for (;;) {
        const std::size_t colon = rest.find(':');
        entries.emplace_back(rest.substr(0, colon));
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return entries;
}

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    // Changes only A to Z, whatever the locale, and leaves the bytes of multi-byte characters
    // alone.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The text after the last "." of a file name, unless that dot starts it.
std::optional<std::string> extension_of(const std::string& name) {
    // "run.tar.gz" gives "gz", ".profile" gives nothing, and "run." gives an empty extension.
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name == "..") return std::nullopt;
    return name.substr(dot + 1);
}

// A folder of ours alone: a real folder (no link), owned by this user, mode 0700.
bool private_folder(const fs::path& folder) {
    struct stat meta {};
    // lstat looks at a link itself, so a link fails S_ISDIR even when it points to a private
    // folder. 077 covers the bits of group and others: 0700 passes, 0750 does not.
    return ::lstat(folder.c_str(), &meta) == 0 && S_ISDIR(meta.st_mode) && meta.st_uid == ::geteuid() &&
           (meta.st_mode & 077) == 0;
}

// Held just long enough to set or copy the path, not during file system calls.
std::mutex workspace_mutex;
std::optional<fs::path> workspace_set;  // guarded by workspace_mutex

}  // namespace

// Folders under HOME come first, so a user's own install wins over a system one. With HOME unset
// or empty just the system folders remain.
std::vector<fs::path> cli_search_folders(const Env& env) {
    std::vector<fs::path> folders;
    if (const auto home = env.non_empty("HOME")) {
        const fs::path base(*home);
        for (const char* sub :
             {".local/bin", ".claude/local", ".npm-global/bin", "bin", ".bun/bin", ".volta/bin"})
            folders.push_back(base / sub);
    }
    for (const char* system : {"/usr/local/bin", "/home/linuxbrew/.linuxbrew/bin", "/opt/homebrew/bin",
                               "/snap/bin", "/usr/bin", "/bin", "/usr/sbin", "/sbin"})
        folders.emplace_back(system);
    return folders;
}

std::optional<fs::path> find_cli_program(const Env& env, std::string_view name) {
    const std::string_view trimmed = trim(name);
    if (trimmed.empty()) return std::nullopt;
    // A name with a separator is a path: it is checked as it stands and not searched for, and a
    // relative one counts from the current folder.
    if (trimmed.find('/') != std::string_view::npos || trimmed.find('\\') != std::string_view::npos) {
        const fs::path path(trimmed);
        if (qualifies(path)) return path;
        return std::nullopt;
    }
    std::vector<fs::path> folders = cli_search_folders(env);
    // PATH comes last, so a program that is also in one of the fixed folders is taken from there.
    for (auto& entry : path_entries(env)) folders.emplace_back(std::move(entry));
    for (const auto& folder : folders) {
        const fs::path candidate = folder / trimmed;
        if (qualifies(candidate)) return candidate;
    }
    return std::nullopt;
}

std::string cli_child_path(const Env& env) {
    std::vector<std::string> entries;
    for (const auto& folder : cli_search_folders(env)) entries.push_back(folder.string());
    for (auto& entry : path_entries(env)) entries.push_back(std::move(entry));
    std::string joined;
    for (const auto& entry : entries) {
        // A folder with a colon in its name cannot be put in a colon-separated list, as can happen
        // through HOME. The child then gets PATH unchanged.
        if (entry.find(':') != std::string::npos) return std::string(env.variable("PATH").value_or(""));
        if (!joined.empty()) joined += ':';
        joined += entry;
    }
    return joined;
}

// Looks for a script path that follows one of the two spellings of "the folder of this batch
// file". A line holding "%dp0%\node_modules\x\cli.js" in quotes gives node_modules\x\cli.js. The
// whole text is searched for the first spelling before the second is tried.
std::optional<std::string> parse_cmd_shim_script(std::string_view text) {
    for (const std::string_view marker : {std::string_view("%dp0%\\"), std::string_view("%~dp0\\")}) {
        std::size_t at = 0;
        while ((at = text.find(marker, at)) != std::string_view::npos) {
            // Moving past the marker makes each round advance. A hit that is not a script, such as
            // %dp0%\node.exe, is passed over and the search goes on.
            at += marker.size();
            const std::size_t end = text.find_first_of("\r\n \"", at);
            const std::string_view candidate =
                text.substr(at, end == std::string_view::npos ? end : end - at);
            const std::string lower = lower_ascii(candidate);
            if (!candidate.empty() &&
                (lower.ends_with(".js") || lower.ends_with(".cjs") || lower.ends_with(".mjs")))
                return std::string(candidate);
        }
    }
    return std::nullopt;
}

// Each step that fails falls back to `plain`, the program itself with no leading arguments, so the
// caller gets a command to try in each case.
CliCommand resolve_cli_command(const Env& env, const fs::path& program) {
    CliCommand plain{program, {}};
    const auto extension = extension_of(program.filename().string());
    if (!extension || !is_utf8(*extension)) return plain;
    const std::string lower = lower_ascii(*extension);
    if (lower != "cmd" && lower != "bat") return plain;
    std::ifstream in(program, std::ios::binary);
    if (!in) return plain;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!program.has_parent_path()) return plain;
    const fs::path parent = program.parent_path();
    const auto script_text = parse_cmd_shim_script(to_valid_utf8(text));
    if (!script_text) return plain;
    fs::path script = parent;
    std::string_view rest = *script_text;
    // The wrapper writes its path with backslashes, which are ordinary characters in a POSIX file
    // name. The path is cut at both separators and rebuilt piece by piece; empty pieces from
    // doubled separators are dropped.
    for (;;) {
        const std::size_t cut = rest.find_first_of("\\/");
        const std::string_view piece = rest.substr(0, cut);
        if (!piece.empty()) script /= std::string(piece);
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 1);
    }
    std::optional<fs::path> node;
    std::error_code error;
    // A node.exe beside the wrapper is preferred; otherwise node is looked up like other programs.
    if (fs::is_regular_file(parent / "node.exe", error)) {
        node = parent / "node.exe";
    } else {
        node = find_cli_program(env, "node");
    }
    if (!node || !fs::is_regular_file(script, error)) return plain;
    return CliCommand{*node, {to_valid_utf8(script.string())}};
}

void set_claude_workspace_folder(fs::path folder) {
    std::lock_guard lock(workspace_mutex);
    // The first call wins, and later ones are ignored without notice.
    if (!workspace_set) workspace_set = std::move(folder);
}

fs::path system_temp_folder(const Env& env) {
    if (const auto tmp = env.variable("TMPDIR")) return fs::path(*tmp);
    return "/tmp";
}

std::expected<fs::path, AiError> claude_workspace_folder(const Env& env) {
    std::optional<fs::path> chosen;
    {
        std::lock_guard lock(workspace_mutex);
        // Copied under the lock, so the slower folder work below runs without it.
        chosen = workspace_set;
    }
    const fs::path temp = system_temp_folder(env);
    const fs::path folder =
        chosen ? *chosen
               : temp / ("brund-claude-workspace-" + std::to_string(static_cast<unsigned long>(::geteuid())));
    std::error_code error;
    if (folder.has_parent_path()) fs::create_directories(folder.parent_path(), error);
    // The mode is given at creation, so the folder is at no time open to others. EEXIST is no
    // error yet: whose folder it is gets settled below.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(AiError::io(IoError::from_errno(errno).display_text()));
    // An existing folder of ours is kept private.
    struct stat meta {};
    // Narrows an older folder, say from 0755 to 0700. The owner and type are checked first so that
    // a link is not followed. The result of chmod is not needed, as private_folder looks at the
    // mode again.
    if (::lstat(folder.c_str(), &meta) == 0 && S_ISDIR(meta.st_mode) && meta.st_uid == ::geteuid())
        ::chmod(folder.c_str(), 0700);
    if (private_folder(folder)) return folder;
    // A folder that was set explicitly is not swapped for another; the caller gets an error
    // instead.
    if (chosen)
        return std::unexpected(
            AiError::io("The Claude Code working folder is not private: " + folder.string()));
    // The shared name is someone else's: a fresh folder of our own beside it.
    std::string pattern = (temp / "brund-claude-XXXXXX").string();
    // mkdtemp replaces the X's in `pattern` in place and creates the folder with mode 0700, so
    // each call that gets here has a new folder.
    if (::mkdtemp(pattern.data()) == nullptr)
        return std::unexpected(AiError::io(IoError::from_errno(errno).display_text()));
    return fs::path(pattern);
}

}  // namespace brund::ai
