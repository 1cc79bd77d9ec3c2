// Pieces of the atomic write that tests reach directly.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "brund-support/atomic_file.h"

namespace brund::detail {

// The target's file name as UTF-8 (ill-formed bytes as U+FFFD), cut to 64
// characters; "file" when the path has no final component.
std::string temp_name_part(const std::filesystem::path& target);

// Gives the "{pid}-{counter}-{nanos}" piece of each attempt.
using TempNameSource = std::function<std::string()>;

// `temp_name` is TempName::Hidden or TempName::Suffixed.
std::expected<TempFile, IoError> create_temp_beside_from(const std::filesystem::path& folder,
                                                         const std::filesystem::path& target,
                                                         FileAccess access, const TempNameSource& next_name,
                                                         TempName temp_name = TempName::Hidden);

}  // namespace brund::detail
