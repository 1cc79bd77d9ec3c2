/*
 * Opens a meeting package, either a folder or a zip archive, reads its manifest and unpacks an
 * archive into a new private folder. package_read_manifest picks the folder or archive path by
 * file type; both collect the manifest bytes under a limit and pass them through parsed and
 * checked. The result records where the package lies and, for an archive, the prefix under which
 * its files sit. package_extract_to_staging takes such a prefix, opens the archive anew and copies
 * out the manifest and the media, so the two steps share no open handle.
 */
#include "norv-export/package_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "brund-support/text.h"
#include "brund-support/try.h"
#include "brund-support/unique_fd.h"
#include "brund-support/uuid.h"
#include "norv-export/package_export.h"
#include "removal_guard.h"

namespace norv {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view manifest_name = "manifest.json";

// Discarding closes the archive without writing anything back, which suits archives that are only
// read.
struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

// An entry reads through its archive, so an Entry is declared after the Archive and is thereby
// closed before it.
struct EntryCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using Entry = std::unique_ptr<zip_file_t, EntryCloser>;

// Why an entry could not be opened, in the words users see inside
// "damaged".
std::string open_failure_text(zip_error_t* error) {
    const int code = zip_error_code_zip(error);
    // No password is ever supplied, so the three encryption codes mean the same to the user and
    // share one text.
    switch (code) {
        case ZIP_ER_NOPASSWD:
        case ZIP_ER_WRONGPASSWD:
        case ZIP_ER_ENCRNOTSUPP:
            return "unsupported Zip archive: Password required to decrypt file";
        case ZIP_ER_COMPNOTSUPP:
            return "unsupported Zip archive: Compression method not supported";
        case ZIP_ER_READ:
        case ZIP_ER_SEEK:
        case ZIP_ER_EOF:
            return "i/o error: " + std::string(zip_error_strerror(error));
        case ZIP_ER_INCONS:
            return "invalid Zip archive: Invalid local file header";
        default:
            return "invalid Zip archive: " + std::string(zip_error_strerror(error));
    }
}

// libzip compares the checksum when the end of the entry is reached, so a mismatch shows up as a
// failed read after the data has already been handed out. The error is kept on the entry, not on
// the archive.
std::string read_failure_text(zip_file_t* file) {
    zip_error_t* error = zip_file_get_error(file);
    if (zip_error_code_zip(error) == ZIP_ER_CRC) return "Invalid checksum";
    return zip_error_strerror(error);
}

// The file is opened by the system call first, so that a missing or unreadable file gives an I/O
// error with its path, while a readable file that is no zip gives NotPackage.
PackageResult<Archive> open_archive(const fs::path& path, const PackageLimits& limits) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return package_io_failure(brund::IoError::from_errno(errno, "open " + path.string()));
    int code = 0;
    zip_t* opened = zip_fdopen(fd, 0, &code);
    // libzip takes over the descriptor only on success. After a failure it still belongs to this
    // function and has to be closed here.
    if (!opened) {
        ::close(fd);
        return package_failure(PackageErrorKind::NotPackage);
    }
    Archive archive(opened);
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    // The sign is tested before the cast below, which would turn -1 into a huge count and report
    // the wrong error.
    if (count < 0) return package_failure(PackageErrorKind::NotPackage);
    if (static_cast<std::uint64_t>(count) > limits.entries)
        return package_failure(PackageErrorKind::ArchiveTooLarge);
    return archive;
}

// Zip entries made on Unix keep the file mode in the upper 16 bits of the external attributes. For
// a link with mode 0120777 these are 0xA1FF0000, and the shift gives 0xA1FF. Entries from other
// systems, or with unreadable attributes, count as no link.
bool is_symlink_entry(zip_t* archive, zip_uint64_t index) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return false;
    return system == ZIP_OPSYS_UNIX && S_ISLNK(static_cast<mode_t>(attributes >> 16));
}

// This is the size the archive states, not one that was measured. Callers use it to refuse early
// and still count the bytes they really read.
std::optional<std::uint64_t> declared_size(zip_t* archive, zip_uint64_t index) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) return std::nullopt;
    return stat.size;
}

