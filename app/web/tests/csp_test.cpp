/*
 * Checks how a page and its content security policy are prepared together. prepare_page takes the
 * HTML, a base policy, two lists of hashes and a nonce source; it replaces the nonce placeholders
 * in the HTML and adds the same nonces and the hashes to the matching directives. The tests pin
 * the two base policies, the full policy of a served page, the order and placement of added
 * sources, and that default nonces differ.
 */
#include "norv-web/csp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace norv::web;

constexpr std::string_view hash_a = "'sha256-AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA='";
constexpr std::string_view hash_b = "'sha256-BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB='";

// Makes a predictable nonce source: counting(7) gives 7, then 8. The lambda is mutable because it
// advances its own captured counter.
NonceSource counting(std::uint64_t start) {
    return [next = start]() mutable { return next++; };
}

TEST(ContentSecurityPolicy, TheTwoPoliciesAreTheGivenTexts) {
    // The pinned lengths catch an accidental edit to either policy. The 40 characters between them
    // are the two websocket sources of 20 characters each, counting the leading space.
    EXPECT_EQ(production_policy.size(), 434u);
    EXPECT_EQ(development_policy.size(), 474u);
    // They differ only in connect-src.
    std::string production(production_policy);
    // connect-src stands directly before object-src, so inserting ahead of that semicolon appends
    // to connect-src.
    production.insert(production.find("; object-src"), " ws://localhost:1420 ws://localhost:1421");
    EXPECT_EQ(production, development_policy);
}

// With no placeholder in the HTML the page comes back unchanged and no nonce enters the policy.
// The hashes follow 'self' in the order given.
TEST(ContentSecurityPolicy, TheServedPageGetsTheProductionPolicyWithTheTwoScriptHashes) {
    std::vector<std::string_view> hashes = {hash_a, hash_b};
    PreparedPage page = prepare_page("<!doctype html><html></html>", production_policy, hashes, {});
    EXPECT_EQ(page.html, "<!doctype html><html></html>");
    EXPECT_EQ(page.policy,
              "default-src 'none'; script-src 'self' "
              "'sha256-AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=' "
              "'sha256-BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB='; "
              "style-src 'self' 'unsafe-inline'; img-src 'self' asset: http://asset.localhost "
              "https://asset.localhost data: blob:; font-src 'self' data:; media-src 'self' asset: "
              "http://asset.localhost https://asset.localhost blob: data:; connect-src 'self' ipc: "
              "http://ipc.localhost asset: http://asset.localhost https://asset.localhost; "
              "object-src 'none'; frame-src 'none'; base-uri 'none'; form-action 'none'");
}

// Added sources go behind those a directive already has, with 'self' first if it was lacking. Two
// script placeholders take two nonces, 7 and 8 in document order, so the policy lists both.
TEST(ContentSecurityPolicy, NoncesAndHashesExtendTheirDirectives) {
    struct Case {
        const char* label;
        std::string_view policy;
        std::string html;
        std::vector<std::string_view> script_hashes;
        std::vector<std::string_view> inline_hashes;
        std::string expected_html;
        std::string expected_policy;
    };
    // The first case shows that the policy is still written out in normal form: the doubled space
    // and the empty directives at the end disappear. A directive that gets no addition, such as
    // img-src 'none', keeps its sources.
    const std::vector<Case> cases = {
        {"nothing to add leaves the policy as it is",
         "default-src 'none';  script-src 'self' ;;",
         "<p>",
         {},
         {},
         "<p>",
         "default-src 'none'; script-src 'self'"},
        {"script nonces, then table hashes, then inline hashes",
         "script-src 'self'; style-src 'self'",
         "<script nonce=\"__NORV_SCRIPT_NONCE__\"></script><script "
         "nonce=\"__NORV_SCRIPT_NONCE__\"></script>",
         {hash_a},
         {hash_b},
         "<script nonce=\"7\"></script><script nonce=\"8\"></script>",
         std::string("script-src 'self' 'nonce-7' 'nonce-8' ") + std::string(hash_a) + " " +
             std::string(hash_b) + "; style-src 'self'"},
        {"'self' is added where the directive lacks it",
         "script-src https://x; img-src 'none'",
         "",
         {hash_a},
         {},
         "",
         "script-src https://x 'self' " + std::string(hash_a) + "; img-src 'none'"},
        {"a missing script-src is added",
         "default-src 'none'",
         "",
         {hash_a},
         {},
         "",
         "default-src 'none'; script-src 'self' " + std::string(hash_a)},
        {"style nonces go to style-src only",
         "script-src 'self'; style-src 'unsafe-inline'",
         "<style nonce=\"__NORV_STYLE_NONCE__\">",
         {},
         {},
         "<style nonce=\"7\">",
         "script-src 'self'; style-src 'unsafe-inline' 'self' 'nonce-7'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        PreparedPage page = prepare_page(c.html, c.policy, c.script_hashes, c.inline_hashes, counting(7));
        EXPECT_EQ(page.html, c.expected_html);
        EXPECT_EQ(page.policy, c.expected_policy);
    }
}

TEST(ContentSecurityPolicy, RandomNoncesDiffer) {
    // No nonce source is passed, so this exercises the default one.
    PreparedPage page =
        prepare_page("__NORV_SCRIPT_NONCE__ __NORV_SCRIPT_NONCE__", production_policy, {}, {});
    std::size_t space = page.html.find(' ');
    ASSERT_NE(space, std::string::npos);
    EXPECT_NE(page.html.substr(0, space), page.html.substr(space + 1));
    // Two nonces could also differ because just one placeholder was replaced; this makes sure that
    // both are gone.
    EXPECT_EQ(page.html.find("__NORV"), std::string::npos);
}

}  // namespace
