/*
 * Tests OpenAiCompatProvider against a scripted server, and the stream-line parser and reasoning
 * stripper directly. The server tests compare request bodies byte for byte, then cover model
 * listing, whole answers, streams and refusals. Many cases turn on the `local_engine` flag: with
 * it the provider adds members to the request and insists on a proper finish and valid JSON, while
 * without it the same irregularities are tolerated. Each test sets the server's answers, blocks on
 * the provider's task and then reads the recorded requests.
 */
#include "brund-ai/openai_compat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

#include "ai_print.h"
#include "brund-ai/http.h"
#include "brund-json/json.h"
#include "brund-test/runtime.h"
#include "brund-test/scripted_http_server.h"

namespace {

using namespace brund::ai;
using namespace std::chrono_literals;
using brund::test::ScriptedHttpServer;
using Answer = ScriptedHttpServer::Answer;

// A stand-in server: the test sets what the next requests get.
class OpenAiServer {
public:
    OpenAiServer()
        : server_([this](const ScriptedHttpServer::Received& r) {
              std::lock_guard lock(mutex_);
              // Matches by suffix because the base address carries a /v1 path. Any other target
              // gets the chat answer.
              if (r.target.ends_with("/models")) return models_;
              return chat_;
          }) {}
    void chat(Answer answer) {
        std::lock_guard lock(mutex_);
        chat_ = std::move(answer);
    }
    void models(Answer answer) {
        std::lock_guard lock(mutex_);
        models_ = std::move(answer);
    }
    std::string base() const { return server_.url("/v1"); }
    std::vector<ScriptedHttpServer::Received> requests() const { return server_.requests(); }
    int count(std::string_view suffix) const {
        int n = 0;
        for (const auto& r : server_.requests()) n += r.target.ends_with(suffix) ? 1 : 0;
        return n;
    }

private:
    std::mutex mutex_;
    Answer chat_ = ScriptedHttpServer::reply(500, "");
    // Both answers start as an HTTP 500, so an unexpected model lookup or an answer left unset
    // does not look like success.
    Answer models_ = ScriptedHttpServer::reply(500, "");
    // Its handler uses the mutex and both answers, so it must be built after them and destroyed
    // before them.
    ScriptedHttpServer server_;
};

// The extra pair of braces around the object makes `choices` an array with one element, the shape
// the provider reads.
std::string completion(std::string_view content, std::string_view finish) {
    brund::json::Value reply = {
        {"choices",
         {{{"message", {{"role", "assistant"}, {"content", content}}}, {"finish_reason", finish}}}}};
    return brund::json::dump(reply);
}

class OpenAiCompatTest : public testing::Test {
protected:
    // The arguments are in another order than the constructor's, which takes base, key and model.
    // An empty base stands for the fake server.
    std::shared_ptr<OpenAiCompatProvider> provider(std::string model, std::string key = "",
                                                   std::string base = "") {
        return std::make_shared<OpenAiCompatProvider>(base.empty() ? server.base() : base, std::move(key),
                                                      std::move(model), transport, client);
    }
    template <class T>
    T run(brund::Task<T> task) {
        return runtime->block_on(std::move(task));
    }

