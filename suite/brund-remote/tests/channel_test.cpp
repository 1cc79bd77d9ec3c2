/*
 * Checks the encrypted channel between a phone and a desktop, from the bare handshake and cipher
 * states up to whole conversations over a TCP loopback connection. The tests play the phone
 * themselves with noise calls and raw bytes, while the desktop side goes through the channel
 * functions. A connection passes through hello, accept, reply and split, after which sealed
 * messages travel in length-prefixed frames. Both ends count nonces, so sealing order must match
 * delivery order. The coroutines share one io_context that is run to its end for each step and
 * must be restarted before the next.
 */
#include "brund-remote/channel.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_future.hpp>
#include <asio/write.hpp>
#include <string>
#include <vector>

namespace brund::remote {
namespace {

using asio::ip::tcp;
using Bytes = std::vector<std::uint8_t>;

// Takes two digits at a time, so "0f8" gives the single byte 0f and the odd last digit is dropped.
// Empty input gives no bytes. A pair that does not start with a hex digit makes std::stoi throw,
// which fails the test.
Bytes unhex(std::string_view hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
}
// Pads each byte to two lowercase digits, so 7 becomes "07". The expected strings are lowercase
// for that reason.
std::string tohex(std::span<const std::uint8_t> bytes) {
    std::string out;
    for (auto b : bytes) out += fmt::format("{:02x}", b);
    return out;
}
// The copy has no length check, so the text must not decode to more bytes than a key holds.
// Shorter text leaves the remaining bytes zero.
noise::Key key_of(std::string_view hex) {
    noise::Key key{};
    const auto bytes = unhex(hex);
    std::copy(bytes.begin(), bytes.end(), key.begin());
    return key;
}
noise::Key filled(std::uint8_t value) {
    noise::Key key{};
    key.fill(value);
    return key;
}

// The published NNpsk0 vector (prologue "John Galt"): every handshake and
// transport message, initiator first, then alternating.
TEST(CompanionNoise, ReproducesThePublishedVector) {
    const auto prologue = unhex("4a6f686e2047616c74");
    const auto psk = key_of("54686973206973206d7920417573747269616e20706572737065637469766521");
    // Both columns are hex. The two handshake ciphers carry a 32-byte ephemeral key and a 16-byte
    // tag beside the payload, so the first is 16 + 32 + 16 = 64 bytes. The transport ciphers add
    // only the tag: 11 bytes become 27.
    const struct {
        const char* payload;
        const char* cipher;
    } messages[] = {
        {"4c756477696720766f6e204d69736573",
         "ca35def5ae56cec33dc2036731ab14896bc4c75dbb07a61f879f8e3afa4c7944"
         "79b962b8aff8485742ac32f905ba45369e2465fb59e138a93d67a0d1266b6a54"},
        {"4d757272617920526f746862617264",
         "95ebc60d2b1fa672c1f46a8aa265ef51bfe38e7ccb39ec5be34069f144808843"
         "d6062704d5a9c422a8e834423f8c1feada7e8d0d910a1a2cd030fb584221e3"},
        {"462e20412e20486179656b", "e632c3763d7669067383433197a3baddf146e9e70ad4b4e9e59e0f"},
        {"4361726c204d656e676572", "64c6bee32ea91c8474bb4c21d7a700109ad45af77b29764ba5eb1e"},
        {"4a65616e2d426170746973746520536179",
         "e2fa0bed0603b62d3ccac2ecabbf3fe33f3e86514909b323361626266cb2471cc8"},
        {"457567656e2042f6686d20766f6e2042617765726b",
         "0c01dc9cec1fe4ddd692e8dd32188aa351088dc91183639a53b57aa4692b5ebdef8b8ca111"},
    };
    // The ephemeral keys are fixed before the first write, because fresh random ones would change
    // each byte compared below. Both ends need the same psk and prologue, or the first read fails.
    noise::Handshake phone(noise::Handshake::Role::Initiator, psk, prologue);
    phone.fix_ephemeral(key_of("893e28b9dc6ca8d611ab664754b8ceb7bac5117349a4439a6b0569da977c464a"));
    noise::Handshake desktop = noise_params_nnpsk0(psk, prologue);
    desktop.fix_ephemeral(key_of("bbdb4cdbd309f1a1f2e1456967fe288cadd6f712d65dc7b7793d5e63da6b375b"));

    const auto first = phone.write_first(unhex(messages[0].payload));
    ASSERT_TRUE(first);
    EXPECT_EQ(tohex(*first), messages[0].cipher);
    // The second argument is the longest payload the reader accepts, not a buffer size. The
    // 16-byte payload here is well below it.
    const auto first_payload = desktop.read_first(*first, 256);
    ASSERT_TRUE(first_payload);
    EXPECT_EQ(tohex(*first_payload), messages[0].payload);
    const auto second = desktop.write_second(unhex(messages[1].payload));
    ASSERT_TRUE(second);
    EXPECT_EQ(tohex(*second), messages[1].cipher);
    const auto second_payload = phone.read_second(*second);
    ASSERT_TRUE(second_payload);
    EXPECT_EQ(tohex(*second_payload), messages[1].payload);
    // The hash covers the whole exchange, so the two ends agree only after the phone has read the
    // second message.
    EXPECT_EQ(tohex(desktop.hash()), "f4d03dc34495c95729ea6de9e1b59004b59733102488b3e24bc441e0be208eaf");
    EXPECT_EQ(phone.hash(), desktop.hash());

    auto phone_side = phone.split();
    auto desktop_side = desktop.split();
    for (std::size_t i = 2; i < std::size(messages); ++i) {
        // Even entries go from phone to desktop and odd ones back. Each direction has its own
        // cipher state and nonce, so entries 2 and 4 use the phone's nonces 0 and 1, and entries 3
        // and 5 the desktop's.
        auto& sender = i % 2 == 0 ? phone_side.send : desktop_side.send;
        auto& receiver = i % 2 == 0 ? desktop_side.receive : phone_side.receive;
        const auto cipher = sender.encrypt({}, unhex(messages[i].payload));
        ASSERT_TRUE(cipher);
        EXPECT_EQ(tohex(*cipher), messages[i].cipher);
        const auto plain = receiver.decrypt({}, *cipher);
        ASSERT_TRUE(plain);
        EXPECT_EQ(tohex(*plain), messages[i].payload);
    }
}

TEST(CompanionNoise, TheDesktopRefusesAWrongKeyALongPayloadAndAnExhaustedNonce) {
    const auto prologue = unhex("00");
    noise::Handshake phone(noise::Handshake::Role::Initiator, filled(1), prologue);
    // Writing a 257-byte payload succeeds: the limit is the reader's, not the writer's.
    const auto first = phone.write_first(Bytes(257, 7));
    ASSERT_TRUE(first);
    // The limit of 1000 rules out the payload length as the cause, which leaves the wrong key here
    // and the different prologue on the next line. A new handshake is made for each attempt, so no
    // refused read can influence a later one.
    EXPECT_FALSE(noise_params_nnpsk0(filled(2), prologue).read_first(*first, 1000));
    EXPECT_FALSE(noise_params_nnpsk0(filled(1), unhex("01")).read_first(*first, 1000));
    // The same message is refused at a limit of 256 and accepted at 257, so the limit itself is an
    // allowed length.
    EXPECT_FALSE(noise_params_nnpsk0(filled(1), prologue).read_first(*first, 256));
    EXPECT_TRUE(noise_params_nnpsk0(filled(1), prologue).read_first(*first, 257));

    noise::CipherState cipher(filled(3));
    // Sets the nonce to 2^64 - 1, which Noise reserves. The state must refuse to use it instead of
    // wrapping round to 0, as a repeated nonce under one key breaks the cipher.
    cipher.set_nonce(~std::uint64_t{0});
    EXPECT_FALSE(cipher.encrypt({}, Bytes{1}));
    EXPECT_FALSE(cipher.decrypt({}, Bytes(20, 0)));
}

// Messages sealed and opened in place give the same bytes as the copying
// forms, and a refused message leaves both directions usable for the next.
TEST(CompanionNoise, InPlaceSealingMatchesAndARefusedMessageChangesNothing) {
    // Three states with one key start at the same nonce and must advance in step: one seals in
    // place, one seals by copying as the reference, and one opens.
    noise::CipherState phone_send(filled(4));
    noise::CipherState reference_send(filled(4));
    noise::CipherState desktop_receive(filled(4));
    // The sizes cover no plaintext, one byte and a long message. The fill byte is the size cut to
    // 8 bits, so 32968 gives 200.
    for (std::size_t size : {0u, 1u, 32768u + 200u}) {
        const Bytes plain(size, static_cast<std::uint8_t>(size));
        const auto reference = reference_send.encrypt({}, plain);
        ASSERT_TRUE(reference);
        Bytes buffer = plain;
        // The buffer grows by the tag size because the sealed form overwrites the plaintext and
        // puts the tag after it. Input and output are the same memory here.
        buffer.resize(size + noise::tag_size);
        ASSERT_TRUE(phone_send.encrypt_into({}, std::span(buffer).first(size), buffer));
        EXPECT_EQ(buffer, *reference) << size;

        // The damage is done to a copy, since the intact buffer must still open below.
        Bytes damaged = buffer;
        // For sizes 0 and 1 the middle byte is index 8, which lies in the tag. For 32968 it is
        // index 16492, inside the ciphertext, so both parts are tried.
        damaged[damaged.size() / 2] ^= 1;
        EXPECT_FALSE(desktop_receive.decrypt_into({}, damaged, std::span(damaged).first(size)));
        // The sender has already moved past this message, so one less than its nonce is the
        // message's own. The receiver must still stand there, otherwise the intact copy could not
        // be opened next.
        EXPECT_EQ(desktop_receive.nonce(), phone_send.nonce() - 1);
        ASSERT_TRUE(desktop_receive.decrypt_into({}, buffer, std::span(buffer).first(size))) << size;
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(size)), plain);
    }
    // Of 20 sealed bytes, 4 are left after the 16-byte tag, so a destination of 5 bytes does not
    // match.
    Bytes wrong_size(20, 0);
    EXPECT_FALSE(desktop_receive.decrypt_into({}, wrong_size, std::span(wrong_size).first(5)));
}

