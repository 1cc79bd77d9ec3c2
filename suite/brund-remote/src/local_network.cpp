/*
 * Reads the machine's network interfaces and uses them to judge whether a peer address is local
 * and which IPv4 addresses to offer to peers. interface_list_read turns the system's list into
 * InterfaceEntry values, and the skipping, ranking and subnet checks work on those values alone,
 * so a list made by hand can drive them as well. companion_lan_addresses runs the whole chain:
 * read, skip, rank, sort, then drop the ranks. Nothing is cached, so a call that needs the
 * system's list reads it afresh.
 */
#include "brund-remote/local_network.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

namespace brund::remote {
namespace {

using asio::ip::address_v4;
using asio::ip::address_v6;

// Gives nothing for a null pointer or for a family other than IPv4 and IPv6, which is how
// link-layer entries of the system list fall out. The bytes are copied as they lie, since both
// sides hold them in network order.
std::optional<asio::ip::address> address_of(const sockaddr* raw) {
    if (raw == nullptr) return std::nullopt;
    if (raw->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(raw);
        address_v4::bytes_type bytes;
        std::memcpy(bytes.data(), &in->sin_addr, 4);
        return address_v4(bytes);
    }
    if (raw->sa_family == AF_INET6) {
        const auto* in = reinterpret_cast<const sockaddr_in6*>(raw);
        address_v6::bytes_type bytes;
        std::memcpy(bytes.data(), &in->sin6_addr, 16);
        return address_v6(bytes, in->sin6_scope_id);
    }
    return std::nullopt;
}

bool v4_local(const address_v4::bytes_type& b) {
    return b[0] == 10 || b[0] == 127 || (b[0] == 172 && (b[1] & 0xf0) == 16) ||
           (b[0] == 192 && b[1] == 168) || (b[0] == 169 && b[1] == 254) ||
           (b[0] == 100 && (b[1] & 0xc0) == 64);
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Compared with the start of a lower-cased interface name, so entries must be lower case. "br-"
// leaves br0 alone, and "bridge1" catches bridge100 but not bridge0.
constexpr std::array<std::string_view, 22> virtual_prefixes = {
    "docker",  "veth",      "br-", "virbr",  "vmnet", "vbox",    "virtualbox", "vmware",
    "utun",    "tailscale", "zt",  "podman", "cni",   "flannel", "lxdbr",      "incusbr",
    "bridge1", "tun",       "tap", "wg",     "ppp",   "ipsec"};
constexpr std::array<std::string_view, 7> vpn_words = {"wireguard",   "openvpn",        "vpn", "nordlynx",
                                                       "tap-windows", "default switch", "wsl"};

}  // namespace

std::expected<std::vector<InterfaceEntry>, std::error_code> interface_list_read() {
    ifaddrs* raw = nullptr;
    if (getifaddrs(&raw) != 0) return std::unexpected(std::error_code(errno, std::system_category()));
    std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> list(raw, &freeifaddrs);
    std::vector<InterfaceEntry> out;
    for (const ifaddrs* it = raw; it != nullptr; it = it->ifa_next) {
        auto address = address_of(it->ifa_addr);
        if (!address) continue;
        InterfaceEntry entry;
        entry.name = it->ifa_name != nullptr ? it->ifa_name : "";
        entry.address = *address;
        // Without a readable netmask the entry gets an all-zero one of the address's own family.
        // The subnet check below refuses such a mask.
        if (auto mask = address_of(it->ifa_netmask)) {
            entry.netmask = *mask;
        } else if (address->is_v6()) {
            entry.netmask = address_v6();
        } else {
            entry.netmask = address_v4();
        }
        entry.running = (it->ifa_flags & IFF_RUNNING) != 0;
        entry.point_to_point = (it->ifa_flags & IFF_POINTOPOINT) != 0;
        out.push_back(std::move(entry));
    }
    return out;
}

bool peer_is_local_address(const asio::ip::address& address) {
    if (address.is_v4()) return v4_local(address.to_v4().to_bytes());
    const address_v6 v6 = address.to_v6();
    if (v6.is_v4_mapped()) return v4_local(asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_bytes());
    if (v6.is_loopback()) return true;
    const auto b = v6.to_bytes();
    return (b[0] & 0xfe) == 0xfc || (b[0] == 0xfe && (b[1] & 0xc0) == 0x80);
}

bool peer_v6_on_local_subnet(const asio::ip::address& address,
                             const std::vector<InterfaceEntry>& interfaces) {
    if (address.is_v4()) return false;
    const auto asked = address.to_v6().to_bytes();
    for (const InterfaceEntry& entry : interfaces) {
        if (!entry.address.is_v6() || !entry.netmask.is_v6()) continue;
        const address_v6 own = entry.address.to_v6();
        if (own.is_loopback() || entry.point_to_point) continue;
        const auto mask = entry.netmask.to_v6().to_bytes();
        // At least the first 48 bits must be network bits. A shorter mask would count far too much
        // as the local subnet, and an all-zero one would match every address.
        if (!std::all_of(mask.begin(), mask.begin() + 6, [](std::uint8_t b) { return b == 0xff; })) continue;
        const auto bytes = own.to_bytes();
        bool inside = true;
        // XOR leaves the bits that differ and the mask drops those of the host part, so any bit
        // left over means another subnet.
        for (std::size_t i = 0; i < 16 && inside; ++i) inside = ((asked[i] ^ bytes[i]) & mask[i]) == 0;
        if (inside) return true;
    }
    return false;
}

// When the interfaces can't be read, the answer is false.
bool peer_v6_on_local_subnet(const asio::ip::address& address) {
    if (address.is_v4()) return false;
    auto interfaces = interface_list_read();
    return interfaces && peer_v6_on_local_subnet(address, *interfaces);
}

bool interface_skipped(const InterfaceEntry& entry) {
    if (!entry.running) return true;
    if (entry.address.is_v4()) {
        const auto b = entry.address.to_v4().to_bytes();
        if (b[0] == 127 || (b[0] == 169 && b[1] == 254)) return true;
    } else {
        const auto v6 = entry.address.to_v6();
        const auto b = v6.to_bytes();
        if (v6.is_loopback() || (b[0] == 0xfe && b[1] == 0x80)) return true;
    }
    if (entry.point_to_point) return true;
    const std::string name = ascii_lower(entry.name);
    if (std::ranges::any_of(virtual_prefixes, [&](std::string_view p) { return name.starts_with(p); }))
        return true;
    return std::ranges::any_of(vpn_words,
                               [&](std::string_view w) { return name.find(w) != std::string::npos; });
}

std::optional<AdvertisedAddress> advertised_address_of(std::uint16_t port, const InterfaceEntry& entry) {
    if (!entry.address.is_v4() || !peer_is_local_address(entry.address)) return std::nullopt;
    const auto b = entry.address.to_v4().to_bytes();
    const std::uint32_t rank = b[0] == 192 ? 0 : b[0] == 10 ? 1 : b[0] == 172 ? 2 : 3;
    return AdvertisedAddress{rank, SocketAddressV4{{b[0], b[1], b[2], b[3]}, port}};
}

std::vector<AdvertisedAddress> advertised_local_addresses(const std::vector<InterfaceEntry>& interfaces,
                                                          std::uint16_t port) {
    std::vector<AdvertisedAddress> out;
    for (const InterfaceEntry& entry : interfaces) {
        if (interface_skipped(entry)) continue;
        if (auto advertised = advertised_address_of(port, entry)) out.push_back(*advertised);
    }
    return out;
}

std::vector<SocketAddressV4> companion_lan_addresses(std::uint16_t port) {
    auto interfaces = interface_list_read();
    if (!interfaces) return {};
    auto advertised = advertised_local_addresses(*interfaces, port);
    // Stable, so addresses of equal rank stay in the order the system listed them.
    std::ranges::stable_sort(advertised, {}, &AdvertisedAddress::rank);
    std::vector<SocketAddressV4> out;
    for (const auto& a : advertised) out.push_back(a.address);
    return out;
}

}  // namespace brund::remote
