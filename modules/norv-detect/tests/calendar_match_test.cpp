/*
 * Checks how calendar attendees are matched to known people. Characters are folded to a plain
 * lower-case form, a name becomes a set of folded tokens, and an attendee selects a person when
 * exactly one person has all their tokens among the attendee's. The tests take these steps in that
 * order, and seeded reduces the last result to ids so that order and duplicates show.
 */
#include "norv-detect/calendar_match.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace norv {
namespace {

struct Person {
    int id;
    std::string name;
};

std::vector<int> seeded(const std::vector<Person>& people, const std::vector<std::string>& attendees) {
    std::vector<int> ids;
    for (const Person& p :
         seed_calendar_participants(std::span<const Person>(people), std::span<const std::string>(attendees),
                                    [](const Person& person) -> const std::string& { return person.name; }))
        ids.push_back(p.id);
    return ids;
}

// The result is a string because one character can become two: U+0130 gives i and a combining dot.
// Letters that the folding does not cover, such as U+0141, are just lower-cased.
TEST(FoldNameChar, LowersAndMakesAccentedLettersPlain) {
    const struct {
        char32_t c;
        std::string folded;
    } cases[] = {
        {U'A', "a"},           {U'z', "z"},           {U'\u00c9', "e"},
        {U'\u00d7', "\u00d7"}, {U'\u00df', "s"},      {U'\u00e6', "\u00e6"},
        {U'\u00f0', "\u00f0"}, {U'\u00f7', "\u00f7"}, {U'\u00f8', "o"},
        {U'\u00fc', "u"},      {U'\u00fd', "\u00fd"}, {U'\u00ff', "\u00ff"},
        {U'\u00d8', "o"},      {U'\u00de', "\u00fe"}, {U'\u0130', "i\u0307"},
        {U'\u0141', "\u0142"}, {U'\u1e9e', "s"},      {U'1', "1"},
        {U'@', "@"},
    };
    // The cast is needed because C++20 deletes the output of char32_t to a narrow stream.
    for (const auto& c : cases) EXPECT_EQ(fold_name_char(c.c), c.folded) << static_cast<std::uint32_t>(c.c);
}

TEST(NameTokens, SplitsTheFoldedNameAtEverythingButLettersAndDigits) {
    const struct {
        std::string_view name;
        std::set<std::string> tokens;
    } cases[] = {
        {"Clara Jürgens", {"clara", "jurgens"}},
        {"clara.jurgens@example.com", {"clara", "jurgens", "example", "com"}},
        {"  Renée  O'Neil-Smith ", {"renee", "o", "neil", "smith"}},
        {"Straße", {"strase"}},
        {"Agent 007", {"agent", "007"}},
        {"...!", {}},
        {"", {}},
        {"Ærø", {"æro"}},
        {"Δημήτρης", {"δημήτρης"}},
    };
    for (const auto& c : cases) EXPECT_EQ(name_tokens(c.name), c.tokens) << c.name;
}

TEST(SeedCalendarParticipants, AnAttendeeWithOneCandidateSelectsIt) {
    const std::vector<Person> people = {{1, "Clara Jurgens"}, {2, "Olaf"}, {3, "Olaf Brenn"}};
    // Olaf Brenn has two candidates (Olaf, Olaf Brenn): nobody through him.
    EXPECT_EQ(seeded(people, {"Clara Jürgens", "Olaf Brenn"}), (std::vector<int>{1}));
    // An attendee with more tokens (a middle name, an address) still counts.
    EXPECT_EQ(seeded(people, {"clara.maria.jurgens@example.com"}), (std::vector<int>{1}));
    // The tokens are olaf and b. Olaf Brenn lacks brenn among them, so Olaf is the one candidate.
    EXPECT_EQ(seeded(people, {"Olaf B."}), (std::vector<int>{2}));
}

// A sharp s folds to one s, so strase and strasse are different tokens. A name without letters or
// digits has an empty token set, which any attendee would contain, so such a person has to be left
// out.
TEST(SeedCalendarParticipants, FoldingRulesAndEmptyInputs) {
    const struct {
        const char* name;
        std::vector<Person> people;
        std::vector<std::string> attendees;
        std::vector<int> expected;
    } cases[] = {
        {"accents fold", {{1, "Renée"}}, {"Renee"}, {1}},
        {"sharp s is one s", {{1, "Hans Straße"}}, {"Hans Strasse"}, {}},
        {"punctuation-only name", {{1, "..."}}, {"..."}, {}},
        {"no people", {}, {"Anna"}, {}},
        {"no attendees", {{1, "Anna"}}, {}, {}},
        {"one person for two attendees is returned once",
         {{1, "Anna"}, {2, "Ben Berg"}},
         {"Ben Berg", "Anna Kurz", "anna@kurz.example"},
         {1, 2}},
        {"order is the people's, not the attendees'", {{5, "Zoe"}, {6, "Adam"}}, {"Adam", "Zoe"}, {5, 6}},
        {"a person needs all their tokens", {{1, "Anna Maria Kurz"}}, {"Anna Kurz"}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(seeded(c.people, c.attendees), c.expected) << c.name;
}

}  // namespace
}  // namespace norv
