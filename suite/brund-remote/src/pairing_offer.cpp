/*
 * Creates a short-lived pairing offer with a random id and key, writes it into a brund-remote URL
 * and draws that URL as a QR code in SVG. pending_pairing_new makes the offer, pairing_qr_url
 * turns it into text and pairing_qr_svg renders the text, with no state shared between the calls.
 * The URL contains the pairing key itself, so both it and the image must be handled as secrets.
 */
#include "brund-remote/pairing_offer.h"

#include <fmt/format.h>
#include <qrencode.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <system_error>

namespace brund::remote {

namespace {

// getrandom may return fewer bytes than asked for, so the loop continues from done until the span
// is full. An interrupted call is simply repeated.
void fill_random(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            // A predictable pairing key would be worse than no program.
            std::abort();
        }
        done += static_cast<std::size_t>(n);
    }
}

// URL-safe Base64 without padding.
std::string base64_url(std::span<const std::uint8_t> bytes) {
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::size_t i = 0;
    // Three bytes become four characters of six bits each, taken from the top down. A 32-byte
    // input gives ten full groups and two bytes left over, 43 characters in all.
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t n =
            (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        for (int shift = 18; shift >= 0; shift -= 6) out += alphabet[(n >> shift) & 63];
    }
    const std::size_t left = bytes.size() - i;
    // One byte left gives two characters and two give three, with the missing low bits as zeros.
    // The single byte 0xFF becomes "_w", from the indexes 63 and 48.
    if (left == 1) {
        const std::uint32_t n = std::uint32_t{bytes[i]} << 16;
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
    } else if (left == 2) {
        const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
    }
    return out;
}

// application/x-www-form-urlencoded, as the URL Standard writes it.
void append_form(std::string& out, std::string_view text) {
    // Works on bytes, so a UTF-8 character outside ASCII becomes several escapes: é turns into
    // %C3%A9. A literal plus sign becomes %2B and cannot be confused with an encoded space.
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const bool kept = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                          (byte >= '0' && byte <= '9') || c == '*' || c == '-' || c == '.' || c == '_';
        if (kept) {
            out += c;
        } else if (c == ' ') {
            out += '+';
        } else {
            out += fmt::format("%{:02X}", byte);
        }
    }
}

void append_pair(std::string& out, std::string_view key, std::string_view value) {
    out += out.back() == 'r' ? '?' : '&';  // right after "…://pair" comes the "?"
    append_form(out, key);
    out += '=';
    append_form(out, value);
}

bool offered(const SocketAddressV4& a) {
    if (a.port < 1024) return false;
    const auto [first, second, third, fourth] = a.address;
    (void)third;
    (void)fourth;
    return first == 10 || (first == 100 && (second & 0xC0) == 64) ||
           (first == 172 && (second & 0xF0) == 16) || (first == 192 && second == 168);
}

struct QrCodeFree {
    void operator()(QRcode* code) const { QRcode_free(code); }
};

}  // namespace

// These names go into the pairing URL and also into the prologue of sealed keys, so renaming one
// makes keys sealed under the old name impossible to open.
std::string_view to_text(RemoteApp app) {
    switch (app) {
        case RemoteApp::Sorle:
            return "sorle";
        case RemoteApp::Norv:
            return "norv";
        case RemoteApp::Wesk:
            return "wesk";
    }
    return "norv";
}

// Remote access is on unless a regular file with this name is present. Its content is not read,
// and a directory of the same name does not count.
bool remote_enabled(const std::filesystem::path& folder) {
    std::error_code ec;
    return !std::filesystem::is_regular_file(folder / "disabled", ec);
}

std::string hex_encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) out += fmt::format("{:02x}", b);
    return out;
}

// now must be in seconds, since the lifetime is added to it directly. The id and key are drawn
// afresh on each call, so two offers with the same name stay distinct.
PendingPairing pending_pairing_new(std::string name, RemoteApp app, std::int64_t now) {
    PendingPairing offer;
    offer.name = std::move(name);
    fill_random(offer.id);
    fill_random(offer.qr_key);
    offer.expires_at = now + pairing_offer_seconds;
    offer.app = app;
    return offer;
}

std::string pairing_qr_url(const PendingPairing& offer, std::span<const SocketAddressV4> addresses) {
    std::string url = "brund-remote://pair";
    append_pair(url, "v", "2");
    append_pair(url, "app", to_text(offer.app));
    append_pair(url, "name", offer.name);
    append_pair(url, "id", hex_encode(offer.id));
    append_pair(url, "key", base64_url(offer.qr_key));
    append_pair(url, "exp", std::to_string(offer.expires_at));
    for (const auto& a : addresses) {
        // Unsuitable addresses are dropped without notice, so the URL may end up with no addr
        // entry at all.
        if (!offered(a)) continue;
        append_pair(
            url, "addr",
            fmt::format("{}.{}.{}.{}:{}", a.address[0], a.address[1], a.address[2], a.address[3], a.port));
    }
    return url;
}

std::expected<std::string, std::string> pairing_qr_svg(std::string_view url) {
    // Version 0 lets libqrencode pick the smallest symbol that fits the data at error correction
    // level M.
    std::unique_ptr<QRcode, QrCodeFree> code(QRcode_encodeData(
        static_cast<int>(url.size()), reinterpret_cast<const unsigned char*>(url.data()), 0, QR_ECLEVEL_M));
    if (!code) {
        if (errno == ERANGE) return std::unexpected(std::string("data too long"));
        return std::unexpected(std::error_code(errno, std::generic_category()).message());
    }
    const int n = code->width;
    // Four blank modules on every side form the quiet zone that the QR standard asks for. The
    // scale u is 256 / side rounded up: 41 modules give side 49, u 6 and an image 294 pixels wide.
    const int side = n + 8;
    const int u = std::max(1, (256 + side - 1) / side);
    const int pixels = u * side;
    std::string svg = fmt::format(
        "<?xml version=\"1.0\" standalone=\"yes\"?>"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"{0}\" height=\"{0}\" "
        "viewBox=\"0 0 {0} {0}\" shape-rendering=\"crispEdges\">"
        "<rect x=\"0\" y=\"0\" width=\"{0}\" height=\"{0}\" fill=\"#ffffff\"/><path fill=\"#000000\" d=\"",
        pixels);
    for (int row = 0; row < n; ++row) {
        for (int column = 0; column < n; ++column) {
            // Bit 0 of each module byte is its colour.
            if ((code->data[row * n + column] & 1) == 0) continue;
            const int x = (column + 4) * u;
            const int y = (row + 4) * u;
            // Each dark module is its own square, drawn right, down, back to x and up to y. With u
            // = 6 the top left module is "M24 24h6v6H24V24".
            svg += fmt::format("M{} {}h{}v{}H{}V{}", x, y, u, u, x, y);
        }
    }
    svg += "\"/></svg>";
    return svg;
}

}  // namespace brund::remote
