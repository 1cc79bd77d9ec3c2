// The tray host and StatusNotifierWatcher of tray_updates_bench, in a
// process of their own so that the bench's processor time is the tray's.
//
//   tray-updates-host <bus address> <item's bus name>
//
// Takes the watcher's name and counts the item's PropertiesChanged, then
// writes "ready". Each line "wait N" on standard input is answered, once N
// sets have come (or 10 s have passed), with one line: the sets so far and
// this process's processor seconds so far. Ends at the end of its input.
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

#include "bus_fixture.h"

namespace {

using brund::desktop::test::BusThread;
using brund::desktop::test::FakeWatcher;

double cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: tray-updates-host <bus address> <item's bus name>\n";
        return 2;
    }
    const std::string address = argv[1];
    const std::string item_name = argv[2];

    FakeWatcher watcher(address);
    BusThread host(address);
    std::atomic<long> sets{0};
    host.run([&] {
        g_dbus_connection_signal_subscribe(
            host.connection(), item_name.c_str(), "org.freedesktop.DBus.Properties", "PropertiesChanged",
            nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
               gpointer data) { ++*static_cast<std::atomic<long>*>(data); },
            &sets, nullptr);
        // A round trip to the bus: the match rule is in place once it returns.
        GVariant* reply = g_dbus_connection_call_sync(
            host.connection(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "GetId", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (reply) g_variant_unref(reply);
    });
    std::cout << "ready" << std::endl;

    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.rfind("wait ", 0) != 0) continue;
        const long wanted = std::stol(line.substr(5));
        brund::test::wait_until([&] { return sets.load() >= wanted; }, std::chrono::seconds(10));
        std::cout << sets.load() << ' ' << cpu_seconds() << std::endl;
    }
    return 0;
}
