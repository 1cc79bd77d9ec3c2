/*
 * Keeps a tray icon on the desktop by trying a StatusNotifierItem of its own first and an
 * AppIndicator icon when that is not possible, and opens a small panel window from clicks. setup()
 * makes the first choice; later, registration outcomes and host changes reach the main thread,
 * where a decision function picks the next step from the pending flag and the current backend.
 * Each registration has an attempt number, so news from a replaced item is dropped. Worker
 * callbacks hold only weak pointers to the shared Impl and post window work to the main thread.
 * Separate mutexes guard status, item handle, token, anchor and filter.
 */
#include "norv-shell/tray.h"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <thread>
#include <variant>

#include "brund-desktop/appindicator_activation.h"
#include "brund-desktop/session_bus.h"
#include "brund-desktop/tray_service.h"
#include "norv-app/shell/window_profiles.h"
#include "norv-shell/appindicator_icon.h"
#include "norv-shell/main_thread.h"
#include "norv-shell/windows.h"

namespace norv::shell {

namespace {

using brund::LogLevel;
using Kind = SniAttemptOutcome::Kind;

// After this long a Slow outcome is raised for the attempt. It does not end the attempt: the item
// may still register later.
constexpr std::chrono::seconds slow_registration{4};
// Handed to the sender's stop() when an item is taken down.
constexpr std::chrono::milliseconds stop_wait{1000};
constexpr std::chrono::milliseconds host_settle{150};
// With the panel hidden at 0 ms, a click at 399 ms leaves it closed and one at 400 ms opens it
// again.
constexpr std::chrono::milliseconds reopen_guard{400};
constexpr std::string_view panel_label = "tray";

// The label has to be panel_label, because finding, hiding and visibility checks all look the
// window up by it.
WindowProfile tray_panel_profile() {
    WindowProfile profile;
    profile.label = std::string(panel_label);
    profile.title = "norv";
    profile.url = std::string(page_url);
    profile.size = {300, 300};
    profile.resizable = false;
    profile.maximizable = false;
    profile.minimizable = false;
    profile.skip_taskbar = true;
    profile.keep_above = true;
    return profile;
}

}  // namespace

// Must be owned by a shared_ptr: callbacks, timers and threads get weak_from_this(), which would
// be empty otherwise and turn them all into no-ops.
struct ShellTray::Impl : std::enable_shared_from_this<ShellTray::Impl> {
    Impl(brund::Env e, std::weak_ptr<WindowRegistry> w, TrayHooks h)
        : env(std::move(e)), windows(std::move(w)), hooks(std::move(h)) {}

    brund::Env env;
    std::weak_ptr<WindowRegistry> windows;
    TrayHooks hooks;

    // Guards the three fields below. set_backend() takes filter_mutex while holding this one, so
    // code that holds filter_mutex must not ask for status_mutex.
    mutable std::mutex status_mutex;
    // True from a started registration until it is settled. A Slow outcome leaves it set.
    bool pending = false;
    TrayBackend backend = TrayBackend::None;
    // The click support last worked out by set_backend(), kept so that the hook is called only
    // when the value changes.
    bool published_click = false;

    // The running item: its sender, the last state given to it, and the attempt number that
    // outcomes are matched against.
    struct Handle {
        brund::desktop::TraySender sender;
        brund::desktop::SniItemState cached;
        std::uint64_t attempt = 0;
    };
    std::mutex handle_mutex;
    std::optional<Handle> handle;

    // Incremented before use, so the first attempt is number 1.
    std::atomic<std::uint64_t> attempts{0};
    std::atomic<std::uint32_t> instances{0};
    std::atomic<bool> recording{false};

    std::mutex token_mutex;
    // One-shot activation token: a newer one overwrites it, and take_token() empties it.
    std::optional<std::string> token;
    std::mutex anchor_mutex;
    // Where the last click with an anchor was, reused when the panel is opened without one, as
    // from the menu.
    std::optional<PanelAnchor> last_anchor;

    // The fallback icon, made once and then hidden or shown; main thread.
    std::unique_ptr<AppIndicatorIcon> fallback_icon;
    std::atomic<bool> fallback_made{false};  // read from any thread
    // Its activation filter on the session bus's shared connection: at most one.
    mutable std::mutex filter_mutex;
    std::unique_ptr<brund::desktop::AppIndicatorActivationFilter> filter;

