/*
 * Turns an absolute URL into its parts plus one normalized text, or returns an error message.
 * parse_url checks the raw bytes, lower-cases the scheme, and lets the scheme and leading slashes
 * pick a route: file, authority, plain path or opaque path. The helpers consume a string_view from
 * the front and fill one shared Parts, so authority must run before path, and path before query
 * and fragment. Hosts are decoded, mapped to ASCII and recognized as IPv4 when they end in a
 * number, while other components are percent-encoded as they are read. serialize then builds the
 * public Url from Parts.
 */
#include "brund-support/url.h"

#include <fmt/format.h>
#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "ascii.h"
#include "brund-support/text.h"

namespace brund {

namespace {

using Failure = std::unexpected<std::string>;

Failure fail(const char* reason) {
    return Failure(std::string(reason));
}

bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_hex(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// The caller must have checked is_hex first. Setting bit 0x20 folds upper case onto lower: 'B'
// (0x42) becomes 'b' (0x62), giving 1 + 10 = 11.
int hex_value(char c) {
    return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
}

// The scheme must already be in lower case. The result serves two ends: is_special uses its
// presence, and parse_authority drops a port that equals it.
std::optional<int> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

// "file" has no default port, so it has to be named separately. Special URLs accept a backslash as
// a slash, need a host (except file) and get domain processing for it.
bool is_special(std::string_view scheme) {
    return scheme == "file" || default_port(scheme).has_value();
}

// ---- percent-encoding ----------------------------------------------------------

enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

// True when the byte must be written as %XX. The larger sets build on smaller ones through
// recursion. '%' is in no set, so escapes already in the input pass through unchanged, and
// encoding a second time does not turn "%20" into "%2520".
bool in_set(unsigned char c, EncodeSet set) {
    if (c < 0x20 || c > 0x7E) return true;
    switch (set) {
        case EncodeSet::C0Control:
            return false;
        case EncodeSet::Fragment:
            return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
        case EncodeSet::Query:
            return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
        case EncodeSet::SpecialQuery:
            return in_set(c, EncodeSet::Query) || c == '\'';
        case EncodeSet::Path:
            return in_set(c, EncodeSet::Query) || c == '?' || c == '`' || c == '{' || c == '}';
        case EncodeSet::Userinfo:
            return in_set(c, EncodeSet::Path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
                   (c >= '[' && c <= '^') || c == '|';
    }
    return true;
}

// Appends to `out` and keeps what is there. It works on single bytes, so callers may pass one byte
// of a UTF-8 sequence at a time: the two bytes of "é" give "%C3%A9" either way.
void encode_into(std::string& out, std::string_view bytes, EncodeSet set) {
    // The loop variable must be unsigned: as a negative char, a byte such as 0xC3 would not format
    // as two hex digits.
    for (unsigned char c : bytes) {
        if (in_set(c, set)) {
            out += fmt::format("%{:02X}", c);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
}

// Lenient decoding for hosts: a '%' without two hex digits after it stays as a literal character.
// In a host, parse_host then rejects that '%' as a forbidden domain character.
// percent_decode_strict fails instead.
std::string percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
            out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// ---- hosts ---------------------------------------------------------------------

bool is_forbidden_host_char(char c) {
    switch (c) {
        case '\0':
        case '\t':
        case '\n':
        case '\r':
        case ' ':
        case '#':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '|':
            return true;
        default:
            return false;
    }
}

// The stricter test for special hosts, applied after percent-decoding. It adds '%' and the
// remaining control characters, so an escape such as "%2F" cannot bring a slash into a host.
bool is_forbidden_domain_char(char c) {
    const auto u = static_cast<unsigned char>(c);
    return is_forbidden_host_char(c) || u < 0x20 || c == '%' || u == 0x7F;
}

// Reads one IPv4 part in C style: "0x" means hexadecimal, another leading zero octal, anything
// else decimal. "0x10" is 16, "010" is 8 and "08" has no value. A bare "0x" leaves no digits and
// counts as 0. The result can exceed 255 or 32 bits; parse_ipv4 checks the range.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
    if (part.empty()) return std::nullopt;
    int radix = 10;
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        radix = 16;
        part.remove_prefix(2);
    } else if (part.size() >= 2 && part[0] == '0') {
        radix = 8;
        part.remove_prefix(1);
    }
    std::uint64_t value = 0;
    for (char c : part) {
        int digit = -1;
        if (radix == 16 && is_hex(c)) digit = hex_value(c);
        if (radix == 10 && is_digit(c)) digit = c - '0';
        if (radix == 8 && c >= '0' && c <= '7') digit = c - '0';
        if (digit < 0) return std::nullopt;
        // Anything past 32 bits fails later; saturate rather than wrap.
        value = value > (std::uint64_t{1} << 40) ? value : value * static_cast<std::uint64_t>(radix) + digit;
    }
    return value;
}

// Returns at least one part, so callers may use back() without a check. Empty parts are kept:
// "a..b" gives "a", "", "b", and "a." gives "a", "". The views point into the argument, which must
// outlive them.
std::vector<std::string_view> split_dots(std::string_view text) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto dot = text.find('.');
        parts.push_back(text.substr(0, dot));
        if (dot == std::string_view::npos) return parts;
        text.remove_prefix(dot + 1);
    }
}

// Decides whether parse_host treats a domain as IPv4. Only the last label counts, after one
// trailing dot is ignored, so "1.2.3.4." qualifies and "1.2.3.com" does not.
bool ends_in_a_number(std::string_view domain) {
    auto parts = split_dots(domain);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const std::string_view last = parts.back();
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
    return parse_ipv4_number(last).has_value();
}

std::expected<std::string, std::string> parse_ipv4(std::string_view domain) {
    auto parts = split_dots(domain);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return fail("invalid IPv4 address");
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto n = parse_ipv4_number(part);
        if (!n) return fail("invalid IPv4 address");
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return fail("invalid IPv4 address");
    }
    // With n parts the last one has 5 - n bytes: below 2^32 for a single part, below 256 for four.
    if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size()))))
        return fail("invalid IPv4 address");
    std::uint64_t address = numbers.back();
    // Part i goes to byte i counted from the top. The range checks above keep these shifted values
    // from overlapping the last part, so adding them produces no carry.
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    return fmt::format("{}.{}.{}.{}", (address >> 24) & 0xFF, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                       address & 0xFF);
}