// Raw names are the stored bytes without any conversion, the same form zip_name_locate is asked to
// use, so names compare alike in both. A missing name becomes an empty one, which the callers
// skip.
std::string entry_name(zip_t* archive, zip_uint64_t index) {
    const char* name = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
    return name ? std::string(name) : std::string();
}

// Finds the folder inside the archive that holds the package. A manifest at the top gives an empty
// prefix, "Trip.norv/manifest.json" gives "Trip.norv/", and none or several equal candidates give
// nothing.
std::optional<std::string> choose_root_prefix(zip_t* archive) {
    if (zip_name_locate(archive, std::string(manifest_name).c_str(), ZIP_FL_ENC_RAW) >= 0)
        return std::string();
    std::vector<std::string> candidates;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    const std::string ending = "/" + std::string(manifest_name);
    for (zip_int64_t i = 0; i < count; ++i) {
        const std::string name = entry_name(archive, static_cast<zip_uint64_t>(i));
        // Archives made on macOS can carry a parallel __MACOSX tree, which must not count as a
        // second package.
        if (name.starts_with("__MACOSX/") || !name.ends_with(ending)) continue;
        std::string top = name.substr(0, name.size() - ending.size());
        // Only folders at the top level qualify: "a/b/manifest.json" leaves "a/b" and is passed
        // over.
        if (top.empty() || top.find('/') != std::string::npos) continue;
        candidates.push_back(std::move(top));
    }
    // Sorting brings equal names together, which std::unique needs, so a name stored twice counts
    // as one candidate.
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    // The ending is used only to settle a tie. With "notes" and "Trip.norv" the latter wins, but a
    // lone "notes" is accepted as it is.
    if (candidates.size() > 1) {
        std::erase_if(candidates,
                      [](const std::string& top) { return !brund::ascii_lower(top).ends_with(".norv"); });
    }
    if (candidates.size() != 1) return std::nullopt;
    return candidates.front() + "/";
}

PackageResult<OpenedPackage> checked(MeetingPackageManifest manifest, PackageSource source) {
    if (manifest.format_version != 1) {
        PackageImportError error = PackageImportError::of(PackageErrorKind::UnsupportedVersion);
        error.version = manifest.format_version;
        return std::unexpected(std::move(error));
    }
    if (!is_package_uuid(manifest.meeting_uuid)) return package_failure(PackageErrorKind::NotPackage);
    // The lower-case copy has to be made before the manifest is moved into the result. The
    // manifest itself keeps the spelling it came with.
    std::string uuid = brund::ascii_lower(manifest.meeting_uuid);
    return OpenedPackage{std::move(manifest), std::move(uuid), std::move(source)};
}

// The parser's message and position are dropped: text that is not a valid manifest means the whole
// thing is not a package.
PackageResult<OpenedPackage> parsed(std::string_view bytes, PackageSource source) {
    auto manifest = manifest_deserialize(bytes);
    if (!manifest) return package_failure(PackageErrorKind::NotPackage);
    return checked(std::move(*manifest), std::move(source));
}