TEST(CompanionChannel, CheckCodesAndErrorTexts) {
    // The code is the first four bytes, read big-endian, modulo one million and padded to six
    // digits. So ffffffff is 4294967295 and gives "967 295", and 3039 is 12345 and gives "012
    // 345". The last case has a fifth byte, which is ignored: 000f4241 is 1000001 and gives "000
    // 001".
    const struct {
        std::string hash;
        std::string code;
    } codes[] = {
        {"000f4240", "000 000"}, {"ffffffff", "967 295"}, {"00003039", "012 345"}, {"000f4241ff", "000 001"}};
    for (const auto& c : codes) EXPECT_EQ(session_check_code(unhex(c.hash)), c.code) << c.hash;

    const LinkError closed{LinkError::Kind::Closed, {}};
    // The kind decides which of the other three values reaches the text: the channel error, the
    // refusal reason or the storage message. The unused ones are left empty.
    const struct {
        SessionError error;
        std::string text;
    } texts[] = {
        {{SessionError::Kind::Channel, ChannelError::from(closed), {}, {}}, "connection closed"},
        {{SessionError::Kind::Channel, ChannelError::from({LinkError::Kind::TimedOut, {}}), {}, {}},
         "connection timed out"},
        {{SessionError::Kind::Channel, ChannelError::from({LinkError::Kind::FrameTooLarge, {}}), {}, {}},
         "frame too large"},
        {{SessionError::Kind::Channel,
          ChannelError::from({LinkError::Kind::Transport, "No route to host"}),
          {},
          {}},
         "transport error: No route to host"},
        {{SessionError::Kind::Channel, {ChannelError::Kind::UnknownPairing, {}, {}}, {}, {}},
         "pairing not known to the other side"},
        {{SessionError::Kind::Channel, {ChannelError::Kind::HandshakeFailed, {}, {}}, {}, {}},
         "secure connection failed"},
        {{SessionError::Kind::Channel, ChannelError::protocol("message too large"), {}, {}},
         "protocol violation: message too large"},
        {{SessionError::Kind::Refused, {}, RefuseReason::QrExpired, {}}, "refused by the desktop: QrExpired"},
        {{SessionError::Kind::Refused, {}, RefuseReason::AlreadyClaimed, {}},
         "refused by the desktop: AlreadyClaimed"},
        {{SessionError::Kind::Refused, {}, RefuseReason::Busy, {}}, "refused by the desktop: Busy"},
        {{SessionError::Kind::Storage, {}, {}, "disk full"}, "local storage: disk full"},
    };
    for (const auto& t : texts) EXPECT_EQ(session_error_message(t.error), t.text);

    // An orderly end, a reset and a broken pipe must all become the same Closed value, so callers
    // need not tell them apart.
    EXPECT_EQ(link_error_from_io(asio::error::eof), closed);
    EXPECT_EQ(link_error_from_io(asio::error::connection_reset), closed);
    EXPECT_EQ(link_error_from_io(asio::error::broken_pipe), closed);
    // Only the kind is compared, because the wording of the system error depends on the platform.
    EXPECT_EQ(link_error_from_io(asio::error::host_unreachable).kind, LinkError::Kind::Transport);
}

