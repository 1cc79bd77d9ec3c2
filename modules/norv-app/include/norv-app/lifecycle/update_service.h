// The program's own update service: whether this run may replace itself,
// the status the settings page shows, the record of the last successful
// check in "update-check.json", the update the last check found, and the
// background check about once a day.
#pragma once

#include <asio/any_io_executor.hpp>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "brund-json/forward.h"
#include "brund-support/env.h"
#include "brund-support/io_error.h"
#include "brund-support/runtime.h"
#include "brund-support/semver.h"
#include "brund-support/time.h"
#include "norv-app/lifecycle/update_check.h"
#include "norv-app/state/app_state.h"

namespace norv {

// The application configuration's plugin settings: plugin name to its JSON.
using PluginSettings = std::map<std::string, brund::json::Value, std::less<>>;

// What the update service reads of the application. The schedule holds it
// weakly and ends once it is gone.
struct UpdateApp {
    brund::Env env;
    RunVariant run_variant = RunVariant::Normal;
    PluginSettings plugins{};
    std::filesystem::path config_dir{};  // holds "update-check.json"
    brund::SemVer current_version{};
    // The "automaticUpdateChecks" setting as it is now.
    std::function<bool()> automatic_update_checks{};
    // Tests only: the authorities the update servers are verified against.
    std::filesystem::path trusted_ca_file{};
};

// The service's view of an application state: its environment, run variant,
// configuration folder, the program's version and the current settings.
std::shared_ptr<UpdateApp> update_app_for(const std::shared_ptr<AppState>& state, PluginSettings plugins);

// An "updater" object with a pubkey not blank (Unicode white space trimmed)
// and at least one endpoint.
bool updater_configured(const PluginSettings& plugins);

struct SelfUpdateSupport {
    enum class Kind { Supported, NotConfigured, NotAppImage };
    bool configured = false;  // never for the probe and ci run variants
    Kind kind = Kind::NotAppImage;
};

// Read anew on every call: APPIMAGE (any value, empty too) decides.
SelfUpdateSupport self_update_supported(const UpdateApp& app);

// The update the last successful check found; one per process.
struct PendingUpdate {
    std::string version;
    std::optional<std::string> notes;
    friend bool operator==(const PendingUpdate&, const PendingUpdate&) = default;
};
void set_pending_update(std::optional<PendingUpdate> update);
std::optional<PendingUpdate> pending_update();

struct UpdaterStatus {
    std::string channel;  // "inApp", "notConfigured", "none"
    bool can_check_for_updates = false;
    std::optional<std::string> update_available;
    std::optional<std::string> update_notes;
    std::optional<std::string> notice;
};

// The pending update shows only while self-update is supported. Never fails.
UpdaterStatus updater_status(const UpdateApp& app);
UpdaterStatus updater_status(const SelfUpdateSupport& support, const std::optional<PendingUpdate>& pending);
// {"channel":…,"canCheckForUpdates":…,"updateAvailable":…,"updateNotes":…,"notice":…}
std::string updater_status_json(const UpdaterStatus& status);

// The last successful check recorded in `config_dir`; none for a missing,
// unreadable or malformed file.
std::optional<brund::UtcTime> load_update_check(const std::filesystem::path& config_dir);
// {"lastCheckedAt":"2026-03-04T09:15:00Z"} through "update-check.json.tmp"
// renamed over the file; not forced to disk.
std::expected<void, brund::IoError> save_update_check(const std::filesystem::path& config_dir,
                                                      brund::UtcTime time);

// One check of the application's configured updater.
struct UpdateCheckResult {
    enum class Kind { Found, UpToDate, Failed };
    Kind kind = Kind::Failed;
    std::optional<updater::Update> update;  // Found
    std::string error;                      // Failed: the updater's text
};
UpdateCheckResult run_update_check(const UpdateApp& app);

inline constexpr std::chrono::seconds update_tick{60};
inline constexpr std::int64_t update_day_seconds = 86'400;
inline constexpr std::int64_t update_retry_seconds = 3'600;

// Whether a check is due at `now`: never when disabled; at or after
// next_due when that is set; otherwise at the later of started_at + 60 s and
// last + 1 day (a last check in the future is ignored).
bool update_check_due(bool enabled, std::optional<brund::UtcTime> next_due, brund::UtcTime started_at,
                      std::optional<brund::UtcTime> last, brund::UtcTime now);

// The state of the one background check of a run. Each turn reads the clock
// of the application's Env.
class UpdateSchedule {
public:
    using RunCheck = std::function<UpdateCheckResult(const UpdateApp&)>;
    enum class Turn {
        Ended,  // the application is gone
        NotDue,
        Skipped,  // due, but self-update is not supported: again in a day
        Checked,
    };

    UpdateSchedule(std::weak_ptr<const UpdateApp> app, brund::UtcTime started_at,
                   RunCheck run = run_update_check);

    // One turn after a tick: the due rule, the check and its record.
    Turn turn();
    std::optional<brund::UtcTime> next_due() const { return next_due_; }

private:
    std::weak_ptr<const UpdateApp> app_;
    brund::UtcTime started_at_;
    std::optional<brund::UtcTime> next_due_;
    RunCheck run_;
};

// Turns every 60 s until the application is gone; each turn on the
// blocking pool.
brund::Task<void> update_check_task(UpdateSchedule schedule);

// Asks the run-environment guard, then spawns the task on `executor` and
// does not wait for it. Refused: one info log line and no task.
void start_update_schedule(const std::shared_ptr<const UpdateApp>& app,
                           const asio::any_io_executor& executor);

}  // namespace norv
