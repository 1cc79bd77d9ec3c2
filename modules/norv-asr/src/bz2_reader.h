// Decompressed bytes of a bzip2 file, read through a fixed file block and a
// small decoder input buffer, so no archive is held in memory.
#pragma once

#include <bzlib.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <vector>

#include "brund-support/io_error.h"

namespace norv {

class Bz2Reader {
public:
    static constexpr std::size_t file_block_size = 1048576;
    static constexpr std::size_t input_buffer_size = 8192;
    static constexpr unsigned progress_shift = 22;  // every 4 MiB of compressed input

    // `fd` stays the caller's. `cancelled`, when set, is asked before each
    // refill of the decoder's input.
    Bz2Reader(int fd, std::function<void(std::uint64_t)> progress, std::function<bool()> cancelled = {});
    ~Bz2Reader();
    Bz2Reader(const Bz2Reader&) = delete;
    Bz2Reader& operator=(const Bz2Reader&) = delete;

    // Up to out.size() bytes; 0 at the end of the last stream. Concatenated
    // streams read as one.
    std::expected<std::size_t, brund::IoError> read(std::span<char> out);

private:
    std::expected<bool, brund::IoError> refill();  // false at the end of the file

    int fd_;
    std::function<void(std::uint64_t)> progress_;
    std::function<bool()> cancelled_;
    std::vector<char> file_block_;
    std::size_t block_pos_ = 0;
    std::size_t block_len_ = 0;
    std::vector<char> input_;
    std::uint64_t consumed_ = 0;
    bz_stream stream_{};
    bool open_ = false;
    bool stream_ended_ = false;
    bool done_ = false;
};

}  // namespace norv
