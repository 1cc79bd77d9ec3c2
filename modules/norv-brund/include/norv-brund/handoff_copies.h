// Copying the files a call brings into the meeting's folder so that no
// destination is ever partly written or replaced: each copy goes to a
// ".norv-part-<24 hex>" sibling, is flushed to disk and then published by a
// hard link. Blocking; one import at a time.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "brund-support/env.h"
#include "brund-support/io_error.h"

namespace norv {

struct ContextFileCopy {
    std::filesystem::path source_path{};  // absolute, already checked
    std::string relative_path{};          // below the meeting folder, "/" separated
    friend bool operator==(const ContextFileCopy&, const ContextFileCopy&) = default;
};

// The names of `paths` that lie directly in `folder` (compared byte for
// byte, or component by component with "." components left out): the
// temporary files the clean-up of `folder` must spare.
std::set<std::string> protected_part_names(const std::vector<std::filesystem::path>& paths,
                                           const std::filesystem::path& folder);

using CopyLog = std::function<void(const brund::LogEvent&)>;

// Every destination is checked first (join_asset_path); a refused one fails
// the whole store before anything is made. An existing destination counts
// as done and is never compared. Leftover ".norv-part-" files of an earlier
// run are removed from each destination folder the first time it is met
// (logged through `log`). Ends at the first failure; copies done before stay.
std::expected<void, brund::IoError> recap_attachments_store(const std::vector<ContextFileCopy>& copies,
                                                            const std::filesystem::path& meeting_folder,
                                                            const CopyLog& log = {});

}  // namespace norv
