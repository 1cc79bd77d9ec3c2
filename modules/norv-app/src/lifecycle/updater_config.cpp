/*
 * Turns the updater's JSON configuration into a Config and checks separately that its endpoints
 * use https. Both entry points end in one pull parser: a Value that is already parsed is dumped to
 * text again and read like any other text. The parser looks each member name up in a table, and
 * the row it finds holds the function that consumes the value and stores it. Parsing does not run
 * the scheme check, so a caller that needs it calls it on the finished Config.
 */
#include "norv-app/lifecycle/updater_config.h"

#include <array>

#include "brund-json/json.h"

namespace norv::updater {

namespace json = brund::json;

namespace {

using Reader = json::PullReader;
using ReadField = std::expected<void, json::ParseError> (*)(Reader&, Config&);

// A row's read function must consume exactly the member's value, because the parser asks for the
// next member name straight after it.
struct ConfigField {
    std::string_view key;
    std::string_view hyphenated;  // empty when the key has no other spelling
    ReadField read;
};

// A string that is not a URL becomes an invalid-value error quoting both the text and the parser's
// reason.
std::expected<brund::Url, std::string> read_endpoint(const json::Value& value) {
    auto text = json::read_string(value);
    if (!text) return std::unexpected(std::move(text).error());
    auto url = brund::parse_url(*text);
    if (!url)
        return std::unexpected(json::invalid_value("string \"" + *text + "\"", "a URL: " + url.error()));
    return std::move(*url);
}

// Null is rejected here like any other non-object; an absent value reaches the caller only as the
// empty optional from pull_optional.
std::expected<json::Value, std::string> read_object_or_null(const json::Value& value) {
    if (!value.is_object()) return std::unexpected(json::invalid_type(value, "struct WindowsConfig"));
    return value;
}

// The member pointer is a template argument, so each flag gets a plain function that fits
// ReadField without a capture.
template <bool Config::*member>
std::expected<void, json::ParseError> read_flag(Reader& reader, Config& config) {
    auto value = json::pull(reader, json::read_bool);
    if (!value) return std::unexpected(std::move(value).error());
    config.*member = *value;
    return {};
}

// The position of a row is its index in the seen array, and read_config tests index 1 for pubkey.
// Keep pubkey second, or change that test with it.
constexpr std::array<ConfigField, 8> fields{{
    {"endpoints", "",
     [](Reader& reader, Config& config) -> std::expected<void, json::ParseError> {
         auto list = json::pull_list(reader, read_endpoint);
         if (!list) return std::unexpected(std::move(list).error());
         config.endpoints = std::move(*list);
         return {};
     }},
    {"pubkey", "",
     [](Reader& reader, Config& config) -> std::expected<void, json::ParseError> {
         auto key = json::pull(reader, json::read_string);
         if (!key) return std::unexpected(std::move(key).error());
         config.pubkey = std::move(*key);
         return {};
     }},
    {"windows", "",
     [](Reader& reader, Config& config) -> std::expected<void, json::ParseError> {
         auto windows = json::pull_optional(reader, read_object_or_null);
         if (!windows) return std::unexpected(std::move(windows).error());
         if (*windows) {
             // The object is kept as JSON text and its members are not examined here.
             config.windows = WindowsConfig{(*windows)->dump()};
         } else {
             config.windows.reset();
         }
         return {};
     }},
    {"dangerousInsecureTransportProtocol", "dangerous-insecure-transport-protocol",
     &read_flag<&Config::dangerous_insecure_transport_protocol>},
    {"dangerousAcceptInvalidCerts", "dangerous-accept-invalid-certs",
     &read_flag<&Config::dangerous_accept_invalid_certs>},
    {"dangerousAcceptInvalidHostnames", "dangerous-accept-invalid-hostnames",
     &read_flag<&Config::dangerous_accept_invalid_hostnames>},
    {"requireSignedVersion", "require-signed-version", &read_flag<&Config::require_signed_version>},
    {"allowDowngrades", "allow-downgrades", &read_flag<&Config::allow_downgrades>},
}};

std::expected<Config, json::ParseError> read_config(Reader& reader) {
    auto token = reader.peek();
    if (!token) return std::unexpected(std::move(token).error());
    if (*token != json::Token::Object) {
        // The value is read only so that the error can say which type stood where the object was
        // expected.
        auto found = reader.read_value();
        if (!found) return std::unexpected(std::move(found).error());
        return std::unexpected(reader.error_here(json::invalid_type(*found, "struct Config")));
    }
    if (auto opened = reader.begin_object(); !opened) return std::unexpected(std::move(opened).error());
    Config config;
    std::array<bool, fields.size()> seen{};
    std::string key;
    for (;;) {
        auto more = reader.next_member(key);
        if (!more) return std::unexpected(std::move(more).error());
        if (!*more) break;
        std::size_t i = 0;
        // The empty check matters: without it a member named "" would match the first row that has
        // no second spelling.
        while (i < fields.size() && fields[i].key != key &&
               (fields[i].hyphenated.empty() || fields[i].hyphenated != key))
            ++i;
        if (i == fields.size()) {
            // An unknown member is tolerated, but its value must still be consumed before the next
            // name can be read.
            if (auto skipped = reader.skip_value(); !skipped)
                return std::unexpected(std::move(skipped).error());
            continue;
        }
        // Both spellings lead to the same index, so allowDowngrades followed by allow-downgrades
        // counts as a duplicate and is reported under the first spelling.
        if (seen[i]) return std::unexpected(reader.error_at_name(json::duplicate_field(fields[i].key)));
        seen[i] = true;
        if (auto read = fields[i].read(reader, config); !read)
            return std::unexpected(std::move(read).error());
    }
    // The only required member; the others keep the defaults of Config when they are absent.
    if (!seen[1]) return std::unexpected(reader.error_here(json::missing_field("pubkey")));
    return config;
}

}  // namespace

std::expected<Config, std::string> read_updater_config_text(std::string_view text) {
    Reader reader(text);
    auto config = read_config(reader);
    if (!config) return std::unexpected(config.error().message());
    // Checked after the object is complete, so a valid object with something wrong behind it still
    // fails.
    if (auto end = reader.finish(); !end) return std::unexpected(end.error().message());
    return std::move(*config);
}

std::expected<Config, std::string> read_updater_config(const json::Value& value) {
    // With the replace handler, invalid UTF-8 in a string is replaced in the dump instead of
    // making it throw.
    return read_updater_config_text(value.dump(-1, ' ', false, json::Value::error_handler_t::replace));
}

std::expected<void, UpdaterError> check_endpoint_schemes(const Config& config) {
    if (config.dangerous_insecure_transport_protocol) return {};
    for (const brund::Url& endpoint : config.endpoints) {
        // The comparison is exact and one other scheme fails the whole configuration; an empty
        // endpoint list passes.
        if (endpoint.scheme != "https")
            return std::unexpected(UpdaterError::of(UpdaterError::Kind::InsecureEndpoint));
    }
    return {};
}

}  // namespace norv::updater
