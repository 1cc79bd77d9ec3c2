/*
 * Builds the tree of a package in memory as a map from path to item, without touching the disk.
 * Folders have to be added before the files in them, because add(), through which new entries
 * pass, looks up the parent and records the child's name there. Failures are reported with errno
 * codes, much as the file system would report them.
 */
#include "package_contents.h"

#include <cerrno>
#include <utility>

namespace norv {

namespace {

// A path without a slash has the empty path as its parent, which is the key of the package folder.
std::string_view parent_of(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

std::string_view name_of(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

PackageContents::Item folder_item() {
    PackageContents::Item item;
    item.folder = true;
    return item;
}

}  // namespace

PackageContents::PackageContents(std::filesystem::path shown_root) : shown_root_(std::move(shown_root)) {
    // The root entry must exist from the start, or the first top-level folder or file would find
    // no parent.
    items_.emplace(std::string(), folder_item());
}

std::filesystem::path PackageContents::shown(std::string_view path) const {
    std::filesystem::path out = shown_root_;
    if (!path.empty()) out /= std::string(path);
    return out;
}

// Expects that `path` is not in the map yet, which the callers check: for a known path the emplace
// would do nothing, but the parent would list the name twice. Both error checks come before any
// change.
std::expected<void, brund::IoError> PackageContents::add(std::string_view path, Item item) {
    const auto parent = items_.find(parent_of(path));
    if (parent == items_.end())
        return std::unexpected(brund::IoError::from_errno(ENOENT, "create " + shown(path).string()));
    if (!parent->second.folder)
        return std::unexpected(brund::IoError::from_errno(ENOTDIR, "create " + shown(path).string()));
    parent->second.children.emplace_back(name_of(path));
    items_.emplace(std::string(path), std::move(item));
    return {};
}

std::expected<void, brund::IoError> PackageContents::add_folders(std::string_view path) {
    for (std::size_t end = 0; end != std::string_view::npos;) {
        // Each round extends the step to the next slash: "a/b" yields "a", then "a/b", so a parent
        // exists before its child is added. The last round finds no slash and ends the loop.
        end = path.find('/', end + 1);
        const std::string_view step = path.substr(0, end);
        // Skips the empty path, for which there is nothing to create, and the step left by a
        // trailing slash, as in "a/".
        if (step.empty() || step.back() == '/') continue;
        const auto known = items_.find(step);
        if (known == items_.end()) {
            if (auto added = add(step, folder_item()); !added) return added;
        } else if (!known->second.folder) {
            // Folders added in earlier rounds stay in place when a later step fails here.
            return std::unexpected(brund::IoError::from_errno(EEXIST, "create " + shown(step).string()));
        }
    }
    return {};
}

std::expected<void, brund::IoError> PackageContents::add_file(std::string_view path,
                                                              std::filesystem::path source) {
    if (items_.contains(path))
        return std::unexpected(brund::IoError::with_text(EEXIST, shown(path).string() + " exists"));
    Item item;
    item.source = std::move(source);
    return add(path, std::move(item));
}

std::expected<void, brund::IoError> PackageContents::add_text(std::string_view path, std::string text) {
    if (items_.contains(path))
        return std::unexpected(brund::IoError::with_text(EEXIST, shown(path).string() + " exists"));
    Item item;
    item.text = std::move(text);
    return add(path, std::move(item));
}

}  // namespace norv
