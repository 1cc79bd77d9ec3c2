// The update check against update servers of its own over loopback HTTPS:
// the request it sends, the fall-through between endpoints, and answers
// that are broken in every way a server can break them.
#include "norv-app/lifecycle/update_check.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>

#include "brund-test/log_capture.h"
#include "brund-test/loopback_https_server.h"
#include "brund-test/scripted_http_server.h"

namespace norv::updater {
namespace {

using brund::test::LoopbackHttpsServer;
using Answer = LoopbackHttpsServer::Answer;

constexpr const char* linux_manifest =
    R"({"version":"v1.5.0","notes":"Faster search","pub_date":"2026-03-01T12:00:00+02:00",)"
    R"("platforms":{"linux-x86_64":{"url":"https://dl.example/norv-1.5.0.AppImage","signature":"c2ln"}}})";

// A server answering by path; unknown paths get 404.
class UpdateServer {
public:
    explicit UpdateServer(std::shared_ptr<const brund::test::TestCertificates> certificates = {})
        : server_(
              [this](const LoopbackHttpsServer::Received& request) {
                  std::lock_guard lock(mutex_);
                  const auto found = answers_.find(request.path);
                  return found == answers_.end() ? LoopbackHttpsServer::reply(404, "no") : found->second;
              },
              std::move(certificates)) {}

    void answer(const std::string& path, Answer answer) {
        std::lock_guard lock(mutex_);
        answers_[path] = std::move(answer);
    }
    LoopbackHttpsServer& server() { return server_; }
    int asked(std::string_view path) const {
        int count = 0;
        for (const auto& request : server_.requests()) count += request.path == path;
        return count;
    }

private:
    std::mutex mutex_;
    std::map<std::string, Answer> answers_;
    LoopbackHttpsServer server_;
};

class UpdateCheckTest : public ::testing::Test {
protected:
    Updater updater_for(std::vector<std::string> endpoints, std::string_view running = "1.4.0") {
        Updater updater{.env = log.env, .arch = "x86_64", .current_version = *brund::SemVer::parse(running)};
        for (const std::string& endpoint : endpoints)
            updater.endpoints.push_back(*brund::parse_url(endpoint));
        updater.trusted_ca_file = server.server().ca_file();
        return updater;
    }

    brund::test::EnvLog log;
    UpdateServer server;
};

TEST_F(UpdateCheckTest, AnOfferedUpdateFromTheShippedEndpointForm) {
    server.answer("/vessa/linux-x86_64/latest.json", LoopbackHttpsServer::reply(200, linux_manifest));
    Updater updater =
        updater_for({server.server().url("/vessa/{{target}}-{{arch}}/latest.json?v={{current_version}}")},
                    "1.4.0+build.5");
    updater.headers = {{"X-Channel", "beta"}};

    auto checked = updater_check(updater, {.package_kind = std::nullopt});
    ASSERT_TRUE(checked) << checked.error().message();
    ASSERT_TRUE(*checked);
    const Update& update = **checked;
    EXPECT_EQ(update.version, "1.5.0");
    EXPECT_EQ(update.current_version, "1.4.0+build.5");
    EXPECT_EQ(update.body, "Faster search");
    ASSERT_TRUE(update.date);
    EXPECT_EQ(format_offset_time(*update.date), "2026-03-01T12:00:00+02:00");
    EXPECT_EQ(update.target, "linux");
    EXPECT_EQ(update.download_url, "https://dl.example/norv-1.5.0.AppImage");
    EXPECT_EQ(update.signature, "c2ln");
    EXPECT_EQ(update.raw_json, brund::json::parse(linux_manifest).value());
    EXPECT_EQ(update.headers, (Headers{{"X-Channel", "beta"}}));
    EXPECT_FALSE(update.timeout);

    const auto requests = server.server().requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].query, "v=1.4.0%2Bbuild.5");
    EXPECT_EQ(requests[0].header_values("accept"), std::vector<std::string>{"application/json"});
    EXPECT_EQ(requests[0].header("user-agent"), "vessa-plugin-updater/2.13.2");
    EXPECT_EQ(requests[0].header("x-channel"), "beta");
}

TEST_F(UpdateCheckTest, AnAcceptHeaderOfTheUpdaterIsSentAsItIs) {
    server.answer("/latest.json", LoopbackHttpsServer::reply(204, ""));
    Updater updater = updater_for({server.server().url("/latest.json")});
    updater.headers = {{"accept", "text/plain"}};
    auto checked = updater_check(updater);
    ASSERT_TRUE(checked) << checked.error().message();
    EXPECT_FALSE(*checked);
    EXPECT_EQ(server.server().requests().at(0).header_values("Accept"),
              std::vector<std::string>{"text/plain"});
}

