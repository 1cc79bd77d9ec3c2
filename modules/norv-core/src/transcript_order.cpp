/*
 * Merges three separate lists into one display order. Each element is wrapped in a transcript
 * entry and paired with a sort key, the pairs are sorted, and the keys are then dropped.
 */
#include "norv-core/transcript_order.h"

#include <algorithm>
#include <cstdint>
#include <tuple>

namespace norv {

namespace {

// kind: 0 segment, 1 screenshot, 2 context item, as in TranscriptEntry.
struct SortKey {
    // Compared first. At equal times the kind decides, so a segment at 5000 ms comes before a
    // screenshot at 5000 ms, and both come before a context item.
    std::int64_t time;
    std::size_t kind;
    std::size_t position;

    friend bool operator<(const SortKey& a, const SortKey& b) {
        return std::tie(a.time, a.kind, a.position) < std::tie(b.time, b.kind, b.position);
    }
};

}  // namespace

std::vector<TranscriptEntry> display_transcript(std::span<const TranscriptSegment> segments,
                                                std::span<const MeetingScreenshot> screenshots,
                                                std::span<const MeetingContextItem> context_items) {
    std::vector<std::pair<SortKey, TranscriptEntry>> keyed;
    keyed.reserve(segments.size() + screenshots.size() + context_items.size());
    for (std::size_t i = 0; i < segments.size(); ++i) {
        keyed.emplace_back(SortKey{segments[i].start_ms, 0, i}, segments[i]);
    }
    for (std::size_t i = 0; i < screenshots.size(); ++i) {
        keyed.emplace_back(SortKey{screenshots[i].timestamp_ms, 1, i}, screenshots[i]);
    }
    for (std::size_t i = 0; i < context_items.size(); ++i) {
        keyed.emplace_back(SortKey{context_items[i].timestamp_ms, 2, i}, context_items[i]);
    }
    // std::sort is not stable, but no two keys are equal: position differs within a kind. Entries
    // with the same time and kind therefore keep their input order.
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<TranscriptEntry> entries;
    entries.reserve(keyed.size());
    for (auto& [key, entry] : keyed) {
        entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace norv
