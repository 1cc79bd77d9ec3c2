/*
 * Keeps a GlobalShortcuts portal session bound and passes its signals to the shortcut handlers.
 * portal_shortcuts_session connects when the slot is empty, creates a session and binds the
 * request through bind_guarded, while a listener started by connect_portal runs beside it. Three
 * signal subscriptions feed one queue through pump coroutines; listen takes from that queue and
 * calls handlers or declares the session lost. PortalSharedState, under its mutex, links the two
 * sides, and the gone flag and ListenerControl report the end. Teardown stops the listener first
 * and closes the session second.
 */
#include "norv-app/shell/portal_shortcut_service.h"

#include <fmt/format.h>

#include <array>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <chrono>
#include <deque>
#include <set>
#include <utility>
#include <variant>

#include "brund-desktop/portal_bus.h"

namespace norv {
namespace {

namespace desk = brund::desktop;
using desk::GlobalShortcutsError;

constexpr std::size_t portal_signal_queue = 64;
// How often a wait for the portal's leave or a stop looks at its flag.
constexpr std::chrono::milliseconds flag_poll{20};

GlobalShortcutsError shortcuts_error(GlobalShortcutsError::Kind kind, std::string text = {}) {
    GlobalShortcutsError error;
    error.kind = kind;
    error.text = std::move(text);
    return error;
}

void service_log(const brund::Env& env, brund::LogLevel level, std::string message) {
    env.log(brund::LogEvent{level, std::move(message), {}, {}});
}

// Ends once the flag is set; at once when it is set already.
brund::Task<void> wait_portal_gone(std::shared_ptr<PortalGoneFlag> gone) {
    while (!gone->is_set()) co_await brund::sleep_for(flag_poll);
}

std::string debug_form(const std::optional<std::string>& value) {
    return value ? fmt::format("Some(\"{}\")", *value) : std::string("None");
}

// Copies of what the listener needs from the service context, so it does not depend on the context
// living on. applied is weak, so the listener does not keep that object alive.
struct ListenerHooks {
    brund::Env env;
    std::function<void(ShortcutKind, ReboundTriggers)> on_rebound;
    std::function<void()> on_session_lost;
    std::weak_ptr<AppliedShortcutConfig> applied;
};

struct Streams {
    std::unique_ptr<desk::SignalStream> shortcuts;
    std::unique_ptr<desk::SignalStream> session_closed;
    std::unique_ptr<desk::SignalStream> owner_changed;
};

std::optional<std::string> current_session(PortalSharedState& shared) {
    std::lock_guard lock(shared.mutex);
    return shared.session;
}

// Handles both Activated and Deactivated. The type is checked first because g_variant_get requires
// a matching format; the strings it yields are borrowed from signal.body. Signals for another
// session are dropped. A hands-free id acts on activation only, whereas a main id maps to press
// and release.
void on_activation(const desk::BusSignal& signal, PortalSharedState& shared, const ListenerHooks& hooks) {
    GVariant* body = signal.body.get();
    if (!body || !g_variant_is_of_type(body, G_VARIANT_TYPE("(osta{sv})"))) return;
    const gchar* handle = nullptr;
    const gchar* id = nullptr;
    g_variant_get(body, "(&o&st@a{sv})", &handle, &id, nullptr, nullptr);
    const std::optional<std::string> session = current_session(shared);
    if (!session || *session != handle) return;
    const bool activated = signal.member == "Activated";
    service_log(hooks.env, brund::LogLevel::Info,
                fmt::format("shortcut {} {} (portal)", id, activated ? "activated" : "deactivated"));
    const std::optional<PortalShortcutId> binding = parse_portal_shortcut_id(id);
    if (!binding || (binding->hands_free && !activated)) return;
    // The handler is copied under the mutex and called after its release, so it may run long, or
    // the map may be cleared meanwhile, without a deadlock or a dangling pointer.
    std::shared_ptr<ShortcutKindHandler> handler;
    {
        std::lock_guard lock(shared.mutex);
        auto found = shared.handlers.find(binding->kind);
        if (found != shared.handlers.end()) handler = found->second;
    }
    if (!handler) return;
    if (binding->hands_free)
        handler->hands_free();
    else if (activated)
        handler->press();
    else
        handler->release();
}

// Updates the stored trigger of each id listed, then reports per bound kind. If the list holds
// only "quick-note" with "Ctrl+N", the QuickNote report has main "Ctrl+N" and no second; a bound
// kind absent from the list is reported with neither.
void on_shortcuts_changed(const desk::BusSignal& signal, PortalSharedState& shared,
                          const ListenerHooks& hooks) {
    GVariant* body = signal.body.get();
    if (!body || !g_variant_is_of_type(body, G_VARIANT_TYPE("(oa(sa{sv}))"))) return;
    const gchar* handle = nullptr;
    GVariant* list = nullptr;
    g_variant_get(body, "(&o@a(sa{sv}))", &handle, &list);
    // The "@" format hands over a new reference; adopting it here releases it on the early return
    // below too.
    const desk::VariantRef shortcuts = desk::VariantRef::adopt(list);
    std::vector<ShortcutKind> kinds;
    {
        std::lock_guard lock(shared.mutex);
        if (!shared.session || *shared.session != handle) return;
        const gsize count = g_variant_n_children(list);
        for (gsize i = 0; i < count; ++i) {
            const gchar* id = nullptr;
            g_variant_get_child(list, i, "(&s@a{sv})", &id, nullptr);
            shared.triggers[id] = trigger_of(list, id);
        }
        for (const auto& [kind, handler] : shared.handlers) kinds.push_back(kind);
    }
    for (ShortcutKind kind : kinds) {
        ReboundTriggers triggers{trigger_of(list, shortcut_main_id(kind)),
                                 trigger_of(list, shortcut_second_id(kind))};
        service_log(hooks.env, brund::LogLevel::Info,
                    fmt::format("{} shortcuts rebound by the desktop: {} / {}", shortcut_kind_name(kind),
                                debug_form(triggers.main), debug_form(triggers.second)));
        if (hooks.on_rebound) hooks.on_rebound(kind, std::move(triggers));
    }
}

// True when the listener ends here.
bool on_possible_loss(const desk::BusSignal& signal, PortalSharedState& shared, PortalGoneFlag& gone,
                      const ListenerHooks& hooks) {
    // Without a body of three strings this stays empty, and classify_session_loss then reports no
    // loss for NameOwnerChanged.
    std::optional<NameOwnerChange> change;
    GVariant* body = signal.body.get();
    if (signal.member == "NameOwnerChanged" && body && g_variant_is_of_type(body, G_VARIANT_TYPE("(sss)"))) {
        const gchar* name = nullptr;
        const gchar* old_owner = nullptr;
        const gchar* new_owner = nullptr;
        g_variant_get(body, "(&s&s&s)", &name, &old_owner, &new_owner);
        change = NameOwnerChange{name, old_owner, new_owner};
    }
    const std::optional<std::string> reason =
        classify_session_loss(signal.member, signal.path, current_session(shared), change);
    if (!reason) return false;
    service_log(hooks.env, brund::LogLevel::Warn,
                fmt::format("GlobalShortcuts: {} — binding again in {} s", *reason, 2));
    {
        // Cleared before gone is set, so code that sees the flag does not find the lost session
        // still stored.
        std::lock_guard lock(shared.mutex);
        shared.session.reset();
        shared.handlers.clear();
    }
    gone.set();
    // The applied record goes before on_session_lost is called, so a callback that binds again
    // does not take the lost configuration for one in force.
    if (auto applied = hooks.applied.lock()) applied->clear();
    if (hooks.on_session_lost) hooks.on_session_lost();
    return true;
}

// The three subscriptions merged into one queue. The pumps and the listener
// run on one strand, so a pump's push and wake-up never fall between the
// listener's look at the queue and its wait.
struct SignalMerge {
    explicit SignalMerge(const asio::any_io_executor& executor)
        : strand(asio::make_strand(executor)), wake(strand) {}
    asio::strand<asio::any_io_executor> strand;
    // Serves as a wake-up signal rather than a clock: listen sets its expiry to the maximum, and
    // whoever has news cancels it.
    asio::steady_timer wake;
    std::deque<std::optional<desk::BusSignal>> queued;  // an empty entry: a stream ended
    // One per pump. They are emitted on the strand, as an Asio cancellation signal has no locking
    // of its own.
    std::array<asio::cancellation_signal, 3> pump_stops;
};

// The end of the stream is queued as an empty entry behind the signals already read, so those are
// handled first. Cancelling wake while the listener is not waiting has no effect; it finds the
// entry at its next look at the queue.
brund::Task<void> pump_signals(std::unique_ptr<desk::SignalStream> stream,
                               std::shared_ptr<SignalMerge> merge) {
    try {
        while (true) {
            std::optional<desk::BusSignal> signal = co_await stream->next();
            const bool ended = !signal;
            merge->queued.push_back(std::move(signal));
            merge->wake.cancel();
            if (ended) co_return;
        }
    } catch (const std::exception&) {
        // Stopped by the listener.
    }
}

// The stop flag must be set before this runs; otherwise the woken listener finds an empty queue
// and waits again.
brund::Task<void> stop_pumps(std::shared_ptr<SignalMerge> merge) {
    merge->wake.cancel();
    for (asio::cancellation_signal& stop : merge->pump_stops) stop.emit(asio::cancellation_type::terminal);
    co_return;
}

brund::Task<void> nothing_more() {
    co_return;
}

// Ends the pumps and wakes the listener on their strand; returns once what
// that queued there has run.
brund::Task<void> halt_merge(std::shared_ptr<SignalMerge> merge) {
    if (!merge) co_return;
    auto stopping = asio::co_spawn(merge->strand, stop_pumps(merge), asio::use_awaitable);
    co_await std::move(stopping);
    // The pumps' and the listener's last steps were queued on the strand by
    // then, so they have run once this has.
    auto settled = asio::co_spawn(merge->strand, nothing_more(), asio::use_awaitable);
    co_await std::move(settled);
}

// Runs until stop is set, a stream ends or the session is lost. Signals are handled one at a time
// in queue order, and the flag is looked at between them, so signals still queued at a stop are
// dropped.
brund::Task<void> listen(std::shared_ptr<SignalMerge> merge, std::shared_ptr<PortalSharedState> shared,
                         std::shared_ptr<PortalGoneFlag> gone, std::shared_ptr<ListenerControl> control,
                         ListenerHooks hooks) {
    while (!control->stop.load()) {
        if (merge->queued.empty()) {
            // The wait ends through cancel, not through time. woken takes that error so that it is
            // not thrown, and the loop then looks at the flag and the queue again.
            merge->wake.expires_at(asio::steady_timer::time_point::max());
            std::error_code woken;
            auto waiting = merge->wake.async_wait(asio::redirect_error(asio::use_awaitable, woken));
            co_await std::move(waiting);
            continue;
        }
        std::optional<desk::BusSignal> signal = std::move(merge->queued.front());
        merge->queued.pop_front();
        if (!signal) {
            // The connection closed: nothing to log, nobody to tell.
            gone->set();
            break;
        }
        if (signal->member.empty()) continue;
        if (signal->member == "Activated" || signal->member == "Deactivated") {
            on_activation(*signal, *shared, hooks);
        } else if (signal->member == "ShortcutsChanged") {
            on_shortcuts_changed(*signal, *shared, hooks);
        } else if (signal->member == "Closed" || signal->member == "NameOwnerChanged") {
            if (on_possible_loss(*signal, *shared, *gone, hooks)) break;
        }
    }
}

// finished is set last, after a normal end or an exception, so connection_is_lost also notices a
// listener that ended without setting gone. Stopping the pumps here keeps them from filling a
// queue that nobody reads.
brund::Task<void> run_portal_listener(std::shared_ptr<SignalMerge> merge,
                                      std::shared_ptr<PortalSharedState> shared,
                                      std::shared_ptr<PortalGoneFlag> gone,
                                      std::shared_ptr<ListenerControl> control, ListenerHooks hooks) {
    // Copied first, because hooks is moved away before the catch block needs the log.
    const brund::Env env = hooks.env;
    try {
        co_await listen(merge, std::move(shared), std::move(gone), control, std::move(hooks));
    } catch (const std::exception& error) {
        service_log(env, brund::LogLevel::Warn, std::string("GlobalShortcuts listener: ") + error.what());
    }
    for (asio::cancellation_signal& stop : merge->pump_stops) stop.emit(asio::cancellation_type::terminal);
    control->finished.store(true);
}

// Without a member the rule names none, so a single GlobalShortcuts stream brings Activated,
// Deactivated and ShortcutsChanged.
desk::MatchRule portal_rule(std::string interface, std::optional<std::string> member) {
    desk::MatchRule rule;
    rule.sender = std::string(desk::portal_destination);
    rule.interface = std::move(interface);
    rule.member = std::move(member);
    rule.capacity = portal_signal_queue;
    return rule;
}

// Subscribes before starting the coroutines and before a session exists, so the streams are in
// place for that session's first signals. An error return happens with no coroutine running yet,
// and the locals release what was opened. context is held by reference and must live until this
// task ends.
brund::Task<desk::ShortcutsResult<PortalShortcutConnection>> connect_portal(
    const PortalServiceContext& context) {
    auto connected = co_await desk::connect_global_shortcuts();
    if (!connected) co_return std::unexpected(std::move(connected.error()));
    desk::GlobalShortcutsClient client = std::move(*connected);
    desk::set_token_prefix(client, "norv");
    co_await desk::register_shortcuts_app_id(client, context.app_id, context.env);
    auto version = co_await desk::read_global_shortcuts_version(client);
    if (!version) co_return std::unexpected(shortcuts_error(GlobalShortcutsError::Kind::Unavailable));

    Streams streams;
    auto shortcuts =
        co_await client.bus->subscribe(portal_rule("org.freedesktop.portal.GlobalShortcuts", std::nullopt));
    if (!shortcuts)
        co_return std::unexpected(
            shortcuts_error(GlobalShortcutsError::Kind::DBus, shortcuts.error().text()));
    streams.shortcuts = std::move(*shortcuts);
    auto closed = co_await client.bus->subscribe(portal_rule("org.freedesktop.portal.Session", "Closed"));
    if (!closed)
        co_return std::unexpected(shortcuts_error(GlobalShortcutsError::Kind::DBus, closed.error().text()));
    streams.session_closed = std::move(*closed);
    desk::MatchRule owner;
    // The bus itself sends this signal, hence the different sender; arg0 narrows it to changes of
    // the portal's own name.
    owner.sender = "org.freedesktop.DBus";
    owner.interface = "org.freedesktop.DBus";
    owner.member = "NameOwnerChanged";
    owner.arg0 = std::string(desk::portal_destination);
    owner.capacity = portal_signal_queue;
    auto owner_changed = co_await client.bus->subscribe(std::move(owner));
    if (!owner_changed)
        co_return std::unexpected(
            shortcuts_error(GlobalShortcutsError::Kind::DBus, owner_changed.error().text()));
    streams.owner_changed = std::move(*owner_changed);

    PortalShortcutConnection connection;
    connection.client = std::move(client);
    connection.shared = std::make_shared<PortalSharedState>();
    connection.gone = std::make_shared<PortalGoneFlag>();
    connection.listener = std::make_shared<ListenerControl>();
    connection.version = *version;
    ListenerHooks hooks{context.env, context.on_rebound, context.on_session_lost, context.applied};
    const auto executor = co_await asio::this_coro::executor;
    auto merge = std::make_shared<SignalMerge>(executor);
    // Weak pointers let the queue go once the coroutines have ended; a later wake or halt then
    // does nothing. The cancel is posted because the timer is to be touched on the strand only.
    connection.listener->wake = [weak = std::weak_ptr<SignalMerge>(merge)] {
        if (auto held = weak.lock()) asio::post(held->strand, [held] { held->wake.cancel(); });
    };
    connection.listener->halt = [weak = std::weak_ptr<SignalMerge>(merge)] {
        return halt_merge(weak.lock());
    };
    asio::co_spawn(merge->strand, pump_signals(std::move(streams.shortcuts), merge),
                   asio::bind_cancellation_slot(merge->pump_stops[0].slot(), asio::detached));
    asio::co_spawn(merge->strand, pump_signals(std::move(streams.session_closed), merge),
                   asio::bind_cancellation_slot(merge->pump_stops[1].slot(), asio::detached));
    asio::co_spawn(merge->strand, pump_signals(std::move(streams.owner_changed), merge),
                   asio::bind_cancellation_slot(merge->pump_stops[2].slot(), asio::detached));
    asio::co_spawn(
        merge->strand,
        run_portal_listener(merge, connection.shared, connection.gone, connection.listener, std::move(hooks)),
        asio::detached);
    co_return connection;
}

}  // namespace

std::optional<AppliedShortcutRecord> AppliedShortcutConfig::get() const {
    std::lock_guard lock(mutex_);
    return record_;
}

void AppliedShortcutConfig::set(AppliedShortcutRecord record) {
    std::lock_guard lock(mutex_);
    record_ = std::move(record);
}

void AppliedShortcutConfig::clear() {
    std::lock_guard lock(mutex_);
    record_.reset();
}

// Drops the record only if it still belongs to this attempt: when attempt 3 fails after attempt 4
// has stored its record, forget(3) leaves that one alone.
void AppliedShortcutConfig::forget(std::uint64_t attempt) {
    std::lock_guard lock(mutex_);
    if (record_ && record_->attempt == attempt) record_.reset();
}

std::shared_ptr<AppliedShortcutConfig> applied_shortcut_config_handle() {
    static const std::shared_ptr<AppliedShortcutConfig> config = std::make_shared<AppliedShortcutConfig>();
    return config;
}

AppliedShortcutConfig& applied_shortcut_config() {
    return *applied_shortcut_config_handle();
}

PortalShortcutSlot& portal_slot() {
    static PortalShortcutSlot slot;
    return slot;
}

// Covers a portal that left, a closed session, an ended bus stream and a listener that stopped. A
// missing gone or listener pointer does not by itself count as lost.
bool connection_is_lost(const PortalShortcutConnection& connection) {
    return (connection.gone && connection.gone->is_set()) ||
           (connection.listener && connection.listener->finished.load());
}

// Handlers go in before the bind, so a shortcut pressed as soon as it takes effect finds one. On
// success the triggers and the bound list are replaced; on an error bound stays as it was, and
// clearing up is left to the caller.
brund::Task<PortalStep> bind_guarded(PortalShortcutConnection& connection, ShortcutBindRequest request) {
    std::map<ShortcutKind, std::shared_ptr<ShortcutKindHandler>> handlers;
    const PortalServiceContext* context = request.context.get();
    for (const auto& [kind, text] : request.specs)
        handlers[kind] = context && context->make_handler ? context->make_handler(kind) : nullptr;
    {
        std::lock_guard lock(connection.shared->mutex);
        connection.shared->handlers = std::move(handlers);
    }
    if (connection.gone->is_set())
        co_return std::unexpected(shortcuts_error(GlobalShortcutsError::Kind::UnexpectedReply,
                                                  "the portal went away during the bind"));
    auto binding = desk::bind_global_shortcuts(connection.client, request.portal_shortcuts, "");
    auto leaving = wait_portal_gone(connection.gone);
    // A reply may never come once the portal is gone, so the wait also ends on the gone flag.
    // Index 0 is the bind's reply, 1 the flag.
    auto outcome = co_await brund::race(std::move(binding), std::move(leaving));
    if (outcome.index() == 1)
        co_return std::unexpected(shortcuts_error(GlobalShortcutsError::Kind::UnexpectedReply,
                                                  "the portal went away during the bind"));
    auto bound = std::move(std::get<0>(outcome));
    if (!bound) co_return std::unexpected(std::move(bound.error()));
    std::map<std::string, std::optional<std::string>> triggers;
    // Each requested id gets an entry, without a trigger if the portal left it out. For
    // "dictation" and "quick-note" answered only by "dictation" with "Ctrl+D", the map holds
    // "Ctrl+D" and nullopt. The first answer for an id wins.
    for (const desk::PortalShortcut& shortcut : request.portal_shortcuts) {
        if (triggers.contains(shortcut.id)) continue;
        std::optional<std::string> trigger;
        for (const desk::BoundShortcut& answer : *bound) {
            if (answer.id != shortcut.id) continue;
            trigger = answer.trigger_description;
            break;
        }
        triggers[shortcut.id] = std::move(trigger);
    }
    {
        std::lock_guard lock(connection.shared->mutex);
        connection.shared->triggers = std::move(triggers);
    }
    connection.bound = BoundPortalList{std::move(request.specs), std::move(request.portal_shortcuts)};
    co_return PortalStep{};
}

// Closes the session but keeps the bus connection and the listener for another one. The shared
// session is reset before the close, so a Closed signal for it no longer matches and is not taken
// for a loss. The result tells whether the client had a session beforehand.
brund::Task<bool> shutdown_portal_session(PortalShortcutConnection& connection) {
    {
        std::lock_guard lock(connection.shared->mutex);
        connection.shared->session.reset();
        connection.shared->handlers.clear();
        connection.shared->triggers.clear();
    }
    connection.bound.reset();
    const bool had_session = connection.client.session.has_value();
    co_await desk::close_shortcuts_session(connection.client);
    co_return had_session;
}

// Takes the connection by value, so it is released when the task ends. The stop flag must be set
// before halt, which waits for the listener, so no handler is called while the session closes.
// Once gone is set there is no session left to close.
brund::Task<void> portal_shortcuts_task(PortalShortcutConnection connection) {
    if (connection.listener) {
        connection.listener->stop.store(true);
        if (connection.listener->halt) {
            co_await connection.listener->halt();
        } else if (connection.listener->wake) {
            connection.listener->wake();
        }
    }
    if (connection.gone && !connection.gone->is_set()) (void)co_await shutdown_portal_session(connection);
}

// Works on slot.connection without taking slot.lock, so the caller must hold it:
// stop_portal_shortcuts empties the slot under that lock. A connection already in the slot is
// reused.
brund::Task<PortalStep> portal_shortcuts_session(PortalShortcutSlot& slot, ShortcutBindRequest request) {
    if (!slot.connection) {
        const PortalServiceContext fallback;
        const PortalServiceContext& context = request.context ? *request.context : fallback;
        auto connected = co_await connect_portal(context);
        if (!connected) co_return std::unexpected(std::move(connected.error()));
        slot.connection = std::move(*connected);
    }
    auto session = co_await desk::create_shortcuts_session(slot.connection->client);
    if (!session) {
        PortalShortcutConnection dropped = std::move(*slot.connection);
        slot.connection.reset();
        co_await portal_shortcuts_task(std::move(dropped));
        co_return std::unexpected(std::move(session.error()));
    }
    {
        // Must come before the bind, as on_activation drops signals while no session is stored.
        std::lock_guard lock(slot.connection->shared->mutex);
        slot.connection->shared->session = *session;
    }
    auto bound = co_await bind_guarded(*slot.connection, std::move(request));
    if (bound) co_return bound;
    // After a cancelled bind only the session is closed, and the next call reuses the same bus
    // connection and listener. Other errors drop the connection, so the next call connects afresh.
    if (bound.error().kind == GlobalShortcutsError::Kind::Cancelled) {
        (void)co_await shutdown_portal_session(*slot.connection);
        co_return bound;
    }
    PortalShortcutConnection dropped = std::move(*slot.connection);
    slot.connection.reset();
    co_await portal_shortcuts_task(std::move(dropped));
    co_return bound;
}

// Tests whether the portal answers a version read, without creating a session. If it does not,
// path becomes None in the results; the other fields come back as given.
brund::Task<ShortcutResults> probe_portal_shortcuts(ShortcutResults results) {
    bool reachable = false;
    auto connected = co_await desk::connect_global_shortcuts();
    if (connected) {
        auto version = co_await desk::read_global_shortcuts_version(*connected);
        reachable = version.has_value();
    }
    if (!reachable)
        for (auto& [kind, status] : results) status.path = ShortcutPath::None;
    co_return results;
}

brund::Task<void> stop_portal_shortcuts(PortalShortcutSlot& slot, AppliedShortcutConfig& applied) {
    // Cleared before waiting for the lock, so the record stops counting at once. The lock is then
    // held through the teardown, which keeps other holders of it from connecting until the old
    // session is closed.
    applied.clear();
    auto guard = co_await slot.lock.lock();
    if (!slot.connection) co_return;
    PortalShortcutConnection dropped = std::move(*slot.connection);
    slot.connection.reset();
    co_await portal_shortcuts_task(std::move(dropped));
}

// Reports ActivePortal for each spec without checking, so a missing trigger shows as an empty
// optional, not as a failure. A null connection gives no triggers and configurable false.
ShortcutResults portal_registrations(const std::vector<ShortcutSpec>& specs,
                                     const PortalShortcutConnection* connection) {
    std::map<std::string, std::optional<std::string>> triggers;
    bool configurable = false;
    if (connection) {
        {
            std::lock_guard lock(connection->shared->mutex);
            triggers = connection->shared->triggers;
        }
        // Version 1 gives false; version 2 with an open session gives true.
        configurable = connection->client.session.has_value() && connection->version > 1;
    }
    const auto trigger_for = [&](std::string_view id) -> std::optional<std::string> {
        auto found = triggers.find(std::string(id));
        return found == triggers.end() ? std::nullopt : found->second;
    };
    ShortcutResults results;
    for (const auto& [kind, text] : specs) {
        ShortcutStatus status;
        status.status = ShortcutState::ActivePortal;
        status.path = ShortcutPath::Portal;
        status.accelerator = text;
        status.trigger = trigger_for(shortcut_main_id(kind));
        // Kinds without a hands-free entry do not request their second id, so this stays empty for
        // them.
        status.toggle_trigger = trigger_for(shortcut_second_id(kind));
        status.configurable = configurable;
        results.emplace_back(kind, std::move(status));
    }
    return results;
}

}  // namespace norv
