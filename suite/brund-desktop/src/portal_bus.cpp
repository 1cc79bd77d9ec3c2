/*
 * Wraps a GDBus session connection for coroutines. GLib callbacks run on one dispatch thread:
 * on_dispatch hands it jobs, and from_dispatch lets a coroutine wait for a job's result, which is
 * posted back to the coroutine's own executor. Signals go from the subscription callback into a
 * StreamState, a bounded queue under a mutex, and SignalStream::next takes them out. Subscribe
 * before making the call whose signals matter, since earlier ones are not seen. Destroying a
 * stream or the bus ends waiting reads at once and leaves GLib cleanup to the dispatch thread.
 */
#include "brund-desktop/portal_bus.h"

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/error.hpp>
#include <deque>
#include <functional>
#include <thread>
#include <utility>

namespace brund::desktop {

// Errors made locally may have no name, and remote ones may have no message, so this shows
// whichever is there.
std::string DBusError::text() const {
    return message.empty() ? name : message;
}

namespace detail {
namespace {

// The thread whose main context runs every GLib callback of this file. It
// lives as long as the process: connections may outlive any one owner.
GMainContext* dispatch_context() {
    // The static's initializer runs once even when several threads arrive together. Jobs sent
    // before the loop runs wait in the context.
    static GMainContext* context = [] {
        GMainContext* made = g_main_context_new();
        std::thread([made] {
            // GDBus delivers callbacks to the context that is thread-default when a call or
            // subscription is made, so this brings them back to this thread.
            g_main_context_push_thread_default(made);
            GMainLoop* loop = g_main_loop_new(made, FALSE);
            g_main_loop_run(loop);
        }).detach();
        return made;
    }();
    return context;
}

// Runs `work` on the dispatch thread.
void on_dispatch(std::function<void()> work) {
    // The job lives on the heap until GLib calls the destroy function. Jobs from one thread run in
    // the order they were sent; from the dispatch thread itself, `work` runs at once, before this
    // returns.
    auto* job = new std::function<void()>(std::move(work));
    g_main_context_invoke_full(
        dispatch_context(), G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Awaits a value that `start` (run on the dispatch thread) hands to the
// completion it gets, from any thread.
template <typename R>
Task<R> from_dispatch(std::function<void(std::function<void(R)>)> start) {
    // std::function needs a copyable target but the coroutine's handler can only be moved, so it
    // sits behind a shared_ptr. All copies of `done` share that one handler, so `start` must see
    // to it that it is called exactly once: without a call the coroutine never resumes. No
    // cancellation handler is set, so a cancel does not cut the wait short.
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(R)>(
        [start = std::move(start)](auto handler) mutable {
            auto executor = asio::get_associated_executor(handler);
            auto shared = std::make_shared<decltype(handler)>(std::move(handler));
            std::function<void(R)> done = [executor, shared](R value) {
                asio::post(executor, [shared, value = std::move(value)]() mutable {
                    std::move (*shared)(std::move(value));
                });
            };
            on_dispatch([start = std::move(start), done = std::move(done)] { start(done); });
        },
        asio::use_awaitable);
}

// Takes ownership of `error` and frees it. The remote name is read before stripping, which cuts
// the "GDBus.Error:name:" prefix from the message. Local errors leave `name` empty.
DBusError from_gerror(GError* error) {
    DBusError out;
    if (!error) {
        out.message = "unknown error";
        return out;
    }
    if (g_dbus_error_is_remote_error(error)) {
        gchar* name = g_dbus_error_get_remote_error(error);
        out.name = name ? name : "";
        g_free(name);
        g_dbus_error_strip_remote_error(error);
    }
    out.message = error->message ? error->message : "";
    g_error_free(error);
    return out;
}

}  // namespace

// The meeting point of the dispatch thread, which pushes, and the coroutine, which reads. A waiter
// is stored only while `items` is empty, and there is room for just one, so a stream must not have
// two next() calls pending.
struct StreamState {
    using Waiter = std::function<void(std::optional<BusSignal>)>;
    std::mutex mutex;
    std::deque<BusSignal> items;   // guarded by mutex
    std::optional<Waiter> waiter;  // guarded by mutex
    std::uint64_t waiter_id = 0;   // guarded by mutex
    bool ended = false;            // guarded by mutex
    std::size_t capacity = 8;
    std::vector<guint> subscriptions;  // touched on the dispatch thread only

    void push(BusSignal signal) {
        std::optional<Waiter> wake;
        {
            std::lock_guard lock(mutex);
            if (ended) return;
            if (waiter) {
                // Taking the waiter out under the lock makes sure that only one of push, end and
                // cancellation completes it. It is called after the lock is released.
                wake = std::exchange(waiter, std::nullopt);
            } else if (items.size() < capacity) {
                items.push_back(std::move(signal));
                return;
            } else {
                // A full queue drops the new signal and keeps the older ones: with capacity 8, a
                // ninth unread signal is lost.
                return;
            }
        }
        (*wake)(std::move(signal));
    }
    // Queued signals stay, and next() hands them out before it reports the end. A second call does
    // no harm, as the waiter is already gone.
    void end() {
        std::optional<Waiter> wake;
        {
            std::lock_guard lock(mutex);
            ended = true;
            wake = std::exchange(waiter, std::nullopt);
        }
        if (wake) (*wake)(std::nullopt);
    }
};

// Shared by the bus, its streams and queued jobs, so it can outlive the PortalBus. `connection`
// becomes null on the dispatch thread once the bus has given it up.
struct BusState {
    GDBusConnection* connection = nullptr;
    std::mutex mutex;
    std::vector<std::weak_ptr<StreamState>> streams;  // guarded by mutex
    bool closed = false;                              // guarded by mutex
    gulong closed_handler = 0;

    void end_streams() {
        std::vector<std::weak_ptr<StreamState>> all;
        {
            std::lock_guard lock(mutex);
            closed = true;
            // The list is swapped out so that streams are ended without holding this mutex.
            // Repeated calls find it empty.
            all.swap(streams);
        }
        for (auto& weak : all) {
            if (auto stream = weak.lock()) stream->end();
        }
    }
};

}  // namespace detail

namespace {

using detail::BusState;
using detail::StreamState;

// Holds the stream weakly, so a subscription that GLib still keeps does not keep the queue alive.
struct SignalContext {
    std::weak_ptr<StreamState> stream;
};

void on_signal(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface,
               const gchar* member, GVariant* parameters, gpointer data) {
    auto stream = static_cast<SignalContext*>(data)->stream.lock();
    if (!stream) return;
    BusSignal signal{sender ? sender : "", path ? path : "", interface ? interface : "", member ? member : "",
                     VariantRef(parameters)};
    stream->push(std::move(signal));
}

// Ends the stream when the watched name's owner leaves or changes.
void on_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                      GVariant* parameters, gpointer data) {
    auto stream = static_cast<SignalContext*>(data)->stream.lock();
    if (!stream) return;
    const gchar* name = nullptr;
    const gchar* old_owner = nullptr;
    const gchar* new_owner = nullptr;
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) return;
    g_variant_get(parameters, "(&s&s&s)", &name, &old_owner, &new_owner);
    // An old owner of ":1.42" ends the stream, whether the new one is empty or ":1.50". An empty
    // old owner means the name has just appeared, and the stream goes on.
    if (old_owner && *old_owner) stream->end();
}

void delete_context(gpointer data) {
    delete static_cast<SignalContext*>(data);
}

}  // namespace

SignalStream::~SignalStream() {
    // Wakes a pending next() with nullopt right away, without waiting for the dispatch thread.
    state_->end();
    // Unsubscribing on the dispatch thread keeps it in order with the
    // subscribing; the connection stays alive until then.
    detail::on_dispatch([bus = bus_, state = state_] {
        if (!bus->connection) return;  // its connection is gone and took the rules along
        for (guint id : state->subscriptions) g_dbus_connection_signal_unsubscribe(bus->connection, id);
        state->subscriptions.clear();
    });
}

// Gives the next signal, or nullopt once the stream has ended and its queue is empty. Cancelling
// makes the awaiting coroutine throw operation_aborted. The state is captured by shared_ptr, so a
// pending wait survives the SignalStream.
Task<std::optional<BusSignal>> SignalStream::next() {
    auto state = state_;
    return asio::async_initiate<const asio::use_awaitable_t<>&,
                                void(std::error_code, std::optional<BusSignal>)>(
        [state](auto handler) {
            auto executor = asio::get_associated_executor(handler);
            auto slot = asio::get_associated_cancellation_slot(handler);
            auto shared = std::make_shared<decltype(handler)>(std::move(handler));
            auto complete = [executor, slot, shared](std::error_code error,
                                                     std::optional<BusSignal> signal) mutable {
                asio::post(executor, [slot, shared, error, signal = std::move(signal)]() mutable {
                    // The slot is cleared before the handler runs, so the resumed coroutine can
                    // use it for its next operation. Clearing also frees the cancel handler's hold
                    // on `shared`.
                    if (slot.is_connected()) slot.clear();
                    std::move (*shared)(error, std::move(signal));
                });
            };
            std::unique_lock lock(state->mutex);
            if (!state->items.empty()) {
                BusSignal first = std::move(state->items.front());
                state->items.pop_front();
                lock.unlock();
                complete(std::error_code{}, std::move(first));
                return;
            }
            if (state->ended) {
                lock.unlock();
                complete(std::error_code{}, std::nullopt);
                return;
            }
            // Numbers this wait so that a late cancellation can tell it from a later one.
            const std::uint64_t id = ++state->waiter_id;
            state->waiter = [complete](std::optional<BusSignal> signal) mutable {
                complete(std::error_code{}, std::move(signal));
            };
            if (slot.is_connected()) {
                slot.assign([weak = std::weak_ptr<StreamState>(state), id,
                             complete](asio::cancellation_type) mutable {
                    auto stream = weak.lock();
                    if (!stream) return;
                    {
                        std::lock_guard inner(stream->mutex);
                        // If push or end took the waiter first, or a newer next() is waiting, this
                        // cancel is too late and must not complete anything. Otherwise the handler
                        // would run twice or the wrong wait would be dropped.
                        if (!stream->waiter || stream->waiter_id != id) return;
                        stream->waiter.reset();
                    }
                    complete(asio::error::operation_aborted, std::nullopt);
                });
            }
        },
        asio::use_awaitable);
}

namespace {

// Empty or unset rule fields become null, which GDBus takes as "match anything". It must run on
// the dispatch thread, or on_signal would be delivered elsewhere. delete_context frees the
// SignalContext when the subscription goes.
guint subscribe_on_dispatch(GDBusConnection* connection, const MatchRule& rule,
                            const std::shared_ptr<StreamState>& state) {
    return g_dbus_connection_signal_subscribe(
        connection, rule.sender.empty() ? nullptr : rule.sender.c_str(),
        rule.interface.empty() ? nullptr : rule.interface.c_str(),
        rule.member ? rule.member->c_str() : nullptr, rule.path ? rule.path->c_str() : nullptr,
        rule.arg0 ? rule.arg0->c_str() : nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &on_signal,
        new SignalContext{state}, &delete_context);
}

}  // namespace

// Adds a second subscription to the same stream, filtered by `name` as the first argument, and the
// destructor removes both. It returns once the watch is registered. A name that has no owner at
// that point does not end the stream.
Task<void> SignalStream::end_when_owner_leaves(std::string name) {
    auto bus = bus_;
    auto state = state_;
    std::function<void(std::function<void(bool)>)> start = [bus, state,
                                                            name](std::function<void(bool)> done) {
        const guint id = g_dbus_connection_signal_subscribe(
            bus->connection, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
            "/org/freedesktop/DBus", name.c_str(), G_DBUS_SIGNAL_FLAGS_NONE, &on_owner_changed,
            new SignalContext{state}, &delete_context);
        state->subscriptions.push_back(id);
        done(true);
    };
    co_await detail::from_dispatch<bool>(std::move(start));
}

// Opens a private connection rather than the process-wide one from g_bus_get, so ~PortalBus can
// close it without hurting other users. MESSAGE_BUS_CONNECTION makes GDBus say Hello, which gives
// the connection its unique name.
Task<std::expected<std::shared_ptr<PortalBus>, DBusError>> PortalBus::connect_session() {
    using Made = std::expected<GDBusConnection*, DBusError>;
    std::function<void(std::function<void(Made)>)> start = [](std::function<void(Made)> done) {
        GError* error = nullptr;
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!address) {
            done(std::unexpected(detail::from_gerror(error)));
            return;
        }
        auto* callback = new std::function<void(Made)>(std::move(done));
        g_dbus_connection_new_for_address(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr,
            [](GObject*, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::function<void(Made)>> finish(
                    static_cast<std::function<void(Made)>*>(data));
                GError* failure = nullptr;
                GDBusConnection* connection = g_dbus_connection_new_for_address_finish(result, &failure);
                if (!connection) {
                    (*finish)(std::unexpected(detail::from_gerror(failure)));
                    return;
                }
                // Keeps GDBus from ending the process when the bus goes away; the "closed" handler
                // ends the streams instead.
                g_dbus_connection_set_exit_on_close(connection, FALSE);
                (*finish)(connection);
            },
            callback);
        g_free(address);
    };
    Made made = co_await detail::from_dispatch<Made>(std::move(start));
    if (!made) co_return std::unexpected(std::move(made.error()));
    auto state = std::make_shared<BusState>();
    state->connection = *made;
    // Told on the dispatch thread, where the connection was made.
    auto* weak = new std::weak_ptr<BusState>(state);
    state->closed_handler = g_signal_connect_data(
        state->connection, "closed", G_CALLBACK(+[](GDBusConnection*, gboolean, GError*, gpointer data) {
            if (auto bus = static_cast<std::weak_ptr<BusState>*>(data)->lock()) bus->end_streams();
        }),
        weak, [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<BusState>*>(data); },
        G_CONNECT_DEFAULT);
    // Catches a connection that closed before the handler was attached. If both paths run, the
    // second end_streams does nothing new.
    if (g_dbus_connection_is_closed(state->connection)) state->end_streams();
    co_return std::shared_ptr<PortalBus>(new PortalBus(std::move(state)));
}

