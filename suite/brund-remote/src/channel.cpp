/*
 * Accepts a phone's connection as the responder of a Noise handshake and then exchanges encrypted
 * messages over it, each in a frame with a four-byte length before it. channel_accept reads one
 * hello, finds the pairing key its hint was made with and answers, and the resulting SecureChannel
 * carries the socket, the two cipher directions and a receive buffer. Sending goes from msg_encode
 * through encryption to frame_write; receiving goes from the buffer through in-place decryption to
 * msg_decode_view. A received view lies in the channel's own buffer, so it must be used up before
 * the next receive on that channel.
 */
#include "brund-remote/channel.h"

#include <fmt/format.h>
#include <openssl/crypto.h>

#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/write.hpp>
#include <cstring>

namespace brund::remote {
namespace {

// The 4 bytes of magic, 16 of nonce and 16 of hint that precede the first handshake message: 4 +
// 16 + 16 = 36.
constexpr std::size_t hello_min = 36;
constexpr std::size_t max_first_payload = 256;
constexpr auto hello_limit = std::chrono::seconds(3);

// Busy leaves the switch and shares the final return, so a value outside the enumerators also
// reads as "Busy".
std::string_view refuse_variant(RefuseReason reason) {
    switch (reason) {
        case RefuseReason::QrExpired:
            return "QrExpired";
        case RefuseReason::AlreadyClaimed:
            return "AlreadyClaimed";
        case RefuseReason::NotAllowed:
            return "NotAllowed";
        case RefuseReason::Busy:
            break;
    }
    return "Busy";
}

// Also used once the channel is open, for a frame of impossible size or one that fails to encrypt
// or decrypt; it has no text, so these cases look the same to the caller.
ChannelError handshake_failed() {
    return {ChannelError::Kind::HandshakeFailed, {}, {}};
}

// A frame, or none once `limit` passed first.
Task<std::optional<std::expected<std::vector<std::uint8_t>, LinkError>>> frame_read_within(
    asio::ip::tcp::socket& stream, std::chrono::steady_clock::duration limit) {
    auto read = frame_read(stream);
    co_return co_await within(limit, std::move(read));
}

// Room for the largest frame with its length, and for several chunks at once.
constexpr std::size_t read_room = 262144;
// A smaller buffer could fill up with an unfinished frame and leave no room to read its rest.
static_assert(read_room >= 4 + max_frame);

// The next whole frame in the buffer, taken from it; none while it is not
// all there yet.
std::expected<std::optional<std::span<std::uint8_t>>, LinkError> take_frame(FrameBuffer& buffer) {
    // Nothing is consumed unless the whole frame is there, so a call that finds too little can
    // simply be repeated after the next read. The length is big-endian: 00 00 01 02 means 258
    // bytes, and 262 must be held with the prefix. An empty frame yields an empty span, which
    // still differs from none.
    const std::size_t held = buffer.end - buffer.start;
    if (held < 4) return std::nullopt;
    std::uint8_t* at = buffer.bytes.data() + buffer.start;
    const std::size_t length = (std::size_t{at[0]} << 24) | (std::size_t{at[1]} << 16) |
                               (std::size_t{at[2]} << 8) | std::size_t{at[3]};
    // Checked before waiting for the payload, since a longer frame could never become whole in the
    // buffer.
    if (length > max_frame) return std::unexpected(LinkError{LinkError::Kind::FrameTooLarge, {}});
    if (held < 4 + length) return std::nullopt;
    buffer.start += 4 + length;
    return std::span<std::uint8_t>(at + 4, length);
}

// The free room after the bytes still held. These move to the front only
// when a whole frame might no longer fit behind them, so that most reads
// move nothing.
asio::mutable_buffer free_room(FrameBuffer& buffer) {
    // Allocates on the first read only; afterwards the size stays fixed and the indices alone say
    // what is held. Callers come here after take_frame found no whole frame, so fewer than 4 +
    // max_frame bytes are held and the room returned is never empty.
    if (buffer.bytes.size() != read_room) buffer.bytes.resize(read_room);
    // With nothing held, both indices go back to the front at no cost. The next read then
    // overwrites the frame handed out last, which ends the life of its span.
    if (buffer.start == buffer.end) {
        buffer.start = 0;
        buffer.end = 0;
    } else if (buffer.start > 0 && read_room - buffer.end < 4 + max_frame) {
        // The old and new places may overlap, which memmove allows and memcpy does not.
        std::memmove(buffer.bytes.data(), buffer.bytes.data() + buffer.start, buffer.end - buffer.start);
        buffer.end -= buffer.start;
        buffer.start = 0;
    }
    return asio::buffer(buffer.bytes.data() + buffer.end, read_room - buffer.end);
}

// Reads until a whole frame is held.
Task<std::expected<void, LinkError>> fill_until_frame(asio::ip::tcp::socket& stream, FrameBuffer& buffer) {
    while (true) {
        std::error_code error;
        // One read may bring part of a frame or several frames; what lies beyond the first stays
        // in the buffer for later calls.
        const std::size_t n = co_await stream.async_read_some(
            free_room(buffer), asio::redirect_error(asio::use_awaitable, error));
        if (error) co_return std::unexpected(link_error_from_io(error));
        buffer.end += n;
        auto taken = take_frame(buffer);
        if (!taken) co_return std::unexpected(std::move(taken).error());
        if (*taken) {
            // Put back: the caller takes it.
            buffer.start -= 4 + (*taken)->size();
            co_return std::expected<void, LinkError>{};
        }
    }
}

// The next frame of the channel: from what was read before when it is all
// there, else from what the connection holds now, else waited for within
// `limit`. The frame stays in the buffer until the next one is asked for.
Task<std::expected<std::span<std::uint8_t>, LinkError>> next_frame(
    SecureChannel& channel, std::chrono::steady_clock::duration limit) {
    // Three attempts, cheapest first: the buffer alone, one read that does not wait, and only then
    // a timed wait. While the peer sends quickly, most of the timer and suspension work is thereby
    // skipped.
    FrameBuffer& buffer = channel.received;
    auto taken = take_frame(buffer);
    if (!taken) co_return std::unexpected(std::move(taken).error());
    if (*taken) co_return **taken;
    std::error_code error;
    // Without this mode the read_some below would block the thread, and with it other coroutines
    // running there, whenever the connection holds nothing.
    if (!channel.stream.non_blocking()) channel.stream.non_blocking(true, error);
    if (!error) {
        const std::size_t n = channel.stream.read_some(free_room(buffer), error);
        if (!error) buffer.end += n;
    }
    // Would-block only means that nothing has arrived yet, so the frame is waited for below; other
    // errors, the end of the stream included, end the receive.
    if (error && error != asio::error::would_block && error != asio::error::try_again) {
        co_return std::unexpected(link_error_from_io(error));
    }
    taken = take_frame(buffer);
    if (!taken) co_return std::unexpected(std::move(taken).error());
    if (*taken) co_return **taken;
    auto fill = fill_until_frame(channel.stream, buffer);
    auto filled = co_await within(limit, std::move(fill));
    // An empty outer optional is the passed limit; a link failure arrives as the inner error
    // instead.
    if (!filled) co_return std::unexpected(LinkError{LinkError::Kind::TimedOut, {}});
    if (!*filled) co_return std::unexpected(std::move(*filled).error());
    // fill_until_frame succeeds only with a whole frame put back in the buffer, so both
    // dereferences hold.
    taken = take_frame(buffer);
    co_return **taken;
}

}  // namespace

std::string LinkError::message() const {
    switch (kind) {
        case Kind::Closed:
            return "connection closed";
        case Kind::TimedOut:
            return "connection timed out";
        case Kind::FrameTooLarge:
            return "frame too large";
        case Kind::Transport:
            break;
    }
    return fmt::format("transport error: {}", text);
}

// A link error is worded by the link itself; of the other kinds, only a protocol violation adds
// its own text.
std::string channel_error_message(const ChannelError& error) {
    switch (error.kind) {
        case ChannelError::Kind::Link:
            return error.link.message();
        case ChannelError::Kind::UnknownPairing:
            return "pairing not known to the other side";
        case ChannelError::Kind::HandshakeFailed:
            return "secure connection failed";
        case ChannelError::Kind::Protocol:
            break;
    }
    return fmt::format("protocol violation: {}", error.text);
}

std::string session_error_message(const SessionError& error) {
    switch (error.kind) {
        case SessionError::Kind::Channel:
            return channel_error_message(error.channel);
        case SessionError::Kind::Refused:
            return fmt::format("refused by the desktop: {}", refuse_variant(error.reason));
        case SessionError::Kind::Storage:
            break;
    }
    return fmt::format("local storage: {}", error.text);
}

// A reset, a broken pipe and an orderly end all count as Closed, so callers need not tell apart
// the ways a peer can leave. The codes are compared both with asio's values and with the portable
// std::errc conditions; end of file exists only among the former.
LinkError link_error_from_io(const std::error_code& error) {
    if (error == asio::error::connection_reset || error == asio::error::broken_pipe ||
        error == asio::error::eof || error == std::errc::connection_reset ||
        error == std::errc::broken_pipe) {
        return {LinkError::Kind::Closed, {}};
    }
    return {LinkError::Kind::Transport, error.message()};
}

// Reads exactly one frame and not a byte more. channel_accept depends on this: it starts the
// channel with an empty buffer, so bytes read past the hello would be lost.
Task<std::expected<std::vector<std::uint8_t>, LinkError>> frame_read(asio::ip::tcp::socket& stream) {
    std::array<std::uint8_t, 4> prefix{};
    std::error_code error;
    co_await asio::async_read(stream, asio::buffer(prefix), asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return std::unexpected(link_error_from_io(error));
    const std::size_t length = (std::size_t{prefix[0]} << 24) | (std::size_t{prefix[1]} << 16) |
                               (std::size_t{prefix[2]} << 8) | std::size_t{prefix[3]};
    // Comes before the allocation, so a length announced by the peer cannot ask for more than
    // max_frame bytes.
    if (length > max_frame) co_return std::unexpected(LinkError{LinkError::Kind::FrameTooLarge, {}});
    std::vector<std::uint8_t> payload(length);
    if (length > 0) {
        co_await asio::async_read(stream, asio::buffer(payload),
                                  asio::redirect_error(asio::use_awaitable, error));
        if (error) co_return std::unexpected(link_error_from_io(error));
    }
    co_return payload;
}

// Takes the payload by value so that the coroutine owns the bytes until the write ends. Two writes
// on one socket must not overlap, or their parts could mix on the wire.
Task<std::expected<void, LinkError>> frame_write(asio::ip::tcp::socket& stream,
                                                 std::vector<std::uint8_t> payload) {
    if (payload.size() > max_frame) co_return std::unexpected(LinkError{LinkError::Kind::FrameTooLarge, {}});
    const auto length = static_cast<std::uint32_t>(payload.size());
    // Big-endian, the order in which take_frame and frame_read put it together again: 258 becomes
    // 00 00 01 02.
    const std::array<std::uint8_t, 4> prefix = {
        static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
        static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
    // One write of both parts, without copying the payload behind its length.
    const std::array<asio::const_buffer, 2> frame = {asio::buffer(prefix), asio::buffer(payload)};
    std::error_code error;
    co_await asio::async_write(stream, frame, asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return std::unexpected(link_error_from_io(error));
    co_return std::expected<void, LinkError>{};
}

// The first bytes of an HMAC-SHA256 under the pairing key, over the label followed by the nonce.
// It shows which key the sender holds without revealing it, and a new nonce gives a new hint for
// the same key.
KeyHint key_hint(const noise::Key& key, const HelloNonce& nonce) {
    std::array<std::uint8_t, hint_label.size() + 16> message{};
    std::memcpy(message.data(), hint_label.data(), hint_label.size());
    std::memcpy(message.data() + hint_label.size(), nonce.data(), nonce.size());
    const auto mac = noise::hmac_sha256(key, message);
    KeyHint hint{};
    std::memcpy(hint.data(), mac.data(), hint.size());
    return hint;
}

// Computes the hint for each candidate in turn and returns the index of the first that matches.
// The index refers to the caller's order of candidates, which therefore has to stay unchanged
// while it is used.
std::optional<std::size_t> pairing_key_by_hint(std::span<const noise::Key> candidates,
                                               const HelloNonce& nonce, const KeyHint& hint) {
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const auto mine = key_hint(candidates[i], nonce);
        // Takes the same time wherever the bytes differ, unlike memcmp.
        if (CRYPTO_memcmp(mine.data(), hint.data(), hint.size()) == 0) return i;
    }
    return std::nullopt;
}

// The label takes bytes 0 to 14, the nonce 15 to 30 and the hint 31 to 46. Noise mixes the
// prologue into the handshake hash, so the handshake fails unless both sides build these 47 bytes
// alike.
std::array<std::uint8_t, 47> session_prologue(const HelloNonce& nonce, const KeyHint& hint) {
    std::array<std::uint8_t, 47> prologue{};
    std::memcpy(prologue.data(), session_label.data(), session_label.size());
    std::memcpy(prologue.data() + 15, nonce.data(), nonce.size());
    std::memcpy(prologue.data() + 31, hint.data(), hint.size());
    return prologue;
}

noise::Handshake noise_params_nnpsk0(const noise::Key& key, std::span<const std::uint8_t> prologue) {
    return noise::Handshake(noise::Handshake::Role::Responder, key, prologue);
}

// Turns the first four bytes, read big-endian, into six digits. For example 00 12 D6 87 is
// 1234567, whose remainder 234567 gives "234 567"; a remainder of 5 gives "000 005". The hash must
// hold at least four bytes.
std::string session_check_code(std::span<const std::uint8_t> hash) {
    const std::uint32_t v = (std::uint32_t{hash[0]} << 24) | (std::uint32_t{hash[1]} << 16) |
                            (std::uint32_t{hash[2]} << 8) | std::uint32_t{hash[3]};
    const std::uint32_t code = v % 1000000;
    return fmt::format("{:03} {:03}", code / 1000, code % 1000);
}

namespace {

// What a hello leads to: the reply to write and the opened channel's state,
// or the error (with the one-byte reply of an unknown pairing).
struct Opening {
    // May be set together with a reply, which is then still sent before the error is returned.
    std::optional<ChannelError> error;
    std::vector<std::uint8_t> reply;
    std::array<std::uint8_t, 32> hash{};
    noise::Transport transport;
    std::size_t key_index = 0;
};

Opening open_from_hello(const std::vector<std::uint8_t>& hello, std::span<const noise::Key> candidates) {
    Opening out;
    // The size test must come first: it also covers the fixed offsets read below.
    if (hello.size() < hello_min || std::memcmp(hello.data(), hello_magic.data(), hello_magic.size()) != 0) {
        out.error = ChannelError::protocol("not a Brund Remote hello");
        return out;
    }
    HelloNonce nonce{};
    KeyHint hint{};
    std::memcpy(nonce.data(), hello.data() + 4, nonce.size());
    std::memcpy(hint.data(), hello.data() + 20, hint.size());
    const auto index = pairing_key_by_hint(candidates, nonce, hint);
    if (!index) {
        out.error = ChannelError{ChannelError::Kind::UnknownPairing, {}, {}};
        // A single byte 0x01 tells the peer that its pairing is unknown, in the place where a
        // success puts 0x00.
        out.reply = {0x01};
        return out;
    }
    const auto prologue = session_prologue(nonce, hint);
    auto handshake = noise_params_nnpsk0(candidates[*index], prologue);
    const auto first = std::span(hello).subspan(hello_min);
    std::optional<noise::Bytes> second;
    // write_second runs only after the first message was accepted, so an empty second stands for a
    // failure of either step. The reply then stays empty and nothing is written.
    if (handshake.read_first(first, max_first_payload)) second = handshake.write_second({});
    if (!second) {
        out.error = handshake_failed();
        return out;
    }
    out.reply.reserve(1 + second->size());
    out.reply.push_back(0x00);
    out.reply.insert(out.reply.end(), second->begin(), second->end());
    // Taken after both handshake messages, when the hash covers the whole exchange and the
    // transport keys can be split off.
    out.hash = handshake.hash();
    out.transport = handshake.split();
    out.key_index = *index;
    return out;
}

}  // namespace

Task<std::expected<AcceptedChannel, ChannelError>> channel_accept(asio::ip::tcp::socket stream,
                                                                  std::vector<noise::Key> candidates) {
    // The limit covers the whole hello, so a peer that connects and sends slowly or not at all is
    // dropped after three seconds.
    auto read = co_await frame_read_within(stream, hello_limit);
    if (!read) co_return std::unexpected(ChannelError::from({LinkError::Kind::TimedOut, {}}));
    if (!*read) co_return std::unexpected(ChannelError::from(std::move(*read).error()));
    Opening opening = open_from_hello(**read, candidates);
    // Written before the error is looked at, so that a peer with an unknown pairing gets its
    // answer before the socket closes.
    if (!opening.reply.empty()) {
        auto written = co_await frame_write(stream, std::move(opening.reply));
        if (!written) co_return std::unexpected(ChannelError::from(std::move(written).error()));
    }
    if (opening.error) co_return std::unexpected(std::move(*opening.error));
    std::expected<AcceptedChannel, ChannelError> accepted(
        std::in_place, AcceptedChannel{SecureChannel{std::move(stream), opening.hash, opening.transport, {}},
                                       opening.key_index});
    co_return accepted;
}

// Sends on one channel must follow one another: Noise numbers the messages of a direction, and the
// receiver can open them only in the order of encryption.
Task<std::expected<void, ChannelError>> channel_send(SecureChannel& channel, const Msg& message,
                                                     std::span<const std::uint8_t> body) {
    const auto encoded = msg_encode(message, body);
    // Refused before encryption, so that an oversized message uses up no number and the channel
    // stays in step with its peer.
    if (encoded.size() > max_encoded_message)
        co_return std::unexpected(ChannelError::protocol("message too large"));
    auto cipher = channel.transport.send.encrypt({}, encoded);
    if (!cipher) co_return std::unexpected(handshake_failed());
    auto written = co_await frame_write(channel.stream, std::move(*cipher));
    if (!written) co_return std::unexpected(ChannelError::from(std::move(written).error()));
    co_return std::expected<void, ChannelError>{};
}

Task<std::expected<MsgView, ChannelError>> channel_recv_view(SecureChannel& channel,
                                                             std::chrono::steady_clock::duration limit) {
    auto read = co_await next_frame(channel, limit);
    if (!read) co_return std::unexpected(ChannelError::from(std::move(read).error()));
    const std::span<std::uint8_t> frame = *read;
    // The lower bound also keeps the subtraction of the tag size below from wrapping around.
    if (frame.size() > noise::max_message || frame.size() < noise::tag_size) {
        co_return std::unexpected(handshake_failed());
    }
    // Opened where it lies: a chunk's bytes are neither copied nor allocated
    // on their way to the file.
    const auto plain = frame.first(frame.size() - noise::tag_size);
    if (!channel.transport.receive.decrypt_into({}, frame, plain))
        co_return std::unexpected(handshake_failed());
    auto decoded = msg_decode_view(plain);
    if (!decoded) co_return std::unexpected(ChannelError::protocol(std::move(decoded).error()));
    co_return std::move(*decoded);
}

// Copies the body out of the receive buffer, so unlike the view the result stays valid across
// later receives.
Task<std::expected<DecodedMsg, ChannelError>> channel_recv(SecureChannel& channel,
                                                           std::chrono::steady_clock::duration limit) {
    auto received = co_await channel_recv_view(channel, limit);
    if (!received) co_return std::unexpected(std::move(received).error());
    co_return DecodedMsg{std::move(received->message),
                         std::vector<std::uint8_t>(received->body.begin(), received->body.end())};
}

// Hands on the task of channel_recv without being a coroutine itself; the channel must outlive
// that task.
Task<std::expected<DecodedMsg, ChannelError>> channel_recv_default(SecureChannel& channel) {
    return channel_recv(channel, std::chrono::seconds(30));
}

}  // namespace brund::remote
