// The shapes a URL-scheme handler passes in and gets back: the window shell
// turns them into its web view's request and response objects and does
// nothing else with them.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "brund-support/unique_fd.h"

namespace norv::web {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The first value of `name` (compared without regard to case).
std::optional<std::string_view> header_value(const Headers& headers, std::string_view name);

struct WebRequest {
    std::string method = "GET";
    std::string path;  // the URL's path as sent, still percent-encoded
    Headers headers;
};

// A run of bytes of the response's open file.
struct FileSlice {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    friend bool operator==(const FileSlice&, const FileSlice&) = default;
};

using BodyPart = std::variant<std::string, FileSlice>;

struct WebResponse {
    int status = 200;
    Headers headers;
    // Sent in order: literal bytes, or slices of `file`.
    std::vector<BodyPart> body;
    // The file the slices are read from (opened and checked already, so
    // the handler never opens a path itself).
    brund::UniqueFd file;

    std::optional<std::string_view> header(std::string_view name) const {
        return header_value(headers, name);
    }
    std::uint64_t body_length() const;
};

// Percent-decoding of a URL's path; nothing when a "%" is not followed by
// two hexadecimal digits.
std::optional<std::string> percent_decode(std::string_view text);

// The whole body as one buffer: literal parts as they are, slices read from
// the file. For small bodies and tests; a handler may stream the parts.
std::expected<std::string, std::error_code> read_body(const WebResponse& response);

}  // namespace norv::web
