// The companion service end to end on loopback: a phone of the test's own
// reads the QR code with zbarimg, claims the offer, sends recordings
// (interrupted and resumed too) and is shut out by any frame that was not
// the next one the channel expects.
#include "brund-remote/companion_service.h"

#include <gtest/gtest.h>

#include <asio/connect.hpp>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <regex>

#include "brund-remote/channel.h"
#include "brund-support/digest.h"
#include "brund-test/runtime.h"
#include "brund-test/temp_dir.h"
#include "brund-test/wait.h"
#include "memory_store.h"

namespace brund::remote {
namespace {

namespace fs = std::filesystem;
using asio::ip::tcp;
using Bytes = std::vector<std::uint8_t>;

// The fixture's clock stands here until a test moves it, so times such as claimed_at can be
// compared exactly.
constexpr std::int64_t start_time = 1767000000;

using fixtures::MemoryStore;

// What the program does with items: recordings only, kept in memory.
class KeptItems : public ItemReceiver {
public:
    bool accepts_kind(ItemKind kind) const override { return kind == ItemKind::Recording; }
    // Copies the file's bytes into memory before it reports done. A second arrival under the same
    // id would replace the first.
    ReceiveOutcome receive_item(const ItemMeta& item, const fs::path& file) override {
        std::lock_guard lock(mutex);
        received[item.item_id] = brund::test::read_file(file);
        return ReceiveOutcome::done();
    }
    std::optional<LaterCode> readiness() const override { return std::nullopt; }
    // 400 MiB (400 * 1024 * 1024), expressed in bytes.
    std::uint64_t max_item_bytes(ItemKind) const override { return 419'430'400; }
    std::optional<Catalog> catalog(std::optional<std::int64_t>) const override { return std::nullopt; }

    // Guards received: the service delivers on the runtime's threads while the test reads the map
    // on its own, so the tests take this lock too.
    std::mutex mutex;
    std::map<std::string, std::string> received;
};

// What the phone read from the QR code.
struct ScannedOffer {
    std::string id;
    noise::Key key{};
    std::uint16_t port = 0;
};

// Runs zbarimg with every symbology off except QR; --raw leaves out the type prefix, so the output
// is the bare text. A failed start or an unreadable image gives an empty string, which scan then
// turns into none. The path sits in single quotes and must not contain one itself.
std::string zbar_read(const fs::path& image) {
    const std::string command =
        "zbarimg --quiet --raw -Sdisable -Sqrcode.enable '" + image.string() + "' 2>/dev/null";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return {};
    std::string out;
    char buffer[4096];
    // fread does not end the buffer with a null, so exactly n bytes are appended; a read of 0 ends
    // the loop.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    ::pclose(pipe);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// Decodes unpadded base64url into a 32-byte key, or none when the length is wrong. The text must
// hold only characters of the alphabet, as the pattern in scan ensures.
std::optional<noise::Key> key_of_base64url(const std::string& text) {
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    Bytes out;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (char c : text) {
        // Six bits come in per character and a byte goes out once eight are there: the bit count
        // runs 6, 12 (4 left), 10 (2 left), 8 (0 left), so four characters yield three bytes. Bits
        // already used stay above the rest and are cut off by the cast to one byte.
        buffer = (buffer << 6) | static_cast<std::uint32_t>(alphabet.find(c));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(buffer >> bits));
        }
    }
    // 43 characters carry 258 bits: 32 bytes and two spare bits that are dropped. 42 characters
    // give 31 bytes and 44 give 33, so both are turned away.
    if (out.size() != 32) return std::nullopt;
    noise::Key key{};
    std::copy(out.begin(), out.end(), key.begin());
    return key;
}

// Takes the URL apart by parameter, in whatever order they come; one that is absent or malformed
// makes the whole scan none. The [?&] before each name keeps it from matching the tail of a longer
// name.
std::optional<ScannedOffer> scan(const std::string& url) {
    ScannedOffer offer;
    std::smatch m;
    if (!std::regex_search(url, m, std::regex("[?&]id=([0-9a-f]{32})"))) return std::nullopt;
    offer.id = m[1];
    if (!std::regex_search(url, m, std::regex("[?&]key=([A-Za-z0-9_-]{43})"))) return std::nullopt;
    auto key = key_of_base64url(m[1]);
    if (!key) return std::nullopt;
    offer.key = *key;
    // %3A is the colon in URL encoding. The address is matched but not kept, because Phone
    // connects to loopback whatever the QR code says.
    if (!std::regex_search(url, m, std::regex("[?&]addr=[0-9.]+%3A([0-9]+)"))) return std::nullopt;
    offer.port = static_cast<std::uint16_t>(std::stoi(m[1]));
    return offer;
}

// The phone's side of one connection, step by step.
class Phone {
public:
    // Connects at once on the calling thread and throws if nothing listens on the port, before any
    // coroutine has started.
    Phone(asio::io_context& io, std::uint16_t port) : socket_(io) {
        socket_.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    }

