// A desktop session of the tests' own: a private session bus and a virtual
// X display, each started by the test and gone with it (also when it
// aborts). Nothing here reaches the user's bus or screen.
#pragma once

#include <gio/gio.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "brund-support/spawn.h"
#include "brund-test/temp_dir.h"
#include "brund-test/wait.h"

namespace brund::test {

// One line from `fd`, waiting at most `limit` for it.
inline std::string read_line(int fd, std::chrono::milliseconds limit) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) throw std::runtime_error("no line in time; got: " + line);
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n <= 0) throw std::runtime_error("the stream ended before a line; got: " + line);
        if (c == '\n') return line;
        line.push_back(c);
    }
}

// A program run beside the test: gone with the test, also when it aborts
// (its death signal), and asked to end and reaped when the object goes.
class TestDaemon {
public:
    explicit TestDaemon(brund::SpawnOptions options) {
        options.death_signal = SIGKILL;
        auto started = brund::spawn(options);
        if (!started) throw std::runtime_error(started.error().message());
        child_.emplace(std::move(*started));
    }
    ~TestDaemon() {
        (void)child_->kill(SIGTERM);
        (void)child_->wait();
    }
    TestDaemon(const TestDaemon&) = delete;
    TestDaemon& operator=(const TestDaemon&) = delete;

    brund::Child& child() { return *child_; }

private:
    std::optional<brund::Child> child_;
};

// dbus-daemon with a configuration of its own: anyone may own any name, and
// no service files, so nothing is started on demand (a bus without a
// provider stays without one). It becomes this process's session bus: one
// per test, as every test runs in a process of its own.
class PrivateBus {
public:
    explicit PrivateBus(const std::filesystem::path& folder) {
        std::filesystem::create_directories(folder);
        const auto config = folder / "bus.conf";
        brund::test::write_file(
            config, R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)" + folder.string() +
                        R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
        brund::SpawnOptions options;
        options.program = "/usr/bin/dbus-daemon";
        options.arguments = {"--config-file=" + config.string(), "--nofork", "--print-address=1"};
        options.environment = {"PATH=/usr/bin:/bin"};
        options.output = brund::Stdio::pipe();
        options.error_output = brund::Stdio::null();
        daemon_.emplace(std::move(options));
        // Printed once the bus listens.
        address_ = read_line(daemon_->child().output().get(), std::chrono::seconds(20));
        // libsecret finds the session bus the way GLib does, in this
        // process's environment. The bus ends before the process does, which
        // must not end the test with it.
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
        connection_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (!connection_) throw std::runtime_error("cannot connect to the test bus");
        g_dbus_connection_set_exit_on_close(connection_, FALSE);
    }
    ~PrivateBus() {
        if (connection_) g_object_unref(connection_);
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    const std::string& address() const { return address_; }

    bool has_owner(const char* name) {
        GVariant* reply = g_dbus_connection_call_sync(
            connection(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000,
            nullptr, nullptr);
        if (!reply) return false;
        gboolean owned = FALSE;
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
        return owned != FALSE;
    }

    // Waits, by asking the bus, until `name` has an owner.
    void wait_for_owner(const char* name) {
        if (!brund::test::wait_until([&] { return has_owner(name); })) {
            throw std::runtime_error(std::string("nobody took ") + name);
        }
    }

    // A method call on the bus; the reply or why there is none.
    GVariant* call(const char* destination, const char* path, const char* interface, const char* method,
                   GVariant* parameters, std::string* error_text = nullptr) {
        GError* error = nullptr;
        GVariant* reply =
            g_dbus_connection_call_sync(connection(), destination, path, interface, method, parameters,
                                        nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        if (error) {
            if (error_text) *error_text = error->message;
            g_error_free(error);
        }
        return reply;
    }

private:
    GDBusConnection* connection() { return connection_; }

    std::optional<TestDaemon> daemon_;
    std::string address_;
    GDBusConnection* connection_ = nullptr;
};

// Xvfb on a display number it picks itself (-displayfd), so tests running at
// once never share one; no TCP, no access control file needed for a local
// socket. It becomes this process's display (DISPLAY), which GTK reads at
// gtk_init. Wayland is kept out so GDK takes the X11 back end.
class VirtualDisplay {
public:
    // `extra_arguments` go to Xvfb as well, e.g. "-extension", "XTEST" to
    // leave an extension out.
    explicit VirtualDisplay(std::string screen = "1280x800x24",
                            std::vector<std::string> extra_arguments = {}) {
        brund::SpawnOptions options;
        options.program = "/usr/bin/Xvfb";
        options.arguments = {"-displayfd", "1", "-nolisten",       "tcp",
                             "-screen",    "0", std::move(screen), "-noreset"};
        options.arguments.insert(options.arguments.end(), extra_arguments.begin(), extra_arguments.end());
        options.environment = {"PATH=/usr/bin:/bin"};
        options.output = brund::Stdio::pipe();
        options.error_output = brund::Stdio::null();
        server_.emplace(std::move(options));
        // Written once the server accepts connections.
        // Appended: GCC 12 at -O3 reports a false overlap (-Wrestrict) in ":" + text.
        name_ = ":";
        name_ += read_line(server_->child().output().get(), std::chrono::seconds(30));
        ::setenv("DISPLAY", name_.c_str(), 1);
        ::unsetenv("WAYLAND_DISPLAY");
        ::setenv("GDK_BACKEND", "x11", 1);
    }
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // ":N"
    const std::string& name() const { return name_; }

private:
    std::optional<TestDaemon> server_;
    std::string name_;
};

// Both, for tests of windows: the bus first, as GTK and WebKit connect to it
// when they start.
struct DesktopSession {
    explicit DesktopSession(const std::filesystem::path& folder) : bus(folder / "bus") {}
    PrivateBus bus;
    VirtualDisplay display;
};

}  // namespace brund::test
