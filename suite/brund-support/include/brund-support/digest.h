// SHA-256 digests as 64 lower-case hexadecimal characters.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "brund-support/io_error.h"

namespace brund {

// The digest of a file's bytes, read from its start to its end through one
// buffer of `block_size` bytes, so a file of any size takes the same memory.
// Open and read failures carry the system's error; a digest that cannot be
// computed is an IoError of code 0.
std::expected<std::string, IoError> sha256_file_hex(const std::filesystem::path& path,
                                                    std::size_t block_size = 131072);

// The digest of `bytes`.
std::expected<std::string, IoError> sha256_hex(std::string_view bytes);

}  // namespace brund
