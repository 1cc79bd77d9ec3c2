/*
 * Checks the questions the server puts to its client, the consent prompt and the workspace roots
 * list, together with the conversion of file URIs to paths. A Wire supplies the client's side as
 * prepared input lines and records what the session writes. Replies are matched by request id, so
 * the prepared lines must name brund-1, brund-2 and so on in the order the calls are made.
 */
#include "brund-mcp/client_requests.h"

#include <gtest/gtest.h>

#include "wire.h"

namespace brund::mcp {
namespace {

using json::Value;
using test::Wire;

// The session gets raw handles while the Wire keeps ownership, so the Wire must outlive the
// session.
McpSession session_over(Wire& wire) {
    return McpSession(wire.in.get(), wire.out.get(), {});
}

TEST(Elicitation, EveryActionButAcceptIsTheUsersNo) {
    struct Case {
        std::string client_says;
        Consent expected;
    };
    // An accept counts as Allowed unless allow is exactly false: missing content or the string
    // "no" still allows. A string action that is not accept declines, even the misspelt "Decline".
    // An action of another type, a missing result or an error gives NoAnswer.
    const Case cases[] = {
        {R"({"id":"brund-1","result":{"action":"accept","content":{"allow":true}}})", Consent::Allowed},
        {R"({"id":"brund-1","result":{"action":"accept"}})", Consent::Allowed},
        {R"({"id":"brund-1","result":{"action":"accept","content":{"allow":"no"}}})", Consent::Allowed},
        {R"({"id":"brund-1","result":{"action":"accept","content":{"allow":false}}})", Consent::Declined},
        {R"({"id":"brund-1","result":{"action":"decline"}})", Consent::Declined},
        {R"({"id":"brund-1","result":{"action":"cancel"}})", Consent::Declined},
        {R"({"id":"brund-1","result":{"action":"Decline"}})", Consent::Declined},
        {R"({"id":"brund-1","result":{"action":1}})", Consent::NoAnswer},
        {R"({"id":"brund-1","result":{}})", Consent::NoAnswer},
        {R"({"id":"brund-1","result":null})", Consent::NoAnswer},
        {R"({"id":"brund-1","error":{"code":-1,"message":"no"}})", Consent::NoAnswer},
        // The question withdrawn is answered as dismissed.
        {R"({"method":"notifications/cancelled","params":{"requestId":"brund-1"}})", Consent::Declined},
        {"", Consent::NoAnswer},
    };
    for (const auto& c : cases) {
        // The empty case sends no line at all, so the session meets the end of input instead of an
        // empty message.
        Wire wire(c.client_says.empty() ? "" : c.client_says + "\n");
        auto session = session_over(wire);
        EXPECT_EQ(mcp_elicit(session, "May I?"), c.expected) << c.client_says;
    }
}

TEST(Elicitation, AsksForOneBooleanAllow) {
    Wire wire(R"({"id":"brund-1","result":{"action":"accept"}})"
              "\n");
    auto session = session_over(wire);
    mcp_elicit(session, "Read it?");
    EXPECT_EQ(
        wire.output(),
        R"({"id":"brund-1","jsonrpc":"2.0","method":"elicitation/create","params":{"message":"Read it?","requestedSchema":{"properties":{"allow":{"default":true,"description":"Allow this once","title":"Allow","type":"boolean"}},"required":["allow"],"type":"object"}}})"
        "\n");
}

TEST(Roots, LocalFoldersInOrderAndNothingForNoList) {
    struct Case {
        std::string result;
        std::optional<std::vector<std::string>> expected;
    };
    // Entries that are no local file URI, such as the urn and the number 7, are skipped without
    // failing the list, and %20 comes back as a space. An empty array is a valid answer with no
    // folders, unlike a result without a roots array, which gives nullopt.
    const Case cases[] = {
        {R"({"roots":[{"uri":"file:///home/u/a"},{"uri":"urn:example:root"},7,{"uri":"file://localhost/home/u/b%20c","name":"B"}]})",
         std::vector<std::string>{"/home/u/a", "/home/u/b c"}},
        {R"({"roots":[]})", std::vector<std::string>{}},
        {R"({"roots":{}})", std::nullopt},
        {R"({})", std::nullopt},
        {R"([])", std::nullopt},
    };
    for (const auto& c : cases) {
        Wire wire(R"({"id":"brund-1","result":)" + c.result + "}\n");
        auto session = session_over(wire);
        EXPECT_EQ(mcp_roots_list(session), c.expected) << c.result;
        EXPECT_EQ(wire.output(), R"({"id":"brund-1","jsonrpc":"2.0","method":"roots/list","params":{}})"
                                 "\n");
    }
    // With no input, the missing reply is nullopt, not an empty list.
    Wire silent;
    auto session = session_over(silent);
    EXPECT_EQ(mcp_roots_list(session), std::nullopt);
}

// Two different kinds of request share one counter: the elicitation takes brund-1 and the roots
// request brund-2.
TEST(Roots, RequestIdsCountUpWithinTheSession) {
    Wire wire(R"({"id":"brund-1","result":{"action":"accept"}})"
              "\n"
              R"({"id":"brund-2","result":{"roots":[{"uri":"file:///w"}]}})"
              "\n");
    auto session = session_over(wire);
    EXPECT_EQ(mcp_elicit(session, "?"), Consent::Allowed);
    EXPECT_EQ(mcp_roots_list(session), (std::vector<std::string>{"/w"}));
    const auto sent = wire.messages();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1]["id"], "brund-2");
}

TEST(FileUri, OnlyLocalFileUrisWithCleanEscapes) {
    // The scheme is case-sensitive but the host localhost is not. A drive path loses its leading
    // slash, while "/C" without a colon keeps it. The bytes %c3%a9 decode to valid UTF-8 and pass,
    // but a lone %ff is refused, as are cut or non-hex escapes.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"file:///home/u/project", "/home/u/project"},
        {"file://localhost/home/u/p", "/home/u/p"},
        {"file://LocalHost/x", "/x"},
        {"file:///a%2Fb%c3%a9+?#", "/a/b\xC3\xA9+?#"},
        {"file:///C:/work", "C:/work"},
        {"file:///C", "/C"},
        {"file://server/share/x", std::nullopt},
        {"FILE:///x", std::nullopt},
        {"file:/x", std::nullopt},
        {"file://localhost", std::nullopt},
        {"file:///x%zz", std::nullopt},
        {"file:///x%4", std::nullopt},
        {"file:///x%", std::nullopt},
        {"file:///%ff", std::nullopt},
    };
    for (const auto& [uri, path] : cases) EXPECT_EQ(file_uri_to_path(uri), path) << uri;
}

}  // namespace
}  // namespace brund::mcp
