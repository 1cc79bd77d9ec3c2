// What the updater component is configured with: the "updater" object of the
// application configuration's plugin settings, and the component's setup
// from it.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brund-json/forward.h"
#include "brund-support/url.h"
#include "norv-app/lifecycle/updater_error.h"

namespace norv::updater {

// Installation settings for another operating system; read and kept as
// given (compact JSON text), used by nothing on Linux.
struct WindowsConfig {
    std::string json;
    friend bool operator==(const WindowsConfig&, const WindowsConfig&) = default;
};

struct Config {
    // Asked in order by the check; the text may hold its placeholders.
    std::vector<brund::Url> endpoints;
    std::string pubkey;  // the minisign public key file, base64
    std::optional<WindowsConfig> windows;
    bool dangerous_insecure_transport_protocol = false;
    // Read and kept only: certificates and host names are checked always.
    bool dangerous_accept_invalid_certs = false;
    bool dangerous_accept_invalid_hostnames = false;
    bool require_signed_version = false;
    bool allow_downgrades = false;

    friend bool operator==(const Config&, const Config&) = default;
};

// Reads the "updater" object. Keys are matched exactly, each also in its
// hyphenated spelling ("allow-downgrades"); unknown keys are skipped; a key
// given twice, in either spelling, is "duplicate field `allowDowngrades`";
// "pubkey" is required. The text with its position, e.g.
// "missing field `pubkey` at line 1 column 2".
std::expected<Config, std::string> read_updater_config_text(std::string_view text);
// The same from a parsed value (a key repeated in one spelling is already
// gone from it; both spellings are still refused).
std::expected<Config, std::string> read_updater_config(const brund::json::Value& value);

// The component's setup check: unless dangerous_insecure_transport_protocol
// is set, every endpoint's scheme must be exactly "https"; the first that is
// not fails with the insecure-endpoint text.
std::expected<void, UpdaterError> check_endpoint_schemes(const Config& config);

}  // namespace norv::updater
