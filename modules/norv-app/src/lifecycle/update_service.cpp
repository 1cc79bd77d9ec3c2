#include "norv-app/lifecycle/update_service.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <cerrno>
#include <cstdio>
#include <mutex>

#include "brund-json/json.h"
#include "brund-support/atomic_file.h"
#include "brund-support/text.h"
#include "norv-app/state/localize.h"
#include "norv-core/system_effects_guard.h"
#include "updater_log.h"

namespace norv {

namespace {

constexpr std::string_view record_name = "update-check.json";
constexpr std::string_view notice_text =
    "norv does not update itself on this system. New versions come as an installer or through your package "
    "manager.";

struct PendingSlot {
    std::mutex mutex;
    std::optional<PendingUpdate> update;  // guarded by mutex
};

PendingSlot& pending_slot() {
    static PendingSlot slot;
    return slot;
}

std::expected<void, brund::IoError> write_all(int fd, std::string_view bytes,
                                              const std::filesystem::path& path) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(brund::IoError::from_errno(errno, "write " + path.string()));
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

}  // namespace

std::shared_ptr<UpdateApp> update_app_for(const std::shared_ptr<AppState>& state, PluginSettings plugins) {
    auto app = std::make_shared<UpdateApp>(UpdateApp{.env = state->env,
                                                     .run_variant = state->run_variant,
                                                     .plugins = std::move(plugins),
                                                     .config_dir = state->folders.config_dir,
                                                     .current_version = {},
                                                     .automatic_update_checks = {}});
    if (auto version = brund::SemVer::parse(NORV_VERSION)) app->current_version = std::move(*version);
    app->automatic_update_checks = [weak = std::weak_ptr<AppState>(state)] {
        const auto strong = weak.lock();
        return strong && strong->current_settings().automatic_update_checks;
    };
    return app;
}

bool updater_configured(const PluginSettings& plugins) {
    const auto found = plugins.find("updater");
    if (found == plugins.end() || !found->second.is_object()) return false;
    const brund::json::Value& updater = found->second;
    const auto pubkey = updater.find("pubkey");
    if (pubkey == updater.end() || !pubkey->is_string() ||
        brund::trim(pubkey->get_ref<const std::string&>()).empty())
        return false;
    const auto endpoints = updater.find("endpoints");
    return endpoints != updater.end() && endpoints->is_array() && !endpoints->empty();
}

SelfUpdateSupport self_update_supported(const UpdateApp& app) {
    SelfUpdateSupport support;
    support.configured = app.run_variant == RunVariant::Normal && updater_configured(app.plugins);
    if (!app.env.variable("APPIMAGE")) {
        support.kind = SelfUpdateSupport::Kind::NotAppImage;
    } else {
        support.kind =
            support.configured ? SelfUpdateSupport::Kind::Supported : SelfUpdateSupport::Kind::NotConfigured;
    }
    return support;
}

void set_pending_update(std::optional<PendingUpdate> update) {
    PendingSlot& slot = pending_slot();
    std::lock_guard lock(slot.mutex);
    slot.update = std::move(update);
}

std::optional<PendingUpdate> pending_update() {
    PendingSlot& slot = pending_slot();
    std::lock_guard lock(slot.mutex);
    return slot.update;
}

UpdaterStatus updater_status(const SelfUpdateSupport& support, const std::optional<PendingUpdate>& pending) {
    UpdaterStatus status;
    switch (support.kind) {
        case SelfUpdateSupport::Kind::Supported:
            status.channel = "inApp";
            status.can_check_for_updates = true;
            if (pending) {
                status.update_available = pending->version;
                status.update_notes = pending->notes;
            }
            return status;
        case SelfUpdateSupport::Kind::NotConfigured:
            status.channel = "notConfigured";
            break;
        case SelfUpdateSupport::Kind::NotAppImage:
            status.channel = "none";
            break;
    }
    status.notice = localize(notice_text);
    return status;
}

UpdaterStatus updater_status(const UpdateApp& app) {
    return updater_status(self_update_supported(app), pending_update());
}

std::string updater_status_json(const UpdaterStatus& status) {
    std::string out;
    brund::json::Writer writer(out);
    writer.begin_object()
        .field("channel", status.channel)
        .field("canCheckForUpdates", status.can_check_for_updates)
        .field("updateAvailable", status.update_available)
        .field("updateNotes", status.update_notes)
        .field("notice", status.notice)
        .end_object();
    return out;
}

std::optional<brund::UtcTime> load_update_check(const std::filesystem::path& config_dir) {
    auto text = brund::read_file(config_dir / record_name);
    if (!text) return std::nullopt;
    auto value = brund::json::parse(*text);
    if (!value || !value->is_object()) return std::nullopt;
    const auto last = value->find("lastCheckedAt");
    if (last == value->end() || !last->is_string()) return std::nullopt;
    return brund::parse_rfc3339(last->get_ref<const std::string&>());
}

std::expected<void, brund::IoError> save_update_check(const std::filesystem::path& config_dir,
                                                      brund::UtcTime time) {
    const std::filesystem::path target = config_dir / record_name;
    const std::filesystem::path temporary = config_dir / (std::string(record_name) + ".tmp");
    std::string text;
    brund::json::Writer(text)
        .begin_object()
        .field("lastCheckedAt", brund::format_rfc3339_seconds(time))
        .end_object();
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(brund::IoError::from_errno(errno, "create " + temporary.string()));
    auto written = write_all(fd, text, temporary);
    if (::close(fd) != 0 && written)
        written = std::unexpected(brund::IoError::from_errno(errno, "close " + temporary.string()));
    if (!written) return written;
    if (::rename(temporary.c_str(), target.c_str()) != 0)
        return std::unexpected(brund::IoError::from_errno(errno, "rename " + temporary.string()));
    return {};
}

UpdateCheckResult run_update_check(const UpdateApp& app) {
    const auto failed = [](std::string text) {
        return UpdateCheckResult{UpdateCheckResult::Kind::Failed, std::nullopt, std::move(text)};
    };
    const auto settings = app.plugins.find("updater");
    if (settings == app.plugins.end()) return failed("the updater is not configured");
    auto state = updater::updater_setup(settings->second);
    if (!state) return failed(std::move(state).error());
    updater::UpdaterBuilder builder = updater::updater_builder(*state, app.current_version, app.env);
    builder.trusted_ca_file = app.trusted_ca_file;
    auto built = updater::updater_build(std::move(builder));
    if (!built) return failed(built.error().message());
    auto checked = updater::updater_check(*built);
    if (!checked) return failed(checked.error().message());
    if (!*checked) return {UpdateCheckResult::Kind::UpToDate, std::nullopt, {}};
    return {UpdateCheckResult::Kind::Found, std::move(**checked), {}};
}

bool update_check_due(bool enabled, std::optional<brund::UtcTime> next_due, brund::UtcTime started_at,
                      std::optional<brund::UtcTime> last, brund::UtcTime now) {
    if (!enabled) return false;
    if (next_due) return now >= *next_due;
    brund::UtcTime due = brund::add_seconds(started_at, update_tick.count()).value_or(started_at);
    if (last && *last <= now)
        due = std::max(due, brund::add_seconds(*last, update_day_seconds).value_or(*last));
    return now >= due;
}

UpdateSchedule::UpdateSchedule(std::weak_ptr<const UpdateApp> app, brund::UtcTime started_at, RunCheck run)
    : app_(std::move(app)), started_at_(started_at), run_(std::move(run)) {}

UpdateSchedule::Turn UpdateSchedule::turn() {
    const std::shared_ptr<const UpdateApp> app = app_.lock();
    if (!app) return Turn::Ended;
    const brund::Env& env = app->env;
    const brund::UtcTime now = env.now();
    const std::optional<brund::UtcTime> last = load_update_check(app->config_dir);
    const bool enabled = !app->automatic_update_checks || app->automatic_update_checks();
    if (!update_check_due(enabled, next_due_, started_at_, last, now)) return Turn::NotDue;
    if (self_update_supported(*app).kind != SelfUpdateSupport::Kind::Supported) {
        next_due_ = brund::add_seconds(now, update_day_seconds);
        return Turn::Skipped;
    }
    UpdateCheckResult result = run_(*app);
    switch (result.kind) {
        case UpdateCheckResult::Kind::Failed:
            updater::updater_log(env, brund::LogLevel::Warn,
                                 fmt::format("update check failed: {}", result.error));
            break;
        case UpdateCheckResult::Kind::UpToDate:
            updater::updater_log(env, brund::LogLevel::Debug, "update check: up to date");
            set_pending_update(std::nullopt);
            break;
        case UpdateCheckResult::Kind::Found:
            updater::updater_log(env, brund::LogLevel::Info,
                                 fmt::format("update check: norv {} is available (running {})",
                                             result.update->version, result.update->current_version));
            set_pending_update(PendingUpdate{result.update->version, result.update->body});
            break;
    }
    const brund::UtcTime checked_at = env.now();
    if (result.kind == UpdateCheckResult::Kind::Failed) {
        next_due_ = brund::add_seconds(checked_at, update_retry_seconds);
        return Turn::Checked;
    }
    if (auto saved = save_update_check(app->config_dir, checked_at); !saved)
        updater::updater_log(env, brund::LogLevel::Warn,
                             fmt::format("update check time not saved: {}", saved.error().message()));
    next_due_ = brund::add_seconds(checked_at, update_day_seconds);
    return Turn::Checked;
}

brund::Task<void> update_check_task(UpdateSchedule schedule) {
    // Shared with the job: a runtime that goes away drops this frame while a
    // turn may still run on the pool.
    const auto shared = std::make_shared<UpdateSchedule>(std::move(schedule));
    for (;;) {
        co_await brund::sleep_for(update_tick);
        auto job = [shared] { return shared->turn(); };
        const auto turned = co_await brund::spawn_blocking(std::move(job));
        if (turned && *turned == UpdateSchedule::Turn::Ended) co_return;
    }
}

void start_update_schedule(const std::shared_ptr<const UpdateApp>& app,
                           const asio::any_io_executor& executor) {
    if (auto allowed = system_effects_guard(app->env); !allowed) {
        updater::updater_log(app->env, brund::LogLevel::Info,
                             fmt::format("update schedule not started: {}", message(allowed.error())));
        return;
    }
    UpdateSchedule schedule(app, app->env.now());
    asio::co_spawn(executor, update_check_task(std::move(schedule)), asio::detached);
}

}  // namespace norv
