#include "brund-support/uuid.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

bool is_lower_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

TEST(Uuid, HasTheLowerCaseHyphenatedVersion4Form) {
    for (int i = 0; i < 200; ++i) {
        std::string id = brund::new_uuid_v4();
        ASSERT_EQ(id.size(), 36u) << id;
        for (std::size_t j = 0; j < id.size(); ++j) {
            if (j == 8 || j == 13 || j == 18 || j == 23) {
                ASSERT_EQ(id[j], '-') << id;
            } else {
                ASSERT_TRUE(is_lower_hex(id[j])) << id;
            }
        }
        EXPECT_EQ(id[14], '4') << id;
        EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    }
}

TEST(Uuid, EveryRandomDigitVaries) {
    // A digit stuck at one value (a missed byte, a shifted mask) shows up here.
    std::set<std::string> seen;
    std::string first = brund::new_uuid_v4();
    std::vector<bool> varied(36, false);
    for (int i = 0; i < 500; ++i) {
        std::string id = brund::new_uuid_v4();
        seen.insert(id);
        for (std::size_t j = 0; j < id.size(); ++j) {
            if (id[j] != first[j]) {
                varied[j] = true;
            }
        }
    }
    EXPECT_EQ(seen.size(), 500u);
    for (std::size_t j = 0; j < 36; ++j) {
        bool fixed = j == 8 || j == 13 || j == 14 || j == 18 || j == 23;
        EXPECT_EQ(varied[j], !fixed) << "position " << j;
    }
}

TEST(Uuid, CanonicalShapeIsHyphenatedHexOfEitherCase) {
    struct Case {
        std::string_view text;
        bool canonical;
    } cases[] = {
        {"0f8fad5b-d9cb-469f-a165-70867728950e", true},
        {"0F8FAD5B-D9CB-469F-A165-70867728950E", true},
        {"00000000-0000-0000-0000-000000000000", true},  // no version bits needed
        {"0f8fad5bd9cb469fa16570867728950e", false},
        {"{0f8fad5b-d9cb-469f-a165-70867728950e}", false},
        {"0f8fad5b-d9cb-469f-a165-70867728950", false},
        {"0f8fad5b-d9cb-469f-a165-70867728950e0", false},
        {"0f8fad5b-d9cb-469f-a165_70867728950e", false},
        {"0f8fad5b-d9cb-469f-a16-570867728950e", false},
        {"g f8fad5b-d9cb-469f-a165-70867728950e", false},
        {"0f8fad5g-d9cb-469f-a165-70867728950e", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(brund::is_canonical_uuid(c.text), c.canonical) << c.text;
    EXPECT_TRUE(brund::is_canonical_uuid(brund::new_uuid_v4()));
}

TEST(Uuid, TextFormsAreTheSimpleHyphenatedBracedAndUrnOnes) {
    const struct {
        const char* text;
        bool uuid;
    } cases[] = {
        {"0f8fad5b-d9cb-469f-a165-70867728950e", true},
        {"0f8fad5bd9cb469fa16570867728950e", true},
        {"0F8FAD5BD9CB469FA16570867728950E", true},
        {"{0f8fad5b-d9cb-469f-a165-70867728950e}", true},
        {"urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e", true},
        {"URN:UUID:0f8fad5b-d9cb-469f-a165-70867728950e", true},
        {"abc", false},
        {"", false},
        {"0f8fad5bd9cb469fa16570867728950g", false},
        {"0f8fad5bd9cb469fa16570867728950", false},
        {"{0f8fad5bd9cb469fa16570867728950e}", false},
        {"{0f8fad5b-d9cb-469f-a165-70867728950e", false},
        {"urn:uuid:0f8fad5bd9cb469fa16570867728950e", false},
        {"urn:uid:0f8fad5b-d9cb-469f-a165-70867728950e", false},
    };
    for (const auto& c : cases) EXPECT_EQ(brund::is_uuid_text(c.text), c.uuid) << c.text;
}

}  // namespace
