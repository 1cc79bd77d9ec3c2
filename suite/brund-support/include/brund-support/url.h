// Absolute URLs, as checked before norv stores or follows one.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace brund {

struct Url {
    std::string scheme;  // lower case, e.g. "https"
    std::string host;    // may be empty for schemes without one (file:)
    std::optional<int> port;
    std::string path;
    std::string text;    // the normalized whole URL
};

// Parses an absolute URL (scheme required, any scheme). Fails with the
// parser's reason for relative references, bad hosts, bad ports and white
// space.
std::expected<Url, std::string> parse_url(std::string_view text);

}  // namespace brund