// Takes the text between the brackets and returns the address with brackets, in lower-case hex.
// `piece` is the next of the eight 16-bit slots to fill, and `compress` is the slot index just
// after "::", or -1 if none was seen.
std::expected<std::string, std::string> parse_ipv6(std::string_view in) {
    std::array<std::uint16_t, 8> address{};
    int piece = 0;
    int compress = -1;
    std::size_t p = 0;
    // Reading past the end yields '\0', which matches none of the characters tested for, so the
    // lookahead needs no bounds checks of its own.
    auto at = [&](std::size_t i) { return i < in.size() ? in[i] : '\0'; };
    if (at(p) == ':') {
        if (at(p + 1) != ':') return fail("invalid IPv6 address");
        p += 2;
        // "::" uses up one slot itself, so it stands for at least one zero piece.
        compress = ++piece;
    }
    while (p < in.size()) {
        if (piece == 8) return fail("invalid IPv6 address");
        // A colon here is the second of a "::", as the first was consumed along with the piece
        // before it. A second compression would make the address ambiguous and is refused.
        if (in[p] == ':') {
            if (compress != -1) return fail("invalid IPv6 address");
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        int length = 0;
        while (length < 4 && p < in.size() && is_hex(in[p])) {
            value = value * 16 + static_cast<unsigned>(hex_value(in[p]));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            // An embedded IPv4 address fills the last two pieces.
            if (length == 0) return fail("invalid IPv6 address");
            // The digits just read as hex belong to a decimal number, so go back and read them
            // again.
            p -= static_cast<std::size_t>(length);
            if (piece > 6) return fail("invalid IPv6 address");
            int numbers_seen = 0;
            while (p < in.size()) {
                int v4 = -1;
                if (numbers_seen > 0) {
                    if (in[p] == '.' && numbers_seen < 4) {
                        ++p;
                    } else {
                        return fail("invalid IPv6 address");
                    }
                }
                if (!is_digit(at(p))) return fail("invalid IPv6 address");
                while (is_digit(at(p))) {
                    const int n = in[p] - '0';
                    // -1 means no digit yet. A value of 0 followed by another digit is a leading
                    // zero, as in "01", and fails. The limit is tested after each digit, so the
                    // number cannot overflow.
                    if (v4 == -1) {
                        v4 = n;
                    } else if (v4 == 0) {
                        return fail("invalid IPv6 address");
                    } else {
                        v4 = v4 * 10 + n;
                    }
                    if (v4 > 255) return fail("invalid IPv6 address");
                    ++p;
                }
                // Two decimal numbers share one slot, the first as the high byte: "1.2" gives 1 *
                // 0x100 + 2 = 0x102.
                address[static_cast<std::size_t>(piece)] =
                    static_cast<std::uint16_t>(address[static_cast<std::size_t>(piece)] * 0x100 + v4);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return fail("invalid IPv6 address");
            break;
        }
        // A colon must be followed by something, so "1:" fails, while "1::" passes because the
        // second colon is still to be read.
        if (at(p) == ':') {
            ++p;
            if (p >= in.size()) return fail("invalid IPv6 address");
        } else if (p < in.size()) {
            return fail("invalid IPv6 address");
        }
        address[static_cast<std::size_t>(piece)] = static_cast<std::uint16_t>(value);
        ++piece;
    }
    if (compress != -1) {
        // Moves the pieces after "::" to the end, last one first, and the zeros they trade places
        // with fill the gap. For "1::2", compress is 2 and piece is 3, so one swap exchanges slots
        // 2 and 7, giving 1, six zeros, 2.
        int swaps = piece - compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[static_cast<std::size_t>(piece)],
                      address[static_cast<std::size_t>(compress + swaps - 1)]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return fail("invalid IPv6 address");
    }
    // The first longest run of two or more zero pieces becomes "::".
    int best = -1, best_length = 1;
    // Starting from a best length of 1 leaves a single zero piece written out, and the strict
    // comparison keeps the first of two equal runs.
    for (int i = 0; i < 8;) {
        int j = i;
        while (j < 8 && address[static_cast<std::size_t>(j)] == 0) ++j;
        if (j - i > best_length) {
            best = i;
            best_length = j - i;
        }
        i = j == i ? i + 1 : j;
    }
    std::string out = "[";
    for (int i = 0; i < 8; ++i) {
        if (i == best) {
            // After an earlier piece one colon has already been written, so a single one completes
            // the "::". Only a run at the very start needs both.
            out += i == 0 ? "::" : ":";
            i += best_length - 1;
            continue;
        }
        out += fmt::format("{:x}", address[static_cast<std::size_t>(i)]);
        if (i < 7) out += ':';
    }
    out += ']';
    return out;
}

// UTS #46 processing as the URL Standard asks for it: no hyphen checks and
// no DNS length limits.
std::expected<std::string, std::string> domain_to_ascii(const std::string& domain) {
    bool ascii = true;
    for (unsigned char c : domain) ascii = ascii && c < 0x80;
    // Plain ASCII needs only lower-casing. A label starting with "xn--" still goes through ICU,
    // because its encoded content has to be validated.
    if (ascii) {
        std::string lower = ascii_lower(domain);
        bool punycode = false;
        for (auto label : split_dots(lower)) punycode = punycode || label.starts_with("xn--");
        if (!punycode) return lower;
    }
    // One shared instance: ICU's UTS #46 objects are immutable and may be
    // used from any thread.
    static const std::unique_ptr<UIDNA, void (*)(UIDNA*)> idna = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* made = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                          UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                      &status);
        return std::unique_ptr<UIDNA, void (*)(UIDNA*)>(U_SUCCESS(status) ? made : nullptr, uidna_close);
    }();
    if (!idna) return fail("invalid international domain name");
    // A first guess at the size. If it is too small, ICU reports the length it needs and the call
    // is repeated once with that much room; status and info must be reset first, since ICU
    // functions do nothing when entered with a failure status.
    std::string out(domain.size() + 64, '\0');
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t length = uidna_nameToASCII_UTF8(idna.get(), domain.data(), static_cast<int32_t>(domain.size()),
                                            out.data(), static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        out.assign(static_cast<std::size_t>(length), '\0');
        status = U_ZERO_ERROR;
        info = UIDNA_INFO_INITIALIZER;
        length = uidna_nameToASCII_UTF8(idna.get(), domain.data(), static_cast<int32_t>(domain.size()),
                                        out.data(), static_cast<int32_t>(out.size()), &info, &status);
    }
    constexpr uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                 UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                 UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    // Errors in `info` are separate from `status`: a call can succeed and still report an invalid
    // label, so both are tested. An empty result counts as a failure too.
    if (U_FAILURE(status) || (info.errors & ~ignored) != 0 || length <= 0) {
        return fail("invalid international domain name");
    }
    out.resize(static_cast<std::size_t>(length));
    return out;
}

