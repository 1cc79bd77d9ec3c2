// settings.json: read once at start, written on every change. The one rule:
// a file norv did not fully understand is never destroyed. One that is not
// a settings object is moved aside ("settings.json.unreadable-<stamp>"); the
// bytes of one that had to be repaired are copied aside
// ("settings.json.repaired-from-<stamp>") before the first save replaces it;
// one that can be neither read nor moved stays as it is, and every save of
// that run is refused. At most 10 copies of each kind are made, and none is
// ever deleted.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brund-support/env.h"
#include "brund-support/thread_annotations.h"
#include "brund-support/time.h"
#include "norv-core/settings.h"
#include "norv-core/settings_import.h"

namespace norv {

class AppState;

inline constexpr std::string_view settings_unreadable_marker = "unreadable";
inline constexpr std::string_view settings_repaired_marker = "repaired-from";
// Copies of each kind the program makes at most.
inline constexpr std::size_t settings_aside_limit = 10;

// Why reading or writing settings.json failed; message() is the text the
// user and the log see.
struct SettingsFileError {
    std::string text;
    const std::string& message() const { return text; }
};

enum class SettingsLoadKind { Missing, Read, MovedAside };

struct SettingsLoadOutcome {
    AppSettings settings;
    SettingsImportReport report;
    SettingsLoadKind kind = SettingsLoadKind::Missing;
    std::optional<std::filesystem::path> moved_to;   // MovedAside
    std::optional<std::filesystem::path> kept_copy;  // the repaired file's bytes
    bool copy_limit_reached = false;
};

// A place in the order of saves: a save whose ticket is older than one
// already written writes nothing, so the file always ends with the settings
// stored last. Taken where the settings are stored (AppState::store_settings
// takes it under its settings lock).
struct SettingsSaveTicket {
    std::uint64_t sequence = 0;
};

// One per process, owned by the application state. Thread-safe; load before
// any save (settings_load_repair), on the thread that builds the state.
class SettingsStore {
public:
    // `env` gives the clock of the copies' time stamps and the log.
    SettingsStore(brund::Env env, std::filesystem::path path);
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    const std::filesystem::path& path() const { return path_; }
    const brund::Env& env() const { return env_; }

    std::optional<std::string> save_refusal() const BRUND_EXCLUDES(refusal_mutex_);
    void set_save_refusal(std::optional<std::string> refusal) BRUND_EXCLUDES(refusal_mutex_);

    // Never blocks: may be taken under the caller's own lock.
    SettingsSaveTicket take_save_ticket();

private:
    friend std::expected<void, SettingsFileError> save_settings_file(SettingsStore&, const AppSettings&,
                                                                     SettingsSaveTicket);

    const brund::Env env_;
    const std::filesystem::path path_;

    mutable brund::Mutex refusal_mutex_;
    std::optional<std::string> refusal_ BRUND_GUARDED_BY(refusal_mutex_);

    // Held across a whole write, so two saves never race their renames.
    brund::Mutex save_mutex_;
    std::atomic<std::uint64_t> next_ticket_{1};
    std::uint64_t written_ticket_ BRUND_GUARDED_BY(save_mutex_) = 0;
    // The outcome of the write of written_ticket_, which older saves answer.
    std::optional<SettingsFileError> written_error_ BRUND_GUARDED_BY(save_mutex_);
};

// Reads the file, sets or clears the store's save refusal, logs what
// happened and returns the settings to run on: the defaults after any
// failure. The only place that sets the refusal, so it lasts until the
// process ends.
AppSettings settings_load_repair(SettingsStore& store);

// Writes `settings` (two-space indented, keys in field order) through a
// flushed temporary file renamed over the target, the folder flushed too;
// creates missing folders. Fails with the save refusal or the write's
// error. Saves are serialised; with a ticket older than a save already
// written it writes nothing and answers that save's outcome.
std::expected<void, SettingsFileError> save_settings_file(SettingsStore& store, const AppSettings& settings,
                                                          SettingsSaveTicket ticket);
// The same with a ticket taken now.
std::expected<void, SettingsFileError> save_settings_file(SettingsStore& store, const AppSettings& settings);

// Stores `settings` in the state, then saves them outside the settings
// lock (without a settings file in the state, only stores them); a changed
// interface language goes to the localizer and the tray; then emits the
// snapshot. A failed save is logged, shown as the last error (its own
// snapshot) and answered as "Could not save settings: %@" with its error;
// the settings stay applied in memory.
std::expected<void, std::string> apply_settings(AppState& state, AppSettings settings);

// The reading steps alone: missing, read (with repairs and the copy of the
// original bytes) or moved aside; an error when the file could not be read
// or could not be moved aside. `env` gives the clock and the log.
std::expected<SettingsLoadOutcome, SettingsFileError> read_settings_file(const brund::Env& env,
                                                                         const std::filesystem::path& path);

// "{file name}.{marker}-{YYYYMMDDTHHMMSSZ}" beside `path`, with "-1", "-2", …
// appended while the name is taken.
std::filesystem::path aside_copy_path(const std::filesystem::path& path, std::string_view marker,
                                      brund::UtcTime now);

// The entries of the settings file's folder whose names start with
// `prefix`, as full paths in ascending byte order (oldest stamp first). A
// folder that cannot be listed gives none.
std::vector<std::filesystem::path> list_aside_copies(const std::filesystem::path& path,
                                                     std::string_view prefix);

// The path's final component as text (invalid UTF-8 replaced), or
// "settings.json" when it has none.
std::string settings_file_name(const std::filesystem::path& path);

}  // namespace norv
