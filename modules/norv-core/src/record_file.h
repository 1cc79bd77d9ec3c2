// The record files of this module are written whole to "<name>.tmp" in the
// same folder and then renamed over the target, without a flush to stable
// storage: a reader sees the old or the new record, never a mix.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "brund-support/io_error.h"

namespace norv::detail {

// The folder must exist. The temporary file is created with 0666 before the
// umask, or truncated when present; a failed rename leaves it behind.
std::expected<void, brund::IoError> write_record_file(const std::filesystem::path& target,
                                                      std::string_view bytes);

// The whole file, or the system's error.
std::expected<std::string, brund::IoError> read_whole_file(const std::filesystem::path& file);

// The error errno holds now, with the step that failed ("remove /x/y").
brund::IoError last_io_error(std::string context = {});

// A file-system error as the error of this module.
brund::IoError io_error(const std::error_code& code, std::string context = {});

}  // namespace norv::detail