    // The host watch: a connection of its own and the last answer + 1.
    GDBusConnection* watching = nullptr;
    std::vector<guint> subscriptions;
    // 0 before the first answer, 1 for no host, 2 for a host present.
    std::atomic<std::uint8_t> host_flag{0};

    void log(LogLevel level, std::string message) const { env.log({level, std::move(message), "", ""}); }

    std::uint8_t dictation_flags() const { return hooks.dictation_flags ? hooks.dictation_flags() : 0; }

    // ---- backend ------------------------------------------------------------

    void set_backend(TrayBackend value) {
        bool changed = false;
        bool supported = false;
        {
            // The click support is computed under the same lock as the backend, so a reader never
            // sees the new backend with the old click value.
            std::lock_guard lock(status_mutex);
            backend = value;
            supported = tray_click_supported(value, filter_installed());
            changed = supported != published_click;
            published_click = supported;
        }
        log(LogLevel::Info, fmt::format("tray backend: {}", tray_backend_text(value)));
        // Called after status_mutex is released. The mutex is not recursive, so a hook that asks
        // for backend() or click_supported() would deadlock inside the lock.
        if (changed && hooks.click_supported) hooks.click_supported(supported);
    }

    bool filter_installed() const {
        std::lock_guard lock(filter_mutex);
        return filter != nullptr;
    }

    // Main thread.
    void start_fallback() {
        {
            // A repeated call changes nothing while the fallback is already the backend. Past this
            // point each way out goes through set_backend(), so the click support is worked out
            // afresh.
            std::lock_guard lock(status_mutex);
            if (backend == TrayBackend::AppIndicator) return;
        }
        const auto library = find_appindicator_library(env);
        if (!library) {
            log(LogLevel::Warn, "tray: no AppIndicator library — running without a tray icon");
            set_backend(TrayBackend::None);
            return;
        }
        // Read once so that the menu and the glyph show the same recording state even if it
        // changes meanwhile.
        const bool recording_now = recording.load();
        const auto items = build_tray_menu_items(recording_now, dictation_flags());
        const TrayGlyph glyph = tray_glyph_for(recording_now, env);
        if (fallback_icon) {
            // Hidden when the own item was adopted: the same icon comes back.
            fallback_icon->set_icon(glyph);
            fallback_icon->set_menu(items);
            fallback_icon->set_visible(true);
        } else {
            // The menu callback holds a weak pointer because the icon is itself owned by Impl; a
            // strong one would form a cycle and keep both alive.
            auto made = AppIndicatorIcon::create(env, *library, fallback_tray_id, "norv", items, glyph,
                                                 [weak = weak_from_this()](const std::string& id) {
                                                     if (auto self = weak.lock()) self->on_menu_item(id);
                                                 });
            if (!made) {
                log(LogLevel::Warn, fmt::format("tray: AppIndicator failed: {}", made.error()));
                set_backend(TrayBackend::None);
                return;
            }
            fallback_icon = std::move(*made);
            // Set only once the icon exists and not cleared again, even while the icon is hidden.
            // It tells update_fallback() that posting is worthwhile.
            fallback_made = true;
        }
        GError* error = nullptr;
        GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        // Without the bus the icon still stands, so the backend is AppIndicator all the same; only
        // the activation filter is not installed.
        if (!connection) {
            log(LogLevel::Warn, fmt::format("AppIndicator activation unavailable: {}", error->message));
            g_error_free(error);
            set_backend(TrayBackend::AppIndicator);
            return;
        }
        // The filter reports click coordinates. The callback just posts them, since opening the
        // panel is GTK work for the main thread.
        auto installed = std::make_unique<brund::desktop::AppIndicatorActivationFilter>(
            env, connection, std::string(fallback_tray_id),
            [weak = weak_from_this()](std::int32_t x, std::int32_t y) {
                post_to_main([weak, x, y] {
                    if (auto self = weak.lock()) self->on_panel_request(x, y);
                });
            });
        // Gives back the reference from g_bus_get_sync. The connection is shared within the
        // process, so it is released and not closed.
        g_object_unref(connection);
        std::unique_ptr<brund::desktop::AppIndicatorActivationFilter> replaced;
        {
            std::lock_guard lock(filter_mutex);
            // The old filter is swapped out under the lock but destroyed after it, so its
            // destructor does not run with filter_mutex held.
            replaced = std::exchange(filter, std::move(installed));
        }
        replaced.reset();
        // Has to come after the filter is stored: set_backend() checks filter_installed() to
        // decide whether clicks are supported.
        set_backend(TrayBackend::AppIndicator);
    }

