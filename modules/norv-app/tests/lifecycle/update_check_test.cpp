// The check's pure steps: the offer order and the endpoint placeholders.
#include "norv-app/lifecycle/update_check.h"

#include <gtest/gtest.h>

namespace norv::updater {
namespace {

// Takes only text that parses: EXPECT_TRUE records a failure without stopping the test, and the
// dereference after it needs a value.
brund::SemVer version(std::string_view text) {
    auto parsed = brund::SemVer::parse(text);
    EXPECT_TRUE(parsed) << text;
    return *parsed;
}

// Build metadata has no part in semantic version precedence, but here it decides between versions
// that are otherwise equal, so a rebuilt 1.4.0+2 ranks above 1.4.0. Numeric parts compare by
// value, so +2 is below +10. Other parts compare byte by byte: 1-x is below 1x because '-' sorts
// before 'x'.
TEST(UpdateCheckTest, OfferOrderRanksBuildMetadataToo) {
    // Each row: lower, higher.
    const std::pair<const char*, const char*> ascending[] = {
        {"1.4.0-beta.2", "1.4.0"},
        {"1.4.0-alpha", "1.4.0-alpha.1"},
        {"1.4.0-alpha.1", "1.4.0-alpha.beta"},
        {"1.4.0-beta.2", "1.4.0-beta.11"},
        {"1.3.9+999", "1.4.0-rc.1"},  // precedence first
        {"1.4.0", "1.4.0+2"},
        {"1.4.0+2", "1.4.0+10"},
        {"1.4.0+2", "1.4.0+002"},  // equal value: more leading zeros higher
        {"1.4.0+999", "1.4.0+a"},  // all digits below any other
        {"1.4.0+a", "1.4.0+b"},
        {"1.4.0+B", "1.4.0+a"},  // bytewise
        {"1.4.0+a", "1.4.0+a.1"},
        {"1.4.0+a.b", "1.4.0+a.b.c"},
        {"1.4.0+1-x", "1.4.0+1x"},
    };
    // Each pair is compared both ways round, so an order that answered "less" for both directions
    // would fail here.
    for (auto [low, high] : ascending) {
        const auto a = version(low), b = version(high);
        EXPECT_TRUE(offer_order(a, b) < 0) << low << " < " << high;
        EXPECT_TRUE(offer_order(b, a) > 0) << high << " > " << low;
    }
    EXPECT_TRUE(offer_order(version("1.4.0+build.7"), version("1.4.0+build.7")) == 0);
}

// The running version comes first and the release second; swapping them would offer downgrades. A
// release is offered only when it ranks strictly higher, so 1.4.0 is not offered to itself, while
// 1.4.0+2 is.
TEST(UpdateCheckTest, OnlyNewerReleasesAreOffered) {
    struct Case {
        const char* running;
        const char* release;
        bool offered;
    };
    const Case cases[] = {
        {"1.4.0-beta.2", "1.4.0", true}, {"1.4.0", "1.4.0-beta.2", false}, {"1.4.0", "1.4.0+2", true},
        {"1.4.0+2", "1.4.0", false},     {"1.4.0", "1.4.0", false},        {"1.4.0", "1.3.9", false},
        {"1.4.0", "2.0.0", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(offer_newer(version(c.running), version(c.release)), c.offered)
            << c.running << " " << c.release;
}

TEST(UpdateCheckTest, PlaceholdersInEitherSpelling) {
    Updater updater{
        .env = brund::Env::for_test(), .arch = "x86_64", .current_version = version("1.2.0+build.5")};
    struct Case {
        const char* endpoint;
        std::optional<std::string> target;
        std::optional<PackageKind> kind;
        const char* url;
    };
    const Case cases[] = {
        {"https://u.example/vessa/{{target}}-{{arch}}/latest.json", std::nullopt, std::nullopt,
         "https://u.example/vessa/linux-x86_64/latest.json"},
        {"https://u.example/vessa/%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D/latest.json", "linux-beta",
         std::nullopt, "https://u.example/vessa/linux-beta-x86_64/latest.json"},
        {"https://u.example/latest.json?v={{current_version}}&b={{bundle_type}}", std::nullopt,
         PackageKind::Deb, "https://u.example/latest.json?v=1.2.0%2Bbuild.5&b=deb"},
        {"https://u.example/%7B%7Bbundle_type%7D%7D/%7B%7Bcurrent_version%7D%7D", std::nullopt, std::nullopt,
         "https://u.example/unknown/1.2.0%2Bbuild.5"},
    };
    for (const Case& c : cases) {
        // One updater serves the rows in turn, so the target is set each time. An empty one brings
        // back the default, "linux" in the first row.
        updater.target = c.target;
        // The configured text is the parser's normal form, braces of a path encoded.
        const auto endpoint = brund::parse_url(c.endpoint);
        ASSERT_TRUE(endpoint) << c.endpoint;
        // The '+' of 1.2.0+build.5 has to arrive as %2B, since a query may read a bare '+' as a
        // space. An empty package kind is written as "unknown".
        EXPECT_EQ(fill_endpoint(endpoint->text, updater, c.kind), c.url);
    }
    EXPECT_EQ(encode_version("1.4.0-rc.1"), "1.4.0-rc.1");
    // Encoding goes byte by byte: the two UTF-8 bytes of one accented letter become %C3%A9.
    EXPECT_EQ(encode_version(std::string("a\x01+\x7f\xc3\xa9", 6)), "a%01%2B%7F%C3%A9");
}

}  // namespace
}  // namespace norv::updater
