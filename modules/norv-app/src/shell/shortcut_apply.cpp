/*
 * Puts the configured shortcuts into effect on the path that fits the session: the plugin facility
 * on X11, the GlobalShortcuts portal on Wayland, or just a status when there is no display.
 * shortcuts_apply picks the path and gives each changed round an attempt number, under which the
 * results are reported. The portal work runs in coroutines that take turns through the slot's lock
 * and read the applied record afresh. That record is the link between the two halves:
 * apply_wayland writes it, and rebind_shortcuts_task acts on it.
 */
#include "norv-app/shell/shortcut_apply.h"

#include <fmt/format.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <utility>

#include "norv-app/sessions/dictation.h"
#include "norv-app/sessions/quick_note.h"
#include "norv-app/shell/app_services.h"
#include "norv-app/shell/run_variant.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/events.h"
#include "norv-app/state/localize.h"
#include "norv-app/state/status.h"

namespace norv {
namespace {

namespace desk = brund::desktop;
using desk::GlobalShortcutsError;

constexpr std::array<ShortcutKind, 4> all_kinds = {ShortcutKind::QuickNote, ShortcutKind::Dictation,
                                                   ShortcutKind::RecordMeeting, ShortcutKind::Panel};

// A host may bring its own record; otherwise the shared one is used.
AppliedShortcutConfig& applied_record(const ShortcutApplyHost& host) {
    return host.applied ? *host.applied : applied_shortcut_config();
}

// Order matters: the same shortcuts in another order count as a different list.
bool same_portal_lists(const std::vector<desk::PortalShortcut>& a,
                       const std::vector<desk::PortalShortcut>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].id != b[i].id || a[i].description != b[i].description ||
            a[i].preferred_trigger != b[i].preferred_trigger)
            return false;
    return true;
}

void report_all(AppState& app, const ShortcutApplyHost& host, std::uint64_t attempt,
                ShortcutResults results) {
    for (auto& [kind, status] : results)
        log_shortcut_result(app, *host.attempts, attempt, kind, std::move(status));
}

// The slot must hold a connection. Moving out of an optional leaves it engaged with a moved-from
// value, so the reset is what marks the slot as empty.
PortalShortcutConnection take_connection(PortalShortcutSlot& slot) {
    PortalShortcutConnection taken = std::move(*slot.connection);
    slot.connection.reset();
    return taken;
}

// Binds the new list on the session already open. If that fails for a reason other than a
// cancelled dialog or a lost connection, it ends the connection and tries once more on a fresh
// one.
brund::Task<PortalStep> rebind_step(PortalShortcutSlot& slot, ShortcutBindRequest request,
                                    const brund::Env& env) {
    // The first bind consumes the request, so a copy is kept for the second try.
    ShortcutBindRequest kept = request;
    auto bound = co_await bind_guarded(*slot.connection, std::move(request));
    if (bound) co_return bound;
    // A cancelled dialog is the user's answer, so there is no second try. The session is closed
    // but the connection stays in the slot.
    if (bound.error().kind == GlobalShortcutsError::Kind::Cancelled) {
        (void)co_await shutdown_portal_session(*slot.connection);
        co_return bound;
    }
    // Must be read before take_connection empties the slot.
    const bool lost = connection_is_lost(*slot.connection);
    co_await portal_shortcuts_task(take_connection(slot));
    if (lost) co_return bound;
    env.log({brund::LogLevel::Warn,
             fmt::format("GlobalShortcuts: re-bind on the open session failed ({}) — new connection",
                         bound.error().message()),
             {},
             {}});
    co_return co_await portal_shortcuts_session(slot, std::move(kept));
}

