/*
 * Brings the app state up from disk. build_app_state creates the folders, loads settings and
 * language, opens and repairs the database through db_open_recover, then fills in the services the
 * options leave out and hands everything to AppState. A refused clearance, a folder that can't be
 * created or a database that won't open ends the start with an AppStateError. Failed meeting
 * recovery or an unusable suite folder is only logged, and the start goes on.
 */
#include "norv-app/state/build_state.h"

#include <fmt/format.h>

#include <system_error>
#include <utility>

#include "brund-graph/container.h"
#include "norv-app/calendar/calendar_feeds.h"
#include "norv-app/lifecycle/secret_store.h"
#include "norv-app/lifecycle/settings_store.h"
#include "norv-app/shell/webhook_delivery.h"
#include "norv-app/shell/webhook_store.h"
#include "norv-app/state/localize.h"
#include "norv-app/state/suite_store.h"
#include "norv-asr/model_install.h"
#include "norv-asr/model_store.h"
#include "norv-core/system_effects_guard.h"
#include "norv-storage/open.h"
#include "norv-storage/repo_meetings.h"

namespace norv {
namespace {

void log_to(const brund::Env& env, brund::LogLevel level, std::string message) {
    env.log(brund::LogEvent{level, std::move(message), {}, {}});
}

std::expected<void, AppStateError> create_folder(const std::filesystem::path& folder) {
    std::error_code error;
    // A folder that already exists is not an error, so repeated starts pass. The error_code
    // overload returns filesystem failures as a value instead of throwing.
    std::filesystem::create_directories(folder, error);
    if (error)
        return std::unexpected(
            AppStateError{fmt::format("could not create {}: {}", folder.string(), error.message()), {}});
    return {};
}

// Both steps pick the meetings still in 'processing': the reason first, so
// the failed meetings carry it.
void recover_interrupted_meetings(const brund::Env& env, const Database& db) {
    const std::string reason = localize(interrupted_processing_reason);
    if (auto noted = note_interrupted_processing(db, reason); !noted)
        log_to(env, brund::LogLevel::Error,
               "interrupted meetings: could not record the reason: " + noted.error().message());
    // Runs even if the reason could not be recorded, so that meetings don't stay in 'processing'
    // merely for want of a text.
    auto marked = mark_stale_processing_as_failed(db);
    if (!marked) {
        log_to(env, brund::LogLevel::Error, "mark_stale_processing_as_failed: " + marked.error().message());
    } else if (*marked > 0) {
        log_to(env, brund::LogLevel::Info,
               fmt::format("{} interrupted meeting(s) marked as failed (retryable)", *marked));
    }
}

// Either failure is logged and gives no folder; build_app_state then makes no suite publisher
// unless the options bring their own container.
std::optional<std::filesystem::path> prepare_suite_container(const brund::Env& env) {
    auto folder = brund::graph::container_dir(env);
    if (!folder) {
        log_to(env, brund::LogLevel::Error, "brund graph unavailable: " + folder.error().message());
        return std::nullopt;
    }
    if (auto prepared = brund::graph::container_prepare(env, *folder); !prepared) {
        log_to(env, brund::LogLevel::Error, "brund graph unavailable: " + prepared.error().message());
        return std::nullopt;
    }
    return *folder;
}

}  // namespace

std::expected<DataServices, AppStateError> db_open_recover(const brund::Env& env, const AppFolders& folders,
                                                           RunVariant variant,
                                                           const DataGuardClearance& clearance) {
    // Comes before the database is opened, because the steps after it write to the user's data.
    if (auto cleared = require_data_guard_clearance(clearance); !cleared)
        return std::unexpected(AppStateError{cleared.error(), {}});
    auto opened = open_database_with_backups((folders.data_dir / "norv.sqlite").string());
    if (!opened) return std::unexpected(AppStateError{opened.error().message(), opened.error()});
    std::error_code error;
    std::filesystem::path recordings_root = std::filesystem::absolute(folders.recordings_dir(), error);
    // On failure std::filesystem::absolute returns an empty path, so the folder is used as
    // configured. Otherwise the absolute path stays right even if the working directory changes
    // later.
    if (error) recordings_root = folders.recordings_dir();
    // No AppState exists yet in this start, so a meeting still in 'processing' was left by an
    // earlier run. Run later, this would also fail meetings being worked on.
    recover_interrupted_meetings(env, *opened);

    auto model_store = ModelStore::make(folders.data_dir / "models", env);
    // A probe or CI run never downloads a model, whatever asks for one; nor
    // does a hermetic or build-tool run, which stays inside as a CI run does
    // (the live session's speaker models are fetched on first use, past the
    // start's own download refusal).
    const bool contained = !system_effects_guard(env).has_value();
    // Even a Normal run counts as contained when system_effects_guard yields no value. A store
    // without an installer has no downloads to switch off.
    if ((variant != RunVariant::Normal || contained) && model_store->installer)
        model_store->installer->set_downloads_off(true);
    return DataServices{std::move(*opened), std::move(recordings_root),
                        secret_store_mode(env, folders.config_dir), prepare_suite_container(env),
                        std::move(model_store)};
}

std::expected<std::shared_ptr<AppState>, AppStateError> build_app_state(brund::Env env,
                                                                        AppStateOptions options,
                                                                        const DataGuardClearance& clearance) {
    // Refers into options, so options may be moved only after the last use of folders. That is why
    // the move waits for the return statement.
    const AppFolders& folders = options.folders;
    // The settings file, the database and the calendar cache live in these folders, so they are
    // created before any of those is opened.
    for (const auto& folder :
         {folders.data_dir, folders.config_dir, folders.recordings_dir(), folders.data_dir / "models",
          folders.data_dir / "logs", folders.data_dir / "calendar-cache"}) {
        if (auto created = create_folder(folder); !created)
            return std::unexpected(std::move(created.error()));
    }
    // Read before the database opens: its recovery text is localized.
    if (!options.settings_store)
        options.settings_store = std::make_shared<SettingsStore>(env, folders.config_dir / "settings.json");
    // Replaces any settings the caller put in the options. The flag below keeps the AppState
    // constructor from loading them a second time.
    options.settings = settings_load_repair(*options.settings_store);
    options.settings_loaded = true;
    set_ui_language(env, options.settings.ui_language);

    auto services = db_open_recover(env, folders, options.run_variant, clearance);
    if (!services) return std::unexpected(std::move(services.error()));
    if (!options.secrets) options.secrets = std::move(services->secrets);
    // Store and folder are set together so that models_dir names the place this store uses. A
    // caller with its own store keeps its own models_dir.
    if (!options.model_store) {
        options.model_store = std::move(services->model_store);
        options.models_dir = folders.data_dir / "models";
    }
    if (!options.suite_container) options.suite_container = std::move(services->suite_container);
    // Meetings, tasks and projects reach the suite only while its folder is usable.
    if (!options.suite && options.suite_container)
        options.suite = make_suite_publisher(env, *options.suite_container);
    // The sink needs an executor, so without one there are no default webhooks. It reads
    // options.secrets, which is why the secrets are settled further up.
    if (!options.webhooks && options.executor) {
        auto store = std::make_shared<WebhookStoreAdapter>(services->db, options.secrets);
        options.webhooks =
            std::make_shared<ServiceWebhookSink>(brund::WebhookService::create(store, env), options.executor);
    }
    if (!options.calendar_feeds) {
        auto feeds = calendar_cache_new(folders.data_dir / "calendar-cache", env);
        // The default enricher and the feed list share one cache object. A calendar from the
        // caller is kept, and if the caller supplies the feeds, no default enricher is made.
        if (!options.calendar) options.calendar = feed_calendar_enricher(feeds);
        options.calendar_feeds = std::move(feeds);
    }
    return std::make_shared<AppState>(std::move(env), std::move(services->db), std::move(options));
}

}  // namespace norv
