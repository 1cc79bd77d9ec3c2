// The runtime's side of the local AI protocol: requests read by the strict
// rules, replies and errors written byte for byte, frames on a socket.
#include <gtest/gtest.h>

#include <asio/connect.hpp>
#include <cmath>
#include <limits>
#include <thread>

#include "brund-ai/local_frames.h"
#include "brund-ai/protocol.h"
#include "brund-test/case_name.h"
#include "brund-test/runtime.h"
#include "integration/stand_in_runtime.h"

namespace {

using namespace brund::ai;

// The length matters: the frame tests count on a ping envelope of exactly 128 bytes, 64 of them
// from here.
const std::string token(64, 'a');

// The action is spliced in as it stands, so a caller can pass broken or repeated members that
// write_envelope could not produce.
std::string envelope_with(std::string_view action) {
    return R"({"version":"brund-ai/1.3.0","token":")" + token + R"(","action":)" + std::string(action) + "}";
}

// The turn leaves out cached on purpose; KeepsWhatTheRequestSays relies on it being read as false.
const std::string request = R"({"system":"s","turns":[{"role":"user","content":"hi"}],"max_tokens":256})";

// The extra text follows the request directly, so it must begin with a comma or be empty. Empty
// leaves out stream, which makes the envelope invalid.
std::string generate_with(std::string_view extra) {
    return envelope_with(R"({"type":"generate","client":"norv","model":"m","request":)" + request +
                         std::string(extra) + "}");
}

struct EnvelopeCase {
    const char* label;
    // An owned string, because most bodies are put together at run time and a plain pointer would
    // outlive them.
    std::string body;
    bool accepted;
};

void PrintTo(const EnvelopeCase& c, std::ostream* os) {
    *os << c.label;
}

class EnvelopeReading : public testing::TestWithParam<EnvelopeCase> {};

// Strictness depends on the place. An unknown member is refused in the envelope and in an embed
// action, but skipped in a ping, in the request and in a turn. A known member given twice is
// refused in the envelope and in embed. The type may come last, and may not repeat.
TEST_P(EnvelopeReading, FollowsTheStrictRules) {
    const auto& c = GetParam();
    const auto envelope = read_envelope(c.body);
    // Only acceptance is compared here; the two plain tests after the table look at the values.
    EXPECT_EQ(envelope.has_value(), c.accepted) << c.body;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EnvelopeReading,
    testing::Values(
        EnvelopeCase{"ping", envelope_with(R"({"type":"ping"})"), true},
        EnvelopeCase{"ping with repeated extra members", envelope_with(R"({"x":1,"type":"ping","x":[2]})"),
                     true},
        EnvelopeCase{"type last",
                     envelope_with(R"({"client":"c","model":"m","inputs":["a"],"type":"embed"})"), true},
        EnvelopeCase{"type twice", envelope_with(R"({"type":"ping","type":"ping"})"), false},
        EnvelopeCase{"type in capitals", envelope_with(R"({"type":"Ping"})"), false},
        EnvelopeCase{"type not a string", envelope_with(R"({"type":1})"), false},
        EnvelopeCase{"type missing", envelope_with(R"({"client":"c"})"), false},
        EnvelopeCase{"envelope member unknown",
                     R"({"version":"brund-ai/1.3.0","token":"t","action":{"type":"ping"},"x":1})", false},
        EnvelopeCase{"envelope member twice",
                     R"({"version":"a","version":"brund-ai/1.3.0","token":"t","action":{"type":"ping"}})",
                     false},
        EnvelopeCase{"token null", R"({"version":"brund-ai/1.3.0","token":null,"action":{"type":"ping"}})",
                     false},
        EnvelopeCase{"token missing", R"({"version":"brund-ai/1.3.0","action":{"type":"ping"}})", false},
        EnvelopeCase{"embed member unknown",
                     envelope_with(R"({"type":"embed","client":"c","model":"m","inputs":[],"x":1})"), false},
        EnvelopeCase{"embed member twice",
                     envelope_with(R"({"type":"embed","client":"c","client":"c","model":"m","inputs":[]})"),
                     false},
        EnvelopeCase{"embed input not a string",
                     envelope_with(R"({"type":"embed","client":"c","model":"m","inputs":[1]})"), false},
        EnvelopeCase{"generate without schema", generate_with(R"(,"stream":false)"), true},
        EnvelopeCase{"generate without stream", generate_with(""), false},
        EnvelopeCase{"stream null", generate_with(R"(,"stream":null)"), false},
        EnvelopeCase{
            "max_tokens largest",
            envelope_with(
                R"({"type":"generate","client":"c","model":"m","request":{"system":"","turns":[],"max_tokens":4294967295},"stream":true})"),
            true},
        EnvelopeCase{
            "max_tokens past 32 bits",
            envelope_with(
                R"({"type":"generate","client":"c","model":"m","request":{"system":"","turns":[],"max_tokens":4294967296},"stream":true})"),
            false},
        EnvelopeCase{
            "max_tokens negative",
            envelope_with(
                R"({"type":"generate","client":"c","model":"m","request":{"system":"","turns":[],"max_tokens":-1},"stream":true})"),
            false},
        EnvelopeCase{
            "max_tokens fractional",
            envelope_with(
                R"({"type":"generate","client":"c","model":"m","request":{"system":"","turns":[],"max_tokens":256.0},"stream":true})"),
            false},
        EnvelopeCase{
            "request member unknown",
            envelope_with(
                R"({"type":"generate","client":"c","model":"m","request":{"system":"","turns":[{"role":"user","content":"x","extra":{}}],"max_tokens":1,"extra":[1]},"stream":true})"),
            true},
        EnvelopeCase{
            "role system",
            envelope_with(
                R"({"type":"generate","client":"c","model":"m","request":{"system":"","turns":[{"role":"system","content":"x"}],"max_tokens":1},"stream":true})"),
            false},
        EnvelopeCase{
            "cached null",
            envelope_with(
                R"({"type":"generate","client":"c","model":"m","request":{"system":"","turns":[{"role":"user","content":"x","cached":null}],"max_tokens":1},"stream":true})"),
            false},
        EnvelopeCase{"trailing white space", envelope_with(R"({"type":"ping"})") + " \n\t\r", true},
        EnvelopeCase{"a second document", envelope_with(R"({"type":"ping"})") + "{}", false},
        EnvelopeCase{"trailing comma",
                     R"({"version":"brund-ai/1.3.0","token":"t","action":{"type":"ping"},})", false},
        EnvelopeCase{"byte order mark", "\xEF\xBB\xBF" + envelope_with(R"({"type":"ping"})"), false},
        EnvelopeCase{
            "nesting past 127 levels",
            generate_with(R"(,"stream":true,"schema":)" + std::string(126, '[') + std::string(126, ']')),
            false},
        EnvelopeCase{
            "nesting of 127 levels",
            generate_with(R"(,"stream":true,"schema":)" + std::string(125, '[') + std::string(125, ']')),
            true}));

// The rows above run under the suite name Cases/EnvelopeReading, so this plain test can share the
// word without mixing two fixtures in one suite.
TEST(EnvelopeReading, KeepsWhatTheRequestSays) {
    const auto envelope = read_envelope(generate_with(R"(,"schema":{"b":1,"a":2,"a":3},"stream":true)"));
    ASSERT_TRUE(envelope) << envelope.error();
    EXPECT_EQ(envelope->token, token);
    const auto& generate = std::get<GenerateAction>(envelope->action);
    EXPECT_EQ(generate.client, "norv");
    EXPECT_TRUE(generate.stream);
    EXPECT_EQ(generate.request.max_tokens, 256u);
    ASSERT_EQ(generate.request.turns.size(), 1u);
    // A missing cached means false, while an explicit null is refused by the "cached null" row.
    EXPECT_FALSE(generate.request.turns[0].cached);
    ASSERT_TRUE(generate.schema);
    // Sorted members, the last of a repeated one.
    EXPECT_EQ(generate.schema->dump(), R"({"a":3,"b":1})");

    // A null schema reads as no schema. That has to hold because write_envelope writes null when
    // none is set.
    const auto with_null = read_envelope(generate_with(R"(,"schema":null,"stream":true)"));
    ASSERT_TRUE(with_null);
    EXPECT_FALSE(std::get<GenerateAction>(with_null->action).schema);
}

// A round trip through both halves of the protocol: if writer and reader drift apart on a name or
// a default, this fails even when their own tests still agree with themselves.
TEST(EnvelopeReading, ReadsWhatTheClientWrites) {
    Envelope sent;
    sent.token = token;
    GenerateAction generate;
    generate.client = "norv";
    generate.model = "qwen3.5-2b-q4";
    generate.request.system = "sys";
    generate.request.turns = {{ChatRole::User, "q", true}, {ChatRole::Assistant, "a", false}};
    generate.request.max_tokens = 512;
    generate.schema = brund::json::Value::parse(R"({"type":"object"})");
    generate.stream = true;
    sent.action = generate;
    const auto read = read_envelope(write_envelope(sent));
    ASSERT_TRUE(read) << read.error();
    const auto& back = std::get<GenerateAction>(read->action);
    // Compares the system text, the turns and max_tokens in one step through the request's own
    // equality.
    EXPECT_EQ(back.request, generate.request);
    EXPECT_EQ(back.schema, generate.schema);
    EXPECT_EQ(back.model, generate.model);
}

struct RuntimeReplyCase {
    const char* label;
    Reply reply;
    std::string json;
    // The embedded row sets it to false, because its nan goes out as null.
    bool client_reads = true;  // false where the client refuses the values
};

void PrintTo(const RuntimeReplyCase& c, std::ostream* os) {
    *os << c.label;
}

class ReplyWriting : public testing::TestWithParam<RuntimeReplyCase> {};

TEST_P(ReplyWriting, IsExact) {
    const auto& c = GetParam();
    // Compared as text and not as parsed JSON, so member order, escapes and number format are all
    // fixed.
    EXPECT_EQ(write_reply(c.reply), c.json);
    // The client reads back what the runtime writes.
    if (c.client_reads) {
        EXPECT_TRUE(read_reply(c.json)) << c.json;
    }
}

// JSON has no form for this value, so the embedded row expects null in its place.
const float nan = std::numeric_limits<float>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplyWriting,
    testing::Values(
        RuntimeReplyCase{"invalid request", FailedReply{AiError::parse()},
                         R"({"type":"failed","error":"Parse"})"},
        RuntimeReplyCase{
            "unauthorized",
            FailedReply{AiError::backend_unavailable("Unauthorized or incompatible local runtime request.")},
            R"({"type":"failed","error":{"BackendUnavailable":"Unauthorized or incompatible local runtime request."}})"},
        RuntimeReplyCase{"ready", ReadyReply{"brund-ai/1.3.0", "llama-x"},
                         R"({"type":"ready","version":"brund-ai/1.3.0","engine":"llama-x"})"},
        RuntimeReplyCase{"truncated", FailedReply{AiError::truncated(512)},
                         R"({"type":"failed","error":{"Truncated":{"max_tokens":512}}})"},
        RuntimeReplyCase{"http", FailedReply{AiError::http(503, "")},
                         R"({"type":"failed","error":{"Http":{"status":503,"body":""}}})"},
        RuntimeReplyCase{"negative status", FailedReply{AiError::http(-1, "x")},
                         R"({"type":"failed","error":{"Http":{"status":-1,"body":"x"}}})"},
        RuntimeReplyCase{
            "unreachable", FailedReply{AiError::unreachable("a", "b", "c")},
            R"({"type":"failed","error":{"Unreachable":{"service":"a","url":"b","detail":"c"}}})"},
        RuntimeReplyCase{"timed out", FailedReply{AiError::timed_out()},
                         R"({"type":"failed","error":"TimedOut"})"},
        RuntimeReplyCase{
            "escapes", DeltaReply{"\"\\\n\x01\xC3\xA9/\x7F\x1B\b\f\t\r"},
            "{\"type\":\"delta\",\"text\":\"\\\"\\\\\\n\\u0001\xC3\xA9/\x7F\\u001b\\b\\f\\t\\r\"}"},
        RuntimeReplyCase{"complete", CompleteReply{"Hello world."},
                         R"({"type":"complete","text":"Hello world."})"},
        RuntimeReplyCase{"embedded", EmbeddedReply{{{0.25f, -1.0f, 0.0f}, {1e-7f, nan, 12.5f}}},
                         R"({"type":"embedded","vectors":[[0.25,-1.0,0.0],[1e-7,null,12.5]]})", false}),
    [](const auto& info) { return brund::test::case_name(info.index, info.param.label); });