    // Runs the initiator's side of the handshake and must succeed before seal or receive is used,
    // since both work on the transport it sets. False means that a write or read failed or that
    // the reply did not verify.
    Task<bool> open(const noise::Key& key) {
        HelloNonce nonce{};
        nonce.fill(0x3c);
        const KeyHint hint = key_hint(key, nonce);
        // The prologue is bound into the handshake, so the desktop has to build the same one; that
        // is why the nonce and hint it is made from also travel openly in the hello.
        const auto prologue = session_prologue(nonce, hint);
        noise::Handshake handshake(noise::Handshake::Role::Initiator, key, prologue);
        // The hello is four fixed bytes, the nonce, the hint and the first handshake message, in
        // that order and without separators.
        Bytes hello = {'B', 'D', 'R', '1'};
        hello.insert(hello.end(), nonce.begin(), nonce.end());
        hello.insert(hello.end(), hint.begin(), hint.end());
        const auto first = handshake.write_first({});
        hello.insert(hello.end(), first->begin(), first->end());
        const auto sent = co_await frame_write(socket_, hello);
        if (!sent) co_return false;
        auto reply = co_await frame_read(socket_);
        // The size is tested first, so subspan(1) cannot run on an empty reply. Of the 49 bytes
        // the first is not part of the handshake; the other 48 go to read_second.
        if (!reply || reply->size() != 49 || !handshake.read_second(std::span(*reply).subspan(1)))
            co_return false;
        // The transport keys exist once both handshake messages have been processed, so split
        // comes last.
        transport_ = handshake.split();
        co_return true;
    }

    // Messages are sealed outside the co_await: GCC 12 destroys a temporary
    // written in a co_await expression twice.
    Bytes seal(const Msg& message, std::span<const std::uint8_t> body = {}) {
        // Each call uses up the next place in the sending order, even if the frame is never sent.
        // Frames must therefore go out in the order they were sealed; the tampering test breaks
        // this on purpose.
        return *transport_.send.encrypt({}, msg_encode(message, body));
    }
    // The conversations below ignore the result: if the write fails, the next receive returns none
    // and shows it.
    Task<bool> send_frame(Bytes frame) {
        co_return (co_await frame_write(socket_, std::move(frame))).has_value();
    }
    // None once the desktop closed the connection.
    Task<std::optional<Msg>> receive() {
        // None also covers a frame that does not decrypt or decode, so callers cannot tell these
        // from a closed connection. A body that came with the message is dropped.
        auto frame = co_await frame_read(socket_);
        if (!frame) co_return std::nullopt;
        auto plain = transport_.receive.decrypt({}, *frame);
        if (!plain) co_return std::nullopt;
        auto decoded = msg_decode(*plain);
        if (!decoded) co_return std::nullopt;
        co_return decoded->message;
    }
    void close() {
        std::error_code ignored;
        socket_.close(ignored);
    }

private:
    tcp::socket socket_;
    // Replaced by open. Its sending half serves seal and its receiving half serves receive, and
    // each keeps its own count of frames.
    noise::Transport transport_;
};

// Wraps the result in an optional for spawn. The tests take this outer layer off with * after
// get(); where T is an optional too, the inner one still tells whether the conversation worked.
template <class T>
Task<std::optional<T>> held(Task<T> task) {
    co_return std::optional<T>(co_await std::move(task));
}

// The bytes follow from their index alone, so both connections of the resume test send the same
// content: index 1 gives 131, index 2 gives 262 & 0xff = 6, index 7 gives 918 & 0xff = 150.
// Without i / 7 the pattern would repeat every 256 bytes.
std::string recording(std::size_t size) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
    return out;
}

// Size and hash describe the whole content, even where a connection sends just part of it. The
// values are given by position and must follow the field order of ItemMeta.
ItemMeta meta_of(const std::string& id, const std::string& content) {
    return {id, ItemKind::Recording, start_time - 60, content.size(), *sha256_hex(content), "voice.m4a"};
}

