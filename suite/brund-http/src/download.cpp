/*
 * Downloads a URL into a part file of known final size, picking up after the bytes an earlier
 * attempt left. The size of that file sets the start offset; kept bytes are hashed if a digest is
 * given, and the rest is asked for with a Range header. The head callback then judges the answer
 * and opens the file, and the body callback writes, hashes and counts the chunks. Both share the
 * count of written bytes and a slot for their own failure, which is read before the client's
 * result. Syncing, closing and the check for a short body come last.
 */
#include "brund-http/download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>

#include "brund-support/fd_io.h"
#include "brund-support/unique_fd.h"

namespace brund::http {

namespace {

using Kind = DownloadFailure::Kind;

DownloadFailure failure(Kind kind, std::string text, std::uint64_t bytes) {
    return DownloadFailure{.kind = kind, .text = std::move(text), .bytes = bytes};
}

// The text is taken before the error is moved into the result; the other order would read a
// moved-from error.
DownloadFailure io_failure(IoError error, std::uint64_t bytes) {
    DownloadFailure failed{.kind = Kind::Io, .text = error.log_text(), .bytes = bytes};
    failed.io = std::move(error);
    return failed;
}

}  // namespace

// Progress gets totals for the whole file, kept bytes included. A failed transfer does not remove
// the part file, so a later call can go on from its size.
std::expected<void, DownloadFailure> download_resumable(Client& client, std::string_view url,
                                                        const std::filesystem::path& part_path,
                                                        std::uint64_t expected_size,
                                                        const DownloadProgress& progress,
                                                        const DownloadOptions& options) {
    const auto report = [&progress](std::uint64_t bytes) {
        if (progress) progress(bytes);
    };
    std::uint64_t start = 0;
    if (struct stat status{}; ::stat(part_path.c_str(), &status) == 0)
        start = static_cast<std::uint64_t>(status.st_size);
    const bool complete_kept = start == expected_size && options.complete_part == CompletePart::Keep;
    // With 1000 bytes expected, a part of 1200 is removed, one of 1000 is removed unless Keep is
    // set, and one of 400 stays to be resumed.
    if (start >= expected_size && !complete_kept) {
        if (::unlink(part_path.c_str()) != 0 && errno != ENOENT)
            return std::unexpected(
                io_failure(IoError::from_errno(errno, "remove " + part_path.string()), start));
        start = 0;
    }
    // This comes before the early return below, so the digest also covers a complete file that is
    // kept.
    if (options.digest) {
        auto hashed = options.digest->restart();
        if (hashed && start > 0) {
            UniqueFd kept(::open(part_path.c_str(), O_RDONLY | O_CLOEXEC));
            if (!kept)
                return std::unexpected(
                    io_failure(IoError::from_errno(errno, "open " + part_path.string()), start));
            hashed = options.digest->update_from_file(kept.get(), start);
        }
        if (!hashed)
            return std::unexpected(
                io_failure(std::move(hashed).error().with_context("read " + part_path.string()), start));
    }
    if (start == expected_size) {
        report(expected_size);
        return {};
    }

    Request request{.url = std::string(url), .max_redirects = options.max_redirects};
    if (start > 0) request.headers.push_back("Range: bytes=" + std::to_string(start) + "-");
    // For 400 kept bytes of 1000 this is "bytes 400-999/1000". The subtraction cannot wrap,
    // because start is below expected_size here.
    const std::string asked = "bytes " + std::to_string(start) + "-" + std::to_string(expected_size - 1) +
                              "/" + std::to_string(expected_size);

    UniqueFd file;
    std::uint64_t written = start;
    bool answered = false;
    std::optional<DownloadFailure> failed;
    const auto too_long = [&] {
        return failure(Kind::TooLong,
                       "the server sent more than the expected " + std::to_string(expected_size) + " bytes",
                       written);
    };
    const auto on_head = [&](const ResponseHead& head) {
        if (head.status == 416 && start > 0) {
            failed = failure(Kind::RangeNotSatisfiable,
                             "the server has no bytes after " + std::to_string(start), start);
            failed->status = head.status;
            return false;
        }
        if (head.status != 200 && head.status != 206) {
            failed = failure(Kind::Status, "HTTP " + std::to_string(head.status), start);
            failed->status = head.status;
            return false;
        }
        const bool resume = head.status == 206;
        // A part of anything but the rest asked for would land in the wrong place.
        if (resume && head.header("Content-Range") != asked) {
            failed = failure(Kind::WrongRange, "the server answered another range than " + asked, start);
            return false;
        }
        const std::uint64_t from = resume ? start : 0;
        // Refused before the open, so an answer announced as too long does not truncate the kept
        // part. A shorter announced length passes here and ends as Short.
        if (head.content_length && *head.content_length > expected_size - from) {
            failed = too_long();
            return false;
        }
        // A 206 is appended after the kept bytes; a 200 carries the whole file, so the old content
        // is cut off first.
        file = UniqueFd(
            ::open(part_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (resume ? O_APPEND : O_TRUNC), 0666));
        if (!file) {
            failed = io_failure(IoError::from_errno(errno, "open " + part_path.string()), start);
            return false;
        }
        if (options.digest && !resume && start > 0) {
            // The kept bytes were hashed for nothing: the file starts over.
            if (auto restarted = options.digest->restart(); !restarted) {
                failed = io_failure(std::move(restarted).error(), start);
                return false;
            }
        }
        written = from;
        answered = true;
        report(written);
        return true;
    };
    const auto on_body = [&](std::string_view chunk) {
        // written stays at or below expected_size, so the subtraction cannot wrap. With 990 of
        // 1000 bytes written, a chunk of 11 is refused whole.
        if (chunk.size() > expected_size - written) {
            failed = too_long();
            return false;
        }
        if (auto done = write_all(file.get(), chunk); !done) {
            failed = io_failure(std::move(done).error().with_context("write " + part_path.string()), written);
            return false;
        }
        if (options.digest) {
            if (auto hashed = options.digest->update(chunk); !hashed) {
                failed = io_failure(std::move(hashed).error(), written);
                return false;
            }
        }
        written += chunk.size();
        report(written);
        return true;
    };

    auto response = client.get(request, on_head, on_body);
    // Checked first, because a callback that returns false only ends the transfer; the precise
    // reason is in this slot.
    if (failed) return std::unexpected(std::move(*failed));
    if (!response) {
        const bool cancelled = response.error().kind == HttpError::Kind::Cancelled;
        DownloadFailure broke{.kind = cancelled ? Kind::Cancelled : Kind::Transfer,
                              .text = response.error().text,
                              .http = response.error(),
                              .answered = answered,
                              .bytes = written};
        return std::unexpected(std::move(broke));
    }
    // A short body is synced and closed as well, before its length is judged, since a later call
    // may resume from it.
    if (auto synced = sync_file(file.get()); !synced)
        return std::unexpected(
            io_failure(std::move(synced).error().with_context("sync " + part_path.string()), written));
    // release gives up ownership first, so the destructor does not close the descriptor again and
    // a failing close can be reported.
    if (::close(file.release()) != 0)
        return std::unexpected(
            io_failure(IoError::from_errno(errno, "close " + part_path.string()), written));
    if (written < expected_size) {
        return std::unexpected(failure(Kind::Short,
                                       "connection closed after " + std::to_string(written) + " of " +
                                           std::to_string(expected_size) + " bytes",
                                       written));
    }
    return {};
}

}  // namespace brund::http
