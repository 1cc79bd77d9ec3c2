// The settings sheet's update section and the what's-new dialog's media:
// the update check, the installation of a downloaded update with its
// restart decision, and one picture or video of the release notes, cached
// for the version last shown.
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

#include "brund-http/client.h"
#include "brund-json/json.h"
#include "brund-support/atomic_file.h"
#include "brund-support/whats_new.h"
#include "command_call.h"
#include "norv-app/lifecycle/restart.h"
#include "norv-app/lifecycle/update_control.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/localize.h"
#include "norv-app/state/status.h"
#include "norv-core/system_effects_guard.h"

namespace norv::commands {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view no_in_app_updater =
    "norv does not update itself on this system. New versions come as an installer or through your package "
    "manager.";
constexpr std::string_view up_to_date = "You have the latest version.";
constexpr std::string_view busy_recording =
    "A recording is running. Stop it first \u2014 norv restarts to finish the update.";
constexpr std::string_view busy_processing =
    "norv is still processing a meeting. Wait until it is done \u2014 norv restarts to finish the update.";
constexpr std::string_view restart_deferred =
    "The update is installed, but norv did not restart because it is recording or processing a meeting. The "
    "new version starts the next time you open norv.";

constexpr std::uint64_t media_size_limit = 8 * 1024 * 1024;

// {"available":…,"version":…,"notes":…,"message":…}. Written here: the
// update service's own status type shares its name with the page records'.
std::string update_check_json(bool available, const std::optional<std::string>& version,
                              const std::optional<std::string>& notes,
                              const std::optional<std::string>& message) {
    std::string out;
    brund::json::Writer w(out);
    w.begin_object();
    w.field("available", available);
    w.field("version", version);
    w.field("notes", notes);
    w.field("message", message);
    w.end_object();
    return out;
}

bool supported(const UpdateControl* control) {
    return control && control->app &&
           self_update_supported(*control->app).kind == SelfUpdateSupport::Kind::Supported;
}

std::optional<std::string> refusal(const AppState& state) {
    auto allowed = system_effects_guard(state.env);
    if (allowed) return std::nullopt;
    return std::string(message(allowed.error()));
}

std::string_view blocker_text(RestartBlocker blocker) {
    return blocker == RestartBlocker::Recording ? busy_recording : busy_processing;
}

std::string_view blocker_name(RestartBlocker blocker) {
    return blocker == RestartBlocker::Recording ? "BusyRecording" : "BusyProcessing";
}

// The product name is lower-case letters only, beyond the plain name rule.
bool media_name_valid(std::string_view app, std::string_view version, std::string_view file) {
    return brund::whats_new_name_valid(app) &&
           std::ranges::all_of(app, [](char c) { return c >= 'a' && c <= 'z'; }) &&
           brund::whats_new_version_valid(version) && brund::whats_new_file_valid(file);
}

std::optional<fs::path> media_cache_folder(const brund::Env& env) {
    if (auto cache = env.variable("XDG_CACHE_HOME"); cache && !cache->empty())
        return fs::path(*cache) / "app.norv.desktop" / "whatsnew";
    if (auto home = env.variable("HOME"); home && !home->empty())
        return fs::path(*home) / ".cache" / "app.norv.desktop" / "whatsnew";
    return std::nullopt;
}

std::optional<std::string> read_cached(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return std::move(bytes).str();
}

// The file's bytes, read no further than the size limit whatever length the
// server declares or leaves out.
std::expected<std::string, std::string> download_media(const MakerEndpoints& maker, const std::string& url) {
    brund::http::ClientOptions options;
    options.trusted_ca_file = maker.trusted_ca_file;
    auto client = brund::http::Client::create(std::move(options));
    if (!client) return std::unexpected("media request failed: " + client.error().message());
    long status = 0;
    bool too_large = false;
    std::string bytes;
    auto on_head = [&](const brund::http::ResponseHead& head) {
        status = head.status;
        if (status < 200 || status > 299) return false;
        if (head.content_length && *head.content_length > media_size_limit) {
            too_large = true;
            return false;
        }
        return true;
    };
    auto on_body = [&](std::string_view chunk) {
        if (bytes.size() + chunk.size() > media_size_limit) {
            too_large = true;
            return false;
        }
        bytes.append(chunk);
        return true;
    };
    brund::http::Request request;
    request.url = url;
    auto response = client->get(request, on_head, on_body);
    if (too_large) return std::unexpected(std::string("media file too large"));
    if (!response) {
        // Before the head there is no answer at all; after it, the body broke off.
        if (status == 0) return std::unexpected("media request failed: " + response.error().message());
        return std::unexpected("media download failed: " + response.error().message());
    }
    if (response->status < 200 || response->status > 299)
        return std::unexpected(fmt::format("media request answered {}", response->status));
    return bytes;
}

// A copy for the next time, and only this version's folder kept; any
// failure here only skips the copy.
void keep_media(const fs::path& app_folder, const std::string& version, const fs::path& target,
                const std::string& bytes) {
    std::error_code error;
    fs::create_directories(target.parent_path(), error);
    if (!error) {
        fs::path part = target;
        part.replace_extension("part");
        {
            std::ofstream out(part, std::ios::binary | std::ios::trunc);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            out.close();
            if (!out) error = std::make_error_code(std::errc::io_error);
        }
        if (!error) fs::rename(part, target, error);
        if (error) fs::remove(part, error);
    }
    brund::prune_other_versions(app_folder, version);
}

}  // namespace

