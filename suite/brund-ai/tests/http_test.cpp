#include "brund-ai/http.h"

#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <deque>
#include <mutex>

#include "ai_print.h"
#include "brund-json/json.h"
#include "brund-test/log_capture.h"
#include "brund-test/runtime.h"
#include "brund-test/scripted_http_server.h"

namespace {

using namespace brund::ai;
using namespace std::chrono_literals;
using brund::Task;
using brund::test::ScriptedHttpServer;

TEST(AiUrls, PlainHttpStaysOnThisComputer) {
    struct Case {
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        {"https://api.example.com/v1", true},
        {"  https://10.0.0.1:8443/x  ", true},
        {"http://localhost:11434", true},
        {"http://LOCALHOST./api", true},
        {"http://models.localhost:9/", true},
        {"http://127.0.0.1:8080/v1", true},
        {"http://127.8.9.10/", true},
        {"http://[::1]:5000/", true},
        {"http://[::ffff:127.0.0.1]/", true},
        {"http://192.168.1.5:11434", false},
        {"http://localhost.example.com/", false},
        {"http://[::ffff:192.168.1.5]/", false},
        {"https://user:secret@api.example.com/", false},
        {"http://user@localhost/", false},
        {"ftp://localhost/", false},
        {"not a url", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_allowed_ai_url(c.url), c.allowed) << c.url;

    for (const char* name : {"localhost", "LOCALHOST", "a.localhost", ".localhost"})
        EXPECT_TRUE(is_localhost_name(name)) << name;
    for (const char* name : {"localhost1", "mylocalhost", "localhost.", "local"})
        EXPECT_FALSE(is_localhost_name(name)) << name;
}

TEST(AiUrls, JoinsBasesAndFindsTheChatEndpoint) {
    EXPECT_EQ(join_base_url("  http://h:1/base///  ", "/api/tags"), "http://h:1/base/api/tags");
    EXPECT_EQ(join_base_url("", "api/tags"), "/api/tags");

    struct Case {
        const char* base;
        std::optional<std::string> url;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8080/v1", "http://127.0.0.1:8080/v1/chat/completions"},
        {" https://127.0.0.1/v1/ ", "https://127.0.0.1/v1/chat/completions"},
        {"http://h/v1//", "http://h/v1//chat/completions"},
        {"http://h/v1/chat/completions/", "http://h/v1/chat/completions"},
        {"HTTP://h/v1", std::nullopt},
        {"h/v1", std::nullopt},
        {"ftp://h/v1", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(chat_completions_url(c.base), c.url) << c.base;
}

TEST(AiUrls, TransportFailuresNameTheServiceAndOnlyTheOrigin) {
    using brund::http::HttpError;
    const HttpError timed_out{HttpError::Kind::Transfer, "x", HttpError::Cause::TimedOut};
    const HttpError refused{HttpError::Kind::Transfer, "x", HttpError::Cause::Connect};
    const HttpError other{HttpError::Kind::Transfer, "x", HttpError::Cause::Other};
    struct Case {
        std::string url;
        HttpError failure;
        AiError error;
    };
    const Case cases[] = {
        {"http://localhost:11434/api/chat?key=secret", refused,
         AiError::unreachable("Ollama", "http://localhost:11434", "connection refused or host not found")},
        {"https://api.anthropic.com/v1/messages", timed_out,
         AiError::unreachable("the Anthropic API", "https://api.anthropic.com", "the request timed out")},
        {"https://user:pw@gpu.example:443/x/api/y", other,
         AiError::unreachable("Ollama", "https://gpu.example", "network request failed")},
        {"http://h:8080/v1/chat/completions", other,
         AiError::unreachable("the server", "http://h:8080", "network request failed")},
        {"file:///tmp/x", other, AiError::unreachable("the server", "null", "network request failed")},
        {"::", other, AiError::unreachable("the server", "invalid endpoint", "network request failed")},
    };
    for (const Case& c : cases) EXPECT_EQ(unreachable_error(c.url, c.failure), c.error) << c.url;
}

TEST(LineBufferTest, JoinsLinesAndCharactersSplitAcrossChunks) {
    LineBuffer buffer;
    EXPECT_TRUE(buffer.push("ab").empty());
    EXPECT_EQ(buffer.push("c\r\n\nde"), (std::vector<std::string>{"abc", ""}));
    EXPECT_EQ(buffer.finish(), "de");
    EXPECT_EQ(buffer.finish(), std::nullopt);

    // "é" is C3 A9; a lone FF is replaced.
    EXPECT_TRUE(buffer.push("caf\xc3").empty());
    EXPECT_EQ(buffer.push("\xa9 \xff\n"), (std::vector<std::string>{"café \xef\xbf\xbd"}));
    EXPECT_TRUE(buffer.push("tail\r").empty());
    EXPECT_EQ(buffer.finish(), "tail");

    LineBuffer small(8);
    EXPECT_EQ(small.push("12345678\n"), (std::vector<std::string>{"12345678"}));
    EXPECT_FALSE(small.overflowed());
    small.push("123456789");
    small.push("0\n");
    EXPECT_TRUE(small.overflowed());
}

TEST(RetryAfter, ReadsPositiveSecondsOnly) {
    struct Case {
        const char* value;
        std::optional<double> seconds;
    };
    const Case cases[] = {{"2.5", 2.5},          {" 3 ", 3.0},
                          {"0", std::nullopt},   {"-1", std::nullopt},
                          {"inf", std::nullopt}, {"nan", std::nullopt},
                          {"1e9", 60.0},         {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt}};
    for (const Case& c : cases)
        EXPECT_EQ(retry_after_seconds({{"x", "1"}, {"Retry-After", c.value}}), c.seconds) << c.value;
    EXPECT_EQ(retry_after_seconds({}), std::nullopt);
}

// Answers each send from a script; the script's last entry repeats.
class ScriptedTransport final : public HttpTransport {
public:
    explicit ScriptedTransport(std::vector<AiResult<HttpResponse>> script) : script_(std::move(script)) {}
    Task<AiResult<HttpResponse>> send(HttpRequest request) const override {
        std::lock_guard lock(mutex_);
        sent_.push_back(std::move(request));
        co_return script_[std::min(sent_.size(), script_.size()) - 1];
    }
    std::vector<HttpRequest> sent() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }

private:
    std::vector<AiResult<HttpResponse>> script_;
    mutable std::mutex mutex_;
    mutable std::vector<HttpRequest> sent_;
};

class SleepRecorder final : public Sleeper {
public:
    Task<void> sleep_seconds(double seconds) const override {
        waits.push_back(seconds);
        co_return;
    }
    mutable std::vector<double> waits;
};

HttpResponse status(std::uint16_t code, HeaderList headers = {}) {
    return HttpResponse{code, std::move(headers), "b"};
}

TEST(RetryingTransportTest, RepeatsBusyAnswersAndFailuresThenGivesUp) {
    auto runtime = brund::test::start_runtime(1, 1);
    struct Case {
        std::string name;
        std::vector<AiResult<HttpResponse>> script;
        std::size_t sends;
        std::vector<double> waits;
        std::optional<int> final_status;  // none: fails
    };
    const std::vector<Case> cases = {
        {"retry-after", {status(503, {{"Retry-After", "2.5"}}), status(200)}, 2, {2.5}, 200},
        {"zero retry-after", {status(503, {{"retry-after", "0"}}), status(200)}, 2, {1.0}, 200},
        {"date retry-after",
         {status(529, {{"retry-after", "Wed, 21 Oct 2015 07:28:00 GMT"}}), status(200)},
         2,
         {1.0},
         200},
        {"busy three times", {status(503)}, 3, {1.0, 2.0}, 503},
        {"each busy status", {status(408), status(429), status(500)}, 3, {1.0, 2.0}, 500},
        {"not found", {status(404)}, 1, {}, 404},
        {"unauthorized", {status(401)}, 1, {}, 401},
        {"redirect", {status(301)}, 1, {}, 301},
        {"failures", {std::unexpected(AiError::unreachable("s", "u", "d"))}, 3, {1.0, 2.0}, std::nullopt},
        {"failure then answer", {std::unexpected(AiError::io("x")), status(200)}, 2, {1.0}, 200},
    };
    for (const Case& c : cases) {
        brund::test::EnvLog log;
        auto inner = std::make_shared<ScriptedTransport>(c.script);
        auto sleeper = std::make_shared<SleepRecorder>();
        RetryingTransport transport(inner, sleeper, log.env);
        HttpRequest request =
            add_header(post_json("https://h/x", brund::json::Value{{"a", 1}}), "x-api-key", "k");
        request.timeout = 5s;
        auto result = runtime->block_on(transport.send(request));
        EXPECT_EQ(inner->sent().size(), c.sends) << c.name;
        for (const HttpRequest& sent : inner->sent()) {
            EXPECT_EQ(sent.body, request.body) << c.name;
            EXPECT_EQ(sent.headers, request.headers) << c.name;
            EXPECT_EQ(sent.timeout, request.timeout) << c.name;
        }
        EXPECT_EQ(sleeper->waits, c.waits) << c.name;
        EXPECT_EQ(log.size(), c.waits.size()) << c.name;
        if (c.final_status) {
            ASSERT_TRUE(result) << c.name;
            EXPECT_EQ(result->status, *c.final_status) << c.name;
        } else {
            ASSERT_FALSE(result) << c.name;
        }
    }
}

class AiHttpFixture : public testing::Test {
protected:
    std::unique_ptr<brund::Runtime> runtime = brund::test::start_runtime(2, 4);
    std::shared_ptr<AiHttpClient> client = AiHttpClient::create();
    ClientTransport transport{client};
};

TEST_F(AiHttpFixture, SendsTheRecordAndReturnsAnyStatusWhole) {
    ScriptedHttpServer server([](const ScriptedHttpServer::Received& r) {
        if (r.target == "/moved") return ScriptedHttpServer::reply(301, "", {{"Location", "/elsewhere"}});
        return ScriptedHttpServer::reply(418, "caf\xc3\xa9 \xff", {{"X-Note", "a\tb"}, {"X-Bad", "\x01"}});
    });
    HttpRequest request =
        post_json(server.url("/x"), brund::json::Value{{"b", 1}, {"a", {{"d", 2}, {"c", 3}}}});
    request = add_header(std::move(request), "x-api-key", "secret");
    request = add_header(std::move(request), "x-twice", "1");
    request = add_header(std::move(request), "x-twice", "2");
    auto response = runtime->block_on(transport.send(request));
    ASSERT_TRUE(response) << response.error().message();
    EXPECT_EQ(response->status, 418);
    EXPECT_EQ(response_text(*response), "café \xef\xbf\xbd");
    ASSERT_GE(response->headers.size(), 1u);
    EXPECT_EQ(response->headers[0], (std::pair<std::string, std::string>{"x-note", "a\tb"}));
    for (const auto& [name, value] : response->headers) EXPECT_NE(name, "x-bad");

    auto moved = runtime->block_on(transport.send(HttpRequest{"GET", server.url("/moved"), {}, {}, {}}));
    ASSERT_TRUE(moved) << moved.error().message();
    EXPECT_EQ(moved->status, 301);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].body, R"({"a":{"c":3,"d":2},"b":1})");
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
    EXPECT_EQ(requests[0].header("x-api-key"), "secret");
    EXPECT_EQ(requests[0].header("user-agent"), "brund/1.0.0");
    std::vector<std::string> twice;
    for (const auto& [name, value] : requests[0].headers)
        if (name == "x-twice") twice.push_back(value);
    EXPECT_EQ(twice, (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(requests[1].target, "/moved");
}

TEST_F(AiHttpFixture, RefusesRemotePlainHttpAndBadMethodsBeforeSending) {
    auto remote = runtime->block_on(
        transport.send(HttpRequest{"GET", "http://192.168.1.5:11434/api/tags", {}, {}, {}}));
    ASSERT_FALSE(remote);
    EXPECT_EQ(remote.error(), AiError::backend_unavailable(std::string(remote_http_refused)));
    auto method = runtime->block_on(transport.send(HttpRequest{"GE T", "https://h/", {}, {}, {}}));
    ASSERT_FALSE(method);
    EXPECT_EQ(method.error(), AiError::io("invalid HTTP method GE T"));
    auto header =
        runtime->block_on(transport.send(HttpRequest{"GET", "https://h/x", {{"x", "a\r\nb: c"}}, {}, {}}));
    ASSERT_FALSE(header);
    EXPECT_EQ(header.error(), AiError::unreachable("the server", "https://h", "network request failed"));
}

TEST_F(AiHttpFixture, ARefusedConnectionIsTriedThreeTimes) {
    int closed_port = 0;
    {
        ScriptedHttpServer gone(
            [](const ScriptedHttpServer::Received&) { return ScriptedHttpServer::reply(200, ""); });
        closed_port = gone.port();
    }
    brund::test::EnvLog log;
    auto sleeper = std::make_shared<SleepRecorder>();
    RetryingTransport retrying(std::make_shared<ClientTransport>(client), sleeper, log.env);
    const std::string url = "http://127.0.0.1:" + std::to_string(closed_port) + "/api/chat?token=t";
    auto result = runtime->block_on(retrying.send(HttpRequest{"GET", url, {}, {}, {}}));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              AiError::unreachable("Ollama", "http://127.0.0.1:" + std::to_string(closed_port),
                                   "connection refused or host not found"));
    EXPECT_EQ(sleeper->waits, (std::vector<double>{1.0, 2.0}));
    const auto lines = log.messages();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(
        lines[0].rfind("HTTP transport error — retry 1/3: Could not reach Ollama at http://127.0.0.1:", 0),
        0u)
        << lines[0];
    EXPECT_EQ(lines[1].rfind("HTTP transport error — retry 2/3: ", 0), 0u) << lines[1];
    EXPECT_EQ(log.count("token"), 0);
}

TEST_F(AiHttpFixture, AStalledServerEndsInATimeOut) {
    ScriptedHttpServer server([](const ScriptedHttpServer::Received&) {
        ScriptedHttpServer::Answer answer;
        answer.stall = 5000ms;
        return answer;
    });
    HttpRequest request{"GET", server.url("/v1/x?key=k"), {}, {}, 400ms};
    const auto started = std::chrono::steady_clock::now();
    auto result = runtime->block_on(transport.send(request));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), AiError::unreachable("the server", server.origin(), "the request timed out"));
}

