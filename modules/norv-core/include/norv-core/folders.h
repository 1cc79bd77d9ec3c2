// norv's two top folders and the standard folders made at start.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <vector>

#include "brund-support/env.h"
#include "brund-support/io_error.h"

namespace norv {

struct AppFolders {
    std::filesystem::path data_dir;  // database, "recordings", "models", "logs", "calendar-cache", …
    std::filesystem::path config_dir;

    // The meeting folders lie here.
    std::filesystem::path recordings_dir() const { return data_dir / "recordings"; }
    // The dictation history: one subfolder per kept dictation.
    std::filesystem::path dictations_dir() const { return data_dir / "dictations"; }

    friend bool operator==(const AppFolders&, const AppFolders&) = default;
};

// HOME when set and not empty, else the account's entry in the user database.
std::optional<std::filesystem::path> home_folder(const brund::Env& env);

// From NORV_DATA_DIR / NORV_CONFIG_DIR of `env` when set and non-empty (in
// every run), else from its XDG base folders or the home folder (HOME, or the
// account's entry in the user database).
AppFolders default_app_folders(const brund::Env& env);

// Where a normal run's folders lie for the given base folders, without
// looking at an Env: base/norv, with "." standing in for a missing
// data base and the data folder for a missing configuration base.
AppFolders app_folders_for_bases(const std::optional<std::filesystem::path>& data_base,
                                 const std::optional<std::filesystem::path>& config_base);

// What ensure_app_folders did with each folder, each list in its order.
struct EnsuredFolders {
    std::vector<std::filesystem::path> created;
    std::vector<std::filesystem::path> found;  // there already

    friend bool operator==(const EnsuredFolders&, const EnsuredFolders&) = default;
};

// Creates the data and configuration folders and the data folder's
// "recordings", "models", "logs" and "calendar-cache", in that order; stops at
// the first failure and returns it.
std::expected<EnsuredFolders, brund::IoError> ensure_app_folders(const AppFolders& folders);

}  // namespace norv
