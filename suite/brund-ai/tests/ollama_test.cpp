/*
 * Runs OllamaProvider against a scripted HTTP server and checks the requests it sends and how it
 * maps replies, streams and failures to results. A completion first asks /api/tags whether the
 * model is installed and only then posts to /api/chat, so a test sets one or both answers before
 * it runs a task. The fake keeps the two answers under a mutex because its handler reads them
 * while a test may be replacing them. The fixture blocks on each task, so the recorded requests
 * can be inspected as soon as it returns.
 */
#include "brund-ai/ollama.h"

#include <gtest/gtest.h>

#include <mutex>

#include "ai_print.h"
#include "brund-json/json.h"
#include "brund-test/runtime.h"
#include "brund-test/scripted_http_server.h"

namespace {

using namespace brund::ai;
using namespace std::chrono_literals;
using brund::test::ScriptedHttpServer;
using Answer = ScriptedHttpServer::Answer;

// Speaks api/tags and api/chat as the test sets them.
class FakeOllama {
public:
    FakeOllama()
        : server_([this](const ScriptedHttpServer::Received& r) {
              // The answer is copied out while the lock is held. Any target other than /api/tags
              // gets the chat answer.
              std::lock_guard lock(mutex_);
              return r.target == "/api/tags" ? tags_ : chat_;
          }) {}
    void tags(Answer answer) {
        std::lock_guard lock(mutex_);
        tags_ = std::move(answer);
    }
    void chat(Answer answer) {
        std::lock_guard lock(mutex_);
        chat_ = std::move(answer);
    }
    std::string base() const { return server_.origin(); }
    std::vector<ScriptedHttpServer::Received> requests() const { return server_.requests(); }
    // Compares the whole target, so a doubled slash from a badly joined base would not be counted.
    int count(std::string_view target) const {
        int n = 0;
        for (const auto& r : server_.requests()) n += r.target == target ? 1 : 0;
        return n;
    }

private:
    std::mutex mutex_;
    // Lets `llama3` (through its latest tag) and `qwen:8b` pass the model check in tests that set
    // no tags.
    Answer tags_ =
        ScriptedHttpServer::reply(200, R"({"models":[{"name":"llama3:latest"},{"name":"qwen:8b"}]})");
    // A test that forgets to set a chat answer gets an HTTP error and not a plausible reply.
    Answer chat_ = ScriptedHttpServer::reply(500, "");
    // Declared last so that the mutex and answers exist before the handler can run, and are
    // destroyed after the server.
    ScriptedHttpServer server_;
};

// Goes through the JSON writer so that `content` is escaped. `done` is true in each reply, so the
// stream cases with two such lines also show that it does not end the reading.
std::string chat_reply(std::string_view content) {
    return brund::json::dump(
        brund::json::Value{{"message", {{"role", "assistant"}, {"content", content}}}, {"done", true}});
}
std::string line(std::string_view content) {
    return chat_reply(content) + "\n";
}

class OllamaTest : public testing::Test {
protected:
    // The extra slashes on the fake's address check that the provider trims them: the tests expect
    // targets such as /api/tags exactly.
    std::shared_ptr<OllamaProvider> provider(std::string model, std::string base = "") {
        return std::make_shared<OllamaProvider>(std::move(model), base.empty() ? ollama.base() + "///" : base,
                                                transport, client);
    }
    template <class T>
    T run(brund::Task<T> task) {
        return runtime->block_on(std::move(task));
    }

    std::unique_ptr<brund::Runtime> runtime = brund::test::start_runtime(2, 4);
    std::shared_ptr<AiHttpClient> client = AiHttpClient::create();
    std::shared_ptr<HttpTransport> transport = std::make_shared<ClientTransport>(client);
    FakeOllama ollama;
    // The empty system text and the limit of 0 are edge values: both still appear in the request
    // body, as an empty system message and as num_predict 0.
    const ChatRequest question{"", {{ChatRole::User, "Q", true}, {ChatRole::Assistant, "A", false}}, 0};
};

TEST_F(OllamaTest, ChecksTheModelThenSendsTheChatBody) {
    ollama.chat(ScriptedHttpServer::reply(200, chat_reply("hello")));
    auto p = provider("llama3");
    EXPECT_EQ(p->display_name(), "llama3 (Ollama)");
    EXPECT_EQ(run(p->complete(question)), "hello");
    EXPECT_EQ(run(p->complete_json(question, summary_json_schema())), "hello");

    const auto requests = ollama.requests();
    // Two completions make four requests, because the model check is repeated for each and not
    // remembered.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].target, "/api/tags");
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[1].target, "/api/chat");
    EXPECT_EQ(requests[1].header("content-type"), "application/json");
    const std::string body =
        R"({"messages":[{"content":"","role":"system"},{"content":"Q","role":"user"},{"content":"A","role":"assistant"}],)"
        R"("model":"llama3","options":{"num_ctx":8192,"num_predict":0},"stream":false,"think":false})";
    EXPECT_EQ(requests[1].body, body);
    // The JSON variant was given a schema, yet its body equals the plain one: no format member is
    // sent.
    EXPECT_EQ(requests[3].body, body);