// Opens a session in place of the current one, on the open connection if the slot has one. A
// second try on a new connection is made only if there was a connection before, it is not known to
// be gone, and the user did not cancel.
brund::Task<PortalStep> new_session_step(PortalShortcutSlot& slot, ShortcutBindRequest request,
                                         const ShortcutApplyHost& host, const brund::Env& env) {
    std::shared_ptr<PortalGoneFlag> gone;
    if (slot.connection) {
        // The flag is shared, so it can still be asked after the slot's connection has been
        // replaced or removed.
        gone = slot.connection->gone;
        const bool closed = co_await shutdown_portal_session(*slot.connection);
        // The pause is made only when a session was really closed, to leave some time between the
        // close and the next session.
        if (closed) co_await brund::sleep_for(host.new_session_pause);
    }
    ShortcutBindRequest kept = request;
    auto opened = co_await portal_shortcuts_session(slot, std::move(request));
    if (opened || !gone || gone->is_set() || opened.error().kind == GlobalShortcutsError::Kind::Cancelled)
        co_return opened;
    env.log({brund::LogLevel::Warn,
             fmt::format("GlobalShortcuts: new session on the open connection failed ({}) — new connection",
                         opened.error().message()),
             {},
             {}});
    if (slot.connection) co_await portal_shortcuts_task(take_connection(slot));
    co_return co_await portal_shortcuts_session(slot, std::move(kept));
}

// One portal error covers the whole request, so every shortcut gets the same status. A cancelled
// dialog counts as Rejected and the rest as Unavailable; only errors outside the two named kinds
// are logged as a warning.
ShortcutResults failure_results(AppState& app, const std::vector<ShortcutSpec>& specs,
                                const GlobalShortcutsError& error) {
    ShortcutState state = ShortcutState::Unavailable;
    std::string message;
    switch (error.kind) {
        case GlobalShortcutsError::Kind::Unavailable:
            message = "no GlobalShortcuts portal on this session";
            break;
        case GlobalShortcutsError::Kind::Cancelled:
            state = ShortcutState::Rejected;
            message = "cancelled in the system dialog";
            break;
        default:
            message = error.message();
            app.log_warn("GlobalShortcuts portal: " + message);
            break;
    }
    ShortcutResults results;
    for (const auto& [kind, text] : specs)
        results.emplace_back(kind,
                             new_shortcut_status(app.env, kind, ShortcutPath::Portal, text, state, message));
    return results;
}

// Starts `task` on the state's runtime without waiting for it.
void start_task(AppState& app, brund::Task<void> task) {
    asio::co_spawn(app.executor, std::move(task), asio::detached);
}

// The pointers are taken by value so that the coroutine frame keeps both objects alive through the
// delay.
brund::Task<void> reapply_later(std::shared_ptr<AppState> app,
                                std::shared_ptr<const ShortcutApplyHost> host) {
    co_await brund::sleep_for(host->reapply_delay);
    shortcuts_apply(app, host);
}

// The portal's side of leaving Wayland: the memory of the applied list goes,
// and the session with it.
brund::Task<void> release_shortcuts_session(std::shared_ptr<const ShortcutApplyHost> host) {
    co_await stop_portal_shortcuts(*host->slot, applied_record(*host));
}

// May return null, either because the host has no factory or because the factory gives none.
std::shared_ptr<ShortcutKindHandler> handler_of(const ShortcutApplyHost& host, ShortcutKind kind) {
    return host.make_handler ? host.make_handler(kind) : nullptr;
}

// Takes the place of a missing handler, so the shortcut can be registered although pressing it
// does nothing.
class NoAction final : public ShortcutKindHandler {
public:
    void press() override {}
    void release() override {}
    void hands_free() override {}
};