// Two ends of a loopback connection on one io_context run by the test.
struct Loopback {
    // The io_context must stay the first member: the sockets are built from it, and members are
    // destroyed in reverse order, so the sockets go before it does.
    asio::io_context io;
    tcp::socket desktop{io};
    tcp::socket phone{io};

    Loopback() {
        // Port 0 lets the system pick a free port. The blocking connect can finish before accept
        // is called because the listening socket queues it, so one thread is enough.
        tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        phone.connect(acceptor.local_endpoint());
        acceptor.accept(desktop);
    }

    // Runs both sides to their end.
    template <class A, class B>
    std::pair<A, B> run(Task<A> desktop_side, Task<B> phone_side) {
        auto a = asio::co_spawn(io, held(std::move(desktop_side)), asio::use_future);
        auto b = asio::co_spawn(io, held(std::move(phone_side)), asio::use_future);
        // Returns when no work is left, so both futures are ready and get() does not wait; an
        // exception from a task comes out there. The context is then stopped, and a caller must
        // call io.restart() before running again, or the new tasks would not start and get() would
        // block.
        io.run();
        return {std::move(*a.get()), std::move(*b.get())};
    }

    // Results that cannot be made empty, as a future needs them.
    template <class T>
    static Task<std::optional<T>> held(Task<T> task) {
        // A task that returns always fills the optional, so run can dereference it unchecked.
        co_return std::optional<T>(co_await std::move(task));
    }

