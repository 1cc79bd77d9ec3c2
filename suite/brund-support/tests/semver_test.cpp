/*
 * Parses version strings and checks the fields, the text written back and the order between
 * versions. The first two tests run tables of accepted and refused strings through the same parse
 * call. The ordering test relies on that parsing, since it dereferences each result without
 * checking it.
 */
#include "brund-support/semver.h"

#include <gtest/gtest.h>

namespace {

using brund::SemVer;

// Only the numbers of dot-separated identifiers are compared, as pre and build. In
// "1.0.0-x-y-z.--" the first hyphen opens the pre-release and later ones belong to identifiers, so
// it holds two: "x-y-z" and "--".
TEST(SemVer, ParsesValidVersions) {
    struct Case {
        const char* text;
        std::uint64_t major, minor, patch;
        std::size_t pre, build;
    } cases[] = {
        {"0.0.0", 0, 0, 0, 0, 0},
        {"1.2.3", 1, 2, 3, 0, 0},
        {"10.20.30-alpha.1", 10, 20, 30, 2, 0},
        {"1.0.0-0.3.7", 1, 0, 0, 3, 0},
        {"1.0.0-x-y-z.--", 1, 0, 0, 2, 0},
        {"1.0.0+20130313144700", 1, 0, 0, 0, 1},
        {"1.0.0-beta+exp.sha.5114f85", 1, 0, 0, 1, 3},
        {"1.0.0+001", 1, 0, 0, 0, 1},
    };
    for (const auto& c : cases) {
        auto v = SemVer::parse(c.text);
        ASSERT_TRUE(v) << c.text << ": " << v.error();
        EXPECT_EQ(v->major, c.major) << c.text;
        EXPECT_EQ(v->minor, c.minor) << c.text;
        EXPECT_EQ(v->patch, c.patch) << c.text;
        EXPECT_EQ(v->pre_release.size(), c.pre) << c.text;
        EXPECT_EQ(v->build.size(), c.build) << c.text;
        EXPECT_EQ(v->to_string(), c.text);
    }
}

// A leading zero is refused in a numeric pre-release identifier ("-01"), while the table above
// accepts it in build metadata ("+001"). The last entry does not fit in 64 bits.
TEST(SemVer, RefusesInvalidVersions) {
    for (const char* text :
         {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.03", "v1.2.3", " 1.2.3", "1.2.3-", "1.2.3-01",
          "1.2.3-a..b", "1.2.3+", "1.2.3+a_b", "1.2.-3", "a.b.c", "99999999999999999999.0.0"}) {
        EXPECT_FALSE(SemVer::parse(text)) << text;
    }
}

TEST(SemVer, OrdersByPrecedence) {
    const char* ascending[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                               "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                               "1.0.0-rc.1",  "1.0.0",         "1.0.1",
                               "1.1.0",       "2.0.0",         "10.0.0"};
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        auto a = *SemVer::parse(ascending[i]);
        auto b = *SemVer::parse(ascending[i + 1]);
        EXPECT_LT(a, b) << ascending[i] << " < " << ascending[i + 1];
    }
    // Build metadata takes no part in equality.
    EXPECT_EQ(*SemVer::parse("1.0.0+a"), *SemVer::parse("1.0.0+b"));
}

}  // namespace