Bytes chunk_of(const std::string& content, std::uint32_t index) {
    // Both ends are clamped to the content: with four full chunks and 100 bytes more, index 4
    // gives the last 100 bytes and index 5 an empty chunk.
    const std::size_t start = std::min<std::size_t>(index * chunk_size, content.size());
    const std::size_t end = std::min<std::size_t>(start + chunk_size, content.size());
    return Bytes(content.begin() + static_cast<std::ptrdiff_t>(start),
                 content.begin() + static_cast<std::ptrdiff_t>(end));
}

// The phone's conversations; the test keeps every argument alive until the
// task has ended.
Task<std::optional<noise::Key>> claim_with(Phone& phone, const noise::Key& qr) {
    // The order is welcome, Claim, NewKey, KeyStored, Bye. A step that goes wrong before the key
    // has come ends the conversation with none.
    const auto opened = co_await phone.open(qr);
    if (!opened) co_return std::nullopt;
    auto welcome = co_await phone.receive();
    // A first message of another type makes std::get throw. A welcome that asks for no claim
    // counts as a failure here, because the offer should still be open.
    if (!welcome || !std::get<msg::Welcome>(*welcome).claim_required) co_return std::nullopt;
    {
        // The name ends in a zero-width space, which the pairing test expects to be gone from the
        // stored device name.
        Bytes frame = phone.seal(msg::Claim{"Pixel 8\u200b"});
        co_await phone.send_frame(std::move(frame));
    }
    auto new_key = co_await phone.receive();
    if (!new_key || !std::holds_alternative<msg::NewKey>(*new_key)) co_return std::nullopt;
    // The key arrives as base64url text inside the message; one that does not decode to 32 bytes
    // makes the result none, though the conversation still goes on to its end.
    auto key = key_of_base64url(std::get<msg::NewKey>(*new_key).key);
    {
        Bytes frame = phone.seal(msg::KeyStored{});
        co_await phone.send_frame(std::move(frame));
    }
    {
        Bytes frame = phone.seal(msg::Bye{});
        co_await phone.send_frame(std::move(frame));
    }
    // Waits for the desktop to answer or close, so the caller does not destroy the phone and its
    // socket while the last frames are still under way.
    co_await phone.receive();
    co_return key;
}

// None means that the handshake failed or the desktop closed; a refusal is a message and comes
// back as the answer.
Task<std::optional<Msg>> first_answer(Phone& phone, const noise::Key& key) {
    const auto opened = co_await phone.open(key);
    if (!opened) co_return std::nullopt;
    auto answer = co_await phone.receive();
    co_return answer;
}

// Offers the item, sends two chunks and says goodbye; the chunk asked for.
Task<std::optional<std::uint32_t>> send_part(Phone& phone, const noise::Key& key, const ItemMeta& meta,
                                             const std::string& content) {
    const auto opened = co_await phone.open(key);
    if (!opened) co_return std::nullopt;
    co_await phone.receive();  // welcome
    {
        Bytes frame = phone.seal(msg::Offer{meta});
        co_await phone.send_frame(std::move(frame));
    }
    auto need = co_await phone.receive();
    if (!need || !std::holds_alternative<msg::Need>(*need)) co_return std::nullopt;
    // Sends chunks 0 and 1 without looking at the Need, so it suits an item of which the desktop
    // has nothing yet; the caller checks that it asked from 0.
    for (std::uint32_t i = 0; i < 2; ++i) {
        Bytes frame = phone.seal(msg::Chunk{meta.item_id, i}, chunk_of(content, i));
        co_await phone.send_frame(std::move(frame));
    }
    {
        Bytes frame = phone.seal(msg::Bye{});
        co_await phone.send_frame(std::move(frame));
    }
    // Returns once the desktop has answered or closed after the Bye. The resume test connects
    // again right after this and relies on both chunks having been taken in.
    co_await phone.receive();
    co_return std::get<msg::Need>(*need).from;
}

