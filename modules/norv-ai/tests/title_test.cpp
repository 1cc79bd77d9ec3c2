/*
 * Follows a meeting title from the transcript excerpt through the prompt and request to the
 * cleaning of the model's answer. The excerpt and title limits are tested right at their edges,
 * and the whole request is compared with a golden file.
 */
#include "norv-ai/title.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brund-ai/chat.h"
#include "brund-support/text.h"
#include "brund-test/golden.h"
#include "repeat_text.h"

namespace norv::ai {
namespace {

using test::repeat;

TEST(TitleTranscriptExcerpt, EndsEachTextWithALineBreakAndCutsAtTheLimit) {
    EXPECT_EQ(title_transcript_excerpt(std::vector<std::string>{"Hello", "we plan the launch"}, 3000),
              "Hello\nwe plan the launch\n");
    // Each text counts 99 characters plus its line break, so 40 of them make 4000 and the cut
    // falls at 3000.
    const std::vector<std::string> long_texts(40, repeat("\u00e4", 99));
    const std::string cut = title_transcript_excerpt(long_texts, 3000);
    EXPECT_EQ(brund::char_count(cut), 3000u);
    EXPECT_TRUE(brund::is_utf8(cut));
    // Thirty such texts make exactly 3000, so nothing is cut.
    EXPECT_EQ(title_transcript_excerpt(std::vector<std::string>(30, repeat("x", 99)), 3000).size(), 3000u);
}

TEST(CleanTitleLine, KeepsOneShortLineWithoutQuotesOrTrailingPunctuation) {
    struct Case {
        std::string answer;
        std::string title;
    };
    // Quotes and closing punctuation go even when mixed, but curly quotes stay. The limit is 80
    // characters: 79 letters and a space fill it, and the space left at the end is then trimmed.
    const Case cases[] = {
        {"  \"Q3 Launch Plan.\"  ", "Q3 Launch Plan"},
        {"Budget review!?", "Budget review"},
        {"First line.\nSecond line", "First line"},
        {"\u201cQuoted\u201d", "\u201cQuoted\u201d"},
        {"`'\"Hiring'\"` ", "Hiring"},
        {"\" . \"", ""},
        {repeat("w", 79) + " " + repeat("z", 15), repeat("w", 79)},
        {repeat("y", 95), repeat("y", 80)},
    };
    for (const Case& c : cases) EXPECT_EQ(clean_title_line(c.answer), c.title) << c.answer;
}

TEST(MeetingTitlePrompt, AsksForTheConfiguredLanguage) {
    EXPECT_NE(meeting_title_prompt(std::nullopt)
                  .find("\". Write the title in the same language that is spoken in the transcript. Respond"),
              std::string::npos);
    EXPECT_EQ(meeting_title_prompt("auto"), meeting_title_prompt(std::nullopt));
    EXPECT_NE(meeting_title_prompt("de").find(" Write the title in German. "), std::string::npos);
    norv::test::expect_golden("title_request.json",
                              brund::ai::write_chat_request(title_request(
                                  std::vector<std::string>{"Hello", "we plan the launch"}, "de")) +
                                  "\n");
}

}  // namespace
}  // namespace norv::ai
