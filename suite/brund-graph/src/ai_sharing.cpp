/*
 * Stores one on/off switch per program for sharing content, as a small JSON file in the container.
 * Writing goes through a synced temporary file and a rename, so a reader finds either the old or
 * the new content. Reading treats anything but a clear true as off, and a failed write of "off"
 * removes the file to reach the same answer.
 */
#include "brund-graph/ai_sharing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

#include "brund-graph/container.h"
#include "brund-json/json.h"
#include "brund-support/atomic_file.h"
#include "brund-support/unique_fd.h"
#include "text_internal.h"

namespace brund::graph {

namespace fs = std::filesystem;

namespace {

// A switch file is a few bytes; anything much larger is not one.
constexpr std::size_t max_switch_bytes = 4096;

// Creates `folder` and every missing folder above it with mode 0700.
std::expected<void, GraphError> create_private_folders(const fs::path& folder) {
    // A relative path runs out of parents here, which ends the recursion.
    if (folder.empty()) return {};
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        return std::unexpected(GraphError::io_errno(ENOTDIR));
    }
    // Parents come first, since mkdir makes one level. The root is its own parent, hence the
    // second test.
    if (folder.has_parent_path() && folder.parent_path() != folder) {
        if (auto parent = create_private_folders(folder.parent_path()); !parent) return parent;
    }
    // EEXIST is fine: another process may have made the folder since the stat above.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(GraphError::io_errno(errno));
    return {};
}

// Writes everything, carrying on after short writes and interrupts, then syncs so that the data is
// on disk before the caller renames the file.
std::expected<void, GraphError> write_all_synced(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(GraphError::io_errno(errno));
        }
        // Without this, a write that makes no progress would loop forever.
        if (n == 0) return std::unexpected(GraphError::io("failed to write whole buffer"));
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return std::unexpected(GraphError::io_errno(errno));
    }
    return {};
}

std::expected<void, GraphError> replace_switch(const fs::path& target, SuiteApp app, std::string_view bytes) {
    // GCC 12 at -O3 takes the text put before a string for an overlapping copy: a false positive.
#ifndef __clang__
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
    // The temporary file sits next to the target because rename cannot cross file systems.
    const fs::path temp =
        target.parent_path() / ("." + std::string(suite_app_text(app)) + "." + uuid_hex() + ".tmp");
#ifndef __clang__
#pragma GCC diagnostic pop
#endif
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd) return std::unexpected(GraphError::io_errno(errno));
    auto written = write_all_synced(fd.get(), bytes);
    // Closed by hand, after release gives up ownership, so that an error from close can stop the
    // rename.
    const int closed = ::close(fd.release());
    if (written && closed != 0) written = std::unexpected(GraphError::io_errno(errno));
    if (written && ::rename(temp.c_str(), target.c_str()) != 0) {
        written = std::unexpected(GraphError::io_errno(errno));
    }
    if (!written) ::unlink(temp.c_str());
    return written;
}

// Order matters: the container is prepared before folders are made inside it, and the file comes
// last.
std::expected<void, GraphError> publish(const Env& env, const fs::path& container, SuiteApp app,
                                        const fs::path& target, std::string_view content) {
    if (auto prepared = container_prepare(env, container); !prepared) return prepared;
    if (auto folder = create_private_folders(target.parent_path()); !folder) return folder;
    return replace_switch(target, app, content);
}

}  // namespace

fs::path ai_sharing_switch_path(const fs::path& container, SuiteApp app) {
    return container / "ai-sharing" / (std::string(suite_app_text(app)) + ".json");
}

std::expected<void, GraphError> ai_sharing_switch_write(const Env& env, const fs::path& container,
                                                        SuiteApp app, bool enabled) {
    const fs::path target = ai_sharing_switch_path(container, app);
    const std::string_view content = enabled ? R"({"shareContent":true})" : R"({"shareContent":false})";
    // Compares exact bytes, so a file with the same meaning but other spacing is rewritten.
    if (auto current = read_file(target, max_switch_bytes); current && *current == content) return {};
    auto published = publish(env, container, app, target, content);
    // A missing file reads as off: when "off" cannot be written, an old "on"
    // must not stay behind.
    if (!published && !enabled) ::unlink(target.c_str());
    return published;
}

// True needs a readable JSON object whose shareContent is the boolean true; the string "true" or
// the number 1 reads as off.
bool ai_sharing_switch_read(const fs::path& container, SuiteApp app) {
    auto bytes = read_file(ai_sharing_switch_path(container, app), max_switch_bytes);
    if (!bytes) return false;
    auto value = json::parse(*bytes);
    if (!value || !value->is_object()) return false;
    auto member = value->find("shareContent");
    return member != value->end() && member->is_boolean() && member->get<bool>();
}

}  // namespace brund::graph
