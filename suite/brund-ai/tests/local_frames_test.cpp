/*
 * Checks length-prefixed framing in both directions. The reading cases run each byte string
 * through a real loopback socket and through the in-memory decoder and expect the same outcome;
 * the writing tests check the size limit and that a large frame arrives whole. In the socket tests
 * a thread plays the peer with blocking calls while a coroutine on a small runtime does the work,
 * and the thread is joined before the outcome is examined.
 */
#include "brund-ai/local_frames.h"

#include <gtest/gtest.h>

#include <asio/connect.hpp>
#include <thread>

#include "brund-test/case_name.h"
#include "brund-test/runtime.h"
#include "integration/stand_in_runtime.h"

namespace {

using namespace brund::ai;
using brund::ai::test::frame_of;

// Builds the four-byte length, highest byte first: 1 << 20 is 0x00100000 and gives 00 10 00 00.
std::string prefix(std::uint32_t n) {
    return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
            static_cast<char>(n)};
}

// What read_frame gives for a peer that sends `bytes` and closes.
std::expected<Reply, AiError> read_from_peer(std::string bytes) {
    std::uint16_t port = 0;
    const int listener = brund::ai::test::listen_loopback(port);
    std::thread peer([&] {
        const int fd = ::accept(listener, nullptr, nullptr);
        brund::ai::test::send_all(fd, bytes);
        ::shutdown(fd, SHUT_WR);
        // The half-close gives the reader its end of file; this loop then waits until the reader's
        // own socket is closed, which makes recv return 0, or reset, which makes it negative.
        char ignored;
        while (::recv(fd, &ignored, 1, 0) > 0) {
        }
        ::close(fd);
    });
    auto runtime = brund::test::start_runtime(1, 1);
    auto result =
        runtime->block_on([](std::uint16_t at) -> brund::Task<std::optional<std::expected<Reply, AiError>>> {
            asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
            const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), at);
            co_await socket.async_connect(endpoint, asio::use_awaitable);
            co_return co_await read_frame(socket);
        }(port));
    // Returns only once the coroutine's socket is gone, as that is what ends the peer's recv loop.
    peer.join();
    ::close(listener);
    return std::move(*result);
}

struct FrameCase {
    const char* label;
    std::string bytes;
    std::expected<std::size_t, AiError> reply;  // the Reply's alternative
};

// GoogleTest finds this overload by argument type, so a failure prints the label and not a body of
// a mebibyte.
void PrintTo(const FrameCase& c, std::ostream* os) {
    *os << c.label;
}

const std::string complete = R"({"type":"complete","text":"hi"})";
// Spaces after the value keep the JSON valid, so length alone decides the outcome. `body_size`
// must be at least the 31 bytes of `complete`, or the unsigned subtraction wraps.
std::string padded(std::size_t body_size) {
    return complete + std::string(body_size - complete.size(), ' ');
}

class FrameReading : public testing::TestWithParam<FrameCase> {};

TEST_P(FrameReading, FromAStreamAndFromBytesAlike) {
    auto from_stream = read_from_peer(GetParam().bytes);
    auto from_bytes = decode_frame(GetParam().bytes);
    for (const auto* result : {&from_stream, &from_bytes}) {
        if (GetParam().reply) {
            ASSERT_TRUE(*result) << result->error().message();
            EXPECT_EQ((*result)->index(), *GetParam().reply);
        } else {
            ASSERT_FALSE(*result);
            EXPECT_EQ(result->error(), GetParam().reply.error());
        }
    }
}

// Running out in the body is a different error from running out in the prefix: prefix(40) promises
// 40 bytes and 31 follow. The NUL bytes need an explicit length, since a plain literal would stop
// at the first.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameReading,
    testing::Values(
        FrameCase{"ready, type last, unknown key",
                  frame_of(R"({"version":"brund-ai/1.3.0","engine":"e","seq":1,"type":"ready"})"), 0},
        FrameCase{"white space after the value", frame_of(complete + " \t\r\n"), 2},
        FrameCase{"other bytes after the value", frame_of(complete + " x"),
                  std::unexpected(AiError::parse())},
        FrameCase{"not a Reply", frame_of(R"({"type":"Ready","version":"v","engine":"e"})"),
                  std::unexpected(AiError::parse())},
        FrameCase{"largest body", prefix(1 << 20) + padded(1 << 20), 2},
        FrameCase{"one byte too long", prefix((1 << 20) + 1) + padded((1 << 20) + 1),
                  std::unexpected(AiError::parse())},
        FrameCase{"empty body", prefix(0) + complete, std::unexpected(AiError::parse())},
        FrameCase{"ends inside the prefix", std::string("\0\0", 2),
                  std::unexpected(AiError::io("unexpected end of file"))},
        FrameCase{"ends before any byte", "", std::unexpected(AiError::io("unexpected end of file"))},
        FrameCase{"ends inside the body", prefix(40) + complete, std::unexpected(AiError::io("early eof"))}),
    [](const auto& info) { return brund::test::case_name(info.index, info.param.label); });

// A ping envelope whose body has exactly `size` bytes.
Envelope ping_of_size(std::size_t size) {
    Envelope envelope;
    envelope.action = PingAction{};
    // Measures the envelope before the token is filled, then adds one `t` for each missing byte; a
    // letter needs no JSON escape, so one character is one byte.
    envelope.token = std::string(size - write_envelope(envelope).size(), 't');
    return envelope;
}

TEST(FrameWriting, TakesABodyOfOneMebibyteAndNoMore) {
    auto largest = encode_frame(ping_of_size(1 << 20));
    ASSERT_TRUE(largest);
    EXPECT_EQ(largest->size(), 4u + (1 << 20));
    EXPECT_EQ(largest->substr(0, 4), prefix(1 << 20));
    EXPECT_EQ(encode_frame(ping_of_size((1 << 20) + 1)), std::unexpected(AiError::parse()));
}

TEST(FrameWriting, SendsTheWholeFrameOnTheSocket) {
    std::uint16_t port = 0;
    const int listener = brund::ai::test::listen_loopback(port);
    std::optional<std::string> received;
    std::thread peer([&] {
        const int fd = ::accept(listener, nullptr, nullptr);
        received = brund::ai::test::receive_frame(fd);
        ::close(fd);
    });
    Envelope envelope = ping_of_size(300'000);
    auto runtime = brund::test::start_runtime(1, 1);
    auto written = runtime->block_on(
        [](std::uint16_t at, Envelope sent) -> brund::Task<std::optional<std::expected<void, AiError>>> {
            asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
            const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), at);
            co_await socket.async_connect(endpoint, asio::use_awaitable);
            co_return co_await write_frame(socket, sent);
        }(port, envelope));
    // The peer thread writes `received` without a lock, so it may be read only after this join.
    peer.join();
    ::close(listener);
    ASSERT_TRUE(*written);
    EXPECT_EQ(received, write_envelope(envelope));
}

}  // namespace
