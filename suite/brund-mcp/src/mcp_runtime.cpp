/*
 * Keeps a runnable copy of a shipped binary in a runtime folder, beside a small text file holding
 * its version. An install checks its input, creates the folder, takes two lock files, and then
 * decides from the version file and the copy's bytes whether to leave things alone or replace
 * them. Both files are written under a one-time name in the same folder and renamed into place,
 * the copy first and the version second. Names left behind by interrupted runs are swept away
 * before each replacement, while the locks are held.
 */
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <thread>

#include "brund-graph/container.h"
#include "brund-mcp/mcp_setup.h"
#include "brund-support/atomic_file.h"
#include "brund-support/text.h"
#include "brund-support/uuid.h"

namespace brund::mcp {

namespace fs = std::filesystem;
using Kind = McpSetupError::Kind;

namespace {

constexpr std::string_view copy_name = "brund-mcp";
constexpr std::string_view version_name = "brund-mcp.version";

// Drops the dashes, so a temporary name carries a plain run of hex digits that no earlier leftover
// shares.
std::string uuid_hex() {
    std::string id = new_uuid_v4();
    std::erase(id, '-');
    return id;
}

// stat follows symbolic links, so a link to a regular file counts. A missing path or a failed stat
// is simply false.
bool regular_file_at(const fs::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// Polls one lock file until it is held or the time is up.
std::optional<graph::OsLock> lock_within(const fs::path& file, const RuntimeLockOptions& options) {
    // The steady clock keeps the wait the same length when the system time is changed.
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    for (;;) {
        // The first try comes before the deadline check, so a zero timeout still gets one attempt.
        // An error from the try is handled like a lock held elsewhere: wait and try again.
        if (auto tried = graph::os_lock_try(file); tried) {
            if (auto* held = std::get_if<graph::OsLock>(&*tried)) return std::move(*held);
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(options.poll);
    }
}

// The dot in the prefix keeps "brund-mcp" itself out, and "brund-mcp.version" stays because it has
// neither tail. "brund-mcp.version.<hex>.tmp" matches both conditions and goes.
bool is_leftover(std::string_view name) {
    auto ends = [&](std::string_view tail) { return name.ends_with(tail); };
    return (name.starts_with("brund-mcp.") && (ends(".old") || ends(".tmp"))) ||
           (name.starts_with("BrundMCP.app.") && ends(".old"));
}

void remove_leftovers(const fs::path& runtime) {
    std::error_code ec;
    fs::directory_iterator it(runtime, ec);
    if (ec) return;
    // Paths are gathered first because deleting entries while the iterator walks the folder makes
    // it unspecified what it still visits.
    std::vector<fs::path> doomed;
    for (const auto& entry : it) {
        if (is_leftover(to_valid_utf8(entry.path().filename().native()))) doomed.push_back(entry.path());
    }
    // remove_all does not follow a symbolic link; a failure leaves the entry
    // for the next replacement.
    for (const auto& path : doomed) fs::remove_all(path, ec);
}

// The copy in the folder is the shipped file itself, byte for byte: a
// damaged or swapped copy under a matching version file is replaced, as the
// AI clients run whatever is there.
bool copy_matches(const fs::path& copy, const fs::path& source) {
    std::error_code ec;
    // Comparing sizes first spares reading both files in full when they already differ.
    auto copy_size = fs::file_size(copy, ec);
    if (ec) return false;
    auto source_size = fs::file_size(source, ec);
    if (ec || copy_size != source_size) return false;
    auto a = read_file(copy);
    auto b = read_file(source);
    return a && b && *a == *b;
}

std::expected<void, McpSetupError> install_copy(const fs::path& runtime, const fs::path& source) {
    // The temporary file lies in the runtime folder itself, so the rename stays within one file
    // system and swaps the name in a single step. Its name fits is_leftover, so one orphaned by a
    // crash is removed later.
    const fs::path temp = runtime / ("brund-mcp." + uuid_hex() + ".tmp");
    auto fail = [&](IoError error) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        return std::unexpected(McpSetupError::from_io(std::move(error)));
    };
    if (auto copied = brund::copy_file(source, temp); !copied) return fail(copied.error());
    // The mode is set before the rename, so the final name never refers to a new copy that cannot
    // be executed yet.
    if (::chmod(temp.c_str(), 0755) != 0) return fail(IoError::from_errno(errno, "chmod " + temp.string()));
    std::error_code ec;
    fs::rename(temp, runtime / copy_name, ec);
    if (ec) return fail(IoError::from_error_code(ec, "replace " + (runtime / copy_name).string()));
    return {};
}

std::expected<void, McpSetupError> install_version(const fs::path& runtime, std::string_view version) {
    const fs::path temp = runtime / ("brund-mcp.version." + uuid_hex() + ".tmp");
    // A failure leaves the temporary file for the next clean-up.
    if (auto written = overwrite_file(temp, std::string(version) + "\n"); !written) {
        return std::unexpected(McpSetupError::from_io(written.error()));
    }
    std::error_code ec;
    fs::rename(temp, runtime / version_name, ec);
    if (ec) {
        return std::unexpected(McpSetupError::from_io(
            IoError::from_error_code(ec, "replace " + (runtime / version_name).string())));
    }
    return {};
}

}  // namespace

std::string_view runtime_outcome_name(RuntimeOutcome outcome) {
    switch (outcome) {
        case RuntimeOutcome::Installed:
            return "Installed";
        case RuntimeOutcome::Unchanged:
            return "Unchanged";
        case RuntimeOutcome::KeptNewerRuntime:
            return "KeptNewerRuntime";
    }
    // Reached only for a value outside the enumerators. The switch has no default, which lets the
    // compiler warn when a new one is not handled.
    return "Installed";
}

std::optional<RuntimeVersion> runtime_version_parse(std::string_view text) {
    std::uint64_t parts[3] = {};
    for (int i = 0; i < 3; ++i) {
        auto dot = text.find('.');
        // The first two rounds must find a dot and the third must not, which rejects both too few
        // and too many parts.
        if ((i < 2) != (dot != std::string_view::npos)) return std::nullopt;
        std::string_view part = text.substr(0, dot);
        if (part.starts_with('+')) part.remove_prefix(1);
        if (part.empty() || !std::ranges::all_of(part, [](char c) { return c >= '0' && c <= '9'; })) {
            return std::nullopt;
        }
        auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), parts[i]);
        // The digits are already checked, so what fails here is a number too large for 64 bits.
        if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
        text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    }
    return RuntimeVersion{parts[0], parts[1], parts[2]};
}

