/*
 * Table-driven checks of how the program tells the local network from the rest. Peer addresses are
 * judged first by range alone, then, for IPv6, against the subnets of the computer's own
 * interfaces. The later tests go the other way: interface entries are filtered by state, address
 * and name, and those that remain become ranked addresses paired with a port. The interfaces are
 * made up by a small helper, so the results don't depend on the machine that runs the tests.
 */
#include "brund-remote/local_network.h"

#include <gtest/gtest.h>

namespace brund::remote {
namespace {

using asio::ip::make_address;

// The defaults describe a running interface that isn't point-to-point, so a row names a flag just
// where it matters. make_address throws on malformed text, so a typo in a table fails the test.
InterfaceEntry entry(std::string name, std::string address, std::string netmask, bool running = true,
                     bool point_to_point = false) {
    return {std::move(name), make_address(address), make_address(netmask), running, point_to_point};
}

TEST(LocalNetwork, PeerAddressRanges) {
    const struct {
        const char* address;
        bool local;
    } cases[] = {
        {"192.168.1.20", true}, {"10.0.0.3", true},        {"127.0.0.1", true},
        {"169.254.3.4", true},  {"100.64.0.7", true},      {"100.127.255.255", true},
        {"100.128.0.1", false}, {"172.31.255.1", true},    {"172.16.0.1", true},
        {"172.32.0.1", false},  {"172.15.0.1", false},     {"8.8.8.8", false},
        {"::1", true},          {"fd00::5", true},         {"fc00::1", true},
        {"fe80::1", true},      {"febf::1", true},         {"fec0::1", false},
        {"2001:db8::1", false}, {"::ffff:10.0.0.3", true}, {"::ffff:8.8.8.8", false},
        {"::", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(peer_is_local_address(make_address(c.address)), c.local) << c.address;
}

TEST(LocalNetwork, Ipv6PeersInsideTheComputersOwnSubnets) {
    const auto peer = make_address("2001:db8:1:2::5");
    EXPECT_TRUE(peer_v6_on_local_subnet(peer, {entry("eth0", "2001:db8:1:2::1", "ffff:ffff:ffff:ffff::")}));
    // This mask has 16 + 16 + 8 = 40 bits, and both addresses agree in all of them. The answer is
    // still no, because so short a prefix doesn't count as a local subnet.
    EXPECT_FALSE(peer_v6_on_local_subnet(peer, {entry("eth0", "2001:db8:1:2::1", "ffff:ffff:ff00::")}));
    // Same subnet as the first case, but point-to-point, which alone rules it out.
    EXPECT_FALSE(peer_v6_on_local_subnet(
        peer, {entry("wg0", "2001:db8:1:2::1", "ffff:ffff:ffff:ffff::", true, true)}));
    // The fourth group differs (3 against 2), and a 64-bit mask covers it.
    EXPECT_FALSE(peer_v6_on_local_subnet(peer, {entry("eth0", "2001:db8:1:3::1", "ffff:ffff:ffff:ffff::")}));
    EXPECT_FALSE(peer_v6_on_local_subnet(peer, {entry("lo", "::1", "ffff:ffff:ffff:ffff::")}));
    // Both addresses share an IPv4 subnet, yet the answer is no: this check covers IPv6 peers
    // only.
    EXPECT_FALSE(
        peer_v6_on_local_subnet(make_address("10.0.0.3"), {entry("eth0", "10.0.0.1", "255.255.255.0")}));
    // A /48 is long enough.
    EXPECT_TRUE(peer_v6_on_local_subnet(
        make_address("2001:db8:1:ffff::9"),
        {entry("eth0", "10.0.0.1", "255.0.0.0"), entry("eth0", "2001:db8:1::1", "ffff:ffff:ffff::")}));
}

TEST(LocalNetwork, SkippedInterfaces) {
    const struct {
        InterfaceEntry entry;
        bool skipped;
    } cases[] = {
        {entry("eth0", "192.168.1.10", "255.255.255.0"), false},
        {entry("eth0", "192.168.1.10", "255.255.255.0", false), true},
        {entry("eth0", "192.168.1.10", "255.255.255.0", true, true), true},
        {entry("lo", "127.0.0.1", "255.0.0.0"), true},
        {entry("eth0", "169.254.10.20", "255.255.0.0"), true},
        {entry("eth0", "fe80::1", "ffff:ffff:ffff:ffff::"), true},
        {entry("eth0", "::1", "ffff:ffff:ffff:ffff::"), true},
        {entry("bridge0", "192.168.1.10", "255.255.255.0"), false},
        {entry("Ethernet", "192.168.1.10", "255.255.255.0"), false},
        {entry("", "192.168.1.10", "255.255.255.0"), false},
        {entry("MyVPN", "192.168.1.10", "255.255.255.0"), true},
        {entry("Default Switch", "192.168.1.10", "255.255.255.0"), true},
        {entry("vEthernet (WSL)", "192.168.1.10", "255.255.255.0"), true},
        {entry("eth0", "8.8.4.4", "255.255.255.0"), false},
        {entry("eth0", "fd00::5", "ffff:ffff:ffff:ffff::"), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(interface_skipped(c.entry), c.skipped)
            << c.entry.name << " " << c.entry.address.to_string();
    }
    // These entries have the address and flags of the accepted eth0 row, so the name alone must
    // cause the skip. Matching ignores case (IPSEC0), and bridge100 is skipped although bridge0
    // above is not.
    for (const char* name :
         {"docker0",   "br-1a2b3c", "veth12ab",  "virbr0",  "vboxnet0", "vmnet8", "tailscale0",
          "zt7nnabcd", "wg0",       "tun0",      "tap0",    "ppp0",     "cni0",   "flannel.1",
          "lxdbr0",    "incusbr0",  "bridge100", "podman0", "IPSEC0",   "utun3"}) {
        EXPECT_TRUE(interface_skipped(entry(name, "192.168.1.10", "255.255.255.0"))) << name;
    }
}

TEST(LocalNetwork, AdvertisedAddressesAreRankedInListOrder) {
    const std::vector<InterfaceEntry> list = {
        entry("ens5", "100.101.102.103", "255.192.0.0"), entry("eth0", "192.168.1.10", "255.255.255.0"),
        entry("docker0", "172.17.0.1", "255.255.0.0"),   entry("wlan0", "10.0.0.5", "255.0.0.0"),
        entry("eth0", "8.8.4.4", "255.255.255.0"),       entry("eth0", "fd00::5", "ffff:ffff:ffff:ffff::"),
        entry("enp3s0", "172.20.0.2", "255.255.0.0"),
    };
    const std::vector<AdvertisedAddress> expected = {
        {3, {{100, 101, 102, 103}, 50123}},
        {0, {{192, 168, 1, 10}, 50123}},
        {1, {{10, 0, 0, 5}, 50123}},
        {2, {{172, 20, 0, 2}, 50123}},
    };
    EXPECT_EQ(advertised_local_addresses(list, 50123), expected);
    EXPECT_TRUE(advertised_local_addresses({entry("lo", "127.0.0.1", "255.0.0.0")}, 1).empty());
}

}  // namespace
}  // namespace brund::remote
