/*
 * Drives AnthropicProvider against a local scripted HTTP server and checks both what it sends and
 * how it reads the replies. A test queues answers with api.answer(), runs a call to its end with
 * run(), then compares the result with the requests the server received and the lines caught by
 * the log. Waits between retries go to a RecordingSleeper, which notes them and returns at once.
 * The queue, the log and the recorded waits last for a whole test, so the table-driven loops reset
 * what they compare before each case.
 */
#include "brund-ai/anthropic.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include "ai_print.h"
#include "brund-ai/http.h"
#include "brund-json/json.h"
#include "brund-test/log_capture.h"
#include "brund-test/runtime.h"
#include "brund-test/scripted_http_server.h"

namespace {

using namespace brund::ai;
using namespace std::chrono_literals;
using brund::test::ScriptedHttpServer;
using Answer = ScriptedHttpServer::Answer;

// Answers in the order set; the last answer repeats.
class FakeMessagesApi {
public:
    // The handler captures this and uses mutex_ and answers_, so the object must stay where it was
    // built.
    FakeMessagesApi()
        : server_([this](const ScriptedHttpServer::Received&) {
              std::lock_guard lock(mutex_);
              Answer answer = answers_.front();
              // The last answer is kept, so front() stays valid however many requests follow. With
              // {503, ok} queued, the first request gets 503 and later ones get ok.
              if (answers_.size() > 1) answers_.pop_front();
              return answer;
          }) {}
    // Replaces whatever is left of the earlier queue. The list must not be empty, because the
    // handler calls front() without a check.
    void answer(std::vector<Answer> answers) {
        std::lock_guard lock(mutex_);
        answers_.assign(answers.begin(), answers.end());
    }
    std::string endpoint() const { return server_.url("/v1/messages"); }
    std::vector<ScriptedHttpServer::Received> requests() const { return server_.requests(); }

private:
    std::mutex mutex_;
    // Until a test sets its answers, a request gets a 500, and the queue starts with the one
    // element the handler needs.
    std::deque<Answer> answers_{ScriptedHttpServer::reply(500, "")};
    // Declared last so that the mutex and the queue exist before the server can call the handler,
    // and are destroyed only after the server is gone.
    ScriptedHttpServer server_;
};

// Stands in for real waiting: a retry asks for its pause here, gets it recorded in seconds, and
// goes on without delay.
class RecordingSleeper final : public Sleeper {
public:
    brund::Task<void> sleep_seconds(double seconds) const override {
        std::lock_guard lock(mutex);
        waits.push_back(seconds);
        co_return;
    }
    // Mutable because sleep_seconds() is const. The tests read and clear waits without the lock,
    // which relies on no call being in progress at that moment.
    mutable std::mutex mutex;
    mutable std::vector<double> waits;
};

class AnthropicTest : public testing::Test {
protected:
    // Builds a new provider for each call, while transport, log, sleeper and client are shared.
    // Settings such as the model or an empty key can therefore change within a test and the
    // requests still land in the same api.
    std::shared_ptr<AnthropicProvider> provider(std::string model, std::string key = "sk-test") {
        return std::make_shared<AnthropicProvider>(
            std::move(key), std::move(model), transport, log.env,
            AnthropicProvider::Options{api.endpoint(), sleeper, client});
    }
    template <class T>
    T run(brund::Task<T> task) {
        // Blocks the test thread until the task has finished, so requests, log lines and waits can
        // be checked right after it.
        return runtime->block_on(std::move(task));
    }
    // Needs at least one received request, since back() on an empty list is undefined.
    std::string last_body() const { return api.requests().back().body; }