// Every entry ends in one reported status, all under the same attempt number. The portal session
// is released in the background, and registration does not wait for it.
void apply_x11(const std::shared_ptr<AppState>& app, const std::shared_ptr<const ShortcutApplyHost>& host,
               const std::vector<ShortcutEntry>& entries) {
    const std::uint64_t attempt = host->attempts->next();
    start_task(*app, release_shortcuts_session(host));
    for (const ShortcutEntry& entry : entries) {
        ShortcutStatus status;
        if (!host->x11.facility) {
            status = new_shortcut_status(
                app->env, entry.kind, ShortcutPath::Plugin, entry.text,
                entry.enabled ? ShortcutState::Unavailable : ShortcutState::Disabled,
                entry.enabled ? std::optional<std::string>("no global-shortcut facility") : std::nullopt);
        } else if (entry.enabled) {
            std::shared_ptr<ShortcutKindHandler> handler = handler_of(*host, entry.kind);
            if (!handler) handler = std::make_shared<NoAction>();
            status = register_plugin_shortcuts(*app, *host->registry, host->x11, entry.kind, entry.text,
                                               std::move(handler));
        } else {
            // A disabled entry may still be registered from an earlier round, so it is removed
            // here.
            unregister_plugin_shortcut(*app, *host->registry, *host->x11.facility, entry.kind);
            status = new_shortcut_status(app->env, entry.kind, ShortcutPath::Plugin, entry.text,
                                         ShortcutState::Disabled, std::nullopt);
        }
        log_shortcut_result(*app, *host->attempts, attempt, entry.kind, std::move(status));
    }
}

void unregister_all(AppState& app, const ShortcutApplyHost& host) {
    if (!host.x11.facility) return;
    for (ShortcutKind kind : all_kinds)
        unregister_plugin_shortcut(app, *host.registry, *host.x11.facility, kind);
}

// Clears what an X11 round may have registered, then reports enabled entries as Unavailable and
// disabled ones as Disabled.
void apply_without_display(const std::shared_ptr<AppState>& app, const ShortcutApplyHost& host,
                           const std::vector<ShortcutEntry>& entries) {
    const std::uint64_t attempt = host.attempts->next();
    for (const ShortcutEntry& entry : entries) {
        if (host.x11.facility)
            unregister_plugin_shortcut(*app, *host.registry, *host.x11.facility, entry.kind);
        ShortcutStatus status =
            entry.enabled
                ? new_shortcut_status(app->env, entry.kind, ShortcutPath::None, entry.text,
                                      ShortcutState::Unavailable, "no X server and no Wayland portal")
                : new_shortcut_status(app->env, entry.kind, ShortcutPath::None, entry.text,
                                      ShortcutState::Disabled, std::nullopt);
        log_shortcut_result(*app, *host.attempts, attempt, entry.kind, std::move(status));
    }
}

