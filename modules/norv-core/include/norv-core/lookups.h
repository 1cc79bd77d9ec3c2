// Keyed lookups built from lists of norv's records. Each is a hash map with
// a per-process random seed: its iteration order is unspecified and differs
// between runs, so users read it by key only. Built in one pass in input
// order; a repeated key keeps the later entry unless said otherwise; an
// entry without a key is skipped.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "brund-support/time.h"
#include "norv-core/records.h"

namespace norv {

// The seed is drawn once per process.
std::size_t lookup_seed();

template <class K>
struct SeededHash {
    std::size_t operator()(const K& key) const {
        // splitmix64 over the standard hash: std::hash of an integer is the
        // integer itself.
        std::uint64_t x = static_cast<std::uint64_t>(std::hash<K>{}(key)) ^ lookup_seed();
        x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
        x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
        return static_cast<std::size_t>(x ^ (x >> 31));
    }
};

template <class K, class V>
using LookupMap = std::unordered_map<K, V, SeededHash<K>>;

// Stored segments by id, for the transcript text edit.
LookupMap<std::int64_t, TranscriptSegment> segment_index(std::span<const TranscriptSegment> segments);

// Speaker label → display name.
LookupMap<std::string, std::string> speaker_names(std::span<const Speaker> speakers);

// Meeting id → start, for the derivation of the task list.
LookupMap<std::int64_t, brund::UtcTime> meeting_start_times(std::span<const Meeting> meetings);

// Cluster id → 1, 2, 3, … (after `start`) in ascending cluster id, leaving
// out the excluded cluster (the one with the most speaking time).
LookupMap<std::int64_t, std::uint64_t> cluster_numbers(std::span<const std::int64_t> cluster_ids,
                                                       std::optional<std::int64_t> excluded,
                                                       std::uint64_t start = 0);

// Person id → speaker label, pairing the seeded voice profiles (by their
// person ids) with the labels given to them in order. A profile without a
// person still consumes its label.
LookupMap<std::int64_t, std::string> seeded_person_labels(
    std::span<const std::optional<std::int64_t>> profile_person_ids, std::span<const std::string> labels);

// Reads of the question answering's meeting store. A read that fails gives
// no value; its error has already been dropped by the caller.
using FetchMeetings = std::function<std::optional<std::vector<Meeting>>(std::span<const std::int64_t> ids)>;
using FetchSegments = std::function<std::optional<std::vector<TranscriptSegment>>(std::int64_t meeting_id)>;
using FetchSpeakers = std::function<std::optional<std::vector<Speaker>>(std::int64_t meeting_id)>;

// Meeting id → title. An empty id list reads nothing.
LookupMap<std::int64_t, std::string> meeting_titles_by_id(std::span<const std::int64_t> ids,
                                                          const FetchMeetings& fetch);

struct MeetingContext {
    std::string title;
    std::string date;                         // the start as a local date, YYYY-MM-DD
    std::vector<TranscriptSegment> segments;  // stored order: start, then id
    std::vector<Speaker> speakers;
};

// Meeting id → context. An empty id list reads nothing; a meeting whose
// segments cannot be read is left out; unreadable speakers give none.
LookupMap<std::int64_t, MeetingContext> meeting_contexts_by_id(std::span<const std::int64_t> ids,
                                                               const FetchMeetings& fetch_meetings,
                                                               const FetchSegments& fetch_segments,
                                                               const FetchSpeakers& fetch_speakers);

// The title of a meeting's block in a cross-meeting answer: the context's
// own title, else the looked-up one, else "Meeting {id}".
std::string block_title(std::int64_t meeting_id, const MeetingContext* context,
                        const LookupMap<std::int64_t, std::string>& titles);

// Segment id → embedding, pairing the segments that lacked one with the
// vectors just computed; the pairing stops at the shorter list.
LookupMap<std::int64_t, std::vector<float>> new_segment_embeddings(std::span<const std::int64_t> segment_ids,
                                                                   std::vector<std::vector<float>> vectors);

// Shortcut action → handler from the action source; a repeated action
// releases the earlier handler.
template <class Action, class Handler, class Source>
LookupMap<Action, std::shared_ptr<Handler>> shortcut_handlers(std::span<const Action> bound_actions,
                                                              Source&& source) {
    LookupMap<Action, std::shared_ptr<Handler>> handlers;
    for (const auto& action : bound_actions) handlers.insert_or_assign(action, source(action));
    return handlers;
}

// One shortcut as the portal returns it.
struct PortalShortcut {
    std::string id;
    std::string description;
    std::optional<std::string> trigger_description;
};

// Requested shortcut id → trigger description of the FIRST returned entry
// with that id; none when no entry has the id or it has no trigger.
LookupMap<std::string, std::optional<std::string>> bound_triggers(std::span<const std::string> requested_ids,
                                                                  std::span<const PortalShortcut> returned);

}  // namespace norv