// A missing, unreadable or blank version file all give none, which the installer takes as nothing
// known to be installed.
std::optional<std::string> runtime_version_read(const fs::path& runtime) {
    auto text = read_file(runtime / version_name);
    if (!text) return std::nullopt;
    std::string_view trimmed = trim(*text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::expected<RuntimeOutcome, McpSetupError> mcp_runtime_install(const fs::path& runtime,
                                                                 const fs::path& source,
                                                                 std::string_view version,
                                                                 const RuntimeLockOptions& locks) {
    auto wanted = runtime_version_parse(version);
    if (!wanted) return std::unexpected(McpSetupError::of(Kind::InvalidRuntimeVersion));
    // Version and source are checked before the folder is created, so a refused call leaves the
    // disk untouched.
    if (!regular_file_at(source)) return std::unexpected(McpSetupError::of(Kind::NotBundled));
    std::error_code ec;
    fs::create_directories(runtime, ec);
    if (ec)
        return std::unexpected(
            McpSetupError::from_io(IoError::from_error_code(ec, "create " + runtime.string())));

    // Always ".lock" before "runtime.oslock", so two holders never wait on
    // each other; released in the reverse order.
    auto first = lock_within(runtime / ".lock", locks);
    if (!first) return std::unexpected(McpSetupError::of(Kind::RuntimeLocked));
    auto second = lock_within(runtime / "runtime.oslock", locks);
    if (!second) {
        first->release();
        return std::unexpected(McpSetupError::of(Kind::RuntimeLocked));
    }
    // The work runs in a lambda so that each of its returns comes back to the two releases below.
    auto result = [&]() -> std::expected<RuntimeOutcome, McpSetupError> {
        const fs::path copy = runtime / copy_name;
        const bool present = regular_file_at(copy);
        if (auto installed = runtime_version_read(runtime)) {
            if (auto found = runtime_version_parse(*installed)) {
                if (*found == *wanted && present && copy_matches(copy, source))
                    return RuntimeOutcome::Unchanged;
                // A newer copy is left alone only when it is there: the
                // entry written next must start something.
                if (*found > *wanted && present) return RuntimeOutcome::KeptNewerRuntime;
            }
        }
        // Runs under both locks, so the temporary files of another installer that takes the same
        // locks are not removed while in use.
        remove_leftovers(runtime);
        if (auto placed = install_copy(runtime, source); !placed) return std::unexpected(placed.error());
        // Written after the copy: if the run stops in between, an older version file still names
        // the older version, and the next call installs again.
        if (auto noted = install_version(runtime, version); !noted) return std::unexpected(noted.error());
        return RuntimeOutcome::Installed;
    }();
    second->release();
    first->release();
    return result;
}

}  // namespace brund::mcp
