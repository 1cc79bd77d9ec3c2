// The package reader over any bytes taken as an archive: it opens or
// refuses, never crashes or hangs; what it unpacks lies inside its own new
// folder and is only the manifest and media, never more bytes than the
// limits allow; a refusal leaves no folder behind.
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_check.h"
#include "fuzz_folder.h"
#include "norv-export/package_read.h"

namespace {

namespace fs = std::filesystem;

// Compares the paths as text only, without resolving links on disk. A path below the folder gives
// a relative form such as "a/b", a sibling gives "../other" and is refused, and the folder itself
// gives "." and counts as inside. An empty result means that no relative form exists, so it is
// refused too.
bool inside(const fs::path& path, const fs::path& folder) {
    const fs::path relative = path.lexically_relative(folder);
    return !relative.empty() && *relative.begin() != "..";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path& work = norv::fuzz::work_folder("package_reader");
    norv::fuzz::empty_work_folder(work);
    const fs::path archive = work / "in.norv";
    {
        // The stream lives in its own block so that it is flushed and closed before the reader
        // opens the archive.
        std::ofstream out(archive, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const fs::path staging = work / "staging";
    fs::create_directories(staging);

    // Small limits let short inputs reach them. Four entries of 256 KiB fill the total of 1 MiB
    // exactly, so a fifth breaks it long before the limit of 64 entries.
    norv::PackageLimits limits;
    limits.manifest_bytes = 64 << 10;
    limits.entries = 64;
    limits.entry_bytes = 256 << 10;
    limits.total_bytes = 1 << 20;
    auto opened = norv::package_read_manifest(archive, limits);
    if (!opened) {
        FUZZ_CHECK(!norv::package_error_message(opened.error()).empty(), "a refusal says why");
        return 0;
    }
    FUZZ_CHECK(opened->source.kind == norv::PackageSource::Kind::Archive, "a file is an archive");
    // Needs the root prefix that reading the manifest found, so the two calls keep this order and
    // share the same limits.
    auto extracted = norv::package_extract_to_staging(archive, opened->source.root_prefix, staging, limits);
    std::error_code ec;
    if (!extracted) {
        FUZZ_CHECK(fs::is_empty(staging, ec), "a failed unpacking leaves nothing behind");
        return 0;
    }
    FUZZ_CHECK(inside(*extracted, staging), extracted->string());
    std::uintmax_t total = 0;
    for (auto it = fs::recursive_directory_iterator(*extracted, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const fs::path& path = it->path();
        // Tested before the file type, because is_regular_file follows links and would report on
        // the target.
        FUZZ_CHECK(!it->is_symlink(ec), path.string());
        const fs::path relative = path.lexically_relative(*extracted);
        // Only the first component decides, so "media/a/b" passes as "media" at any depth.
        const std::string first = relative.begin()->string();
        FUZZ_CHECK(first == "manifest.json" || first == "media", relative.string());
        if (it->is_regular_file(ec)) {
            const std::uintmax_t bytes = it->file_size(ec);
            FUZZ_CHECK(bytes <= limits.entry_bytes, relative.string());
            total += bytes;
        }
    }
    FUZZ_CHECK(total <= limits.total_bytes, std::to_string(total));
    return 0;
}
