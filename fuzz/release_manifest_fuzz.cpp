// The release manifest an update endpoint answers with, over any bytes,
// and the choice of an entry for every kind of installation from what it
// accepts. The version it reads writes out and parses back as itself,
// build metadata included; a date it reads writes back and reads as itself.
#include <optional>
#include <string>

#include "fuzz_check.h"
#include "norv-app/lifecycle/release_manifest.h"
#include "norv-app/lifecycle/updater.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace norv::updater;
    const auto release = decode_release_manifest_text(norv::fuzz::as_text(data, size));
    if (!release) return 0;
    const std::string version = release->version.to_string();
    const auto reparsed = brund::SemVer::parse(version);
    FUZZ_CHECK(reparsed && *reparsed == release->version && reparsed->build == release->version.build,
               version);
    if (release->pub_date) {
        if (const auto written = format_offset_time(*release->pub_date)) {
            const auto read = parse_offset_time(*written);
            FUZZ_CHECK(read && *read == *release->pub_date, *written);
        }
    }
    (void)describe(*release);
    const std::optional<std::string> targets[] = {std::nullopt, "linux-x86_64", "linux-aarch64-deb"};
    const std::optional<PackageKind> kinds[] = {std::nullopt, PackageKind::AppImage, PackageKind::Deb,
                                                PackageKind::Rpm};
    for (const auto& target : targets) {
        for (const char* arch : {"x86", "x86_64", "arm", "aarch64"}) {
            Updater updater{.env = brund::Env::for_test(), .arch = arch, .target = target};
            for (const auto& kind : kinds) (void)updater_select_platform(updater, *release, kind);
        }
    }
    return 0;
}
