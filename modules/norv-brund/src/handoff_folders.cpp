/*
 * Finds, lists and removes the folders of single calls below the container, for hand-offs and for
 * call results. An id must first pass as a single path component and is then matched with the
 * entries on disk, ignoring ASCII case. `call_handoff_dir` is the basis of the hand-off lookups
 * and gives a path even when nothing is there yet, so its callers check for existence themselves.
 * Removal goes from one open folder descriptor to the next instead of using whole paths.
 */
#include "norv-brund/handoff_folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

#include "brund-support/text.h"
#include "brund-support/unique_fd.h"

namespace norv {
namespace fs = std::filesystem;

namespace {

bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && brund::equals_ignore_ascii_case(a, b);
}

// `lstat` also sees a dangling link, so `call_handoff_remove` does not take such an entry for one
// already gone.
bool handoff_entry_exists(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 || ::stat(path.c_str(), &st) == 0;
}

// Returns the first match in directory order, which is not sorted. A folder that is missing or
// cannot be read counts as having no match.
std::optional<fs::path> matching_entry(const fs::path& base, std::string_view call_id) {
    std::error_code ec;
    fs::directory_iterator it(base, ec);
    if (ec) return std::nullopt;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return std::nullopt;
        const std::string name = it->path().filename().string();
        if (brund::is_utf8(name) && same_ignoring_ascii_case(name, call_id)) return it->path();
    }
    return std::nullopt;
}

// Deeper hand-offs are not removed; each level holds a descriptor open.
constexpr int max_removal_depth = 64;

// errno must still be that of the failed step when this is called.
std::string errno_text(const std::string& step) {
    return step + ": " + std::generic_category().message(errno);
}

// The folder `name` in the folder `at`, never a link in its place.
brund::UniqueFd open_folder_at(int at, const char* name) {
    return brund::UniqueFd(::openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
}

// Removes the entry `name` of the folder `at` with everything below it; a
// link is removed itself, never followed.
std::expected<void, std::string> remove_tree_at(int at, const std::string& name, int depth) {
    struct stat st {};
    if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // An entry that has vanished meanwhile is what the caller wanted, so it counts as removed.
        if (errno == ENOENT) return {};
        return std::unexpected(errno_text("stat " + name));
    }
    if (!S_ISDIR(st.st_mode)) {
        if (::unlinkat(at, name.c_str(), 0) != 0 && errno != ENOENT) {
            return std::unexpected(errno_text("remove " + name));
        }
        return {};
    }
    // The hand-off itself has depth 0, so folders down to depth 63 are opened and one at depth 64
    // is refused. Files at that depth are still removed, as they were dealt with above.
    if (depth >= max_removal_depth) return std::unexpected("folders nested too deeply: " + name);
    brund::UniqueFd folder = open_folder_at(at, name.c_str());
    if (!folder) return std::unexpected(errno_text("open " + name));
    // The names are collected and the listing closed before anything is removed, so the folder
    // does not change while `readdir` walks through it.
    std::vector<std::string> names;
    {
        // `fdopendir` takes over its descriptor and `closedir` closes it. The duplicate keeps
        // `folder` open for the removals below.
        const int listed = ::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0);
        DIR* listing = listed < 0 ? nullptr : ::fdopendir(listed);
        if (!listing) {
            if (listed >= 0) ::close(listed);
            return std::unexpected(errno_text("list " + name));
        }
        // `readdir` returns null at the end and on an error alike; only an errno cleared before
        // each call tells them apart.
        errno = 0;
        while (const dirent* entry = ::readdir(listing)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.emplace_back(entry->d_name);
            errno = 0;
        }
        // Saved at once, because `closedir` may change errno.
        const int failure = errno;
        ::closedir(listing);
        if (failure != 0) {
            errno = failure;
            return std::unexpected(errno_text("list " + name));
        }
    }
    for (const std::string& inner : names) {
        if (auto removed = remove_tree_at(folder.get(), inner, depth + 1); !removed) {
            // Each level puts its own name in front, so a failure on c in a/b reads "a/b/remove c:
            // ..." with the system's message. Entries removed before it stay removed.
            return std::unexpected(name + "/" + removed.error());
        }
    }
    if (::unlinkat(at, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
        return std::unexpected(errno_text("remove " + name));
    }
    return {};
}

}  // namespace

// The id becomes one path component, so whatever could split it or climb upwards is refused:
// "a/b", "..", "c:x".
bool call_id_valid(std::string_view call_id) {
    if (call_id.empty() || call_id == "." || call_id == "..") return false;
    return call_id.find_first_of("/\\:") == std::string_view::npos &&
           call_id.find('\0') == std::string_view::npos;
}

