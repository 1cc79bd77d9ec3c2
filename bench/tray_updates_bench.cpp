// A tray item whose state changes 1,000 times a second for 10 s, served on
// a private bus and watched by a host of the bench's own in a child process
// (with the watcher): how many signal sets the host receives per change, and
// processor time as a share of one core: the tray's process, its service
// thread and GLib's I/O thread within it, and the host's process. References:
// the same three signals per change sent by GDBus alone, and the pacing with
// a thread woken per change that sends nothing.
#include <benchmark/benchmark.h>
#include <gio/gio.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "brund-desktop/tray_service.h"
#include "brund-test/desktop_session.h"
#include "brund-test/temp_dir.h"
#include "brund-test/wait.h"

namespace {

using namespace std::chrono_literals;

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

// The host and the watcher (tray_updates/tray_host.cpp), counting the
// item's PropertiesChanged in a process of their own.
class HostProcess {
public:
    HostProcess(const std::string& address, const std::string& item_name)
        : daemon_(options(address, item_name)) {
        if (brund::test::read_line(daemon_.child().output().get(), 20s) != "ready") {
            throw std::runtime_error("the host did not start");
        }
    }

    struct Reading {
        long sets = 0;
        double cpu_seconds = 0;
    };
    // Once `sets` signal sets have come, or after 10 s.
    Reading wait_for(long sets) {
        const std::string line = "wait " + std::to_string(sets) + "\n";
        if (::write(daemon_.child().input().get(), line.data(), line.size()) !=
            static_cast<ssize_t>(line.size())) {
            throw std::runtime_error("the host is gone");
        }
        std::istringstream answer(brund::test::read_line(daemon_.child().output().get(), 20s));
        Reading reading;
        answer >> reading.sets >> reading.cpu_seconds;
        return reading;
    }

private:
    static brund::SpawnOptions options(const std::string& address, const std::string& item_name) {
        brund::SpawnOptions options;
        options.program = TRAY_UPDATES_HOST;
        options.arguments = {address, item_name};
        options.environment = {"PATH=/usr/bin:/bin"};
        options.input = brund::Stdio::pipe();
        options.output = brund::Stdio::pipe();
        return options;
    }

    brund::test::TestDaemon daemon_;
};

// One tray service registered with the host's watcher on a private bus.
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
    // The service's first instance takes this name.
    HostProcess host{bus.address(), "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1"};
    std::atomic<std::uint32_t> instances{0};
    std::optional<decltype(brund::desktop::start_sni_service(
        std::declval<brund::desktop::SniServiceOptions>()))>
        sender;
};

// Processor seconds of a run: the process, the thread that sends, GLib's
// I/O thread and the host's process.
struct Spent {
    double process, sender, io, host;
};

void report(benchmark::State& state, long changes, long sets, double wall, Spent spent) {
    state.counters["changes"] = static_cast<double>(changes);
    state.counters["sets_per_change"] = static_cast<double>(sets) / static_cast<double>(changes);
    state.counters["cpu_percent_of_core"] = 100.0 * spent.process / wall;
    state.counters["service_thread_percent"] = 100.0 * spent.sender / wall;
    state.counters["gdbus_io_thread_percent"] = 100.0 * spent.io / wall;
    state.counters["host_percent_of_core"] = 100.0 * spent.host / wall;
}

