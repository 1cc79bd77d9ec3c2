// The data-folder guard every start passes before the meeting database is
// opened. Here its decision is fixed (the start is cleared and clean-ups
// delete for real); what it adds is the order (nothing touches the database
// before it ran), the process-wide clearance the database open and the
// clean-ups consult, and a log line about recordings held in quarantine.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "brund-support/env.h"
#include "brund-support/time.h"

namespace norv {

struct DataGuardOutcome {
    bool start_cleared = true;
    // True would make every clean-up only count; never here.
    bool counting_only = false;
    std::vector<std::string> notes;
};

// Made in the entry function once the folders are resolved, consumed by the
// setup step's run_data_folder_guard.
struct DataGuardPlan {
    std::filesystem::path config_dir;
    std::filesystem::path data_dir;
    std::filesystem::path recordings_dir;  // data_dir / "recordings"
    DataGuardOutcome outcome;
};

// A set-once cell: unset, then set to the counting-only flag and never
// changed again. Read from any thread without a lock.
class DataGuardClearance {
public:
    // False (the value stays) when the cell was set already.
    bool set(bool counting_only);
    // Unset: nullopt; else the counting-only flag.
    std::optional<bool> get() const;
    // True once the guard cleared clean-ups to delete for real.
    bool deletes_for_real() const { return get() == false; }

private:
    // 0 unset, 1 counting only, 2 for real.
    std::atomic<int> state_{0};
};

// The process's cell, set by run_data_folder_guard.
DataGuardClearance& data_guard_clearance();

// Touches no file and never fails.
DataGuardPlan check_data_migration(const std::filesystem::path& data_dir,
                                   const std::filesystem::path& config_dir);

// The guard's body: the plan's outcome with the quarantine note, when the
// recordings folder holds quarantined recordings ("quarantine: {} folder(s),
// {} bytes, {} held for 14 days or more"), counted as of the UTC date of `now`.
DataGuardOutcome data_folder_guard(const DataGuardPlan& plan, brund::UtcTime now);

// Runs the guard with the Env's clock, sets `clearance` (a cell already set
// keeps its value) and returns the notes, for the caller to log at info
// level one line each.
std::vector<std::string> run_data_folder_guard(const DataGuardPlan& plan, const brund::Env& env,
                                               DataGuardClearance& clearance = data_guard_clearance());

// For the opening of the meeting database: fails with "the data-folder
// guard has not cleared this start yet" while `clearance` is unset.
std::expected<void, std::string> require_data_guard_clearance(
    const DataGuardClearance& clearance = data_guard_clearance());

}  // namespace norv