fs::path call_handoff_root(const fs::path& container) {
    return container / "handoff" / "call";
}

// nullopt means an invalid id, not a missing folder. The exact spelling comes first, so where "ab"
// and "AB" both exist, each id gets its own folder.
std::optional<fs::path> call_handoff_dir(const fs::path& container, std::string_view call_id) {
    if (!call_id_valid(call_id)) return std::nullopt;
    const fs::path base = call_handoff_root(container);
    const fs::path exact = base / std::string(call_id);
    if (handoff_entry_exists(exact)) return exact;
    if (auto found = matching_entry(base, call_id)) return found;
    return exact;
}

std::optional<fs::path> call_handoff_find(const fs::path& container, std::string_view call_id) {
    auto dir = call_handoff_dir(container, call_id);
    std::error_code ec;
    if (!dir || !fs::is_directory(*dir, ec)) return std::nullopt;
    return dir;
}

// Gives the name as spelled on disk: for the id "AB1" and a folder "ab1" the result is "ab1".
// Without a folder the id comes back unchanged.
std::string call_handoff_name(const fs::path& container, std::string_view call_id) {
    if (auto found = call_handoff_find(container, call_id)) return found->filename().string();
    return std::string(call_id);
}

bool handoff_manifest_exists(const fs::path& container, std::string_view call_id) {
    auto dir = call_handoff_dir(container, call_id);
    std::error_code ec;
    return dir && fs::is_regular_file(*dir / "manifest.json", ec);
}

std::expected<void, std::string> call_handoff_remove(const fs::path& container, std::string_view call_id) {
    auto dir = call_handoff_dir(container, call_id);
    if (!dir) return std::unexpected("not a call id: " + std::string(call_id));
    // Nothing to remove is a success, so a repeated call does no harm.
    if (!handoff_entry_exists(*dir)) return {};
    const std::string name = dir->filename().string();
    // The name may come from the disk rather than from the caller, so it is checked again; it may
    // differ from the id only in ASCII case.
    if (!call_id_valid(name) || !same_ignoring_ascii_case(name, call_id)) {
        return std::unexpected("not a hand-off folder name: " + name);
    }
    // From the container down to handoff/call nothing may be a link: through
    // one, the removal would take place in another program's folder. Every
    // step is opened from the one before, so the checked path is the one used.
    brund::UniqueFd root(::open(container.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    int failure = root ? 0 : errno;
    for (const char* part : {"handoff", "call"}) {
        if (failure != 0) break;
        brund::UniqueFd inner = open_folder_at(root.get(), part);
        // errno is kept before the next line, where replacing `root` closes the old descriptor and
        // may change it.
        failure = inner ? 0 : errno;
        root = std::move(inner);
    }
    // The values with which opening a link fails under these flags; something other than a folder
    // in that place gives ENOTDIR too.
    if (failure == ELOOP || failure == ENOTDIR)
        return std::unexpected("the hand-off lies outside the hand-off folder: " + dir->string());
    if (failure != 0) {
        return std::unexpected("the hand-off folder is not available: " +
                               std::generic_category().message(failure));
    }
    if (auto removed = remove_tree_at(root.get(), name, 0); !removed) {
        return std::unexpected("the hand-off could not be removed: " + removed.error());
    }
    return {};
}

fs::path call_result_root(const fs::path& container) {
    return container / "handoff" / "call-result";
}

// Searches the disk first and otherwise returns the path under the id as given, which need not
// exist. nullopt again stands for an invalid id.
std::optional<fs::path> call_result_dir(const fs::path& container, std::string_view call_id) {
    if (!call_id_valid(call_id)) return std::nullopt;
    const fs::path root = call_result_root(container);
    if (auto found = matching_entry(root, call_id)) return found;
    return root / std::string(call_id);
}

// Lists only entries with a manifest.json, sorted because directory order is arbitrary. If the
// listing breaks off, the names found so far are returned.
std::vector<std::string> call_handoff_ids(const fs::path& container) {
    std::vector<std::string> ids;
    std::error_code ec;
    fs::directory_iterator it(call_handoff_root(container), ec);
    if (ec) return ids;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::string name = it->path().filename().string();
        std::error_code status_ec;
        if (!brund::is_utf8(name) || !call_id_valid(name)) continue;
        if (!fs::is_regular_file(it->path() / "manifest.json", status_ec)) continue;
        ids.push_back(std::move(name));
    }
    std::ranges::sort(ids);
    return ids;
}

}  // namespace norv