// One broken first endpoint and what the second one answers.
TEST_F(UpdateCheckTest, EndpointsFallThroughAsTheirAnswersSay) {
    struct Case {
        const char* name;
        Answer first;
        std::optional<Answer> second;  // none: a closed port
        // Empty: an update offered; "-": no update; else the error's text (its start).
        std::string outcome;
        bool second_asked;
    };
    const Answer good = LoopbackHttpsServer::reply(200, linux_manifest);
    const Answer not_found = LoopbackHttpsServer::reply(404, "");
    const Case cases[] = {
        {"404 then a manifest", not_found, good, "", true},
        {"404 then 204", not_found, LoopbackHttpsServer::reply(204, ""), "-", true},
        {"204 first", LoopbackHttpsServer::reply(204, ""), good, "-", false},
        {"404 twice", not_found, not_found, "Could not fetch a valid release JSON from the remote", true},
        {"500 then a closed port", LoopbackHttpsServer::reply(500, "oops"), std::nullopt,
         "Failed to connect to 127.0.0.1 port 1", false},
        {"a body that is not JSON ends the check", LoopbackHttpsServer::reply(200, "<html>"), good,
         "error decoding response body: ", false},
        {"an invalid manifest then 500", LoopbackHttpsServer::reply(200, R"({"version":"1.5.0"})"),
         LoopbackHttpsServer::reply(500, ""), "the `url` field was not set on the updater response", true},
        {"an invalid manifest then a manifest", LoopbackHttpsServer::reply(200, R"([1,2])"), good, "", true},
        {"duplicate keys",
         LoopbackHttpsServer::reply(200, R"({"version":"1.5.0","version":"1.6.0","platforms":{}})"),
         not_found, "duplicate field `version`", true},
        {"six values of the wrong types", LoopbackHttpsServer::reply(200, R"([150,true,7,"linux",{},[]])"),
         not_found, "invalid type: integer `150`, expected a string", true},
        {"a version that does not parse",
         LoopbackHttpsServer::reply(200, R"({"version":"1.5","platforms":{}})"), not_found,
         "unexpected end of input while parsing version `1.5`", true},
        {"an endless body", Answer{.endless = R"({"version":"1.5.0","notes":")"}, not_found,
         "the update response is longer than 1048576 bytes", true},
        {"a redirect loop", LoopbackHttpsServer::reply(302, "", {{"Location", "/a"}}), not_found,
         "more than 10 redirects", true},
        {"the same version with an entry",
         LoopbackHttpsServer::reply(200,
                                    R"({"version":"1.4.0","url":"https://dl.example/x","signature":"s"})"),
         good, "-", false},
        {"the same version without an entry for this build",
         LoopbackHttpsServer::reply(
             200,
             R"({"version":"1.4.0","platforms":{"windows-x86_64":{"url":"https://dl.example/x","signature":"s"}}})"),
         good, "None of the fallback platforms `[\"linux-x86_64\"]`", false},
    };
    const auto certificates = std::make_shared<const brund::test::TestCertificates>();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateServer fresh(certificates);
        fresh.answer("/a", c.first);
        if (c.second) fresh.answer("/b", *c.second);
        const std::string second = c.second ? fresh.server().url("/b") : "https://127.0.0.1:1/b";
        Updater updater = updater_for({fresh.server().url("/a"), second});
        updater.trusted_ca_file = fresh.server().ca_file();
        auto checked = updater_check(updater, {.package_kind = std::nullopt});
        if (c.outcome.empty()) {
            ASSERT_TRUE(checked) << checked.error().message();
            ASSERT_TRUE(*checked);
            EXPECT_EQ((*checked)->version, "1.5.0");
        } else if (c.outcome == "-") {
            ASSERT_TRUE(checked) << checked.error().message();
            EXPECT_FALSE(*checked);
        } else {
            ASSERT_FALSE(checked);
            EXPECT_TRUE(checked.error().message().starts_with(c.outcome)) << checked.error().message();
        }
        if (c.second) {
            EXPECT_EQ(fresh.asked("/b"), c.second_asked ? 1 : 0);
        }
    }
}

TEST_F(UpdateCheckTest, FaultsOfTheEndpointAreLoggedAndTheLastOneReported) {
    server.answer("/bad",
                  LoopbackHttpsServer::reply(200, R"({"name":"1.5.0","version":"1.5.0","platforms":{}})"));
    server.answer("/gone", LoopbackHttpsServer::reply(410, ""));
    auto checked = updater_check(updater_for({server.server().url("/bad"), server.server().url("/gone")}));
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().kind, UpdaterError::Kind::ManifestError);
    EXPECT_EQ(checked.error().message(), "duplicate field `version`");
    EXPECT_EQ(log.count("failed to deserialize update response: duplicate field `version`"), 1);
    EXPECT_EQ(log.count("update endpoint did not respond with a successful status code"), 1);
}

