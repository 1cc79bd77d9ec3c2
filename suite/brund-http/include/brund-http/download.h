// One file fetched into a part file over GET, continuing the bytes an
// earlier attempt left there with a Range request. The caller owns what the
// part file becomes: it checks the digest and moves it into place.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "brund-http/client.h"
#include "brund-support/digest.h"
#include "brund-support/io_error.h"

namespace brund::http {

// What to do with a part file that already holds the whole expected size.
enum class CompletePart {
    Keep,        // taken as the download: no request is sent
    FetchAgain,  // removed, and the file is fetched from its start
};

struct DownloadOptions {
    // Redirects followed at most (fewer when the client follows fewer).
    int max_redirects = 5;
    CompletePart complete_part = CompletePart::Keep;
    // When set, restarted and fed the part file's bytes as they come: the
    // kept bytes of an earlier attempt are read once before the request, the
    // body as it is written. On success, and on RangeNotSatisfiable, it
    // holds the digest of the whole part file, which then need not be read
    // again; after another failure its state is of no use.
    Sha256* digest = nullptr;
};

struct DownloadFailure {
    enum class Kind {
        Transfer,             // not answered, or the body broke off: `http` says why
        Cancelled,            // the client's or the request's cancellation said yes
        Status,               // an answer other than 200 and 206 (or 416 to a range)
        RangeNotSatisfiable,  // 416 to a Range request: nothing follows the part file's bytes
        WrongRange,           // a 206 of anything but the rest asked for
        TooLong,              // more than the expected size, declared up front or sent
        Short,                // the body ended before the expected size
        Io,                   // the part file could not be removed, opened, written, synced or closed
    };
    Kind kind = Kind::Transfer;
    // Our description; for Transfer the client's.
    std::string text{};
    HttpError http{};       // Transfer and Cancelled
    bool answered = false;  // Transfer: a usable head had arrived, so the body broke off
    long status = 0;        // Status and RangeNotSatisfiable
    // The part file's length when the call ended.
    std::uint64_t bytes = 0;
    IoError io{};  // Io, with the step and the path as its context

    const std::string& message() const { return text; }
};

// Called with the bytes of the part file present so far (kept bytes of an
// earlier attempt included), at most the expected size; on the calling thread.
using DownloadProgress = std::function<void(std::uint64_t bytes)>;

// Fetches `url` into `part_path` until it holds `expected_size` bytes.
//
// A part file longer than the expected size is removed first and the file
// fetched from its start. A shorter one is continued: the request asks for
// "Range: bytes=N-", and only a 206 whose Content-Range is exactly
// "bytes N-(size-1)/size" is appended; another range is WrongRange and leaves
// the part file untouched. A 200 rewrites the file from its start. A declared
// length beyond the expected size is TooLong before the file is touched; a
// body that runs past it is TooLong before the excess is written, the part
// file keeping what fitted. Bytes written stay in the part file whatever
// fails, so the next call continues from them. At the end of the body the
// file is synced to disk and closed, then fewer bytes than expected is Short.
std::expected<void, DownloadFailure> download_resumable(Client& client, std::string_view url,
                                                        const std::filesystem::path& part_path,
                                                        std::uint64_t expected_size,
                                                        const DownloadProgress& progress = {},
                                                        const DownloadOptions& options = {});

}  // namespace brund::http
