// Until the window shell exists, a start without arguments settles the
// folders, imports settings.json, says what it found and ends.
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "brund-support/atomic_file.h"
#include "brund-support/env.h"
#include "norv-asr/cloud_upload.h"
#include "norv-asr/temp_files.h"
#include "norv-core/folders.h"
#include "norv-core/settings_import.h"
#include "norv-storage/open.h"

namespace {

int print_build_info() {
    fmt::print("norv {} ({})\n", NORV_VERSION, NORV_BUILD_TYPE);
    return 0;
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
    const std::size_t removed = norv::sweep_stale_upload_files(*folder);
    if (removed > 0) fmt::print("stale upload bodies removed: {}\n", removed);
}

int start(const brund::Env& env) {
    fmt::print("norv {}\n", NORV_VERSION);
    const norv::AppFolders folders = norv::default_app_folders(env);
    auto ensured = norv::ensure_app_folders(folders);
    if (!ensured) {
        fmt::print(stderr, "norv: cannot create its folders: {}\n", ensured.error().message());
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
constexpr std::chrono::seconds kIntegrityCheckExitWait{5};

// Leaves the program. A database integrity check runs on a detached thread;
// static objects (the log registry among them) must not be destroyed while
// it runs, so leaving waits for it and, should it still run after the wait,
// flushes the output and ends the process without running destructors.
int leave(int code) {
    if (norv::wait_for_integrity_checks(kIntegrityCheckExitWait)) return code;
    fmt::print(stderr, "norv: the database check is still running; leaving without waiting for it\n");
    std::fflush(nullptr);
    ::_exit(code);
}

}  // namespace

int main(int argc, char** argv) {
    // The one snapshot of the process's surroundings; everything below gets it passed.
    const brund::Env env = brund::Env::from_process();
    if (argc > 1 && std::strcmp(argv[1], "--build-info") == 0) return leave(print_build_info());
    return leave(start(env));
}