// Offers the item, sends what is asked for, then offers it again.
Task<std::vector<Msg>> send_rest(Phone& phone, const noise::Key& key, const ItemMeta& meta,
                                 const std::string& content) {
    // A conversation that breaks off returns what it has so far, so the comparison in the test
    // shows how far it got.
    std::vector<Msg> seen;
    const auto opened = co_await phone.open(key);
    if (!opened) co_return seen;
    co_await phone.receive();
    {
        Bytes frame = phone.seal(msg::Offer{meta});
        co_await phone.send_frame(std::move(frame));
    }
    auto need = co_await phone.receive();
    if (!need || !std::holds_alternative<msg::Need>(*need)) co_return seen;
    seen.push_back(*need);
    // Rounds up, so that the 100 bytes after four full chunks count as a fifth chunk.
    const auto count = static_cast<std::uint32_t>((content.size() + chunk_size - 1) / chunk_size);
    // Starts at the chunk the desktop named: with from 2 and five chunks it sends 2, 3 and 4.
    for (std::uint32_t i = std::get<msg::Need>(*need).from; i < count; ++i) {
        {
            Bytes frame = phone.seal(msg::Chunk{meta.item_id, i}, chunk_of(content, i));
            co_await phone.send_frame(std::move(frame));
        }
    }
    // One answer is read for the whole run of chunks. If the desktop answered chunk by chunk, this
    // would pick up the first of those answers instead.
    auto done = co_await phone.receive();
    if (done) seen.push_back(*done);
    {
        // The same item once more on the same connection: the test expects Delivered straight away
        // and no second Need.
        Bytes frame = phone.seal(msg::Offer{meta});
        co_await phone.send_frame(std::move(frame));
    }
    auto known = co_await phone.receive();
    if (known) seen.push_back(*known);
    {
        Bytes frame = phone.seal(msg::Bye{});
        co_await phone.send_frame(std::move(frame));
    }
    co_await phone.receive();
    co_return seen;
}

using Tamper = std::function<std::vector<Bytes>(Phone&)>;

// Whether the desktop answered each of the tampered frames.
Task<std::vector<bool>> send_tampered(Phone& phone, const noise::Key& key, const Tamper& tamper) {
    std::vector<bool> answered;
    const auto opened = co_await phone.open(key);
    if (!opened) co_return answered;
    co_await phone.receive();  // welcome
    // tamper seals all its frames before the first is sent, so the sealing order and the sending
    // order can differ.
    for (Bytes& frame : tamper(phone)) {
        co_await phone.send_frame(std::move(frame));
        // One answer is awaited per frame. After the desktop has closed, the write may fail
        // unnoticed, and receive then records false for that frame too.
        answered.push_back((co_await phone.receive()).has_value());
    }
    co_return answered;
}

// Sets up one companion state and service over a temporary folder, an in-memory key store and a
// clock that the test moves. The tests run on their own thread and drive the service through
// block_on, so each call has finished before the next check.
class CompanionServiceTest : public ::testing::Test {
protected:
    // Without watch nothing follows the files in the background, so a test decides itself when the
    // service looks at them. Only WatchedServiceTest passes true.
    explicit CompanionServiceTest(bool watch = false) : runtime_(brund::test::start_runtime(3, 3)) {
        CompanionLoadOptions options;
        options.companion_folder = dir_.path() / "data" / "companion";
        options.remote_folder = dir_.path() / "suite" / "remote";
        options.own_app = RemoteApp::Norv;
        options.desktop_name = "Desk";
        // Read through an atomic because the service may ask for the time on a runtime thread
        // while the test sets it.
        options.clock = [this] { return clock_.load(); };
        options.store = store_.operations();
        options.receiver = items_;
        options.changed = [this] { ++changes_; };
        auto loaded = CompanionState::load(Env::for_test(), std::move(options));
        // GoogleTest's fatal assertions cannot be used in a constructor, so a failed load throws
        // and the test fails before its body runs.
        if (!loaded) throw std::runtime_error(loaded.error());
        state_ = *loaded;
        CompanionServiceOptions service_options;
        // Port 0 lets the system pick a free port, so tests running side by side do not collide;
        // the real one comes from listening_port.
        service_options.listen_address = tcp::endpoint(asio::ip::address_v4::loopback(), 0);
        service_options.advertise = false;
        service_options.watch = watch;
        service_options.interval = std::chrono::milliseconds(10);
        service_ = CompanionService::create(state_, service_options);
    }
    ~CompanionServiceTest() override {
        // The service's shutdown is itself a task and needs a working runtime, so it has to finish
        // before the runtime is stopped.
        runtime_->block_on(service_->shutdown());
        runtime_->shutdown();
    }