    // This is a blocking write made while nothing reads, so the bytes must fit in the socket
    // buffers or the test would hang.
    void send_raw(const Bytes& bytes) { asio::write(phone, asio::buffer(bytes)); }
    // What the phone receives until the desktop's end is closed.
    Bytes rest_at_phone() {
        // Reads until an error, and the end of the stream counts as one. If the desktop's socket
        // is still open, this waits forever.
        Bytes out;
        std::error_code error;
        std::array<std::uint8_t, 4096> buffer;
        for (;;) {
            const std::size_t n = phone.read_some(asio::buffer(buffer), error);
            out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
            if (error) break;
        }
        return out;
    }
};

// Builds a frame by hand: a 4-byte big-endian length, then the payload. 65791 bytes get the prefix
// 00 01 00 ff. No limit is applied, so tests can also build frames that must be refused.
Bytes framed(const Bytes& payload) {
    const auto n = static_cast<std::uint32_t>(payload.size());
    Bytes out = {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                 static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Task<std::expected<Bytes, LinkError>> read_one(tcp::socket& socket) {
    co_return co_await frame_read(socket);
}
// Fills the second place of Loopback::run when only one side has something to do.
Task<bool> nothing() {
    co_return true;
}

TEST(CompanionChannel, FramesKeepTheirLimits) {
    // The limit is 65791 bytes. The prefix 00 01 01 00 says 65792 and must be refused from the
    // length alone, as no payload follows it. A stream that ends inside the prefix or inside the
    // payload counts as closed, while an empty frame is valid.
    const struct {
        Bytes sent;
        std::optional<std::size_t> payload;  // none: the error below
        LinkError error;
    } cases[] = {
        {framed(Bytes(65791, 9)), 65791, {}},
        {framed(Bytes{}), 0, {}},
        {{0x00, 0x01, 0x01, 0x00}, std::nullopt, {LinkError::Kind::FrameTooLarge, {}}},
        {{0xff, 0xff, 0xff, 0xff}, std::nullopt, {LinkError::Kind::FrameTooLarge, {}}},
        {{0x00, 0x00}, std::nullopt, {LinkError::Kind::Closed, {}}},
        {{0x00, 0x00, 0x00, 0x05, 1, 2}, std::nullopt, {LinkError::Kind::Closed, {}}},
    };
    for (const auto& c : cases) {
        Loopback link;
        link.send_raw(c.sent);
        // Ending the phone's sending side makes missing bytes show as the end of the stream.
        // Without it, the cut-off cases would leave the reader waiting.
        link.phone.shutdown(tcp::socket::shutdown_send);
        auto [read, done] = link.run(read_one(link.desktop), nothing());
        if (c.payload) {
            ASSERT_TRUE(read) << read.error().message();
            EXPECT_EQ(read->size(), *c.payload);
        } else {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error(), c.error);
        }
    }
}

// The socket is closed even when the write is refused, because rest_at_phone needs the end of the
// stream to return. The payload is held by value, so it lives as long as the coroutine.
Task<std::expected<void, LinkError>> write_then_close(tcp::socket& socket, Bytes payload) {
    auto written = co_await frame_write(socket, std::move(payload));
    socket.close();
    co_return written;
}

TEST(CompanionChannel, AnOversizedFrameIsNotWritten) {
    Loopback link;
    auto [written, done] = link.run(write_then_close(link.desktop, Bytes(65792, 1)), nothing());
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message(), "frame too large");
    // Nothing at all may arrive, not even the length prefix; a lone prefix would leave the phone
    // waiting for a payload.
    EXPECT_TRUE(link.rest_at_phone().empty());

    Loopback fits;
    auto [ok, done2] = fits.run(write_then_close(fits.desktop, Bytes(65791, 1)), nothing());
    ASSERT_TRUE(ok);
    EXPECT_EQ(fits.rest_at_phone(), framed(Bytes(65791, 1)));
}

