// The companion service of one program: keeps the listener in step with the
// suite's on/off switch and with the pairings that need it, remembers its
// port and shares it with the other suite programs, and reports its status.
// All operations are coroutines on the runtime; file and credential-store
// work runs on its blocking pool.
//
// Lock order: the listener slot (an AsyncMutex, held across a whole start)
// before the state's own locks; `problem_mutex_` and `watch_mutex_` are held
// only for a copy or an assignment.
#pragma once

#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "brund-remote/companion_state.h"
#include "brund-remote/listener.h"
#include "brund-support/async_mutex.h"
#include "brund-support/runtime.h"

namespace brund::remote {

inline constexpr std::string_view listener_problem_text =
    "Der Rechner kann gerade keine Verbindungen annehmen. Prüfe Firewall und Netzwerk.";

struct CompanionServiceOptions {
    std::chrono::steady_clock::duration interval = std::chrono::seconds(5);
    // At least this often while the companion stays on.
    std::chrono::steady_clock::duration refresh_at_least = std::chrono::seconds(60);
    asio::ip::tcp::endpoint listen_address{asio::ip::address_v4::any(), 0};
    bool advertise = true;
    bool watch = true;
    MdnsResponderStart responder;
};

enum class PairingViewState : std::uint8_t { Waiting, Expired, Active };

struct PairingView {
    std::string id;
    PairingViewState state = PairingViewState::Waiting;
    std::optional<std::string> device_name;
    std::int64_t created_at = 0;
    std::int64_t expires_at = 0;
    std::optional<std::int64_t> claimed_at;
    std::optional<std::int64_t> last_seen_at;  // the latest of any program
    std::optional<std::string> claim_code;
    friend bool operator==(const PairingView&, const PairingView&) = default;
};

// "active" once claimed, else "expired" after expiresAt, else "waiting".
PairingView pairing_view_of(const SuitePairing& pairing, std::int64_t now);

struct ServiceStatus {
    bool enabled = false;
    bool listening = false;
    std::optional<std::uint16_t> port;
    std::optional<std::string> error;
    std::vector<PairingView> pairings;
    std::uint32_t received_this_session = 0;
};

class CompanionService : public std::enable_shared_from_this<CompanionService> {
public:
    static std::shared_ptr<CompanionService> create(std::shared_ptr<CompanionState> state,
                                                    CompanionServiceOptions options);

    const std::shared_ptr<CompanionState>& state() const { return state_; }

    // The switch applied: off stops the listener; on runs the one-time
    // preparation (once per process), a sharing round, then starts or stops
    // the listener as the pairings need it.
    Task<void> refresh();
    // Makes sure the watch loop runs; binds a listener unless one runs or
    // the companion is switched off.
    Task<void> start();
    // Stops the listener if one runs.
    Task<void> stop();
    Task<void> stop_if_unneeded();
    // Stops a listener that is not needed any more, then reports.
    Task<ServiceStatus> status_read();
    // The bound port of the running listener.
    Task<std::optional<std::uint16_t>> listening_port();
    std::optional<std::string> listener_problem() const;
    // For the quit: the watch loop ends, the listener stops, the port file
    // goes; the change callback is called. Waits for nothing else.
    Task<void> shutdown();

    // Starts the watch loop on the awaiting coroutine's runtime unless it
    // runs (or the options do not ask for it).
    void watch_ensure(const asio::any_io_executor& executor);

    bool switched_off() const { return !remote_enabled(state_->remote_folder()); }

private:
    CompanionService(std::shared_ptr<CompanionState> state, CompanionServiceOptions options)
        : state_(std::move(state)), options_(std::move(options)) {}

    struct Watch;
    Task<void> watch_loop(std::shared_ptr<Watch> watch);

    const std::shared_ptr<CompanionState> state_;
    const CompanionServiceOptions options_;
    AsyncMutex listener_mutex_;
    std::optional<ListenerHandle> listener_;  // GUARDED_BY(listener_mutex_)
    mutable std::mutex problem_mutex_;
    std::optional<std::string> problem_;  // GUARDED_BY(problem_mutex_)
    std::mutex watch_mutex_;
    std::shared_ptr<Watch> watch_;  // GUARDED_BY(watch_mutex_)
    std::atomic<bool> enabled_{false};
    std::atomic<bool> prepared_{false};
};

}  // namespace brund::remote
