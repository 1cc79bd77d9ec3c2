// The frames of the local AI protocol on a loopback TCP stream: a 4-byte
// big-endian body length (1 to 1 MiB), then one compact JSON value. The
// client writes one Envelope per connection and reads Reply frames back;
// brund-ai-runtime reads the Envelope and writes the Replies, with the same
// prefix and the same limits.
#pragma once

#include <array>
#include <asio/ip/tcp.hpp>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>

#include "brund-ai/protocol.h"
#include "brund-support/runtime.h"

namespace brund::ai {

inline constexpr std::size_t max_frame_bytes = std::size_t{1} << 20;

// The whole frame (prefix and body) of `envelope`; Parse when the body is
// longer than max_frame_bytes.
std::expected<std::string, AiError> encode_frame(const Envelope& envelope);

// The announced body length; Parse for 0 or more than max_frame_bytes, so a
// reader refuses such a frame before it takes any memory or reads further.
std::expected<std::uint32_t, AiError> frame_body_length(const std::array<unsigned char, 4>& prefix);

// One frame body as a Reply; Parse for anything that is not exactly one
// Reply (only white space may follow it). The decoder's text is dropped.
std::expected<Reply, AiError> decode_reply_body(std::string_view body);

// The first frame in `bytes`, with the failures read_frame gives for a stream
// that holds these bytes and then ends. Bytes after that frame are ignored.
std::expected<Reply, AiError> decode_frame(std::string_view bytes);

// Io with the system's text of a socket failure, "Connection refused (os
// error 111)".
AiError socket_error(const std::error_code& error);

// Neither closes the socket; after a failure the caller drops it. Both may be
// cancelled (the socket operation ends, and the result is then an Io error).
Task<std::expected<void, AiError>> write_frame(asio::ip::tcp::socket& socket, const Envelope& envelope);
Task<std::expected<Reply, AiError>> read_frame(asio::ip::tcp::socket& socket);

// The runtime's side: the whole frame of `reply` (Parse when its body is
// longer than max_frame_bytes), the request body as an Envelope (Parse for
// anything else), and the frame operations with the failures above.
std::expected<std::string, AiError> encode_reply_frame(const Reply& reply);
std::expected<Envelope, AiError> decode_envelope_body(std::string_view body);
// The first request frame in `bytes`, with the failures read_envelope_frame
// gives for a stream that holds these bytes and then ends.
std::expected<Envelope, AiError> decode_envelope_frame(std::string_view bytes);
Task<std::expected<Envelope, AiError>> read_envelope_frame(asio::ip::tcp::socket& socket);
Task<std::expected<void, AiError>> write_reply_frame(asio::ip::tcp::socket& socket, const Reply& reply);

}  // namespace brund::ai
