/*
 * Decides which destinations a webhook request may reach, in three layers. The URL's text is
 * judged first, for the original request and again for each redirect; then every address its host
 * resolves to; then the address of each socket about to be opened. The later layers are needed
 * because a harmless-looking name can resolve to a private address. public_client_options ties
 * them together as callbacks of the HTTP client, and the address tests all come down to
 * is_public_ip unless a seam replaces it.
 */
#include "brund-webhooks/destination_guard.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>

#include "brund-support/text.h"

namespace brund {

namespace {

// Each byte is widened before its shift, as a byte of 128 or more shifted by 24 would not fit a
// signed int. `at` may be 12 at most.
std::uint32_t ipv4_of(const std::array<std::uint8_t, 16>& bytes, std::size_t at) {
    return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
           (std::uint32_t{bytes[at + 2]} << 8) | std::uint32_t{bytes[at + 3]};
}

std::uint16_t group(const IpAddress& address, std::size_t index) {
    return static_cast<std::uint16_t>((address.bytes[2 * index] << 8) | address.bytes[2 * index + 1]);
}

bool in_v4(std::uint32_t address, std::uint32_t network, int prefix) {
    const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
    return (address & mask) == network;
}

constexpr std::uint32_t v4(int a, int b, int c, int d) {
    return (std::uint32_t(a) << 24) | (std::uint32_t(b) << 16) | (std::uint32_t(c) << 8) | std::uint32_t(d);
}

// Refuses by default and lets known ranges through. The forms that carry an IPv4 address come
// first, since they lie outside 2000::/3 and would otherwise be refused whatever they carry.
bool is_public_v6(const IpAddress& address) {
    const auto g = [&](std::size_t i) { return group(address, i); };
    const bool first_five_zero = g(0) == 0 && g(1) == 0 && g(2) == 0 && g(3) == 0 && g(4) == 0;
    if (first_five_zero && (g(5) == 0 || g(5) == 0xffff))
        return !is_reserved_ipv4(ipv4_of(address.bytes, 12));
    if (g(0) == 0x64 && g(1) == 0xff9b && g(2) == 0 && g(3) == 0 && g(4) == 0 && g(5) == 0)
        return !is_reserved_ipv4(ipv4_of(address.bytes, 12));
    // Only 2000::/3 goes on, which shuts out unique local (fc00::/7), link-local (fe80::/10) and
    // multicast (ff00::/8) addresses.
    if (g(0) < 0x2000 || g(0) > 0x3fff) return false;
    // 6to4 addresses carry an IPv4 address, possibly a private one, so the whole block is refused.
    if (g(0) == 0x2002) return false;
    if (g(0) == 0x2001 && g(1) == 0x0db8) return false;
    // This is 3fff::/20: the first group and the top four bits of the second.
    if (g(0) == 0x3fff && g(1) < 0x1000) return false;
    // Inside 2001::/23 only the exceptions listed here are public: 2001:1::1 to 2001:1::3,
    // 2001:3::/32, 2001:4:112::/48 and 2001:20:: to 2001:3f::. The rest, Teredo's 2001::/32
    // included, is refused.
    if (g(0) == 0x2001 && g(1) < 0x200) {
        const bool rest_zero = g(2) == 0 && g(3) == 0 && g(4) == 0 && g(5) == 0 && g(6) == 0;
        if (g(1) == 1 && rest_zero && g(7) >= 1 && g(7) <= 3) return true;
        if (g(1) == 3) return true;
        if (g(1) == 4 && g(2) == 0x112) return true;
        if (g(1) >= 0x20 && g(1) <= 0x3f) return true;
        return false;
    }
    return true;
}

// "LOCALHOST." and "dev.localhost" are refused, "mylocalhost" is not, as the suffix needs its dot.
// A host of dots alone ends up empty and is refused.
bool is_public_domain(std::string_view host) {
    while (!host.empty() && host.back() == '.') host.remove_suffix(1);
    if (host.empty()) return false;
    const std::string lower = ascii_lower(host);
    return lower != "localhost" && !std::string_view(lower).ends_with(".localhost");
}

}  // namespace

IpAddress IpAddress::v4(std::uint32_t address) {
    IpAddress ip;
    ip.family = Family::V4;
    ip.bytes[0] = static_cast<std::uint8_t>(address >> 24);
    ip.bytes[1] = static_cast<std::uint8_t>(address >> 16);
    ip.bytes[2] = static_cast<std::uint8_t>(address >> 8);
    ip.bytes[3] = static_cast<std::uint8_t>(address);
    return ip;
}

// inet_pton needs a terminated string, hence the copy. It takes four-part dotted IPv4 only, so
// "127.1" is no address here; public_destination_guard looks such a host up and judges what comes
// back.
std::optional<IpAddress> IpAddress::parse(std::string_view text) {
    const std::string owned(text);
    IpAddress ip;
    if (inet_pton(AF_INET, owned.c_str(), ip.bytes.data()) == 1) return ip;
    ip.family = Family::V6;
    if (inet_pton(AF_INET6, owned.c_str(), ip.bytes.data()) == 1) return ip;
    return std::nullopt;
}

// The reference must belong to a socket address of its family's full size, as that many bytes are
// copied. Other families give nullopt, which the connect check treats as refused.
std::optional<IpAddress> IpAddress::of(const sockaddr& address) {
    IpAddress ip;
    if (address.sa_family == AF_INET) {
        sockaddr_in in{};
        std::memcpy(&in, &address, sizeof in);
        std::memcpy(ip.bytes.data(), &in.sin_addr, 4);
        return ip;
    }
    if (address.sa_family == AF_INET6) {
        sockaddr_in6 in6{};
        std::memcpy(&in6, &address, sizeof in6);
        ip.family = Family::V6;
        std::memcpy(ip.bytes.data(), &in6.sin6_addr, 16);
        return ip;
    }
    return std::nullopt;
}

std::string IpAddress::text() const {
    char buffer[INET6_ADDRSTRLEN] = {};
    inet_ntop(family == Family::V4 ? AF_INET : AF_INET6, bytes.data(), buffer, sizeof buffer);
    return buffer;
}

bool is_reserved_ipv4(std::uint32_t a) {
    if (in_v4(a, v4(192, 0, 0, 0), 24)) return a != v4(192, 0, 0, 9) && a != v4(192, 0, 0, 10);
    return in_v4(a, v4(0, 0, 0, 0), 8) || in_v4(a, v4(10, 0, 0, 0), 8) || in_v4(a, v4(100, 64, 0, 0), 10) ||
           in_v4(a, v4(127, 0, 0, 0), 8) || in_v4(a, v4(169, 254, 0, 0), 16) ||
           in_v4(a, v4(172, 16, 0, 0), 12) || in_v4(a, v4(192, 0, 2, 0), 24) ||
           in_v4(a, v4(192, 88, 99, 0), 24) || in_v4(a, v4(192, 168, 0, 0), 16) ||
           in_v4(a, v4(198, 18, 0, 0), 15) || in_v4(a, v4(198, 51, 100, 0), 24) ||
           in_v4(a, v4(203, 0, 113, 0), 24) || a >= v4(224, 0, 0, 0);
}

bool is_public_ip(const IpAddress& address) {
    if (address.family == IpAddress::Family::V4) return !is_reserved_ipv4(ipv4_of(address.bytes, 0));
    return is_public_v6(address);
}

bool is_public_https_url(const Url& url) {
    if (!equals_ignore_ascii_case(url.scheme, "https")) return false;
    if (!url.username.empty() || !url.password.empty()) return false;
    std::string_view host = url.host;
    if (host.empty()) return false;
    // What stands in brackets must be an address; if it does not parse, the URL is refused and
    // never tried as a domain name.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        const auto ip = IpAddress::parse(host.substr(1, host.size() - 2));
        return ip && is_public_ip(*ip);
    }
    if (const auto ip = IpAddress::parse(host)) return is_public_ip(*ip);
    return is_public_domain(host);
}

