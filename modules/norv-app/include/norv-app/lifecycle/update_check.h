// The update check: asks the updater's endpoints in order for the newest
// release, reads the first usable answer as a release manifest, picks this
// build's entry and decides whether to offer it. Downloads nothing, writes
// nothing.
#pragma once

#include <chrono>
#include <compare>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "brund-json/json.h"
#include "brund-support/env.h"
#include "brund-support/semver.h"
#include "brund-support/url.h"
#include "norv-app/lifecycle/release_manifest.h"
#include "norv-app/lifecycle/updater.h"
#include "norv-app/lifecycle/updater_error.h"

namespace norv::updater {

inline constexpr std::string_view check_user_agent = "vessa-plugin-updater/2.13.2";
// An answer's body is read up to this many bytes; a longer one fails the
// request like a broken connection (a manifest is a few kilobytes).
inline constexpr std::size_t manifest_body_limit = 1024 * 1024;

// The offered update: what the download and the installation work from.
struct Update {
    brund::Env env;
    std::string current_version{};  // the running version as text
    std::string version{};          // the release's, leading v letters gone
    std::optional<OffsetTime> date{};
    std::optional<std::string> body{};  // the release notes
    std::string target{};               // "linux" when the updater has none
    std::string download_url{};
    std::string signature{};
    brund::json::Value raw_json{};  // the successful endpoint's answer
    Headers headers{};              // the updater's, without the check's Accept
    std::optional<brund::Url> proxy{};
    bool no_proxy = false;
    // Always none: the check's limit is not the download's.
    std::optional<std::chrono::milliseconds> timeout{};
    std::filesystem::path extract_path{};
    std::string arch{};
    Config config{};
    std::filesystem::path trusted_ca_file{};
};

struct CheckOptions {
    // The entry names and {{bundle_type}} follow it.
    std::optional<PackageKind> package_kind = running_package_kind();
    // Asked while a request runs; yes ends it like a failed request.
    std::function<bool()> cancelled{};
};

// None: nothing newer, or an endpoint answered 204.
std::expected<std::optional<Update>, UpdaterError> updater_check(const Updater& updater,
                                                                 const CheckOptions& options = {});

// The offer order: semantic-version precedence, and at equal precedence the
// build metadata: none lowest, identifiers one by one (all-digit ones by
// value, at equal value the one with more leading zeros higher, below any
// other; others bytewise), then the longer list higher.
std::strong_ordering offer_order(const brund::SemVer& a, const brund::SemVer& b);
// The release is offered when it ranks above the running version.
bool offer_newer(const brund::SemVer& current, const brund::SemVer& release);

// The endpoint text with its placeholders filled, both spellings.
std::string fill_endpoint(std::string_view endpoint, const Updater& updater, std::optional<PackageKind> kind);
// Bytes 0x00-0x1F, '+', 0x7F and 0x80-0xFF as %XX.
std::string encode_version(std::string_view version);

}  // namespace norv::updater
