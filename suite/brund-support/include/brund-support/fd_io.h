// Reading and writing through an open file descriptor: whole buffers, with
// interrupted calls tried again. Errors carry errno and no context; callers
// add the step and the file.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "brund-support/io_error.h"

namespace brund {

// read(2), tried again when a signal interrupts it; the system's result.
ssize_t read_some(int fd, char* buffer, std::size_t size);

// Writes all of `bytes` at the descriptor's offset. A write that stops short
// is continued; one that writes nothing is an error ("failed to write whole
// buffer").
std::expected<void, IoError> write_all(int fd, std::string_view bytes);

// The same at `offset` (pwrite(2)); the descriptor's offset stays as it was.
std::expected<void, IoError> write_all_at(int fd, std::string_view bytes, std::uint64_t offset);

// Reads from `offset` (pread(2)) until `buffer` is full or the file ends, and
// returns how many bytes it read: fewer than asked only at the end of the
// file. The descriptor's offset stays as it was.
std::expected<std::size_t, IoError> read_full_at(int fd, std::span<char> buffer, std::uint64_t offset);

// fsync(2), tried again when a signal interrupts it. File systems that cannot
// sync (EINVAL, ENOSYS, EOPNOTSUPP) count as done: they hold the data anyway.
std::expected<void, IoError> sync_file(int fd);

}  // namespace brund
