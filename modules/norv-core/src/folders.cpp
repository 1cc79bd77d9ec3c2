/*
 * Works out where the application keeps its data and configuration, and creates those folders.
 * Each location is settled by the first source that yields one: its own environment variable, then
 * the XDG variable, then a path below the home folder. The data folder has to be settled before
 * the configuration folder, which falls back to a place inside it.
 */
#include "norv-core/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "brund-support/io_error.h"

namespace norv {

namespace fs = std::filesystem;

std::optional<fs::path> home_folder(const brund::Env& env) {
    if (auto home = env.non_empty("HOME")) return fs::path(*home);
    // Without HOME the user database still knows the account's home.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system states no limit, hence the fixed fallback size.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    // getpwuid_r returns 0 even when the user has no entry and signals that with a null result, so
    // both are tested. The strings point into buffer, which is why the path is copied out before
    // returning.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && *found->pw_dir != '\0') {
        return fs::path(found->pw_dir);
    }
    return std::nullopt;
}

namespace {

std::optional<fs::path> xdg_base(const brund::Env& env, std::string_view variable, const char* home_relative,
                                 const std::optional<fs::path>& home) {
    // A relative value is ignored as if unset, and the home-based default takes over.
    if (auto value = env.non_empty(variable); value && value->front() == '/') return fs::path(*value);
    if (home) return *home / home_relative;
    return std::nullopt;
}

fs::path data_folder_for(const std::optional<fs::path>& data_base) {
    // With no base at all the folder is "./norv", relative to the working directory.
    return data_base.value_or(fs::path(".")) / "norv";
}

fs::path config_folder_for(const std::optional<fs::path>& config_base, const fs::path& data_dir) {
    // With no configuration base and data in "./norv", this gives "./norv/norv".
    return config_base ? *config_base / "norv" : data_dir / "norv";
}

}  // namespace

AppFolders default_app_folders(const brund::Env& env) {
    const std::optional<fs::path> home = home_folder(env);
    AppFolders folders;
    if (auto data = env.non_empty("NORV_DATA_DIR")) {
        // An explicit folder is used exactly as given, without "norv" appended; the XDG and home
        // bases do get it.
        folders.data_dir = *data;
    } else {
        folders.data_dir = data_folder_for(xdg_base(env, "XDG_DATA_HOME", ".local/share", home));
    }
    if (auto config = env.non_empty("NORV_CONFIG_DIR")) {
        folders.config_dir = *config;
    } else {
        folders.config_dir =
            config_folder_for(xdg_base(env, "XDG_CONFIG_HOME", ".config", home), folders.data_dir);
    }
    return folders;
}

AppFolders app_folders_for_bases(const std::optional<fs::path>& data_base,
                                 const std::optional<fs::path>& config_base) {
    AppFolders folders;
    folders.data_dir = data_folder_for(data_base);
    folders.config_dir = config_folder_for(config_base, folders.data_dir);
    return folders;
}

// Creates the folders in the listed order and stops at the first failure, leaving those already
// made in place.
std::expected<EnsuredFolders, brund::IoError> ensure_app_folders(const AppFolders& folders) {
    const fs::path order[] = {
        folders.data_dir,          folders.config_dir,
        folders.recordings_dir(),  folders.data_dir / "models",
        folders.data_dir / "logs", folders.data_dir / "calendar-cache",
    };
    EnsuredFolders done;
    for (const fs::path& dir : order) {
        std::error_code ec;
        // The result is false without an error when the folder already existed, which is how
        // created and found are told apart.
        const bool created = fs::create_directories(dir, ec);
        if (ec) return std::unexpected(brund::IoError::from_error_code(ec, "create folder " + dir.string()));
        (created ? done.created : done.found).push_back(dir);
    }
    return done;
}

}  // namespace norv