// Normalizes a host by its kind: a bracketed one is IPv6, one of a non-special scheme is kept
// opaque with only its control and non-ASCII bytes encoded, and the rest are domains or IPv4
// addresses.
std::expected<std::string, std::string> parse_host(std::string_view input, bool special) {
    if (input.starts_with('[')) {
        if (!input.ends_with(']')) return fail("invalid IPv6 address");
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    if (!special) {
        for (char c : input) {
            if (is_forbidden_host_char(c)) return fail("invalid domain character");
        }
        std::string out;
        encode_into(out, input, EncodeSet::C0Control);
        return out;
    }
    // Decoding comes first so that escaped letters are mapped like plain ones: "ex%41mple.com"
    // becomes "example.com". The forbidden characters are tested on the final result, because both
    // decoding and the mapping can produce them.
    auto ascii = domain_to_ascii(percent_decode(input));
    if (!ascii) return ascii;
    if (ascii->empty()) return fail("empty host");
    for (char c : *ascii) {
        if (is_forbidden_domain_char(c)) return fail("invalid domain character");
    }
    if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
    return ascii;
}

// ---- paths ---------------------------------------------------------------------

bool is_windows_drive_letter(std::string_view s, bool normalized) {
    // With `normalized` set only "C:" matches; otherwise "C|" does as well, which parse_path
    // rewrites to "C:".
    return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || (!normalized && s[1] == '|'));
}

