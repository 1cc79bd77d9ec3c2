#include "norv-core/release_manifest.h"

#include <fmt/format.h>

#include "brund-json/json.h"
#include "brund-support/try.h"
#include "brund-support/url.h"

namespace norv {

namespace json = brund::json;
using json::Value;

namespace {

std::expected<std::string, std::string> read_url(const Value& value) {
    auto text = BRUND_TRY(json::read_string(value));
    auto url = brund::parse_url(text);
    if (!url)
        return std::unexpected(
            json::invalid_value(fmt::format("string \"{}\"", text), "a URL: " + url.error()));
    return text;
}

std::expected<ReleaseManifestPlatform, std::string> read_platform(const Value& value) {
    auto reader = BRUND_TRY(json::ObjectReader::open(value, "struct ReleaseManifestPlatform"));
    ReleaseManifestPlatform platform;
    reader.required("url", platform.url, read_url)
        .required("signature", platform.signature, json::read_string);
    BRUND_TRY(reader.finish());
    return platform;
}

}  // namespace

std::expected<InnerRemoteRelease, std::string> decode_release_manifest(const Value& body) {
    if (!body.is_object()) return std::unexpected(json::invalid_type(body, "struct InnerRemoteRelease"));
    if (body.contains("version") && body.contains("name"))
        return std::unexpected(json::duplicate_field("version"));
    const char* version_key = body.contains("name") ? "name" : "version";
    auto reader = BRUND_TRY(json::ObjectReader::open(body, "struct InnerRemoteRelease"));
    std::string version;
    std::optional<std::string> pub_date, url, signature;
    std::optional<Value> platforms;
    InnerRemoteRelease release;
    reader.required(version_key, version, json::read_string)
        .optional("notes", release.notes, json::read_string)
        .optional("pub_date", pub_date, json::read_string)
        .optional("platforms", platforms,
                  [](const Value& v) -> std::expected<Value, std::string> {
                      if (!v.is_object()) return std::unexpected(json::invalid_type(v, "a map"));
                      return v;
                  })
        .optional("url", url, read_url)
        .optional("signature", signature, json::read_string);
    if (auto done = reader.finish(); !done) {
        if (done.error() == json::missing_field(version_key))
            return std::unexpected(json::missing_field("version"));
        return std::unexpected(done.error());
    }
    std::string_view bare = version;
    while (bare.starts_with('v')) bare.remove_prefix(1);
    release.version = BRUND_TRY(brund::SemVer::parse(bare));
    if (pub_date) {
        auto time = brund::parse_rfc3339(*pub_date);
        if (!time)
            return std::unexpected(fmt::format(
                "invalid value for `pub_date`: `{}` is no RFC 3339 date-time with offset", *pub_date));
        release.pub_date = *time;
    }
    if (platforms) {
        std::map<std::string, ReleaseManifestPlatform> entries;
        for (const auto& [key, entry] : platforms->items())
            entries.emplace(key, BRUND_TRY(read_platform(entry)));
        release.platforms = std::move(entries);
    } else {
        if (!url) return std::unexpected(std::string("the `url` field was not set on the updater response"));
        if (!signature)
            return std::unexpected(std::string("the `signature` field was not set on the updater response"));
        release.single = ReleaseManifestPlatform{*url, *signature};
    }
    return release;
}

std::expected<InnerRemoteRelease, std::string> decode_release_manifest_text(std::string_view body) {
    auto value = json::parse(body, {.max_depth = 127, .duplicates = json::Duplicates::Refuse});
    if (!value) return std::unexpected(value.error().message());
    return decode_release_manifest(*value);
}

std::expected<ReleaseManifestPlatform, std::string> updater_select_platform(
    const InnerRemoteRelease& release, const std::optional<std::string>& target, std::string_view arch,
    const std::optional<std::string>& bundle_type) {
    if (!release.platforms) return *release.single;
    const auto& platforms = *release.platforms;
    if (target) {
        auto it = platforms.find(*target);
        if (it == platforms.end())
            return std::unexpected(
                fmt::format("the platform `{}` was not found in the response `platforms` object", *target));
        return it->second;
    }
    std::vector<std::string> candidates;
    if (bundle_type) candidates.push_back(fmt::format("linux-{}-{}", arch, *bundle_type));
    candidates.push_back(fmt::format("linux-{}", arch));
    for (const auto& candidate : candidates) {
        if (auto it = platforms.find(candidate); it != platforms.end()) return it->second;
    }
    return std::unexpected(
        fmt::format("None of the fallback platforms `[{}]` were found in the response `platforms` object",
                    fmt::format("\"{}\"", fmt::join(candidates, "\", \""))));
}

}  // namespace norv
