// Absolute URLs, as checked before norv stores or follows one.
//
// Parsing follows the WHATWG URL Standard for an absolute URL (no base):
// the scheme and the hosts of the special schemes (http, https, ws, wss,
// ftp, file) come out in lower case, their domains in ASCII (IDNA), numeric
// hosts such as 127.1 or 0x7f.0.0.1 as dotted IPv4, IPv6 hosts compressed,
// "." and ".." path segments resolved and the characters that need it
// percent-encoded. `Url::text` is that normal form, and parsing it again
// gives the same URL.
//
// Unlike a browser, the parser does not clean its input: control characters
// (U+0000-U+001F, U+007F) anywhere, white space at either end and ill-formed
// UTF-8 are refused. All functions are pure and may be called from any
// thread.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace brund {

struct Url {
    std::string scheme;    // lower case, e.g. "https"
    std::string username;  // percent-encoded; empty when none
    std::string password;  // percent-encoded; empty when none
    // The host as written in `text`: a domain, dotted IPv4, "[v6]", or an
    // other scheme's host percent-encoded as given. Empty for URLs without
    // one (mailto:x, file:///x).
    std::string host;
    std::optional<int> port;              // absent as well when it is the scheme's default
    std::string path;                     // "/a/b", or all that follows "scheme:" (mailto:x)
    std::optional<std::string> query;     // without the "?"
    std::optional<std::string> fragment;  // without the "#"
    std::string text;                     // the normalized whole URL

    friend bool operator==(const Url&, const Url&) = default;
};

// Parses an absolute URL (scheme required, any scheme). Fails with a short
// English reason for relative references, bad hosts, bad ports, control
// characters and white space at the ends.
std::expected<Url, std::string> parse_url(std::string_view text);

// The bytes `text` percent-encodes ("%XX" in either case; "+" stays);
// nothing when a "%" is not followed by two hexadecimal digits.
std::optional<std::string> percent_decode_strict(std::string_view text);

}  // namespace brund