PortalBus::~PortalBus() {
    // Comes first so that waiting readers wake and later subscribe calls on this state are
    // refused.
    state_->end_streams();
    detail::on_dispatch([state = state_] {
        // The handler goes before the close, so this close does not call end_streams again. The
        // pointer is nulled last, which tells a later ~SignalStream job that there is nothing left
        // to unsubscribe.
        g_signal_handler_disconnect(state->connection, state->closed_handler);
        g_dbus_connection_close(state->connection, nullptr, nullptr, nullptr);
        g_object_unref(state->connection);
        state->connection = nullptr;
    });
}

// Lends the pointer without adding a reference; the destructor gives up the one held here.
GDBusConnection* PortalBus::connection() const {
    return state_->connection;
}

std::optional<std::string> PortalBus::unique_name() const {
    const gchar* name = g_dbus_connection_get_unique_name(state_->connection);
    if (!name || !*name) return std::nullopt;
    return std::string(name);
}

Task<std::expected<VariantRef, DBusError>> PortalBus::call(std::string destination, std::string path,
                                                           std::string interface, std::string member,
                                                           VariantRef body) {
    using Reply = std::expected<VariantRef, DBusError>;
    auto state = state_;
    // The arguments are captured by value because the job runs later on another thread.
    std::function<void(std::function<void(Reply)>)> start = [state, destination, path, interface, member,
                                                             body](std::function<void(Reply)> done) {
        auto* callback = new std::function<void(Reply)>(std::move(done));
        // NO_AUTO_START makes a call to a service that isn't running fail instead of launching it.
        // G_MAXINT means no timeout, so a slow reply is waited for. The null reply type accepts
        // any signature, so callers check it themselves, as get_portal_property does.
        g_dbus_connection_call(
            state->connection, destination.c_str(), path.c_str(), interface.c_str(), member.c_str(),
            body ? g_variant_ref(body.get()) : nullptr, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, G_MAXINT,
            nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::function<void(Reply)>> finish(
                    static_cast<std::function<void(Reply)>*>(data));
                GError* error = nullptr;
                GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
                if (!reply) {
                    (*finish)(std::unexpected(detail::from_gerror(error)));
                    return;
                }
                (*finish)(VariantRef::adopt(reply));
            },
            callback);
    };
    Reply reply = co_await detail::from_dispatch<Reply>(std::move(start));
    co_return reply;
}

