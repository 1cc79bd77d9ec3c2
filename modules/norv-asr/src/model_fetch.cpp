/*
 * Brings model bytes from the network to their place on disk in three separate steps:
 * fetch_to_file downloads, verify_download checks, replace_model_folder swaps the finished folder
 * in. Callers have to keep that order, since a successful fetch does not yet mean a complete file.
 * Download failures are sorted by what the installer does next: network and status errors lead to
 * another attempt after a pause, corrupt data to a fresh start, and the rest end the installation.
 */
#include "norv-asr/model_fetch.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include "brund-http/download.h"
#include "brund-support/text.h"
#include "norv-asr/model_archive.h"

namespace norv {

namespace fs = std::filesystem;

namespace {

AsrError io_error(int code, std::string context) {
    return AsrError::io(brund::IoError::from_errno(code, std::move(context)));
}

// Keeps I/O failures apart from bad data; the text of the other kinds becomes a download error.
AsrError from_archive_error(const ModelArchiveError& error) {
    if (error.kind() == ModelArchiveError::Kind::Io) return AsrError::io(error.io_error());
    return AsrError::download(error.text());
}

std::string remove_failure_context(const fs::path& path) {
    return "remove " + path.string();
}

}  // namespace

// Lets the whole archive pass through the same fetch and check as a single file.
ModelDownload archive_download(const ArchiveSource& archive) {
    return ModelDownload{archive.url, archive.file_name, archive.size, archive.sha256};
}

// Success means only that nothing more is to be fetched. digest may be null when no checksum is to
// be taken on the way.
std::expected<void, DownloadError> fetch_to_file(brund::http::Client& client, const ModelDownload& download,
                                                 const fs::path& target, const ByteProgress& progress,
                                                 brund::Sha256* digest) {
    using Kind = brund::http::DownloadFailure::Kind;
    auto fetched = brund::http::download_resumable(client, download.url, target, download.size, progress,
                                                   {.digest = digest});
    if (fetched) return {};
    const brund::http::DownloadFailure& failure = fetched.error();
    const auto named = [&download](std::string_view text) {
        return fmt::format("{}: {}", download.file_name, text);
    };
    switch (failure.kind) {
        // A file that is already complete leaves no bytes to ask for: with all 643854 bytes of the
        // VAD model on disk, a range starting at byte 643854 lies past the end.
        case Kind::RangeNotSatisfiable:
            // Taken as complete: the verification that follows decides whether it is.
            if (progress) progress(failure.bytes);
            return {};
        // Left in place, the excess bytes would be what the next attempt continues from. A file
        // that does not exist needs no removal, hence the exception for ENOENT.
        case Kind::TooLong:
            // Nothing of a response that does not fit is trusted.
            if (::unlink(target.c_str()) != 0 && errno != ENOENT) {
                return std::unexpected(DownloadError::asr(io_error(errno, remove_failure_context(target))));
            }
            return std::unexpected(DownloadError::corrupt(named(failure.text)));
        case Kind::WrongRange:
            return std::unexpected(DownloadError::corrupt(named(failure.text)));
        case Kind::Status:
            return std::unexpected(DownloadError::bad_status(named(failure.text)));
        case Kind::Cancelled:
            return std::unexpected(DownloadError::asr(AsrError::cancelled()));
        case Kind::Io:
            return std::unexpected(DownloadError::asr(AsrError::io(failure.io)));
        case Kind::Transfer:
        case Kind::Short:
            // Written bytes went straight to the file; they stay for the next attempt.
            return std::unexpected(DownloadError::network(named(failure.text)));
    }
    return std::unexpected(DownloadError::network(named(failure.text)));
}

// Compares the size first, so a wrong length fails without reading the file. A digest taken during
// the download spares a second read; without one, file_sha256 reads the file. If no checksum is
// expected, the size decides.
std::expected<void, AsrError> verify_download(const fs::path& path, const ModelDownload& download,
                                              std::optional<std::string_view> known_sha256) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return std::unexpected(AsrError::download(fmt::format("{} missing", download.file_name)));
    }
    const auto length = static_cast<std::uint64_t>(status.st_size);
    if (length != download.size) {
        return std::unexpected(AsrError::download(
            fmt::format("{}: size {} \u2260 expected {}", download.file_name, length, download.size)));
    }
    if (!download.sha256) return {};
    // Declared outside the block because known_sha256 is only a view: it points into this string
    // until the comparison below.
    std::string read_digest;
    if (!known_sha256) {
        auto digest = file_sha256(path);
        if (!digest) return std::unexpected(from_archive_error(digest.error()));
        read_digest = std::move(*digest);
        known_sha256 = read_digest;
    }
    if (!brund::equals_ignore_ascii_case(*known_sha256, *download.sha256)) {
        return std::unexpected(AsrError::download(fmt::format("{}: checksum mismatch", download.file_name)));
    }
    return {};
}

// Both paths must lie on one file system, as each way through ends in a rename. Errors from
// clearing away the old folder are dropped, because the new one is already in place by then.
std::expected<void, AsrError> replace_model_folder(const fs::path& staged, const fs::path& target) {
    std::error_code error;
    if (target.has_parent_path()) {
        fs::create_directories(target.parent_path(), error);
        if (error) {
            return std::unexpected(AsrError::io(
                brund::IoError::from_error_code(error, "create " + target.parent_path().string())));
        }
    }
    // Chooses between the two ways: an exchange needs both paths to exist, and a plain rename onto
    // a folder with files in it fails.
    const bool present = fs::symlink_status(target, error).type() != fs::file_type::not_found && !error;
    if (!present) {
        if (::rename(staged.c_str(), target.c_str()) != 0) {
            return std::unexpected(io_error(errno, "rename " + staged.string()));
        }
        return {};
    }
    // One step: the staged path then holds the old folder.
    if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
        fs::remove_all(staged, error);
        return {};
    }
    // These codes mean that the kernel or the file system does not offer the exchange; any other,
    // such as EACCES, is a real failure and is reported.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
        return std::unexpected(io_error(errno, "exchange " + staged.string()));
    }
    // The file system cannot exchange: aside, in, and back when in fails.
    fs::path aside = staged;
    aside += ".old";
    // A folder left here by an earlier run would make the rename below fail.
    fs::remove_all(aside, error);
    if (::rename(target.c_str(), aside.c_str()) != 0) {
        return std::unexpected(io_error(errno, "rename " + target.string()));
    }
    if (::rename(staged.c_str(), target.c_str()) != 0) {
        // Saved first, because the rename back may overwrite errno and hide the real cause.
        const int code = errno;
        (void)::rename(aside.c_str(), target.c_str());
        return std::unexpected(io_error(code, "rename " + staged.string()));
    }
    fs::remove_all(aside, error);
    return {};
}

}  // namespace norv
