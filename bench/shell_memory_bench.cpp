// The memory of norv with its main window open and idle: the real norv
// program on a desktop of the benchmark's own, 2,000 meetings in its
// database, the proportional set size (PSS, /proc/<pid>/smaps_rollup) of
// norv and of every process below it, read a few seconds after the window
// became viewable; beside the same figure of a bare GTK + WebKitGTK program
// showing the start benchmark's page. One iteration each: the figures are
// the counters, in MB.
#include <benchmark/benchmark.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "shell_program_support.h"

// Last: Xlib defines macros (None, Status, Bool) that other headers use as names.
#include <X11/Xlib.h>

namespace {

using norv::bench::ProgramHome;

// How long the window stays open and idle before the reading.
constexpr auto idle_time = std::chrono::seconds(5);

// Whether a viewable window titled `title` (_NET_WM_NAME) is anywhere in the tree.
bool viewable(Display* display, ::Window window, const std::string& title) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), 0, 1024, False,
                               XInternAtom(display, "UTF8_STRING", False), &type, &format, &count, &after,
                               &data) == Success &&
            data) {
            const bool named = std::string(reinterpret_cast<const char*>(data), count) == title;
            XFree(data);
            if (named) return true;
        }
    }
    ::Window root = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return false;
    bool found = false;
    for (unsigned int i = 0; i < count && !found; ++i) found = viewable(display, children[i], title);
    if (children) XFree(children);
    return found;
}

void wait_for_window(const std::string& title) {
    Display* display = XOpenDisplay(norv::bench::desktop().display.name().c_str());
    if (!display) throw std::runtime_error("cannot open the benchmark's display");
    // Windows made and destroyed while the tree is read are no error here.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    const bool shown = brund::test::wait_until(
        [&] { return viewable(display, DefaultRootWindow(display), title); }, std::chrono::seconds(60));
    XCloseDisplay(display);
    if (!shown) throw std::runtime_error("no viewable window titled " + title);
}

constexpr double mb = 1024.0 * 1024.0;

void measure(benchmark::State& bench, const std::string& program, const std::string& title) {
    (void)norv::bench::desktop();
    ProgramHome home;
    for (auto _ : bench) {
        brund::Child child = home.start(program);
        wait_for_window(title);
        // The figure is of a window left alone for a while, not of its start.
        std::this_thread::sleep_for(idle_time);
        const auto memory = norv::bench::tree_memory(child.pid());
        const int foreign = norv::bench::foreign_webkit_processes(child.pid());
        norv::bench::stop(child);
        bench.counters["pss_total_mb"] = static_cast<double>(memory.total()) / mb;
        bench.counters["pss_program_mb"] = static_cast<double>(memory.program) / mb;
        bench.counters["pss_web_mb"] = static_cast<double>(memory.web) / mb;
        bench.counters["pss_network_mb"] = static_cast<double>(memory.network) / mb;
        bench.counters["pss_other_mb"] = static_cast<double>(memory.other) / mb;
        bench.counters["rss_total_mb"] = static_cast<double>(memory.rss) / mb;
        bench.counters["uss_total_mb"] = static_cast<double>(memory.uss) / mb;
        bench.counters["web_processes"] = memory.web_processes;
        // Not 0: the PSS and USS figures are lower than the program's alone.
        bench.counters["foreign_webkit"] = foreign;
    }
}

// The real norv program, its main window showing the front end it was built with.
void BM_NorvIdleMemory(benchmark::State& bench) {
    measure(bench, NORV_PROGRAM, "norv");
}
BENCHMARK(BM_NorvIdleMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

// The reference: the bare web view program with the start benchmark's page.
void BM_BareWebViewIdleMemory(benchmark::State& bench) {
    measure(bench, BARE_WEBVIEW_START, "bare web view");
}
BENCHMARK(BM_BareWebViewIdleMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
