// The release manifest an update endpoint answers with, over any bytes,
// and the choice of an entry for every kind of installation from what it
// accepts. The version it reads writes out and parses back as itself,
// build metadata included.
#include <optional>
#include <string>

#include "fuzz_check.h"
#include "norv-core/release_manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto release = norv::decode_release_manifest_text(norv::fuzz::as_text(data, size));
    if (!release) return 0;
    FUZZ_CHECK(release->platforms.has_value() != release->single.has_value(), "both or neither entry form");
    const std::string version = release->version.to_string();
    const auto reparsed = brund::SemVer::parse(version);
    FUZZ_CHECK(reparsed && *reparsed == release->version && reparsed->build == release->version.build,
               version);
    const std::optional<std::string> targets[] = {std::nullopt, "linux-x86_64", "linux-aarch64-deb"};
    const std::optional<std::string> bundles[] = {std::nullopt, "appimage", "deb", "rpm"};
    for (const auto& target : targets) {
        for (std::string_view arch : {"x86", "x86_64", "arm", "aarch64"}) {
            for (const auto& bundle : bundles)
                (void)norv::updater_select_platform(*release, target, arch, bundle);
        }
    }
    return 0;
}
