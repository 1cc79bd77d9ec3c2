/*
 * Helpers for the shell's services: path tests, a calendar message, and lazy sequences that filter
 * lists or act on them. Each sequence keeps its position in its closure, returns the next hit when
 * asked and nullopt at the end, so nothing past the last requested hit is looked at. The spans are
 * views, so the lists behind them must outlive the sequence.
 */
#include "norv-app/shell/service_helpers.h"

#include <memory>

#include "brund-support/text.h"
#include "norv-core/time_text.h"
#include "norv-storage/repo_transcripts.h"

namespace norv {

namespace fs = std::filesystem;

// Returns the path unchanged, so folder_is_isolated compares paths as written, letter case
// included.
fs::path comparable_path(const fs::path& path) {
    return path;
}

// Both branches give a reason why there is no system calendar: the refusal if there is one,
// otherwise the platform.
std::string system_calendar_source(const std::expected<void, SystemEffectsRefusal>& verdict) {
    if (!verdict) return std::string(message(verdict.error()));
    return "EventKit exists on macOS only";
}

// Goes by the last real component, so "a/b.norv/" and "a/b.norv/." both count. Letter case is
// ignored, and a bare ".norv" with its five characters passes too.
bool has_package_extension(const fs::path& path) {
    std::optional<fs::path> last;
    for (const fs::path& part : path) {
        if (part.empty() || part == ".") continue;
        last = part;
    }
    if (!last || *last == ".." || last->has_root_path()) return false;
    const std::string name = brund::to_lower(brund::to_valid_utf8(last->native()));
    return name.size() >= 5 && name.ends_with(".norv");
}

// Attendees come first, then speakers. The label "me" is left out, as are speakers whose display
// name is just the one derived from their label. Repeated names are not merged.
Lazy<std::string> meeting_participant_names(std::span<const std::string> attendees,
                                            std::span<const Speaker> speakers) {
    return Lazy<std::string>([attendees, speakers, a = std::size_t{0},
                              s = std::size_t{0}]() mutable -> std::optional<std::string> {
        if (a < attendees.size()) return attendees[a++];
        while (s < speakers.size()) {
            const Speaker& speaker = speakers[s++];
            if (speaker.label == "me") continue;
            if (speaker.display_name == speaker_display_name(speaker.label)) continue;
            return speaker.display_name;
        }
        return std::nullopt;
    });
}

// The assignee is trimmed and lowercased but `name` only lowercased, so it must come without outer
// blanks. `meeting_ids` is held by reference and must outlive the sequence.
Lazy<ActionItem> open_tasks_assigned_to(std::span<const ActionItem> items,
                                        const std::set<std::int64_t>& meeting_ids, std::string_view name) {
    return Lazy<ActionItem>([items, &meeting_ids, wanted = brund::to_lower(name),
                             i = std::size_t{0}]() mutable -> std::optional<ActionItem> {
        while (i < items.size()) {
            const ActionItem& item = items[i++];
            if (item.done || !item.meeting_id || !meeting_ids.contains(*item.meeting_id) || !item.assignee)
                continue;
            if (brund::to_lower(brund::trim(*item.assignee)) == wanted) return item;
        }
        return std::nullopt;
    });
}

// The renaming happens while the sequence is read: pairs that are not pulled are not applied. A
// failed rename is skipped just like one that changed nothing.
Lazy<std::pair<std::string, std::string>> apply_inferred_speaker_names(
    const Database& db, std::int64_t meeting_id, std::span<const std::pair<std::string, std::string>> pairs) {
    using Pair = std::pair<std::string, std::string>;
    return Lazy<Pair>([db, meeting_id, pairs, i = std::size_t{0}]() mutable -> std::optional<Pair> {
        while (i < pairs.size()) {
            const Pair& pair = pairs[i++];
            auto renamed = rename_speaker_if_unchanged(db, meeting_id, pair.first, pair.second);
            if (renamed && *renamed) return pair;
        }
        return std::nullopt;
    });
}

namespace {

// Whole seconds from `from` to `to`, cut toward zero.
std::int64_t whole_seconds_between(brund::UtcTime from, brund::UtcTime to) {
    std::int64_t seconds = to.seconds - from.seconds;
    const std::int64_t nanos = static_cast<std::int64_t>(to.nanos) - static_cast<std::int64_t>(from.nanos);
    // From 10.9 s to 12.1 s the seconds differ by 2 but the nanos by a negative amount, so the
    // result is 1. The next line mirrors this: from 12.1 s back to 10.9 s, -2 becomes -1.
    if (seconds > 0 && nanos < 0) --seconds;
    if (seconds < 0 && nanos > 0) ++seconds;
    return seconds;
}

}  // namespace

Lazy<UpcomingEvent> upcoming_event_filter(std::span<const UpcomingEvent> events, brund::UtcTime now,
                                          std::chrono::seconds span) {
    const brund::UtcTime horizon{now.seconds + span.count(), now.nanos};
    return Lazy<UpcomingEvent>(
        [events, now, horizon, i = std::size_t{0}]() mutable -> std::optional<UpcomingEvent> {
            while (i < events.size()) {
                const UpcomingEvent& event = events[i++];
                // An event already running counts as upcoming. Both bounds are strict: one that
                // ends exactly now or starts exactly at the horizon is left out.
                if (!(now < event.end) || !(event.start < horizon)) continue;
                if (whole_seconds_between(event.start, event.end) >= longest_upcoming_event_seconds) continue;
                return event;
            }
            return std::nullopt;
        });
}

}  // namespace norv
