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

#include "brund-support/fd_io.h"
#include "brund-support/unique_fd.h"
#include "norv-asr/model_archive.h"

namespace norv {

namespace fs = std::filesystem;

namespace {

AsrError io_error(int code, std::string context) {
    return AsrError::io(brund::IoError::from_errno(code, std::move(context)));
}

AsrError from_archive_error(const ModelArchiveError& error) {
    if (error.kind() == ModelArchiveError::Kind::Io) return AsrError::io(error.io_error());
    return AsrError::download(error.text());
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

std::string remove_failure_context(const fs::path& path) {
    return "remove " + path.string();
}

}  // namespace

ModelDownload archive_download(const ArchiveSource& archive) {
    return ModelDownload{archive.url, archive.file_name, archive.size, archive.sha256};
}

std::expected<void, DownloadError> fetch_to_file(brund::http::Client& client, const ModelDownload& download,
                                                 const fs::path& target, const ByteProgress& progress) {
    const auto report = [&progress](std::uint64_t bytes) {
        if (progress) progress(bytes);
    };
    std::uint64_t start = 0;
    if (struct stat status{}; ::stat(target.c_str(), &status) == 0)
        start = static_cast<std::uint64_t>(status.st_size);
    if (start > download.size) {
        if (::unlink(target.c_str()) != 0 && errno != ENOENT) {
            return std::unexpected(DownloadError::asr(io_error(errno, remove_failure_context(target))));
        }
        start = 0;
    }
    if (start == download.size) {
        report(download.size);
        return {};
    }

    brund::http::Request request{.url = download.url};
    if (start > 0) request.headers.push_back(fmt::format("Range: bytes={}-", start));

    const auto too_long = [&download] {
        return DownloadError::corrupt(fmt::format("{}: the server sent more than the expected {} bytes",
                                                  download.file_name, download.size));
    };
    brund::UniqueFd file;
    std::uint64_t written = 0;
    std::optional<DownloadError> failure;
    bool oversize = false;
    const auto on_head = [&](const brund::http::ResponseHead& head) {
        if (head.status != 200 && head.status != 206) return false;
        const bool resume = head.status == 206;
        // A part of anything but the rest asked for would be appended in the wrong place.
        if (resume) {
            const std::string asked = fmt::format("bytes {}-{}/{}", start, download.size - 1, download.size);
            if (head.header("Content-Range") != asked) {
                failure = DownloadError::corrupt(
                    fmt::format("{}: the server answered another range than {}", download.file_name, asked));
                return false;
            }
        }
        written = resume ? start : 0;
        // Refused before a byte is written when the server says so up front.
        if (head.content_length && *head.content_length > download.size - written) {
            oversize = true;
            return false;
        }
        file = brund::UniqueFd(
            ::open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (resume ? O_APPEND : O_TRUNC), 0666));
        if (file.get() < 0) {
            failure = DownloadError::asr(io_error(errno, "open " + target.string()));
            return false;
        }
        report(written);
        return true;
    };
    const auto on_body = [&](std::string_view chunk) {
        if (chunk.size() > download.size - written) {
            oversize = true;
            return false;
        }
        if (auto done = brund::write_all(file.get(), chunk); !done) {
            failure = DownloadError::asr(
                AsrError::io(std::move(done).error().with_context("write " + target.string())));
            return false;
        }
        written += chunk.size();
        report(written);
        return true;
    };

    auto response = client.get(request, on_head, on_body);
    if (oversize) {
        // Nothing of a response that does not fit is trusted.
        file = brund::UniqueFd();
        if (::unlink(target.c_str()) != 0 && errno != ENOENT) {
            return std::unexpected(DownloadError::asr(io_error(errno, remove_failure_context(target))));
        }
        return std::unexpected(too_long());
    }
    if (failure) return std::unexpected(std::move(*failure));
    if (!response) {
        if (response.error().kind == brund::http::HttpError::Kind::Cancelled) {
            return std::unexpected(DownloadError::asr(AsrError::cancelled()));
        }
        // Written bytes went straight to the file; they stay for the next attempt.
        return std::unexpected(
            DownloadError::network(fmt::format("{}: {}", download.file_name, response.error().text)));
    }
    if (!response->body_read) {
        if (response->status == 416 && start > 0) {
            report(start);
            return {};
        }
        return std::unexpected(
            DownloadError::bad_status(fmt::format("{}: HTTP {}", download.file_name, response->status)));
    }
    if (auto synced = brund::sync_file(file.get()); !synced) {
        return std::unexpected(DownloadError::asr(
            AsrError::io(std::move(synced).error().with_context("sync " + target.string()))));
    }
    if (::close(file.release()) != 0) {
        return std::unexpected(DownloadError::asr(io_error(errno, "close " + target.string())));
    }
    if (written < download.size) {
        return std::unexpected(DownloadError::network(fmt::format(
            "{}: connection closed after {} of {} bytes", download.file_name, written, download.size)));
    }
    return {};
}

std::expected<void, AsrError> verify_download(const fs::path& path, const ModelDownload& download) {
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
    auto digest = file_sha256(path);
    if (!digest) return std::unexpected(from_archive_error(digest.error()));
    if (!equal_ignoring_ascii_case(*digest, *download.sha256)) {
        return std::unexpected(AsrError::download(fmt::format("{}: checksum mismatch", download.file_name)));
    }
    return {};
}

std::expected<void, AsrError> replace_model_folder(const fs::path& staged, const fs::path& target) {
    std::error_code error;
    if (target.has_parent_path()) {
        fs::create_directories(target.parent_path(), error);
        if (error) {
            return std::unexpected(AsrError::io(
                brund::IoError::from_error_code(error, "create " + target.parent_path().string())));
        }
    }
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
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
        return std::unexpected(io_error(errno, "exchange " + staged.string()));
    }
    // The file system cannot exchange: aside, in, and back when in fails.
    fs::path aside = staged;
    aside += ".old";
    fs::remove_all(aside, error);
    if (::rename(target.c_str(), aside.c_str()) != 0) {
        return std::unexpected(io_error(errno, "rename " + target.string()));
    }
    if (::rename(staged.c_str(), target.c_str()) != 0) {
        const int code = errno;
        (void)::rename(aside.c_str(), target.c_str());
        return std::unexpected(io_error(code, "rename " + staged.string()));
    }
    fs::remove_all(aside, error);
    return {};
}

}  // namespace norv