    std::unique_ptr<brund::Runtime> runtime = brund::test::start_runtime(2, 4);
    // Members are initialised in declaration order, and the transport is built from this client,
    // so client has to come first.
    std::shared_ptr<AiHttpClient> client = AiHttpClient::create();
    std::shared_ptr<HttpTransport> transport = std::make_shared<ClientTransport>(client);
    std::shared_ptr<RecordingSleeper> sleeper = std::make_shared<RecordingSleeper>();
    brund::test::EnvLog log;
    FakeMessagesApi api;
    // Only the first turn is marked cached, and the system text is empty; both show up in the
    // expected body. The limit of 64 is the number that the truncation errors and log lines
    // repeat.
    const ChatRequest question{"", {{ChatRole::User, "ctx", true}, {ChatRole::Assistant, "ok", false}}, 64};
};

// A successful reply with a single text block; pass another stop to imitate a cut-off answer.
std::string text_reply(std::string_view text, std::string_view stop = "end_turn") {
    return brund::json::dump(
        brund::json::Value{{"content", {{{"type", "text"}, {"text", text}}}}, {"stop_reason", stop}});
}

TEST_F(AnthropicTest, SendsTheMessagesBodyWithItsHeaders) {
    api.answer({ScriptedHttpServer::reply(200, text_reply("hi"))});
    auto p = provider("claude-sonnet-4-5");
    EXPECT_EQ(p->display_name(), "claude-sonnet-4-5 (Anthropic API)");
    EXPECT_EQ(run(p->complete(question)), "hi");
    const auto sent = api.requests().back();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.target, "/v1/messages");
    EXPECT_EQ(sent.header("x-api-key"), "sk-test");
    EXPECT_EQ(sent.header("anthropic-version"), "2023-06-01");
    EXPECT_EQ(sent.header("content-type"), "application/json");
    // Compared as exact text, so member order counts: names are sorted at each level. Only the
    // cached turn carries cache_control, and the empty system text is still sent as a block.
    EXPECT_EQ(
        sent.body,
        R"({"max_tokens":64,"messages":[{"content":[{"cache_control":{"type":"ephemeral"},"text":"ctx","type":"text"}],)"
        R"("role":"user"},{"content":[{"text":"ok","type":"text"}],"role":"assistant"}],"model":"claude-sonnet-4-5",)"
        R"("system":[{"text":"","type":"text"}]})");

    // body() is called directly, so nothing is sent here. Giving a tool adds both its description
    // and a tool_choice that forces it by name; the empty turn list stays as an empty array.
    auto haiku = provider("claude-haiku-4-5-20251001");
    ToolSpec tool{"record", "Write it down", brund::json::Value{{"type", "object"}}};
    EXPECT_EQ(
        brund::json::dump(haiku->body({TextBlock{"S", false}}, {}, 10, tool)),
        R"({"max_tokens":10,"messages":[],"model":"claude-haiku-4-5-20251001","system":[{"text":"S","type":"text"}],)"
        R"("thinking":{"type":"disabled"},"tool_choice":{"name":"record","type":"tool"},)"
        R"("tools":[{"description":"Write it down","input_schema":{"type":"object"},"name":"record"}]})");

    // Thinking is switched off for the listed names that begin with "claude-haiku-", except the
    // exact name "claude-haiku-4-5". The final dash matters: "claude-haiku" without it is left
    // alone, while "claude-haiku-" already matches.
    const std::pair<const char*, bool> thinking[] = {
        {"claude-haiku-4-5", false}, {"claude-haiku-4-5-20251001", true},
        {"claude-haiku-5-5", true},  {"claude-haiku-", true},
        {"claude-haiku", false},     {"claude-opus-4", false}};
    for (const auto& [model, disabled] : thinking) {
        brund::json::Value body = brund::json::Value::object();
        provider(model)->apply_thinking(body);
        EXPECT_EQ(body.contains("thinking"), disabled) << model;
    }

    // An empty key must fail before anything goes out, in both the plain and the streaming call,
    // so the request count may not move.
    const std::size_t before = api.requests().size();
    EXPECT_EQ(run(provider("m", "")->complete(question)), std::unexpected(AiError::missing_api_key()));
    EXPECT_EQ(run(provider("m", "")->complete_stream(question, {})),
              std::unexpected(AiError::missing_api_key()));
    EXPECT_EQ(api.requests().size(), before);
    // The default key was used for the requests above, so this proves it did not leak into the
    // captured log.
    EXPECT_EQ(log.count("sk-test"), 0);
}

