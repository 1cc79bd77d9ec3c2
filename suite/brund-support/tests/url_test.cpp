#include "brund-support/url.h"

#include <gtest/gtest.h>

namespace {

TEST(Url, ParsesAbsoluteUrls) {
    struct Case {
        const char* text;
        const char* scheme;
        const char* host;
        std::optional<int> port;
    } cases[] = {
        {"https://example.com/a/b.AppImage", "https", "example.com", std::nullopt},
        {"http://127.0.0.1:11434", "http", "127.0.0.1", 11434},
        {"HTTPS://Example.COM/x", "https", "Example.COM", std::nullopt},
        {"webcal://cal.example.org/feed.ics", "webcal", "cal.example.org", std::nullopt},
    };
    for (const auto& c : cases) {
        auto url = brund::parse_url(c.text);
        ASSERT_TRUE(url) << c.text << ": " << url.error();
        EXPECT_EQ(url->scheme, c.scheme) << c.text;
        EXPECT_EQ(url->host, c.host) << c.text;
        EXPECT_EQ(url->port, c.port) << c.text;
    }
}

TEST(Url, RefusesWhatIsNoAbsoluteUrl) {
    for (const char* text : {"", "example.com/path", "/relative", "https://exa mple.com", "http://host:99999/"}) {
        EXPECT_FALSE(brund::parse_url(text)) << text;
    }
}

}  // namespace