// The phone's side of an opening, as the phone app does it.
struct PhoneEnd {
    // Kept after the hello is built, because the same handshake state is needed to read the
    // desktop's reply.
    std::optional<noise::Handshake> handshake;
    Bytes hello;
};
// Lays out the hello as the magic, the nonce, the key hint and the first handshake message. The
// nonce is fixed at a0, a1 and so on, but the ephemeral key is not, so two hellos for one key
// still differ at the end.
PhoneEnd phone_hello(const noise::Key& key, Bytes payload = {}) {
    HelloNonce nonce;
    for (std::size_t i = 0; i < nonce.size(); ++i) nonce[i] = static_cast<std::uint8_t>(0xa0 + i);
    const KeyHint hint = key_hint(key, nonce);
    // The nonce and hint go into the prologue too, so a change to either on the way makes the
    // handshake fail.
    const auto prologue = session_prologue(nonce, hint);
    PhoneEnd end{noise::Handshake(noise::Handshake::Role::Initiator, key, prologue), {}};
    end.hello = {'B', 'D', 'R', '1'};
    end.hello.insert(end.hello.end(), nonce.begin(), nonce.end());
    end.hello.insert(end.hello.end(), hint.begin(), hint.end());
    const auto first = end.handshake->write_first(payload);
    end.hello.insert(end.hello.end(), first->begin(), first->end());
    return end;
}

Task<std::expected<AcceptedChannel, ChannelError>> accept_then_close(tcp::socket& socket,
                                                                     std::vector<noise::Key> keys) {
    // The socket moves into channel_accept and this coroutine closes nothing itself. After a
    // refusal, rest_at_phone relies on the socket being gone with the failed opening.
    auto accepted = co_await channel_accept(std::move(socket), std::move(keys));
    co_return accepted;
}

TEST(CompanionChannel, BadOpeningsAreRefused) {
    const noise::Key key = filled(0x42);
    const auto good = phone_hello(key).hello;
    Bytes wrong_magic = good;
    wrong_magic[3] = '2';
    Bytes damaged = good;
    damaged.back() ^= 1;
    // Only an unknown pairing gets an answer, a one-byte frame holding 01; in the other cases the
    // phone just sees the connection end. A hello cut to 35 bytes is not taken as one, while 36
    // bytes pass that check and fail in the handshake. The 257-byte payload is one above the
    // limit.
    const struct {
        Bytes hello;
        std::string error;
        Bytes reply;
    } cases[] = {
        {Bytes(good.begin(), good.begin() + 35), "protocol violation: not a Brund Remote hello", {}},
        {wrong_magic, "protocol violation: not a Brund Remote hello", {}},
        {phone_hello(filled(0x43)).hello, "pairing not known to the other side", framed({0x01})},
        {Bytes(good.begin(), good.begin() + 36), "secure connection failed", {}},
        {damaged, "secure connection failed", {}},
        {phone_hello(key, Bytes(257, 0)).hello, "secure connection failed", {}},
    };
    for (const auto& c : cases) {
        Loopback link;
        link.send_raw(framed(c.hello));
        auto [accepted, done] = link.run(accept_then_close(link.desktop, {filled(1), key}), nothing());
        ASSERT_FALSE(accepted);
        EXPECT_EQ(channel_error_message(accepted.error()), c.error);
        EXPECT_EQ(link.rest_at_phone(), c.reply) << c.error;
    }
}

TEST(CompanionChannel, AHelloThatDoesNotComeInTimeEndsTheOpening) {
    Loopback link;
    // Three bytes do not even complete the length prefix, and the phone stays connected, so only
    // the time limit inside channel_accept can end the wait.
    link.send_raw({0x00, 0x00, 0x01});  // part of a frame, then nothing
    auto [accepted, done] = link.run(accept_then_close(link.desktop, {filled(1)}), nothing());
    ASSERT_FALSE(accepted);
    EXPECT_EQ(channel_error_message(accepted.error()), "connection timed out");
}

// The phone opens, then runs `talk` over its transport; the desktop accepts
// and runs its own part.
struct Opened {
    // The phone's transport and hash are filled only when the desktop accepted. The reply stays
    // empty if no frame came back.
    std::expected<AcceptedChannel, ChannelError> desktop;
    std::array<std::uint8_t, 32> phone_hash{};
    noise::Transport phone;
    Bytes reply;
};

