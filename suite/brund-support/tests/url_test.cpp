#include "brund-support/url.h"

#include <gtest/gtest.h>

#include <string_view>

namespace {

using namespace std::string_view_literals;

TEST(Url, ParsesAbsoluteUrls) {
    struct Case {
        const char* text;
        const char* scheme;
        const char* host;
        std::optional<int> port;
    } cases[] = {
        {"https://example.com/a/b.AppImage", "https", "example.com", std::nullopt},
        {"http://127.0.0.1:11434", "http", "127.0.0.1", 11434},
        {"HTTPS://Example.COM/x", "https", "example.com", std::nullopt},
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
    for (const char* text :
         {"", "example.com/path", "/relative", "https://exa mple.com", "http://host:99999/"}) {
        EXPECT_FALSE(brund::parse_url(text)) << text;
    }
}

TEST(Url, SplitsTheParts) {
    auto url = brund::parse_url("HTTPS://us%65r:p@ss@Host.Example:8443/a/../b c?q=\"1\"#top");
    ASSERT_TRUE(url) << url.error();
    EXPECT_EQ(url->scheme, "https");
    EXPECT_EQ(url->username, "us%65r");
    EXPECT_EQ(url->password, "p%40ss");
    EXPECT_EQ(url->host, "host.example");
    EXPECT_EQ(url->port, 8443);
    EXPECT_EQ(url->path, "/b%20c");
    EXPECT_EQ(url->query, "q=%221%22");
    EXPECT_EQ(url->fragment, "top");
    EXPECT_EQ(url->text, "https://us%65r:p%40ss@host.example:8443/b%20c?q=%221%22#top");

    auto opaque = brund::parse_url("mailto:Someone@Example.com");
    ASSERT_TRUE(opaque);
    EXPECT_EQ(opaque->host, "");
    EXPECT_EQ(opaque->path, "Someone@Example.com");
    EXPECT_EQ(opaque->query, std::nullopt);
}

// Odd spellings and the one normal form each stands for.
constexpr struct {
    std::string_view text;
    std::string_view normal;
} normal_forms[] = {
    // Upper-case schemes; hosts of the special schemes fold, others keep case.
    {"HTTP://EX%41MPLE.com/Path", "http://example.com/Path"},
    {"SC://Host/Path", "sc://Host/Path"},
    // Percent-encoded hosts: decoded (then read as numbers) for special
    // schemes, kept for others; without "//" there is no host at all.
    {"https://%33/", "https://0.0.0.3/"},
    {"H:/%33", "h:/%33"},
    {"h:/%7F", "h:/%7F"},
    {"sc://%41/", "sc://%41/"},
    // Numeric hosts.
    {"http://127.1/", "http://127.0.0.1/"},
    {"http://0x7f.0.0.1/", "http://127.0.0.1/"},
    {"http://0177.0.0.1/", "http://127.0.0.1/"},
    {"http://4294967295/", "http://255.255.255.255/"},
    {"http://1.2.3.4./", "http://1.2.3.4/"},
    {"http://0x/", "http://0.0.0.0/"},
    {"sc://127.1/", "sc://127.1/"},
    // IPv6.
    {"http://[::1]:8080/x", "http://[::1]:8080/x"},
    {"http://[0:0:0:0:0:FFFF:127.0.0.1]/", "http://[::ffff:7f00:1]/"},
    {"http://[2001:DB8:0:0:1:0:0:1]/", "http://[2001:db8::1:0:0:1]/"},
    {"sc://[1:0::]/", "sc://[1::]/"},
    // Missing or extra slashes.
    {"https:example.com", "https://example.com/"},
    {"https:/\\\\example.com\\a\\b", "https://example.com/a/b"},
    {"http://h", "http://h/"},
    {"sc://h", "sc://h"},
    {"sc:/x", "sc:/x"},
    {"sc://", "sc://"},
    {"sc:", "sc:"},
    // Userinfo and ports.
    {"https://a@b@h/", "https://a%40b@h/"},
    {"https://user:pa ss@h/", "https://user:pa%20ss@h/"},
    {"https://@h/", "https://h/"},
    {"https://:@h/", "https://h/"},
    {"http://h:80/", "http://h/"},
    {"http://h:0080/", "http://h/"},
    {"https://h:/", "https://h/"},
    {"wss://h:443/", "wss://h/"},
    {"https://h:80/", "https://h:80/"},
    {"sc://h:80/", "sc://h:80/"},
    // File URLs.
    {"file:a/b", "file:///a/b"},
    {"file:/a", "file:///a"},
    {"file:///tmp/x", "file:///tmp/x"},
    {"FILE://LocalHost/tmp/x", "file:///tmp/x"},
    {"file://Host/x", "file://host/x"},
    {"file:///C|/x", "file:///C:/x"},
    {"file://C:/x/..", "file:///C:/"},
    {"file:///C:/..", "file:///C:/"},
    // Dot segments, also percent-encoded ones.
    {"https://h/a/./b/../c", "https://h/a/c"},
    {"https://h/%2e%2E/x/.%2e", "https://h/"},
    {"web+demo:/.//not-a-host/", "web+demo:/.//not-a-host/"},
    {"sc:/..//x", "sc:/.//x"},
    // Characters that need encoding.
    {"https://h/a b?c d#e f", "https://h/a%20b?c%20d#e%20f"},
    {"https://h/?q='x'", "https://h/?q=%27x%27"},
    {"sc://h/?q='x'", "sc://h/?q='x'"},
    {"https://h/\xc3\xa4{}", "https://h/%C3%A4%7B%7D"},
    {"sc:a #f", "sc:a%20#f"},
    {"mailto:a b", "mailto:a b"},
    // International domain names.
    {"https://B\xc3\xbc"
     "cher.example/",
     "https://xn--bcher-kva.example/"},
    {"https://xn--bcher-kva.example/", "https://xn--bcher-kva.example/"},
    {"https://example.com./", "https://example.com./"},
};

TEST(Url, NormalizesOddSpellings) {
    for (const auto& c : normal_forms) {
        auto url = brund::parse_url(c.text);
        ASSERT_TRUE(url) << c.text << ": " << url.error();
        EXPECT_EQ(url->text, c.normal) << c.text;
    }
}

TEST(Url, NormalFormParsesAgainToItself) {
    std::vector<std::string_view> inputs;
    for (const auto& c : normal_forms) inputs.push_back(c.text);
    for (std::string_view more : {
             "H://%33"sv,
             "h:%7F"sv,
             "http://%30x7f.1/"sv,
             "HTTP://[::FFFF:1.2.3.4]"sv,
             "file:/C|/../x"sv,
             "file:.."sv,
             "file://localhost"sv,
             "sc:/./..//"sv,
             "ftp://h:21"sv,
             "https://h/a%zz"sv,
             "https://h?#"sv,
             "sc:?#"sv,
             "sc://h:00/"sv,
             "javascript:alert(1)"sv,
             "https://\xc3\xbc.example/%7e"sv,
             "https://h/.%2E/%2e"sv,
             "sc://a:b@h:1/"sv,
             "sc://h\\a"sv,
             "https://h/a?b#c#d"sv,
             "sc://%zz/"sv,
             "https://\xef\xbc\xa1.example/"sv,
             "HTTPS:\\\\\\\\H\\.."sv,
             "file:\\\\\\x"sv,
             "sc:/.//"sv,
         }) {
        inputs.push_back(more);
    }
    for (std::string_view text : inputs) {
        auto first = brund::parse_url(text);
        if (!first) continue;  // refusing is stable too
        auto again = brund::parse_url(first->text);
        ASSERT_TRUE(again) << text << " -> " << first->text << ": " << again.error();
        EXPECT_EQ(*again, *first) << text << " -> " << first->text << " -> " << again->text;
    }
}

TEST(Url, RefusesControlCharactersAndBadHosts) {
    for (std::string_view text : {
             // What follows a NUL must not escape the check.
             "https://updates.example/a\0 then anything"sv,
             "https://updates.example/\0"sv,
             "https://h/\x01"sv,
             "https://h/\x1f"sv,
             "https://h/\x7f"sv,
             "https://h/a\tb"sv,
             "https://h/a\nb"sv,
             "https://h/a\rb"sv,
             " https://h/"sv,
             "https://h/ "sv,
             "https://h/\xff"sv,
             "https://h/\xc3"sv,
             // Hosts that decode to something no host may hold.
             "https://%7F/"sv,
             "https://%00/"sv,
             "https://h%20x/"sv,
             "https://a%2Fb/"sv,
             "sc://a b/"sv,
             "sc://a^b/"sv,
             // Empty hosts where one is needed.
             "http://"sv,
             "http:///"sv,
             "http://u@/"sv,
             "sc://u@"sv,
             "sc://:80/"sv,
             // Bad numbers and addresses.
             "http://[::1/"sv,
             "http://[1:2:3:4:5:6:7:8:9]/"sv,
             "http://[::1::]/"sv,
             "http://1.2.3.4.5/"sv,
             "http://256.0.0.1/"sv,
             "http://0x100000000/"sv,
             "http://h:8a/"sv,
             "file://h:80/"sv,
             "file://u@h/"sv,
             "1http://h/"sv,
         }) {
        EXPECT_FALSE(brund::parse_url(text)) << testing::PrintToString(std::string(text));
    }
}

}  // namespace
