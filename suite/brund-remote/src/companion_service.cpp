/*
 * Keeps the listener for phones in step with the app's switch and the stored pairings. refresh is
 * the centre: it prepares the state once, synchronises the pairings and then starts or stops the
 * listener. start also spawns a watch loop, which calls refresh again when something changed or
 * enough time has passed. File and state work goes to blocking threads, while listener_mutex_
 * orders starts and stops. The loop holds a reference to the service, so shutdown must be called
 * to end it.
 */
#include "brund-remote/companion_service.h"

#include <fmt/format.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/dispatch.hpp>
#include <asio/redirect_error.hpp>
#include <filesystem>

namespace brund::remote {

// The running watch loop: its timer lives on its strand; `stopping` ends it.
struct CompanionService::Watch {
    explicit Watch(const asio::any_io_executor& executor)
        : strand(asio::make_strand(executor)), timer(strand) {}
    // Declared before the timer, which is constructed from it; members are initialised in this
    // order.
    asio::strand<asio::any_io_executor> strand;
    asio::steady_timer timer;
    // Atomic because shutdown sets it from outside the strand.
    std::atomic<bool> stopping{false};
    // Lets watch_ensure tell a finished loop from a running one and replace it.
    std::atomic<bool> ended{false};
};

namespace {

void log_warn(const Env& env, std::string text) {
    env.log({LogLevel::Warn, std::move(text), "", ""});
}

template <class T>
Task<std::optional<T>> value_or_none(Task<std::expected<T, JoinError>> job) {
    // Drops only the failure of the job itself. When the job returns an expected of its own, that
    // error stays inside the value, so callers test both layers.
    auto result = co_await std::move(job);
    if (!result) co_return std::nullopt;
    co_return std::move(*result);
}

// Blocking work whose outcome, a failure included, the caller goes on
// without. Its callers capture only plain pointers (the service holds the
// state): GCC 12 may destroy a lambda written in a co_await expression twice.
template <class F>
Task<std::optional<std::invoke_result_t<F&>>> blocking(F f) {
    return value_or_none(spawn_blocking(std::move(f)));
}

}  // namespace

// A claim outranks expiry, so a claimed pairing stays Active after its expires_at. Unclaimed with
// expires_at 100, it is still Waiting at 100 and Expired at 101.
PairingView pairing_view_of(const SuitePairing& p, std::int64_t now) {
    PairingView view;
    view.id = p.id;
    view.state = p.claimed_at         ? PairingViewState::Active
                 : p.expires_at < now ? PairingViewState::Expired
                                      : PairingViewState::Waiting;
    view.device_name = p.device_name;
    view.created_at = p.created_at;
    view.expires_at = p.expires_at;
    view.claimed_at = p.claimed_at;
    // The newest time over all apps; it stays empty when no app has seen the device.
    for (const auto& [app, at] : p.last_seen_at) {
        if (!view.last_seen_at || at > *view.last_seen_at) view.last_seen_at = at;
    }
    view.claim_code = p.claim_code;
    return view;
}

std::shared_ptr<CompanionService> CompanionService::create(std::shared_ptr<CompanionState> state,
                                                           CompanionServiceOptions options) {
    // The service must be owned by a shared_ptr from the start, because start and the watch loop
    // call shared_from_this.
    return std::shared_ptr<CompanionService>(new CompanionService(std::move(state), std::move(options)));
}

Task<void> CompanionService::refresh() {
    const bool on = !switched_off();
    // The exchange both stores the new value and tells whether it differs, so of several
    // concurrent refreshes only one reports a given change.
    const bool changed = enabled_.exchange(on) != on;
    if (!on) {
        co_await stop();
        if (changed) state_->changed();
        co_return;
    }
    // Runs at the first refresh with the switch on, not at construction, so a service that stays
    // off loads no keys.
    if (!prepared_.exchange(true)) {
        // Owns the state across the suspension, since the lambda carries only a plain pointer.
        auto state = state_;
        auto prepare = [state = state_.get()] {
            state->legacy_pairings_forget();
            (void)state->app_keypair_load();
            state->pairing_secrets_load();
            state->app_public_key_publish();
            return true;
        };
        co_await blocking(std::move(prepare));
    }
    auto sync = [state = state_.get()] { return state->shared_pairings_sync(); };
    const auto synced = co_await blocking(std::move(sync));
    // A failed sync counts as no change, and the refresh goes on with the pairings it has.
    const bool notify = changed || synced.value_or(false);
    auto wanted_now = [state = state_.get()] { return state->listener_wanted(); };
    const auto wanted = co_await blocking(std::move(wanted_now));
    if (wanted.value_or(false)) {
        co_await start();
    } else {
        co_await stop_if_unneeded();
    }
    if (notify) state_->changed();
}

Task<void> CompanionService::start() {
    // Done even when a listener already runs, so that a loop which ended is replaced.
    watch_ensure(co_await asio::this_coro::executor);
    auto guard = co_await listener_mutex_.lock();
    // Looked at only under the lock: another start may have bound meanwhile, or the switch may
    // have been turned off.
    if (listener_ || switched_off()) co_return;
    const Env& env = state_->env();
    auto self = shared_from_this();
    // Holds the state weakly, so a session that ends after the state is gone reports to nobody.
    auto on_end = std::make_shared<const SessionEnd>(
        [weak = std::weak_ptr<CompanionState>(state_)](SessionResult result) {
            if (auto state = weak.lock()) state->session_finished(result);
        });
    const auto remembered = state_->remembered_port();
    // The remembered port matters only when the options leave the choice open with port 0. If
    // 50123 was remembered it is tried first; if that fails, the second bind uses port 0 and the
    // system picks a free one.
    const bool remembered_first = remembered && options_.listen_address.port() == 0;
    std::optional<std::expected<ListenerHandle, ListenerError>> bound;
    if (remembered_first) {
        auto address = options_.listen_address;
        address.port(*remembered);
        bound.emplace(
            co_await listener_bind(env, address, state_, on_end, options_.advertise, options_.responder));
        // A taken remembered port is not worth a line: a free one is bound.
        if (!*bound) bound.reset();
    }
    if (!bound) {
        bound.emplace(co_await listener_bind(env, options_.listen_address, state_, on_end, options_.advertise,
                                             options_.responder));
    }
    if (!*bound) {
        log_warn(env, fmt::format("brund remote: listener failed: {}", (*bound).error().message()));
        // The caller gets a fixed text here, while the details go to the log only.
        std::lock_guard lock(problem_mutex_);
        problem_ = std::string(listener_problem_text);
    } else {
        const std::uint16_t port = (*bound)->local_address().port();
        auto write_port = [state = state_.get(), port] {
            return port_file_write(state->remote_folder(), state->own_app(), port);
        };
        auto written = co_await blocking(std::move(write_port));
        // Failing to share the port is only logged; the listener is kept, because phones can still
        // connect.
        if (written && !*written) {
            log_warn(env, fmt::format("brund remote: listener port not shared with the other apps: {}",
                                      written->error()));
        }
        // Skipped when the remembered port was bound again, which saves a write of the same value,
        // and when the options fix the port.
        if (options_.listen_address.port() == 0 && !(remembered_first && remembered == port)) {
            auto remember = [state = state_.get(), port] { return state->remember_port(port); };
            auto remembered_now = co_await blocking(std::move(remember));
            if (remembered_now && !*remembered_now) {
                log_warn(env, fmt::format("brund remote: listener port not remembered: {}",
                                          remembered_now->error()));
            }
        }
        listener_.emplace(std::move(**bound));
        std::lock_guard lock(problem_mutex_);
        problem_.reset();
    }
    guard.release();
    state_->changed();
}

Task<void> CompanionService::stop() {
    auto guard = co_await listener_mutex_.lock();
    const bool had = listener_.has_value();
    // Accepting ends first, with every open connection, then the advertisement.
    listener_.reset();
    guard.release();
    // Without a listener nothing changed, so repeated stops send no notice.
    if (!had) co_return;
    std::error_code ignored;
    std::filesystem::remove(port_file_path(state_->remote_folder(), state_->own_app()), ignored);
    state_->changed();
}

// A question that fails counts as not wanted and stops the listener.
Task<void> CompanionService::stop_if_unneeded() {
    auto wanted_now = [state = state_.get()] { return state->listener_wanted(); };
    const auto wanted = co_await blocking(std::move(wanted_now));
    if (!wanted.value_or(false)) co_await stop();
}

// Waits for a start or stop in progress, so the port is never that of a half-finished change.
Task<std::optional<std::uint16_t>> CompanionService::listening_port() {
    auto guard = co_await listener_mutex_.lock();
    if (!listener_) co_return std::nullopt;
    co_return listener_->local_address().port();
}

// A problem outlasts stop; only the next successful bind clears it.
std::optional<std::string> CompanionService::listener_problem() const {
    std::lock_guard lock(problem_mutex_);
    return problem_;
}

// Reading the status can stop a listener that is no longer needed, but never starts one.
Task<ServiceStatus> CompanionService::status_read() {
    ServiceStatus status;
    if (switched_off()) {
        co_await stop();
        co_return status;
    }
    co_await stop_if_unneeded();
    status.port = co_await listening_port();
    status.listening = status.port.has_value();
    status.error = listener_problem();
    auto housekeep = [state = state_.get()] {
        {
            std::lock_guard operation(state->operation_mutex());
            state->companion_housekeeping();
        }
        // One time for all views, so that the pairings are judged by the same moment.
        const std::int64_t now = state->now();
        std::vector<PairingView> views;
        for (const SuitePairing& p : state->shared_pairings_current().pairings)
            views.push_back(pairing_view_of(p, now));
        return views;
    };
    auto pairings = co_await blocking(std::move(housekeep));
    if (pairings) status.pairings = std::move(*pairings);
    status.received_this_session = state_->received_this_session();
    status.enabled = true;
    co_return status;
}

void CompanionService::watch_ensure(const asio::any_io_executor& executor) {
    if (!options_.watch) return;
    std::shared_ptr<Watch> watch;
    {
        std::lock_guard lock(watch_mutex_);
        // A running loop is kept, which makes the call cheap to repeat.
        if (watch_ && !watch_->ended.load()) return;
        watch = watch_ = std::make_shared<Watch>(executor);
    }
    // Outside the lock: the loop may start on this very thread.
    asio::co_spawn(watch->strand, watch_loop(watch), asio::detached);
}

Task<void> CompanionService::watch_loop(std::shared_ptr<Watch> watch) {
    // Keeps the service alive as long as the loop runs.
    auto self = shared_from_this();
    const Env& env = state_->env();
    auto last_refresh = env.steady_now();
    try {
        while (!watch->stopping.load()) {
            std::error_code woken;
            watch->timer.expires_after(options_.interval);
            co_await watch->timer.async_wait(asio::redirect_error(asio::use_awaitable, woken));
            // A cancelled wait and an elapsed one both arrive here; the flag, not the error code,
            // decides whether to end.
            if (watch->stopping.load()) break;
            const bool on = !switched_off();
            bool due = on != enabled_.load();
            if (!due && !on) continue;
            if (!due) {
                // With an interval of 1 s and refresh_at_least of 30 s, a quiet service refreshes
                // about every 30 turns, but a change in the pairings is picked up at the next
                // turn.
                due = state_->suite_pairings_changed() ||
                      env.steady_now() - last_refresh >= options_.refresh_at_least;
            }
            if (!due) continue;
            last_refresh = env.steady_now();
            co_await refresh();
        }
    } catch (const std::exception& error) {
        log_warn(env, fmt::format("brund remote: watch loop ended: {}", error.what()));
    }
    // Also reached after an exception, so the next start can spawn a new loop.
    watch->ended.store(true);
}

Task<void> CompanionService::shutdown() {
    std::shared_ptr<Watch> watch;
    {
        std::lock_guard lock(watch_mutex_);
        watch = std::exchange(watch_, nullptr);
    }
    if (watch) {
        // Set before the cancel, so the woken loop sees it. The cancel runs on the strand because
        // a timer must not be used from two threads at once.
        watch->stopping.store(true);
        asio::dispatch(watch->strand, [watch] { watch->timer.cancel(); });
    }
    co_await stop();
    std::error_code ignored;
    // Repeated here because stop returns early without a listener and would leave an older port
    // file behind.
    std::filesystem::remove(port_file_path(state_->remote_folder(), state_->own_app()), ignored);
    state_->changed();
}

}  // namespace brund::remote
