/*
 * Connects the phone pairing service of the brund remote library to the program. link copies what
 * is needed from AppState, load_state builds the companion state from it and wraps that in the
 * service, and launch does the loading in a detached coroutine. link has to come first, because
 * both of the others refuse to work unlinked. The coroutines that act on pairings fetch the
 * service under the mutex, then wait on it without the lock; until it exists they return an empty
 * or failed result.
 */
#include "norv-app/shell/remote_companion.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <chrono>
#include <climits>

#include "brund-remote/local_network.h"
#include "norv-app/shell/program_companion.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/localize.h"

namespace norv {
namespace {

namespace remote = brund::remote;

constexpr std::string_view unavailable_text = "Brund Remote is not available in this build.";
constexpr std::string_view no_suite_folder_text = "The shared brund folder is not available";
constexpr std::string_view load_failed_text = "The Brund Remote pairings could not be read.";
// An offer names at most this many addresses.
constexpr std::size_t offered_address_limit = 4;

// HOST_NAME_MAX does not count the terminating zero, hence the extra byte; the zeroed array keeps
// the text terminated.
std::optional<std::string> host_name() {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name) != 0) return std::nullopt;
    return std::string(name);
}

// The program's secret store under the companion's entry names; a store that
// cannot be asked holds nothing.
remote::CredentialStore credential_store(std::shared_ptr<SecretStore> secrets) {
    // Each lambda holds its own shared_ptr, so the secret store lives as long as the returned
    // object, whatever happens to AppState.
    return {[secrets](std::string_view entry) -> std::expected<std::optional<std::string>, std::string> {
                return secrets->read_named(entry);
            },
            [secrets](std::string_view entry, std::string_view text) {
                return secrets->write_named(entry, text);
            },
            [secrets](std::string_view entry) { return secrets->delete_named(entry); }};
}

// There is no default case, so the compiler can warn when the library gains a state. The last
// return only catches values outside the enumeration.
PairingState pairing_state_of(remote::PairingViewState state) {
    switch (state) {
        case remote::PairingViewState::Active:
            return PairingState::Active;
        case remote::PairingViewState::Expired:
            return PairingState::Expired;
        case remote::PairingViewState::Waiting:
            return PairingState::Waiting;
    }
    return PairingState::Waiting;
}

}  // namespace

// Only the exact value "1" turns the companion off: NORV_DEMO=0 or an unset variable leaves it
// available in the other variants.
bool companion_available(const brund::Env& env, RunVariant variant) {
    if (variant == RunVariant::Probe || variant == RunVariant::Ci) return false;
    return env.variable("NORV_DEMO") != std::optional<std::string_view>("1");
}

// Members are initialised in the order of their declaration, so env_ has to be declared before
// callbacks_, and callbacks_ before receiver_.
RemoteCompanion::RemoteCompanion(brund::Env env, RemoteCompanionOptions options)
    : env_(std::move(env)),
      options_(std::move(options)),
      callbacks_(std::make_shared<CompanionCallbacks>(env_)),
      receiver_(std::make_shared<PhoneRecordingReceiver>(callbacks_)) {}

// The first call wins; later ones change nothing. All fields are filled under one lock, so other
// threads see either none or all of them.
void RemoteCompanion::link(const std::shared_ptr<AppState>& state) {
    std::lock_guard lock(mutex_);
    if (linked_) return;
    linked_ = true;
    callbacks_->set_state(state);
    available_ = companion_available(env_, state->run_variant);
    // Without a suite container remote_folder_ stays empty, and load_state later refuses with its
    // own message for that case.
    if (state->suite_container) remote_folder_ = *state->suite_container / "remote";
    companion_dir_ = state->folders.data_dir / "companion";
    secrets_ = state->secrets;
    executor_ = state->executor;
    desktop_name_ = remote::desktop_display_name(host_name());
    if (!available_ && remote_folder_) {
        // A key left by an earlier run would tell the other programs that
        // this one takes part.
        std::error_code error;
        const auto key = *remote_folder_ / "apps" / "norv.pub";
        // A missing key file is the usual case and stays silent. Any other failure is logged and
        // does not stop the start.
        if (!std::filesystem::remove(key, error) && error && error != std::errc::no_such_file_or_directory) {
            env_.log({brund::LogLevel::Warn,
                      fmt::format("brund remote: public key of norv not removed: {}", error.message()), "",
                      ""});
        }
    }
}