// The PortalBus must live until this finishes, because `state_` is read again after the await.
// Once it returns, the match is registered, so replies to a call made next on this connection are
// not missed.
Task<std::expected<std::unique_ptr<SignalStream>, DBusError>> PortalBus::subscribe(MatchRule rule) {
    auto state = std::make_shared<StreamState>();
    state->capacity = rule.capacity;
    {
        // The closed test and the insertion share one lock with end_streams, so a new stream is
        // either refused here or is in the list to be ended.
        std::lock_guard lock(state_->mutex);
        if (state_->closed) {
            co_return std::unexpected(DBusError{"", "the connection is closed"});
        }
        state_->streams.push_back(state);
    }
    auto bus = state_;
    std::function<void(std::function<void(bool)>)> start = [bus, state,
                                                            rule](std::function<void(bool)> done) {
        state->subscriptions.push_back(subscribe_on_dispatch(bus->connection, rule, state));
        done(true);
    };
    co_await detail::from_dispatch<bool>(std::move(start));
    co_return std::unique_ptr<SignalStream>(new SignalStream(state_, std::move(state)));
}

Task<std::expected<VariantRef, DBusError>> get_portal_property(PortalBus& bus, std::string interface,
                                                               std::string name) {
    auto reply = co_await bus.call(std::string(portal_destination), std::string(portal_object),
                                   "org.freedesktop.DBus.Properties", "Get",
                                   VariantRef(g_variant_new("(ss)", interface.c_str(), name.c_str())));
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    // Properties.Get wraps its value, so "(v)" is expected, and the check must come before the
    // child is taken.
    if (!g_variant_is_of_type(reply->get(), G_VARIANT_TYPE("(v)"))) {
        co_return std::unexpected(DBusError{"", "the property's reply is not a variant"});
    }
    // Both getters return new references: `boxed` is released here, while the reference to `inner`
    // passes to the result.
    GVariant* boxed = g_variant_get_child_value(reply->get(), 0);
    GVariant* inner = g_variant_get_variant(boxed);
    g_variant_unref(boxed);
    co_return VariantRef::adopt(inner);
}

}  // namespace brund::desktop