    // The own item took over: the filter goes, the icon is hidden. Main thread.
    void retire_fallback() {
        // Moved out under the lock and destroyed outside it, as in start_fallback(). On adoption
        // this runs before set_backend(), which then sees no filter.
        std::unique_ptr<brund::desktop::AppIndicatorActivationFilter> removed;
        {
            std::lock_guard lock(filter_mutex);
            removed = std::move(filter);
        }
        removed.reset();
        // Hidden and not destroyed, so that start_fallback() can bring the same icon back.
        if (fallback_icon) fallback_icon->set_visible(false);
    }

    // The fallback icon's glyph and menu again, on the main thread.
    void update_fallback() {
        // Only the atomic flag is read here, because the caller may be on any thread;
        // fallback_icon itself is looked at inside the posted task.
        if (!fallback_made.load()) return;
        post_to_main([weak = weak_from_this()] {
            auto self = weak.lock();
            if (!self || !self->fallback_icon) return;
            // Read when the task runs, not when it was posted, so several queued updates all end
            // on the latest state.
            const bool recording_now = self->recording.load();
            self->fallback_icon->set_icon(tray_glyph_for(recording_now, self->env));
            self->fallback_icon->set_menu(build_tray_menu_items(recording_now, self->dictation_flags()));
        });
    }

    // ---- the own item's instance -------------------------------------------

    std::vector<brund::desktop::MenuEntry> menu_entries(bool recording_now) const {
        return tray_menu_entries(build_tray_menu_items(recording_now, dictation_flags()));
    }

    // Empties the handle under the lock and stops the sender outside it, so other users of
    // handle_mutex are not held up while stop() waits. Once the handle is empty, outcomes still on
    // their way from that attempt count as stale. Does nothing when no item is running.
    void stop_instance() {
        std::optional<Handle> taken;
        {
            std::lock_guard lock(handle_mutex);
            if (handle) taken.emplace(std::move(*handle));
            handle.reset();
        }
        if (taken) (void)taken->sender.stop(stop_wait);
    }

    // True means only that the worker started; success or failure to register comes later through
    // on_outcome. The caller then sets pending. On the main thread both the handle and pending are
    // in place before an outcome posted by the worker can be handled there.
    bool register_item(bool recording_now) {
        stop_instance();
        // Ties later news to this instance. If attempt 1 is replaced by attempt 2, a late failure
        // of 1 finds 2 in the handle and is dropped, so it cannot bring down the new item.
        const std::uint64_t attempt = ++attempts;
        std::weak_ptr<Impl> weak = weak_from_this();
        brund::desktop::SniServiceOptions options{
            .env = env,
            .initial_state = build_sni_item_state(recording_now, env),
            .initial_menu = menu_entries(recording_now),
            .sink =
                [weak, attempt](brund::desktop::TrayEvent event) {
                    if (auto self = weak.lock()) self->on_event(attempt, std::move(event));
                },
            .attempt = attempt,
            .on_outcome =
                [weak](std::uint64_t of, brund::desktop::SniOutcome outcome) {
                    auto self = weak.lock();
                    if (!self) return;
                    // Any outcome that is not Failed is passed on as Registered.
                    if (const auto* failed =
                            std::get_if<brund::desktop::SniOutcome::Failed>(&outcome.value)) {
                        self->schedule_outcome(of, {Kind::Failed, failed->reason});
                    } else {
                        self->schedule_outcome(of, {Kind::Registered, ""});
                    }
                },
            .instance_counter = &instances,
        };
        // Copied before options is moved away. It becomes the comparison base for send_update(),
        // matching the state the service starts with.
        brund::desktop::SniItemState cached = options.initial_state;
        auto started = brund::desktop::start_sni_service(std::move(options));
        if (!started) {
            log(LogLevel::Warn, fmt::format("sni: worker thread failed: {}", started.error().message()));
            return false;
        }
        {
            std::lock_guard lock(handle_mutex);
            handle.reset();
            handle.emplace(Handle{std::move(*started), std::move(cached), attempt});
        }
        log(LogLevel::Info, fmt::format("StatusNotifierItem registering (attempt {})", attempt));
        // Main-loop timer rather than a sleeping thread: the outcome goes
        // to the main thread either way.
        struct Slow {
            std::weak_ptr<Impl> tray;
            std::uint64_t attempt;
        };
        // The timer is not cancelled when the item registers sooner. If the attempt has been
        // replaced by then, the number check drops its outcome; otherwise on_outcome() decides
        // with the status of that moment. The destroy function frees the Slow record once the
        // source is removed.
        g_timeout_add_full(
            G_PRIORITY_DEFAULT, static_cast<guint>(std::chrono::milliseconds(slow_registration).count()),
            [](gpointer data) -> gboolean {
                auto* slow = static_cast<Slow*>(data);
                if (auto self = slow->tray.lock()) self->schedule_outcome(slow->attempt, {Kind::Slow, ""});
                return G_SOURCE_REMOVE;
            },
            new Slow{weak, attempt}, [](gpointer data) { delete static_cast<Slow*>(data); });
        return true;
    }

