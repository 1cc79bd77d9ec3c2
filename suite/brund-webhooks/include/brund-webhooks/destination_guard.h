// The guard that keeps webhook requests on public https destinations: the
// tests of a URL's text, the tests of an address, the resolver and the
// connect-time check the delivery client goes through, and its redirect
// policy. Webhook URLs are typed in by the user and the requests leave from
// the user's machine, so nothing here may let one reach the machine itself
// or a private network: the address judged is the address connected to.
//
// The tests are pure and may run on any thread.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brund-http/client.h"
#include "brund-support/url.h"

struct sockaddr;

namespace brund {

struct IpAddress {
    enum class Family : std::uint8_t { V4, V6 };
    Family family = Family::V4;
    // Network order; an IPv4 address in the first four.
    std::array<std::uint8_t, 16> bytes{};

    static IpAddress v4(std::uint32_t address);  // host order
    // Dotted IPv4 or IPv6 text, without brackets.
    static std::optional<IpAddress> parse(std::string_view text);
    // The address of an AF_INET or AF_INET6 socket address.
    static std::optional<IpAddress> of(const sockaddr& address);
    std::string text() const;

    friend bool operator==(const IpAddress&, const IpAddress&) = default;
};

inline constexpr std::string_view destination_not_public = "webhook destination is not public";
inline constexpr std::string_view too_many_redirects = "too many redirects";

// An IPv4 address (host order) in a range that is not publicly routable.
bool is_reserved_ipv4(std::uint32_t address);
// IPv4 outside the reserved ranges; IPv4-compatible, IPv4-mapped and
// 64:ff9b::/96 IPv6 judged by their IPv4 address; other IPv6 only global
// unicast outside its special-purpose blocks.
bool is_public_ip(const IpAddress& address);

// Scheme https (any case), no user name or password, and a public host: a
// domain name that, trailing dots removed, is not localhost or *.localhost
// (not looked up here), or a public address.
bool is_public_https_url(const Url& url);
// White space around the text removed, then parsed as a URL and tested.
bool is_public_https_url_text(std::string_view text);

// Gives the addresses of a host name in the order found, or a look-up's
// error text. The operating system's by default; tests give their own.
using NameLookup = std::function<std::expected<std::vector<IpAddress>, std::string>(std::string_view host)>;
NameLookup system_name_lookup();

// Whether an address may be connected to: is_public_ip by default; tests
// add the address of their own loopback server.
using AddressPolicy = std::function<bool(const IpAddress&)>;

// The addresses of `host` when every one of them passes `is_public`; a host
// that has none, or one that does not, is refused with
// destination_not_public. A host written as an address is taken as it is.
std::expected<std::vector<IpAddress>, std::string> public_destination_guard(const NameLookup& lookup,
                                                                            const AddressPolicy& is_public,
                                                                            std::string_view host);

// Follow to a URL that passes is_public_https_url, stop (the 3xx is the
// answer) otherwise, and fail with too_many_redirects once 10 URLs have
// been requested.
http::RedirectDecision public_redirect_policy(std::string_view target, std::span<const std::string> visited);

// What the delivery client may be pointed at instead of the world; only
// tests set these.
struct DestinationSeams {
    NameLookup lookup{};            // none: the system's
    AddressPolicy is_public{};      // none: is_public_ip
    std::string trusted_ca_file{};  // empty: the system's authorities
};

// The delivery client's options: https only, no proxy, host names resolved
// through the guard, every connection's address checked again right before
// it is opened, redirects by public_redirect_policy.
http::ClientOptions public_client_options(const DestinationSeams& seams = {});

}  // namespace brund