std::optional<std::filesystem::path> RemoteCompanion::companion_folder() const {
    std::lock_guard lock(mutex_);
    return remote_folder_;
}

// Callable repeatedly: an existing service counts as success. The mutex is held for the whole
// load, so two callers cannot load at once, and service() waits meanwhile.
std::expected<void, std::string> RemoteCompanion::load_state() {
    std::lock_guard lock(mutex_);
    if (!linked_ || !available_) return std::unexpected(localize(unavailable_text));
    if (!remote_folder_) return std::unexpected(localize(no_suite_folder_text));
    if (service_) return {};
    // A failed load stays failed until the program starts again.
    if (load_tried_) return std::unexpected(localize(load_failed_text));
    // Set before the attempt, so it counts whichever way it ends. After one failed load service_
    // is empty and this is true, so the next call returns the failure text without reading again.
    // The refusals above do not use up the attempt.
    load_tried_ = true;
    remote::CompanionLoadOptions options;
    options.companion_folder = companion_dir_;
    options.remote_folder = *remote_folder_;
    options.own_app = remote::RemoteApp::Norv;
    options.desktop_name = desktop_name_;
    // The clock and the change callback capture copies instead of this, so they do not depend on
    // the lifetime of this object.
    options.clock = [env = env_] { return env.now().seconds; };
    options.store = credential_store(secrets_);
    options.receiver = receiver_;
    options.changed = [callbacks = callbacks_] { callbacks->emit_companion_changed(); };
    auto loaded = remote::CompanionState::load(env_, std::move(options));
    if (!loaded) {
        env_.log({brund::LogLevel::Error,
                  fmt::format("brund remote: companion state unreadable: {}", loaded.error()), "", ""});
        return std::unexpected(localize(load_failed_text));
    }
    remote::CompanionServiceOptions service_options;
    service_options.advertise = options_.advertise;
    // A responder from the options takes precedence; the Avahi one is created only when none was
    // given.
    service_options.responder = options_.responder ? options_.responder : remote::avahi_mdns_responder(env_);
    // Assigned last, so service() returns something only after a complete load.
    service_ = remote::CompanionService::create(std::move(*loaded), std::move(service_options));
    return {};
}

// Returns a shared copy, so callers can suspend without holding the mutex while the service stays
// alive in their coroutine frame.
std::shared_ptr<remote::CompanionService> RemoteCompanion::service() const {
    std::lock_guard lock(mutex_);
    return service_;
}

brund::Task<CompanionStatus> RemoteCompanion::status_read() {
    CompanionStatus status;
    auto held = service();
    if (!held) co_return status;
    const remote::ServiceStatus read = co_await held->status_read();
    status.enabled = read.enabled;
    status.listening = read.listening;
    status.port = read.port;
    status.error = read.error;
    status.received_this_session = read.received_this_session;
    for (const remote::PairingView& view : read.pairings) {
        // The values are given by position, so their order has to match the members of the target
        // entry.
        status.pairings.push_back({view.id, pairing_state_of(view.state), view.device_name, view.created_at,
                                   view.expires_at, view.claimed_at, view.last_seen_at, view.claim_code});
    }
    co_return status;
}

std::int64_t RemoteCompanion::now() const {
    return env_.now().seconds;
}

std::string RemoteCompanion::display_name() const {
    std::lock_guard lock(mutex_);
    return desktop_name_;
}

brund::Task<std::expected<void, std::string>> RemoteCompanion::store_pending(
    const remote::PendingPairing& offer, std::string) {
    auto held = service();
    if (!held) co_return std::unexpected(std::string(load_failed_text));
    remote::CompanionState* state = held->state().get();
    // The copy lives in the coroutine frame, so the reference in the lambda stays valid while this
    // coroutine waits. The time is also taken here, before a possible wait for a worker thread.
    const remote::PendingPairing copy = offer;
    const std::int64_t at = now();
    auto store = [state, &copy, at] { return state->pairing_store_pending(copy, at); };
    auto stored = co_await brund::spawn_blocking(std::move(store));
    if (!stored) co_return std::unexpected(stored.error().description());
    co_return std::move(*stored);
}

