// A tray item whose state changes 1,000 times a second for 10 s, served on
// a private bus and watched by a host of the bench's own: how many signal
// sets the host receives per change, and processor time as a share of one
// core: the whole process (instance, host and watcher), the instance's
// thread alone, and GLib's I/O thread.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "brund-desktop/tray_service.h"
#include "brund-test/temp_dir.h"
#include "bus_fixture.h"

namespace {

using namespace std::chrono_literals;
using brund::desktop::test::BusThread;
using brund::desktop::test::FakeWatcher;

double cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Processor seconds of the process's threads with this name so far.
double thread_cpu_seconds(const std::string& wanted) {
    double total = 0;
    const long ticks = ::sysconf(_SC_CLK_TCK);
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name != wanted) continue;
        std::ifstream stat(task.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // The fields after the name in parentheses; utime and stime are the 12th and 13th of them.
        std::istringstream rest(line.substr(line.rfind(')') + 2));
        std::string field;
        double utime = 0, stime = 0;
        for (int i = 1; i <= 13 && rest >> field; ++i) {
            if (i == 12) utime = std::stod(field);
            if (i == 13) stime = std::stod(field);
        }
        total += (utime + stime) / static_cast<double>(ticks);
    }
    return total;
}

struct PropertiesCounter {
    std::atomic<long> count{0};
};

// One tray service registered with a watcher of its own on a private bus.
struct RegisteredTray {
    RegisteredTray() {
        std::promise<void> registered;
        brund::desktop::SniServiceOptions options{
            .env = brund::Env::for_test({{"DBUS_SESSION_BUS_ADDRESS", bus.address()}}),
            .initial_state = {},
            .initial_menu = {},
            .sink = {},
            .attempt = 1,
            .on_outcome = [&](std::uint64_t, brund::desktop::SniOutcome) { registered.set_value(); },
            .instance_counter = &instances,
        };
        sender.emplace(brund::desktop::start_sni_service(std::move(options)));
        registered.get_future().wait();
    }

    brund::test::TempDir folder;
    brund::test::PrivateBus bus{folder.path() / "bus"};
    FakeWatcher watcher{bus.address()};
    std::atomic<std::uint32_t> instances{0};
    std::optional<decltype(brund::desktop::start_sni_service(
        std::declval<brund::desktop::SniServiceOptions>()))>
        sender;
};

void BM_TrayStateChanges(benchmark::State& state) {
    RegisteredTray tray;
    auto& bus = tray.bus;
    auto& sender = *tray.sender;
    const std::string name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";

    // PropertiesChanged closes every signal set.
    BusThread host(bus.address());
    PropertiesCounter sets;
    host.run([&] {
        g_dbus_connection_signal_subscribe(
            host.connection(), name.c_str(), "org.freedesktop.DBus.Properties", "PropertiesChanged", nullptr,
            nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
               gpointer data) { ++static_cast<PropertiesCounter*>(data)->count; },
            &sets, nullptr);
    });

    long changes = 0;
    double cpu = 0, wall = 0, service_cpu = 0, worker_cpu = 0;
    for (auto _ : state) {
        const double cpu_before = cpu_seconds();
        const double service_before = thread_cpu_seconds("norv-sni");
        const double worker_before = thread_cpu_seconds("gdbus");
        const auto start = std::chrono::steady_clock::now();
        for (int tick = 0; tick < 10'000; ++tick) {
            brund::desktop::SniItemState next;
            next.title = "norv " + std::to_string(tick % 2);
            next.status =
                tick % 2 ? brund::desktop::SniStatus::NeedsAttention : brund::desktop::SniStatus::Active;
            sender->send(brund::desktop::TrayUpdate{brund::desktop::TrayUpdate::State{std::move(next)}});
            ++changes;
            std::this_thread::sleep_until(start + (tick + 1) * 1ms);
        }
        brund::test::wait_until([&] { return sets.count >= changes; }, 10s);
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpu += cpu_seconds() - cpu_before;
        service_cpu += thread_cpu_seconds("norv-sni") - service_before;
        worker_cpu += thread_cpu_seconds("gdbus") - worker_before;
    }
    sender->stop(1s);
    state.counters["changes"] = static_cast<double>(changes);
    state.counters["sets_per_change"] = static_cast<double>(sets.count) / static_cast<double>(changes);
    state.counters["cpu_percent_of_core"] = 100.0 * cpu / wall;
    // The service's own thread; GLib's one I/O thread carries every
    // connection of the process, the host's too.
    state.counters["service_thread_percent"] = 100.0 * service_cpu / wall;
    state.counters["gdbus_io_thread_percent"] = 100.0 * worker_cpu / wall;
}
BENCHMARK(BM_TrayStateChanges)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The registered item left alone for 10 s, as while nothing records: what
// the tray costs the process when nothing changes.
void BM_TrayIdle(benchmark::State& state) {
    RegisteredTray tray;
    auto& sender = *tray.sender;

    double service_cpu = 0, worker_cpu = 0, cpu = 0, wall = 0;
    for (auto _ : state) {
        const double cpu_before = cpu_seconds();
        const double service_before = thread_cpu_seconds("norv-sni");
        const double worker_before = thread_cpu_seconds("gdbus");
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(10s);
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpu += cpu_seconds() - cpu_before;
        service_cpu += thread_cpu_seconds("norv-sni") - service_before;
        worker_cpu += thread_cpu_seconds("gdbus") - worker_before;
    }
    sender->stop(1s);
    state.counters["service_thread_percent"] = 100.0 * service_cpu / wall;
    state.counters["gdbus_io_thread_percent"] = 100.0 * worker_cpu / wall;
    state.counters["cpu_percent_of_core"] = 100.0 * cpu / wall;
}
BENCHMARK(BM_TrayIdle)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
