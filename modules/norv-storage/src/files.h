// File settings the database code shares.
#pragma once

namespace norv::storage_detail {

// Files holding meeting data are created with this mode.
inline constexpr unsigned kPrivateFileMode = 0600;

}  // namespace norv::storage_detail