    // With no token limit num_predict is left out, whereas a limit of 0 is written. A schema
    // passed here directly does become the format member.
    EXPECT_EQ(brund::json::dump(p->chat_body(brund::json::Value::array(), true,
                                             brund::json::Value{{"type", "object"}}, std::nullopt)),
              R"({"format":{"type":"object"},"messages":[],"model":"llama3","options":{"num_ctx":8192},)"
              R"("stream":true,"think":false})");
}

// The match goes one way only: a wanted `A` accepts an installed `A:latest`, but a wanted
// `A:latest` does not accept an installed `A`. Other tags must be equal in full.
TEST(OllamaModels, AnUntaggedModelMatchesItsLatestTag) {
    const std::vector<std::string> names = {"A:latest", "B:8b"};
    EXPECT_TRUE(ollama_model_installed(names, "A"));
    EXPECT_FALSE(ollama_model_installed(names, "A:8b"));
    EXPECT_TRUE(ollama_model_installed(names, "B:8b"));
    EXPECT_FALSE(ollama_model_installed(names, "B"));
    EXPECT_FALSE(ollama_model_installed({"A"}, "A:latest"));
    EXPECT_FALSE(ollama_model_installed({}, "A"));
}

TEST_F(OllamaTest, ListsNamesSortedOnceAndRefusesAMissingModel) {
    // Entries without a string name are skipped and the second `b` is dropped. The order is by
    // byte value, so `B` (0x42) comes before `a:1` (0x61).
    ollama.tags(ScriptedHttpServer::reply(
        200,
        R"({"models":[{"name":"b"},{"name":"B"},{"model":"x"},{"name":3},"s",{"name":"b"},{"name":"a:1"}]})"));
    EXPECT_EQ(run(provider("m")->list_models()), (std::vector<std::string>{"B", "a:1", "b"}));

    struct Case {
        Answer tags;
        AiError error;
    };
    const Case cases[] = {
        {ScriptedHttpServer::reply(200, R"({"models":{}})"), AiError::model_unavailable("m")},
        {ScriptedHttpServer::reply(200, R"({})"), AiError::model_unavailable("m")},
        {ScriptedHttpServer::reply(503, "busy"), AiError::http(503, "busy")},
    };
    // Whole and streamed completions share the model check, so both must fail alike. The empty
    // sink is enough here because no text arrives.
    for (const Case& c : cases) {
        ollama.tags(c.tags);
        EXPECT_EQ(run(provider("m")->complete(question)), std::unexpected(c.error));
        EXPECT_EQ(run(provider("m")->complete_stream(question, {})), std::unexpected(c.error));
    }
    ollama.tags(ScriptedHttpServer::reply(200, "{oops"));
    auto broken = run(provider("m")->list_models());
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind(), AiError::Kind::InvalidJson);
    // The fake is new for each test, so this covers each completion tried above: a failed check
    // must stop before the chat request.
    EXPECT_EQ(ollama.count("/api/chat"), 0);

    // Plain HTTP to another computer fails at the model check: nothing leaves.
    EXPECT_EQ(run(provider("m", "http://192.168.1.5:11434")->complete_stream(question, {})),
              std::unexpected(AiError::backend_unavailable(std::string(remote_http_refused))));
}

TEST_F(OllamaTest, WholeAnswersNeedAMessageContent) {
    struct Case {
        Answer chat;
        AiResult<std::string> result;
    };
    // A single space counts as an answer and only an empty string is an empty response. An error
    // member in a 200 reply is not read here; it surfaces as missing content.
    const Case cases[] = {
        {ScriptedHttpServer::reply(200, chat_reply(" ")), std::string(" ")},
        {ScriptedHttpServer::reply(200, chat_reply("")), std::unexpected(AiError::empty_response())},
        {ScriptedHttpServer::reply(200, R"({"error":"model crashed"})"),
         std::unexpected(AiError::invalid_json("missing message.content"))},
        {ScriptedHttpServer::reply(200, R"({"message":{"content":5}})"),
         std::unexpected(AiError::invalid_json("missing message.content"))},
        {ScriptedHttpServer::reply(404, "no such model"),
         std::unexpected(AiError::http(404, "no such model"))},
    };
    for (const Case& c : cases) {
        ollama.chat(c.chat);
        EXPECT_EQ(run(provider("qwen:8b")->complete(question)), c.result);
    }
}