void BM_TrayStateChanges(benchmark::State& state) {
    RegisteredTray tray;
    auto& sender = *tray.sender;

    long changes = 0, sets = 0;
    double cpu = 0, wall = 0, service_cpu = 0, worker_cpu = 0, host_cpu = 0;
    for (auto _ : state) {
        const double host_before = tray.host.wait_for(changes).cpu_seconds;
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
        // PropertiesChanged closes every signal set.
        const auto received = tray.host.wait_for(changes);
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpu += cpu_seconds() - cpu_before;
        service_cpu += thread_cpu_seconds("norv-sni") - service_before;
        worker_cpu += thread_cpu_seconds("gdbus") - worker_before;
        host_cpu += received.cpu_seconds - host_before;
        sets = received.sets;
    }
    sender->stop(1s);
    // The tray's process: the service, GLib's I/O thread and the bench's
    // pacing; the host and the watcher are not in it.
    report(state, changes, sets, wall, {cpu, service_cpu, worker_cpu, host_cpu});
}
BENCHMARK(BM_TrayStateChanges)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// What GDBus alone costs for the same signals: a thread of its own, woken
// for each change as the service's thread is, sends NewTitle, NewStatus and
// PropertiesChanged with g_dbus_connection_emit_signal under the item's name.
class BareEmitter {
public:
    // Without `emit`, the thread is woken for each change and sends nothing:
    // the floor of the pacing and the wake-ups alone.
    explicit BareEmitter(const std::string& address, const std::string& name, bool emit = true)
        : emit_(emit) {
        std::promise<void> ready;
        thread_ = std::thread([&] {
            ::pthread_setname_np(::pthread_self(), "bare-emitter");
            context_ = g_main_context_new();
            loop_ = g_main_loop_new(context_, FALSE);
            g_main_context_push_thread_default(context_);
            connection_ = g_dbus_connection_new_for_address_sync(
                address.c_str(),
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, nullptr);
            GVariant* reply = g_dbus_connection_call_sync(
                connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "RequestName", g_variant_new("(su)", name.c_str(), 4u), G_VARIANT_TYPE("(u)"),
                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            if (reply) g_variant_unref(reply);
            ready.set_value();
            g_main_loop_run(loop_);
            g_dbus_connection_close_sync(connection_, nullptr, nullptr);
            g_object_unref(connection_);
            g_main_context_pop_thread_default(context_);
        });
        ready.get_future().wait();
    }
    ~BareEmitter() {
        g_main_context_invoke(
            context_,
            [](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            loop_);
        thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }

    // Sends the signals of change `tick` on the emitter's thread, without waiting.
    void change(int tick) {
        g_main_context_invoke_full(
            context_, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                auto* call = static_cast<Call*>(data);
                if (!call->self->emit_) return G_SOURCE_REMOVE;
                GDBusConnection* connection = call->self->connection_;
                const bool attention = call->tick % 2 != 0;
                const char* path = "/StatusNotifierItem";
                const char* item = "org.kde.StatusNotifierItem";
                g_dbus_connection_emit_signal(connection, nullptr, path, item, "NewTitle", nullptr, nullptr);
                g_dbus_connection_emit_signal(connection, nullptr, path, item, "NewStatus",
                                              g_variant_new("(s)", attention ? "NeedsAttention" : "Active"),
                                              nullptr);
                const char* names[] = {"Title", "Status"};
                g_dbus_connection_emit_signal(
                    connection, nullptr, path, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                    g_variant_new("(sa{sv}@as)", item, nullptr, g_variant_new_strv(names, 2)), nullptr);
                return G_SOURCE_REMOVE;
            },
            new Call{this, tick}, [](gpointer data) { delete static_cast<Call*>(data); });
    }

private:
    struct Call {
        BareEmitter* self;
        int tick;
    };
    const bool emit_;
    std::thread thread_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* connection_ = nullptr;
};

// The reference runs: with `emit` the three signals per change, without it
// only the pacing and a wake-up of the emitter's thread per change.
void bare_state_changes(benchmark::State& state, bool emit) {
    brund::test::TempDir folder;
    brund::test::PrivateBus bus{folder.path() / "bus"};
    const std::string name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
    HostProcess host{bus.address(), name};
    BareEmitter emitter(bus.address(), name, emit);

    long changes = 0, sets = 0;
    double cpu = 0, wall = 0, emitter_cpu = 0, worker_cpu = 0, host_cpu = 0;
    for (auto _ : state) {
        const double host_before = host.wait_for(emit ? changes : 0).cpu_seconds;
        const double cpu_before = cpu_seconds();
        const double emitter_before = thread_cpu_seconds("bare-emitter");
        const double worker_before = thread_cpu_seconds("gdbus");
        const auto start = std::chrono::steady_clock::now();
        for (int tick = 0; tick < 10'000; ++tick) {
            emitter.change(tick);
            ++changes;
            std::this_thread::sleep_until(start + (tick + 1) * 1ms);
        }
        const auto received = host.wait_for(emit ? changes : 0);
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpu += cpu_seconds() - cpu_before;
        emitter_cpu += thread_cpu_seconds("bare-emitter") - emitter_before;
        worker_cpu += thread_cpu_seconds("gdbus") - worker_before;
        host_cpu += received.cpu_seconds - host_before;
        sets = received.sets;
    }
    // The emitter's thread, in the place of the service's.
    report(state, changes, sets, wall, {cpu, emitter_cpu, worker_cpu, host_cpu});
}

void BM_GDBusAloneStateChanges(benchmark::State& state) {
    bare_state_changes(state, true);
}
BENCHMARK(BM_GDBusAloneStateChanges)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_PacingAloneStateChanges(benchmark::State& state) {
    bare_state_changes(state, false);
}
BENCHMARK(BM_PacingAloneStateChanges)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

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