    // A new offer stored and the service started; what the phone scans.
    ScannedOffer offer_and_scan() {
        const PendingPairing offer = pending_pairing_new("Desk", RemoteApp::Norv, clock_);
        // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. The offer is stored before the start, since the service binds nothing
        // without a pairing that needs it.
        EXPECT_TRUE(state_->pairing_store_pending(offer, clock_).has_value());
        runtime_->block_on(service_->start());
        const auto port = runtime_->block_on(service_->listening_port());
        EXPECT_TRUE(port.has_value());
        // The phone reaches the listener on loopback; the QR code names a
        // private address with the listener's port, as on a home network.
        const SocketAddressV4 lan[] = {{{10, 0, 0, 1}, port.value_or(0)}};
        auto svg = pairing_qr_svg(pairing_qr_url(offer, lan));
        EXPECT_TRUE(svg.has_value());
        brund::test::write_file(dir_.path() / "offer.svg", *svg);
        auto scanned = scan(zbar_read(dir_.path() / "offer.svg"));
        EXPECT_TRUE(scanned.has_value());
        // A failed scan yields an empty offer with port 0, not an exception; the failure is
        // already recorded above.
        return scanned.value_or(ScannedOffer{});
    }

    // The phone claims the offer; the new key it was given.
    std::optional<noise::Key> claim(const ScannedOffer& offer) {
        Phone phone(runtime_->io(), offer.port);
        // get() blocks until the conversation is over, which keeps phone and offer alive for the
        // coroutine that refers to them.
        return *runtime_->spawn(held(claim_with(phone, offer.key))).get();
    }

    // Declared first and therefore destroyed last, after the service and state that keep their
    // files in it.
    brund::test::TempDir dir_;
    std::unique_ptr<Runtime> runtime_;
    std::atomic<std::int64_t> clock_{start_time};
    MemoryStore store_;
    std::shared_ptr<KeptItems> items_ = std::make_shared<KeptItems>();
    std::atomic<int> changes_{0};
    std::shared_ptr<CompanionState> state_;
    std::shared_ptr<CompanionService> service_;
};

TEST_F(CompanionServiceTest, APhonePairsFromTheQrCodeAndItsKeyIsConfirmed) {
    const ScannedOffer offer = offer_and_scan();
    ASSERT_EQ(offer.id.size(), 32u);
    // While the offer is unclaimed its QR secret lies in the store under the same hex id that the
    // phone scanned.
    EXPECT_TRUE(store_.has("brund-remote-" + offer.id + "-qr"));
    EXPECT_EQ(port_file_read(state_->remote_folder(), RemoteApp::Norv), offer.port);

    const auto key = claim(offer);
    ASSERT_TRUE(key.has_value());
    // The desktop drops the pending entry after the phone's KeyStored, which gets no answer the
    // phone checks, so the test polls for it.
    ASSERT_TRUE(
        brund::test::wait_until([&] { return !store_.has("brund-remote-" + offer.id + "-pending"); }));
    EXPECT_TRUE(store_.has("brund-remote-" + offer.id + "-key"));

    const SuiteFile file = *suite_file_read(state_->remote_folder());
    ASSERT_EQ(file.pairings.size(), 1u);
    const SuitePairing& p = file.pairings[0];
    EXPECT_EQ(p.id, offer.id);
    EXPECT_EQ(p.device_name, "Pixel 8");
    EXPECT_EQ(p.claimed_at, start_time);
    // regex_match covers the whole text: "123 456" fits, "123456" or a trailing blank does not.
    EXPECT_TRUE(p.claim_code && std::regex_match(*p.claim_code, std::regex("[0-9]{3} [0-9]{3}")));
    EXPECT_EQ(p.holders, std::vector<RemoteApp>{RemoteApp::Norv});

    const ServiceStatus status = runtime_->block_on(service_->status_read());
    EXPECT_TRUE(status.enabled);
    EXPECT_TRUE(status.listening);
    ASSERT_EQ(status.pairings.size(), 1u);
    EXPECT_EQ(status.pairings[0].state, PairingViewState::Active);

    // The QR key opens nothing any more: the claim is done.
    Phone late(runtime_->io(), offer.port);
    auto again = runtime_->spawn(held(first_answer(late, offer.key)));
    auto welcome = *again.get();
    ASSERT_TRUE(welcome.has_value());
    // The handshake with the QR key still succeeds, as the welcome could not be read otherwise;
    // the refusal stands inside the welcome.
    EXPECT_EQ(std::get<msg::Welcome>(*welcome).refused, RefuseReason::AlreadyClaimed);
}