// One coroutine plays both ends in turn, which works because the hello and the reply are small
// enough to wait in the socket buffers. The desktop socket is moved into the channel, so
// link.desktop must not be used afterwards; the phone socket stays with the caller.
Task<Opened> open_both(tcp::socket& desktop, tcp::socket& phone, std::vector<noise::Key> keys,
                       const noise::Key& key) {
    auto end = phone_hello(key);
    auto hello = co_await frame_write(phone, end.hello);
    // EXPECT is used because the ASSERT macros contain a plain return, which a coroutine does not
    // allow.
    EXPECT_TRUE(hello);
    auto accepted = co_await channel_accept(std::move(desktop), std::move(keys));
    Opened out{std::move(accepted), {}, {}, {}};
    auto reply = co_await frame_read(phone);
    if (!reply) co_return out;
    out.reply = *reply;
    // An accepting reply is a zero status byte, a 32-byte ephemeral key and a 16-byte tag around
    // an empty payload: 1 + 32 + 16 = 49. The handshake message starts after the status byte.
    if (reply->size() == 49 && (*reply)[0] == 0) {
        const auto payload = end.handshake->read_second(std::span(*reply).subspan(1));
        EXPECT_TRUE(payload && payload->empty());
        out.phone_hash = end.handshake->hash();
        out.phone = end.handshake->split();
    }
    co_return out;
}

// Each call uses up one nonce of the cipher, so messages must reach the desktop in the order they
// were sealed.
Bytes seal(noise::CipherState& cipher, const Msg& message, std::span<const std::uint8_t> body = {}) {
    return *cipher.encrypt({}, msg_encode(message, body));
}

const std::string chunk_item = "0f8e7d6c-5b4a-4392-8170-6f5e4d3c2b1a";

// Both sends are in one coroutine, so the first frame the phone can read is the bye. The refused
// chunk must put nothing on the wire.
Task<std::expected<void, ChannelError>> refuse_then_bye(SecureChannel& channel, Bytes body) {
    const Msg chunk = msg::Chunk{chunk_item, 0};
    auto refused = co_await channel_send(channel, chunk, body);
    EXPECT_EQ(channel_error_message(refused.error()), "protocol violation: message too large");
    const Msg bye = msg::Bye{};
    co_return co_await channel_send(channel, bye, {});
}

TEST(CompanionChannel, AWholeConversationOverLoopback) {
    Loopback link;
    const noise::Key key = filled(0x42);
    // Two candidates match (the same key twice): the first is taken.
    const std::vector<noise::Key> keys = {filled(7), key, key};
    auto [opened, unused] = link.run(open_both(link.desktop, link.phone, keys, key), nothing());
    ASSERT_TRUE(opened.desktop) << channel_error_message(opened.desktop.error());
    // Index 0 holds a key that does not match, so the first match is at 1.
    EXPECT_EQ(opened.desktop->key_index, 1u);
    EXPECT_EQ(opened.reply.size(), 49u);
    EXPECT_EQ(opened.desktop->channel.handshake_hash, opened.phone_hash);
    EXPECT_EQ(session_check_code(opened.phone_hash),
              session_check_code(opened.desktop->channel.handshake_hash));
    SecureChannel& channel = opened.desktop->channel;
    noise::Transport& phone = opened.phone;

    const msg::Chunk chunk{chunk_item, 3};
    const Bytes content(32768, 0x5a);
    const Bytes sealed_chunk = seal(phone.send, chunk, content);
    link.send_raw(framed(sealed_chunk));
    // The opening left the context stopped; each later step restarts it for the same reason.
    link.io.restart();
    auto [received, unused2] = link.run(channel_recv_default(channel), nothing());
    ASSERT_TRUE(received) << channel_error_message(received.error());
    EXPECT_EQ(received->message, Msg{chunk});
    EXPECT_EQ(received->body, content);

    // The desktop's answer reaches the phone under the other direction's key.
    link.io.restart();
    const Msg need = msg::Need{chunk_item, 4};
    auto [sent, reply] = link.run(channel_send(channel, need, {}), read_one(link.phone));
    ASSERT_TRUE(sent);
    ASSERT_TRUE(reply);
    const auto opened_reply = phone.receive.decrypt({}, *reply);
    ASSERT_TRUE(opened_reply);
    EXPECT_EQ(msg_decode(*opened_reply)->message, need);

    // The largest message that fits goes out as a frame of 65535 bytes.
    const Bytes encoded_empty = msg_encode(msg::Chunk{chunk_item, 0}, {});
    const Bytes biggest(max_encoded_message - encoded_empty.size(), 1);
    link.io.restart();
    const Msg first_chunk = msg::Chunk{chunk_item, 0};
    auto [big, big_frame] = link.run(channel_send(channel, first_chunk, biggest), read_one(link.phone));
    ASSERT_TRUE(big);
    ASSERT_TRUE(big_frame);
    EXPECT_EQ(big_frame->size(), 65535u);
    // This also moves the phone's receive nonce on, which the bye further down needs in order to
    // open.
    EXPECT_TRUE(phone.receive.decrypt({}, *big_frame));

    // One byte more is refused before the nonce is used: the next message
    // still opens under the phone's next nonce.
    Bytes too_big = biggest;
    too_big.push_back(1);
    link.io.restart();
    auto [refused, after] = link.run(refuse_then_bye(channel, too_big), read_one(link.phone));
    ASSERT_TRUE(refused);
    ASSERT_TRUE(after);
    const auto bye = phone.receive.decrypt({}, *after);
    ASSERT_TRUE(bye);
    EXPECT_EQ(msg_decode(*bye)->message, Msg{msg::Bye{}});

    // A receive time limit that passes gives a time-out.
    link.io.restart();
    // The phone sends nothing and keeps its end open, so only the 50 ms limit can end this
    // receive.
    auto [late, unused3] = link.run(channel_recv(channel, std::chrono::milliseconds(50)), nothing());
    ASSERT_FALSE(late);
    EXPECT_EQ(channel_error_message(late.error()), "connection timed out");
}

