/*
 * Checks the functions that turn lists into maps keyed by id, label or action, with the stress on
 * what happens to repeated, missing and surplus entries. Which duplicate wins differs between the
 * functions, so each test fixes its own rule. The store reads are passed in as callbacks, where
 * nullopt stands for a failed read; this lets the tests count reads and make single parts fail.
 */
#include "norv-core/lookups.h"

#include <gtest/gtest.h>
#include <time.h>

#include "brund-test/temp_dir.h"

namespace {

using namespace norv;

TranscriptSegment segment(std::optional<std::int64_t> id, std::string text) {
    TranscriptSegment s;
    s.id = id;
    s.text = std::move(text);
    return s;
}

Meeting meeting(std::optional<std::int64_t> id, std::string title, brund::UtcTime start = {}) {
    Meeting m;
    m.id = id;
    m.title = std::move(title);
    m.started_at = start;
    return m;
}

// The segment without an id can't be keyed and is left out, so four segments give two entries.
TEST(Lookups, SegmentIndexKeepsTheLaterOfARepeatedId) {
    const TranscriptSegment segments[] = {segment(1, "first"), segment(std::nullopt, "unsaved"),
                                          segment(1, "second"), segment(2, "other")};
    auto index = segment_index(segments);
    EXPECT_EQ(index.size(), 2u);
    EXPECT_EQ(index.at(1).text, "second");
}

TEST(Lookups, SpeakerNamesByLabel) {
    const Speaker speakers[] = {{1, 5, "me", "Me", {}, {}},
                                {2, 5, "others_1", "Speaker 1", {}, {}},
                                {3, 5, "others_1", "Ana", 4, {}}};
    auto names = speaker_names(speakers);
    EXPECT_EQ(names.size(), 2u);
    EXPECT_EQ(names.at("others_1"), "Ana");
}

TEST(Lookups, MeetingStartsSkipMeetingsWithoutId) {
    const Meeting meetings[] = {meeting(std::nullopt, "new", {5, 0}), meeting(3, "kept", {7, 0})};
    auto starts = meeting_start_times(meetings);
    EXPECT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts.at(3), (brund::UtcTime{7, 0}));
}

// Numbers are given in ascending cluster order, starting one above the start value: {7, 2, 5}
// without 5 and with start 0 gives 2 -> 1 and 7 -> 2. With start 3, clusters 0 and 1 become 4 and
// 5.
TEST(Lookups, ClusterNumbersLeaveOutTheDominantCluster) {
    struct {
        std::vector<std::int64_t> clusters;
        std::optional<std::int64_t> excluded;
        std::uint64_t start;
        std::vector<std::pair<std::int64_t, std::uint64_t>> expected;
    } cases[] = {
        {{7, 2, 5}, 5, 0, {{2, 1}, {7, 2}}},
        {{0, 1}, std::nullopt, 3, {{0, 4}, {1, 5}}},
        {{4}, 4, 0, {}},
    };
    for (const auto& c : cases) {
        auto numbers = cluster_numbers(c.clusters, c.excluded, c.start);
        // The size check is what proves that the excluded cluster has no entry, as the loop below
        // looks up just the expected ones.
        EXPECT_EQ(numbers.size(), c.expected.size());
        for (const auto& [cluster, number] : c.expected) EXPECT_EQ(numbers.at(cluster), number) << cluster;
    }
}

// Profiles and labels are paired by position. The first profile has no person but still uses up
// "others_0"; skipping it without its label would shift the names of the people after it.
TEST(Lookups, SeededProfilesWithoutPersonStillConsumeTheirLabel) {
    const std::optional<std::int64_t> people[] = {std::nullopt, 9, 4, 9};
    const std::string labels[] = {"others_0", "others_1", "others_2"};
    auto by_person = seeded_person_labels(people, labels);
    EXPECT_EQ(by_person.size(), 2u);
    EXPECT_EQ(by_person.at(9), "others_1");  // the fourth profile has no label left
    EXPECT_EQ(by_person.at(4), "others_2");
}

// With no ids there is nothing to ask the store, so neither function may call the meeting fetch.
TEST(Lookups, StoreReadsOfAnEmptyListReadNothing) {
    int reads = 0;
    FetchMeetings fetch = [&](std::span<const std::int64_t>) {
        ++reads;
        return std::optional<std::vector<Meeting>>(std::vector<Meeting>{});
    };
    FetchSegments segments = [](std::int64_t) { return std::optional<std::vector<TranscriptSegment>>(); };
    FetchSpeakers speakers = [](std::int64_t) { return std::optional<std::vector<Speaker>>(); };
    EXPECT_TRUE(meeting_titles_by_id({}, fetch).empty());
    EXPECT_TRUE(meeting_contexts_by_id({}, fetch, segments, speakers).empty());
    EXPECT_EQ(reads, 0);
}