struct FloatCase {
    float value;
    const char* text;
};

// The digits are the fewest that give back the same float, so 0.1f is "0.1" and not the longer
// text of its value as a double. 1e12 is still written out in full while 1.5e13 takes an exponent,
// with a plus sign. On the small side 0.000001 stays plain and 1e-7 does not. Negative zero keeps
// its sign, and infinity becomes null.
TEST(ReplyWriting, WritesSinglePrecisionShortest) {
    const FloatCase cases[] = {
        {1000.0f, "1000.0"},
        {0.000001f, "0.000001"},
        {1e-7f, "1e-7"},
        {1.5e13f, "1.5e+13"},
        {3.4028235e38f, "3.4028235e+38"},
        {-0.0f, "-0.0"},
        {0.1f, "0.1"},
        {1e12f, "1000000000000.0"},
        {std::numeric_limits<float>::infinity(), "null"},
        {-2.5e-9f, "-2.5e-9"},
    };
    for (const auto& c : cases) {
        // A fresh string for each value, since append_reply_float adds to what is already there.
        std::string out;
        append_reply_float(out, c.value);
        EXPECT_EQ(out, c.text) << c.text;
    }
}

TEST(ReplyFrames, RefuseABodyPastTheLimit) {
    // The text alone fills the limit, so the JSON around it pushes the body over.
    EXPECT_EQ(encode_reply_frame(CompleteReply{std::string(max_frame_bytes, 'x')}),
              std::unexpected(AiError::parse()));
    // Exactly at the limit still goes.
    const std::string overhead = R"({"type":"complete","text":""})";
    // The empty reply takes 29 bytes, and an x needs no escape, so the body comes to exactly
    // max_frame_bytes.
    const auto at_limit =
        encode_reply_frame(CompleteReply{std::string(max_frame_bytes - overhead.size(), 'x')});
    ASSERT_TRUE(at_limit);
    // The prefix is the body length in four bytes, highest first: 0x00100000 is 1048576. It does
    // not count itself. The explicit 4 is needed because the literal begins with a zero byte.
    EXPECT_EQ(at_limit->substr(0, 4), std::string("\x00\x10\x00\x00", 4));
}