// A fresh channel, then one bad transport frame from the phone.
std::string error_after(const std::function<Bytes(noise::Transport&)>& frame_payload) {
    Loopback link;
    const noise::Key key = filled(0x42);
    auto [opened, unused] = link.run(open_both(link.desktop, link.phone, {key}, key), nothing());
    if (!opened.desktop) return "not opened";
    link.send_raw(framed(frame_payload(opened.phone)));
    link.io.restart();
    auto [received, unused2] = link.run(channel_recv_default(opened.desktop->channel), nothing());
    if (received) return "received " + std::string(msg_kind_name(received->message));
    return channel_error_message(received.error());
}

TEST(CompanionChannel, DamagedReplayedAndMisfitTransportFramesAreRefused) {
    // An intact message shows that the helper works, so the refusals below come from the changes
    // made to the frame.
    EXPECT_EQ(error_after([](noise::Transport& t) { return seal(t.send, msg::Bye{}); }), "received bye");
    EXPECT_EQ(error_after([](noise::Transport& t) {
                  Bytes sealed = seal(t.send, msg::Bye{});
                  sealed[2] ^= 0x80;
                  return sealed;
              }),
              "secure connection failed");
    EXPECT_EQ(error_after([](noise::Transport& t) {
                  seal(t.send, msg::Bye{});  // skipped: the desktop expects nonce 0
                  return seal(t.send, msg::Bye{});
              }),
              "secure connection failed");
    // 15 bytes are fewer than a tag, and the empty frame has none. The 65536-byte frame is within
    // the frame limit of 65791 but one byte above the largest sealed message.
    EXPECT_EQ(error_after([](noise::Transport&) { return Bytes(15, 0); }), "secure connection failed");
    EXPECT_EQ(error_after([](noise::Transport&) { return Bytes{}; }), "secure connection failed");
    EXPECT_EQ(error_after([](noise::Transport&) { return Bytes(65536, 0); }), "secure connection failed");
    // The two bytes are sealed correctly, so decryption succeeds and the refusal comes from
    // decoding: a message needs at least its 4-byte header length.
    EXPECT_EQ(error_after([](noise::Transport& t) {
                  return *t.send.encrypt({}, Bytes{0, 0});
              }),
              "protocol violation: short message");
    EXPECT_EQ(error_after([](noise::Transport& t) {
                  const std::string header = R"({"t":"nope"})";
                  // The header is 12 characters long, so the prefix is 0, 0, 0, 12. Writing only
                  // the last length byte works for headers below 256 bytes.
                  Bytes plain = {0, 0, 0, static_cast<std::uint8_t>(header.size())};
                  plain.insert(plain.end(), header.begin(), header.end());
                  return *t.send.encrypt({}, plain);
              }).rfind("protocol violation: bad header: unknown variant `nope`", 0),
              0u);
}

TEST(CompanionChannel, AReplayedFrameIsRefused) {
    Loopback link;
    const noise::Key key = filled(0x42);
    auto [opened, unused] = link.run(open_both(link.desktop, link.phone, {key}, key), nothing());
    ASSERT_TRUE(opened.desktop);
    const Bytes sealed = seal(opened.phone.send, msg::Bye{});
    // The same sealed bytes are sent twice. The first copy opens under nonce 0; the second is
    // checked against nonce 1 and fails, although nothing in it was changed.
    link.send_raw(framed(sealed));
    link.send_raw(framed(sealed));
    link.io.restart();
    auto [first, unused2] = link.run(channel_recv_default(opened.desktop->channel), nothing());
    ASSERT_TRUE(first);
    link.io.restart();
    auto [again, unused3] = link.run(channel_recv_default(opened.desktop->channel), nothing());
    ASSERT_FALSE(again);
    EXPECT_EQ(channel_error_message(again.error()), "secure connection failed");
}