TEST_F(CompanionServiceTest, ARecordingArrivesWholeAlsoAfterAnInterruption) {
    const ScannedOffer offer = offer_and_scan();
    const auto key = claim(offer);
    ASSERT_TRUE(key.has_value());
    // Four full chunks and a short fifth, so the resumed transfer also covers a last chunk that is
    // not full.
    const std::string content = recording(4 * chunk_size + 100);
    const std::string item = "6f1c2b3a-4d5e-4f60-8172-93a4b5c6d7e8";
    const ItemMeta meta = meta_of(item, content);

    // Two chunks, then the phone goes away.
    Phone interrupted(runtime_->io(), offer.port);
    auto first = runtime_->spawn(held(send_part(interrupted, *key, meta, content)));
    // Nothing of this item is stored yet, so the desktop asks from chunk 0.
    EXPECT_EQ(*first.get(), 0u);
    {
        std::lock_guard lock(items_->mutex);
        // Two of five chunks have arrived, and an incomplete item must not reach the receiver.
        EXPECT_TRUE(items_->received.empty());
    }

    // The next connection goes on where the first stopped.
    Phone resumed(runtime_->io(), offer.port);
    auto second = runtime_->spawn(held(send_rest(resumed, *key, meta, content)));
    const std::vector<Msg> seen = *second.get();
    // Chunks 0 and 1 were kept, so the new connection is asked from 2. The first Delivered follows
    // chunk 4, the second answers the repeated offer.
    const std::vector<Msg> expected = {msg::Need{item, 2}, msg::Delivered{item}, msg::Delivered{item}};
    EXPECT_EQ(seen, expected);
    {
        std::lock_guard lock(items_->mutex);
        ASSERT_EQ(items_->received.count(item), 1u);
        // Equal content shows that the chunks of both connections were joined in the right order.
        EXPECT_EQ(items_->received[item], content);
    }
    EXPECT_TRUE(state_->item_already_received(item));
    // The count reaches 2 although the receiver holds one item: the phone was told Delivered
    // twice.
    EXPECT_TRUE(brund::test::wait_until([&] { return state_->received_this_session() == 2; }));
    // The received list outlives the process.
    const auto own = state_file_parse(brund::test::read_file(state_->companion_folder() / "pairings.json"));
    ASSERT_TRUE(own.has_value());
    EXPECT_TRUE(own->received.contains(item));
    EXPECT_EQ(own->port, offer.port);
}

// What the desktop answers after the phone's tampering: none means it closed.
struct Tampered {
    std::optional<Msg> answer;
    bool closed = false;
};

TEST_F(CompanionServiceTest, ReplayedReorderedTruncatedOrForgedFramesEndTheSession) {
    const ScannedOffer offer = offer_and_scan();
    const auto key = claim(offer);
    ASSERT_TRUE(key.has_value());
    const std::vector<std::pair<std::string, Tamper>> cases = {
        {"replayed",
         [](Phone& p) {
             // Sealed once and sent twice: the first copy is in order, but by the second the
             // desktop expects the next frame.
             Bytes frame = p.seal(msg::CatalogRequest{});
             return std::vector<Bytes>{frame, frame};
         }},
        {"reordered",
         [](Phone& p) {
             Bytes first = p.seal(msg::CatalogRequest{});
             Bytes second = p.seal(msg::CatalogRequest{});
             // The desktop expects the frame that was sealed first, so the other one ends the
             // session and the right one, coming too late, gets no answer either.
             return std::vector<Bytes>{second, first};
         }},
        {"truncated",
         [](Phone& p) {
             Bytes frame = p.seal(msg::CatalogRequest{});
             // Without its last byte the frame fails authentication.
             frame.pop_back();
             return std::vector<Bytes>{frame};
         }},
        {"forged",
         [](Phone& p) {
             Bytes frame = p.seal(msg::CatalogRequest{});
             // Flips a single bit of the sealed bytes, which the authentication must notice.
             frame[2] ^= 0x20;
             return std::vector<Bytes>{frame};
         }},
    };
    for (const auto& [name, tamper] : cases) {
        // Each case gets a new connection with the same key, so a session ended by tampering must
        // leave the pairing usable for the next case.
        Phone tampering(runtime_->io(), offer.port);
        auto run = runtime_->spawn(held(send_tampered(tampering, *key, tamper)));
        const std::vector<bool> answered = *run.get();
        // An empty list means the session was not opened. Without this check it would equal the
        // empty expectation built from its size, and the case would pass untested.
        ASSERT_FALSE(answered.empty()) << name;
        // Only the first frame of a replay was in order.
        const std::vector<bool> expected =
            name == "replayed" ? std::vector<bool>{true, false} : std::vector<bool>(answered.size(), false);
        // The replay expects true, false; the reordered pair false, false; the truncated and the
        // forged frame one false each.
        EXPECT_EQ(answered, expected) << name;
    }
}

