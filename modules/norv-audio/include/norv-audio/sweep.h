// Stale recording folders: the start-up sweep that moves leftovers into a
// dated quarantine inside the recordings folder, the summary of what the
// quarantine holds, and the path rules both rely on. Everything here is
// synchronous file-system work on the caller's thread; nothing is locked and
// nothing deletes a quarantine folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "brund-support/env.h"
#include "brund-support/io_error.h"
#include "brund-support/time.h"

namespace norv {

// What the start-up sweep waits for before it touches a folder: a recording
// started meanwhile is changed more recently than this.
inline constexpr std::chrono::seconds sweep_min_age{900};

enum class SweepMode {
    Real,
    DryRun,  // reads what a real run reads, counts what it would do, changes nothing
};

struct SweepReport {
    // Set once a folder has really been moved there.
    std::optional<std::filesystem::path> quarantine_folder;
    // Meeting folders outside the recordings folder; when not 0 nothing else was done.
    std::uint64_t meetings_outside = 0;
    std::uint64_t quarantined = 0;        // moved (in a dry run: would be)
    std::uint64_t quarantined_bytes = 0;  // total file size of those folders
    std::uint64_t removed_empty = 0;      // folders without files, deleted (in a dry run: would be)
    std::uint64_t failed = 0;             // could not be read, moved or deleted
    bool dry_run = false;

    friend bool operator==(const SweepReport&, const SweepReport&) = default;
};

// Moves each stale recording folder of `recordings` that holds files into the
// quarantine ".verworfen-<UTC date of now>" inside it and deletes each one
// that holds none. A folder is stale when its name is a recording folder
// name, no meeting in `meeting_folders` owns it, it holds no recording record
// ("recording.json") and it was last changed more than `min_age` before the
// Env's clock. When any meeting folder lies outside the recordings folder the
// sweep touches nothing (a relocated copy of the data) and says so in the
// report. Never fails: a folder that cannot be read, moved or deleted is
// counted and left where it is; an unresolvable or unlistable recordings
// folder gives an empty report. Logs through the Env.
SweepReport recording_sweep(const brund::Env& env, const std::filesystem::path& recordings,
                            std::span<const std::filesystem::path> meeting_folders,
                            std::chrono::seconds min_age, SweepMode mode);

struct QuarantineSummary {
    std::uint64_t folders = 0;               // recording folders held in quarantine folders
    std::uint64_t bytes = 0;                 // of the quarantine folders that hold them
    std::uint64_t held_two_weeks = 0;        // those of `folders` quarantined 14 days or more before today
    std::optional<brund::CivilDate> oldest;  // earliest date of a quarantine folder that holds one

    friend bool operator==(const QuarantineSummary&, const QuarantineSummary&) = default;
};

// Looks at the quarantine folders directly inside `recordings` (named
// ".verworfen-YYYY-MM-DD"). Quarantine folders without sub-folders count for
// nothing. Never fails: what cannot be listed counts as empty.
QuarantineSummary quarantine_summary(const std::filesystem::path& recordings, brund::CivilDate today);

// "rec-", "note-" or "staging-" and one identifier (36 characters: hex digits
// of either case, "-" at 8, 13, 18, 23), or "rec-"/"note-" and an identifier
// without upper-case letters, "-" and a second identifier.
bool is_recording_folder_name(std::string_view name);

// Whether `candidate` lies in `root` (which must be canonical), or is root
// itself, compared component by component after resolving candidate. A
// candidate that does not exist is resolved through its nearest existing
// ancestor with the missing names appended; a ".." among the missing names
// takes away the name before it, so it can never climb out unseen.
bool path_resolves_inside(const std::filesystem::path& root, const std::filesystem::path& candidate);

// The canonical form (links resolved, absolute), or `path` unchanged when it
// cannot be resolved.
std::filesystem::path canonicalize_or_self(const std::filesystem::path& path);

struct FolderUsage {
    std::uint64_t files = 0;  // every entry that is not a folder: files, links, devices
    std::uint64_t bytes = 0;  // their own sizes; links are not followed

    friend bool operator==(const FolderUsage&, const FolderUsage&) = default;
};

// Walks `path` and its sub-folders without following links. The first
// failure to list a folder or read an entry ends the walk with its error.
std::expected<FolderUsage, brund::IoError> folder_usage(const std::filesystem::path& path);

// Creates `quarantine` (with missing parents, 0777 before the umask) and
// renames `folder` into it as `name`, or as "name-2", "name-3", … when that is
// taken; an existing entry is never replaced. Returns the new path.
std::expected<std::filesystem::path, brund::IoError> move_into_quarantine(
    const std::filesystem::path& quarantine, const std::filesystem::path& folder, std::string_view name);

}  // namespace norv
