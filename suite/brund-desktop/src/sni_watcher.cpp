/*
 * Registers a tray item at the StatusNotifierWatcher and registers it again when another owner
 * takes the watcher's name. Both the blocking call and the keeper go through one asynchronous
 * D-Bus call, whose reply arrives on the caller's thread-default main context. The keeper runs a
 * detached thread with its own context, where owner changes queue up and are handled one at a
 * time, with retries, and results go to the sink. The handle and the thread share a small state
 * object through which an abort or a closed connection ends the loop.
 */
#include "brund-desktop/sni_watcher.h"

#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <string_view>

#include "brund-support/thread_annotations.h"
#include "glib_support.h"

namespace brund::desktop {

using detail::log;
using detail::take_error;

namespace {

// Error names that mean the watcher is not (yet) there.
constexpr std::array<std::string_view, 5> no_watcher_errors{
    "org.freedesktop.DBus.Error.ServiceUnknown", "org.freedesktop.DBus.Error.NameHasNoOwner",
    "org.freedesktop.DBus.Error.UnknownObject", "org.freedesktop.DBus.Error.UnknownInterface",
    "org.freedesktop.DBus.Error.UnknownMethod"};

// The reply message itself, not the library's GError, so that the error's
// name and message come out exactly as the watcher sent them.
RegistrationResult registration_outcome(GDBusMessage* reply) {
    // Anything but an error reply counts as success; its body is not examined.
    if (g_dbus_message_get_message_type(reply) != G_DBUS_MESSAGE_TYPE_ERROR) return {};
    const char* raw_name = g_dbus_message_get_error_name(reply);
    const std::string name = raw_name ? raw_name : "";
    // The split decides about retries: NoWatcher makes the keeper try again, whereas
    // WatcherRefused ends the run for that owner.
    for (const auto known : no_watcher_errors) {
        if (name == known) return std::unexpected(SniError{SniError::NoWatcher{}});
    }
    std::string message;
    GVariant* body = g_dbus_message_get_body(reply);
    // An error's body may be absent or of another shape, so the text is taken only from a leading
    // string. Name "a.b.Failed" with body ("busy") gives "a.b.Failed: busy"; without such a string
    // the name stands alone.
    if (body && g_variant_is_of_type(body, G_VARIANT_TYPE_TUPLE) && g_variant_n_children(body) > 0) {
        GVariant* first = g_variant_get_child_value(body, 0);
        if (g_variant_is_of_type(first, G_VARIANT_TYPE_STRING))
            message = g_variant_get_string(first, nullptr);
        g_variant_unref(first);
    }
    return std::unexpected(
        SniError{SniError::WatcherRefused{message.empty() ? name : name + ": " + message}});
}

// Carries the callback through the C API's data pointer. Allocated for each call and owned by
// on_registration_reply once the reply comes in.
struct PendingRegistration {
    std::function<void(RegistrationResult)> done;
};

void on_registration_reply(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<PendingRegistration> pending(static_cast<PendingRegistration*>(data));
    GError* error = nullptr;
    GDBusMessage* reply =
        g_dbus_connection_send_message_with_reply_finish(G_DBUS_CONNECTION(source), result, &error);
    // No message at all means the call itself failed, for example by timeout, cancellation or a
    // closed connection. An error sent by the watcher still arrives as a message and is sorted out
    // below.
    if (!reply) {
        pending->done(std::unexpected(SniError{SniError::DBus{take_error(error)}}));
        return;
    }
    auto outcome = registration_outcome(reply);
    g_object_unref(reply);
    pending->done(std::move(outcome));
}

}  // namespace

// The callback is dispatched from the main context that is the thread's default at the time of
// this call, so that context must be iterated for the result to arrive. It is not called from
// within this function.
void register_item_at_watcher_async(GDBusConnection* connection, const std::string& argument,
                                    GCancellable* cancellable, std::function<void(RegistrationResult)> done) {
    GDBusMessage* call = g_dbus_message_new_method_call(sni_watcher_name, sni_watcher_path, sni_watcher_name,
                                                        "RegisterStatusNotifierItem");
    g_dbus_message_set_body(call, g_variant_new("(s)", argument.c_str()));
    // No limit of our own: the library's default reply timeout applies.
    g_dbus_connection_send_message_with_reply(connection, call, G_DBUS_SEND_MESSAGE_FLAGS_NONE, -1, nullptr,
                                              cancellable, on_registration_reply,
                                              new PendingRegistration{std::move(done)});
    g_object_unref(call);
}

RegistrationResult register_item_at_watcher(GDBusConnection* connection, const std::string& argument) {
    // A private context lets this function wait for its own reply without dispatching unrelated
    // sources of the calling thread. It must be pushed before the call, which picks its context
    // when it starts.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    std::optional<RegistrationResult> outcome;
    // Capturing the local by reference works because the loop below does not leave this frame
    // until the callback has filled it.
    register_item_at_watcher_async(connection, argument, nullptr,
                                   [&](RegistrationResult result) { outcome = std::move(result); });
    while (!outcome) g_main_context_iteration(context, TRUE);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return std::move(*outcome);
}

// Returns the unique bus name of the present owner. A name without an owner and a failed call both
// give nullopt, since the error is not collected.
std::optional<std::string> find_watcher_owner(GDBusConnection* connection) {
    GVariant* reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
        g_variant_new("(s)", sni_watcher_name), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        nullptr);
    if (!reply) return std::nullopt;
    const gchar* owner = nullptr;
    // The "&s" format lends a pointer into the reply, so the text is copied before the reply is
    // released.
    g_variant_get(reply, "(&s)", &owner);
    std::string text = owner;
    g_variant_unref(reply);
    return text;
}

