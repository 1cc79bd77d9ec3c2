// Meeting audio kept by age and total size: which meetings lose their audio
// and its removal. A meeting that loses its audio keeps its record,
// transcript, summary and screenshots. Only meeting folders strictly inside
// the canonical recordings folder are ever measured for removal or changed;
// others are counted and left alone. The functions keep no state, take no
// locks and run on the caller's (blocking) thread; the caller reads the
// meetings from the database and passes them in.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "brund-support/env.h"
#include "brund-support/time.h"

namespace norv {

// One meeting that has a recording folder, with its end time (its creation
// time when it never ended).
struct RetentionItem {
    std::int64_t meeting_id = 0;
    std::string folder;
    brund::UtcTime at;

    friend bool operator==(const RetentionItem&, const RetentionItem&) = default;
};

// A meeting inside the recordings folder whose folder holds audio.
struct RetentionCandidate {
    std::int64_t meeting_id = 0;
    std::int64_t audio_bytes = 0;  // capped at the largest std::int64_t
    brund::UtcTime at;

    friend bool operator==(const RetentionCandidate&, const RetentionCandidate&) = default;
};

struct RetentionRecording {
    std::int64_t meeting_id = 0;
    std::string folder;

    friend bool operator==(const RetentionRecording&, const RetentionRecording&) = default;
};

struct RetentionPlan {
    std::vector<RetentionRecording> recordings;  // every item inside the recordings folder, in input order
    std::set<std::int64_t> remove;               // meetings whose audio is to go
    std::uint64_t outside_count = 0;             // items outside the recordings folder that hold audio
    std::int64_t bytes_to_free = 0;              // audio bytes of the candidates in `remove`, saturating

    friend bool operator==(const RetentionPlan&, const RetentionPlan&) = default;
};

// One meeting the sweep worked on.
struct RetentionEntry {
    std::string folder;
    std::optional<std::string> error;  // the failure's display text
    std::int64_t meeting_id = 0;
    std::uint64_t bytes_freed = 0;
    bool folder_kept = false;  // the meeting folder still exists after the removal

    friend bool operator==(const RetentionEntry&, const RetentionEntry&) = default;
};

// Seconds of one retention day: plain seconds, no calendar or time zone.
inline constexpr std::int64_t retention_day_seconds = 86'400;

// Which meetings lose their audio by the two rules, at the Env's clock:
// audio older than `days` (off when ≤ 0) and, of what remains, the oldest
// until the rest fits `max_bytes` (off when ≤ 0). Changes nothing on disk.
// Logs a warning when items outside the recordings folder hold audio; an
// unresolvable recordings folder puts every item outside.
RetentionPlan retention_plan(const brund::Env& env, const std::filesystem::path& recordings,
                             std::span<const RetentionItem> items, std::int64_t days, std::int64_t max_bytes);

// The candidates among `inside` (items already known to lie inside the
// recordings folder) whose folder holds audio, in input order.
std::vector<RetentionCandidate> retention_candidates_build(std::span<const RetentionItem> inside);

// Age rule: at strictly before now − days × 86,400 s (a cut-off beyond the
// representable range applies no age rule). Size rule on the rest: oldest
// first (equal times in input order) until the total is ≤ max_bytes.
std::set<std::int64_t> retention_select(std::span<const RetentionCandidate> candidates, std::int64_t days,
                                        std::int64_t max_bytes, brund::UtcTime now);

// Removes the audio of each listed meeting whose id is in `remove`, in list
// order, one entry each; ids not listed are ignored. A folder that no longer
// lies strictly inside the recordings folder (it was replaced by a link, say)
// is refused with an error entry and left alone. A failure is logged and
// reported in its entry; the sweep goes on.
std::vector<RetentionEntry> retention_sweep(const brund::Env& env, const std::filesystem::path& recordings,
                                            const std::set<std::int64_t>& remove,
                                            std::span<const RetentionRecording> recordings_list);

// The entries retention_sweep would give, without removing anything: the
// same refusals, and for the others the folder's audio bytes with
// folder_kept true.
std::vector<RetentionEntry> retention_sweep_dry_run(const std::filesystem::path& recordings,
                                                    const std::set<std::int64_t>& remove,
                                                    std::span<const RetentionRecording> recordings_list);

}  // namespace norv
