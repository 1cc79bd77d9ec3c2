// Small file operations that several commands share. Any thread that may
// block may call them.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "brund-support/io_error.h"

namespace norv {

// Bytes taken by the data folder's recordings, dictations, backups and the
// database with its "-wal" and "-shm" files. Links and anything unreadable
// count 0; never fails.
std::uint64_t data_folder_size(const std::filesystem::path& data_dir);

// `path` when it names an existing directory (a link to one counts), else
// none, also when it cannot be examined.
std::optional<std::filesystem::path> existing_directory(const std::optional<std::filesystem::path>& path);

// Writes `bytes` beside `target` under the extension "png.tmp", then renames
// that over `target`, so a reader sees the old image or the new one whole.
// After a failed rename the temporary file stays.
std::expected<void, brund::IoError> write_png_atomically(const std::filesystem::path& target,
                                                         std::string_view bytes);

}  // namespace norv
