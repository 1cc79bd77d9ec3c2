/*
 * Checks how the custom vocabulary is turned into a list of terms: white space is trimmed and
 * collapsed, blank entries go, and later duplicates are dropped. The table runs the overload that
 * takes a list, and a separate test runs the one that takes the settings. Both also require the
 * entered list to stay as it was.
 */
#include "norv-core/vocabulary.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "brund-test/case_name.h"

namespace {

struct VocabularyCase {
    std::string name;
    std::vector<std::string> entries;
    std::vector<std::string> terms;
};

void PrintTo(const VocabularyCase& c, std::ostream* os) {
    *os << c.name;
}

class CustomVocabularyTerms : public testing::TestWithParam<VocabularyCase> {};

TEST_P(CustomVocabularyTerms, CleansTheList) {
    const auto& c = GetParam();
    const std::vector<std::string> before = c.entries;
    EXPECT_EQ(norv::custom_vocabulary_terms(c.entries), c.terms);
    EXPECT_EQ(c.entries, before);
}

// Duplicates are found by a form with case folded and spacing collapsed, but the first entry keeps
// its own case: "Acme  Corp" gives "Acme Corp", and "ACME\tCORP" is then dropped. Folding doesn't
// expand ß to ss, so "Straße" and "STRASSE" both remain.
const VocabularyCase vocabulary_cases[] = {
    {"empty list", {}, {}},
    {"blank entries disappear", {"", "  ", "\t\u00a0\n", "Kubernetes"}, {"Kubernetes"}},
    {"case and spacing duplicates: the first form wins",
     {"Acme  Corp", "acme corp", "Zoë", "ACME\tCORP"},
     {"Acme Corp", "Zoë"}},
    {"non-ASCII letters fold too", {"ZOË", "zoë", "Straße", "STRASSE"}, {"ZOË", "Straße", "STRASSE"}},
    {"order of the setting is kept", {"zeta", "Alpha", "mu"}, {"zeta", "Alpha", "mu"}},
    {"white space inside collapses", {" \u2003New\u3000 York  "}, {"New York"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, CustomVocabularyTerms, testing::ValuesIn(vocabulary_cases),
                         brund::test::CaseName());

TEST(CustomVocabularyTermsOfSettings, LeaveTheSettingAsEntered) {
    norv::AppSettings settings;
    settings.custom_vocabulary = {"Acme  Corp", "acme corp", " ", "Zoë"};
    EXPECT_EQ(norv::custom_vocabulary_terms(settings), (std::vector<std::string>{"Acme Corp", "Zoë"}));
    EXPECT_EQ(settings.custom_vocabulary, (std::vector<std::string>{"Acme  Corp", "acme corp", " ", "Zoë"}));
}

}  // namespace
