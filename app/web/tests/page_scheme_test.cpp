/*
 * Checks how a page URL becomes a response. resolve_page_key reduces the URL to a path and tries
 * candidate keys in the table until one is held, ending at /index.html; serve_page then answers
 * with the decompressed asset and its headers. The tests cover the choice of key, the log line for
 * a miss, the headers by content type, the policy of the embedded page, and the error answer for
 * an asset that does not decompress.
 */
#include "norv-web/page_scheme.h"

#include <gtest/gtest.h>

#include <vector>

#include "brund-test/log_capture.h"

namespace norv::web {
const EmbeddedAssetTable& fixture_asset_table();
}

namespace {

using namespace norv::web;

TEST(PageScheme, RequestsResolveToTheFirstKeyTheTableHolds) {
    struct Case {
        const char* url;
        const char* key;
    };
    // Query and fragment are cut off first, so app.js#x?y still finds the script. Percent escapes
    // are decoded (%61 is a) and a trailing slash is ignored. Paths that match nothing, such as
    // /meetings/42, get the start page, so a reload inside the app still loads it.
    const std::vector<Case> cases = {
        {"norv://localhost/", "/index.html"},
        {"norv://localhost", "/index.html"},
        {"", "/index.html"},
        {"/", "/index.html"},
        {"norv://localhost/index", "/index.html"},
        {"norv://localhost/assets/app.css?v=2#top", "/assets/app.css"},
        {"norv://localhost/assets/app.js#x?y", "/assets/app.js"},
        {"norv://localhost/assets/app.js/", "/assets/app.js"},
        {"norv://localhost/assets/%61pp.js", "/assets/app.js"},
        {"norv://localhost/docs", "/docs/index.html"},
        {"norv://localhost/docs/", "/docs/index.html"},
        {"norv://localhost/meetings/42", "/index.html"},
        {"norv://localhost/assets/%zz", "/index.html"},
        {"norv://localhost/../index.html", "/index.html"},
        {"norv://localhost/?/assets/app.js", "/index.html"},
    };
    brund::test::EnvLog log;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(resolve_page_key(fixture_asset_table(), c.url, log.env), c.key);
    }
}

// The order is the path itself, then with .html, then its index.html. /docs misses twice before
// the third key is found, which gives two events; the hit adds none.
TEST(PageScheme, EachMissIsLoggedWithTheNextCandidate) {
    brund::test::EnvLog log;
    EXPECT_EQ(resolve_page_key(fixture_asset_table(), "norv://localhost/docs", log.env), "/docs/index.html");
    std::vector<brund::LogEvent> events = log.events();
    // Asserted, since the lines below index into events.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].level, brund::LogLevel::Debug);
    EXPECT_EQ(events[0].message, "page asset /docs not found, trying /docs.html");
    EXPECT_EQ(events[1].message, "page asset /docs.html not found, trying /docs/index.html");
}

// The policy header belongs to HTML alone, also when an unknown path falls back to the start page.
// The other headers are expected on each of these responses.
TEST(PageScheme, ResponsesCarryTypeOriginAndForHtmlThePolicy) {
    struct Case {
        const char* url;
        const char* type;
        bool policy;
    };
    const std::vector<Case> cases = {
        {"norv://localhost/", "text/html", true},
        {"norv://localhost/some/place", "text/html", true},
        {"norv://localhost/assets/app.js", "text/javascript", false},
        {"norv://localhost/assets/chunk.mjs", "text/javascript", false},
        {"norv://localhost/assets/app.css?x=1", "text/css", false},
        {"norv://localhost/assets/fonts/noise.woff2", "application/font-woff", false},
        {"norv://localhost/assets/empty.txt", "text/plain", false},
    };
    brund::test::EnvLog log;
    // A constant nonce source keeps the run repeatable.
    PageServing serving{production_policy, "norv://localhost", [] { return 5u; }};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        WebResponse response = serve_page(fixture_asset_table(), c.url, serving, log.env);
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.header("content-type"), c.type);
        EXPECT_EQ(response.header("Access-Control-Allow-Origin"), "norv://localhost");
        EXPECT_EQ(response.header("Content-Security-Policy").has_value(), c.policy);
        // The key is resolved again from the same URL to learn which asset the body has to equal.
        std::string key = resolve_page_key(fixture_asset_table(), c.url, log.env);
        std::expected<std::string, std::error_code> body = read_body(response);
        // Reading the body can fail, so it is asserted before it is dereferenced.
        ASSERT_TRUE(body.has_value());
        EXPECT_EQ(std::optional(*body), fixture_asset_table().lookup(key));
        EXPECT_EQ(response.header("Content-Length"), std::to_string(response.body_length()));
    }
}

TEST(PageScheme, TheEmbeddedPageGetsSelfAndItsScriptHashesInScriptSrc) {
    brund::test::EnvLog log;
    const EmbeddedAssetTable& table = embedded_asset_table();
    // Default serving settings are used here, and the comparison below shows that they bring the
    // production policy.
    WebResponse response = serve_page(table, "norv://localhost/", {}, log.env);
    ASSERT_EQ(response.status, 200);
    std::optional<std::string_view> policy = response.header("Content-Security-Policy");
    ASSERT_TRUE(policy.has_value());
    ASSERT_FALSE(table.script_hashes.empty());
    std::string sources = "script-src 'self'";
    for (const std::string_view hash : table.script_hashes) sources += " " + std::string(hash);
    std::string expected(production_policy);
    // 17 is the length of "script-src 'self'": 10 for the name, 1 for the space and 6 for the
    // quoted word. The rest of the policy has to stay as it was.
    expected.replace(expected.find("script-src 'self'"), 17, sources);
    EXPECT_EQ(*policy, expected);
}

TEST(PageScheme, AStreamThatDoesNotDecompressIsAnError) {
    const EmbeddedAssetTable& fixture = fixture_asset_table();
    std::vector<EmbeddedAsset> entries(fixture.entries.begin(), fixture.entries.end());
    // The entries view this array instead of copying it, so it has to live until the response has
    // been made.
    const unsigned char broken[] = {1, 2, 3};
    // All entries are broken, so the request fails whichever key it resolves to. The keys stay
    // intact, which means the asset is found and the failure comes from decompression.
    for (EmbeddedAsset& entry : entries) {
        entry.compressed = broken;
    }
    EmbeddedAssetTable table = fixture;
    table.entries = entries;
    brund::test::EnvLog log;
    WebResponse response = serve_page(table, "norv://localhost/", {}, log.env);
    // A broken asset gives a 500 with an empty body and a single log line, not a fallback to
    // another page.
    EXPECT_EQ(response.status, 500);
    EXPECT_TRUE(response.body.empty());
    EXPECT_EQ(log.count("does not decompress"), 1);
}

}  // namespace