// The phone's bytes written in pieces of `piece` bytes, each piece its own write.
Task<bool> write_in_pieces(tcp::socket& socket, Bytes bytes, std::size_t piece, bool close_after) {
    // The last piece may be shorter: 10 bytes in pieces of 4 go out as 4, 4 and 2. The piece size
    // must not be 0, or the loop would not advance.
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        const std::size_t length = std::min(piece, bytes.size() - at);
        std::error_code error;
        // A write error is put in the variable instead of being thrown, so the test sees false as
        // the result.
        co_await asio::async_write(socket, asio::buffer(bytes.data() + at, length),
                                   asio::redirect_error(asio::use_awaitable, error));
        if (error) co_return false;
    }
    if (close_after) socket.shutdown(tcp::socket::shutdown_send);
    co_return true;
}

// Every message the desktop receives until the first error, and that error.
struct Received {
    std::vector<DecodedMsg> messages;
    std::string error;
};
Task<Received> receive_all(SecureChannel& channel) {
    Received out;
    for (;;) {
        // The limit starts anew for each message. If the stream stalls, the loop ends with a
        // time-out text instead of hanging the test.
        auto received = co_await channel_recv(channel, std::chrono::seconds(10));
        if (!received) {
            out.error = channel_error_message(received.error());
            co_return out;
        }
        out.messages.push_back(std::move(*received));
    }
}

TEST(CompanionChannel, FramesAreTakenWhereverTheStreamCutsThem) {
    // The largest body is measured with chunk index 0 but sent with index 4, so both indexes must
    // encode to the same length for it to fit.
    const Bytes encoded_empty = msg_encode(msg::Chunk{chunk_item, 0}, {});
    const std::vector<Bytes> bodies = {Bytes{}, Bytes(1, 3), Bytes(32768, 0x5a), Bytes(7, 1),
                                       Bytes(max_encoded_message - encoded_empty.size(), 0xc3)};
    // The pieces range from the whole stream in one write to single bytes. The tails end the
    // stream between frames, inside a payload that promised 9 bytes and brought 3, at a length of
    // 65792, and with an empty frame that has no tag. The whole messages before the tail must
    // arrive in all cases.
    const struct {
        std::size_t piece;
        Bytes tail;  // after the whole messages, then the end of the stream
        std::string error;
    } cases[] = {
        {1 << 20, {}, "connection closed"},
        {1, {}, "connection closed"},
        {4, {0, 0, 0, 9, 1, 2, 3}, "connection closed"},
        {4093, {0x00, 0x01, 0x01, 0x00, 0, 0}, "frame too large"},
        {65540, {0, 0, 0, 0}, "secure connection failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.piece);
        Loopback link;
        const noise::Key key = filled(0x42);
        auto [opened, unused] = link.run(open_both(link.desktop, link.phone, {key}, key), nothing());
        ASSERT_TRUE(opened.desktop);
        Bytes stream;
        for (std::uint32_t i = 0; i < bodies.size(); ++i) {
            // Sealing in index order gives the messages the nonces the desktop will expect,
            // starting from 0.
            const Bytes frame = framed(seal(opened.phone.send, msg::Chunk{chunk_item, i}, bodies[i]));
            stream.insert(stream.end(), frame.begin(), frame.end());
        }
        stream.insert(stream.end(), c.tail.begin(), c.tail.end());
        link.io.restart();
        // Reader and writer must run together: the stream is about 98000 bytes, and a writer on
        // its own could fill the socket buffers and never finish.
        auto [received, written] = link.run(receive_all(opened.desktop->channel),
                                            write_in_pieces(link.phone, stream, c.piece, true));
        EXPECT_TRUE(written);
        // ASSERT stops the test here, as the loop below would otherwise index past the received
        // messages.
        ASSERT_EQ(received.messages.size(), bodies.size());
        for (std::uint32_t i = 0; i < bodies.size(); ++i) {
            const Msg expected = msg::Chunk{chunk_item, i};
            EXPECT_EQ(received.messages[i].message, expected);
            EXPECT_EQ(received.messages[i].body, bodies[i]);
        }
        EXPECT_EQ(received.error, c.error);
    }
}

}  // namespace
}  // namespace brund::remote
