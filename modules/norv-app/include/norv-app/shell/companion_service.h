// What the companion commands drive of the phone companion service: its
// state (loaded once per process), the pending pairings in the credential
// store and the pairing files, the listener and its addresses, and the
// status the settings page shows. The companion's listener, pairing store
// and shared pairings implement it; the commands only order the steps.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "brund-remote/pairing_offer.h"
#include "brund-support/runtime.h"
#include "norv-core/app_results.h"

namespace norv {

class CompanionService {
public:
    virtual ~CompanionService() = default;

    // The suite's companion folder (it holds the "disabled" switch); none
    // when the service has none.
    virtual std::optional<std::filesystem::path> companion_folder() const = 0;
    // Whether the suite's switch applies to this service.
    virtual bool honours_switch() const = 0;
    // The companion state, loaded on the first call and kept; its failure
    // text ("The Brund Remote pairings could not be read.") on every call.
    virtual std::expected<void, std::string> load_state() = 0;
    // Stops the service when switched off or idle, then reports.
    virtual brund::Task<CompanionStatus> status_read() = 0;

    // The service clock, Unix seconds.
    virtual std::int64_t now() const = 0;
    virtual std::string display_name() const = 0;
    virtual brund::remote::RemoteApp own_app() const = 0;

    // The offer's key and record into the credential store and the pairing
    // files; the failure's text.
    virtual brund::Task<std::expected<void, std::string>> store_pending(
        const brund::remote::PendingPairing& offer, std::string hex_id) = 0;
    virtual brund::Task<void> discard_pending(std::string hex_id) = 0;
    virtual brund::Task<std::expected<void, std::string>> revoke(std::string id) = 0;

    // Starts the listener and its advertisement; logs its own failures.
    virtual brund::Task<void> start() = 0;
    // Stops them unless a pairing is still live.
    virtual brund::Task<void> stop_if_idle() = 0;
    // Under the service's lock: no listener, none; else the addresses the
    // phone is offered with the listener's port.
    virtual brund::Task<std::vector<brund::remote::SocketAddressV4>> offered_addresses() = 0;
    // Called after a pairing was removed.
    virtual void notify_changed() = 0;

    // The start of the background services: loads the state, applies the
    // switch once and starts the watch loop. Returns at once.
    virtual void launch() {}
    // The quit's step: the watch loop, the listener and its port file go.
    virtual brund::Task<void> shutdown() { co_return; }
};

// The service's switch applies and the companion folder holds "disabled".
bool companion_switched_off(const CompanionService& service);

}  // namespace norv
