// The updater component's state, and the updater built afresh from it for
// every check, download or installation; which names this build goes by in
// a release manifest.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brund-json/forward.h"
#include "brund-support/env.h"
#include "brund-support/semver.h"
#include "brund-support/url.h"
#include "norv-app/lifecycle/release_manifest.h"
#include "norv-app/lifecycle/updater_config.h"
#include "norv-app/lifecycle/updater_error.h"

namespace norv::updater {

// Header names and values, in the order they are sent.
using Headers = std::vector<std::pair<std::string, std::string>>;

// Whether a release is offered to the running version. None: the release
// must be newer (offer_newer, in the check).
using OfferRule = std::function<bool(const brund::SemVer& current, const RemoteRelease& release)>;

// The architecture and operating-system words of this build.
inline constexpr std::string_view arch_word = "x86_64";
inline constexpr std::string_view os_word = "linux";

// The kind of package the running program was installed from, as the
// packaging step records it in the program (none: unknown).
enum class PackageKind { Deb, Rpm, AppImage, Msi, Nsis };

// The 27-character marker "__VESSA_BUNDLE_TYPE_VAR_" and a code: DEB, RPM,
// APP, MSI or NSS; anything else is unknown.
std::optional<PackageKind> package_kind_from_marker(std::string_view marker);
// The marker of this program as the packaging step left it.
std::optional<PackageKind> running_package_kind();
// "deb", "rpm", "appimage", "msi", "nsis"; "unknown" for none.
std::string_view package_kind_word(std::optional<PackageKind> kind);

// The component's shared state, made once at its setup.
struct UpdaterState {
    Config config{};
    std::optional<std::string> target{};
    OfferRule offer_rule{};
    Headers headers{};
};

// Reads the "updater" object of the plugin settings and checks the endpoint
// schemes. Fails with the reader's text or the insecure-endpoint text.
std::expected<UpdaterState, std::string> updater_setup(const brund::json::Value& updater_settings);

// What one use of the updater starts from; callers add to it.
struct UpdaterBuilder {
    // Where the updater's log lines go.
    brund::Env env;
    brund::SemVer current_version{};
    Config config{};
    // The AppImage file when APPIMAGE is set.
    std::optional<std::filesystem::path> executable_path{};
    std::optional<std::string> target{};
    // Replaces the configured endpoints (not checked for their scheme).
    std::optional<std::vector<brund::Url>> endpoints{};
    Headers headers{};
    // The limit of each whole request, body included.
    std::optional<std::chrono::milliseconds> timeout{};
    // Every request goes through it.
    std::optional<brund::Url> proxy{};
    // No proxy at all, not even the environment's.
    bool no_proxy = false;
    OfferRule offer_rule{};
    // Servers are verified against this file of authorities instead of the
    // system's; only tests set it.
    std::filesystem::path trusted_ca_file{};
};

// A fresh builder from the component's state: the state's headers, target
// and offer rule; APPIMAGE (from `env`) as the executable path; with no offer
// rule in the state and allowDowngrades set, the rule that offers any
// release whose version differs in any part, build metadata included.
UpdaterBuilder updater_builder(const UpdaterState& state, const brund::SemVer& current_version,
                               const brund::Env& env);

struct Updater {
    brund::Env env;
    std::vector<brund::Url> endpoints{};  // never empty
    std::string arch{};
    std::optional<std::string> target{};
    // The file the installation replaces, or next to which it works.
    std::filesystem::path extract_path{};
    brund::SemVer current_version{};
    Headers headers{};
    std::optional<std::chrono::milliseconds> timeout{};
    std::optional<brund::Url> proxy{};
    bool no_proxy = false;
    OfferRule offer_rule{};
    Config config{};
    std::filesystem::path trusted_ca_file{};
};

// Fails with NoEndpoints when neither the builder nor the configuration has
// one, and with FileSystem when the program's own path cannot be found.
std::expected<Updater, UpdaterError> updater_build(UpdaterBuilder builder);

// The names this build is looked for under in a manifest's "platforms", in
// order: the target text alone when the updater has one; otherwise
// linux-x86_64-<kind> (when the kind is known), then linux-x86_64.
std::vector<std::string> target_candidates(const Updater& updater, std::optional<PackageKind> kind);
// ["a", "b"]: each quoted with the escapes of a debug rendering.
std::string candidate_list_text(const std::vector<std::string>& candidates);

// This build's entry of a release: the one under the updater's target text
// (PlatformMissing without it), else the first candidate that has both a
// download address and a signature (PlatformsMissing when none has). A
// single-target release gives its own entry for any name.
std::expected<ReleaseManifestPlatform, UpdaterError> updater_select_platform(const Updater& updater,
                                                                             const RemoteRelease& release,
                                                                             std::optional<PackageKind> kind);
// The two lookups of the selection; the entry under exactly that name.
std::expected<std::string, UpdaterError> release_download_url(const RemoteRelease& release,
                                                              std::string_view name);
std::expected<std::string, UpdaterError> release_signature(const RemoteRelease& release,
                                                           std::string_view name);

}  // namespace norv::updater
