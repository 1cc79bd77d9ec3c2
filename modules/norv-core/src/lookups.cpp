/*
 * Builds the lookup tables that join meetings, segments, speakers, clusters and shortcuts by their
 * ids. Most builders walk a list once and let a later duplicate replace an earlier one; entries
 * without an id are skipped where the id is optional. The builders that need stored meetings get
 * them through fetch callbacks, and a failed fetch shows up as a missing entry, not as an error.
 */
#include "norv-core/lookups.h"

#include <fmt/format.h>
#include <time.h>

#include <algorithm>
#include <random>

namespace norv {

std::size_t lookup_seed() {
    // Drawn on the first call and kept for the life of the process, so later calls return the same
    // seed. Initialisation of a local static is thread-safe in C++.
    static const std::size_t seed = [] {
        std::random_device device;
        // One draw goes into the upper 32 bits and the other is mixed into the lower ones.
        return (static_cast<std::size_t>(device()) << 32) ^ device();
    }();
    return seed;
}

LookupMap<std::int64_t, TranscriptSegment> segment_index(std::span<const TranscriptSegment> segments) {
    LookupMap<std::int64_t, TranscriptSegment> index;
    for (const auto& segment : segments) {
        if (segment.id) index.insert_or_assign(*segment.id, segment);
    }
    return index;
}

LookupMap<std::string, std::string> speaker_names(std::span<const Speaker> speakers) {
    LookupMap<std::string, std::string> names;
    for (const auto& speaker : speakers) names.insert_or_assign(speaker.label, speaker.display_name);
    return names;
}

LookupMap<std::int64_t, brund::UtcTime> meeting_start_times(std::span<const Meeting> meetings) {
    LookupMap<std::int64_t, brund::UtcTime> starts;
    for (const auto& meeting : meetings) {
        if (meeting.id) starts.insert_or_assign(*meeting.id, meeting.started_at);
    }
    return starts;
}

// Numbers the distinct ids in ascending order, beginning at start + 1, so the result doesn't
// depend on input order. Ids 7, 3, 7, 5 with 5 excluded and start 0 give 3 the number 1 and 7 the
// number 2.
LookupMap<std::int64_t, std::uint64_t> cluster_numbers(std::span<const std::int64_t> cluster_ids,
                                                       std::optional<std::int64_t> excluded,
                                                       std::uint64_t start) {
    std::vector<std::int64_t> ascending(cluster_ids.begin(), cluster_ids.end());
    std::ranges::sort(ascending);
    LookupMap<std::int64_t, std::uint64_t> numbers;
    std::uint64_t next = start;
    for (auto id : ascending) {
        // Skipping before the increment keeps the numbering without gaps: an excluded or repeated
        // id uses up no number. An empty excluded equals no id.
        if (id == excluded || numbers.contains(id)) continue;
        numbers.emplace(id, ++next);
    }
    return numbers;
}

LookupMap<std::int64_t, std::string> seeded_person_labels(
    std::span<const std::optional<std::int64_t>> profile_person_ids, std::span<const std::string> labels) {
    LookupMap<std::int64_t, std::string> by_person;
    // The two lists are matched by position; anything beyond the shorter one is ignored.
    const std::size_t paired = std::min(profile_person_ids.size(), labels.size());
    for (std::size_t i = 0; i < paired; ++i) {
        if (profile_person_ids[i]) by_person.insert_or_assign(*profile_person_ids[i], labels[i]);
    }
    return by_person;
}

LookupMap<std::int64_t, std::string> meeting_titles_by_id(std::span<const std::int64_t> ids,
                                                          const FetchMeetings& fetch) {
    LookupMap<std::int64_t, std::string> titles;
    // No ids means no fetch.
    if (ids.empty()) return titles;
    auto meetings = fetch(ids);
    // A failed fetch yields the same empty map as an empty request, so callers fall back on other
    // titles, as block_title does.
    if (!meetings) return titles;
    for (auto& meeting : *meetings) {
        if (meeting.id) titles.insert_or_assign(*meeting.id, std::move(meeting.title));
    }
    return titles;
}

namespace {

// Formats the calendar day in the process's time zone, or gives an empty string when the time
// can't be converted.
std::string local_date(brund::UtcTime time) {
    const time_t seconds = static_cast<time_t>(time.seconds);
    struct tm local {};
    if (!localtime_r(&seconds, &local)) return {};
    // tm_year counts from 1900 and tm_mon from 0, so 125, 0 and 9 become "2025-01-09".
    return fmt::format("{:04}-{:02}-{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

}  // namespace

// Fetches all meetings in one call, then segments and speakers per meeting. Segments are required
// and speakers are not: a meeting whose segments fail is left out, while one whose speakers fail
// gets an empty list.
LookupMap<std::int64_t, MeetingContext> meeting_contexts_by_id(std::span<const std::int64_t> ids,
                                                               const FetchMeetings& fetch_meetings,
                                                               const FetchSegments& fetch_segments,
                                                               const FetchSpeakers& fetch_speakers) {
    LookupMap<std::int64_t, MeetingContext> contexts;
    if (ids.empty()) return contexts;
    auto meetings = fetch_meetings(ids);
    if (!meetings) return contexts;
    for (auto& meeting : *meetings) {
        if (!meeting.id) continue;
        auto segments = fetch_segments(*meeting.id);
        if (!segments) continue;
        auto speakers = fetch_speakers(*meeting.id);
        // The title and segments are moved out, so neither may be read again after this statement.
        contexts.insert_or_assign(
            *meeting.id,
            MeetingContext{std::move(meeting.title), local_date(meeting.started_at), std::move(*segments),
                           speakers ? std::move(*speakers) : std::vector<Speaker>{}});
    }
    return contexts;
}

// Prefers the context's title if it isn't empty, then the entry in titles, even an empty one, and
// last a label made from the id, such as "Meeting 42".
std::string block_title(std::int64_t meeting_id, const MeetingContext* context,
                        const LookupMap<std::int64_t, std::string>& titles) {
    if (context && !context->title.empty()) return context->title;
    if (auto it = titles.find(meeting_id); it != titles.end()) return it->second;
    return fmt::format("Meeting {}", meeting_id);
}

// Takes the vectors by value so that each can be moved into the map instead of copied. Surplus ids
// or vectors are dropped, and a repeated id keeps its last vector.
LookupMap<std::int64_t, std::vector<float>> new_segment_embeddings(std::span<const std::int64_t> segment_ids,
                                                                   std::vector<std::vector<float>> vectors) {
    LookupMap<std::int64_t, std::vector<float>> embeddings;
    const std::size_t paired = std::min(segment_ids.size(), vectors.size());
    for (std::size_t i = 0; i < paired; ++i)
        embeddings.insert_or_assign(segment_ids[i], std::move(vectors[i]));
    return embeddings;
}

// Each requested id gets an entry. The value is empty both when the shortcut wasn't returned and
// when it came back without a description; returned shortcuts nobody asked for are left out.
LookupMap<std::string, std::optional<std::string>> bound_triggers(std::span<const std::string> requested_ids,
                                                                  std::span<const PortalShortcut> returned) {
    LookupMap<std::string, std::optional<std::string>> triggers;
    for (const auto& id : requested_ids) {
        // If an id was returned more than once, the first occurrence counts.
        auto first = std::ranges::find(returned, id, &PortalShortcut::id);
        triggers.insert_or_assign(id, first != returned.end() ? first->trigger_description : std::nullopt);
    }
    return triggers;
}

}  // namespace norv
