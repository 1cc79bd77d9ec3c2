// What the tray tests run over the private bus: a connection served by a
// thread of its own, as the tray service's is, and a StatusNotifierWatcher of
// the test's own whose answers the test scripts.
#pragma once

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "brund-desktop/sni_item.h"
#include "brund-test/desktop_session.h"
#include "brund-test/test_folders.h"
#include "brund-test/wait.h"

namespace brund::desktop::test {

// A connection of its own to the bus at `address`, made on a thread that
// runs the connection's main context, so calls to objects served through
// `run` are answered there.
class BusThread {
public:
    explicit BusThread(const std::string& address) {
        std::promise<void> ready;
        thread_ = std::thread([this, address, &ready] {
            context_ = g_main_context_new();
            loop_ = g_main_loop_new(context_, FALSE);
            g_main_context_push_thread_default(context_);
            GError* error = nullptr;
            connection_ = g_dbus_connection_new_for_address_sync(
                address.c_str(),
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &error);
            if (!connection_) {
                ready.set_exception(std::make_exception_ptr(std::runtime_error(error->message)));
                g_error_free(error);
                g_main_context_pop_thread_default(context_);
                return;
            }
            g_dbus_connection_set_exit_on_close(connection_, FALSE);
            ready.set_value();
            g_main_loop_run(loop_);
            g_main_context_pop_thread_default(context_);
        });
        try {
            ready.get_future().get();
        } catch (...) {
            thread_.join();
            throw;
        }
    }
    ~BusThread() {
        // Quit from inside the loop: a quit that came before the loop ran
        // would be lost and the join would wait for ever.
        GSource* quit = g_idle_source_new();
        g_source_set_callback(
            quit,
            [](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            loop_, nullptr);
        g_source_attach(quit, context_);
        g_source_unref(quit);
        thread_.join();
        // Objects served here are dropped with the connection.
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }
    BusThread(const BusThread&) = delete;
    BusThread& operator=(const BusThread&) = delete;

    GDBusConnection* connection() const { return connection_; }
    std::string unique_name() const { return g_dbus_connection_get_unique_name(connection_); }

    // Closes the connection from its own thread, which then tells the
    // connection's listeners, as when the bus goes away.
    void close() {
        run([this] { g_dbus_connection_close_sync(connection_, nullptr, nullptr); });
    }

    // Runs `work` on the thread and waits for it.
    template <class Work>
    auto run(Work work) -> decltype(work()) {
        std::packaged_task<decltype(work())()> task(std::move(work));
        auto result = task.get_future();
        g_main_context_invoke_full(
            context_, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                (*static_cast<decltype(task)*>(data))();
                return G_SOURCE_REMOVE;
            },
            &task, nullptr);
        return result.get();
    }

private:
    std::thread thread_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* connection_ = nullptr;
};

// A method call's reply, or why there is none.
struct CallReply {
    GVariant* value = nullptr;
    std::string error;
    ~CallReply() {
        if (value) g_variant_unref(value);
    }
};

// Collects what a sink receives, from any thread.
class EventLog {
public:
    TrayEventSink sink() {
        return [this](TrayEvent event) {
            std::lock_guard lock(mutex_);
            events_.push_back(std::move(event));
        };
    }
    std::vector<TrayEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return events_.size();
    }
    bool wait_for(std::size_t count) const {
        return brund::test::wait_until([&] { return size() >= count; });
    }

private:
    mutable std::mutex mutex_;
    std::vector<TrayEvent> events_;
};

// A StatusNotifierWatcher of the test's own: it owns the watcher's name on a
// connection of its own and answers RegisterStatusNotifierItem from a script
// (accepting once the script is used up). Going away closes its connection.
class FakeWatcher {
public:
    struct Reply {
        std::string error_name;  // empty: accept
        std::string message;
    };

    explicit FakeWatcher(const std::string& address, std::deque<Reply> script = {})
        : bus_(std::make_unique<BusThread>(address)), script_(std::move(script)) {
        constexpr const char* xml = R"(<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
</interface></node>)";
        bus_->run([this] {
            GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
            static const GDBusInterfaceVTable vtable{&FakeWatcher::on_call, nullptr, nullptr, {}};
            g_dbus_connection_register_object(bus_->connection(), "/StatusNotifierWatcher",
                                              node->interfaces[0], &vtable, this, nullptr, nullptr);
            g_dbus_node_info_unref(node);
            GVariant* reply = g_dbus_connection_call_sync(
                bus_->connection(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u),
                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            guint32 answer = 0;
            if (reply) {
                g_variant_get(reply, "(u)", &answer);
                g_variant_unref(reply);
            }
            if (answer != 1) throw std::runtime_error("the watcher's name is not free");
        });
    }

    // Answers nothing more once it begins to go.
    ~FakeWatcher() { bus_.reset(); }
    FakeWatcher(const FakeWatcher&) = delete;
    FakeWatcher& operator=(const FakeWatcher&) = delete;

    std::string unique_name() const { return bus_->unique_name(); }

    // The arguments of the calls so far.
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::size_t call_count() const {
        std::lock_guard lock(mutex_);
        return calls_.size();
    }
    std::vector<std::chrono::steady_clock::time_point> call_times() const {
        std::lock_guard lock(mutex_);
        return times_;
    }

private:
    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<FakeWatcher*>(data);
        const gchar* service = nullptr;
        g_variant_get(parameters, "(&s)", &service);
        std::optional<Reply> reply;
        {
            std::lock_guard lock(self->mutex_);
            self->calls_.emplace_back(service);
            self->times_.push_back(std::chrono::steady_clock::now());
            if (!self->script_.empty()) {
                reply = std::move(self->script_.front());
                self->script_.pop_front();
            }
        }
        if (!reply || reply->error_name.empty()) {
            g_dbus_method_invocation_return_value(invocation, nullptr);
        } else {
            g_dbus_method_invocation_return_dbus_error(invocation, reply->error_name.c_str(),
                                                       reply->message.c_str());
        }
    }

    std::unique_ptr<BusThread> bus_;
    mutable std::mutex mutex_;
    std::deque<Reply> script_;
    std::vector<std::string> calls_;
    std::vector<std::chrono::steady_clock::time_point> times_;
};

// The bus of one test, in the test's own folder.
inline std::unique_ptr<brund::test::PrivateBus> start_private_bus() {
    return std::make_unique<brund::test::PrivateBus>(brund::test::test_folders_root() / "bus");
}

}  // namespace brund::desktop::test