// Shared by the handle and the keeper thread. Abort marks it and, once the
// thread has its main context, queues a source there that ends the loop; a
// source queued before the loop runs is dispatched when it does, so no abort
// is lost.
struct SniKeeperStop::State {
    // Atomic because the task reads it on the keeper thread without taking the mutex.
    std::atomic<bool> aborted{false};
    brund::Mutex mutex;
    GMainContext* context BRUND_GUARDED_BY(mutex) = nullptr;  // set while the thread runs
    GMainLoop* loop BRUND_GUARDED_BY(mutex) = nullptr;

    // Ends the loop without marking an abort (the connection closed).
    void end_loop() {
        brund::MutexLock lock(mutex);
        // Null before the thread has published its context and after it has withdrawn it. An abort
        // in the first case is caught by the flag check in keeper_body.
        if (!context) return;
        GSource* source = g_idle_source_new();
        g_source_set_callback(
            source,
            [](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            g_main_loop_ref(loop), reinterpret_cast<GDestroyNotify>(g_main_loop_unref));
        g_source_attach(source, context);
        g_source_unref(source);
    }
};

void SniKeeperStop::abort() const {
    // The flag goes first. Were it set after end_loop, the thread could publish its context and
    // read an unset flag in between, then run a loop that nothing ends.
    state_->aborted = true;
    state_->end_loop();
}

namespace {

using namespace std::chrono_literals;

// The wait grows with the attempt: 100, 200, 300, 400 and 500 ms. The last one also passes before
// giving up, so an absent watcher costs 1.5 s plus the time of the calls.
constexpr int attempts_per_owner = 5;
constexpr auto wait_step = 100ms;

// The watcher task. Everything runs on the keeper thread's own context, one
// callback at a time, so its fields need no lock.
class WatcherTask {
public:
    WatcherTask(brund::Env env, GDBusConnection* connection, std::string argument, TrayEventSink sink,
                std::shared_ptr<SniKeeperStop::State> stop)
        : env_(std::move(env)),
          connection_(connection),
          argument_(std::move(argument)),
          sink_(std::move(sink)),
          stop_(std::move(stop)),
          cancellable_(g_cancellable_new()) {}

    ~WatcherTask() { g_object_unref(cancellable_); }