    // Brings both icons up to date: the fallback through a posted task, the own item directly if
    // there is one.
    void send_update(bool recording_now) {
        update_fallback();
        auto entries = menu_entries(recording_now);
        // Held across the sends, so stop_instance() cannot take the handle away halfway through.
        std::lock_guard lock(handle_mutex);
        if (!handle) return;
        auto state = build_sni_item_state(recording_now, env);
        // The state goes out only when it differs from the last one sent, while the menu is sent
        // every time. A change in the dictation flags can thus reach the menu without a recording
        // change.
        if (state != handle->cached) {
            handle->cached = state;
            (void)handle->sender.send({brund::desktop::TrayUpdate::State{std::move(state)}});
        }
        (void)handle->sender.send({brund::desktop::TrayUpdate::Menu{std::move(entries)}});
    }

    // ---- outcomes and the host ------------------------------------------------

    void schedule_outcome(std::uint64_t attempt, SniAttemptOutcome outcome) {
        // The attempt is checked in the posted task and not here, because the item may be stopped
        // or replaced while the task waits in the queue.
        post_to_main([weak = weak_from_this(), attempt, outcome = std::move(outcome)]() mutable {
            auto self = weak.lock();
            if (!self) return;
            bool current = false;
            {
                std::lock_guard lock(self->handle_mutex);
                current = self->handle && self->handle->attempt == attempt;
            }
            if (!current) {
                self->log(LogLevel::Debug, fmt::format("sni: stale outcome {} of attempt {} dropped",
                                                       sni_outcome_text(outcome), attempt));
                return;
            }
            self->on_outcome(outcome);
        });
    }

    // Runs on the main thread, for the current attempt only. It copies the status, lets
    // decide_outcome_action() choose, and releases the lock before acting, as the steps below take
    // status_mutex again.
    void on_outcome(const SniAttemptOutcome& outcome) {
        bool was_pending = false;
        TrayBackend now = TrayBackend::None;
        {
            std::lock_guard lock(status_mutex);
            was_pending = pending;
            now = backend;
        }
        const auto action = decide_outcome_action(outcome.kind, was_pending, now);
        if (!action) return;
        log(LogLevel::Info,
            fmt::format("sni: {} → {}", sni_outcome_text(outcome), outcome_action_text(*action)));
        // Slow is no final answer: the worker goes on, and pending stays true so that a later
        // Registered can still be judged as belonging to an open attempt.
        if (outcome.kind != Kind::Slow) {
            std::lock_guard lock(status_mutex);
            pending = false;
        }
        // A failed or lost item is stopped before the fallback starts. A slow one keeps running
        // beside it.
        if (outcome.kind == Kind::Failed || outcome.kind == Kind::Lost) stop_instance();
        switch (action->kind) {
            case OutcomeAction::Kind::Fallback:
                if (outcome.kind == Kind::Slow) {
                    log(LogLevel::Warn,
                        fmt::format("StatusNotifierItem not registered after {}s — AppIndicator "
                                    "meanwhile",
                                    slow_registration.count()));
                }
                {
                    std::lock_guard lock(status_mutex);
                    // The own item no longer counts as the backend, even if start_fallback() ends
                    // up without an icon.
                    if (backend == TrayBackend::Sni) backend = TrayBackend::None;
                }
                start_fallback();
                break;
            case OutcomeAction::Kind::Adopt:
                // The old icon goes before set_backend(), so that the click support is worked out
                // without its filter.
                if (action->remove_fallback) {
                    log(LogLevel::Info,
                        "StatusNotifierItem registered — it replaces the AppIndicator fallback");
                    retire_fallback();
                }
                // The item was built with the recording state at registration; this sends what
                // holds now.
                send_update(recording.load());
                set_backend(TrayBackend::Sni);
                break;
            case OutcomeAction::Kind::Keep:
                break;
        }
    }

