// Until the window shell exists, a start settles the folders, imports
// settings.json, says what it found and ends.
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "brund-support/atomic_file.h"
#include "brund-support/env.h"
#include "norv-app/shell/build_info.h"
#include "norv-asr/cloud_upload.h"
#include "norv-asr/temp_files.h"
#include "norv-core/folders.h"
#include "norv-core/settings_import.h"
#include "norv-storage/open.h"

namespace {

constexpr std::string_view usage =
    "Usage: norv [OPTION]... [LINK]...\n"
    "Records meetings and dictations and turns them into searchable notes.\n"
    "\n"
    "  --background        start without opening the main window\n"
    "  --panel             show the tray panel\n"
    "  --toggle-recording  start a meeting recording, or stop the one running\n"
    "  --dictate           start or stop a dictation\n"
    "  --quick-note        start or finish a quick note\n"
    "  --task-panel        show or hide the task panel\n"
    "  --build-info        print what build this is and exit\n"
    "  --help              print this help and exit\n"
    "  --version           print the version and exit\n"
    "\n"
    "A LINK is a norv:// link (norv://meeting?uuid=..., norv://tasks/new), a file:// link\n"
    "or the path of a meeting package (.norv, .norv.zip); \"--\" ends the options.\n"
    "Until the window shell is built, a start settles the folders, imports settings.json\n"
    "and ends; the window options and links are accepted and do nothing yet.\n";

// The options the window shell acts on; a second start hands them over too.
constexpr std::array<std::string_view, 6> window_options = {
    "--background", "--panel", "--toggle-recording", "--dictate", "--quick-note", "--task-panel",
};

// What the arguments ask for before anything is started: a start, or an
// answer given here. The first --help, --version or unknown option decides;
// other arguments are links for the window shell.
std::optional<int> answer_arguments(std::span<char* const> args) {
    for (const std::string_view arg : args) {
        if (arg == "--") break;
        if (arg.size() < 2 || arg.front() != '-') continue;
        if (arg == "--help") {
            fmt::print("{}", usage);
            return 0;
        }
        if (arg == "--version") {
            fmt::print("norv {}\n", NORV_VERSION);
            return 0;
        }
        if (std::ranges::find(window_options, arg) != window_options.end()) continue;
        fmt::print(stderr, "norv: unknown option: {}\n{}", arg, usage);
        return 2;
    }
    return std::nullopt;
}

void import_settings(const std::filesystem::path& config_dir) {
    const auto path = config_dir / "settings.json";
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        fmt::print("settings: {} does not exist; defaults apply\n", path.string());
        return;
    }
    const auto bytes = brund::read_file(path);
    if (!bytes) {
        fmt::print("settings: {} cannot be read; defaults apply\n", path.string());
        return;
    }
    auto imported = norv::import_settings_text(*bytes);
    if (!imported) {
        fmt::print("settings: {}; defaults apply\n", imported.error().message());
        return;
    }
    fmt::print("settings: {}\n", norv::settings_import_report_text(imported->report));
}

// Upload bodies hold meeting audio; a run killed mid-upload leaves its
// bodies behind, and only a later start can remove them. Best effort: a
// folder that cannot be had holds nothing of ours.
void sweep_upload_bodies(const brund::Env& env) {
    const auto folder = norv::private_temp_folder(env);
    if (!folder) return;
    // Nothing of this run is uploading yet.
    const norv::UploadBodies none;
    const std::size_t removed = norv::sweep_stale_upload_files(*folder, none);
    if (removed > 0) fmt::print("stale upload bodies removed: {}\n", removed);
}

int start(const brund::Env& env) {
    fmt::print("norv {}\n", NORV_VERSION);
    const norv::AppFolders folders = norv::default_app_folders(env);
    auto ensured = norv::ensure_app_folders(folders);
    if (!ensured) {
        fmt::print(stderr, "norv: cannot create its folders: {}\n", ensured.error().log_text());
        return 1;
    }
    for (const auto& dir : ensured->created) fmt::print("folder created: {}\n", dir.string());
    for (const auto& dir : ensured->found) fmt::print("folder already there: {}\n", dir.string());
    import_settings(folders.config_dir);
    sweep_upload_bodies(env);
    fmt::print("norv ends here: the window shell is not built yet\n");
    return 0;
}

// How long leaving waits for a database integrity check still running.
constexpr std::chrono::seconds integrity_check_exit_wait{5};

// Leaves the program. A database integrity check runs on a detached thread;
// static objects (the log registry among them) must not be destroyed while
// it runs, so leaving waits for it and, should it still run after the wait,
// flushes the output and ends the process without running destructors.
int leave(int code) {
    if (norv::wait_for_integrity_checks(integrity_check_exit_wait)) return code;
    fmt::print(stderr, "norv: the database check is still running; leaving without waiting for it\n");
    std::fflush(nullptr);
    ::_exit(code);
}

}  // namespace

int main(int argc, char** argv) {
    const std::span<char* const> args(argv + 1, argc > 0 ? static_cast<std::size_t>(argc - 1) : 0);
    // --build-info anywhere comes first, before any other argument is looked at.
    norv::handle_build_info_flag(args);
    // The one snapshot of the process's surroundings; everything below gets it passed.
    const brund::Env env = brund::Env::from_process();
    if (auto answered = answer_arguments(args)) return leave(*answered);
    return leave(start(env));
}
