/*
 * Drives an McpSession in two ways: handle_line takes one line and returns the reply, if there is
 * one, while serve reads lines from a descriptor and writes replies to another until the input
 * ends. A handler may call client_request in the middle of its work; the session then writes a
 * request of its own and reads on from the same input until the answer comes. Ids of these
 * requests count up from brund-1 within a session, and several tests write the client's answer in
 * advance by relying on that. Expected lines have their keys in alphabetical order.
 */
#include "brund-mcp/jsonrpc.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "brund-support/text.h"
#include "brund-support/unique_fd.h"
#include "brund-test/temp_dir.h"
#include "wire.h"

namespace brund::mcp {
namespace {

using namespace std::chrono_literals;
using brund::test::TempDir;
using json::Value;

using test::Wire;

// ping needs no entry here, since the session answers it itself. The transparent std::less<> lets
// a method be looked up without building a std::string key.
std::map<std::string, MethodHandler, std::less<>> no_methods() {
    return {};
}

TEST(JsonRpc, EachLineGetsTheProtocolsAnswer) {
    // These calls neither read nor write a descriptor, so -1 will do for both.
    McpSession session(-1, -1,
                       {{"echo", [](McpSession&, const Value& params) -> std::expected<Value, RpcError> {
                             // A request without "params" reaches the handler as null, and the
                             // handler's error becomes the reply's "error" object.
                             if (params.is_null())
                                 return std::unexpected(RpcError{-32602, "Invalid params: none"});
                             return params;
                         }}});
    struct Case {
        std::string line;
        std::optional<std::string> reply;
    };
    // An object with a method but no id is a notification and gets no reply, while "id":null
    // counts as an id and is answered. Ids come back with their JSON type, whatever it is, though
    // 1.50 is written as 1.5. In a batch only the entries that need a reply appear in the array:
    // the ping gives a result, the notification nothing, and 7 an error with a null id. If nothing
    // is left, there is no reply at all.
    const Case cases[] = {
        {"{}", std::nullopt},
        {R"({"id":1})", R"({"error":{"code":-32600,"message":"Invalid Request"},"id":1,"jsonrpc":"2.0"})"},
        {R"({"id":1,"method":5})",
         R"({"error":{"code":-32600,"message":"Invalid Request"},"id":1,"jsonrpc":"2.0"})"},
        {"42", R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})"},
        {"null", R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})"},
        {R"({"method":"ping"})", std::nullopt},
        {R"({"id":null,"method":"ping"})", R"({"id":null,"jsonrpc":"2.0","result":{}})"},
        {R"({"id":{"a":[true]},"method":"ping"})", R"({"id":{"a":[true]},"jsonrpc":"2.0","result":{}})"},
        {R"({"id":1.50,"method":"ping"})", R"({"id":1.5,"jsonrpc":"2.0","result":{}})"},
        {R"({"id":7,"method":"tools/Nope"})",
         R"({"error":{"code":-32601,"message":"Method not found: tools/Nope"},"id":7,"jsonrpc":"2.0"})"},
        {R"({"id":"x","method":"notifications/initialized"})",
         R"({"error":{"code":-32601,"message":"Method not found: notifications/initialized"},"id":"x","jsonrpc":"2.0"})"},
        {R"({"id":2,"method":"echo","params":{"b":"a/é"}})",
         R"({"id":2,"jsonrpc":"2.0","result":{"b":"a/é"}})"},
        {R"({"id":3,"method":"echo"})",
         R"({"error":{"code":-32602,"message":"Invalid params: none"},"id":3,"jsonrpc":"2.0"})"},
        {"[]", std::nullopt},
        {R"([{"method":"a"},{"method":"b"}])", std::nullopt},
        {R"([{"id":1,"method":"ping"},{"method":"n"},7])",
         R"([{"id":1,"jsonrpc":"2.0","result":{}},{"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"}])"},
        // A late answer of the client is a response: it is never answered.
        {R"({"id":"brund-1","result":{}})", std::nullopt},
        {R"({"id":"brund-1","error":{"code":1,"message":"x"}})", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(session.handle_line(c.line), c.reply) << c.line;

    // Text after a complete value is as wrong as a cut-off one, and 200 nested arrays exceed the
    // accepted depth. The id is null even for {"id":1} x, because nothing of a line that fails to
    // parse is used.
    for (std::string bad : {std::string("{} {}"), std::string("{\"id\":1} x"), std::string("{"),
                            std::string(200, '[') + std::string(200, ']')}) {
        auto reply = session.handle_line(bad);
        ASSERT_TRUE(reply);
        const Value value = json::parse(*reply).value();
        EXPECT_EQ(value["error"]["code"], -32700) << bad;
        EXPECT_TRUE(value["id"].is_null());
        EXPECT_TRUE(value["error"]["message"].get<std::string>().starts_with("Parse error: ")) << *reply;
    }
}

TEST(JsonRpc, ServeSkipsBlankLinesAndEndsAtTheEndOfInput) {
    // Lines may end in \r\n, those holding only spaces, tabs or a carriage return are skipped, and
    // the last request is answered although no newline follows it.
    Wire wire("\n   \r\n{\"id\":1,\"method\":\"ping\"}\r\n\t\n{\"id\":2,\"method\":\"ping\"}");
    McpSession session(wire.in.get(), wire.out.get(), no_methods());
    ASSERT_TRUE(session.serve());
    EXPECT_EQ(wire.output(),
              "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
}

TEST(JsonRpc, InvalidUtf8EndsTheSessionWithAnError) {
    // The byte 0xff never occurs in UTF-8. The first reply is already out when the second line
    // fails, and the ping after it stays unanswered.
    Wire wire("{\"id\":1,\"method\":\"ping\"}\n{\"id\":\"\xff\"}\n{\"id\":2,\"method\":\"ping\"}\n");
    McpSession session(wire.in.get(), wire.out.get(), no_methods());
    auto served = session.serve();
    ASSERT_FALSE(served);
    EXPECT_EQ(served.error().message(), "stream did not contain valid UTF-8");
    EXPECT_EQ(wire.output(), "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
}

// Text from outside (a file name, a library's message) may hold bytes that
// are no UTF-8; what goes out on the wire is always UTF-8, never those bytes.
TEST(JsonRpc, EveryLineWrittenIsUtf8WhateverTheHandlersGave) {
    // 0xc3 opens a two-byte character, but a quote follows; the quote must survive and still be
    // escaped. The last three bytes encode a surrogate, which UTF-8 forbids.
    const std::string broken = "A\xff\xc3\"B\xed\xa0\x80";
    auto methods = std::map<std::string, MethodHandler, std::less<>>{
        {"echo",
         [&](McpSession& s, const Value&) -> std::expected<Value, RpcError> {
             s.client_request("elicitation/create", Value{{"message", broken}});
             return Value{{broken, broken}};
         }},
        {"fail", [&](McpSession&, const Value&) -> std::expected<Value, RpcError> {
             return std::unexpected(RpcError{-32602, "Invalid params: " + broken});
         }}};
    // The second line answers the request that the echo handler sends, so the waiting handler
    // consumes it. Three lines go out: that request, the result of echo and the error of fail.
    Wire wire(
        "{\"id\":1,\"method\":\"echo\"}\n{\"id\":\"brund-1\",\"result\":{}}\n{\"id\":2,\"method\":\"fail\"}"
        "\n");
    McpSession session(wire.in.get(), wire.out.get(), methods);
    ASSERT_TRUE(session.serve());
    const std::string out = wire.output();
    EXPECT_TRUE(is_utf8(out)) << out;
    std::vector<Value> lines;
    for (std::size_t start = 0; start < out.size();) {
        const auto end = out.find('\n', start);
        auto line = json::parse(std::string_view(out).substr(start, end - start));
        ASSERT_TRUE(line) << out;
        lines.push_back(std::move(*line));
        start = end + 1;
    }
    ASSERT_EQ(lines.size(), 3u) << out;
    // Each bad byte becomes one U+FFFD: two for 0xff and 0xc3, then three for the surrogate's
    // bytes. Keys are repaired the same way as values.
    const std::string shown = "A\uFFFD\uFFFD\"B\uFFFD\uFFFD\uFFFD";
    EXPECT_EQ(lines[0]["params"]["message"], shown);
    EXPECT_EQ(lines[1]["result"], (Value{{shown, shown}}));
    EXPECT_EQ(lines[2]["error"]["message"], "Invalid params: " + shown);
    EXPECT_TRUE(is_utf8(*session.handle_line("{\"id\":3,\"method\":\"fail\"}")));
}

// Replies go out in pieces, long texts escaped in slices: what is written
// must be the line handle_line gives, whatever falls on a slice's edge.
TEST(JsonRpc, ServedRepliesAreTheLinesOfHandleLine) {
    // The phrase is 33 bytes long and 8192 leaves a remainder of 8, so successive multiples of 8
    // KiB fall at offsets 8, 16, 24, 32, 7 and so on, meeting escapes and multi-byte characters at
    // different places.
    std::string mixed;
    while (mixed.size() < 200 * 1024) mixed += "Ana said \"ok\" \\ then\n\x01 caf\xc3\xa9 \xe6\x9d\xb1 ";
    std::string edges(3 * 8 * 1024, 'a');
    // The quote is the last byte of the first 8 KiB. The second three-byte character starts at
    // 16383 and so has one byte before the 16 KiB mark and two after it; checking each side alone
    // would take it for broken text.
    edges[8 * 1024 - 1] = '"';
    edges.replace(8 * 1024 + 100, 3, "\xe6\x9d\xb1");
    edges.replace(2 * 8 * 1024 - 1, 3, "\xe6\x9d\xb1");
    edges[2 * 8 * 1024 + 7] = '\xff';
    std::string broken = mixed;
    // Offset 8192 is a space in the phrase with a quote behind it, so the 0xc3 put there stays
    // without its second byte.
    broken[8 * 1024] = '\xc3';
    broken[100 * 1024] = '\xff';
    const std::vector<Value> cases = {
        Value{{"content", Value::array({Value{{"text", mixed}, {"type", "text"}}})}, {"isError", false}},
        Value{{"text", edges}},
        Value::array({broken, Value{{std::string(9000, 'k') + "\xff", broken}}, 1.5, nullptr, true}),
        Value{{"short", "x\xffy"}, {"n", -3}},
    };
    // The params are an index into the cases, which lets a short request fetch a huge reply.
    auto methods = std::map<std::string, MethodHandler, std::less<>>{
        {"big", [&](McpSession&, const Value& params) -> std::expected<Value, RpcError> {
             return cases.at(params.get<std::size_t>());
         }}};
    std::string input;
    for (std::size_t i = 0; i < cases.size(); ++i)
        input += R"({"id":)" + std::to_string(i) + R"(,"method":"big","params":)" + std::to_string(i) + "}\n";
    // A batch must come out as one array on one line, even with large results inside.
    input += R"([{"id":"a","method":"big","params":0},{"id":"b","method":"big","params":2}])"
             "\n";
    Wire wire(input);
    McpSession session(wire.in.get(), wire.out.get(), methods);
    ASSERT_TRUE(session.serve());
    std::string expected;
    for (std::size_t start = 0; start < input.size();) {
        const auto end = input.find('\n', start);
        expected += session.handle_line(std::string_view(input).substr(start, end - start)).value() + "\n";
        start = end + 1;
    }
    const std::string out = wire.output();
    // The size shows that the large texts really went out; two equal but short error replies would
    // not pass.
    EXPECT_GT(out.size(), 600u * 1024);
    EXPECT_TRUE(out == expected) << "served " << out.size() << " bytes, handle_line " << expected.size();
}

TEST(JsonRpc, HugeLineIsAParseErrorAndTheNextLineIsServed) {
    // The line is valid JSON, so only its length can make it fail. Its remainder has to be dropped
    // up to the newline, or the ping behind it would be lost.
    Wire wire("[\"" + std::string(max_line_bytes + 10, 'a') + "\"]\n{\"id\":2,\"method\":\"ping\"}\n");
    McpSession session(wire.in.get(), wire.out.get(), no_methods());
    ASSERT_TRUE(session.serve());
    const std::string out = wire.output();
    EXPECT_TRUE(out.starts_with(R"({"error":{"code":-32700,"message":"Parse error: line longer than )"))
        << out.substr(0, 200);
    EXPECT_TRUE(out.ends_with("{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{}}\n"));
}

TEST(JsonRpc, WaitingForTheClientAnswersPingsAndKeepsTheRestInOrder) {
    std::optional<Value> answer;
    auto methods = std::map<std::string, MethodHandler, std::less<>>{
        {"tools/call", [&](McpSession& s, const Value&) -> std::expected<Value, RpcError> {
             answer = s.client_request("elicitation/create", Value{{"message", "ok?"}});
             return Value{{"answered", answer.has_value()}};
         }}};
    // The handler waits for brund-1 while these lines arrive. The ping is answered at once;
    // tools/list and the line that is no JSON are kept until the handler has returned. The answers
    // to brund-0 and to the number 1, the cancellation of brund-7 and the progress notification do
    // not match the wait and must not end it.
    const std::string input =
        "{\"id\":1,\"method\":\"tools/call\"}\n"
        "{\"id\":9,\"method\":\"ping\"}\n"
        "{\"id\":10,\"method\":\"tools/list\"}\n"
        "not json\n"
        "{\"id\":\"brund-0\",\"result\":{\"action\":\"decline\"}}\n"
        "{\"id\":1,\"result\":{\"action\":\"decline\"}}\n"
        "{\"method\":\"notifications/cancelled\",\"params\":{\"requestId\":\"brund-7\"}}\n"
        "{\"method\":\"notifications/progress\"}\n"
        "{\"id\":\"brund-1\",\"result\":{\"action\":\"accept\"}}\n";
    Wire wire(input);
    McpSession session(wire.in.get(), wire.out.get(), methods);
    ASSERT_TRUE(session.serve());
    EXPECT_EQ(answer, (Value{{"action", "accept"}}));
    const std::string expected =
        "{\"id\":\"brund-1\",\"jsonrpc\":\"2.0\",\"method\":\"elicitation/"
        "create\",\"params\":{\"message\":\"ok?\"}}\n"
        "{\"id\":9,\"jsonrpc\":\"2.0\",\"result\":{}}\n"
        "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{\"answered\":true}}\n"
        "{\"error\":{\"code\":-32601,\"message\":\"Method not found: "
        "tools/list\"},\"id\":10,\"jsonrpc\":\"2.0\"}\n";
    const std::string out = wire.output();
    ASSERT_TRUE(out.starts_with(expected)) << out;
    // The four expected lines hold no -32700, so the parse error comes after them, in its place
    // behind tools/list.
    EXPECT_NE(out.find("\"code\":-32700"), std::string::npos) << out;
}

TEST(JsonRpc, OnlyTheCancellationOfThisRequestOrTheTimeLimitEndsAWait) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    // The write end stays open for the whole test, so the session never sees an end of input that
    // could end a wait by itself.
    UniqueFd read_end(pipe_fds[0]), write_end(pipe_fds[1]);
    TempDir dir;
    UniqueFd out(::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    McpSession session(read_end.get(), out.get(), no_methods());

    // It is written before the request exists, which works because the first request is bound to
    // be brund-1 and the pipe holds the line until it is read.
    const std::string cancel_mine =
        "{\"method\":\"notifications/cancelled\",\"params\":{\"requestId\":\"brund-1\"}}\n";
    ASSERT_EQ(::write(write_end.get(), cancel_mine.data(), cancel_mine.size()),
              static_cast<ssize_t>(cancel_mine.size()));
    EXPECT_EQ(session.client_request("roots/list", Value::object(), 5s), std::nullopt);

    // A silent client: the wait ends at its limit, the input stays open.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(session.client_request("roots/list", Value::object(), 200ms), std::nullopt);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 200ms);
    EXPECT_LT(waited, 5s);
    // The timed-out request was brund-2, so the next is brund-3: neither a cancellation nor a
    // timeout gives an id back. The session remains usable after both.
    const std::string late = "{\"id\":\"brund-3\",\"result\":{\"roots\":[]}}\n";
    ASSERT_EQ(::write(write_end.get(), late.data(), late.size()), static_cast<ssize_t>(late.size()));
    EXPECT_EQ(session.client_request("roots/list", Value::object(), 5s), (Value{{"roots", Value::array()}}));
}

}  // namespace
}  // namespace brund::mcp
