// A grabbed shortcut key pressed through XTEST until its handler runs: the
// X11 global-shortcut facility (its listening thread, the match and the
// handler call), beside a bare Xlib client that holds a grab of its own and
// reads the press itself. Both on a private virtual display. The goal for
// the facility is well under 5 ms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "brund-test/desktop_session.h"
#include "norv-shell/x11_shortcuts.h"

// Last: Xlib's macros (None, Bool…) would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using Clock = std::chrono::steady_clock;

class XClient {
public:
    explicit XClient(const std::string& name) : x(XOpenDisplay(name.c_str())) {
        if (!x) throw std::runtime_error("cannot open the benchmark's display");
    }
    ~XClient() { XCloseDisplay(x); }
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;
    void key(KeySym keysym, bool down) {
        XTestFakeKeyEvent(x, XKeysymToKeycode(x, keysym), down, CurrentTime);
        XFlush(x);
    }
    Display* x;
};

// Counts the handler's presses and releases and lets the benchmark wait for the next.
struct Seen {
    std::mutex mutex;
    std::condition_variable changed;
    int events = 0;
    void wait_beyond(int count) {
        std::unique_lock lock(mutex);
        if (!changed.wait_for(lock, std::chrono::seconds(5), [&] { return events > count; }))
            throw std::runtime_error("the shortcut's handler was not called");
    }
};

void BM_FacilityPressToHandler(benchmark::State& state) {
    brund::test::VirtualDisplay display;
    norv::shell::X11GlobalShortcuts keys(brund::Env::for_test({{"DISPLAY", display.name()}}));
    Seen seen;
    auto registered = keys.register_accelerator("F7", [&seen](norv::ShortcutKeyEvent) {
        std::lock_guard lock(seen.mutex);
        ++seen.events;
        seen.changed.notify_all();
    });
    if (!registered) throw std::runtime_error(registered.error());
    XClient keyboard(display.name());
    for (auto _ : state) {
        int before = 0;
        {
            std::lock_guard lock(seen.mutex);
            before = seen.events;
        }
        const Clock::time_point start = Clock::now();
        keyboard.key(XK_F7, true);
        seen.wait_beyond(before);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        keyboard.key(XK_F7, false);
        seen.wait_beyond(before + 1);
    }
    keys.stop();
}
BENCHMARK(BM_FacilityPressToHandler)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);

void BM_BareClientPressToEvent(benchmark::State& state) {
    brund::test::VirtualDisplay display;
    XClient grabber(display.name());
    XGrabKey(grabber.x, XKeysymToKeycode(grabber.x, XK_F8), 0, DefaultRootWindow(grabber.x), True,
             GrabModeAsync, GrabModeAsync);
    XSync(grabber.x, False);
    XClient keyboard(display.name());
    auto next_key_event = [&] {
        XEvent event;
        do XNextEvent(grabber.x, &event);
        while (event.type != KeyPress && event.type != KeyRelease);
    };
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        keyboard.key(XK_F8, true);
        next_key_event();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        keyboard.key(XK_F8, false);
        next_key_event();
    }
}
BENCHMARK(BM_BareClientPressToEvent)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace
