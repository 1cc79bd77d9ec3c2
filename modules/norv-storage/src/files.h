// File settings the database code shares.
#pragma once

namespace norv::storage_detail {

// Files holding meeting data are created with this mode.
inline constexpr unsigned private_file_mode = 0600;

}  // namespace norv::storage_detail