// The exchange raced against a short timer: true when the timer won.
Task<bool> fetch_or_give_up(std::shared_ptr<AiHttpClient> client, HttpRequest request,
                            std::chrono::milliseconds limit) {
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    Task<AiResult<HttpResponse>> exchange = client->fetch(std::move(request));
    auto wait = timer.async_wait(asio::use_awaitable);
    auto first = co_await brund::race(std::move(exchange), std::move(wait));
    co_return first.index() == 1;
}

TEST_F(AiHttpFixture, GivingUpOnAWholeRequestEndsItsTransfer) {
    ScriptedHttpServer server([](const ScriptedHttpServer::Received&) {
        ScriptedHttpServer::Answer answer;
        answer.stall = 20000ms;
        return answer;
    });
    HttpRequest request{"GET", server.url("/stall"), {}, {}, 30000ms};
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(runtime->block_on(fetch_or_give_up(client, request, 200ms)));
    // The cancelled transfer stops from its progress callback, well before
    // the stalled server or the request's own limit would end it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

// Reads a stream to its end: the pieces, then the failure if any.
Task<std::pair<std::vector<std::string>, std::optional<AiError>>> read_all(
    std::shared_ptr<AiHttpClient> client, HttpRequest request, StreamLimits limits) {
    std::vector<std::string> pieces;
    AiResult<HttpStream> stream = co_await client->open_stream(std::move(request), limits);
    if (!stream) co_return std::make_pair(pieces, std::optional<AiError>(stream.error()));
    for (;;) {
        AiResult<std::optional<std::string>> chunk = co_await stream->next_chunk();
        if (!chunk) co_return std::make_pair(pieces, std::optional<AiError>(chunk.error()));
        if (!*chunk) break;
        pieces.push_back(std::move(**chunk));
    }
    co_return std::make_pair(pieces, std::optional<AiError>());
}

TEST_F(AiHttpFixture, StreamsPiecesAsTheyArriveAndBoundsSilence) {
    ScriptedHttpServer server([](const ScriptedHttpServer::Received& r) {
        if (r.target == "/whole") return ScriptedHttpServer::streamed(200, {"one\n", "tw", "o\n"}, {}, 20ms);
        if (r.target == "/dropped")
            return ScriptedHttpServer::streamed(200, {"partial"}, {{"Content-Length", "1000"}});
        auto answer = ScriptedHttpServer::streamed(200, {"first\n"});
        answer.stall = 6000ms;
        return answer;
    });
    auto whole =
        runtime->block_on(read_all(client, HttpRequest{"POST", server.url("/whole"), {}, "{}", {}}, {}));
    std::string joined;
    for (const auto& piece : whole.first) joined += piece;
    EXPECT_EQ(joined, "one\ntwo\n");
    EXPECT_EQ(whole.second, std::nullopt);

    auto dropped =
        runtime->block_on(read_all(client, HttpRequest{"GET", server.url("/dropped"), {}, {}, {}}, {}));
    EXPECT_EQ(dropped.second, AiError::unreachable("the server", server.origin(), "network request failed"));

    const auto started = std::chrono::steady_clock::now();
    auto stalled = runtime->block_on(
        read_all(client, HttpRequest{"GET", server.url("/stall"), {}, {}, {}}, StreamLimits{10000ms, 1s}));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
    EXPECT_EQ(stalled.first, std::vector<std::string>{"first\n"});
    EXPECT_EQ(stalled.second, AiError::unreachable("the server", server.origin(), "the request timed out"));
}

Task<std::size_t> read_one_then_drop(std::shared_ptr<AiHttpClient> client, std::string url) {
    HttpRequest request{"GET", std::move(url), {}, {}, {}};
    AiResult<HttpStream> stream = co_await client->open_stream(std::move(request));
    if (!stream) co_return 0;
    AiResult<std::optional<std::string>> chunk = co_await stream->next_chunk();
    co_return chunk&&* chunk ? (*chunk)->size() : 0;
}

TEST_F(AiHttpFixture, DroppingAStreamEndsItsTransfer) {
    ScriptedHttpServer server([](const ScriptedHttpServer::Received&) {
        auto answer = ScriptedHttpServer::streamed(200, {"x"});
        answer.stall = 20000ms;
        return answer;
    });
    EXPECT_EQ(runtime->block_on(read_one_then_drop(client, server.url("/s"))), 1u);
    // The transfer gives its thread back within about a second: the pool's
    // four threads serve four more streams in turn.
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(runtime->block_on(read_one_then_drop(client, server.url("/s"))), 1u);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);
}

}  // namespace