    // Main thread. Same pattern as on_outcome(): copy the status, decide without the lock, then
    // act.
    void on_host_change(bool present) {
        bool was_pending = false;
        TrayBackend now = TrayBackend::None;
        {
            std::lock_guard lock(status_mutex);
            was_pending = pending;
            now = backend;
        }
        const HostAction action = decide_host_action(present, was_pending, now, own_tray_item_allowed(env));
        log(LogLevel::Info,
            fmt::format("tray host {} → {}", present ? "present" : "gone", host_action_text(action)));
        switch (action) {
            case HostAction::StartSni:
                // pending is set only if the worker started, since otherwise no outcome would
                // arrive to clear it.
                if (register_item(recording.load())) {
                    std::lock_guard lock(status_mutex);
                    pending = true;
                }
                break;
            case HostAction::Fallback:
                // Stopping first empties the handle, so an outcome already queued for this item is
                // dropped and cannot interfere with the fallback.
                stop_instance();
                {
                    std::lock_guard lock(status_mutex);
                    pending = false;
                    if (backend == TrayBackend::Sni) backend = TrayBackend::None;
                }
                start_fallback();
                break;
            case HostAction::Keep:
                break;
        }
    }

    // A watcher signal: the answer is asked again on a thread of its own,
    // a moment later, and a change goes to the main thread.
    void host_signal() {
        // Connecting and asking are blocking calls, so they are kept off the thread that delivers
        // the signal.
        auto started = env.start_thread("norv-tray-watch", [weak = weak_from_this()] {
            std::this_thread::sleep_for(host_settle);
            // Locked only after the sleep, so a waiting thread does not keep Impl alive; if the
            // tray is gone by then, it simply ends.
            auto self = weak.lock();
            if (!self) return;
            auto connection = brund::desktop::session_bus_connect(self->env);
            if (!connection) return;
            const bool present = brund::desktop::is_sni_host_registered(*connection);
            // This connection was opened for the one question, so it is closed as well as
            // released.
            g_dbus_connection_close_sync(*connection, nullptr, nullptr);
            g_object_unref(*connection);
            const auto flag = static_cast<std::uint8_t>(present ? 2 : 1);
            // Only the thread that changes the flag goes on. If three signals come in a burst
            // while the flag is 1 and all three threads find a host, the first turns 1 into 2 and
            // posts, and the other two see 2 and return.
            if (self->host_flag.exchange(flag) == flag) return;
            self->log(LogLevel::Info, fmt::format("tray host {}", present ? "appeared" : "vanished"));
            post_to_main([weak] {
                if (auto tray = weak.lock()) tray->on_host_change_from_watch();
            });
        });
        if (!started) {
            log(LogLevel::Warn, fmt::format("tray: watcher thread failed: {}", started.error().message()));
            return;
        }
        started->detach();
    }

    // The answer of the watch as it stands when the main thread gets to it.
    void on_host_change_from_watch() { on_host_change(host_flag.load() == 2); }

    // Without a session bus, the choice made in setup() is not revised by host changes.
    void watch_host() {
        auto connection = brund::desktop::session_bus_connect(env);
        if (!connection) {
            log(LogLevel::Warn, "tray: no D-Bus session bus — the tray host is not watched");
            return;
        }
        watching = *connection;
        // Stored before subscribing, as the base that later answers are compared with: a first
        // signal that brings the same answer causes no change.
        host_flag.store(brund::desktop::is_sni_host_registered(watching) ? 2 : 1);
        // The subscriptions carry a raw Impl pointer, not a weak one, so unwatch() must run before
        // Impl is destroyed.
        auto on_signal = [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                            GVariant*, gpointer data) { static_cast<Impl*>(data)->host_signal(); };
        // Two subscriptions: one for the watcher's bus name changing owner, so it starts or goes
        // away, and one for any signal of the watcher interface, such as a host registering.
        subscriptions.push_back(g_dbus_connection_signal_subscribe(
            watching, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", nullptr,
            "org.kde.StatusNotifierWatcher", G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr));
        subscriptions.push_back(g_dbus_connection_signal_subscribe(
            watching, nullptr, "org.kde.StatusNotifierWatcher", nullptr, nullptr, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr));
    }

