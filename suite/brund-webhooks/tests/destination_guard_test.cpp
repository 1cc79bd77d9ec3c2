/*
 * Checks which destinations a webhook request may go to, from a single IP address up to a URL, a
 * resolved host name and a redirect target. Most tests walk a table of literal inputs with
 * expected verdicts and stream the row's input or name into the failure message. The guard
 * receives its name look-up as a callable, so the tests hand it fixed answers, count the calls and
 * need no DNS. Address texts go through the ip helper, so a mistyped one shows up as a failure of
 * its own.
 */
#include "brund-webhooks/destination_guard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brund {
namespace {

// A text that does not parse fails the test but does not stop it: a default IpAddress stands in
// and the remaining rows still run. Read the parse failure first, because the verdict after it
// concerns that default address.
IpAddress ip(std::string_view text) {
    auto parsed = IpAddress::parse(text);
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(IpAddress{});
}

struct AddressCase {
    const char* address;
    bool is_public;
};

// EXPECT rather than ASSERT, so one run reports every wrong row. The span lets tables of different
// lengths share this loop.
void expect_public(std::span<const AddressCase> cases) {
    for (const AddressCase& c : cases) EXPECT_EQ(is_public_ip(ip(c.address)), c.is_public) << c.address;
}

TEST(PublicAddress, Ipv4RangesAndTheirEdges) {
    const AddressCase cases[] = {
        {"0.0.0.0", false},         {"0.255.255.255", false},   {"1.0.0.0", true},
        {"9.255.255.255", true},    {"10.0.0.0", false},        {"10.255.255.255", false},
        {"11.0.0.0", true},         {"100.63.255.255", true},   {"100.64.0.0", false},
        {"100.127.255.255", false}, {"100.128.0.0", true},      {"126.255.255.255", true},
        {"127.0.0.1", false},       {"127.255.255.255", false}, {"128.0.0.0", true},
        {"169.253.255.255", true},  {"169.254.0.1", false},     {"169.254.255.255", false},
        {"169.255.0.0", true},      {"172.15.255.255", true},   {"172.16.0.0", false},
        {"172.31.255.255", false},  {"172.32.0.0", true},       {"192.0.0.0", false},
        {"192.0.0.8", false},       {"192.0.0.9", true},        {"192.0.0.10", true},
        {"192.0.0.11", false},      {"192.0.0.255", false},     {"192.0.1.0", true},
        {"192.0.2.0", false},       {"192.0.2.255", false},     {"192.0.3.0", true},
        {"192.88.98.255", true},    {"192.88.99.0", false},     {"192.88.99.255", false},
        {"192.88.100.0", true},     {"192.167.255.255", true},  {"192.168.0.0", false},
        {"192.168.255.255", false}, {"192.169.0.0", true},      {"198.17.255.255", true},
        {"198.18.0.0", false},      {"198.19.255.255", false},  {"198.20.0.0", true},
        {"198.51.99.255", true},    {"198.51.100.0", false},    {"198.51.100.255", false},
        {"198.51.101.0", true},     {"203.0.112.255", true},    {"203.0.113.0", false},
        {"203.0.113.255", false},   {"203.0.114.0", true},      {"223.255.255.255", true},
        {"224.0.0.0", false},       {"239.255.255.255", false}, {"240.0.0.1", false},
        {"255.255.255.255", false}, {"8.8.8.8", true},          {"93.184.216.34", true},
    };
    expect_public(cases);
}

TEST(PublicAddress, Ipv6RangesEmbeddedIpv4AndSpecialBlocks) {
    const AddressCase cases[] = {
        // IPv4-compatible and IPv4-mapped forms, and NAT64, go by their IPv4 address.
        {"::", false},
        {"::1", false},
        {"::8.8.8.8", true},
        {"::10.0.0.1", false},
        {"::ffff:10.0.0.1", false},
        {"::ffff:7f00:1", false},
        {"::ffff:192.168.1.1", false},
        {"::ffff:169.254.169.254", false},
        {"::ffff:8.8.8.8", true},
        {"64:ff9b::a00:1", false},
        {"64:ff9b::7f00:1", false},
        {"64:ff9b::808:808", true},
        {"64:ff9b:1::808:808", false},
        // Outside global unicast.
        {"fe80::1", false},
        {"febf::1", false},
        {"fc00::1", false},
        {"fd12:3456::1", false},
        {"ff02::1", false},
        {"ff0e::1", false},
        {"100::1", false},
        {"1fff:ffff::1", false},
        {"4000::1", false},
        // Inside 2000::/3.
        {"2000::1", true},
        {"2a00:1450:4001::1", true},
        {"3ffe::1", true},
        {"2002::1", false},
        {"2002:c000:0204::1", false},
        {"2001:db8::1", false},
        {"2001:db8:ffff::1", false},
        {"2001:db9::1", true},
        {"3fff::1", false},
        {"3fff:fff::1", false},
        {"3fff:1000::1", true},
        {"2001::1", false},
        {"2001:1::1", true},
        {"2001:1::2", true},
        {"2001:1::3", true},
        {"2001:1::4", false},
        {"2001:1::1:1", false},
        {"2001:2::1", false},
        {"2001:3::5", true},
        {"2001:4:112::1", true},
        {"2001:4:113::1", false},
        {"2001:10::1", false},
        {"2001:20::1", true},
        {"2001:3f::1", true},
        {"2001:40::1", false},
        {"2001:1ff::1", false},
        {"2001:200::1", true},
    };
    expect_public(cases);
}

TEST(PublicHttpsUrl, OnlyHttpsToPublicHostsWithoutCredentials) {
    struct Case {
        const char* url;
        bool allowed;
    };
    // Hosts are judged as a URL parser reads them, not as typed. 127.1, 0x7f.0.0.1, 0177.0.0.1 and
    // 2130706433 (127 * 16777216 + 1) are all 127.0.0.1. Scheme and host ignore case, outer white
    // space is dropped, and trailing dots do not disguise localhost. Only the end of the name
    // counts there: api.localhost is refused, localhost.example.com is not.
    const Case cases[] = {
        {"https://hooks.example.com/in", true},
        {"HTTPS://hooks.example.com/in", true},
        {"  https://hooks.example.com/in\n", true},
        {"https://8.8.8.8:8443/x?y#z", true},
        {"https://[2a00:1450:4001::1]/", true},
        {"https://localhost.example.com/", true},
        {"http://hooks.example.com/in", false},
        {"ftp://hooks.example.com/", false},
        {"https://user@hooks.example.com/", false},
        {"https://user:pw@hooks.example.com/", false},
        {"https://:pw@hooks.example.com/", false},
        {"https://localhost/", false},
        {"https://LOCALHOST./", false},
        {"https://localhost../", false},
        {"https://api.localhost/", false},
        {"https://API.LocalHost./", false},
        {"https://127.0.0.1/", false},
        {"https://127.1/", false},
        {"https://0x7f.0.0.1/", false},
        {"https://2130706433/", false},
        {"https://0177.0.0.1/", false},
        {"https://10.0.0.1/", false},
        {"https://169.254.169.254/latest/meta-data", false},
        {"https://[::1]/", false},
        {"https://[::ffff:10.0.0.1]/", false},
        {"https://[::ffff:7f00:1]/", false},
        {"https://[64:ff9b::a00:1]/", false},
        {"https://[fe80::1]/", false},
        {"https://[fd00::1]/", false},
        {"https://[ff02::1]/", false},
        {"https://[2001:db8::1]/", false},
        {"https://", false},
        {"not a url", false},
        {"", false},
    };
    // The quotes make an empty URL or outer white space visible in the message.
    for (const Case& c : cases) EXPECT_EQ(is_public_https_url_text(c.url), c.allowed) << '"' << c.url << '"';
}

std::vector<IpAddress> ips(std::initializer_list<const char*> texts) {
    std::vector<IpAddress> out;
    for (const char* text : texts) out.push_back(ip(text));
    return out;
}

TEST(PublicDestinationGuard, EveryAddressOfANameMustBePublic) {
    struct Case {
        const char* name;
        std::expected<std::vector<IpAddress>, std::string> answer;
        std::expected<std::vector<IpAddress>, std::string> expected;
    };
    const std::string refused(destination_not_public);
    // One private address refuses the whole answer; the guard must not filter it and return the
    // rest. An empty answer is a refusal too, not an empty success. A failed look-up keeps its own
    // error text, so it stays distinguishable from a refusal.
    const Case cases[] = {
        {"all public", ips({"8.8.8.8", "2a00:1450:4001::1"}), ips({"8.8.8.8", "2a00:1450:4001::1"})},
        {"one private among public", ips({"8.8.8.8", "10.0.0.1"}), std::unexpected(refused)},
        {"private first", ips({"127.0.0.1", "8.8.8.8"}), std::unexpected(refused)},
        {"mapped private", ips({"::ffff:192.168.0.1"}), std::unexpected(refused)},
        {"no address", ips({}), std::unexpected(refused)},
        {"look-up failed", std::unexpected(std::string("Name or service not known")),
         std::unexpected(std::string("Name or service not known"))},
    };
    for (const Case& c : cases) {
        int lookups = 0;
        const NameLookup lookup = [&](std::string_view host) {
            ++lookups;
            EXPECT_EQ(host, "hooks.example.com");
            return c.answer;
        };
        EXPECT_EQ(public_destination_guard(lookup, &is_public_ip, "hooks.example.com"), c.expected) << c.name;
        // Exactly one look-up: a second could answer differently from the one that was judged.
        EXPECT_EQ(lookups, 1) << c.name;
    }
}

TEST(PublicDestinationGuard, AnAddressLiteralIsJudgedWithoutALookUp) {
    int lookups = 0;
    const NameLookup lookup = [&](std::string_view) -> std::expected<std::vector<IpAddress>, std::string> {
        ++lookups;
        return ips({"8.8.8.8"});
    };
    EXPECT_EQ(public_destination_guard(lookup, &is_public_ip, "10.0.0.1"),
              std::unexpected(std::string(destination_not_public)));
    EXPECT_EQ(public_destination_guard(lookup, &is_public_ip, "9.9.9.9"), ips({"9.9.9.9"}));
    EXPECT_EQ(lookups, 0);
}

TEST(PublicRedirectPolicy, FollowsPublicHttpsUpToNineRedirects) {
    using Kind = http::RedirectDecision::Kind;
    struct Case {
        const char* target;
        std::size_t visited;
        Kind decision;
    };
    const Case cases[] = {
        {"https://next.example.com/", 1, Kind::Follow},
        {"https://next.example.com/", 9, Kind::Follow},
        {"https://next.example.com/", 10, Kind::Fail},
        {"http://127.0.0.1/", 10, Kind::Fail},
        {"http://next.example.com/", 1, Kind::Stop},
        {"https://user:pw@next.example.com/", 1, Kind::Stop},
        {"https://localhost/", 1, Kind::Stop},
        {"https://x.LOCALHOST../", 1, Kind::Stop},
        {"https://127.0.0.1/", 1, Kind::Stop},
        {"https://192.168.1.1/", 1, Kind::Stop},
        {"https://[::1]/", 1, Kind::Stop},
        // A name is not looked up here: the resolver judges it when connecting.
        {"https://resolves-private.example.com/", 1, Kind::Follow},
    };
    for (const Case& c : cases) {
        // The same URL repeated: entries are counted, and a repeat alone must not end the chain.
        const std::vector<std::string> visited(c.visited, "https://start.example.com/");
        const auto decision = public_redirect_policy(c.target, visited);
        EXPECT_EQ(decision.kind, c.decision) << c.target << " after " << c.visited;
        if (c.decision == Kind::Fail) {
            EXPECT_EQ(decision.text, "too many redirects");
        }
    }
}

}  // namespace
}  // namespace brund
