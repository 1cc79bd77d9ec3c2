// The TCP endpoint paired phones reach: binding (dual stack where IPv6 is
// there), the mDNS announcement of the bound port, and the accept loop that
// admits local peers within the connection limits and runs one session task
// per connection.
#pragma once

#include <asio/ip/tcp.hpp>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "brund-remote/mdns.h"
#include "brund-remote/session.h"
#include "brund-support/runtime.h"

namespace brund::remote {

inline constexpr std::size_t listener_connection_limit = 16;
inline constexpr std::size_t listener_per_address_limit = 4;

struct ListenerError {
    enum class Kind : std::uint8_t { Bind, Discovery };
    Kind kind = Kind::Bind;
    std::string text;  // the system's error text, or the responder's

    // "could not open the port: {}" or "local network discovery: {}".
    std::string message() const;
};

// Open connections per peer address; an entry exists only above zero.
struct PeerCounts {
    std::mutex mutex;
    std::map<asio::ip::address, std::size_t> counts;  // GUARDED_BY(mutex)
};

struct ConnectionSlot {
    asio::ip::tcp::endpoint peer;
    std::shared_ptr<PeerCounts> counts;
};

// Counts the peer's address down once; nothing when it has no entry.
void peer_connection_slot_release(const ConnectionSlot& slot);

// [::]:port with IPV6_V6ONLY off, so IPv4 peers arrive IPv4-mapped.
std::expected<asio::ip::tcp::acceptor, std::error_code> bind_dual_stack_listener(
    const asio::any_io_executor& executor, std::uint16_t port);

// Local by peer_is_local_address, or on one of this computer's IPv6 subnets.
bool peer_admitted(const asio::ip::address& address);

struct ListenerShared;

// One running listener. Releasing it stops accepting, ends every open
// connection of it, then withdraws the advertisement; it waits for none of
// them to finish.
class ListenerHandle {
public:
    // Empty: no listener.
    ListenerHandle() = default;
    ListenerHandle(ListenerHandle&&) noexcept = default;
    ListenerHandle& operator=(ListenerHandle&&) noexcept;
    ListenerHandle(const ListenerHandle&) = delete;
    ListenerHandle& operator=(const ListenerHandle&) = delete;
    ~ListenerHandle() { release(); }

    const asio::ip::tcp::endpoint& local_address() const { return local_address_; }
    const std::optional<MdnsAdvertisement>& advertisement() const { return advertisement_; }
    // Admitted connections whose task has not ended yet.
    std::size_t connections_open() const;

private:
    friend Task<std::expected<ListenerHandle, ListenerError>> listener_bind(Env, asio::ip::tcp::endpoint,
                                                                            std::shared_ptr<CompanionHost>,
                                                                            std::shared_ptr<const SessionEnd>,
                                                                            bool, MdnsResponderStart);
    void release();

    std::optional<MdnsAdvertisement> advertisement_;
    asio::ip::tcp::endpoint local_address_;
    std::shared_ptr<ListenerShared> accept_task_;
};

// Binds `address` (0.0.0.0 tries [::] dual stack first), announces the
// bound port through `responder` when `advertise` is set, then accepts on
// the runtime of the awaiting coroutine. Sessions get `host` and report to
// `on_session_end`.
Task<std::expected<ListenerHandle, ListenerError>> listener_bind(
    Env env, asio::ip::tcp::endpoint address, std::shared_ptr<CompanionHost> host,
    std::shared_ptr<const SessionEnd> on_session_end, bool advertise, MdnsResponderStart responder);

}  // namespace brund::remote
