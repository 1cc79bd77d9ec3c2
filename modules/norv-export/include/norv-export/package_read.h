// Reading a meeting package, a ZIP file or an unpacked folder, up to the
// point where its files lie in a folder of their own. Every size is bounded
// by what is actually read, never by what the archive claims; only
// "manifest.json" and "media/" below the package's root are unpacked, and
// every unpacked path is checked to stay inside the extraction folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "norv-export/package_error.h"
#include "norv-export/package_manifest.h"

namespace norv {

struct PackageSource {
    enum class Kind { Folder, Archive };
    Kind kind = Kind::Folder;
    std::filesystem::path path;
    // Archive: "" when manifest.json lies at the top, else "{top folder}/".
    std::string root_prefix;
};

struct OpenedPackage {
    MeetingPackageManifest manifest;
    std::string meeting_uuid;  // lower case
    PackageSource source;
};

// What a reader accepts; a count or size is refused only above its limit.
struct PackageLimits {
    std::uint64_t manifest_bytes = 16ull << 20;
    std::uint64_t entries = 10'000;
    std::uint64_t entry_bytes = 8ull << 30;
    std::uint64_t total_bytes = 32ull << 30;
};

PackageResult<OpenedPackage> package_read_manifest(const std::filesystem::path& package,
                                                   const PackageLimits& limits = {});

// Unpacks the archive's manifest and media into a new "norv-import-{uuid}"
// folder in `temp_folder` and returns it; the caller removes it. A failure
// leaves no folder behind. The folder is this user's alone (mode 0700, the
// files 0600).
PackageResult<std::filesystem::path> package_extract_to_staging(const std::filesystem::path& archive,
                                                                std::string_view root_prefix,
                                                                const std::filesystem::path& temp_folder,
                                                                const PackageLimits& limits = {});

// The folder of temporary extraction folders: TMPDIR when set and not
// empty, else "/tmp".
std::filesystem::path package_temp_folder(std::optional<std::string_view> tmpdir);

}  // namespace norv