PackageResult<OpenedPackage> read_folder(const fs::path& folder, const PackageLimits& limits) {
    const fs::path file = folder / manifest_name;
    // lstat does not follow links, so a manifest that is a symbolic link is refused. O_NOFOLLOW
    // repeats this at the open, since the file may have been replaced in between.
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return package_failure(PackageErrorKind::NotPackage);
    if (static_cast<std::uint64_t>(info.st_size) > limits.manifest_bytes)
        return package_failure(PackageErrorKind::ManifestTooLarge);
    brund::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return package_io_failure(brund::IoError::from_errno(errno, "open " + file.string()));
    std::string bytes;
    char buffer[1 << 16];
    // The file can grow after its size was taken, so the limit is applied to the bytes read as
    // well. Reading goes one byte past it: with a limit of 100, a 101st byte proves the file too
    // large, while exactly 100 are accepted.
    while (bytes.size() <= limits.manifest_bytes) {
        const std::size_t want =
            std::min<std::uint64_t>(sizeof buffer, limits.manifest_bytes + 1 - bytes.size());
        const ssize_t got = ::read(fd.get(), buffer, want);
        if (got < 0) {
            if (errno == EINTR) continue;
            return package_io_failure(brund::IoError::from_errno(errno, "read " + file.string()));
        }
        if (got == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    if (bytes.size() > limits.manifest_bytes) return package_failure(PackageErrorKind::ManifestTooLarge);
    return parsed(bytes, PackageSource{PackageSource::Kind::Folder, folder, {}});
}

// Any fault in the archive's manifest entry, be it encryption, a link or a bad checksum, ends as
// NotPackage; details are given only during extraction.
PackageResult<OpenedPackage> read_archive(const fs::path& path, const PackageLimits& limits) {
    Archive archive = BRUND_TRY(open_archive(path, limits));
    auto prefix = choose_root_prefix(archive.get());
    if (!prefix) return package_failure(PackageErrorKind::NotPackage);
    const zip_int64_t index =
        zip_name_locate(archive.get(), (*prefix + std::string(manifest_name)).c_str(), ZIP_FL_ENC_RAW);
    if (index < 0) return package_failure(PackageErrorKind::NotPackage);
    const auto at = static_cast<zip_uint64_t>(index);
    Entry entry(zip_fopen_index(archive.get(), at, 0));
    if (!entry) return package_failure(PackageErrorKind::NotPackage);
    if (is_symlink_entry(archive.get(), at)) return package_failure(PackageErrorKind::NotPackage);
    if (auto size = declared_size(archive.get(), at); size && *size > limits.manifest_bytes)
        return package_failure(PackageErrorKind::ManifestTooLarge);
    std::string bytes;
    char buffer[1 << 16];
    // Same bound as in read_folder. A manifest of exactly the limit still gets one more read,
    // which meets the end and lets libzip check the checksum.
    while (bytes.size() <= limits.manifest_bytes) {
        const std::size_t want =
            std::min<std::uint64_t>(sizeof buffer, limits.manifest_bytes + 1 - bytes.size());
        const zip_int64_t got = zip_fread(entry.get(), buffer, want);
        if (got < 0) return package_failure(PackageErrorKind::NotPackage);
        if (got == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    if (bytes.size() > limits.manifest_bytes) return package_failure(PackageErrorKind::ManifestTooLarge);
    // The prefix travels with the source, because extraction needs it to find the same files
    // again.
    return parsed(bytes, PackageSource{PackageSource::Kind::Archive, path, std::move(*prefix)});
}

// Writes everything, or the system's error.
std::expected<void, brund::IoError> write_all(int fd, const char* data, std::size_t size) {
    // A write may take only part of the data: if 4096 of 65536 bytes are taken, the loop goes on
    // with the remaining 61440. An interrupted call wrote nothing and is repeated.
    while (size > 0) {
        const ssize_t wrote = ::write(fd, data, size);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(brund::IoError::from_errno(errno));
        }
        data += wrote;
        size -= static_cast<std::size_t>(wrote);
    }
    return {};
}

// Copies the manifest and the files under media/ into the folder, with the prefix removed. Files
// written before a failure stay behind, and the caller's guard deals with them.
PackageResult<void> extract_entries(zip_t* archive, std::string_view prefix, const fs::path& folder,
                                    const PackageLimits& limits) {
    std::uint64_t total = 0;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    std::vector<char> buffer(1 << 16);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        // Every entry is opened, so an entry the reader refuses fails the
        // package wherever it lies.
        Entry entry(zip_fopen_index(archive, index, 0));
        if (!entry) return std::unexpected(damaged_archive_error(open_failure_text(zip_get_error(archive))));
        const std::string name = entry_name(archive, index);
        // Passes over names outside the prefix, the prefix itself and folder entries with either
        // kind of slash. Folders are created when a file needs them.
        if (name.size() <= prefix.size() || !name.starts_with(prefix) || name.ends_with('/') ||
            name.ends_with('\\'))
            continue;
        const std::string rest = name.substr(prefix.size());
        if (rest != manifest_name && !rest.starts_with("media/")) continue;
        // This has to come before the path is joined: appending an absolute path with /= would
        // replace the target folder instead of extending it.
        const auto components = BRUND_TRY(safe_relative_path(rest));
        if (is_symlink_entry(archive, index)) return package_failure(PackageErrorKind::UnsafePath, name);
        if (auto size = declared_size(archive, index); size && *size > limits.entry_bytes)
            return package_failure(PackageErrorKind::ArchiveTooLarge);

        fs::path target = folder;
        for (const auto& component : components) target /= component;
        std::error_code ec;
        fs::create_directories(target.parent_path(), ec);
        if (ec)
            return package_io_failure(
                brund::IoError::from_error_code(ec, "create " + target.parent_path().string()));
        // O_EXCL makes a second entry with the same target fail instead of overwriting the first,
        // and that counts as NotPackage. The mode keeps the file readable for its owner only.
        brund::UniqueFd out(
            ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!out) {
            if (errno == EEXIST) return package_failure(PackageErrorKind::NotPackage);
            return package_io_failure(brund::IoError::from_errno(errno, "create " + target.string()));
        }
        std::uint64_t copied = 0;
        for (;;) {
            const zip_int64_t got = zip_fread(entry.get(), buffer.data(), buffer.size());
            if (got < 0) return std::unexpected(damaged_archive_error(read_failure_text(entry.get())));
            if (got == 0) break;
            copied += static_cast<std::uint64_t>(got);
            total += static_cast<std::uint64_t>(got);
            // Tested before the write, so bytes beyond a limit never reach the disk. One count is
            // for this entry, the other runs across all copied entries.
            if (copied > limits.entry_bytes || total > limits.total_bytes)
                return package_failure(PackageErrorKind::ArchiveTooLarge);
            if (auto wrote = write_all(out.get(), buffer.data(), static_cast<std::size_t>(got)); !wrote)
                return std::unexpected(damaged_archive_error(wrote.error().message()));
        }
    }
    return {};
}

}  // namespace

// An empty setting is treated like an unset one, since an empty path would place the staging
// folder in the current directory.
fs::path package_temp_folder(std::optional<std::string_view> tmpdir) {
    if (tmpdir && !tmpdir->empty()) return fs::path(*tmpdir);
    return fs::path("/tmp");
}

// A symbolic link to a package is not followed and gives NotPackage, as does a path that does not
// exist.
PackageResult<OpenedPackage> package_read_manifest(const fs::path& package, const PackageLimits& limits) {
    struct stat info {};
    if (::lstat(package.c_str(), &info) != 0) return package_failure(PackageErrorKind::NotPackage);
    if (S_ISDIR(info.st_mode)) return read_folder(package, limits);
    if (S_ISREG(info.st_mode)) return read_archive(package, limits);
    return package_failure(PackageErrorKind::NotPackage);
}

PackageResult<fs::path> package_extract_to_staging(const fs::path& archive_path, std::string_view root_prefix,
                                                   const fs::path& temp_folder, const PackageLimits& limits) {
    // Opened before anything is created, so an unreadable archive leaves no folder behind.
    Archive archive = BRUND_TRY(open_archive(archive_path, limits));
    const fs::path folder = temp_folder / ("norv-import-" + brund::new_uuid_v4());
    std::error_code ec;
    fs::create_directories(temp_folder, ec);
    if (ec) return package_io_failure(brund::IoError::from_error_code(ec, "create " + temp_folder.string()));
    // The shared temporary folder is open to every user: the meeting's
    // audio and transcript lie there for this user alone.
    if (::mkdir(folder.c_str(), 0700) != 0)
        return package_io_failure(brund::IoError::from_errno(errno, "create " + folder.string()));
    // Armed only once mkdir has made the folder; if the name was already taken, the function has
    // returned and the existing folder is left alone.
    RemovalGuard guard(folder);
    BRUND_TRY(extract_entries(archive.get(), root_prefix, folder, limits));
    // From here on the folder belongs to the caller, who has to remove it when done.
    guard.disarm();
    return folder;
}

}  // namespace norv