// Builds the portal list and compares it with the applied record. A different list is stored and
// bound in the background; an equal one leaves the session alone, so the user is not asked again,
// and only the context is renewed.
void apply_wayland(const std::shared_ptr<AppState>& app, const std::shared_ptr<const ShortcutApplyHost>& host,
                   const std::vector<ShortcutEntry>& entries) {
    // Plugin registrations go first, so that a key is not served by the plugin and the portal at
    // once.
    unregister_all(*app, *host);
    SplitShortcutEntries split = split_shortcut_entries(entries);
    std::vector<desk::PortalShortcut> portal_shortcuts = build_portal_shortcut_list(split.portal);

    auto context = std::make_shared<PortalServiceContext>();
    context->app_id = "app.norv.Norv";
    context->env = app->env;
    context->preset_results = split.early;
    context->applied = host->applied ? host->applied : applied_shortcut_config_handle();
    // The context ends up in the applied record, which can outlive the application, so its
    // callbacks hold the state weakly.
    std::weak_ptr<AppState> weak = app;
    context->make_handler =
        [weak, make = host->make_handler](ShortcutKind kind) -> std::shared_ptr<ShortcutKindHandler> {
        if (!weak.lock() || !make) return nullptr;
        return make(kind);
    };
    // The host weakly: the applied record holds the context, and the host may hold the record.
    std::weak_ptr<const ShortcutApplyHost> weak_host = host;
    context->on_session_lost = [weak, weak_host] {
        auto state = weak.lock();
        if (!state) return;
        std::shared_ptr<const ShortcutApplyHost> held = weak_host.lock();
        // The host may be gone by the time the session is lost; the installed one, or a newly made
        // one, then takes over.
        if (!held) held = installed_shortcut_apply_host(state);
        start_task(*state, reapply_later(state, held));
    };
    context->on_rebound = [weak](ShortcutKind kind, ReboundTriggers triggers) {
        auto state = weak.lock();
        if (!state) return;
        set_shortcut_triggers(*state, kind, std::move(triggers.main), std::move(triggers.second));
        emit_snapshot(*state);
    };

    AppliedShortcutConfig& applied = applied_record(*host);
    const std::optional<AppliedShortcutRecord> before = applied.get();
    // True on the first round, after the record was forgotten because of a failure, or when the
    // specs or the portal list have changed.
    const bool differs = !before || before->specs != split.portal ||
                         !same_portal_lists(before->portal_shortcuts, portal_shortcuts);
    if (differs) {
        const std::uint64_t attempt = host->attempts->next();
        const bool any = !split.portal.empty();
        // Has to be set before the task starts, because rebind_shortcuts_task takes its specs,
        // list and attempt from this record.
        applied.set(AppliedShortcutRecord{split.portal, portal_shortcuts, context, attempt});
        // Without portal entries nothing is reported yet; rebind_shortcuts_task later reports the
        // early results from the context. With some, they show as Pending until the portal has
        // answered.
        if (any) {
            report_all(*app, *host, attempt, split.early);
            for (const auto& [kind, text] : split.portal)
                log_shortcut_result(*app, *host->attempts, attempt, kind,
                                    new_shortcut_status(app->env, kind, ShortcutPath::Portal, text,
                                                        ShortcutState::Pending, std::nullopt));
        }
        start_task(*app, rebind_shortcuts_task(app, host));
        return;
    }
    // The attempt number stays the same, so a task still running for it can see that the record is
    // its own and use the new context.
    AppliedShortcutRecord kept = *before;
    kept.context = context;
    applied.set(std::move(kept));
    app->log_debug("shortcuts unchanged — GlobalShortcuts session left alone");
    const std::uint64_t attempt = host->attempts->current();
    // With portal entries the early results are reported as they are. Without them they go through
    // the portal probe first, which has to be awaited and so needs a task.
    if (!split.portal.empty())
        report_all(*app, *host, attempt, std::move(split.early));
    else
        start_task(*app, apply_shortcuts_task(std::move(split.early), app, host, attempt));
}

// Turns key events into the application's actions. It holds the application weakly, so a key that
// arrives after shutdown has no effect.
class ProgramHandler final : public ShortcutKindHandler {
public:
    ProgramHandler(std::weak_ptr<AppState> app, ShortcutKind kind, std::function<void()> panel)
        : app_(std::move(app)), kind_(kind), panel_(std::move(panel)) {}
    void press() override {
        auto app = app_.lock();
        if (!app) return;
        switch (kind_) {
            case ShortcutKind::QuickNote:
                return request_quick_note_toggle(app);
            case ShortcutKind::Dictation:
                return on_dictation_shortcut_pressed(app, false);
            case ShortcutKind::RecordMeeting:
                app->log_info("record shortcut pressed");
                return toggle_meeting_recording(app);
            case ShortcutKind::Panel:
                app->log_info("panel shortcut pressed");
                if (panel_) panel_();
                return;
        }
    }
    // Only dictation reacts to the release, because holding its key can act as push-to-talk. The
    // other kinds act on the press alone.
    void release() override {
        auto app = app_.lock();
        if (app && kind_ == ShortcutKind::Dictation) on_dictation_shortcut_released(app);
    }
    void hands_free() override {
        auto app = app_.lock();
        if (!app) return;
        // The flag is what sets this apart from a press. A quick note is toggled just as by a
        // press, and the other two kinds ignore the event.
        if (kind_ == ShortcutKind::Dictation) on_dictation_shortcut_pressed(app, true);
        if (kind_ == ShortcutKind::QuickNote) request_quick_note_toggle(app);
    }

private:
    std::weak_ptr<AppState> app_;
    ShortcutKind kind_;
    std::function<void()> panel_;
};