TEST_F(UpdateCheckTest, AServerTheClientDoesNotTrustIsNotAsked) {
    server.answer("/latest.json", LoopbackHttpsServer::reply(200, linux_manifest));
    Updater updater = updater_for({server.server().url("/latest.json")});
    // Another authority; and none at all, the system's.
    for (const std::filesystem::path& authorities :
         {brund::test::TestCertificates().ca_file(), std::filesystem::path()}) {
        updater.trusted_ca_file = authorities;
        updater.config.dangerous_accept_invalid_certs = true;
        updater.config.dangerous_accept_invalid_hostnames = true;
        auto checked = updater_check(updater);
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error().kind, UpdaterError::Kind::HttpClient) << checked.error().message();
        EXPECT_EQ(log.count("failed to check for updates: "), 1);
        log.clear();
    }
    EXPECT_EQ(server.server().request_count(), 0);
}

TEST_F(UpdateCheckTest, TheTimeLimitEndsASlowRequest) {
    std::atomic<bool> release{false};
    LoopbackHttpsServer slow([&release](const auto&) {
        // Held until the client gave up and the test ends.
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return LoopbackHttpsServer::reply(200, linux_manifest);
    });
    Updater updater = updater_for({slow.url("/latest.json")});
    updater.trusted_ca_file = slow.ca_file();
    updater.timeout = std::chrono::milliseconds(300);
    auto checked = updater_check(updater);
    release = true;
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().kind, UpdaterError::Kind::HttpClient);
    EXPECT_NE(checked.error().message().find("timed out"), std::string::npos) << checked.error().message();
}

TEST_F(UpdateCheckTest, AnEndpointThatDoesNotParseEndsTheCheck) {
    server.answer("/latest.json", LoopbackHttpsServer::reply(200, linux_manifest));
    // "{{target}}" filled with text that no host can hold.
    Updater updater =
        updater_for({"https://{{target}}.example/latest.json", server.server().url("/latest.json")});
    updater.target = "bad host";
    auto checked = updater_check(updater);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().kind, UpdaterError::Kind::UrlInvalid);
    EXPECT_EQ(server.server().request_count(), 0);
}

TEST_F(UpdateCheckTest, ProxiesAsTheUpdaterAndTheEnvironmentSay) {
    server.answer("/latest.json", LoopbackHttpsServer::reply(204, ""));
    brund::test::ScriptedHttpServer proxy(
        [](const auto&) { return brund::test::ScriptedHttpServer::reply(403, "no tunnel"); });
    struct Case {
        const char* name;
        brund::Env::Variables variables;
        bool updater_proxy;
        bool no_proxy;
        bool through_proxy;
    };
    const Case cases[] = {
        {"nothing set", {}, false, false, false},
        {"the environment's", {{"HTTPS_PROXY", proxy.origin()}}, false, false, true},
        {"the environment's in lower case", {{"https_proxy", proxy.origin()}}, false, false, true},
        {"the environment's for all", {{"ALL_PROXY", proxy.origin()}}, false, false, true},
        {"the environment's, host excluded",
         {{"HTTPS_PROXY", proxy.origin()}, {"NO_PROXY", "127.0.0.1"}},
         false,
         false,
         false},
        {"the updater's", {}, true, false, true},
        {"no proxy at all", {{"HTTPS_PROXY", proxy.origin()}}, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = proxy.request_count();
        Updater updater = updater_for({server.server().url("/latest.json")});
        updater.env = brund::Env::for_test(c.variables);
        if (c.updater_proxy) updater.proxy = *brund::parse_url(proxy.origin());
        updater.no_proxy = c.no_proxy;
        auto checked = updater_check(updater);
        EXPECT_EQ(proxy.request_count() - before, c.through_proxy ? 1 : 0);
        if (c.through_proxy) {
            ASSERT_FALSE(checked);
            EXPECT_EQ(proxy.requests().back().method, "CONNECT");
        } else {
            ASSERT_TRUE(checked) << checked.error().message();
        }
    }
}

}  // namespace
}  // namespace norv::updater
