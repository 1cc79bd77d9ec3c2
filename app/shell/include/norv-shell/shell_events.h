// Events from the program to the windows' pages. Any thread emits; one queue,
// drained on the main thread, keeps the order of emission for every window.
// A page still loading keeps its events until it is ready; a closed one
// drops them; a page that becomes ready also gets the latest snapshot.
#pragma once

#include <webkit2/webkit2.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "norv-app/state/events.h"

namespace norv::shell {

// The event every page draws from; the latest one is sent again to a page
// when it becomes ready.
inline constexpr std::string_view snapshot_event = "norv://snapshot";

class ShellEvents : public EventSink {
public:
    ShellEvents();
    ~ShellEvents() override;
    ShellEvents(const ShellEvents&) = delete;
    ShellEvents& operator=(const ShellEvents&) = delete;

    // To every window. `payload` is JSON text; it reaches the page's
    // listeners parsed. Any thread.
    std::expected<void, std::string> emit(std::string_view name, std::string_view payload) override;
    // To the window of `label` only (none: dropped). Any thread.
    std::expected<void, std::string> emit_to(std::string_view label, std::string_view name,
                                             std::string_view payload);

    // Main thread: the page view of window `label` gets events from now on,
    // until it is destroyed, held until its document is ready.
    void attach(std::string label, WebKitWebView* view);
    // Main thread: the view's documents say when they start (page_loading:
    // events are held from now on) and when they are ready (page_ready: the
    // load event, when their own scripts have run and listen). The page's
    // shim tells both through the bridge; WebKit's load signals reach this
    // process too late or too early against the page's own messages.
    void page_loading(WebKitWebView* view);
    void page_ready(WebKitWebView* view);

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace norv::shell