    // Unsubscribes before closing the connection, then clears the pointer, so a second call
    // returns at once.
    void unwatch() {
        if (!watching) return;
        for (guint id : subscriptions) g_dbus_connection_signal_unsubscribe(watching, id);
        subscriptions.clear();
        g_dbus_connection_close_sync(watching, nullptr, nullptr);
        g_object_unref(watching);
        watching = nullptr;
    }

    // ---- events ---------------------------------------------------------------

    void on_event(std::uint64_t attempt, brund::desktop::TrayEvent event) {
        using E = brund::desktop::TrayEvent;
        auto weak = weak_from_this();
        // Called by the item's service through the sink. Panel and menu work is posted to the main
        // thread, while the token and log lines are handled on the spot.
        std::visit(
            [&](auto& e) {
                using T = std::decay_t<decltype(e)>;
                if constexpr (std::is_same_v<T, E::Activate> || std::is_same_v<T, E::SecondaryActivate>) {
                    log(LogLevel::Debug, fmt::format("sni: activate at {},{}", e.x, e.y));
                    post_to_main([weak, x = e.x, y = e.y] {
                        if (auto self = weak.lock()) self->on_panel_request(x, y);
                    });
                } else if constexpr (std::is_same_v<T, E::ContextMenu>) {
                    post_to_main([weak] {
                        if (auto self = weak.lock()) self->hide_panel();
                    });
                } else if constexpr (std::is_same_v<T, E::ActivationToken>) {
                    // Stored at once and not posted, so that it is already there when the posted
                    // panel request of a following activation calls take_token().
                    std::lock_guard lock(token_mutex);
                    token = e.token;
                } else if constexpr (std::is_same_v<T, E::Menu>) {
                    on_menu_event(e.event);
                } else if constexpr (std::is_same_v<T, E::RegisteredAtWatcher>) {
                    log(LogLevel::Info, fmt::format("sni: registered at {}", e.owner));
                } else if constexpr (std::is_same_v<T, E::WatcherLost>) {
                    log(LogLevel::Info, "sni: watcher lost — waiting for a new one");
                } else if constexpr (std::is_same_v<T, E::NewWatcherRefused>) {
                    // Reported as Lost through schedule_outcome(), so a refusal that concerns an
                    // already replaced item is ignored.
                    log(LogLevel::Warn,
                        fmt::format("sni: the new watcher did not take the item ({}) — falling back",
                                    e.reason));
                    schedule_outcome(attempt, {Kind::Lost, e.reason});
                }
            },
            event.value);
    }

    // Clicks go on to on_menu_item(). Opening the menu itself, which has no entry id, throws away
    // a waiting token and hides the panel; opening a submenu, which has one, is ignored.
    void on_menu_event(const brund::desktop::MenuEvent& event) {
        auto weak = weak_from_this();
        if (const auto* clicked = std::get_if<brund::desktop::MenuClicked>(&event)) {
            post_to_main([weak, id = clicked->entry_id] {
                if (auto self = weak.lock()) self->on_menu_item(id);
            });
        } else if (const auto* opened = std::get_if<brund::desktop::MenuOpened>(&event);
                   opened && !opened->entry_id) {
            (void)take_token();
            post_to_main([weak] {
                if (auto self = weak.lock()) self->hide_panel();
            });
        }
    }

    // "panel" is handled here and opens at the last known anchor; other ids go to the hook, or
    // nowhere if none is set.
    void on_menu_item(const std::string& id) {
        if (id == "panel") {
            if (auto shown = show_panel(std::nullopt, take_token()); !shown) {
                log(LogLevel::Warn, fmt::format("sni: tray panel: {}", shown.error()));
            }
            return;
        }
        if (hooks.menu_item) hooks.menu_item(id);
    }

    // Leaves the slot empty, so a token is used for one activation at most.
    std::optional<std::string> take_token() {
        std::lock_guard lock(token_mutex);
        return std::exchange(token, std::nullopt);
    }