    std::unique_ptr<brund::Runtime> runtime = brund::test::start_runtime(2, 4);
    std::shared_ptr<AiHttpClient> client = AiHttpClient::create();
    std::shared_ptr<HttpTransport> transport = std::make_shared<ClientTransport>(client);
    OpenAiServer server;
    // The limit of 1024 comes back in the truncated errors that later cases expect.
    const ChatRequest question{"S", {{ChatRole::User, "Q", true}}, 1024};
};

TEST_F(OpenAiCompatTest, WritesTheEngineAndTheServerBodiesExactly) {
    server.chat(ScriptedHttpServer::reply(200, completion("ok", "stop")));
    // The spaces around the model name must be gone in the request body and in the display name.
    auto engine = provider("  qwen3.5-2b-q4 ", "k3y");
    // The flag is what adds cache_prompt and chat_template_kwargs to the first body; the other two
    // requests lack them.
    engine->local_engine = true;
    // The setting is a float but is written as a double, so 0.2f appears in the body as
    // 0.20000000298023224.
    engine->temperature = 0.2f;
    engine->top_p = 0.9f;
    ASSERT_EQ(run(engine->complete(question)), "ok");

    auto plain = provider("m");
    // An empty system text is still sent as a message, while temperature and top_p, which are not
    // set here, are left out altogether.
    ChatRequest turns{"", {{ChatRole::User, "a", false}, {ChatRole::Assistant, "b", true}}, 7};
    ASSERT_EQ(run(plain->complete(turns)), "ok");

    auto formatted = provider("m");
    // JSON has no NaN, so a value that is set but not a number is written as null and not omitted.
    formatted->temperature = NAN;
    brund::json::Value format = {{"type", "json_schema"}, {"json_schema", {{"strict", true}, {"name", "x"}}}};
    ASSERT_EQ(run(formatted->complete_with_format(question, format)), "ok");

    const auto requests = server.requests();
    // Three completions make three requests: a provider with a model name does not ask for the
    // model list.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].target, "/v1/chat/completions");
    EXPECT_EQ(
        requests[0].body,
        R"({"cache_prompt":false,"chat_template_kwargs":{"enable_thinking":false},"max_tokens":1024,)"
        R"("messages":[{"content":"S","role":"system"},{"content":"Q","role":"user"}],"model":"qwen3.5-2b-q4",)"
        R"("stream":false,"temperature":0.20000000298023224,"top_p":0.8999999761581421})");
    EXPECT_EQ(requests[0].header("authorization"), "Bearer k3y");
    EXPECT_EQ(requests[1].body,
              R"({"max_tokens":7,"messages":[{"content":"","role":"system"},{"content":"a","role":"user"},)"
              R"({"content":"b","role":"assistant"}],"model":"m","stream":false})");
    // An empty key means no authorization header at all, not an empty bearer value.
    EXPECT_FALSE(requests[1].has_header("authorization"));
    EXPECT_EQ(
        requests[2].body,
        R"({"max_tokens":1024,"messages":[{"content":"S","role":"system"},{"content":"Q","role":"user"}],)"
        R"("model":"m","response_format":{"json_schema":{"name":"x","strict":true},"type":"json_schema"},)"
        R"("stream":false,"temperature":null})");
    EXPECT_EQ(engine->display_name(), "qwen3.5-2b-q4 (OpenAI-compatible)");
}

TEST_F(OpenAiCompatTest, ListsModelIdsAndMapsRefusals) {
    struct Case {
        Answer answer;
        AiResult<std::vector<std::string>> result;
    };
    const std::string long_text = std::string(100, 'a') + std::string(200, 'e') /* ASCII */;
    std::string accented;
    // Each `é` takes two bytes in UTF-8. The 600-byte refusal text must be cut to 240 characters,
    // which is 480 bytes, so a cut counted in bytes would fail this case.
    for (int i = 0; i < 300; ++i) accented += "é";
    std::string first_240;
    for (int i = 0; i < 240; ++i) first_240 += "é";
    // Entries without a string id are skipped and the server's order is kept. A reply without
    // `data` is an empty list and not an error, while a refusal carries its body text, or
    // `unknown` if the body is empty.
    const Case cases[] = {
        {ScriptedHttpServer::reply(200, R"({"data":[{"id":"a"},{"name":"x"},{"id":2},"s",{"id":"b"}]})"),
         std::vector<std::string>{"a", "b"}},
        {ScriptedHttpServer::reply(200, R"({"object":"list"})"), std::vector<std::string>{}},
        {ScriptedHttpServer::reply(401, "invalid key"), std::unexpected(AiError::api("invalid key"))},
        {ScriptedHttpServer::reply(500, ""), std::unexpected(AiError::api("unknown"))},
        {ScriptedHttpServer::reply(502, accented), std::unexpected(AiError::api(first_240))},
        {ScriptedHttpServer::reply(200, "{not json"), std::unexpected(AiError::parse())},
    };
    // One provider serves all the cases, so their differing results also show that the listing is
    // fetched anew on each call.
    auto listing = provider("m", "k");
    for (const Case& c : cases) {
        server.models(c.answer);
        EXPECT_EQ(run(listing->list_models()), c.result);
    }
    EXPECT_EQ(server.requests().back().target, "/v1/models");
    EXPECT_EQ(server.requests().back().header("authorization"), "Bearer k");
    // The scheme is rejected as a bad address, so this needs no server.
    EXPECT_EQ(run(provider("m", "", "ftp://h/v1")->list_models()), std::unexpected(AiError::bad_url()));
    // A full chat address is accepted too: the trailing slash and chat/completions are removed
    // before models is added.
    EXPECT_EQ(models_url("http://h/v1/chat/completions/"), "http://h/v1/models");
}

TEST_F(OpenAiCompatTest, AnEmptyModelIsAskedOfTheServerOnceForTheProvidersLife) {
    server.chat(ScriptedHttpServer::reply(200, completion("ok", "stop")));
    server.models(ScriptedHttpServer::reply(200, R"({"data":[{"id":"first"},{"id":"second"}]})"));
    // A name made only of spaces counts as empty, so the provider must ask the server. Until it
    // has, the display name is a general one.
    auto discovering = provider("  ");
    EXPECT_EQ(discovering->display_name(), "local model (OpenAI-compatible)");
    // Two requests at once still list once.
    auto a = runtime->spawn(discovering->complete(question));
    auto b = runtime->spawn(discovering->complete(question));
    EXPECT_EQ(a.get(), "ok");
    EXPECT_EQ(b.get(), "ok");
    // Counted after both futures are done. The second request has to wait for the first one's
    // lookup, or it would list the models again.
    EXPECT_EQ(server.count("/models"), 1);
    EXPECT_EQ(discovering->display_name(), "first (OpenAI-compatible)");

    // A failed lookup does not fail the completion: the request goes out with an empty model name.
    server.models(ScriptedHttpServer::reply(503, "down"));
    auto failing = provider("");
    ASSERT_EQ(run(failing->complete(question)), "ok");
    server.models(ScriptedHttpServer::reply(200, R"({"data":[{"id":"late"}]})"));
    ASSERT_EQ(run(failing->complete(question)), "ok");
    // One listing from the first provider and one from this one. The failure is remembered as
    // well, so the second completion does not ask again although the server would now answer
    // `late`.
    EXPECT_EQ(server.count("/models"), 2);
    for (const auto& r : server.requests()) {
        if (!r.target.ends_with("/chat/completions")) continue;
        auto body = brund::json::parse(r.body);
        ASSERT_TRUE(body);
        EXPECT_TRUE((*body)["model"] == "first" || (*body)["model"] == "") << r.body;
    }
    // The last request came after the list had recovered, yet its model is still empty.
    EXPECT_EQ(server.requests().back().body.find(R"("model":"")") != std::string::npos, true);
}

TEST_F(OpenAiCompatTest, WholeAnswersAreCheckedByFinishReason) {
    struct Case {
        std::string name;
        Answer answer;
        bool local_engine;
        AiResult<std::string> result;
    };
    // With the flag set only `stop` is accepted, so `tool_calls` and a missing reason both fail;
    // without it `tool_calls` passes, but `length` is still an error. The first case also shows
    // that leading reasoning and the blank lines after it are removed while the trailing space
    // stays.
    const Case cases[] = {
        {"stop", ScriptedHttpServer::reply(200, completion("<think>hm</think>\n\nAnswer ", "stop")), true,
         std::string("Answer ")},
        {"length", ScriptedHttpServer::reply(200, completion("cut", "length")), false,
         std::unexpected(AiError::truncated(1024))},
        {"tool calls, engine", ScriptedHttpServer::reply(200, completion("x", "tool_calls")), true,
         std::unexpected(AiError::stream_error("The local model did not finish its answer."))},
        {"tool calls, server", ScriptedHttpServer::reply(200, completion("x", "tool_calls")), false,
         std::string("x")},
        {"no finish reason, engine",
         ScriptedHttpServer::reply(200, R"({"choices":[{"message":{"content":"x"}}]})"), true,
         std::unexpected(AiError::stream_error("The local model did not finish its answer."))},
        {"null content", ScriptedHttpServer::reply(200, R"({"choices":[{"message":{"content":null}}]})"),
         false, std::unexpected(AiError::parse())},
        {"no choices", ScriptedHttpServer::reply(200, R"({"choices":[]})"), false,
         std::unexpected(AiError::parse())},
        {"not json", ScriptedHttpServer::reply(200, "<html>"), false, std::unexpected(AiError::parse())},
        {"refused", ScriptedHttpServer::reply(401, "invalid key"), false,
         std::unexpected(AiError::api("invalid key"))},
        {"empty refusal", ScriptedHttpServer::reply(500, ""), false,
         std::unexpected(AiError::api("unknown"))},
    };
    for (const Case& c : cases) {
        server.chat(c.answer);
        auto p = provider("m");
        p->local_engine = c.local_engine;
        EXPECT_EQ(run(p->complete(question)), c.result) << c.name;
    }
    // The scheme must be in lower case. The next check refuses plain HTTP to another computer with
    // an error of its own.
    EXPECT_EQ(run(provider("m", "", "HTTP://h/v1")->complete(question)), std::unexpected(AiError::bad_url()));
    EXPECT_EQ(run(provider("m", "", "http://10.1.2.3:8080/v1")->complete(question)),
              std::unexpected(AiError::backend_unavailable(std::string(remote_http_refused))));
}

// Ends with a single newline and no blank line after it, so the reader has to act on each data
// line by itself. The JSON must not contain a raw newline.
std::string sse_data(std::string_view json) {
    return "data: " + std::string(json) + "\n";
}
std::string delta(std::string_view text) {
    return sse_data(brund::json::dump(brund::json::Value{{"choices", {{{"delta", {{"content", text}}}}}}}));
}
// The delta member is present even without text, as an empty object, so a finish can come alone or
// together with a last piece.
std::string finish(std::string_view reason, std::string_view text = "") {
    brund::json::Value choice = {{"finish_reason", reason}, {"delta", brund::json::Value::object()}};
    if (!text.empty()) choice["delta"]["content"] = text;
    return sse_data(brund::json::dump(brund::json::Value{{"choices", {choice}}}));
}

TEST_F(OpenAiCompatTest, StreamsPiecesLineByLineAndEndsAsTheFlagSays) {
    struct Case {
        std::string name;
        std::vector<std::string> pieces;  // each one write
        bool local_engine;
        AiResult<std::string> result;
        std::vector<std::string> deltas;
    };
    // The cuts at bytes 20 and 33 both fall in the first event before its text begins, so the
    // start of that line must be kept until the rest arrives.
    const std::string split = delta("Hé") + delta("llo");
    // Only lines that begin with lower-case `data:` count, with or without a space after it, and
    // nothing after [DONE] is read. A `stop` does not end the reading, so `y` still follows `x`.
    // With `length` the reason is acted on before the text, so `b` is not delivered. An error
    // member ends the stream whatever its type, even null.
    const std::vector<Case> cases = {
        {"split json and character",
         {split.substr(0, 20), split.substr(20, 13), split.substr(33), finish("stop"), "data: [DONE]\n"},
         true,
         std::string("Héllo"),
         {"Hé", "llo"}},
        {"skipped lines",
         {": comment\n", "event: x\n", "id: 1\n", "\n", " data: {\"error\":1}\n", "DATA: [DONE]\n",
          "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\r\n",
          "data:{\"choices\":[{\"delta\":{\"content\":\"\"}}]}\n",
          "data: {\"choices\":[{\"delta\":{\"content\":null}}]}\n", "data:  [DONE]  \r\n", delta("never")},
         false,
         std::string("a"),
         {"a"}},
        {"stop with text then more",
         {finish("stop", "x"), delta("y"), "data: [DONE]\n"},
         true,
         std::string("xy"),
         {"x", "y"}},
        {"last line without end", {delta("a"), "data: [DONE]"}, false, std::string("a"), {"a"}},
        {"no finish, server", {delta("a")}, false, std::string("a"), {"a"}},
        {"no finish, engine",
         {delta("a"), "data: [DONE]\n"},
         true,
         std::unexpected(AiError::stream_error("The local model stream ended before completion.")),
         {"a"}},
        {"plain reply, server", {R"({"choices":[{"message":{"content":"x"}}]})"}, false, std::string(), {}},
        {"plain reply, engine",
         {R"({"choices":[{"message":{"content":"x"}}]})"},
         true,
         std::unexpected(AiError::stream_error("The local model stream ended before completion.")),
         {}},
        {"length",
         {delta("a"), finish("length", "b")},
         false,
         std::unexpected(AiError::truncated(1024)),
         {"a"}},
        {"error message",
         {delta("a"), sse_data(R"({"error":{"message":"overloaded"}})"), delta("b")},
         false,
         std::unexpected(AiError::stream_error("overloaded")),
         {"a"}},
        {"error text",
         {sse_data(R"({"error":"boom"})")},
         false,
         std::unexpected(AiError::stream_error("unknown stream error")),
         {}},
        {"error null",
         {sse_data(R"({"error":null})")},
         false,
         std::unexpected(AiError::stream_error("unknown stream error")),
         {}},
        {"broken json, server", {"data: {\"choices\n", delta("a")}, false, std::string("a"), {"a"}},
        {"broken json, engine",
         {"data: {\"choices\n", delta("a")},
         true,
         std::unexpected(AiError::parse()),
         {}},
        {"line over the limit",
         {std::string(LineBuffer::default_max_line_bytes + 10, 'x')},
         false,
         std::unexpected(AiError::parse()),
         {}},
    };
    for (const Case& c : cases) {
        server.chat(
            ScriptedHttpServer::streamed(200, c.pieces, {{"Content-Type", "text/event-stream"}}, 5ms));
        auto p = provider("m", "k");
        p->local_engine = c.local_engine;
        std::vector<std::string> deltas;
        DeltaSink sink = [&deltas](std::string_view piece) { deltas.emplace_back(piece); };
        EXPECT_EQ(run(p->complete_stream(question, sink)), c.result) << c.name;
        // Checked for failed streams too: pieces handed to the sink before an error are not taken
        // back.
        EXPECT_EQ(deltas, c.deltas) << c.name;
        const auto sent = server.requests().back();
        EXPECT_NE(sent.body.find(R"("stream":true)"), std::string::npos) << c.name;
        EXPECT_EQ(sent.header("authorization"), "Bearer k") << c.name;
    }
}

TEST_F(OpenAiCompatTest, RefusedStreamsCarryTheirBodyText) {
    struct Case {
        Answer answer;
        AiError error;
    };
    // The newlines of the refusal text are lost, so the two lines join as `busynow`. An empty body
    // gives the status number here, where a whole answer gives `unknown`. A body of one mebibyte
    // is cut to 240 characters.
    const Case cases[] = {
        {ScriptedHttpServer::reply(503, "busy\nnow\n"), AiError::api("busynow")},
        {ScriptedHttpServer::reply(500, ""), AiError::api("Status 500")},
        {ScriptedHttpServer::reply(400, std::string(1 << 20, 'x')), AiError::api(std::string(240, 'x'))},
    };
    for (const Case& c : cases) {
        server.chat(c.answer);
        EXPECT_EQ(run(provider("m")->complete_stream(question, {})), std::unexpected(c.error));
    }
    EXPECT_EQ(run(provider("m", "", "http://10.1.2.3/v1")->complete_stream(question, {})),
              std::unexpected(AiError::backend_unavailable(std::string(remote_http_refused))));
}

TEST(OpenAiStreamLine, TheEnginesAnswerIsBounded) {
    OpenAiStreamState state;
    state.local_engine = true;
    // Two halves fill the answer to exactly the limit, which must still be accepted; one byte more
    // must not.
    const std::string half(local_engine_answer_limit / 2, 'a');
    // The first line is passed without its newline and the second with it, since the parser has to
    // take both forms.
    EXPECT_EQ(openai_stream_line(state, delta(half).substr(0, delta(half).size() - 1)), StreamStep::Continue);
    EXPECT_EQ(openai_stream_line(state, delta(half)), StreamStep::Continue);
    EXPECT_EQ(state.answer.size(), local_engine_answer_limit);
    EXPECT_EQ(openai_stream_line(state, delta("b")), std::unexpected(AiError::parse()));
    // The refused piece must not have been appended.
    EXPECT_EQ(state.answer.size(), local_engine_answer_limit);
    // The bound belongs to the flag: the same full state takes more text once it is cleared.
    state.local_engine = false;
    EXPECT_EQ(openai_stream_line(state, delta("b")), StreamStep::Continue);
}

TEST(OpenAiStreamLine, ReadsOnlyTheMembersThatMatter) {
    struct Case {
        std::string line;
        AiResult<StreamStep> step;
        std::string answer;
        bool saw_stop;
    };
    // Of two `choices` members the last one wins, and only the first choice in it is read, so
    // `second` is ignored. An object with the key `0` is read like an array. Content that is not a
    // string adds nothing, an error message that is not a string becomes the general text, and
    // JSON that is not an object is passed over.
    const Case cases[] = {
        {R"(data: {"id":"x","choices":[{"index":0,"delta":{"role":"assistant","content":"a","extra":[1,{"b":null}]}}]})",
         StreamStep::Continue, "a", false},
        {R"(data: {"choices":[{"delta":{"content":"skip"}}],"choices":[{"delta":{"content":"last"}}]})",
         StreamStep::Continue, "last", false},
        {R"(data: {"choices":[{"delta":{}},{"delta":{"content":"second"}}]})", StreamStep::Continue, "",
         false},
        {R"(data: {"choices":{"0":{"finish_reason":"length"}}})", std::unexpected(AiError::truncated(9)), "",
         false},
        {R"(data: {"choices":[{"finish_reason":"stop","delta":{"content":"z"}}]})", StreamStep::Continue, "z",
         true},
        {R"(data: {"choices":[{"finish_reason":null,"delta":{"content":5}}]})", StreamStep::Continue, "",
         false},
        {R"(data: {"error":{"message":7}})", std::unexpected(AiError::stream_error("unknown stream error")),
         "", false},
        {R"(data: {"error":{"code":1,"message":"busy"}})", std::unexpected(AiError::stream_error("busy")), "",
         false},
        {R"(data: [1,2])", StreamStep::Continue, "", false},
        {"data:\t[DONE] \t", StreamStep::Stop, "", false},
        {"data: {\"choices\":[]} x", StreamStep::Continue, "", false},
    };
    for (const Case& c : cases) {
        OpenAiStreamState state;
        // Only reported, not enforced, by these cases: it is the 9 in the truncated error.
        state.max_tokens = 9;
        EXPECT_EQ(openai_stream_line(state, c.line), c.step) << c.line;
        EXPECT_EQ(state.answer, c.answer) << c.line;
        EXPECT_EQ(state.saw_stop, c.saw_stop) << c.line;
    }
    OpenAiStreamState strict;
    strict.local_engine = true;
    // The same line is skipped in the table above, where the flag is off; with it on, bytes after
    // the JSON value are an error.
    EXPECT_EQ(openai_stream_line(strict, "data: {\"choices\":[]} x"), std::unexpected(AiError::parse()));
}

// Several leading blocks are removed together with the white space around them, and a block that
// is never closed takes the rest of the text with it. Tags after the first real text, or in upper
// case, are left as they are, and so is white space at the end of an answer.
TEST(ThinkStrip, DropsOnlyLeadingReasoning) {
    const std::pair<std::string, std::string> cases[] = {
        {"<think>a</think>\n\nHello ", "Hello "},
        {" <think>a</think><think>b</think> Answer", "Answer"},
        {"<think>never closed", ""},
        {"Hello <think>x</think>", "Hello <think>x</think>"},
        {"<THINK>x</THINK>y", "<THINK>x</THINK>y"},
        {"  \n ", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(think_strip(in), out) << in;
}

}  // namespace
