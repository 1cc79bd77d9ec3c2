/*
 * Chooses the meetings whose audio is to go, by age and by total size, and removes that audio.
 * retention_plan separates the items inside the recordings folder from the others, measures their
 * audio and puts the chosen ids into the plan; retention_sweep takes such ids with a list of
 * folders and deletes, and retention_sweep_dry_run reports in the same form without deleting.
 * Where a folder lies is tested in both stages. A folder that fails in the sweep becomes an entry
 * with an error text, and the sweep goes on.
 */
#include "norv-audio/retention.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <numeric>
#include <utility>

#include "audio_log.h"
#include "norv-core/media_layout.h"
#include "sweep_internal.h"

namespace norv {

namespace fs = std::filesystem;
using audio_detail::entry_exists;
using audio_detail::lies_strictly_inside;
using audio_detail::resolve_path;

namespace {

constexpr std::int64_t no_byte_limit = std::numeric_limits<std::int64_t>::max();

// The size is unsigned and is capped before the cast: beyond the int64 range it could turn
// negative and lower the totals it is added to.
std::int64_t capped_audio_bytes(const fs::path& folder) {
    return static_cast<std::int64_t>(std::min<std::uint64_t>(meeting_audio_bytes(folder), no_byte_limit));
}

constexpr std::string_view not_inside = "the folder does not lie inside the recordings folder";

// Checked again at removal time: between the plan and the sweep a folder may
// have been replaced by a link that leads elsewhere.
bool removable(const std::optional<fs::path>& root, const std::string& folder) {
    return root && lies_strictly_inside(*root, fs::path(folder));
}

}  // namespace

std::vector<RetentionCandidate> retention_candidates_build(std::span<const RetentionItem> inside) {
    std::vector<RetentionCandidate> candidates;
    for (const RetentionItem& item : inside) {
        const fs::path folder(item.folder);
        // Without this, meetings whose audio is already gone would be chosen by age again on each
        // run, with nothing to free.
        if (!has_meeting_audio(folder)) continue;
        candidates.push_back(RetentionCandidate{item.meeting_id, capped_audio_bytes(folder), item.at});
    }
    return candidates;
}

// Works in two passes, first by age and then by size over what the first has left. A limit of zero
// or less switches its pass off, so with both off nothing is chosen.
std::set<std::int64_t> retention_select(std::span<const RetentionCandidate> candidates, std::int64_t days,
                                        std::int64_t max_bytes, brund::UtcTime now) {
    std::set<std::int64_t> chosen;
    if (days > 0) {
        std::int64_t span_seconds = 0;
        std::optional<brund::UtcTime> cutoff;
        // A number of days too large to be held in seconds leaves `cutoff` empty, and then age
        // chooses nothing.
        if (!__builtin_mul_overflow(days, retention_day_seconds, &span_seconds)) {
            cutoff = brund::add_seconds(now, -span_seconds);
        }
        // A cut-off before the representable range: nothing is that old.
        if (cutoff) {
            for (const RetentionCandidate& c : candidates) {
                // Strictly older: a meeting exactly `days` old stays.
                if (c.at < *cutoff) chosen.insert(c.meeting_id);
            }
        }
    }
    if (max_bytes > 0) {
        std::vector<const RetentionCandidate*> rest;
        for (const RetentionCandidate& c : candidates) {
            // What the age pass has chosen will be freed anyway, so its bytes must not count
            // against the limit.
            if (!chosen.contains(c.meeting_id)) rest.push_back(&c);
        }
        // Oldest first, as the loop below removes from the front; meetings of the same time keep
        // the order of `candidates`.
        std::stable_sort(
            rest.begin(), rest.end(),
            [](const RetentionCandidate* a, const RetentionCandidate* b) { return a->at < b->at; });
        // Wide enough for any number of capped sizes.
        __int128 total = 0;
        for (const RetentionCandidate* c : rest) total += c->audio_bytes;
        // With a limit of 100 and sizes of 50, 40 and 30 from the oldest on, the total is 120: the
        // 50 is chosen, 70 remain and the loop stops. A total equal to the limit is within it.
        for (const RetentionCandidate* c : rest) {
            if (total <= max_bytes) break;
            chosen.insert(c->meeting_id);
            total -= c->audio_bytes;
        }
    }
    return chosen;
}

RetentionPlan retention_plan(const brund::Env& env, const fs::path& recordings,
                             std::span<const RetentionItem> items, std::int64_t days,
                             std::int64_t max_bytes) {
    RetentionPlan plan;
    const std::optional<fs::path> root = resolve_path(recordings);
    std::vector<RetentionItem> inside;
    for (const RetentionItem& item : items) {
        // When the recordings folder cannot be resolved, no item counts as inside, so the plan
        // removes nothing.
        if (root && lies_strictly_inside(*root, fs::path(item.folder))) {
            inside.push_back(item);
            plan.recordings.push_back(RetentionRecording{item.meeting_id, item.folder});
        } else if (has_meeting_audio(fs::path(item.folder))) {
            plan.outside_count += 1;
        }
    }
    const std::vector<RetentionCandidate> candidates = retention_candidates_build(inside);
    plan.remove = retention_select(candidates, days, max_bytes, env.now());
    __int128 total = 0;
    for (const RetentionCandidate& c : candidates) {
        if (plan.remove.contains(c.meeting_id)) total += c.audio_bytes;
    }
    // Capped after summing, since two sizes near the cap would already overflow a 64-bit sum.
    plan.bytes_to_free = static_cast<std::int64_t>(std::min<__int128>(total, no_byte_limit));
    if (plan.outside_count != 0) {
        audio_log(
            env, brund::LogLevel::Warn,
            fmt::format("Audio retention: {} meeting folder(s) outside the recordings folder were left alone",
                        plan.outside_count));
    }
    return plan;
}

std::vector<RetentionEntry> retention_sweep(const brund::Env& env, const fs::path& recordings,
                                            const std::set<std::int64_t>& remove,
                                            std::span<const RetentionRecording> recordings_list) {
    // Resolved afresh instead of taken from the plan. If that fails, each chosen folder is
    // reported as not lying inside.
    const std::optional<fs::path> root = resolve_path(recordings);
    std::vector<RetentionEntry> entries;
    for (const RetentionRecording& recording : recordings_list) {
        if (!remove.contains(recording.meeting_id)) continue;
        const fs::path folder(recording.folder);
        auto failed = [&](std::string text) {
            // The log line comes first because the text is moved into the entry afterwards. Such
            // an entry reports 0 bytes and whether the folder is still there.
            audio_log(env, brund::LogLevel::Error,
                      fmt::format("Audio retention: removing {} failed: {}", recording.folder, text));
            entries.push_back(RetentionEntry{recording.folder, std::move(text), recording.meeting_id, 0,
                                             entry_exists(folder)});
        };
        if (!removable(root, recording.folder)) {
            failed(std::string(not_inside));
            continue;
        }
        // Has to be measured before the removal; afterwards the audio is no longer there to count.
        const std::uint64_t bytes = meeting_audio_bytes(folder);
        auto removed = remove_meeting_audio(folder);
        if (!removed) {
            failed(removed.error().display_text());
            continue;
        }
        entries.push_back(
            RetentionEntry{recording.folder, std::nullopt, recording.meeting_id, bytes, *removed});
    }
    if (!entries.empty()) {
        // Entries of failed folders are in the list too, so those with an error are left out of
        // the number.
        const auto succeeded = std::count_if(entries.begin(), entries.end(),
                                             [](const RetentionEntry& e) { return !e.error.has_value(); });
        audio_log(env, brund::LogLevel::Info,
                  fmt::format("Auto-cleanup removed audio for {} meeting(s)", succeeded));
    }
    return entries;
}

// Makes the same selection and the same location test as retention_sweep, but logs nothing. The
// bytes are those a removal would free at this moment; an error that arises in the removal itself
// cannot show up here.
std::vector<RetentionEntry> retention_sweep_dry_run(const fs::path& recordings,
                                                    const std::set<std::int64_t>& remove,
                                                    std::span<const RetentionRecording> recordings_list) {
    const std::optional<fs::path> root = resolve_path(recordings);
    std::vector<RetentionEntry> entries;
    for (const RetentionRecording& recording : recordings_list) {
        if (!remove.contains(recording.meeting_id)) continue;
        const fs::path folder(recording.folder);
        if (!removable(root, recording.folder)) {
            entries.push_back(RetentionEntry{recording.folder, std::string(not_inside), recording.meeting_id,
                                             0, entry_exists(folder)});
            continue;
        }
        entries.push_back(RetentionEntry{recording.folder, std::nullopt, recording.meeting_id,
                                         meeting_audio_bytes(folder), true});
    }
    return entries;
}

}  // namespace norv