    // ---- the panel --------------------------------------------------------------

    void hide_panel() {
        if (auto registry = windows.lock()) registry->hide_window(panel_label);
    }

    // Falls back to 1 without a display or primary monitor, so callers can divide by the result.
    static double primary_scale() {
        GdkDisplay* display = gdk_display_get_default();
        GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
        return monitor ? std::max(1, gdk_monitor_get_scale_factor(monitor)) : 1;
    }

    void on_panel_request(std::int32_t x, std::int32_t y) {
        const auto anchor = tray_click_anchor(x, y, primary_scale());
        if (auto toggled = toggle_panel(anchor, take_token()); !toggled) {
            log(LogLevel::Warn, fmt::format("tray panel: {}", toggled.error()));
        }
    }

    std::expected<void, std::string> toggle_panel(std::optional<PanelAnchor> anchor,
                                                  std::optional<std::string> given) {
        // Remembered even when this click ends up hiding the panel, so that a later opening from
        // the menu uses the newest position.
        if (anchor) {
            std::lock_guard lock(anchor_mutex);
            last_anchor = anchor;
        }
        auto registry = windows.lock();
        if (!registry) return std::unexpected(std::string("the windows are gone"));
        if (registry->is_window_visible(panel_label)) {
            registry->hide_window(panel_label);
            return {};
        }
        // A panel that has just hidden looks closed by the time the click is handled; without this
        // check the same click would open it again.
        if (const auto hidden = registry->tray_panel_hidden_at();
            hidden && std::chrono::steady_clock::now() - *hidden < reopen_guard) {
            log(LogLevel::Debug, "tray click right after the panel hid — it stays closed");
            return {};
        }
        return show_panel(anchor, std::move(given));
    }

    std::expected<void, std::string> show_panel(std::optional<PanelAnchor> anchor,
                                                std::optional<std::string> given) {
        auto registry = windows.lock();
        if (!registry) return std::unexpected(std::string("the windows are gone"));
        // The window is created on first use and found by its label afterwards.
        GtkWindow* window = registry->find(panel_label);
        if (!window) {
            auto made = registry->create(tray_panel_profile());
            if (!made) return std::unexpected(std::move(made.error()));
            window = *made;
        }
        // Placed before it is shown, so that it does not appear at one spot and then jump to
        // another.
        if (auto placed = position_panel(anchor); !placed) return placed;
        gtk_widget_show(GTK_WIDGET(window));
        // Set before gtk_window_present(), so that the request to present the window is made with
        // the token already applied.
        if (given) {
            gtk_window_set_startup_id(window, given->c_str());
            log(LogLevel::Debug, "tray panel: activation token applied");
        }
        gtk_window_present(window);
        return {};
    }