TEST_F(OllamaTest, StreamsOneObjectPerLine) {
    struct Case {
        std::string name;
        std::vector<std::string> pieces;
        AiResult<std::string> result;
        std::vector<std::string> deltas;
    };
    // The first line is 62 bytes with its newline, so the cuts at 10 and 40 both fall inside it;
    // the last piece holds its rest and the whole second line.
    const std::string split = line("caf\xc3\xa9") + line("!");
    // 0xC3 opens a two-byte character, but the next piece begins with 0xFF, which cannot continue
    // it. Each of the two bytes becomes its own U+FFFD.
    const std::string bad_utf8 = R"({"message":{"content":"a)"
                                 "\xc3";
    // Blank lines, lines that are not JSON and empty contents give no delta, and a last line
    // without a newline is still read. Only an error that is a string ends the stream; an error
    // object is passed over. An empty stream succeeds with an empty string, unlike an empty whole
    // answer.
    const std::vector<Case> cases = {
        {"split",
         {split.substr(0, 10), split.substr(10, 30), split.substr(40)},
         std::string("café!"),
         {"café", "!"}},
        {"skipped lines",
         {"\n", "not json\n",
          R"({"done":true})"
          "\n",
          line(""), chat_reply("end")},
         std::string("end"),
         {"end"}},
        {"crlf", {chat_reply("a") + "\r\n" + chat_reply("b") + "\r\n"}, std::string("ab"), {"a", "b"}},
        {"invalid utf-8 split",
         {bad_utf8, "\xff\"}}\n"},
         std::string("a\xef\xbf\xbd\xef\xbf\xbd"),
         {"a\xef\xbf\xbd\xef\xbf\xbd"}},
        {"error after pieces",
         {line("a"),
          R"({"error":"out of memory"})"
          "\n",
          line("b")},
         std::unexpected(AiError::stream_error("out of memory")),
         {"a"}},
        {"error of another type",
         {R"({"error":{"x":1}})"
          "\n",
          line("a")},
         std::string("a"),
         {"a"}},
        {"nothing", {}, std::string(), {}},
    };
    for (const Case& c : cases) {
        ollama.chat(
            ScriptedHttpServer::streamed(200, c.pieces, {{"Content-Type", "application/x-ndjson"}}, 5ms));
        std::vector<std::string> deltas;
        // The sink gets a view, so the piece is copied into a string that outlives the call.
        DeltaSink sink = [&deltas](std::string_view piece) { deltas.emplace_back(piece); };
        EXPECT_EQ(run(provider("llama3")->complete_stream(question, sink)), c.result) << c.name;
        EXPECT_EQ(deltas, c.deltas) << c.name;
        // The last request is the chat one, since the model check goes first.
        EXPECT_NE(ollama.requests().back().body.find(R"("stream":true)"), std::string::npos);
    }
}

TEST_F(OllamaTest, RefusedAndBrokenStreams) {
    ollama.chat(ScriptedHttpServer::reply(500, ""));
    EXPECT_EQ(run(provider("llama3")->complete_stream(question, {})),
              std::unexpected(AiError::http(500, "streaming request failed")));
    ollama.chat(ScriptedHttpServer::reply(400, "bad \xff request"));
    EXPECT_EQ(run(provider("llama3")->complete_stream(question, {})),
              std::unexpected(AiError::http(400, "bad \xef\xbf\xbd request")));

    // The header promises 5000 bytes and far fewer arrive, so the body breaks off. The piece
    // already read still reaches the sink before the call fails.
    ollama.chat(ScriptedHttpServer::streamed(200, {line("a")}, {{"Content-Length", "5000"}}));
    std::vector<std::string> deltas;
    DeltaSink sink = [&deltas](std::string_view piece) { deltas.emplace_back(piece); };
    EXPECT_EQ(run(provider("llama3")->complete_stream(question, sink)),
              std::unexpected(AiError::unreachable("Ollama", ollama.base(), "network request failed")));
    EXPECT_EQ(deltas, std::vector<std::string>{"a"});

    // No newline comes within the line limit, so the line buffer must give up; the failure is
    // reported as invalid JSON.
    ollama.chat(
        ScriptedHttpServer::streamed(200, {std::string(LineBuffer::default_max_line_bytes + 10, 'x')}));
    auto long_line = run(provider("llama3")->complete_stream(question, {}));
    ASSERT_FALSE(long_line);
    EXPECT_EQ(long_line.error().kind(), AiError::Kind::InvalidJson);
}

}  // namespace
