// The record files of this module are replaced whole through "<name>.tmp"
// in the same folder, without a flush to stable storage: a reader sees the
// old or the new record, never a mix.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "brund-support/atomic_file.h"
#include "brund-support/io_error.h"

namespace norv::detail {

// The folder must exist. The temporary file is created with 0666 before the
// umask, or truncated when present; a failed write or rename leaves it
// behind.
inline std::expected<void, brund::IoError> write_record_file(const std::filesystem::path& target,
                                                             std::string_view bytes) {
    return brund::replace_file(target, bytes, brund::Durability::Unflushed, brund::FileAccess::Shared,
                               brund::TempName::Fixed);
}

}  // namespace norv::detail
