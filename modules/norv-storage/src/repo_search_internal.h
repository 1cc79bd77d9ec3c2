// Search and embeddings inside the caller's transaction; see repo_search.h.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "names_internal.h"
#include "norv-storage/repo_search.h"

namespace norv {

StorageResult<std::vector<SegmentSearchHit>> search_segments(Connection& c, std::string_view query,
                                                             std::int64_t limit);
// Only listed segments that have an embedding stored under `model`.
StorageResult<IdMap<std::vector<float>>> query_segment_embeddings(Connection& c, std::string_view model,
                                                                  std::span<const std::int64_t> segment_ids);

}  // namespace norv