    // Subscribes; false when the task cannot run (logged).
    bool start() {
        if (g_dbus_connection_is_closed(connection_)) {
            log(env_, brund::LogLevel::Warn, "sni: no DBus proxy for the keeper: the connection is closed");
            return false;
        }
        // Signals are delivered on the context that is the thread's default here, so the keeper
        // must have pushed its own before start. The name given as first argument filters out
        // owner changes of other bus names.
        subscription_ = g_dbus_connection_signal_subscribe(
            connection_, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
            "/org/freedesktop/DBus", sni_watcher_name, G_DBUS_SIGNAL_FLAGS_NONE,
            &WatcherTask::on_owner_changed, this, nullptr);
        if (subscription_ == 0) {
            log(env_, brund::LogLevel::Warn, "sni: cannot watch the StatusNotifierWatcher: no subscription");
            return false;
        }
        // The library adds the match rule without waiting; a call answered
        // after it shows the bus has it, so from here no owner change is missed.
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
            nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, -1, cancellable_, &error);
        if (!reply) {
            log(env_, brund::LogLevel::Warn,
                "sni: cannot watch the StatusNotifierWatcher: " + take_error(error));
            return false;
        }
        g_variant_unref(reply);
        log(env_, brund::LogLevel::Debug, "sni: keeper follows the StatusNotifierWatcher");
        return true;
    }

