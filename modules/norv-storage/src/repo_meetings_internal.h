// The meeting row itself, inside the caller's write transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "names_internal.h"
#include "norv-storage/repo_meetings.h"

namespace norv {

// The one INSERT INTO meetings; `uuid` is stored, the record's own is not.
// Caller's write transaction.
StorageResult<std::int64_t> insert_meeting_row(Connection& c, const Meeting& meeting,
                                               const std::optional<std::string>& uuid);

}  // namespace norv
