// The run variant of this process, fixed once: a user's run, a probe build
// driven by automated trials of the interface, or a CI build. Probe and CI
// builds must never reach a user's real data or change the outside world, so
// a probe start is refused unless its three folders are isolated, and every
// side effect asks refuse_in_test_build first.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brund-support/env.h"
#include "norv-app/state/app_state.h"

namespace norv {

// Identifiers of the test builds, set by their build configuration, and of
// the programs whose folders a test build must keep out of.
inline constexpr std::string_view probe_app_identifier = "app.norv.desktop.probe";
inline constexpr std::string_view ci_app_identifier = "app.norv.desktop.ci";
inline constexpr std::string_view norv_macos_identifier = "app.norv.macos";
inline constexpr std::string_view wesk_identifier = "app.wesk.desktop";
inline constexpr std::string_view sorle_identifier = "app.sorle.desktop";

struct RunVariantRecord {
    RunVariant variant = RunVariant::Normal;
    // Only ever true in a probe run.
    bool shortcuts_opt_in = false;
    bool notifications_opt_in = false;

    friend bool operator==(const RunVariantRecord&, const RunVariantRecord&) = default;
};

// The side effects a test build refuses; the name is the log line's.
namespace side_effect {
inline constexpr std::string_view launch_at_login = "launch at login";
inline constexpr std::string_view mcp_client_configuration = "MCP client configuration";
inline constexpr std::string_view wesk_hand_off = "Wesk hand-off";
inline constexpr std::string_view webhook_delivery = "webhook delivery";
inline constexpr std::string_view model_download = "model download";
inline constexpr std::string_view global_shortcuts = "global shortcuts";
inline constexpr std::string_view notifications = "notifications";
}  // namespace side_effect

// One view of where the user's folders are; an unknown base leaves its
// entries out.
struct UserFolderView {
    std::optional<std::filesystem::path> data_base;    // XDG data folder or ~/.local/share
    std::optional<std::filesystem::path> config_base;  // XDG configuration folder or ~/.config
    std::optional<std::filesystem::path> home;
};

// The environment's view (XDG_DATA_HOME, XDG_CONFIG_HOME, HOME) and the
// account's (the password database's home of the effective user, when
// absolute).
UserFolderView environment_folder_view(const brund::Env& env);
UserFolderView account_folder_view();

// The folders a probe or CI folder may neither lie in nor contain, for one
// view; CODEX_HOME and CLAUDE_CONFIG_DIR of `env` when present.
std::vector<std::filesystem::path> real_data_locations(const UserFolderView& view, const brund::Env& env);

// False when `folder` is empty, relative or has a ".." component, or when it
// lies inside an absolute folder of `list` or contains one (component-wise,
// equal included, links not resolved).
bool folder_is_isolated(const std::filesystem::path& folder, std::span<const std::filesystem::path> list);

// False when a prefix of an absolute folder is a symbolic link or cannot be
// examined; a prefix that does not exist ends that folder's examination.
bool folders_free_of_links(std::span<const std::filesystem::path> folders);

// The opt-ins of NORV_PROBE_OPT_IN ("shortcuts", "notifications", comma
// separated, trimmed, exact); both cleared outside probe runs.
RunVariantRecord run_variant_record(RunVariant variant, const brund::Env& env);

// What a start of the build with `identifier` may do: the record and the
// start warning, or the refusal text (without "norv: " and " Not started.").
// `locations` are the real-data locations the folders are checked against.
struct RunVariantStart {
    RunVariantRecord record;
    std::optional<std::string> start_warning;
};
std::expected<RunVariantStart, std::string> check_run_variant(
    std::string_view identifier, const brund::Env& env, std::span<const std::filesystem::path> locations);

// A set-once cell for the record; any thread, the first setter wins.
class RunVariantCell {
public:
    // True when the cell now holds `record` (set now, or set earlier to the same).
    bool fix(const RunVariantRecord& record);
    std::optional<RunVariantRecord> get() const;
    // Fixes `make()` when unset, under the lock, so later readers wait for it.
    template <class Make>
    RunVariantRecord get_or_fix(Make make) {
        std::lock_guard lock(mutex_);
        if (!record_) record_ = make();
        return *record_;
    }

private:
    mutable std::mutex mutex_;
    std::optional<RunVariantRecord> record_;  // guarded by mutex_
};

// The process's cell.
RunVariantCell& process_run_variant();

// The run sequence's step: checks the start against both views' locations,
// fixes the record in `cell` and returns the start warning; or the whole
// line for standard error ("norv: {} Not started.\n", or the line about a
// variant fixed differently) when the start is refused.
std::expected<std::optional<std::string>, std::string> resolve_run_variant(
    std::string_view identifier, const brund::Env& env, RunVariantCell& cell = process_run_variant());

// The fixed record; fixed first from `identifier` and the opt-ins, without
// folder checks, when code asks before the run sequence did.
RunVariantRecord run_variant(const brund::Env& env, std::string_view identifier,
                             RunVariantCell& cell = process_run_variant());

// None when `kind` is allowed in this run; else logs "test build ({}): {}
// refused" through `env` and returns the localized refusal text.
std::optional<std::string> refuse_in_test_build(const RunVariantRecord& record, std::string_view kind,
                                                const brund::Env& env);

// What an audio import takes from the shared state.
struct RecordingImportContext {
    std::filesystem::path recordings_dir;
    std::string template_id;
    // The suite, when the state knows its container.
    std::shared_ptr<SuitePublisher> suite;
    Database db;
    std::optional<std::string> language;
};
RecordingImportContext recording_import_context(const AppState& state);

}  // namespace norv