std::mutex installed_mutex;
std::shared_ptr<const ShortcutApplyHost> installed_host;  // guarded by installed_mutex

}  // namespace

std::shared_ptr<ShortcutKindHandler> default_shortcut_handler(const std::shared_ptr<AppState>& app,
                                                              ShortcutKind kind,
                                                              std::function<void()> panel) {
    return std::make_shared<ProgramHandler>(app, kind, std::move(panel));
}

void install_shortcut_apply_host(std::shared_ptr<const ShortcutApplyHost> host) {
    std::lock_guard lock(installed_mutex);
    installed_host = std::move(host);
}

// The lock covers only the look at the installed host. A fallback made here is not stored, so each
// call without an installed host returns a new one, with an empty backend and no panel action.
std::shared_ptr<const ShortcutApplyHost> installed_shortcut_apply_host(const std::shared_ptr<AppState>& app) {
    {
        std::lock_guard lock(installed_mutex);
        if (installed_host) return installed_host;
    }
    return program_shortcut_apply_host(app, {}, {});
}

std::shared_ptr<ShortcutApplyHost> program_shortcut_apply_host(const std::shared_ptr<AppState>& app,
                                                               GlobalShortcutBackend x11,
                                                               std::function<void()> toggle_panel) {
    auto host = std::make_shared<ShortcutApplyHost>();
    host->x11 = std::move(x11);
    // The factory keeps only a weak pointer, so a host that stays installed does not keep the
    // application alive.
    std::weak_ptr<AppState> weak = app;
    host->make_handler = [weak, toggle_panel = std::move(toggle_panel)](
                             ShortcutKind kind) -> std::shared_ptr<ShortcutKindHandler> {
        auto state = weak.lock();
        return state ? default_shortcut_handler(state, kind, toggle_panel) : nullptr;
    };
    return host;
}

// Can be called again at any time, for instance after a settings change or a lost session; each
// path replaces or clears what an earlier round left behind.
void shortcuts_apply(const std::shared_ptr<AppState>& app,
                     const std::shared_ptr<const ShortcutApplyHost>& host) {
    const AppSettings settings = app->current_settings();
    const RunVariantRecord variant = run_variant_record(app->run_variant, app->env);
    // A test build without the opt-in registers nothing. Each entry is still reported as Disabled
    // with the reason, so that the status is not left blank.
    if (variant.variant != RunVariant::Normal && !variant.shortcuts_opt_in) {
        const std::uint64_t attempt = host->attempts->next();
        const std::string message = localize(
            "Not available in this test build: it never changes external services, other apps or AI-client "
            "settings.");
        for (const ShortcutEntry& entry : shortcut_entries(settings))
            log_shortcut_result(*app, *host->attempts, attempt, entry.kind,
                                new_shortcut_status(app->env, entry.kind, ShortcutPath::None, entry.text,
                                                    ShortcutState::Disabled, message));
        return;
    }
    const std::vector<ShortcutEntry> entries = shortcut_entries(settings);
    switch (detect_display_session(app->env)) {
        case DisplaySession::X11:
            return apply_x11(app, host, entries);
        case DisplaySession::NoDisplay:
            return apply_without_display(app, *host, entries);
        case DisplaySession::Wayland:
            return apply_wayland(app, host, entries);
    }
}

// Owns its arguments because it outlives the call in apply_wayland that starts it. The results are
// reported only after the probe has gone over them.
brund::Task<void> apply_shortcuts_task(ShortcutResults results, std::shared_ptr<AppState> app,
                                       std::shared_ptr<const ShortcutApplyHost> host, std::uint64_t attempt) {
    ShortcutResults probed = co_await probe_portal_shortcuts(std::move(results));
    report_all(*app, *host, attempt, std::move(probed));
}

