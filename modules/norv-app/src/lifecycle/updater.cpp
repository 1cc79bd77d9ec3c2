#include "norv-app/lifecycle/updater.h"

#include <fmt/format.h>

#include <mutex>
#include <system_error>

#include "brund-json/json.h"
#include "updater_log.h"

// Rewritten inside the program file by the packaging step, so it must stay
// in the binary as these bytes; read through a volatile so that the
// compiler cannot fold the value in.
extern "C" __attribute__((used)) const volatile char norv_bundle_type_marker[28] =
    "__VESSA_BUNDLE_TYPE_VAR_UNK";

namespace norv::updater {

namespace {

constexpr std::string_view marker_prefix = "__VESSA_BUNDLE_TYPE_VAR_";

// Build metadata counts too: a rebuild of the same version is offered.
bool differs_exactly(const brund::SemVer& current, const RemoteRelease& release) {
    const brund::SemVer& v = release.version;
    return v.major != current.major || v.minor != current.minor || v.patch != current.patch ||
           v.pre_release != current.pre_release || v.build != current.build;
}

std::expected<std::filesystem::path, std::error_code> program_path() {
    static std::once_flag once;
    static std::expected<std::filesystem::path, std::error_code> found;
    std::call_once(once, [] {
        std::error_code error;
        auto path = std::filesystem::canonical("/proc/self/exe", error);
        found = error ? std::expected<std::filesystem::path, std::error_code>(std::unexpected(error))
                      : std::expected<std::filesystem::path, std::error_code>(std::move(path));
    });
    return found;
}

}  // namespace

std::optional<PackageKind> package_kind_from_marker(std::string_view marker) {
    if (marker.size() != marker_prefix.size() + 3 || !marker.starts_with(marker_prefix)) return std::nullopt;
    const std::string_view code = marker.substr(marker_prefix.size());
    if (code == "DEB") return PackageKind::Deb;
    if (code == "RPM") return PackageKind::Rpm;
    if (code == "APP") return PackageKind::AppImage;
    if (code == "MSI") return PackageKind::Msi;
    if (code == "NSS") return PackageKind::Nsis;
    return std::nullopt;
}

std::optional<PackageKind> running_package_kind() {
    std::string marker(sizeof(norv_bundle_type_marker) - 1, '\0');
    for (std::size_t i = 0; i < marker.size(); ++i) marker[i] = norv_bundle_type_marker[i];
    return package_kind_from_marker(marker);
}

std::string_view package_kind_word(std::optional<PackageKind> kind) {
    if (!kind) return "unknown";
    switch (*kind) {
        case PackageKind::Deb:
            return "deb";
        case PackageKind::Rpm:
            return "rpm";
        case PackageKind::AppImage:
            return "appimage";
        case PackageKind::Msi:
            return "msi";
        case PackageKind::Nsis:
            return "nsis";
    }
    return "unknown";
}

std::expected<UpdaterState, std::string> updater_setup(const brund::json::Value& updater_settings) {
    auto config = read_updater_config(updater_settings);
    if (!config) return std::unexpected(std::move(config).error());
    if (auto schemes = check_endpoint_schemes(*config); !schemes)
        return std::unexpected(schemes.error().message());
    UpdaterState state;
    state.config = std::move(*config);
    return state;
}

UpdaterBuilder updater_builder(const UpdaterState& state, const brund::SemVer& current_version,
                               const brund::Env& env) {
    UpdaterBuilder builder{.env = env, .current_version = current_version, .config = state.config};
    if (auto appimage = env.variable("APPIMAGE")) builder.executable_path = std::filesystem::path(*appimage);
    builder.target = state.target;
    builder.headers = state.headers;
    builder.offer_rule = state.offer_rule;
    if (!builder.offer_rule && state.config.allow_downgrades) builder.offer_rule = differs_exactly;
    return builder;
}

std::expected<Updater, UpdaterError> updater_build(UpdaterBuilder builder) {
    std::vector<brund::Url> endpoints =
        builder.endpoints ? std::move(*builder.endpoints) : builder.config.endpoints;
    if (endpoints.empty()) return std::unexpected(UpdaterError::of(UpdaterError::Kind::NoEndpoints));
    auto program = program_path();
    if (!program) return std::unexpected(UpdaterError::file_system(program.error()));
    Updater updater{.env = std::move(builder.env),
                    .endpoints = std::move(endpoints),
                    .arch = std::string(arch_word),
                    .target = std::move(builder.target),
                    .extract_path = builder.executable_path ? std::move(*builder.executable_path) : *program,
                    .current_version = std::move(builder.current_version),
                    .headers = std::move(builder.headers),
                    .timeout = builder.timeout,
                    .proxy = std::move(builder.proxy),
                    .no_proxy = builder.no_proxy,
                    .offer_rule = std::move(builder.offer_rule),
                    .config = std::move(builder.config),
                    .trusted_ca_file = std::move(builder.trusted_ca_file)};
    return updater;
}

std::vector<std::string> target_candidates(const Updater& updater, std::optional<PackageKind> kind) {
    if (updater.target) return {*updater.target};
    std::vector<std::string> candidates;
    if (kind) candidates.push_back(fmt::format("{}-{}-{}", os_word, updater.arch, package_kind_word(kind)));
    candidates.push_back(fmt::format("{}-{}", os_word, updater.arch));
    return candidates;
}

std::string candidate_list_text(const std::vector<std::string>& candidates) {
    std::vector<std::string> quoted;
    for (const std::string& candidate : candidates) quoted.push_back(fmt::format("{:?}", candidate));
    return fmt::format("[{}]", fmt::join(quoted, ", "));
}

namespace {

std::expected<const ReleaseManifestPlatform*, UpdaterError> entry(const RemoteRelease& release,
                                                                  std::string_view name) {
    if (const auto* single = std::get_if<ReleaseManifestPlatform>(&release.data)) return single;
    const auto& platforms = std::get<StaticPlatforms>(release.data);
    const auto found = platforms.find(name);
    if (found == platforms.end())
        return std::unexpected(UpdaterError::of(UpdaterError::Kind::PlatformMissing, std::string(name)));
    return &found->second;
}

}  // namespace

std::expected<std::string, UpdaterError> release_download_url(const RemoteRelease& release,
                                                              std::string_view name) {
    auto found = entry(release, name);
    if (!found) return std::unexpected(std::move(found).error());
    return (*found)->url;
}

std::expected<std::string, UpdaterError> release_signature(const RemoteRelease& release,
                                                           std::string_view name) {
    auto found = entry(release, name);
    if (!found) return std::unexpected(std::move(found).error());
    return (*found)->signature;
}

std::expected<ReleaseManifestPlatform, UpdaterError> updater_select_platform(
    const Updater& updater, const RemoteRelease& release, std::optional<PackageKind> kind) {
    if (updater.target) {
        auto url = release_download_url(release, *updater.target);
        if (!url) return std::unexpected(std::move(url).error());
        auto signature = release_signature(release, *updater.target);
        if (!signature) return std::unexpected(std::move(signature).error());
        return ReleaseManifestPlatform{std::move(*url), std::move(*signature)};
    }
    const std::vector<std::string> candidates = target_candidates(updater, kind);
    for (const std::string& candidate : candidates) {
        updater_log(updater.env, brund::LogLevel::Debug,
                    fmt::format("Searching for updater target '{}' in release data", candidate));
        auto url = release_download_url(release, candidate);
        auto signature = release_signature(release, candidate);
        if (url && signature) return ReleaseManifestPlatform{std::move(*url), std::move(*signature)};
    }
    return std::unexpected(
        UpdaterError::of(UpdaterError::Kind::PlatformsMissing, candidate_list_text(candidates)));
}

}  // namespace norv::updater
