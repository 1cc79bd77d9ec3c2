/*
 * Turns envelopes and replies into length-prefixed frames and back, both in memory and over a TCP
 * socket. A frame is a four-byte big-endian body length followed by the body. Encoding goes
 * through frame_with, and the socket writers send the finished frame; the readers check the length
 * with frame_body_length before taking the body, then hand it to the matching decoder. Envelopes
 * travel one way and replies the other, so one side uses write_frame with read_frame and its peer
 * read_envelope_frame with write_reply_frame.
 */
#include "brund-ai/local_frames.h"

#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/write.hpp>

#include "brund-support/io_error.h"
#include "brund-support/try.h"

namespace brund::ai {

namespace {

// 300 is 0x0000012C and becomes the bytes 00 00 01 2C. frame_body_length is the inverse, so the
// two must change together.
std::array<unsigned char, 4> big_endian(std::uint32_t n) {
    return {static_cast<unsigned char>(n >> 24), static_cast<unsigned char>(n >> 16),
            static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
}

// Runs the serialiser and puts the length in front. Its standard exceptions become a parse error,
// and the size is checked before it is narrowed to 32 bits for the prefix.
template <typename Write>
std::expected<std::string, AiError> frame_with(Write write) {
    std::string body;
    try {
        body = write();
    } catch (const std::exception&) {
        return std::unexpected(AiError::parse());
    }
    if (body.size() > max_frame_bytes) return std::unexpected(AiError::parse());
    const auto prefix = big_endian(static_cast<std::uint32_t>(body.size()));
    std::string frame;
    frame.reserve(prefix.size() + body.size());
    frame.append(reinterpret_cast<const char*>(prefix.data()), prefix.size());
    frame.append(body);
    return frame;
}

// Takes the frame by value because asio only borrows the buffer, which has to live until the write
// completes. The socket is a reference that the caller keeps alive.
Task<std::expected<void, AiError>> write_whole(asio::ip::tcp::socket& socket, std::string frame) {
    std::error_code error;
    const std::size_t written = co_await asio::async_write(socket, asio::buffer(frame),
                                                           asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return std::unexpected(socket_error(error));
    if (written != frame.size()) co_return std::unexpected(AiError::io("write zero"));
    co_return std::expected<void, AiError>{};
}

// Takes exactly one frame and leaves later bytes in the socket. A stream that ends within the
// prefix and one that ends within the body give different texts.
Task<std::expected<std::string, AiError>> read_body(asio::ip::tcp::socket& socket) {
    std::array<unsigned char, 4> prefix{};
    std::error_code error;
    co_await asio::async_read(socket, asio::buffer(prefix), asio::redirect_error(asio::use_awaitable, error));
    if (error == asio::error::eof) co_return std::unexpected(AiError::io("unexpected end of file"));
    if (error) co_return std::unexpected(socket_error(error));
    // Checked before the body is allocated, so a bad prefix cannot cause an allocation above
    // max_frame_bytes.
    const auto length = frame_body_length(prefix);
    if (!length) co_return std::unexpected(length.error());
    // Exactly the announced size, zero-filled, taken once.
    std::string body(*length, '\0');
    co_await asio::async_read(socket, asio::buffer(body), asio::redirect_error(asio::use_awaitable, error));
    if (error == asio::error::eof) co_return std::unexpected(AiError::io("early eof"));
    if (error) co_return std::unexpected(socket_error(error));
    co_return body;
}

}  // namespace

std::expected<std::string, AiError> encode_frame(const Envelope& envelope) {
    return frame_with([&] { return write_envelope(envelope); });
}

std::expected<std::string, AiError> encode_reply_frame(const Reply& reply) {
    return frame_with([&] { return write_reply(reply); });
}

// The reader's own error is dropped for a plain parse error.
std::expected<Envelope, AiError> decode_envelope_body(std::string_view body) {
    auto envelope = read_envelope(body);
    if (!envelope) return std::unexpected(AiError::parse());
    return std::move(*envelope);
}

// Zero and anything above max_frame_bytes are refused. Bytes are widened to unsigned 32 bits
// before shifting, because 0x80 or more shifted by 24 would not fit a signed int.
std::expected<std::uint32_t, AiError> frame_body_length(const std::array<unsigned char, 4>& prefix) {
    const std::uint32_t n = (std::uint32_t{prefix[0]} << 24) | (std::uint32_t{prefix[1]} << 16) |
                            (std::uint32_t{prefix[2]} << 8) | std::uint32_t{prefix[3]};
    if (n == 0 || n > max_frame_bytes) return std::unexpected(AiError::parse());
    return n;
}

std::expected<Reply, AiError> decode_reply_body(std::string_view body) {
    auto reply = read_reply(body);
    if (!reply) return std::unexpected(AiError::parse());
    return std::move(*reply);
}

namespace {

// Takes the first frame's body out of bytes in memory and ignores what follows. 00 00 00 02 and
// then "okx" gives length 2 with three bytes present, so "ok" is returned. The result is a view
// into `bytes` and lives no longer than that storage.
std::expected<std::string_view, AiError> first_frame_body(std::string_view bytes) {
    if (bytes.size() < 4) return std::unexpected(AiError::io("unexpected end of file"));
    std::array<unsigned char, 4> prefix{};
    for (std::size_t i = 0; i < prefix.size(); ++i) prefix[i] = static_cast<unsigned char>(bytes[i]);
    const std::uint32_t n = BRUND_TRY(frame_body_length(prefix));
    // The size is at least 4 here, so the subtraction cannot wrap around.
    if (bytes.size() - 4 < n) return std::unexpected(AiError::io("early eof"));
    return bytes.substr(4, n);
}

}  // namespace

std::expected<Reply, AiError> decode_frame(std::string_view bytes) {
    return decode_reply_body(BRUND_TRY(first_frame_body(bytes)));
}

std::expected<Envelope, AiError> decode_envelope_frame(std::string_view bytes) {
    return decode_envelope_body(BRUND_TRY(first_frame_body(bytes)));
}

// System codes are errno values and get IoError's wording. Asio's own codes, such as end of file,
// are not errno values and keep their category's message.
AiError socket_error(const std::error_code& error) {
    if (error.category() == std::system_category() || error.category() == asio::error::get_system_category())
        return AiError::io(IoError::from_errno(error.value()).display_text());
    return AiError::io(error.message());
}

// Encoding ends before the first byte goes out, so a failure there leaves the stream as it was.
Task<std::expected<void, AiError>> write_frame(asio::ip::tcp::socket& socket, const Envelope& envelope) {
    auto frame = encode_frame(envelope);
    if (!frame) co_return std::unexpected(std::move(frame.error()));
    co_return co_await write_whole(socket, std::move(*frame));
}

// A body that arrives whole but cannot be parsed has already been consumed; a further read starts
// at the next frame.
Task<std::expected<Reply, AiError>> read_frame(asio::ip::tcp::socket& socket) {
    auto body = co_await read_body(socket);
    if (!body) co_return std::unexpected(std::move(body.error()));
    co_return decode_reply_body(*body);
}

Task<std::expected<void, AiError>> write_reply_frame(asio::ip::tcp::socket& socket, const Reply& reply) {
    auto frame = encode_reply_frame(reply);
    if (!frame) co_return std::unexpected(std::move(frame.error()));
    co_return co_await write_whole(socket, std::move(*frame));
}

Task<std::expected<Envelope, AiError>> read_envelope_frame(asio::ip::tcp::socket& socket) {
    auto body = co_await read_body(socket);
    if (!body) co_return std::unexpected(std::move(body.error()));
    co_return decode_envelope_body(*body);
}

}  // namespace brund::ai
