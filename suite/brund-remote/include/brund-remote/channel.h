// The byte stream of a phone connection: length-prefixed frames, the opening
// (the phone's hello with its key hint, then the Noise handshake keyed by the
// pairing key, the desktop always answering) and one encrypted message per
// frame after it. Also the errors of the companion link.
#pragma once

#include <array>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "brund-remote/messages.h"
#include "brund-remote/noise.h"
#include "brund-support/runtime.h"

namespace brund::remote {

// Frames carry at most this many payload bytes, both ways.
inline constexpr std::size_t max_frame = 65791;
// An encoded message longer than this does not fit one Noise message.
inline constexpr std::size_t max_encoded_message = 65519;

inline constexpr std::string_view hello_magic = "BDR1";
// Fixed labels shared with the phone: mixed into the key hint and put at the
// head of the handshake prologue.
inline constexpr std::string_view hint_label = "brund-remote-hint-v1";
inline constexpr std::string_view session_label = "brund-remote-v1";
static_assert(hint_label.size() == 20 && session_label.size() == 15);

struct LinkError {
    enum class Kind : std::uint8_t { Closed, TimedOut, FrameTooLarge, Transport };
    Kind kind = Kind::Closed;
    std::string text;  // Transport only: the system's error text

    std::string message() const;
    friend bool operator==(const LinkError&, const LinkError&) = default;
};

struct ChannelError {
    enum class Kind : std::uint8_t { Link, UnknownPairing, HandshakeFailed, Protocol };
    Kind kind = Kind::HandshakeFailed;
    LinkError link;    // Link only
    std::string text;  // Protocol only

    static ChannelError from(LinkError link) { return {Kind::Link, std::move(link), {}}; }
    static ChannelError protocol(std::string text) { return {Kind::Protocol, {}, std::move(text)}; }
    friend bool operator==(const ChannelError&, const ChannelError&) = default;
};

struct SessionError {
    enum class Kind : std::uint8_t { Channel, Refused, Storage };
    Kind kind = Kind::Channel;
    ChannelError channel;                            // Channel only
    RefuseReason reason = RefuseReason::NotAllowed;  // Refused only
    std::string text;                                // Storage only
    friend bool operator==(const SessionError&, const SessionError&) = default;
};

std::string channel_error_message(const ChannelError& error);
std::string session_error_message(const SessionError& error);

// Reset, broken pipe and end of stream mean the other side went away.
LinkError link_error_from_io(const std::error_code& error);

Task<std::expected<std::vector<std::uint8_t>, LinkError>> frame_read(asio::ip::tcp::socket& stream);
Task<std::expected<void, LinkError>> frame_write(asio::ip::tcp::socket& stream,
                                                 std::vector<std::uint8_t> payload);

using HelloNonce = std::array<std::uint8_t, 16>;
using KeyHint = std::array<std::uint8_t, 16>;

// The first 16 bytes of HMAC-SHA256 under the key over the hint label and
// the nonce.
KeyHint key_hint(const noise::Key& key, const HelloNonce& nonce);
// The position of the first candidate whose hint matches, compared in
// constant time.
std::optional<std::size_t> pairing_key_by_hint(std::span<const noise::Key> candidates,
                                               const HelloNonce& nonce, const KeyHint& hint);

std::array<std::uint8_t, 47> session_prologue(const HelloNonce& nonce, const KeyHint& hint);
// The responder's handshake, keyed and with the prologue mixed in.
noise::Handshake noise_params_nnpsk0(const noise::Key& key, std::span<const std::uint8_t> prologue);

// "ddd ddd" from the first four bytes (at least four must be given).
std::string session_check_code(std::span<const std::uint8_t> hash);

// Bytes read from a connection ahead of the frames taken from them: a
// sender that runs ahead leaves several frames in one read, and those are
// taken without waiting.
struct FrameBuffer {
    std::vector<std::uint8_t> bytes;
    std::size_t start = 0;  // the first byte not yet taken
    std::size_t end = 0;    // one past the last byte read
};

// One opened connection; dropping it closes the connection.
struct SecureChannel {
    asio::ip::tcp::socket stream;
    std::array<std::uint8_t, 32> handshake_hash{};
    noise::Transport transport;
    FrameBuffer received{};
};

struct AcceptedChannel {
    SecureChannel channel;
    std::size_t key_index = 0;  // the candidate the phone used
};

// Reads the hello (within 3 seconds), picks the key by its hint and answers
// the handshake.
Task<std::expected<AcceptedChannel, ChannelError>> channel_accept(asio::ip::tcp::socket stream,
                                                                  std::vector<noise::Key> candidates);
Task<std::expected<void, ChannelError>> channel_send(SecureChannel& channel, const Msg& message,
                                                     std::span<const std::uint8_t> body);
Task<std::expected<DecodedMsg, ChannelError>> channel_recv(SecureChannel& channel,
                                                           std::chrono::steady_clock::duration limit);
Task<std::expected<DecodedMsg, ChannelError>> channel_recv_default(SecureChannel& channel);
// As channel_recv, the message opened inside the channel's read buffer: its
// body stays valid until the channel is next read.
Task<std::expected<MsgView, ChannelError>> channel_recv_view(SecureChannel& channel,
                                                             std::chrono::steady_clock::duration limit);

}  // namespace brund::remote
