/*
 * Pins the built-in meeting templates down to the wording of their instructions. The helper
 * flattens the list into one text that is compared with a literal, so a change of wording or of
 * the order of templates or sections fails the test. Further tests tie the general template to the
 * front of the list and check that a caller can edit its list without touching another's.
 */
#include "norv-core/templates.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One line per template and section, so that a changed text shows at once.
std::string dump(const std::vector<norv::Template>& templates) {
    std::string out;
    for (const auto& t : templates) {
        out += t.id + " | " + t.name + " | " + t.context + "\n";
        for (const auto& s : t.sections) out += "  " + s.title + ": " + s.instruction + "\n";
    }
    return out;
}

TEST(BuiltinTemplates, HaveTheirTextsInOrder) {
    // The literals break after \x93 because a hex escape swallows the hex digits that follow it;
    // the 4 or 3 would become part of the byte.
    EXPECT_EQ(dump(norv::builtin_templates()),
              "general | General | A general meeting without a fixed format.\n"
              "  Overview: Summarize the purpose and flow of the meeting in 2\xe2\x80\x93"
              "4 sentences.\n"
              "  Topics: List the topics discussed with 1\xe2\x80\x93"
              "3 bullet points each.\n"
              "  Next Steps: Name any agreed next steps, if present.\n"
              "one_on_one | 1:1 | A one-on-one conversation between two people.\n"
              "  Discussed: Summarize the main points of the conversation.\n"
              "  Feedback: Capture feedback given or received.\n"
              "  Agreements: List concrete agreements and commitments.\n"
              "standup | Standup | A daily team standup with status updates.\n"
              "  Progress: What was done since the last standup?\n"
              "  Planned: What is planned next?\n"
              "  Blockers: What obstacles or open questions are there?\n"
              "sales | Sales/Client | A sales or client conversation.\n"
              "  Client Needs: What needs, problems, or goals did the client express?\n"
              "  Objections: What concerns or objections came up?\n"
              "  Agreed Next Steps: What follow-up actions and dates were agreed?\n");
    // Counts bytes, not characters: the text has 63 characters, and the dash between 2 and 4 takes
    // three bytes in UTF-8, which makes 65.
    EXPECT_EQ(norv::builtin_templates().front().sections.front().instruction.size(), 65u);
}

TEST(BuiltinTemplates, GeneralIsTheFirst) {
    EXPECT_EQ(norv::general_template(), norv::builtin_templates().front());
}

TEST(BuiltinTemplates, CallsReturnIndependentRecords) {
    auto first = norv::builtin_templates();
    const auto second = norv::builtin_templates();
    ASSERT_EQ(first, second);
    // Changes a nested title as well as the list's length, so that sharing at either level would
    // show.
    first[0].sections[0].title = "Changed";
    first.pop_back();
    EXPECT_EQ(second.size(), 4u);
    EXPECT_EQ(second[0].sections[0].title, "Overview");
    EXPECT_EQ(norv::builtin_templates()[0].sections[0].title, "Overview");
}

}  // namespace
