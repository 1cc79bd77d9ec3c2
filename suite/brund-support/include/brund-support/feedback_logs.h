// The excerpt of recent log files that a feedback report may carry: the
// files of the last seven days, the newest preferred, about half a megabyte
// in all, the user's home folder written "~". Blocking: it reads whole
// files; run it on a thread meant for that.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "brund-support/time.h"

namespace brund {

inline constexpr std::int64_t feedback_log_max_age_seconds = 604'800;
// Headings and contents together; the separators between sections aside.
inline constexpr std::size_t feedback_log_budget = 512'000;
// No further file once less than this is left of the budget.
inline constexpr std::size_t feedback_log_min_room = 200;

// The regular files of `folder` (a symbolic link is not one, whatever it
// points to) modified at or after `cutoff`, newest first; equal times keep
// the folder's order. Entries that cannot be read are passed over; a folder
// that cannot be listed gives none.
std::vector<std::filesystem::path> recent_log_files(const std::filesystem::path& folder, UtcTime cutoff);

// The recent log files of `log_folder` (seven days before `now`), each as
// "===== {name} =====\n" and its content as UTF-8 (ill-formed bytes as
// U+FFFD), every occurrence of `home` (when it is at least 2 bytes) as "~".
// Taken newest first within the budget: a file that does not fit keeps its
// end, from the start of the first whole line inside what fits. The
// sections come oldest first, joined by "\n". Never fails: what cannot be
// read is left out, and a folder that cannot be listed gives "".
std::string collect_feedback_logs(const std::filesystem::path& log_folder,
                                  const std::optional<std::string>& home, UtcTime now);

}  // namespace brund
