// Closing a desktop-portal session that the RemoteDesktop typing set-up made
// but will not use, so the portal does not keep it open for the program's
// lifetime. The bus connection comes in as an interface; the window shell's
// GDBus connection is the real one.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "brund-support/runtime.h"

namespace norv {

inline constexpr std::string_view portal_bus_name = "org.freedesktop.portal.Desktop";
inline constexpr std::string_view portal_session_interface = "org.freedesktop.portal.Session";

// One method call without arguments.
struct BusMethodCall {
    std::string destination;
    std::string path;
    std::string interface;
    std::string member;
    friend bool operator==(const BusMethodCall&, const BusMethodCall&) = default;
};

// The caller's session-bus connection.
class SessionBus {
public:
    virtual ~SessionBus() = default;
    // Ends when the reply or the error reply has arrived (or the connection
    // failed); the error is the bus's text.
    virtual brund::Task<std::expected<void, std::string>> call(BusMethodCall call) = 0;
};

// Asks the portal to close the session at `session_handle` (the object path
// CreateSession gave) and waits for the answer, whatever it is: a missing
// portal, a closed connection or a session already gone changes nothing for
// the set-up, which reports its own failure afterwards. Holds the connection
// until then.
brund::Task<void> close_portal_session(std::shared_ptr<SessionBus> bus, std::string session_handle);

}  // namespace norv
