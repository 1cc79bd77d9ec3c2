// The release manifest an update endpoint answers with, and the choice of
// the entry for the running installation.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "brund-json/forward.h"
#include "brund-support/semver.h"
#include "brund-support/time.h"

namespace norv {

struct ReleaseManifestPlatform {
    std::string url;        // absolute download address
    std::string signature;  // the minisign signature file, Base64

    friend bool operator==(const ReleaseManifestPlatform&, const ReleaseManifestPlatform&) = default;
};

struct InnerRemoteRelease {
    brund::SemVer version;
    std::optional<std::string> notes;
    std::optional<brund::UtcTime> pub_date;
    // Static form: entries by platform key. Single form: no map, one entry.
    std::optional<std::map<std::string, ReleaseManifestPlatform>> platforms;
    std::optional<ReleaseManifestPlatform> single;
};

// `version` (or `name`; both count as given twice) with leading "v"s
// stripped must be SemVer 2.0.0; `pub_date` RFC 3339; `platforms` wins over a
// top-level url and signature.
std::expected<InnerRemoteRelease, std::string> decode_release_manifest(const brund::json::Value& body);
// The same from the body text, refusing a key given twice.
std::expected<InnerRemoteRelease, std::string> decode_release_manifest_text(std::string_view body);

// On this system the operating system key is "linux"; the architecture one
// of "x86", "x86_64", "arm", "aarch64"; the bundle type one of "appimage",
// "deb", "rpm".
std::expected<ReleaseManifestPlatform, std::string> updater_select_platform(
    const InnerRemoteRelease& release, const std::optional<std::string>& target, std::string_view arch,
    const std::optional<std::string>& bundle_type);

}  // namespace norv