bool is_single_dot(std::string_view s) {
    return s == "." || equals_ignore_ascii_case(s, "%2e");
}

// Escaped dots count as dots, so "%2e%2E" climbs a level just like "..".
bool is_double_dot(std::string_view s) {
    return s == ".." || equals_ignore_ascii_case(s, ".%2e") || equals_ignore_ascii_case(s, "%2e.") ||
           equals_ignore_ascii_case(s, "%2e%2e");
}

// The working state of one parse. An absent optional differs from an empty one: a present but
// empty host still writes "//", and an empty query still writes "?". When opaque_path is set,
// `path` is not used.
struct Parts {
    std::string scheme, username, password;
    std::optional<std::string> host;
    std::optional<int> port;
    std::vector<std::string> path;
    std::optional<std::string> opaque_path;
    std::optional<std::string> query, fragment;
};

void parse_query_and_fragment(Parts& url, std::string_view rest, bool special);

void shorten_path(Parts& url) {
    if (url.scheme == "file" && url.path.size() == 1 && is_windows_drive_letter(url.path[0], true)) return;
    if (!url.path.empty()) url.path.pop_back();
}

// The path state and what follows it, from `rest` (which starts at the first
// character of the path, or is empty).
void parse_path(Parts& url, std::string_view rest, bool special) {
    auto is_separator = [special](char c) { return c == '/' || (special && c == '\\'); };
    std::string buffer;
    std::size_t i = 0;
    for (;; ++i) {
        // The end of input is handled as one more step of the loop, so the last segment is
        // completed by the same code as the others. An empty `rest` therefore yields one empty
        // segment, the path "/".
        const bool end = i >= rest.size() || rest[i] == '?' || rest[i] == '#';
        if (end || is_separator(rest[i])) {
            const bool separator = !end;
            if (is_double_dot(buffer)) {
                shorten_path(url);
                // A dot segment at the end leaves an empty segment behind to keep the trailing
                // slash: "/a/b/.." becomes "/a/", while "/a/b/../c" becomes "/a/c".
                if (!separator) url.path.emplace_back();
            } else if (is_single_dot(buffer)) {
                if (!separator) url.path.emplace_back();
            } else {
                // Only the first segment of a file path can be a drive.
                if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer, false))
                    buffer[1] = ':';
                url.path.push_back(buffer);
            }
            buffer.clear();
            if (end) break;
            continue;
        }
        encode_into(buffer, rest.substr(i, 1), EncodeSet::Path);
    }
    parse_query_and_fragment(url, rest.substr(std::min(i, rest.size())), special);
}

