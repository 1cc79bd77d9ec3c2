/*
 * Asks a portal session to close and drops the answer; by-value parameters keep the bus alive
 * across the wait.
 */
#include "norv-core/portal_session.h"

namespace norv {

brund::Task<void> close_portal_session(std::shared_ptr<SessionBus> bus, std::string session_handle) {
    BusMethodCall close{std::string(portal_bus_name), std::move(session_handle),
                        std::string(portal_session_interface), "Close"};
    auto answer = co_await bus->call(std::move(close));
    (void)answer;
}

}  // namespace norv