TEST_F(CompanionServiceTest, TheListenerRunsOnlyWhileAPairingNeedsIt) {
    // No pairing: the refresh binds nothing.
    runtime_->block_on(service_->refresh());
    EXPECT_EQ(runtime_->block_on(service_->listening_port()), std::nullopt);
    EXPECT_FALSE(fs::exists(port_file_path(state_->remote_folder(), RemoteApp::Norv)));

    const PendingPairing offer = pending_pairing_new("Desk", RemoteApp::Norv, clock_);
    ASSERT_TRUE(state_->pairing_store_pending(offer, clock_).has_value());
    // A refresh is enough to bind the listener once an offer is stored; start is not needed for
    // that.
    runtime_->block_on(service_->refresh());
    const auto port = runtime_->block_on(service_->listening_port());
    ASSERT_TRUE(port.has_value());
    EXPECT_EQ(state_->remembered_port(), port);

    // The offer expires unclaimed at its last second.
    clock_ = offer.expires_at;
    EXPECT_EQ(runtime_->block_on(service_->status_read()).pairings.at(0).state, PairingViewState::Waiting);
    EXPECT_TRUE(runtime_->block_on(service_->listening_port()).has_value());
    clock_ = offer.expires_at + 1;
    // No refresh comes between moving the clock and this call, so reading the status must itself
    // stop the listener and remove the port file.
    const ServiceStatus expired = runtime_->block_on(service_->status_read());
    EXPECT_EQ(expired.pairings.at(0).state, PairingViewState::Expired);
    EXPECT_FALSE(expired.listening);
    EXPECT_FALSE(fs::exists(port_file_path(state_->remote_folder(), RemoteApp::Norv)));

    // Switched off: nothing listens and the status says so.
    clock_ = start_time;
    runtime_->block_on(service_->start());
    ASSERT_TRUE(runtime_->block_on(service_->listening_port()).has_value());
    brund::test::write_file(state_->remote_folder() / "disabled", "");
    const ServiceStatus off = runtime_->block_on(service_->status_read());
    EXPECT_FALSE(off.enabled);
    EXPECT_FALSE(off.listening);
    // The offer is still stored, but a switched-off companion shows no pairings.
    EXPECT_TRUE(off.pairings.empty());
    EXPECT_EQ(runtime_->block_on(service_->listening_port()), std::nullopt);
    fs::remove(state_->remote_folder() / "disabled");
    // Puts a folder where the switch file was, to check that only a file counts as the switch.
    fs::create_directory(state_->remote_folder() / "disabled");
    runtime_->block_on(service_->refresh());
    // A folder of that name leaves the companion on, on its remembered port.
    EXPECT_EQ(runtime_->block_on(service_->listening_port()), port);
}

TEST_F(CompanionServiceTest, ATakenRememberedPortGivesWayToAFreeOne) {
    const PendingPairing offer = pending_pairing_new("Desk", RemoteApp::Norv, clock_);
    ASSERT_TRUE(state_->pairing_store_pending(offer, clock_).has_value());
    runtime_->block_on(service_->start());
    const auto first = runtime_->block_on(service_->listening_port());
    ASSERT_TRUE(first.has_value());
    // Stopping frees the port and removes its file, but the state goes on remembering the number;
    // the next start tries it first.
    runtime_->block_on(service_->stop());
    EXPECT_FALSE(fs::exists(port_file_path(state_->remote_folder(), RemoteApp::Norv)));

    // Holds the old port until the test ends. It can be bound only after the stop, as the
    // constructor throws if the port is still in use.
    tcp::acceptor squatter(runtime_->io(), tcp::endpoint(asio::ip::address_v4::loopback(), *first));
    runtime_->block_on(service_->start());
    const auto second = runtime_->block_on(service_->listening_port());
    ASSERT_TRUE(second.has_value());
    EXPECT_NE(second, first);
    // The replacement is remembered and published as well, so later starts and readers of the port
    // file do not go back to the taken port.
    EXPECT_EQ(state_->remembered_port(), second);
    EXPECT_EQ(port_file_read(state_->remote_folder(), RemoteApp::Norv), second);
}

