// File steps the database code shares.
#pragma once

#include <filesystem>
#include <span>
#include <string>

#include "norv-storage/error.h"

namespace norv::storage_detail {

// Files holding meeting data are created with this mode.
inline constexpr unsigned kPrivateFileMode = 0600;

// Opens the folder, fsyncs it and closes it; failures are ignored.
void sync_directory(const std::filesystem::path& folder);

// A std::filesystem failure, with the step and the file ("copy /a to /b").
brund::IoError io_error_from(const std::error_code& ec, std::string context = {});

}  // namespace norv::storage_detail
