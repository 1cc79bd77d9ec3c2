// Which peers count as being on the local network, and which of this
// computer's addresses a pairing offer names.
#pragma once

#include <asio/ip/address.hpp>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "brund-remote/pairing_offer.h"

namespace brund::remote {

// One IPv4 or IPv6 address of one interface, as the system lists it.
struct InterfaceEntry {
    std::string name;
    asio::ip::address address;
    asio::ip::address netmask;
    bool running = false;
    bool point_to_point = false;
};

// Read afresh on every call, in the system's order.
std::expected<std::vector<InterfaceEntry>, std::error_code> interface_list_read();

// Private, loopback, link-local and carrier-grade NAT ranges of IPv4; ::1,
// fc00::/7 and fe80::/10; IPv4-mapped IPv6 judged by its IPv4 address.
bool peer_is_local_address(const asio::ip::address& address);

// An IPv6 peer inside the subnet (a /48 or longer) of one of this computer's
// own IPv6 addresses on an interface that is not point-to-point.
bool peer_v6_on_local_subnet(const asio::ip::address& address, const std::vector<InterfaceEntry>& interfaces);
// The same over the system's list; false when it cannot be read.
bool peer_v6_on_local_subnet(const asio::ip::address& address);

struct AdvertisedAddress {
    std::uint32_t rank = 0;  // 0 is offered first
    SocketAddressV4 address;
    friend bool operator==(const AdvertisedAddress&, const AdvertisedAddress&) = default;
};

// Down, loopback, link-local, point-to-point, virtual and VPN interfaces.
bool interface_skipped(const InterfaceEntry& entry);

// Local IPv4 addresses only, ranked 192.x, 10.x, 172.x, then the rest.
std::optional<AdvertisedAddress> advertised_address_of(std::uint16_t port, const InterfaceEntry& entry);

// The entries that pass, in list order (the caller sorts by rank).
std::vector<AdvertisedAddress> advertised_local_addresses(const std::vector<InterfaceEntry>& interfaces,
                                                          std::uint16_t port);

// The offer's addresses for this computer: ranked, lowest first; none when
// the interface list cannot be read.
std::vector<SocketAddressV4> companion_lan_addresses(std::uint16_t port);

}  // namespace brund::remote