TEST_F(CompanionServiceTest, ALockedKeyringIsAskedAgainOnlyAfterAMinute) {
    const PendingPairing offer = pending_pairing_new("Desk", RemoteApp::Norv, clock_);
    ASSERT_TRUE(state_->pairing_store_pending(offer, clock_).has_value());
    // A fresh state over the same files, with the keyring locked.
    store_.locked = true;
    CompanionLoadOptions options;
    options.companion_folder = state_->companion_folder();
    options.remote_folder = state_->remote_folder();
    // This clock stands still, so the minute of waiting never passes and keys_available has no
    // reason to ask the store again.
    options.clock = [] { return start_time; };
    options.store = store_.operations();
    options.receiver = items_;
    auto fresh = CompanionState::load(Env::for_test(), std::move(options));
    ASSERT_TRUE(fresh.has_value());
    EXPECT_FALSE((*fresh)->keys_available());
    const int reads = store_.reads;
    EXPECT_FALSE((*fresh)->keys_available());
    // The second question was answered without a read of the store.
    EXPECT_EQ(store_.reads, reads);
    store_.locked = false;
    // Still false although the store is open again: the earlier refusal holds until the wait is
    // over.
    EXPECT_FALSE((*fresh)->keys_available());
    // Writing a key still loads what the store holds.
    EXPECT_TRUE((*fresh)->pairing_secrets_get(hex_encode(offer.id)).qr.has_value());
    // The call above went to the store in spite of the wait, and its success makes the keys
    // available at once.
    EXPECT_TRUE((*fresh)->keys_available());
}

}  // namespace
}  // namespace brund::remote

namespace brund::remote {
namespace {

// The same fixture with the watch loop on; the test below changes the files and lets the loop
// react by itself.
class WatchedServiceTest : public CompanionServiceTest {
protected:
    WatchedServiceTest() : CompanionServiceTest(true) {}
};

TEST_F(WatchedServiceTest, TheWatchLoopFollowsTheSwitchFile) {
    const PendingPairing offer = pending_pairing_new("Desk", RemoteApp::Norv, clock_);
    ASSERT_TRUE(state_->pairing_store_pending(offer, clock_).has_value());
    runtime_->block_on(service_->refresh());
    // The start from the runtime's own thread also starts the watch loop.
    runtime_->block_on(service_->start());
    const fs::path port_file = port_file_path(state_->remote_folder(), RemoteApp::Norv);
    ASSERT_TRUE(fs::exists(port_file));
    // Taken after the start, so that changes told up to here do not satisfy the wait below.
    const int before = changes_;
    brund::test::write_file(state_->remote_folder() / "disabled", "");
    // The port file goes first, then the change is told.
    EXPECT_TRUE(brund::test::wait_until([&] { return !fs::exists(port_file) && changes_ > before; }));
    fs::remove(state_->remote_folder() / "disabled");
    // No refresh is called here; the loop has to notice the missing switch file and bind again.
    EXPECT_TRUE(brund::test::wait_until([&] { return fs::exists(port_file); }));
}

}  // namespace
}  // namespace brund::remote

namespace brund::remote {
namespace {

TEST_F(CompanionServiceTest, TheFirstRefreshPublishesTheProgramsKeyOnce) {
    // Off the switch nothing is prepared.
    brund::test::write_file(state_->remote_folder() / "disabled", "");
    runtime_->block_on(service_->refresh());
    EXPECT_FALSE(fs::exists(public_key_path(state_->remote_folder(), RemoteApp::Norv)));
    fs::remove(state_->remote_folder() / "disabled");
    runtime_->block_on(service_->refresh());
    const auto published = public_key_read(state_->remote_folder(), RemoteApp::Norv);
    ASSERT_TRUE(published.has_value());
    // 32 bytes in base64url without padding take 43 characters, so the file holds the key and no
    // line break.
    EXPECT_EQ(brund::test::read_file(public_key_path(state_->remote_folder(), RemoteApp::Norv)).size(), 43u);
    ASSERT_TRUE(store_.has("brund-remote-app-private"));
    // The private half in the store must belong to the public key that was published.
    EXPECT_EQ(state_->app_keypair_load()->public_key, *published);

    // The phone hears of the programs whose key reads back, and of no other.
    brund::test::write_file(public_key_path(state_->remote_folder(), RemoteApp::Wesk),
                            " " + key_to_base64url(app_keypair_generate().public_key) + "\n");
    brund::test::write_file(public_key_path(state_->remote_folder(), RemoteApp::Sorle), "not a key");
    const std::vector<RemoteApp> apps = {RemoteApp::Norv, RemoteApp::Wesk};
    // The key for Wesk was written with a blank before it and a line break after it and still
    // counts, while Sorle's text is not a key and leaves it out of the list.
    EXPECT_EQ(state_->suite_apps(), apps);
    // An id that would lead out of the folder gets no path at all.
    EXPECT_EQ(sealed_key_path(state_->remote_folder(), "../x", RemoteApp::Norv), std::nullopt);
}

}  // namespace
}  // namespace brund::remote
