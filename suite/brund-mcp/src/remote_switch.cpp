/*
 * Keeps an on/off switch as marker files in the "remote" folder of the container. remote_command
 * takes one word, lets remote_marker_write change the markers for "on" and "off", and then prints
 * the state that remote_enabled_check reads back from disk. Only a regular file named "disabled"
 * means off, so a folder without markers counts as on. Wrong usage returns 2, a failed step
 * returns 1.
 */
#include "brund-mcp/remote_switch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "brund-graph/container.h"
#include "brund-support/atomic_file.h"
#include "brund-support/fd_io.h"
#include "brund-support/text.h"

namespace brund::mcp {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view usage = "Aufruf: brund-mcp remote on|off|status\n";

// Recurses upwards until it meets an existing folder, then creates the missing levels on the way
// back, each with mode 0700. With only /a present, /a/b/c makes b before c. The parent != folder
// test ends the recursion at the root, which is its own parent.
std::expected<void, IoError> create_private_folders(const fs::path& folder) {
    if (fs::path parent = folder.parent_path(); !parent.empty() && parent != folder) {
        struct stat status {};
        if (::stat(parent.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
            if (auto made = create_private_folders(parent); !made) return made;
        }
    }
    // EEXIST is let through because another process may create the folder first. The stat below
    // then rejects an existing entry that is not a folder.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return std::unexpected(IoError::from_errno(errno, "create " + folder.string()));
    }
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        return std::unexpected(IoError::from_errno(ENOTDIR, "create " + folder.string()));
    }
    return {};
}

void say(int fd, std::string_view text) {
    (void)write_all(fd, text);
}

}  // namespace

// The new marker is written before the opposite one is removed. If that removal fails while
// switching on, "disabled" is still there, so the switch stays off and the caller gets the error.
std::expected<void, IoError> remote_marker_write(const fs::path& folder, bool on) {
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        if (auto made = create_private_folders(folder); !made) return made;
    }
    // Only whether "disabled" exists counts, so writing in place is enough.
    auto written = overwrite_file(folder / (on ? "enabled" : "disabled"), on ? "on\n" : "off\n");
    if (!written) return written;
    auto other = folder / (on ? "disabled" : "enabled");
    // A missing opposite marker is normal, for example on first use or when the same state is set
    // twice.
    if (::unlink(other.c_str()) != 0 && errno != ENOENT) {
        return std::unexpected(IoError::from_errno(errno, "remove " + other.string()));
    }
    return {};
}

bool remote_enabled_check(const fs::path& folder) {
    struct stat status {};
    return !(::stat((folder / "disabled").c_str(), &status) == 0 && S_ISREG(status.st_mode));
}

int remote_command(const Env& env, const CommandStreams& streams, std::span<const std::string> args) {
    if (args.size() != 1) {
        say(streams.err, usage);
        return 2;
    }
    // Text that is not UTF-8 becomes an empty word, which matches no command and ends in the usage
    // message.
    auto word = is_utf8(args[0]) ? ascii_lower(args[0]) : std::string();
    auto container = graph::container_dir(env);
    if (!container) {
        say(streams.err, "brund-mcp: " + container.error().message() + "\n");
        return 1;
    }
    auto folder = *container / "remote";
    if (word == "on" || word == "off") {
        if (auto written = remote_marker_write(folder, word == "on"); !written) {
            say(streams.err, "brund-mcp: Brund Remote konnte nicht umgeschaltet werden: " +
                                 written.error().message() + "\n");
            return 1;
        }
    } else if (word != "status") {
        say(streams.err, usage);
        return 2;
    }
    say(streams.out, remote_enabled_check(folder)
                         ? "Brund Remote ist an (sorle, norv und Wesk auf diesem Rechner).\n"
                         : "Brund Remote ist aus. Kopplungen bleiben gespeichert.\n");
    return 0;
}

}  // namespace brund::mcp
