/*
 * Decompresses bzip2 data from a descriptor on demand. read runs the decoder and calls refill when
 * its input is used up; refill takes small pieces from a larger file block, checks for
 * cancellation and reports progress. The flags open_, stream_ended_ and done_ carry the state
 * between calls, so that concatenated streams come out as one.
 */
#include "bz2_reader.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>

#include "brund-support/fd_io.h"

namespace norv {

Bz2Reader::Bz2Reader(int fd, std::function<void(std::uint64_t)> progress, std::function<bool()> cancelled)
    : fd_(fd),
      progress_(std::move(progress)),
      cancelled_(std::move(cancelled)),
      file_block_(file_block_size),
      input_(input_buffer_size) {}

Bz2Reader::~Bz2Reader() {
    if (open_) BZ2_bzDecompressEnd(&stream_);
}

// Call only with avail_in at 0, since input_ is overwritten from its start.
std::expected<bool, brund::IoError> Bz2Reader::refill() {
    if (cancelled_ && cancelled_())
        return std::unexpected(brund::IoError::other("model installation cancelled"));
    if (block_pos_ == block_len_) {
        const ssize_t got = brund::read_some(fd_, file_block_.data(), file_block_.size());
        if (got < 0) return std::unexpected(brund::IoError::from_errno(errno, "read archive"));
        block_pos_ = 0;
        block_len_ = static_cast<std::size_t>(got);
        if (got == 0) return false;
    }
    const std::size_t take = std::min(block_len_ - block_pos_, input_.size());
    std::copy_n(file_block_.data() + block_pos_, take, input_.data());
    block_pos_ += take;
    stream_.next_in = input_.data();
    stream_.avail_in = static_cast<unsigned>(take);
    const std::uint64_t before = consumed_;
    consumed_ += take;
    // Reports when the count enters a new 4 MiB step: from 4,186,112 to 4,194,304 the shifted
    // value goes from 0 to 1.
    if ((before >> progress_shift) != (consumed_ >> progress_shift) && progress_) progress_(consumed_);
    return true;
}

std::expected<std::size_t, brund::IoError> Bz2Reader::read(std::span<char> out) {
    if (done_ || out.empty()) return 0;
    for (;;) {
        if (stream_ended_) {
            // Another stream may follow the one that ended.
            if (stream_.avail_in == 0) {
                auto more = refill();
                if (!more) return std::unexpected(std::move(more).error());
                // The file ending between two streams is the normal end; inside a stream, further
                // down, it is an error.
                if (!*more) {
                    done_ = true;
                    return 0;
                }
            }
            // Input already read may belong to the next stream, so its position is saved across
            // the reset of the decoder.
            const char* next = stream_.next_in;
            const unsigned avail = stream_.avail_in;
            BZ2_bzDecompressEnd(&stream_);
            open_ = false;
            stream_ = bz_stream{};
            stream_.next_in = const_cast<char*>(next);
            stream_.avail_in = avail;
            stream_ended_ = false;
        }
        if (!open_) {
            if (BZ2_bzDecompressInit(&stream_, 0, 0) != BZ_OK) {
                return std::unexpected(brund::IoError::with_text(ENOMEM, "bzip2: decoder could not start"));
            }
            open_ = true;
        }
        if (stream_.avail_in == 0) {
            auto more = refill();
            if (!more) return std::unexpected(std::move(more).error());
            if (!*more)
                return std::unexpected(brund::IoError::other("decompression not finished but EOF reached"));
        }
        stream_.next_out = out.data();
        stream_.avail_out = static_cast<unsigned>(std::min<std::size_t>(out.size(), 1u << 30));
        const int result = BZ2_bzDecompress(&stream_);
        const std::size_t produced = out.size() - stream_.avail_out;
        if (result == BZ_STREAM_END) {
            stream_ended_ = true;
        } else if (result != BZ_OK) {
            return std::unexpected(brund::IoError::with_text(
                EINVAL, "bzip2: damaged data (code " + std::to_string(result) + ")"));
        }
        // With no output yet the loop goes on, because a return of 0 means the end to the caller.
        if (produced > 0) return produced;
    }
}

}  // namespace norv