// Brings the portal session in line with the applied record: keep it, close it, bind again, or
// open a new one. All changes to the slot happen under its lock, and the reports come after the
// lock is released.
brund::Task<void> rebind_shortcuts_task(std::shared_ptr<AppState> app,
                                        std::shared_ptr<const ShortcutApplyHost> host) {
    PortalShortcutSlot& slot = *host->slot;
    AppliedShortcutConfig& applied = applied_record(*host);
    auto guard = co_await slot.lock.lock();
    // Read after the lock is held, so a task that had to wait works on the newest list. If rounds
    // 4 and 5 follow closely, both tasks may read attempt 5; the first binds it, and the second
    // then has nothing left to do.
    const std::optional<AppliedShortcutRecord> record = applied.get();
    if (!record) co_return;
    const std::uint64_t attempt = record->attempt;

    // A lost connection cannot be reused, so it leaves the slot before the action is chosen. The
    // stop flag is set before the listener is halted or woken, so that it finds the flag when it
    // runs again.
    if (slot.connection && connection_is_lost(*slot.connection)) {
        PortalShortcutConnection lost = take_connection(slot);
        lost.listener->stop.store(true);
        if (lost.listener->halt) {
            co_await lost.listener->halt();
        } else if (lost.listener->wake) {
            lost.listener->wake();
        }
    }
    // Copied out, since the steps below may replace the connection. Without a connection nothing
    // counts as bound.
    const std::optional<BoundPortalList> bound = slot.connection ? slot.connection->bound : std::nullopt;
    const PortalAction action = decide_portal_action(bound, record->portal_shortcuts);
    // This attempt has been dealt with by an earlier task, so reporting it again would only repeat
    // the same results.
    if ((action == PortalAction::Keep || action == PortalAction::Close) &&
        slot.last_rebind_attempt == attempt)
        co_return;
    app->log_debug(fmt::format("GlobalShortcuts: {} for {} (attempt {})", portal_action_name(action),
                               portal_id_set_text(record->portal_shortcuts), attempt));

    ShortcutResults results;
    if (action == PortalAction::Keep) {
        results = portal_registrations(record->specs, slot.connection ? &*slot.connection : nullptr);
    } else if (action == PortalAction::Close) {
        // No portal shortcut is wanted any more, so the connection is handed over to be ended and
        // `results` stays empty.
        if (slot.connection) co_await portal_shortcuts_task(take_connection(slot));
    } else {
        ShortcutBindRequest request{record->specs, record->portal_shortcuts, record->context};
        PortalStep step;
        if (action == PortalAction::Rebind)
            step = co_await rebind_step(slot, std::move(request), app->env);
        else
            step = co_await new_session_step(slot, std::move(request), *host, app->env);
        if (step) {
            results = portal_registrations(record->specs, slot.connection ? &*slot.connection : nullptr);
        } else {
            // Forgetting the record makes the next shortcuts_apply see a difference and try again;
            // otherwise the same settings would pass as unchanged.
            applied.forget(attempt);
            results = failure_results(*app, record->specs, step.error());
        }
    }

    // An apply with unchanged settings may have renewed the context while this task was waiting.
    // If the attempt still matches, its preset results are the current ones; otherwise those of
    // the record read at the start are used.
    const std::optional<AppliedShortcutRecord> now = applied.get();
    const auto& context = now && now->attempt == attempt ? now->context : record->context;
    ShortcutResults preset = context ? context->preset_results : ShortcutResults{};
    if (action == PortalAction::Close) preset = co_await probe_portal_shortcuts(std::move(preset));
    // Written while the lock is still held, so the next task in line sees it in its own check.
    slot.last_rebind_attempt = attempt;
    guard.release();

    report_all(*app, *host, attempt, std::move(preset));
    report_all(*app, *host, attempt, std::move(results));
}

}  // namespace norv
