// The answer to the damaged-database dialog of a running program, shared by
// the start-failure handling and the health watch.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include "norv-app/shell/startup_failure.h"

namespace norv::startup_detail {

// Declined, or no backup: nothing. Accepted: the restore; its failure is
// shown with one "OK" and the program runs on.
void answer_damage_dialog(const StartupApp& app, const std::filesystem::path& backups_dir,
                          const std::optional<Backup>& backup, std::function<bool()> busy, bool accepted);

}  // namespace norv::startup_detail
