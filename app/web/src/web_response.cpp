/*
 * Holds the shared parts of a web answer: header lookup, percent-decoding, and the size and
 * content of a body. A body is a list of parts, each either text held in memory or a slice of the
 * response's open file. Its length can be summed without touching the file, while reading it joins
 * the parts in order.
 */
#include "norv-web/web_response.h"

#include <unistd.h>

#include <cerrno>

#include "brund-support/url.h"

namespace norv::web {

namespace {

bool equal_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

// The first matching header wins, and the name is compared without regard to ASCII case. The view
// points into `headers`, so it must not outlive them.
std::optional<std::string_view> header_value(const Headers& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (equal_nocase(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

// Gives no value when the strict decoder rejects the text, which leaves the choice of a fallback
// to the caller.
std::optional<std::string> percent_decode(std::string_view text) {
    return brund::percent_decode_strict(text);
}

std::uint64_t WebResponse::body_length() const {
    std::uint64_t length = 0;
    for (const BodyPart& part : body) {
        length += std::holds_alternative<std::string>(part) ? std::get<std::string>(part).size()
                                                            : std::get<FileSlice>(part).length;
    }
    return length;
}

std::expected<std::string, std::error_code> read_body(const WebResponse& response) {
    std::string out;
    for (const BodyPart& part : response.body) {
        if (const auto* text = std::get_if<std::string>(&part)) {
            out += *text;
            continue;
        }
        const FileSlice& slice = std::get<FileSlice>(part);
        std::size_t start = out.size();
        // Makes room for the whole slice first; the loop then fills it from `start`, behind the
        // parts already joined.
        out.resize(start + slice.length);
        std::uint64_t done = 0;
        while (done < slice.length) {
            // pread takes an explicit offset and leaves the file position alone, so slices may
            // come in any order and a response can be read more than once. A short read goes
            // around the loop again.
            ssize_t got = ::pread(response.file.get(), out.data() + start + done, slice.length - done,
                                  static_cast<off_t>(slice.offset + done));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                return std::unexpected(std::error_code(errno, std::generic_category()));
            }
            if (got == 0) {
                // The file shrank since it was measured.
                return std::unexpected(std::make_error_code(std::errc::io_error));
            }
            done += static_cast<std::uint64_t>(got);
        }
    }
    return out;
}

}  // namespace norv::web
