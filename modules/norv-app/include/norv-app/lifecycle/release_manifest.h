// The release manifest an update endpoint answers with: the newest release,
// its notes and date, and where each build downloads with which signature.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "brund-json/forward.h"
#include "brund-support/semver.h"
#include "brund-support/time.h"

namespace norv::updater {

struct ReleaseManifestPlatform {
    std::string url;        // absolute download address
    std::string signature;  // the minisign signature file, base64

    friend bool operator==(const ReleaseManifestPlatform&, const ReleaseManifestPlatform&) = default;
};

// A point in time with the UTC offset it was written with.
struct OffsetTime {
    brund::UtcTime utc;
    int offset_minutes = 0;  // east of UTC

    friend bool operator==(const OffsetTime&, const OffsetTime&) = default;
};

using StaticPlatforms = std::map<std::string, ReleaseManifestPlatform, std::less<>>;

struct RemoteRelease {
    brund::SemVer version;
    std::optional<std::string> notes;
    std::optional<OffsetTime> pub_date;
    // Static form: entries by target name (possibly none). Single-target
    // form: the top-level url and signature.
    std::variant<StaticPlatforms, ReleaseManifestPlatform> data;
};

// Reads a manifest: an object (keys matched exactly, in document order,
// unknown ones skipped) or an array of exactly six values (version, notes,
// pub_date, platforms, url, signature). "name" stands for "version"; a key
// given twice, or both names of the version, is "duplicate field `version`";
// leading lowercase v letters leave the version, the rest must be a full
// semantic version; pub_date is RFC 3339 with "T" and an offset; "platforms"
// present and not null takes the static form, else the top-level "url" and
// "signature" are required. The first fault met wins; texts without a
// position, except the JSON syntax faults of a text.
std::expected<RemoteRelease, std::string> decode_release_manifest_text(std::string_view body);
// The same from a parsed value (a key repeated in the text is already gone
// from it).
std::expected<RemoteRelease, std::string> decode_release_manifest(const brund::json::Value& body);

// "2026-03-01T12:00:00.5+02:00": RFC 3339 with "T", an optional fraction and
// "Z" or a signed hours:minutes offset; nothing else.
std::optional<OffsetTime> parse_offset_time(std::string_view text);
// The fraction without trailing zeros, "Z" for a zero offset; none for a
// year outside 0..9999.
std::optional<std::string> format_offset_time(const OffsetTime& time);

// A debug rendering of the release for the log.
std::string describe(const RemoteRelease& release);

}  // namespace norv::updater
