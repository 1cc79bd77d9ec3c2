// Entries of a tar archive (POSIX ustar, GNU long names, pax extended
// headers) read from a stream in archive order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "brund-support/io_error.h"

namespace norv {

struct TarEntry {
    std::string path;  // as stored, after long-name and pax records
    char type = '0';
    std::uint64_t size = 0;

    bool is_regular_file() const { return type == '0' || type == '\0' || type == '7'; }
};

class TarReader {
public:
    // Fills the buffer with up to its size; 0 at the end of the stream.
    using Source = std::function<std::expected<std::size_t, brund::IoError>(std::span<char>)>;

    explicit TarReader(Source source) : source_(std::move(source)) {}

    // The next entry, skipping whatever data of the previous one was not
    // read; nothing at the end of the archive.
    std::expected<std::optional<TarEntry>, brund::IoError> next();

    // Up to out.size() bytes of the current entry's data; 0 at its end.
    std::expected<std::size_t, brund::IoError> read(std::span<char> out);

private:
    std::expected<void, brund::IoError> read_exact(std::span<char> out);
    std::expected<void, brund::IoError> skip(std::uint64_t count);
    std::expected<std::string, brund::IoError> read_text(std::uint64_t size);

    Source source_;
    std::uint64_t remaining_ = 0;  // of the current entry's data
    std::uint64_t padding_ = 0;    // after it, to the next 512-byte block
};

}  // namespace norv
