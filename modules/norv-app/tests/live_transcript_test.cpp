/*
 * Checks the rules that turn single speech results into the live transcript and decide when a
 * recap is due, without threads, audio or services. Results are merged one by one into a
 * LiveTranscriptState, which keeps finished lines apart from one pending partial. What comes out
 * is read through the rendered text and the current speaker. The limits on lines, time, topics and
 * excerpt length are tested on plain values.
 */
#include "norv-app/sessions/live_transcript.h"

#include <gtest/gtest.h>

#include <string>

namespace norv {
namespace {

using namespace std::chrono_literals;

// Speaker first, as a line reads aloud, while LiveResultLine itself starts with the text.
LiveResultLine final_of(std::optional<std::string> speaker, std::string text) {
    return LiveResultLine{std::move(text), std::move(speaker), true};
}

LiveResultLine partial_of(std::optional<std::string> speaker, std::string text) {
    return LiveResultLine{std::move(text), std::move(speaker), false};
}

TEST(LiveTranscript, FinalsOfOneSpeakerGrowOneLineAndAnotherSpeakerStartsANewOne) {
    LiveTranscriptState state;
    // Blanks around a result are cut and texts are joined by one blank, so this and the next
    // result give "hello there".
    merge_live_line(state, final_of("Me", "  hello "));
    merge_live_line(state, final_of("Me", "there"));
    merge_live_line(state, final_of("Speaker 1", "hi"));
    // A missing label counts as a speaker of its own: it starts a new line without a prefix, and
    // the next unlabelled result grows that line.
    merge_live_line(state, final_of(std::nullopt, "unlabelled"));
    merge_live_line(state, final_of(std::nullopt, "again"));
    // The partial is shown as a last line of its own and is not added to the earlier line of the
    // same speaker.
    merge_live_line(state, partial_of("Speaker 1", "so wh"));
    EXPECT_EQ(render_live_transcript(state),
              "Me: hello there\nSpeaker 1: hi\nunlabelled again\nSpeaker 1: so wh");
    EXPECT_EQ(live_current_speaker(state), "Speaker 1");
}

TEST(LiveTranscript, TheSixtyFirstLineDropsTheFirst) {
    LiveTranscriptState state;
    for (int i = 0; i < 61; ++i) {
        merge_live_line(state, final_of(i % 2 == 0 ? "Me" : "Speaker 1", "line " + std::to_string(i)));
    }
    ASSERT_EQ(state.lines.size(), max_live_lines);
    EXPECT_EQ(state.lines.front().text, "line 1");
    EXPECT_EQ(state.lines.back().text, "line 60");
}

TEST(LiveTranscript, ABlankPartialClearsThePartialLineOnlyAndABlankFinalAddsNothing) {
    LiveTranscriptState state;
    merge_live_line(state, final_of("Me", "kept"));
    merge_live_line(state, partial_of("Speaker 1", "going"));
    // The ideographic space U+3000 counts as blank too, so a test for ASCII blanks alone would
    // leave a visible empty line.
    merge_live_line(state, partial_of("Speaker 1", " \t\u3000"));
    EXPECT_EQ(render_live_transcript(state), "Me: kept");
    merge_live_line(state, partial_of("Speaker 1", "again"));
    // A blank final still ends the pending partial, although it adds no line. The current speaker
    // then falls back to that of the last finished line.
    merge_live_line(state, final_of("Speaker 1", "  "));
    EXPECT_EQ(render_live_transcript(state), "Me: kept");
    EXPECT_EQ(live_current_speaker(state), "Me");
}

TEST(LiveTranscript, APartialWithoutLabelLeavesTheLastLinesSpeakerCurrent) {
    LiveTranscriptState state;
    EXPECT_EQ(live_current_speaker(state), std::nullopt);
    merge_live_line(state, final_of("Speaker 2", "a"));
    merge_live_line(state, partial_of(std::nullopt, "b"));
    EXPECT_EQ(live_current_speaker(state), "Speaker 2");
}

TEST(LiveTranscript, RecapIsDueOnlyWithEngineOpenPanelTimeAndEnoughText) {
    struct Case {
        bool engine;
        bool expanded;
        std::chrono::steady_clock::duration since;
        std::size_t bytes;
        bool due;
    };
    // Both limits are strict: 200 bytes or 30 seconds are not yet enough, 201 bytes after 31
    // seconds are. The last two rows leave out the open panel and the engine in turn.
    const Case cases[] = {
        {true, true, 31s, 201, true},   {true, true, 31s, 200, false},  {true, true, 30s, 500, false},
        {true, false, 60s, 500, false}, {false, true, 60s, 500, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(live_recap_due(c.engine, c.expanded, c.since, c.bytes), c.due)
            << c.engine << c.expanded << c.bytes;
    }
}

// A topic is compared with the last one kept, not with the whole history, so "Budget" enters again
// after "Hiring". An empty topic is passed over.
TEST(LiveTranscript, RepeatedTopicsAreRememberedOnce) {
    std::vector<std::string> history;
    remember_recap_topic(history, "Budget");
    remember_recap_topic(history, "Budget");
    remember_recap_topic(history, "");
    remember_recap_topic(history, "Hiring");
    remember_recap_topic(history, "Budget");
    EXPECT_EQ(history, (std::vector<std::string>{"Budget", "Hiring", "Budget"}));
}

TEST(LiveTranscript, TheExcerptCountsCharactersNotBytes) {
    // Each of these letters takes two bytes in UTF-8, so cutting by bytes would leave "ü" alone. A
    // count beyond the length gives the whole text.
    EXPECT_EQ(last_chars("äöü", 2), "öü");
    EXPECT_EQ(last_chars("ab", 5), "ab");
    EXPECT_EQ(last_chars("abc", 0), "");
}

}  // namespace
}  // namespace norv
