// Custom templates inside the caller's transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "names_internal.h"
#include "norv-storage/repo_templates.h"

namespace norv {

// fetch_custom_templates on a connection already inside a transaction.
StorageResult<std::vector<Template>> query_custom_templates(Connection& c);

}  // namespace norv
