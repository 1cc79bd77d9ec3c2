/*
 * Normalizes, resolves and compares file system paths. Normalizing works on the text alone, while
 * canonicalizing also asks the file system and falls back to the normalized text when no ancestor
 * can be resolved. Failures are answered with a fallback path, false or an empty optional, not
 * with an error.
 */
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "paths_internal.h"

namespace norv {

namespace {

// Uses parts as a stack: "/a/./b/../c" becomes "/a/c". A ".." above the root is dropped, so
// "/../a" is "/a", but a relative "../a" keeps it. Links are not followed, so "link/.." goes to
// the folder that holds the link.
std::filesystem::path lexical(const std::filesystem::path& path) {
    std::vector<std::string> parts;
    const bool absolute = path.is_absolute();
    for (const auto& part : path.relative_path()) {
        const std::string s = part.string();
        if (s.empty() || s == ".") continue;
        if (s == "..") {
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
            } else if (!absolute) {
                parts.push_back(s);
            }
            continue;
        }
        parts.push_back(s);
    }
    std::filesystem::path out = absolute ? std::filesystem::path("/") : std::filesystem::path();
    for (const auto& p : parts) out /= p;
    return out;
}

// When the working folder cannot be read, the path comes back still relative.
std::filesystem::path make_absolute(const std::filesystem::path& path) {
    if (path.is_absolute()) return path;
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    if (ec) return path;
    return cwd / path;
}

// A NUL would end the C string early and resolve a different, shorter path. realpath also fails
// when a component does not exist.
std::optional<std::string> real_path(const std::string& path) {
    if (path.find('\0') != std::string::npos) return std::nullopt;
    char buffer[PATH_MAX];
    if (::realpath(path.c_str(), buffer) == nullptr) return std::nullopt;
    return std::string(buffer);
}

}  // namespace

std::filesystem::path normalize_path(const std::filesystem::path& path) {
    return lexical(make_absolute(path));
}

// "/data/m.db" gives "/data", a bare "m.db" gives the empty path, and "/data/" has no file name
// and comes back unchanged.
std::filesystem::path parent_or_self(const std::filesystem::path& path) {
    const auto name = path.filename().string();
    if (name.empty() || name == "." || name == "..") return path;
    return path.parent_path();
}

// lstat looks at the link itself; the stat in is_regular_file follows it, so a link to a regular
// file passes both tests.
bool is_symbolic_link(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool is_regular_file(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_plain_file_name(std::string_view text) {
    if (text.empty() || text == "." || text == "..") return false;
    return text.find('/') == std::string_view::npos && text.find('\\') == std::string_view::npos &&
           text.find('\0') == std::string_view::npos;
}

std::filesystem::path canonicalize_path(const std::filesystem::path& path) {
    const auto normalized = lexical(make_absolute(path));
    if (auto resolved = real_path(normalized.string())) return *resolved;
    std::vector<std::string> tail;
    auto current = normalized;
    // Climbs until an ancestor resolves, collecting names from the end. If only "/data" exists,
    // "/data/x/y" collects y, then x, and appends them in reverse to the resolved "/data".
    for (;;) {
        const auto name = current.filename().string();
        if (name.empty() || name == "." || name == "..") return normalized;
        tail.push_back(name);
        current = current.parent_path();
        if (current.empty()) return normalized;
        if (auto resolved = real_path(current.string())) {
            std::filesystem::path out = *resolved;
            for (auto it = tail.rbegin(); it != tail.rend(); ++it) out /= *it;
            return out;
        }
        // The parent of the root is the root itself, so climbing has to stop here.
        if (current == current.root_path()) return normalized;
    }
}

// Comparing components makes "a//b" equal to "a/b". A trailing slash adds an empty last component,
// so "a/" and "a" differ.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
    if (a.native() == b.native()) return true;
    auto ia = a.begin(), ib = b.begin();
    for (; ia != a.end() && ib != b.end(); ++ia, ++ib) {
        if (ia->native() != ib->native()) return false;
    }
    return ia == a.end() && ib == b.end();
}

}  // namespace norv