// Forgives blanks around typed text, but send_webhook_request_blocking does not: a URL kept with
// them would pass here and be refused when sent.
bool is_public_https_url_text(std::string_view text) {
    const auto url = parse_url(trim(text));
    return url && is_public_https_url(*url);
}

NameLookup system_name_lookup() {
    return [](std::string_view host) -> std::expected<std::vector<IpAddress>, std::string> {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        // Without a socket type getaddrinfo may list the same address once for each type.
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        const std::string name(host);
        if (const int code = getaddrinfo(name.c_str(), "0", &hints, &found); code != 0)
            return std::unexpected(std::string(gai_strerror(code)));
        // Frees the list on every return from here on; a failed look-up has left none to free.
        std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owned(found, &freeaddrinfo);
        std::vector<IpAddress> addresses;
        for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
            if (!entry->ai_addr) continue;
            if (auto ip = IpAddress::of(*entry->ai_addr)) addresses.push_back(*ip);
        }
        return addresses;
    };
}

std::expected<std::vector<IpAddress>, std::string> public_destination_guard(const NameLookup& lookup,
                                                                            const AddressPolicy& is_public,
                                                                            std::string_view host) {
    std::vector<IpAddress> addresses;
    if (auto literal = IpAddress::parse(host)) {
        addresses.push_back(*literal);
    } else {
        auto found = lookup(host);
        if (!found) return std::unexpected(std::move(found.error()));
        addresses = std::move(*found);
    }
    if (addresses.empty()) return std::unexpected(std::string(destination_not_public));
    for (const IpAddress& address : addresses)
        if (!is_public(address)) return std::unexpected(std::string(destination_not_public));
    return addresses;
}

