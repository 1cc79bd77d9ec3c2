// Whether clean-ups of stored files may remove anything in this run, and the
// record of what they would have removed while they may not. Until the
// data-folder guard of a start arms them, every clean-up only counts.
#pragma once

#include <filesystem>
#include <span>

#include "brund-support/env.h"
#include "norv-audio/retention.h"
#include "norv-audio/sweep.h"

namespace norv {

// Process-wide: true once the data-folder guard cleared this start for real
// (data_guard_clearance, lifecycle/data_guard.h), so a clean-up that runs
// before the guard decided only counts. set_cleanups_armed arms them without
// a guard, for tests of a clean-up alone; it cannot disarm a cleared start.
void set_cleanups_armed(bool armed);
bool cleanups_armed();

// With `dry_run`, stores the number and bytes of the recordings the audio
// clean-up would remove in the dry-run record of the configuration folder,
// keeping its sweep numbers; a real run records nothing. A failure is
// logged as a warning.
void record_cleanup_dry_run(const brund::Env& env, const std::filesystem::path& config_dir, bool dry_run,
                            std::span<const RetentionEntry> entries);

// The same for a start-up recording sweep that ran in count-only mode;
// keeps the record's retention numbers.
void record_quit_cleanup_dry_run(const brund::Env& env, const std::filesystem::path& config_dir,
                                 const SweepReport& report);

}  // namespace norv