brund::Task<CommandAnswer> check_for_updates(CommandCall call) {
    const std::shared_ptr<AppState> state = call.state;
    const std::shared_ptr<UpdateControl> control = state->update_control();
    const bool can_update = supported(control.get());
    if (auto refused = refusal(*state)) co_return std::unexpected(std::move(*refused));
    if (!can_update)
        co_return update_check_json(false, std::nullopt, std::nullopt, localize(no_in_app_updater));
    auto checking = [app = control->app] { return run_update_check(*app); };
    auto checked = co_await brund::spawn_blocking(std::move(checking));
    if (!checked) co_return std::unexpected(checked.error().description());
    if (checked->kind == UpdateCheckResult::Kind::Failed) {
        state->log_warn("update check failed: " + checked->error);
        co_return std::unexpected(localize("Could not check for updates: %@", {checked->error}));
    }
    if (auto saved = save_update_check(control->app->config_dir, state->env.now()); !saved)
        state->log_warn("update check time not saved: " + saved.error().message());
    if (checked->kind == UpdateCheckResult::Kind::UpToDate || !checked->update) {
        if (control->downloads) control->downloads->reset_update_download();
        set_pending_update(std::nullopt);
        co_return update_check_json(false, std::nullopt, std::nullopt, localize(up_to_date));
    }
    const updater::Update& update = *checked->update;
    set_pending_update(PendingUpdate{update.version, update.body});
    co_return update_check_json(true, update.version, update.body, std::nullopt);
}

CommandAnswer updater_status(CommandCall& call) {
    const std::shared_ptr<AppState> state = call.app.state;
    // Before the state, and in a run without an updater: nothing configured.
    if (!state) return updater_status_json(updater_status(SelfUpdateSupport{}, std::nullopt));
    const std::shared_ptr<UpdateControl> control = state->update_control();
    const auto app = control ? control->app : update_app_for(state, {});
    return updater_status_json(updater_status(*app));
}

brund::Task<CommandAnswer> download_update(CommandCall call) {
    const std::shared_ptr<AppState> state = call.state;
    std::shared_ptr<updater::UpdateDownloads> downloads;
    if (const auto control = state->update_control(); control && control->downloads) {
        downloads = control->downloads;
    } else {
        // Nothing configured: the guard still answers first, then the support.
        downloads = std::make_shared<updater::UpdateDownloads>(
            state->env, updater::update_download_parts(update_app_for(state, {}), state->events));
    }
    auto downloaded = co_await downloads->download_update();
    if (!downloaded) co_return std::unexpected(std::move(downloaded.error()));
    std::string answer;
    brund::json::append_quoted(answer, *downloaded);
    co_return answer;
}

brund::Task<CommandAnswer> install_update(CommandCall call) {
    const std::shared_ptr<AppState> state = call.state;
    const std::shared_ptr<UpdateControl> control = state->update_control();
    const bool can_update = supported(control.get());
    const RestartBlocker blocker = restart_blocker(*state);
    if (auto refused = refusal(*state)) co_return std::unexpected(std::move(*refused));
    if (!can_update || !control->downloads) co_return std::unexpected(localize(no_in_app_updater));
    if (blocker != RestartBlocker::None) co_return std::unexpected(localize(blocker_text(blocker)));
    auto installed = co_await control->downloads->install_update_body();
    if (!installed) co_return std::unexpected(std::move(installed.error()));
    if (state->quit.quitting()) {
        state->log_info("update installed while norv quits \u2014 it starts as the new version next time");
        co_return null_answer();
    }
    if (const RestartBlocker now = restart_blocker(*state); now != RestartBlocker::None) {
        state->log_info(fmt::format(
            "update installed; restart deferred ({}) \u2014 norv starts as the new version next time",
            blocker_name(now)));
        co_return std::unexpected(localize(restart_deferred));
    }
    restart_into_update(state);
    co_return null_answer();
}

brund::Task<CommandAnswer> whats_new_media(CommandCall call) {
    const std::shared_ptr<AppState> state = call.app.state;
    const std::string app = "norv";
    const std::string version = call.arg<std::string>("version");
    const std::string file = call.arg<std::string>("file");
    const auto folder = media_cache_folder(state->env);
    if (!folder)
        co_return std::unexpected(
            std::string("the cache folder is not known (neither XDG_CACHE_HOME nor HOME is set)"));
    if (!media_name_valid(app, version, file))
        co_return std::unexpected(fmt::format("invalid media name {}/{}/{}", app, version, file));
    const fs::path app_folder = *folder / app;
    const fs::path target = app_folder / version / file;
    auto reading = [target] { return read_cached(target); };
    auto cached = co_await brund::spawn_blocking(std::move(reading));
    if (cached && *cached) co_return CommandAnswer(std::move(**cached));

    std::string base = state->maker.whats_new_base;
    while (!base.empty() && base.back() == '/') base.pop_back();
    const std::string url = fmt::format("{}/{}/{}/{}", base, app, version, file);
    auto fetching = [maker = state->maker, url] { return download_media(maker, url); };
    auto fetched = co_await brund::spawn_blocking(std::move(fetching));
    if (!fetched) co_return std::unexpected(fetched.error().description());
    if (!*fetched) co_return std::unexpected(std::move(fetched->error()));
    auto keeping = [app_folder, version, target, bytes = **fetched] {
        keep_media(app_folder, version, target, bytes);
    };
    (void)co_await brund::spawn_blocking(std::move(keeping));
    co_return CommandAnswer(std::move(**fetched));
}

}  // namespace norv::commands