// What read_envelope_frame gives for a peer that sends `bytes` and closes.
std::expected<Envelope, AiError> envelope_from_peer(std::string bytes) {
    std::uint16_t port = 0;
    // The socket listens before the thread starts, so the connection can be made even if accept
    // has not been reached yet.
    const int listener = brund::ai::test::listen_loopback(port);
    // Captures by reference, which is why the thread must be joined before this function returns.
    std::thread peer([&] {
        const int fd = ::accept(listener, nullptr, nullptr);
        brund::ai::test::send_all(fd, bytes);
        ::shutdown(fd, SHUT_WR);
        char ignored;
        // Keeps the descriptor open until the reader has closed its side. Both the end of the
        // stream and an error give a value that is not above zero, so a reader that gives up early
        // ends the loop too.
        while (::recv(fd, &ignored, 1, 0) > 0) {
        }
        ::close(fd);
    });
    auto runtime = brund::test::start_runtime(1, 1);
    // The port is a parameter because a coroutine copies its parameters into its frame, whereas a
    // capture would stay in the temporary lambda.
    auto result = runtime->block_on([](std::uint16_t at) -> brund::Task<std::expected<Envelope, AiError>> {
        asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
        const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), at);
        co_await socket.async_connect(endpoint, asio::use_awaitable);
        co_return co_await read_envelope_frame(socket);
    }(port));
    // The reader's socket is gone by now, which lets the peer's receive loop finish.
    peer.join();
    ::close(listener);
    return result;
}

