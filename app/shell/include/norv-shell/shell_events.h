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
    // held until its first load finishes, until it is destroyed.
    void attach(std::string label, WebKitWebView* view);

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace norv::shell