    // Abandons a call in flight and a wait, and drops the subscription;
    // returns once the cancelled call has come back, so nothing refers to
    // the task afterwards.
    void stop(GMainContext* context) {
        // Unsubscribing comes first so that no new owner starts a run while the context is
        // iterated below.
        if (subscription_) g_dbus_connection_signal_unsubscribe(connection_, subscription_);
        subscription_ = 0;
        if (wait_) {
            g_source_destroy(wait_);
            g_source_unref(wait_);
            wait_ = nullptr;
        }
        // The completion sees the cancelled state and returns without scheduling a retry, so the
        // loop below ends once that callback has run.
        g_cancellable_cancel(cancellable_);
        while (call_in_flight_) g_main_context_iteration(context, TRUE);
    }

private:
    static void on_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                 GVariant* parameters, gpointer data) {
        auto* task = static_cast<WatcherTask*>(data);
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) return;
        const gchar *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
        g_variant_get(parameters, "(&s&s&s)", &name, &old_owner, &new_owner);
        // An empty owner, meaning the name was lost, is queued too, which keeps losses and
        // arrivals in order. A restart during a run queues "" and then ":1.42": after the run the
        // loss is reported, then the new owner is tried.
        task->owners_.emplace_back(new_owner);
        // Each owner gets its own run, one after the other.
        if (!task->busy_) task->next_owner();
    }

    void next_owner() {
        // Losses are reported straight away and the loop goes on; a real owner sets busy_, which
        // stops it until finish calls back in.
        while (!owners_.empty() && !busy_) {
            std::string owner = std::move(owners_.front());
            owners_.pop_front();
            if (owner.empty()) {
                log(env_, brund::LogLevel::Info, "sni: the StatusNotifierWatcher went away");
                send(TrayEvent{TrayEvent::WatcherLost{}});
                continue;
            }
            busy_ = true;
            owner_ = std::move(owner);
            attempt_ = 1;
            last_error_ = SniError{SniError::NoWatcher{}};
            call();
        }
    }

    void call() {
        call_in_flight_ = true;
        // The well-known name, not the owner's unique one: that is what hosts expect.
        register_item_at_watcher_async(connection_, argument_, cancellable_,
                                       [this](RegistrationResult result) {
                                           // Cleared before anything else: stop waits on this flag
                                           // even when the result is discarded, and a later retry
                                           // sets it again.
                                           call_in_flight_ = false;
                                           if (g_cancellable_is_cancelled(cancellable_)) return;
                                           on_result(std::move(result));
                                       });
    }

    void on_result(RegistrationResult result) {
        // A refusal is a definite answer, so it ends the run like a success. Only a missing
        // watcher or a failed call is retried.
        if (result || result.error().is<SniError::WatcherRefused>()) {
            finish(std::move(result));
            return;
        }
        log(env_, brund::LogLevel::Debug,
            "sni: re-registration attempt " + std::to_string(attempt_) + ": " + result.error().message());
        last_error_ = result.error();
        wait_ = g_timeout_source_new(static_cast<guint>(attempt_ * wait_step.count()));
        g_source_set_callback(
            wait_,
            [](gpointer data) -> gboolean {
                static_cast<WatcherTask*>(data)->on_wait_over();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
        // The field keeps its own reference besides the context's, so stop can still destroy a
        // pending timer.
        g_source_attach(wait_, g_main_context_get_thread_default());
    }

    void on_wait_over() {
        g_source_unref(wait_);
        wait_ = nullptr;
        if (attempt_ == attempts_per_owner) {
            finish(std::unexpected(last_error_));
            return;
        }
        ++attempt_;
        call();
    }

    void finish(RegistrationResult result) {
        if (result) {
            log(env_, brund::LogLevel::Info, "sni: registered at the new watcher " + owner_);
            send(TrayEvent{TrayEvent::RegisteredAtWatcher{owner_}});
        } else {
            const std::string text = result.error().message();
            log(env_, brund::LogLevel::Warn,
                "sni: the new watcher " + owner_ + " did not accept the item: " + text);
            send(TrayEvent{TrayEvent::NewWatcherRefused{text}});
        }
        // Must be cleared before next_owner, whose loop does nothing while a run is marked as
        // busy.
        busy_ = false;
        next_owner();
    }

    void send(TrayEvent event) {
        // Results that come in after an abort no longer reach the sink.
        if (stop_->aborted) return;
        if (sink_) sink_(std::move(event));
    }

    brund::Env env_;
    // Borrowed; keeper_body holds the reference until the task is gone.
    GDBusConnection* connection_;
    std::string argument_;
    TrayEventSink sink_;
    std::shared_ptr<SniKeeperStop::State> stop_;
    GCancellable* cancellable_;
    guint subscription_ = 0;
    std::deque<std::string> owners_;
    bool busy_ = false;
    std::string owner_;
    int attempt_ = 1;
    SniError last_error_{SniError::NoWatcher{}};
    GSource* wait_ = nullptr;
    bool call_in_flight_ = false;
};

// Takes over one reference to the connection and releases it at the end.
void keeper_body(const brund::Env& env, GDBusConnection* connection, std::string argument, TrayEventSink sink,
                 const std::shared_ptr<SniKeeperStop::State>& stop) {
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    g_main_context_push_thread_default(context);
    {
        brund::MutexLock lock(stop->mutex);
        stop->context = context;
        stop->loop = loop;
    }
    // A connection that closes ends the subscription, and with it the task.
    // The library announces it on the connection's own context; from there
    // the end is queued here.
    struct Closed {
        std::weak_ptr<SniKeeperStop::State> stop;
    };
    // Connected before the closed check below, so a close on either side of that check is noticed:
    // an earlier one by the check, a later one by this handler.
    const gulong closed_handler = g_signal_connect_data(
        connection, "closed", G_CALLBACK(+[](GDBusConnection*, gboolean, GError*, gpointer data) {
            if (auto stop = static_cast<Closed*>(data)->stop.lock()) stop->end_loop();
        }),
        new Closed{stop}, [](gpointer data, GClosure*) { delete static_cast<Closed*>(data); },
        GConnectFlags{});
    if (!stop->aborted && !g_dbus_connection_is_closed(connection)) {
        WatcherTask task(env, connection, std::move(argument), std::move(sink), stop);
        if (task.start()) g_main_loop_run(loop);
        // Needed even when start fails, since the subscription may already exist and carries a
        // pointer to the task.
        task.stop(context);
    }
    g_signal_handler_disconnect(connection, closed_handler);
    {
        // Withdrawn under the lock before the references are dropped, so a later abort finds no
        // context and leaves it alone.
        brund::MutexLock lock(stop->mutex);
        stop->context = nullptr;
        stop->loop = nullptr;
    }
    // Sources queued by a late abort go with the context.
    g_main_context_pop_thread_default(context);
    g_main_loop_unref(loop);
    g_main_context_unref(context);
    g_object_unref(connection);
}

}  // namespace

std::optional<SniKeeperStop> sni_keeper_thread(const brund::Env& env, GDBusConnection* connection,
                                               std::string argument, TrayEventSink sink) {
    auto stop = std::make_shared<SniKeeperStop::State>();
    // This reference is for the thread, taken before it starts; if starting fails, it is given
    // back below.
    g_object_ref(connection);
    auto started = env.start_thread("sni-keeper", [env, connection, argument = std::move(argument),
                                                   sink = std::move(sink), stop]() mutable {
        keeper_body(env, connection, std::move(argument), std::move(sink), stop);
    });
    if (!started) {
        g_object_unref(connection);
        log(env, brund::LogLevel::Warn, "sni: keeper thread failed: " + started.error().message());
        return std::nullopt;
    }
    started->detach();
    return SniKeeperStop(stop);
}

}  // namespace brund::desktop