// The limit is tested first, so the eleventh URL fails even if it is public. Only the target's
// text is judged here; its host still goes through the resolver and the connect check.
http::RedirectDecision public_redirect_policy(std::string_view target, std::span<const std::string> visited) {
    if (visited.size() >= 10) return {http::RedirectDecision::Kind::Fail, std::string(too_many_redirects)};
    const auto url = parse_url(target);
    if (url && is_public_https_url(*url)) return {http::RedirectDecision::Kind::Follow, {}};
    return {http::RedirectDecision::Kind::Stop, {}};
}

http::ClientOptions public_client_options(const DestinationSeams& seams) {
    // Both functions are copied into the callbacks below, so the options may outlive `seams`.
    NameLookup lookup = seams.lookup ? seams.lookup : system_name_lookup();
    AddressPolicy is_public = seams.is_public ? seams.is_public : AddressPolicy(&is_public_ip);
    http::ClientOptions options;
    options.user_agent = "BrundWebhooks/1.0";
    options.redirects = http::Redirects::Follow;
    // Through a proxy the connect check would see the proxy's address and not the destination's.
    options.proxy = std::nullopt;
    options.https_only = true;
    options.trusted_ca_file = seams.trusted_ca_file;
    options.redirect_policy = &public_redirect_policy;
    options.resolver =
        [lookup, is_public](std::string_view host) -> std::expected<std::vector<std::string>, std::string> {
        auto addresses = public_destination_guard(lookup, is_public, host);
        if (!addresses) return std::unexpected(std::move(addresses.error()));
        std::vector<std::string> texts;
        for (const IpAddress& address : *addresses) texts.push_back(address.text());
        return texts;
    };
    // The look-up above chose the addresses; this judges the one a socket is
    // really opened for, so no second answer of a name server and no
    // address literal gets past.
    options.connect_check = [is_public](const sockaddr& address) -> std::optional<std::string> {
        const auto ip = IpAddress::of(address);
        // An address of an unknown family gives no `ip` and is refused like a private one.
        if (ip && is_public(*ip)) return std::nullopt;
        return std::string(destination_not_public);
    };
    return options;
}

}  // namespace brund
