// Decompressed bytes of a bzip2 file decoded by the lbzip2 program, which
// decodes the blocks on every core: the same bytes as Bz2Reader, several
// times as fast on a machine with a few cores.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "brund-support/env.h"
#include "brund-support/io_error.h"
#include "brund-support/spawn.h"

namespace norv {

class Lbzip2Reader {
public:
    static constexpr unsigned progress_shift = 22;  // every 4 MiB of compressed input

    // Starts lbzip2, found in the PATH of `env`, on the open file `fd`, which
    // stays the caller's and must be at its start: the child shares its
    // offset, which is how far the compressed input was read. Nothing when it
    // cannot start (not installed): the caller decodes in this process.
    static std::optional<Lbzip2Reader> start(const brund::Env& env, int fd,
                                             std::function<void(std::uint64_t)> progress,
                                             std::function<bool()> cancelled = {});

    // Up to out.size() bytes; 0 at the end, once lbzip2 ended well. A damaged
    // or short stream is an error once the bytes before the damage are read.
    // `cancelled` is asked before each refill of the decoded bytes.
    std::expected<std::size_t, brund::IoError> read(std::span<char> out);

private:
    Lbzip2Reader(brund::Child child, int fd, std::function<void(std::uint64_t)> progress,
                 std::function<bool()> cancelled);
    std::expected<bool, brund::IoError> refill();  // false at the end of the output

    brund::Child child_;
    int fd_;
    std::function<void(std::uint64_t)> progress_;
    std::function<bool()> cancelled_;
    std::vector<char> buffer_;
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
    std::uint64_t reported_ = 0;
    bool done_ = false;
};

}  // namespace norv
