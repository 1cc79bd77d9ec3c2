// The page command "check" against an update server over loopback HTTPS.
#include "norv-app/lifecycle/check_command.h"

#include <gtest/gtest.h>

#include <atomic>

#include "brund-json/json.h"
#include "brund-test/loopback_https_server.h"

namespace norv::updater {
namespace {

using brund::test::LoopbackHttpsServer;

// The date has a fraction and an offset on purpose: the page must receive it with exactly this
// spelling, not normalised to UTC.
constexpr const char* manifest =
    R"({"version":"1.5.0","pub_date":"2026-03-01T12:00:00.5+02:00",)"
    R"("platforms":{"linux-x86_64":{"url":"https://dl.example/a","signature":"c2ln"}}})";

// The builder claims version 1.4.0, so the manifest's 1.5.0 counts as an update. The server's own
// CA file is trusted, without which the TLS handshake with the loopback server would fail. Its
// X-Channel header is the default that a page may override.
UpdaterBuilder builder_for(const LoopbackHttpsServer& server) {
    UpdaterBuilder builder{.env = brund::Env::for_test(), .current_version = *brund::SemVer::parse("1.4.0")};
    builder.config.endpoints = {*brund::parse_url(server.url("/latest.json"))};
    builder.headers = {{"X-Channel", "stable"}};
    builder.trusted_ca_file = server.ca_file();
    return builder;
}

TEST(CheckCommandTest, HeadersGoOnEveryRequestAndTheUpdateIsKeptForThePage) {
    LoopbackHttpsServer server([](const auto&) { return LoopbackHttpsServer::reply(200, manifest); });
    UpdateResources resources;
    // The page writes x-channel in lower case while the builder has X-Channel; header names are
    // compared without regard to case, so this is the same header.
    auto result = check_command(
        builder_for(server),
        *brund::json::parse(R"({"headers":[["x-channel","beta"],["X-Build","7"]],"timeout":1500})"),
        resources, {.package_kind = std::nullopt});
    ASSERT_TRUE(result) << result.error().message();
    // The whole answer is compared as text, so the order of the keys counts as well. The missing
    // notes appear as a null body, and rawJson is the manifest parsed and written out again.
    EXPECT_EQ(*result, std::string(R"({"rid":1,"currentVersion":"1.4.0","version":"1.5.0",)") +
                           R"("date":"2026-03-01T12:00:00.5+02:00","body":null,"rawJson":)" +
                           brund::json::parse(manifest)->dump() + "}");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    // Exactly one value is expected: the page's "beta" replaces the builder's "stable" instead of
    // being sent beside it.
    EXPECT_EQ(requests[0].header_values("x-channel"), std::vector<std::string>{"beta"});
    EXPECT_EQ(requests[0].header("x-build"), "7");

    // The id in the answer, 1, is the key under which the update can be fetched again; no second
    // entry was made.
    const auto kept = resources.get(1);
    ASSERT_TRUE(kept);
    // The kept update has the merged headers, with the builder's spelling of the name and the
    // page's value. The timeout of 1500 applied to the check alone and is not carried over.
    EXPECT_EQ(kept->headers, (Headers{{"X-Channel", "beta"}, {"X-Build", "7"}}));
    EXPECT_FALSE(kept->timeout);
    EXPECT_FALSE(resources.get(2));
}

// A 204 reply means there is no update, which is a success with the JSON text null and not an
// error.
TEST(CheckCommandTest, NoUpdateIsNull) {
    LoopbackHttpsServer server([](const auto&) { return LoopbackHttpsServer::reply(204, ""); });
    UpdateResources resources;
    auto result = check_command(builder_for(server), brund::json::Value::object(), resources);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(*result, "null");
}

TEST(CheckCommandTest, TheTimeoutLimitsEachRequest) {
    // The flag is declared before the server whose handler refers to it, so it outlives the
    // server.
    std::atomic<bool> release{false};
    // The handler holds its reply until the flag is set, so only the 300 ms timeout can end the
    // check.
    LoopbackHttpsServer server([&release](const auto&) {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return LoopbackHttpsServer::reply(200, manifest);
    });
    UpdateResources resources;
    auto result = check_command(builder_for(server), *brund::json::parse(R"({"timeout":300})"), resources);
    // The handler is let go before any assertion can leave the test; otherwise its thread would go
    // on looping while the server is torn down.
    release = true;
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, UpdaterError::Kind::HttpClient);
}

// Each row is refused with a certain kind and message. Arguments of the wrong type are shell
// errors that name the argument; well-typed arguments with bad content get the kind of the step
// that rejects them.
TEST(CheckCommandTest, ArgumentsThatDoNotFit) {
    LoopbackHttpsServer server([](const auto&) { return LoopbackHttpsServer::reply(200, manifest); });
    struct Case {
        const char* arguments;
        UpdaterError::Kind kind;
        // Only the beginning is compared, so details may follow it. An empty text matches every
        // message and leaves just the kind to be checked, as in the row with the malformed proxy
        // address.
        const char* text;  // its start
    };
    const Case cases[] = {
        {R"({"headers":{"X-Channel":"beta"}})", UpdaterError::Kind::ShellError,
         "invalid args `headers` for command `check`"},
        {R"({"headers":[["X-Channel"]]})", UpdaterError::Kind::ShellError,
         "invalid args `headers` for command `check`"},
        {R"({"timeout":"1500"})", UpdaterError::Kind::ShellError,
         "invalid args `timeout` for command `check`"},
        {R"({"timeout":-1})", UpdaterError::Kind::ShellError, "invalid args `timeout` for command `check`"},
        {R"({"target":7})", UpdaterError::Kind::ShellError, "invalid args `target` for command `check`"},
        // The type of every argument is checked before any header.
        {R"({"headers":[["X Channel","beta"]],"proxy":false})", UpdaterError::Kind::ShellError,
         "invalid args `proxy` for command `check`"},
        {R"({"headers":[["X Channel","beta"]]})", UpdaterError::Kind::BadHeaderName,
         "invalid HTTP header name"},
        {R"({"headers":[["","beta"]]})", UpdaterError::Kind::BadHeaderName, "invalid HTTP header name"},
        {R"({"headers":[["X-Channel","be\nta"]]})", UpdaterError::Kind::BadHeaderValue,
         "failed to parse header value"},
        {R"({"proxy":"not a url"})", UpdaterError::Kind::UrlInvalid, ""},
        {R"({"target":"linux-x86_64-appimage"})", UpdaterError::Kind::PlatformMissing,
         "the platform `linux-x86_64-appimage` was not found in the response `platforms` object"},
    };
    for (const Case& c : cases) {
        // Each case gets its own resources, so nothing kept by one can affect the next.
        UpdateResources resources;
        auto result = check_command(builder_for(server), *brund::json::parse(c.arguments), resources);
        ASSERT_FALSE(result) << c.arguments;
        EXPECT_EQ(result.error().kind, c.kind) << c.arguments << ": " << result.error().message();
        EXPECT_TRUE(result.error().message().starts_with(c.text)) << result.error().message();
    }
    // Without endpoints there is nothing to ask, and the check fails with a message of its own
    // although the arguments are valid.
    UpdaterBuilder bare = builder_for(server);
    bare.config.endpoints.clear();
    UpdateResources resources;
    EXPECT_EQ(check_command(std::move(bare), brund::json::Value::object(), resources).error().message(),
              "Updater does not have any endpoints set.");
}

}  // namespace
}  // namespace norv::updater