// "?query#fragment", either part optional, or nothing.
void parse_query_and_fragment(Parts& url, std::string_view rest, bool special) {
    if (rest.starts_with('?')) {
        const auto hash = rest.find('#');
        std::string query;
        // A '?' inside the query is kept, and the first '#' ends it. For "?a=1#b" the hash is at
        // index 5, so the 4 characters "a=1" and what precedes the hash after '?' are taken.
        encode_into(query, rest.substr(1, hash == std::string_view::npos ? rest.npos : hash - 1),
                    special ? EncodeSet::SpecialQuery : EncodeSet::Query);
        url.query = std::move(query);
        rest.remove_prefix(hash == std::string_view::npos ? rest.size() : hash);
    }
    if (rest.starts_with('#')) {
        std::string fragment;
        encode_into(fragment, rest.substr(1), EncodeSet::Fragment);
        url.fragment = std::move(fragment);
    }
}

// The path start state: a special URL always has a path of at least one
// segment; another gets none when nothing follows its host.
void parse_path_start(Parts& url, std::string_view rest, bool special) {
    if (special) {
        // parse_path expects the text after the leading slash. Left in place, the slash would add
        // an empty segment in front.
        if (rest.starts_with('/') || rest.starts_with('\\')) rest.remove_prefix(1);
        parse_path(url, rest, true);
        return;
    }
    if (rest.empty() || rest.starts_with('?') || rest.starts_with('#')) {
        parse_query_and_fragment(url, rest, false);
        return;
    }
    if (rest.starts_with('/')) rest.remove_prefix(1);
    parse_path(url, rest, false);
}

// Handles URLs such as "mailto:a@b", where no slash follows the scheme. The path is kept as one
// string: there are no segments, and dots have no special meaning.
void parse_opaque_path(Parts& url, std::string_view rest) {
    std::string path;
    std::size_t i = 0;
    for (; i < rest.size() && rest[i] != '?' && rest[i] != '#'; ++i) {
        // A space before "?" or "#" is kept visible, so that nothing strips it.
        if (rest[i] == ' ' && (rest.substr(i + 1).starts_with('?') || rest.substr(i + 1).starts_with('#'))) {
            path += "%20";
        } else {
            encode_into(path, rest.substr(i, 1), EncodeSet::C0Control);
        }
    }
    url.opaque_path = std::move(path);
    parse_query_and_fragment(url, rest.substr(i), false);
}