TEST_F(AnthropicTest, ReadsTheFirstTextBlockAndLogsUsageAndTruncation) {
    struct Case {
        std::string name;
        std::string body;
        AiResult<std::string> result;
        std::vector<std::string> log;
    };
    // The first text block decides, even when it is empty: "later" is not used and the result is
    // empty_response. A stop of max_tokens turns the text "par" into an error carrying the
    // request's limit, 64. A usage line is logged only when the reply has a usage member; a
    // counter that is missing or not a number counts as 0, so "x" gives cacheWrite=0 and a usage
    // of 7 gives zeros throughout. A null stop reason is logged as "?".
    const std::vector<Case> cases = {
        {"thinking then text",
         R"({"content":[{"type":"thinking","thinking":"hm"},{"type":"text","text":"Answer"}],"stop_reason":"end_turn",)"
         R"("usage":{"input_tokens":12,"output_tokens":3}})",
         std::string("Answer"),
         {"Anthropic usage: in=12 out=3 cacheRead=0 cacheWrite=0 stop=end_turn"}},
        {"first text empty",
         R"({"content":[{"type":"text","text":""},{"type":"text","text":"later"}]})",
         std::unexpected(AiError::empty_response()),
         {}},
        {"cut off",
         R"({"content":[{"type":"text","text":"par"}],"stop_reason":"max_tokens","usage":{"input_tokens":1,)"
         R"("output_tokens":64,"cache_read_input_tokens":5,"cache_creation_input_tokens":"x"}})",
         std::unexpected(AiError::truncated(64)),
         {"Anthropic usage: in=1 out=64 cacheRead=5 cacheWrite=0 stop=max_tokens",
          "Anthropic response truncated (stop_reason=max_tokens, maxTokens=64)"}},
        {"null stop",
         R"({"content":[{"type":"text","text":"x"}],"stop_reason":null,"usage":7})",
         std::string("x"),
         {"Anthropic usage: in=0 out=0 cacheRead=0 cacheWrite=0 stop=?"}},
        {"error object",
         R"({"type":"error","error":{"message":"no"}})",
         std::unexpected(AiError::empty_response()),
         {}},
    };
    for (const Case& c : cases) {
        // Each case lists its complete log, so lines from the case before would make it fail.
        log.clear();
        api.answer({ScriptedHttpServer::reply(200, c.body)});
        EXPECT_EQ(run(provider("m")->complete(question)), c.result) << c.name;
        EXPECT_EQ(log.messages(), c.log) << c.name;
    }
    // A reply cut off in the middle of its JSON is reported as InvalidJson, with the line of the
    // fault in the message.
    api.answer({ScriptedHttpServer::reply(200, "{\"content\": [")});
    auto broken = run(provider("m")->complete(question));
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind(), AiError::Kind::InvalidJson);
    EXPECT_NE(broken.error().message().find("line 1"), std::string::npos) << broken.error().message();
    // For an HTTP error the status and the body are passed on unchanged; the JSON in it is not
    // interpreted.
    api.answer(
        {ScriptedHttpServer::reply(401, R"({"type":"error","error":{"type":"authentication_error"}})")});
    EXPECT_EQ(
        run(provider("m")->complete(question)),
        std::unexpected(AiError::http(401, R"({"type":"error","error":{"type":"authentication_error"}})")));
}

TEST_F(AnthropicTest, AForcedToolAnswersWithItsInput) {
    const ToolSpec tool{"summary", "d", summary_json_schema()};
    struct Case {
        std::string body;
        AiResult<MessagesReply> result;
    };
    // The text block before the tool call is skipped and the tool's input comes back as JSON text
    // with sorted names, so {"b":1,"a":[]} reads {"a":[],"b":1}. With no tool call, the stop
    // reason decides: max_tokens gives an empty text flagged as truncated, otherwise the call
    // fails with empty_response.
    const Case cases[] = {
        {R"({"content":[{"type":"text","text":"x"},{"type":"tool_use","input":{"b":1,"a":[]}}]})",
         MessagesReply{R"({"a":[],"b":1})", false}},
        {R"({"content":[{"type":"tool_use","input":{}}],"stop_reason":"max_tokens"})",
         MessagesReply{"{}", true}},
        {R"({"content":[{"type":"text","text":"x"}],"stop_reason":"max_tokens"})", MessagesReply{"", true}},
        {R"({"content":[{"type":"text","text":"x"}]})", std::unexpected(AiError::empty_response())},
    };
    for (const Case& c : cases) {
        api.answer({ScriptedHttpServer::reply(200, c.body)});
        auto reply = run(provider("m")->messages({TextBlock{"S", false}}, {}, 100, tool));
        // Has to be an ASSERT: the lines below read the value or the error of both sides, which is
        // only valid when both are of the same kind.
        ASSERT_EQ(reply.has_value(), c.result.has_value()) << c.body;
        if (reply) {
            EXPECT_EQ(reply->text, c.result->text) << c.body;
            EXPECT_EQ(reply->truncated, c.result->truncated) << c.body;
        } else {
            EXPECT_EQ(reply.error(), c.result.error()) << c.body;
        }
    }
    // Without a tool the cut-off text comes with its flag.
    api.answer({ScriptedHttpServer::reply(200, text_reply("par", "max_tokens"))});
    // messages() leaves the cut-off to its caller as a flag, whereas complete() turns the same
    // stop reason into a truncated error.
    auto plain = run(provider("m")->messages({TextBlock{"S", false}}, {}, 100, std::nullopt));
    ASSERT_TRUE(plain) << plain.error().message();
    EXPECT_EQ(plain->text, "par");
    EXPECT_TRUE(plain->truncated);
}