TEST(Lookups, ContextsDropUnreadableParts) {
    brund::test::ScopedEnv tz("TZ", "Europe/Berlin");
    // The C library caches the zone, and not each conversion function rereads TZ, so the new value
    // is loaded explicitly.
    tzset();
    const std::int64_t ids[] = {1, 2, 3};
    FetchMeetings fetch = [](std::span<const std::int64_t>) {
        // 23:30 UTC is already the next day in Berlin.
        return std::optional<std::vector<Meeting>>(
            std::vector<Meeting>{meeting(1, "One", {1767310200, 0}), meeting(2, "Two"), meeting(3, "")});
    };
    FetchSegments segments = [](std::int64_t id) {
        // Unreadable segments drop the whole meeting, so id 2 gets no context. Unreadable
        // speakers, as returned for each id below, merely leave the speaker map empty.
        if (id == 2) return std::optional<std::vector<TranscriptSegment>>();
        return std::optional<std::vector<TranscriptSegment>>(std::vector{segment(id * 10, "hi")});
    };
    FetchSpeakers speakers = [](std::int64_t) { return std::optional<std::vector<Speaker>>(); };
    auto contexts = meeting_contexts_by_id(ids, fetch, segments, speakers);
    tzset();
    ASSERT_EQ(contexts.size(), 2u);
    EXPECT_FALSE(contexts.contains(2));
    // The date is the local one: 23:30 UTC on January 1 is 00:30 on January 2 in Berlin.
    EXPECT_EQ(contexts.at(1).date, "2026-01-02");
    EXPECT_EQ(contexts.at(1).segments.size(), 1u);
    EXPECT_TRUE(contexts.at(1).speakers.empty());

    FetchMeetings failing = [](std::span<const std::int64_t>) {
        return std::optional<std::vector<Meeting>>();
    };
    // A failed meeting read gives an empty map, so the caller can't tell it from a read that found
    // nothing.
    EXPECT_TRUE(meeting_titles_by_id(ids, failing).empty());

    // The title is taken from the context first, then from this map, then built from the id.
    // Meeting 3 has a context with an empty title, which counts as none and falls through to "From
    // hits".
    const LookupMap<std::int64_t, std::string> titles{{3, "From hits"}};
    EXPECT_EQ(block_title(1, &contexts.at(1), titles), "One");
    EXPECT_EQ(block_title(3, &contexts.at(3), titles), "From hits");
    EXPECT_EQ(block_title(42, nullptr, titles), "Meeting 42");
    MeetingContext untitled;
    EXPECT_EQ(block_title(42, &untitled, {}), "Meeting 42");
}

// The third id has no embedding to go with it. The repeated 5 therefore can't replace its first
// value, and the map holds 5 -> {1.0} and 6 -> {2.0}.
TEST(Lookups, EmbeddingsPairUpToTheShorterList) {
    const std::int64_t ids[] = {5, 6, 5};
    auto embeddings = new_segment_embeddings(ids, {{1.0f}, {2.0f}});
    EXPECT_EQ(embeddings.size(), 2u);
    EXPECT_EQ(embeddings.at(5), std::vector<float>{1.0f});
}

// Each requested shortcut gets an entry. Its value is nullopt both when the portal didn't return
// it, as for "panel", and when it was returned without a trigger, as for "quick-note". For a
// repeated one the first listing wins, unlike the segments and speakers above.
TEST(Lookups, BoundTriggersTakeTheFirstListing) {
    const std::string requested[] = {"dictation", "panel", "quick-note"};
    const PortalShortcut returned[] = {{"dictation", "Dictate", "Ctrl+Alt+X"},
                                       {"dictation", "Dictate", "Ctrl+Alt+D"},
                                       {"quick-note", "Note", std::nullopt}};
    auto triggers = bound_triggers(requested, returned);
    EXPECT_EQ(triggers.size(), 3u);
    EXPECT_EQ(triggers.at("dictation"), "Ctrl+Alt+X");
    EXPECT_EQ(triggers.at("panel"), std::nullopt);
    EXPECT_EQ(triggers.at("quick-note"), std::nullopt);
}

TEST(Lookups, ShortcutHandlersReleaseTheEarlierHandler) {
    enum class Action { Dictation, Panel };
    const Action bound[] = {Action::Dictation, Action::Panel, Action::Dictation};
    // Weak pointers let the test watch the handlers without keeping them alive; shared ones would
    // hide a missed release.
    std::vector<std::weak_ptr<int>> made;
    auto handlers = shortcut_handlers<Action, int>(std::span<const Action>(bound), [&](Action a) {
        auto handler = std::make_shared<int>(static_cast<int>(a));
        made.push_back(handler);
        return handler;
    });
    EXPECT_EQ(handlers.size(), 2u);
    // The third binding replaces the first handler for the same action, and the map must have held
    // its last reference.
    EXPECT_TRUE(made[0].expired());
    EXPECT_EQ(handlers.at(Action::Dictation), made[2].lock());
}

}  // namespace