// ---- authority -----------------------------------------------------------------

std::expected<void, std::string> parse_authority(Parts& url, std::string_view& rest, bool special) {
    // The authority ends at the first slash, '?' or '#', and for special schemes also at a
    // backslash. `rest` is a reference, so the caller goes on with the path from there.
    std::size_t end = 0;
    while (end < rest.size() && rest[end] != '/' && rest[end] != '?' && rest[end] != '#' &&
           !(special && rest[end] == '\\')) {
        ++end;
    }
    std::string_view authority = rest.substr(0, end);
    rest.remove_prefix(end);
    // The last '@' separates the credentials, so an earlier one belongs to them and is encoded as
    // "%40". The first ':' splits name from password, and later colons stay in the password as
    // "%3A".
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        const std::string_view userinfo = authority.substr(0, at);
        const auto colon = userinfo.find(':');
        encode_into(url.username, userinfo.substr(0, colon), EncodeSet::Userinfo);
        if (colon != std::string_view::npos)
            encode_into(url.password, userinfo.substr(colon + 1), EncodeSet::Userinfo);
        authority.remove_prefix(at + 1);
        if (authority.empty()) return fail("empty host");
    }
    std::size_t colon = std::string_view::npos;
    bool in_brackets = false;
    // Colons within brackets belong to an IPv6 address: in "[::1]:80" only the last one introduces
    // the port.
    for (std::size_t i = 0; i < authority.size(); ++i) {
        if (authority[i] == '[') in_brackets = true;
        if (authority[i] == ']') in_brackets = false;
        if (authority[i] == ':' && !in_brackets) {
            colon = i;
            break;
        }
    }
    const std::string_view host_text = authority.substr(0, colon);
    if (host_text.empty() && (special || colon != std::string_view::npos)) return fail("empty host");
    auto host =
        host_text.empty() ? std::expected<std::string, std::string>("") : parse_host(host_text, special);
    if (!host) return std::unexpected(std::move(host).error());
    url.host = std::move(*host);
    if (colon != std::string_view::npos) {
        const std::string_view digits = authority.substr(colon + 1);
        std::uint64_t port = 0;
        for (char c : digits) {
            if (!is_digit(c)) return fail("invalid port number");
            port = port * 10 + static_cast<std::uint64_t>(c - '0');
            if (port > 65535) return fail("invalid port number");
        }
        if (!digits.empty() && default_port(url.scheme) != static_cast<int>(port))
            url.port = static_cast<int>(port);
    }
    return {};
}

// ---- file URLs -----------------------------------------------------------------

std::expected<void, std::string> parse_file(Parts& url, std::string_view rest) {
    url.host = "";
    auto slash = [](std::string_view s) { return s.starts_with('/') || s.starts_with('\\'); };
    if (!slash(rest)) {
        parse_path(url, rest, true);
        return {};
    }
    rest.remove_prefix(1);
    if (!slash(rest)) {
        parse_path(url, rest, true);
        return {};
    }
    rest.remove_prefix(1);
    std::size_t end = 0;
    while (end < rest.size() && rest[end] != '/' && rest[end] != '\\' && rest[end] != '?' && rest[end] != '#')
        ++end;
    const std::string_view host_text = rest.substr(0, end);
    if (is_windows_drive_letter(host_text, false)) {
        // "file://C:/x" names a drive, not a host.
        parse_path(url, rest, true);
        return {};
    }
    if (!host_text.empty()) {
        auto host = parse_host(host_text, true);
        if (!host) return std::unexpected(std::move(host).error());
        // "localhost" means the same as no host and is stored as the empty one.
        if (*host != "localhost") url.host = std::move(*host);
    }
    parse_path_start(url, rest.substr(end), true);
    return {};
}

// ---- serializing ---------------------------------------------------------------