// One server-sent event; the blank line at the end closes it.
std::string event(std::string_view type, std::string_view json) {
    return "event: " + std::string(type) + "\ndata: " + std::string(json) + "\n\n";
}
std::string text_delta(std::string_view text) {
    return event("content_block_delta",
                 brund::json::dump(brund::json::Value{{"type", "content_block_delta"},
                                                      {"delta", {{"type", "text_delta"}, {"text", text}}}}));
}

TEST_F(AnthropicTest, StreamsTextDeltasFromTheEvents) {
    const std::string start = event("message_start", R"({"type":"message_start","message":{"id":"m"}})");
    const std::string stop =
        event("message_delta", R"({"type":"message_delta","delta":{"stop_reason":"end_turn"}})");
    const std::string cut =
        event("message_delta", R"({"type":"message_delta","delta":{"stop_reason":"max_tokens"}})");
    struct Case {
        std::string name;
        std::vector<std::string> pieces;
        AiResult<std::string> result;
        std::vector<std::string> deltas;
    };
    // The first event line takes 27 bytes with its newline, so the cuts at 50 and 57 below both
    // fall inside the first data line. The reader has to join three pieces before it can parse
    // that line.
    const std::string two = text_delta("Hé") + text_delta("llo");
    // Comment lines, pings, [DONE] and data that is not valid JSON are passed over without ending
    // the stream. Lines may end in CRLF, and a last line without a line end is still read. Deltas
    // that arrived before an error or a cut-off have already reached the sink, so those cases
    // expect both pieces and a failure. A stream with no events succeeds with an empty text,
    // unlike an empty reply to complete(). The over-long line has no line end, so the limit must
    // act while it is still being collected.
    const std::vector<Case> cases = {
        {"split",
         {start, two.substr(0, 50), two.substr(50, 7), two.substr(57), ": ping\n",
          event("ping", R"({"type":"ping"})"), "data: [DONE]\n", "data: {broken\n", stop},
         std::string("Héllo"),
         {"Hé", "llo"}},
        {"crlf and last line",
         {"data: {\"delta\":{\"text\":\"a\"}}\r\n", "data: {\"delta\":{\"text\":\"b\"}}"},
         std::string("ab"),
         {"a", "b"}},
        {"error event",
         {text_delta("a"), event("error", R"({"type":"error","error":{"message":"Overloaded"}})")},
         std::unexpected(AiError::stream_error("Overloaded")),
         {"a"}},
        {"error without member",
         {event("error", R"({"type":"error"})")},
         std::unexpected(AiError::stream_error("unknown stream error")),
         {}},
        {"truncated",
         {text_delta("a"), text_delta("b"), cut},
         std::unexpected(AiError::truncated(64)),
         {"a", "b"}},
        {"empty", {}, std::string(), {}},
        {"line over the limit",
         {std::string(LineBuffer::default_max_line_bytes + 10, 'x')},
         std::unexpected(AiError::invalid_json("a streamed line is longer than 1 MiB")),
         {}},
    };
    for (const Case& c : cases) {
        log.clear();
        api.answer(
            {ScriptedHttpServer::streamed(200, c.pieces, {{"Content-Type", "text/event-stream"}}, 5ms)});
        std::vector<std::string> deltas;
        // Copies each piece into a string, because a string_view does not own its characters.
        DeltaSink sink = [&deltas](std::string_view piece) { deltas.emplace_back(piece); };
        EXPECT_EQ(run(provider("m")->complete_stream(question, sink)), c.result) << c.name;
        EXPECT_EQ(deltas, c.deltas) << c.name;
        const auto sent = api.requests().back();
        // Names are sorted in the body, which puts stream directly before system.
        EXPECT_NE(sent.body.find(R"("stream":true,"system")"), std::string::npos) << sent.body;
        EXPECT_EQ(sent.header("x-api-key"), "sk-test");
    }
    EXPECT_EQ(log.messages(), std::vector<std::string>{});
    api.answer({ScriptedHttpServer::streamed(200, {cut})});
    // An empty sink is allowed. The result is left unread here because only the log line matters.
    run(provider("m")->complete_stream(question, {}));
    EXPECT_EQ(log.count("Anthropic stream truncated (stop_reason=max_tokens, maxTokens=64)"), 1);
}