    // A panel that does not exist yet is no error: there is nothing to move, and success is
    // returned.
    std::expected<void, std::string> position_panel(std::optional<PanelAnchor> anchor) {
        auto registry = windows.lock();
        GtkWindow* window = registry ? registry->find(panel_label) : nullptr;
        if (!window) return {};
        if (!anchor) {
            std::lock_guard lock(anchor_mutex);
            anchor = last_anchor;
        }
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
        const double scale = primary_scale();
        // The anchor is in the screen's pixels; GTK places in its own units.
        double right = std::numeric_limits<double>::max();
        double top = 0;
        double height = 0;
        if (anchor) {
            // The right edge of the icon, in GTK units. At scale 2, an anchor with x 2880, width
            // 48 and height 64 gives right (2880 + 48) / 2 = 1464 and height 32.
            right = (static_cast<double>(anchor->x) + anchor->width) / scale;
            top = anchor->y / scale;
            height = anchor->height / scale;
        } else if (GdkSeat* seat = gdk_display_get_default_seat(display)) {
            // With no anchor known, the pointer's position stands in, already in GTK units. If
            // there is no pointer either, right keeps its huge start value.
            if (GdkDevice* pointer = gdk_seat_get_pointer(seat)) {
                gint x = 0;
                gint y = 0;
                gdk_device_get_position(pointer, nullptr, &x, &y);
                right = x;
                top = y;
            }
        }
        // The cap is needed because converting the largest double to int is undefined. A point
        // outside all monitors still gives the nearest one.
        GdkMonitor* monitor = gdk_display_get_monitor_at_point(
            display, static_cast<int>(std::min(right, 1'000'000.0)), static_cast<int>(top));
        if (!monitor) monitor = gdk_display_get_primary_monitor(display);
        if (!monitor) return {};
        GdkRectangle area{};
        gdk_monitor_get_workarea(monitor, &area);
        gint width = 0;
        gint tall = 0;
        gtk_window_get_size(window, &width, &tall);
        // All lengths are in GTK units by now: the anchor was divided by the scale, and the work
        // area and window size come from GTK that way.
        const auto at = place_tray_panel(
            right, top, height, {double(area.x), double(area.y), double(area.width), double(area.height)}, 1,
            width, tall);
        gtk_window_move(window, at.x, at.y);
        return {};
    }
};

// Only builds the state; no icon appears and no host is watched until setup() is called.
ShellTray::ShellTray(brund::Env env, std::weak_ptr<WindowRegistry> windows, TrayHooks hooks)
    : impl_(std::make_shared<Impl>(std::move(env), std::move(windows), std::move(hooks))) {}

// Taken down step by step and not left to Impl's destructor, since a worker that has locked its
// weak pointer may keep Impl alive a little longer. The watch goes first: its signals use a raw
// pointer and could start new work.
ShellTray::~ShellTray() {
    impl_->unwatch();
    impl_->stop_instance();
    impl_->retire_fallback();
    impl_->fallback_icon.reset();
}

void ShellTray::setup() {
    Impl& tray = *impl_;
    const bool host = brund::desktop::tray_host_present(tray.env);
    const bool allowed = own_tray_item_allowed(tray.env);
    tray.log(LogLevel::Info,
             fmt::format("tray: host={} own item allowed={} AppIndicator library={}", host, allowed,
                         appindicator_library_text(find_appindicator_library(tray.env))));
    // The fallback starts straight away if there is no host, the own item is not allowed, or its
    // worker could not be started. Otherwise the backend stays None until an outcome arrives.
    if (host && allowed && tray.register_item(tray.recording.load())) {
        std::lock_guard lock(tray.status_mutex);
        tray.pending = true;
    } else {
        tray.start_fallback();
    }
    tray.watch_host();
}

// exchange() returns the old value, so repeating the same state sends nothing.
void ShellTray::update_for_state(bool recording) {
    if (impl_->recording.exchange(recording) == recording) return;
    impl_->send_update(recording);
}

// For changes other than recording, such as the dictation flags: the menus are rebuilt even though
// the recording state is the same.
void ShellTray::refresh() {
    impl_->send_update(impl_->recording.load());
}

// Stops the own item only; the fallback icon and the host watch stay as they are.
void ShellTray::stop() {
    impl_->stop_instance();
}

void ShellTray::on_panel_request(std::int32_t x, std::int32_t y) {
    impl_->on_panel_request(x, y);
}

std::expected<void, std::string> ShellTray::toggle_panel(std::optional<PanelAnchor> anchor,
                                                         std::optional<std::string> token) {
    return impl_->toggle_panel(anchor, std::move(token));
}

std::expected<void, std::string> ShellTray::show_panel(std::optional<PanelAnchor> anchor,
                                                       std::optional<std::string> token) {
    return impl_->show_panel(anchor, std::move(token));
}

std::expected<void, std::string> ShellTray::position_panel(std::optional<PanelAnchor> anchor) {
    return impl_->position_panel(anchor);
}

std::optional<std::string> ShellTray::take_activation_token() {
    return impl_->take_token();
}

void ShellTray::on_host_change(bool present) {
    impl_->on_host_change(present);
}

void ShellTray::schedule_outcome(std::uint64_t attempt, SniAttemptOutcome outcome) {
    impl_->schedule_outcome(attempt, std::move(outcome));
}

void ShellTray::on_event(std::uint64_t attempt, brund::desktop::TrayEvent event) {
    impl_->on_event(attempt, std::move(event));
}

TrayBackend ShellTray::backend() const {
    std::lock_guard lock(impl_->status_mutex);
    return impl_->backend;
}

bool ShellTray::pending() const {
    std::lock_guard lock(impl_->status_mutex);
    return impl_->pending;
}

// The value from the last set_backend(), not worked out anew, so it agrees with what the hook was
// told.
bool ShellTray::click_supported() const {
    std::lock_guard lock(impl_->status_mutex);
    return impl_->published_click;
}

}  // namespace norv::shell