Url serialize(Parts parts) {
    Url url;
    url.scheme = parts.scheme;
    url.username = parts.username;
    url.password = parts.password;
    // Missing and empty hosts look the same in this field; only `text` shows the difference, by
    // its "//".
    url.host = parts.host.value_or("");
    url.port = parts.port;
    if (parts.opaque_path) {
        url.path = *parts.opaque_path;
    } else {
        for (const auto& segment : parts.path) {
            url.path += '/';
            url.path += segment;
        }
    }
    url.query = parts.query;
    url.fragment = parts.fragment;

    std::string& out = url.text;
    out = parts.scheme + ":";
    // For example, "a:/.//b" has no host and the segments "" and "b". Its path is "//b", and
    // without the inserted "/." the text would parse again with "b" as host. The path field itself
    // stays "//b".
    if (parts.host) {
        out += "//";
        if (!parts.username.empty() || !parts.password.empty()) {
            out += parts.username;
            if (!parts.password.empty()) out += ":" + parts.password;
            out += '@';
        }
        out += *parts.host;
        if (parts.port) out += fmt::format(":{}", *parts.port);
    } else if (!parts.opaque_path && parts.path.size() > 1 && parts.path[0].empty()) {
        // "/." keeps a path that starts with "//" from reading as a host.
        out += "/.";
    }
    out += url.path;
    if (parts.query) out += "?" + *parts.query;
    if (parts.fragment) out += "#" + *parts.fragment;
    return url;
}

}  // namespace

// Accepts absolute URLs only. Control characters, outer spaces and malformed UTF-8 are errors here
// rather than being stripped or replaced, so the later steps can work byte by byte.
std::expected<Url, std::string> parse_url(std::string_view text) {
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) return fail("control character in URL");
    }
    if (text.starts_with(' ') || text.ends_with(' '))
        return fail("white space at the start or end of the URL");
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Char c = decode_utf8(text, i);
        if (!c.well_formed) return fail("invalid UTF-8 in URL");
        i += c.size;
    }

    std::size_t colon = 0;
    // A scheme starts with a letter; digits, '+', '-' and '.' may follow. Without a colon right
    // after it the text is taken as relative and refused.
    while (colon < text.size() &&
           (is_alpha(text[colon]) || (colon > 0 && (is_digit(text[colon]) || text[colon] == '+' ||
                                                    text[colon] == '-' || text[colon] == '.')))) {
        ++colon;
    }
    if (colon == 0 || colon >= text.size() || text[colon] != ':') return fail("relative URL without a base");

    Parts url;
    url.scheme = ascii_lower(text.substr(0, colon));
    std::string_view rest = text.substr(colon + 1);
    const bool special = is_special(url.scheme);
    if (url.scheme == "file") {
        if (auto r = parse_file(url, rest); !r) return std::unexpected(std::move(r).error());
    } else if (special) {
        // Any run of slashes and backslashes leads to the authority.
        while (rest.starts_with('/') || rest.starts_with('\\')) rest.remove_prefix(1);
        if (auto r = parse_authority(url, rest, true); !r) return std::unexpected(std::move(r).error());
        parse_path_start(url, rest, true);
    } else if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        if (auto r = parse_authority(url, rest, false); !r) return std::unexpected(std::move(r).error());
        parse_path_start(url, rest, false);
    } else if (rest.starts_with('/')) {
        parse_path(url, rest.substr(1), false);
    } else {
        parse_opaque_path(url, rest);
    }
    return serialize(std::move(url));
}

// Decodes every escape or returns nothing: "a%2" and "%zz" both fail. The result holds raw bytes,
// which may include NUL or malformed UTF-8, since it is not checked after decoding.
std::optional<std::string> percent_decode_strict(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // Both digits must lie within the text, so the last valid start of an escape is size - 3.
        if (i + 2 >= text.size() || !is_hex(text[i + 1]) || !is_hex(text[i + 2])) return std::nullopt;
        out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
        i += 2;
    }
    return out;
}

}  // namespace brund