brund::Task<void> RemoteCompanion::discard_pending(std::string hex_id) {
    auto held = service();
    if (!held) co_return;
    remote::CompanionState* state = held->state().get();
    // The result is dropped on purpose: discarding is best effort, while revoke runs the same
    // operation and reports its error.
    auto revoke_it = [state, &hex_id] { (void)state->pairing_revoke(hex_id); };
    co_await brund::spawn_blocking(std::move(revoke_it));
}

brund::Task<std::expected<void, std::string>> RemoteCompanion::revoke(std::string id) {
    auto held = service();
    if (!held) co_return std::unexpected(std::string(load_failed_text));
    remote::CompanionState* state = held->state().get();
    auto revoke_it = [state, &id] { return state->pairing_revoke(id); };
    auto removed = co_await brund::spawn_blocking(std::move(revoke_it));
    if (!removed) co_return std::unexpected(removed.error().description());
    co_return std::move(*removed);
}

// Does nothing without a service; stop_if_idle and shutdown behave the same way.
brund::Task<void> RemoteCompanion::start() {
    if (auto held = service()) co_await held->start();
}

brund::Task<void> RemoteCompanion::stop_if_idle() {
    if (auto held = service()) co_await held->stop_if_unneeded();
}

brund::Task<std::vector<remote::SocketAddressV4>> RemoteCompanion::offered_addresses() {
    auto held = service();
    if (!held) co_return std::vector<remote::SocketAddressV4>{};
    const auto port = co_await held->listening_port();
    if (!port) co_return std::vector<remote::SocketAddressV4>{};
    auto addresses = remote::companion_lan_addresses(*port);
    // Repeats go before the limit applies, so they take no place in the offer: A, A, B, C, D, E
    // becomes A, B, C, D, E and is then cut to A, B, C, D.
    const auto repeated = std::unique(addresses.begin(), addresses.end());
    addresses.erase(repeated, addresses.end());
    if (addresses.size() > offered_address_limit) addresses.resize(offered_address_limit);
    co_return addresses;
}

void RemoteCompanion::notify_changed() {
    callbacks_->emit_companion_changed();
}

void RemoteCompanion::launch() {
    std::optional<asio::any_io_executor> executor;
    {
        // The lock covers only the check and the copy of the executor, since load_state takes the
        // same mutex inside the coroutine.
        std::lock_guard lock(mutex_);
        if (!linked_ || !available_) {
            env_.log({brund::LogLevel::Info, "brund remote: not started in this build", "", ""});
            return;
        }
        executor = executor_;
    }
    // The pointer and executor are parameters, not captures: parameters are copied into the
    // coroutine frame, while captures would vanish with the lambda when launch returns. The
    // companion itself has to outlive this run.
    auto task = [](RemoteCompanion* self, asio::any_io_executor on) -> brund::Task<void> {
        // A failed load was logged already.
        if (!self->load_state()) co_return;
        auto held = self->service();
        // load_state succeeded, so the service exists. The watch begins only after the first
        // refresh has finished.
        co_await held->refresh();
        held->watch_ensure(on);
    };
    asio::co_spawn(*executor, task(this, *executor), asio::detached);
}

brund::Task<void> RemoteCompanion::shutdown() {
    if (auto held = service()) co_await held->shutdown();
}

}  // namespace norv

namespace norv {

// The result and both lambdas share ownership. The shutdown task works through the companion's
// this pointer, so one owner has to remain until it has run.
ProgramCompanion make_program_companion(brund::Env env) {
    auto companion = std::make_shared<RemoteCompanion>(std::move(env));
    return {companion, [companion](const std::shared_ptr<AppState>& state) { companion->link(state); },
            [companion] { return companion->shutdown(); }};
}

}  // namespace norv
