// The record files of this module are written whole to "<name>.tmp" in the
// same folder and then renamed over the target, without a flush to stable
// storage: a reader sees the old or the new record, never a mix.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace norv::detail {

// The folder must exist. The temporary file is created with 0666 before the
// umask, or truncated when present; a failed rename leaves it behind.
std::expected<void, std::error_code> write_record_file(const std::filesystem::path& target,
                                                       std::string_view bytes);

// The whole file, or the system's error.
std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& file);

std::error_code last_system_error();

}  // namespace norv::detail