// Highest byte first, so 128 gives 00 00 00 80. The braces make a string of exactly four
// characters, zero bytes included.
std::string length_prefix(std::uint32_t n) {
    return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
            static_cast<char>(n)};
}

TEST(EnvelopeFrames, ReadOneFrameWithinTheLimits) {
    const std::string ping = envelope_with(R"({"type":"ping"})");
    // Ties the hand-written prefix of 128 further down to the real size of the ping.
    ASSERT_EQ(ping.size(), 128u);
    EXPECT_TRUE(envelope_from_peer(brund::ai::test::frame_of(ping)));
    // A full-size body: the ping padded with white space.
    const std::string full = ping + std::string(max_frame_bytes - ping.size(), ' ');
    EXPECT_TRUE(envelope_from_peer(brund::ai::test::frame_of(full)));
    // Only the 128 bytes of the ping follow this prefix. Had the reader tried to take the promised
    // body, the result would be the early end of file seen below; a Parse error means the length
    // was refused first.
    EXPECT_EQ(envelope_from_peer(length_prefix(max_frame_bytes + 1) + ping),
              std::unexpected(AiError::parse()));
    EXPECT_EQ(envelope_from_peer(length_prefix(0)), std::unexpected(AiError::parse()));
    // Two bytes of a four-byte prefix, then the end. The length is given because both bytes are
    // zero.
    const auto short_header = envelope_from_peer(std::string("\x00\x00", 2));
    ASSERT_FALSE(short_header);
    EXPECT_EQ(short_header.error().kind(), AiError::Kind::Io);
    EXPECT_FALSE(envelope_from_peer(""));
    // Promises 128 bytes and delivers 64, so the body breaks off midway and the result is an Io
    // error, not a Parse error.
    EXPECT_EQ(envelope_from_peer(length_prefix(128) + ping.substr(0, 64)),
              std::unexpected(AiError::io("early eof")));
    // A complete frame whose body has one character too many: the transport succeeds and the
    // reading of the JSON refuses it.
    EXPECT_EQ(envelope_from_peer(brund::ai::test::frame_of(ping + "x")), std::unexpected(AiError::parse()));
}

}  // namespace
