/*
 * Pins the exact wording the summary code sends to a model. Small inputs go through the language
 * line, the section list and the transcript text and are compared with literal strings, while the
 * three complete prompts are compared with golden files. A change of wording, spacing or line
 * breaks therefore shows up as a failure here.
 */
#include "norv-ai/summary_prompt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brund-test/golden.h"

namespace norv::ai {
namespace {

TEST(SummaryLanguageLine, NamesTheConfiguredLanguage) {
    struct Case {
        std::optional<std::string> language;
        std::string line;
    };
    // Only a missing, empty or lower-case "auto" value means the transcript's language; "Auto" is
    // taken as a language. Otherwise the first two letters are looked up in any letter case, so
    // "de-AT" gives German, and a value without a match is repeated unchanged.
    const Case cases[] = {
        {std::nullopt, "Write in the language of the transcript."},
        {"", "Write in the language of the transcript."},
        {"auto", "Write in the language of the transcript."},
        {"Auto", "Write the entire response in Auto."},
        {"de", "Write the entire response in German."},
        {"DE", "Write the entire response in German."},
        {"de-AT", "Write the entire response in German."},
        {"PT-br", "Write the entire response in Portuguese."},
        {"mi", "Write the entire response in M\u0101ori."},
        {"nb", "Write the entire response in Norwegian Bokm\u00e5l."},
        {"sh", "Write the entire response in Serbo-Croatian."},
        {"ae", "Write the entire response in ae."},
        {"xx", "Write the entire response in xx."},
        {"d", "Write the entire response in d."},
        {"\u00c4x", "Write the entire response in \u00c4x."},
        {"Klingon", "Write the entire response in Kalaallisut."},  // "kl" is a code
    };
    // A missing language prints as "-", which tells it apart from the empty string in a failure
    // message.
    for (const Case& c : cases)
        EXPECT_EQ(summary_language_line(c.language), c.line) << c.language.value_or("-");
    EXPECT_EQ(language_name("Klingon"), "Kalaallisut");
    EXPECT_EQ(language_name("aa"), "Afar");
    EXPECT_EQ(language_name("zu"), "Zulu");
}

TEST(SummaryPrompts, AreTheFixedTextsAroundTheTemplateSections) {
    const Template general = general_template();
    norv::test::expect_golden("summary_prompt_markdown_json.txt", build_summary_prompt(general, "de"));
    norv::test::expect_golden("summary_prompt_sectioned.txt",
                              sectioned_summary_prompt(general, std::nullopt));
    norv::test::expect_golden("summary_prompt_tool.txt", tool_summary_prompt("auto"));
}

TEST(SummaryPrompts, ATemplateWithoutSectionsLeavesAnEmptyList) {
    const Template empty{.id = "e", .name = "E", .context = "", .sections = {}};
    EXPECT_EQ(template_section_list(empty), "");
    const std::string prompt = build_summary_prompt(empty, std::nullopt);
    // The empty list adds no placeholder, so the line breaks around it meet as three in a row.
    EXPECT_NE(prompt.find("in this order:\n\n\nCoverage: "), std::string::npos);
    const Template two{
        .id = "t", .name = "T", .context = "", .sections = {{"A \"x\"", "do a"}, {"B", "do b"}}};
    // Quotes inside a section name are copied unescaped, and the last entry has no line break
    // after it.
    EXPECT_EQ(template_section_list(two), "- \"A \"x\"\": do a\n- \"B\": do b");
}

TEST(TranscriptPromptText, NamesSpeakersFromTheMapOrByDefault) {
    std::vector<TranscriptSegment> segments;
    // The first element spells out std::pair so that the list's element type can be deduced for
    // the bare braces after it.
    for (auto [label, text] :
         {std::pair{"me", "Hello"}, {"others", " two\nlines "}, {"others_3", "x"}, {"Dana", "y"}}) {
        TranscriptSegment segment;
        segment.speaker_label = label;
        segment.text = text;
        segments.push_back(segment);
    }
    struct Case {
        SpeakerNames names;
        std::optional<std::string> user;
        std::string text;
    };
    // Without a map entry, "others_3" becomes "Speaker 3" and an unknown label such as "Dana"
    // stays. Segment text keeps its own spaces and line breaks. An empty user name adds no opening
    // sentence, just like a missing one.
    const Case cases[] = {
        {{}, std::nullopt, "Me: Hello\nOthers:  two\nlines \nSpeaker 3: x\nDana: y"},
        {{{"others_3", "Bo"}, {"me", "Ana"}},
         "Ana",
         "The recording user (speaker \"Me\") is Ana.\n\nAna: Hello\nOthers:  two\nlines \nBo: x\nDana: y"},
        {{}, "", "Me: Hello\nOthers:  two\nlines \nSpeaker 3: x\nDana: y"},
    };
    for (const Case& c : cases) EXPECT_EQ(transcript_prompt_text(segments, c.names, c.user), c.text);
    EXPECT_EQ(transcript_prompt_text({}, {}, std::nullopt), "");
}

}  // namespace
}  // namespace norv::ai