TEST_F(AnthropicTest, ARefusedStreamIsAskedAgainOnlyWhenBusy) {
    const Answer ok = ScriptedHttpServer::streamed(200, {text_delta("done")});
    struct Case {
        std::string name;
        std::vector<Answer> answers;
        AiResult<std::string> result;
        std::vector<double> waits;
        std::vector<std::string> log;
    };
    // Without a usable Retry-After the waits are 1 and then 2 seconds; a header of 2.5 replaces
    // the first wait, and 0 counts as not given. The 3 in "retry 1/3" covers the first attempt
    // too: three 503 answers cause two waits, and the third is returned with its own body. A 400
    // or 401 comes back at once and leaves ok in the queue.
    const std::vector<Case> cases = {
        {"busy once",
         {ScriptedHttpServer::reply(529, "overloaded"), ok},
         std::string("done"),
         {1.0},
         {"Anthropic stream HTTP 529 — retry 1/3"}},
        {"retry-after",
         {ScriptedHttpServer::reply(429, "", {{"Retry-After", "2.5"}}), ok},
         std::string("done"),
         {2.5},
         {"Anthropic stream HTTP 429 — retry 1/3"}},
        {"zero retry-after",
         {ScriptedHttpServer::reply(503, "", {{"Retry-After", "0"}}), ok},
         std::string("done"),
         {1.0},
         {"Anthropic stream HTTP 503 — retry 1/3"}},
        {"busy three times",
         {ScriptedHttpServer::reply(503, "one"), ScriptedHttpServer::reply(503, "two"),
          ScriptedHttpServer::reply(503, "three")},
         std::unexpected(AiError::http(503, "three")),
         {1.0, 2.0},
         {"Anthropic stream HTTP 503 — retry 1/3", "Anthropic stream HTTP 503 — retry 2/3"}},
        {"bad request",
         {ScriptedHttpServer::reply(400, "bad"), ok},
         std::unexpected(AiError::http(400, "bad")),
         {},
         {}},
        {"unauthorized",
         {ScriptedHttpServer::reply(401, "key"), ok},
         std::unexpected(AiError::http(401, "key")),
         {},
         {}},
    };
    for (const Case& c : cases) {
        log.clear();
        sleeper->waits.clear();
        api.answer(c.answers);
        EXPECT_EQ(run(provider("m")->complete_stream(question, {})), c.result) << c.name;
        EXPECT_EQ(sleeper->waits, c.waits) << c.name;
        EXPECT_EQ(log.messages(), c.log) << c.name;
    }

    // A stream that gets no answer is not repeated.
    int closed_port = 0;
    {
        // Lives only in this block: once it is destroyed nothing listens on its port, which makes
        // the connection below fail at once.
        ScriptedHttpServer gone(
            [](const ScriptedHttpServer::Received&) { return ScriptedHttpServer::reply(200, ""); });
        closed_port = gone.port();
    }
    sleeper->waits.clear();
    const std::string origin = "http://127.0.0.1:" + std::to_string(closed_port);
    // Built by hand because provider() always points at api. The expected error names only the
    // origin, without the path.
    AnthropicProvider offline("k", "m", transport, log.env, {origin + "/v1/messages", sleeper, client});
    EXPECT_EQ(
        run(offline.complete_stream(question, {})),
        std::unexpected(AiError::unreachable("the server", origin, "connection refused or host not found")));
    EXPECT_TRUE(sleeper->waits.empty());
}

}  // namespace
