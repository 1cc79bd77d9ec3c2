// A new pairing offer and the QR code a phone scans to claim it: the random
// id and one-time key, the brund-remote:// link that carries them with the
// listener's addresses, and its SVG rendering. Also the suite-wide switch
// that turns the companion off on this computer.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brund::remote {

// The suite programs a pairing can belong to, in their wire order.
enum class RemoteApp : std::uint8_t { Sorle, Norv, Wesk };
std::string_view to_text(RemoteApp app);

inline constexpr std::int64_t pairing_offer_seconds = 600;
// What a switched-off companion fails with (compared byte for byte).
inline constexpr std::string_view remote_switched_off_text =
    "Brund Remote ist auf diesem Rechner ausgeschaltet.";

// False while a regular file named "disabled" (links followed) lies in
// `folder`; true otherwise, also when it cannot be examined.
bool remote_enabled(const std::filesystem::path& folder);

// Two lower-case hexadecimal digits per byte.
std::string hex_encode(std::span<const std::uint8_t> bytes);

struct PendingPairing {
    std::string name;  // the desktop's display name
    std::array<std::uint8_t, 16> id{};
    std::array<std::uint8_t, 32> qr_key{};
    std::int64_t expires_at = 0;  // Unix seconds
    RemoteApp app = RemoteApp::Norv;
};

// Fresh random id, then key, from the system's secure source; the offer
// runs out `pairing_offer_seconds` after `now`.
PendingPairing pending_pairing_new(std::string name, RemoteApp app, std::int64_t now);

struct SocketAddressV4 {
    std::array<std::uint8_t, 4> address{};
    std::uint16_t port = 0;
    friend bool operator==(const SocketAddressV4&, const SocketAddressV4&) = default;
};

// "brund-remote://pair?v=2&app=…&name=…&id=…&key=…&exp=…&addr=…", form
// encoded; only addresses in private ranges with a port of 1024 or more go
// in, in the given order.
std::string pairing_qr_url(const PendingPairing& offer, std::span<const SocketAddressV4> addresses);

// The URL as a QR code (level M, smallest version) in SVG, at least 256
// pixels wide with a quiet zone of four modules; "data too long" when it
// does not fit.
std::expected<std::string, std::string> pairing_qr_svg(std::string_view url);

}  // namespace brund::remote
