/*
 * Builds the shell text that starts this program again with one argument. The executable path
 * comes from the registration lookup and the folder list from PATH, and a function that depends on
 * nothing but its arguments picks the form. With no known executable the command is the bare name
 * norv. An executable whose folder is on PATH is called by its stem, and any other by its full
 * path.
 */
#include "norv-app/processing/launch_command.h"

#include <algorithm>

#include "brund-graph/app_registry.h"
#include "brund-support/text.h"

namespace norv {
namespace fs = std::filesystem;

namespace {

bool is_plain_shell_char(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case '_':
        case '-':
        case '.':
        case '/':
        case ',':
        case '+':
        case ':':
        case '@':
        case '%':
            return true;
        default:
            return false;
    }
}

// Component by component, so "/usr/bin/" and "/usr//bin" name /usr/bin.
bool same_folder(const fs::path& a, const fs::path& b) {
    // Skips empty components, which std::filesystem yields after a trailing slash: "/usr/bin/"
    // iterates as "/", "usr", "bin" and "".
    auto next = [](fs::path::const_iterator it, fs::path::const_iterator end) {
        while (it != end && it->empty()) ++it;
        return it;
    };
    auto ia = next(a.begin(), a.end());
    auto ib = next(b.begin(), b.end());
    while (ia != a.end() && ib != b.end()) {
        if (*ia != *ib) return false;
        ia = next(++ia, a.end());
        ib = next(++ib, b.end());
    }
    return ia == a.end() && ib == b.end();
}

// Walks the colon-separated entries from the left. Empty entries are skipped, so in "/bin::/opt"
// just /bin and /opt are compared. With no colon left, substr takes the whole rest and that entry
// is the last one tried.
bool folder_on_path(const fs::path& folder, std::string_view path_variable) {
    while (true) {
        const auto colon = path_variable.find(':');
        const std::string_view entry = path_variable.substr(0, colon);
        if (!entry.empty() && same_folder(fs::path(entry), folder)) return true;
        if (colon == std::string_view::npos) return false;
        path_variable.remove_prefix(colon + 1);
    }
}

}  // namespace

std::string shell_word(std::string_view text) {
    // Empty text must go to the quoting branch, since returned bare it would vanish from the
    // command line instead of standing as an empty argument.
    if (!text.empty() && std::all_of(text.begin(), text.end(), is_plain_shell_char)) return std::string(text);
    return brund::quoted_shell_word(text);
}

std::string launch_command_for(const std::optional<fs::path>& executable,
                               std::optional<std::string_view> path_variable, std::string_view argument) {
    // GCC 12 at -O3 takes the text put before a string for an overlapping copy: a false positive.
#ifndef __clang__
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
    const std::string tail = " " + shell_word(argument);
#ifndef __clang__
#pragma GCC diagnostic pop
#endif
    if (!executable) return "norv" + tail;
    if (path_variable && folder_on_path(executable->parent_path(), *path_variable)) {
        const std::string stem = executable->has_filename() ? executable->stem().string() : "norv";
        return shell_word(stem) + tail;
    }
    // A full path goes straight to the quoting helper, even if all its characters are plain.
    return brund::quoted_shell_word(executable->string()) + tail;
}

std::string own_launch_command(const brund::Env& env, std::string_view argument) {
    std::optional<fs::path> executable;
    if (auto found = brund::graph::registration_executable(env)) executable = std::move(*found);
    return launch_command_for(executable, env.variable("PATH"), argument);
}

}  // namespace norv
