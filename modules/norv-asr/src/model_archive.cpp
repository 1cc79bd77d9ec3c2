#include "norv-asr/model_archive.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "brund-support/digest.h"
#include "brund-support/fd_io.h"
#include "brund-support/try.h"
#include "brund-support/unique_fd.h"
#include "bz2_reader.h"
#include "lbzip2_reader.h"
#include "tar_reader.h"

namespace norv {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t digest_block = 1048576;
// Large writes: the decoder hands over a MiB at a time.
constexpr std::size_t archive_write_buffer = 262144;

ModelArchiveError io_failure(brund::IoError error) {
    return ModelArchiveError::io(std::move(error));
}
ModelArchiveError archive_failure(const brund::IoError& error) {
    return ModelArchiveError::download_failed("archive: " + error.display_text());
}

std::expected<brund::UniqueFd, ModelArchiveError> open_for_reading(const fs::path& path) {
    brund::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return std::unexpected(io_failure(brund::IoError::from_errno(errno, "open " + path.string())));
    return fd;
}

std::expected<void, ModelArchiveError> make_folders(const fs::path& path) {
    std::error_code error;
    fs::create_directories(path, error);
    if (error)
        return std::unexpected(io_failure(brund::IoError::from_error_code(error, "create " + path.string())));
    return {};
}

// The path below the top folder as plain components joined by "/", or
// nothing for an entry that is the top folder itself or is not plain: a
// root, "." or ".." anywhere could point outside the destination. A "\"
// separates folders as "/" does; it is turned into "/" before anything is
// checked, so that the name checked is the name written.
std::optional<std::string> plain_relative_path(std::string_view stored_path, std::string_view top_folder) {
    if (stored_path.find('\0') != std::string_view::npos) return std::nullopt;
    std::string normalised(stored_path);
    std::replace(normalised.begin(), normalised.end(), '\\', '/');
    std::string_view stored = normalised;
    if (stored.starts_with('/')) return std::nullopt;
    std::vector<std::string_view> parts;
    while (!stored.empty()) {
        const auto slash = stored.find('/');
        const std::string_view part = stored.substr(0, slash);
        if (!part.empty()) parts.push_back(part);
        stored.remove_prefix(slash == std::string_view::npos ? stored.size() : slash + 1);
    }
    if (!parts.empty() && !top_folder.empty() && parts.front() == top_folder) parts.erase(parts.begin());
    if (parts.empty()) return std::nullopt;
    std::string joined;
    for (std::string_view part : parts) {
        if (part == "." || part == "..") return std::nullopt;
        if (!joined.empty()) joined += '/';
        joined += part;
    }
    return joined;
}

// Opens one plain name in the folder `at`, never through a link: the kernel
// refuses links anywhere on the way, and where it lacks openat2 the name,
// one component, is opened without following it.
brund::UniqueFd open_below(int at, const std::string& name, int flags, mode_t mode) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC | O_NOFOLLOW);
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    const long fd = ::syscall(SYS_openat2, at, name.c_str(), &how, sizeof how);
    if (fd >= 0 || errno != ENOSYS) return brund::UniqueFd(static_cast<int>(fd));
    return brund::UniqueFd(::openat(at, name.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, mode));
}

// Writes the entry's data to `relative` (plain components) below the folder
// `destination`, making the folders on the way; a link already there, in
// place of a folder or of the file, is an error rather than followed.
std::expected<void, ModelArchiveError> copy_entry(TarReader& tar, int destination, const fs::path& shown,
                                                  std::string_view relative) {
    brund::UniqueFd folder(::fcntl(destination, F_DUPFD_CLOEXEC, 0));
    if (folder.get() < 0)
        return std::unexpected(io_failure(brund::IoError::from_errno(errno, "open " + shown.string())));
    fs::path target = shown;
    for (;;) {
        const auto slash = relative.find('/');
        const std::string name(relative.substr(0, slash));
        target /= name;
        if (slash == std::string_view::npos) break;
        relative.remove_prefix(slash + 1);
        if (::mkdirat(folder.get(), name.c_str(), 0777) != 0 && errno != EEXIST)
            return std::unexpected(
                io_failure(brund::IoError::from_errno(errno, "create " + target.string())));
        brund::UniqueFd inner = open_below(folder.get(), name, O_RDONLY | O_DIRECTORY, 0);
        if (inner.get() < 0)
            return std::unexpected(io_failure(brund::IoError::from_errno(errno, "open " + target.string())));
        folder = std::move(inner);
    }
    brund::UniqueFd out =
        open_below(folder.get(), target.filename().string(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (out.get() < 0)
        return std::unexpected(io_failure(brund::IoError::from_errno(errno, "open " + target.string())));
    std::vector<char> buffer(archive_write_buffer);
    for (;;) {
        auto got = tar.read(buffer);
        if (!got) return std::unexpected(archive_failure(got.error()));
        if (*got == 0) break;
        auto written = brund::write_all(out.get(), std::string_view(buffer.data(), *got));
        if (!written) return std::unexpected(archive_failure(written.error()));
    }
    if (::close(out.release()) != 0) {
        return std::unexpected(io_failure(brund::IoError::from_errno(errno, "close " + target.string())));
    }
    return {};
}

}  // namespace

std::string ModelArchiveError::message() const {
    if (kind_ == Kind::Io) return "I/O error: " + io_.display_text();
    return "Model download failed: " + text_;
}

std::expected<std::string, ModelArchiveError> file_sha256(const fs::path& path) {
    auto digest = brund::sha256_file_hex(path, digest_block);
    if (!digest) return std::unexpected(io_failure(std::move(digest.error())));
    return std::move(*digest);
}

std::expected<void, ModelArchiveError> extract_model_archive(
    const fs::path& archive, const fs::path& destination, std::string_view top_folder,
    const std::vector<std::string>& wanted, const ArchiveProgress& progress,
    const std::function<bool()>& cancelled, const brund::Env* lbzip2_env) {
    auto fd = BRUND_TRY(open_for_reading(archive));
    BRUND_TRY(make_folders(destination));
    brund::UniqueFd folder(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0)
        return std::unexpected(io_failure(brund::IoError::from_errno(errno, "open " + destination.string())));
    std::optional<Lbzip2Reader> parallel;
    if (lbzip2_env) parallel = Lbzip2Reader::start(*lbzip2_env, fd.get(), progress, cancelled);
    std::optional<Bz2Reader> serial;
    if (!parallel) serial.emplace(fd.get(), progress, cancelled);
    TarReader tar([&](std::span<char> out) { return parallel ? parallel->read(out) : serial->read(out); });
    for (;;) {
        auto next = tar.next();
        if (!next) return std::unexpected(archive_failure(next.error()));
        if (!*next) return {};
        const TarEntry& entry = **next;
        const auto relative = plain_relative_path(entry.path, top_folder);
        if (!relative) continue;
        if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), *relative) == wanted.end()) continue;
        if (!entry.is_regular_file()) continue;
        BRUND_TRY(copy_entry(tar, folder.get(), destination, *relative));
    }
}

}  // namespace norv
