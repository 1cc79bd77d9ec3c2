/*
 * Runs the desktop side of a companion session over a real loopback socket and checks what it
 * answers, returns and does to its host. A test sets the fake host's records and switches, then
 * converse runs the session and a scripted phone side by side until both have ended. The phone
 * does the handshake, sends its whole script without waiting for answers, and collects the
 * desktop's messages. Tests then compare the session's result, what the phone saw, and what the
 * host and its staging folder hold. The last test runs connection_task directly to check the order
 * of its report and releases.
 */
#include "brund-remote/session.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <cctype>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "brund-support/digest.h"
#include "brund-test/temp_dir.h"

namespace brund::remote {
namespace {

using asio::ip::tcp;
using Bytes = std::vector<std::uint8_t>;

// One repeated byte makes a key that differs for different values and that a test can build again,
// once for a record and once for the phone.
noise::Key session_key(std::uint8_t value) {
    noise::Key key{};
    key.fill(value);
    return key;
}

const std::string offer_id = "0f8e7d6c-5b4a-4392-8170-6f5e4d3c2b1a";
// Serves both as the desktop's clock and as the default expiry of a record, so a test crosses the
// expiry boundary by setting expires_at relative to it.
constexpr std::int64_t now = 1767000000;

// The service as a session sees it, with what the session did to it.
class FakeHost : public CompanionHost {
public:
    // Opens a real store over a real folder, so that tests can plant part files before a session
    // and look at the disk after it.
    explicit FakeHost(const std::filesystem::path& staging)
        : store_(std::move(*StagingStore::open(staging))) {}

    RemoteApp own_app() const override { return RemoteApp::Norv; }
    std::vector<RemoteApp> suite_apps() const override { return {RemoteApp::Norv, RemoteApp::Wesk}; }
    std::vector<std::pair<RemoteApp, std::uint16_t>> suite_ports() const override {
        return {{RemoteApp::Wesk, 47002}};
    }
    std::expected<void, std::string> revoke_pairing(const PairingId&) override {
        ++revokes;
        // The call is counted before this point, so revokes includes calls that fail.
        if (revoke_failure) return std::unexpected(*revoke_failure);
        return {};
    }
    std::string desktop_name() const override { return "Desk"; }
    std::int64_t desktop_time() const override { return now; }
    std::vector<PairingKeyRecord> pairing_keys() const override { return records; }
    bool keys_available() const override { return available; }
    // Setting claim_free to false plays a claim that is already under way. Granted claims are not
    // counted here; claim_ends alone shows whether the session gave one back.
    bool claim_begin(const PairingId&) override { return claim_free; }
    void claim_end(const PairingId&) override { ++claim_ends; }
    std::expected<void, std::string> claim_store_key(const PairingId&, const noise::Key& key,
                                                     const std::string& device_name,
                                                     const std::string& check_code) override {
        stored_key = key;
        stored_device = device_name;
        stored_code = check_code;
        return {};
    }
    std::expected<void, std::string> claim_confirm_key(const PairingId&, const noise::Key& key) override {
        confirmed_key = key;
        return {};
    }
    bool item_already_received(const std::string& item) const override { return received.contains(item); }
    bool item_begin(const std::string& item) override {
        // A busy item is turned away before the count, so item_begins holds granted items and must
        // equal item_ends once a session is over, however it ended.
        if (busy.contains(item)) return false;
        ++item_begins;
        return true;
    }
    void item_end(const std::string&) override { ++item_ends; }
    // Receipt is the one kind refused, which gives the tests an offer that is well formed and
    // still not taken.
    bool item_kind_accepted(ItemKind kind) const override { return kind != ItemKind::Receipt; }
    std::uint64_t item_max_len(ItemKind) const override { return max_len; }
    std::optional<LaterCode> item_later_code() const override { return later_code; }
    StagingStore& companion_staging_store() override { return *store_; }
    // The content is read during the call because the part file may be gone once the session has
    // ended. The test chooses the answer through deliver; left at its default, the phone is told
    // Delivered.
    DeliverOutcome item_deliver(const PairingId&, const ItemMeta& item,
                                const std::filesystem::path& file) override {
        delivered_content = brund::test::read_file(file);
        delivered_items.push_back(item.item_id);
        return deliver;
    }
    std::optional<std::pair<std::int64_t, std::string>> catalog_for(
        const PairingId&, std::optional<std::int64_t> have) override {
        asked_have = have;
        return catalog;
    }

    StagingStore& store() { return *store_; }

    std::vector<PairingKeyRecord> records;
    bool available = true;
    bool claim_free = true;
    std::set<std::string> received;
    std::set<std::string> busy;
    // Lies far below 524288000, the longest length an offer may name, so an offer of exactly that
    // length is valid and still too large for this host.
    std::uint64_t max_len = 1000000;
    std::optional<LaterCode> later_code;
    DeliverOutcome deliver;
    std::optional<std::pair<std::int64_t, std::string>> catalog;
    std::optional<std::string> revoke_failure;

    int revokes = 0;
    int claim_ends = 0;
    int item_begins = 0;
    int item_ends = 0;
    std::optional<noise::Key> stored_key;
    std::string stored_device;
    std::string stored_code;
    std::optional<noise::Key> confirmed_key;
    std::string delivered_content;
    std::vector<std::string> delivered_items;
    // The outer optional tells whether the session asked for a catalog, the inner one which number
    // the phone sent along, so "not asked" and "asked without a number" stay apart.
    std::optional<std::optional<std::int64_t>> asked_have;

private:
    std::unique_ptr<StagingStore> store_;
};

// The keys given decide the stage of the pairing: a QR key alone is still to be claimed, a pending
// key waits for its confirmation, and an active key belongs to a finished pairing. The expiry
// equals the desktop's time, the last value with which a claim is still taken.
PairingKeyRecord record_with(noise::Key qr, std::optional<noise::Key> pending = std::nullopt,
                             std::optional<noise::Key> active = std::nullopt) {
    PairingKeyRecord record;
    record.qr_key = qr;
    record.id.fill(0x11);
    record.expires_at = now;
    record.pending_key = pending;
    record.active_key = active;
    return record;
}

struct Sent {
    Msg message;
    Bytes body;
};

// What the phone saw: every message of the desktop until it closed.
struct PhoneSaw {
    // Stays false when the desktop's handshake answer did not come, had another size or did not
    // verify; messages is empty in these cases.
    bool opened = false;
    std::array<std::uint8_t, 32> hash{};
    std::vector<Msg> messages;
    std::vector<Bytes> bodies;
    // Set as soon as a first frame arrives, before its size or content is looked at, so false
    // means that no frame came at all.
    bool any_frame = false;
};

// The phone opens with `key`, sends all its messages at once (then closes
// its side when asked), and reads the desktop's answers to the end.
Task<PhoneSaw> phone(tcp::socket& socket, noise::Key key, std::vector<Sent> sends, bool close_after) {
    PhoneSaw saw;
    HelloNonce nonce{};
    // A fixed nonce keeps the hint repeatable for a given key. Nonce and hint also go into the
    // prologue, which both ends of a Noise handshake must build identically, so the desktop has to
    // take them from the hello unchanged.
    nonce.fill(0x5c);
    const KeyHint hint = key_hint(key, nonce);
    const auto prologue = session_prologue(nonce, hint);
    noise::Handshake handshake(noise::Handshake::Role::Initiator, key, prologue);
    // The hello is a single frame: four fixed bytes, the nonce, the hint and then the first
    // handshake message. The order counts, as the parts carry no lengths of their own.
    Bytes hello = {'B', 'D', 'R', '1'};
    hello.insert(hello.end(), nonce.begin(), nonce.end());
    hello.insert(hello.end(), hint.begin(), hint.end());
    const auto first = handshake.write_first({});
    hello.insert(hello.end(), first->begin(), first->end());
    auto written = co_await frame_write(socket, hello);
    if (!written) co_return saw;
    auto reply = co_await frame_read(socket);
    if (!reply) co_return saw;
    saw.any_frame = true;
    // The answer must be exactly 49 bytes: one leading byte, which is skipped here, and 48 bytes
    // for the handshake to check.
    if (reply->size() != 49 || !handshake.read_second(std::span(*reply).subspan(1))) co_return saw;
    saw.opened = true;
    // Read after the second handshake message, since the hash covers the exchange up to that
    // point. Tests turn it into the check code the desktop must have reached on its own.
    saw.hash = handshake.hash();
    auto transport = handshake.split();
    // The transport ciphers count messages, so these must be sealed in the order in which they are
    // written. As the phone does not wait for answers, a script has to foresee them, for example
    // by starting its chunks at the index the desktop will ask for.
    for (const auto& sent : sends) {
        auto sealed = transport.send.encrypt({}, msg_encode(sent.message, sent.body));
        auto frame = co_await frame_write(socket, std::move(*sealed));
        if (!frame) co_return saw;
    }
    std::error_code ignored;
    // Closes the sending direction alone: the desktop meets the end of the stream after the last
    // message, while its answers can still be read. With close_after false, the session must end
    // through a message, an error or its timeout.
    if (close_after) socket.shutdown(tcp::socket::shutdown_send, ignored);
    // Reads without an expected count, until the connection ends or a frame cannot be decrypted or
    // decoded. One message and one body are added per round, so equal indexes in the two lists
    // belong together.
    for (;;) {
        auto frame = co_await frame_read(socket);
        if (!frame) break;
        auto plain = transport.receive.decrypt({}, *frame);
        if (!plain) break;
        auto decoded = msg_decode(*plain);
        if (!decoded) break;
        saw.messages.push_back(decoded->message);
        saw.bodies.push_back(decoded->body);
    }
    co_return saw;
}

// An optional can be default constructed even where T cannot, so the result can wait in a future
// whatever its type. Taking the task by value keeps it alive in this coroutine's frame while it is
// awaited.
template <class T>
Task<std::optional<T>> held(Task<T> task) {
    co_return std::optional<T>(co_await std::move(task));
}

struct Outcome {
    SessionResult result;
    PhoneSaw phone;
};

Outcome converse(std::shared_ptr<FakeHost> host, noise::Key key, std::vector<Sent> sends,
                 bool close_after = true, Env env = Env::for_test()) {
    auto runtime = std::move(*Runtime::start(env));
    tcp::socket desktop(runtime->io());
    tcp::socket phone_socket(runtime->io());
    // Port 0 lets the system pick a free port. The blocking connect may come before accept on the
    // same thread, because the acceptor is already listening and the system queues the finished
    // connection.
    tcp::acceptor acceptor(runtime->io(), tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    phone_socket.connect(acceptor.local_endpoint());
    acceptor.accept(desktop);
    // Both sides are spawned before either is waited for, since each needs the other's frames. The
    // session takes over the desktop socket, whose closing ends the phone's reading; phone_socket
    // goes by reference and must outlive the phone's task.
    auto session = runtime->spawn(held(companion_session(env, std::move(desktop), host)));
    auto saw = runtime->spawn(held(phone(phone_socket, key, std::move(sends), close_after)));
    // Braced initializers are evaluated from left to right, so the session is waited for first and
    // then the phone. The shutdown has to follow both, or a task could be cut off before its
    // result exists.
    Outcome out{std::move(*session.get()), std::move(*saw.get())};
    runtime->shutdown();
    return out;
}

// Success gets a text too, so that one string comparison covers both outcomes and an unexpected
// success shows up as a plain mismatch.
std::string error_text(const SessionResult& result) {
    return result ? std::string("no error") : session_error_message(result.error());
}

// Length and digest are computed from the content, so the offer is true as built. Tests that need
// a false one change a field afterwards or send other bytes.
ItemMeta item_of(const std::string& content, ItemKind kind = ItemKind::Recording) {
    return {offer_id, kind, 1, content.size(), *sha256_hex(content), std::nullopt};
}

Bytes bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

// The chunks of `content` from `from` on.
std::vector<Sent> chunks(const std::string& content, std::uint32_t from) {
    std::vector<Sent> out;
    // Rounds up, with at least one chunk: 70000 bytes give (70000 + 32767) / 32768 = 3 chunks of
    // 32768, 32768 and 4464 bytes, and empty content gives one empty chunk. When `from` equals the
    // count, nothing is sent.
    const auto count = std::max<std::size_t>(1, (content.size() + 32767) / 32768);
    for (std::size_t i = from; i < count; ++i) {
        const std::size_t start = std::min(i * 32768, content.size());
        const std::size_t end = std::min(start + 32768, content.size());
        out.push_back({msg::Chunk{offer_id, static_cast<std::uint32_t>(i)},
                       bytes_of(content.substr(start, end - start))});
    }
    return out;
}

struct SessionTest : ::testing::Test {
    // Must stay declared before host, whose store lives in this folder: members are built in this
    // order and destroyed in reverse, so the store goes before the folder does.
    brund::test::TempDir dir;
    std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>(dir / "staging");
    noise::Key active = session_key(0xaa);
    SessionTest() {
        // The pairing in use comes second, so the session has to get past a record that does not
        // fit the phone's key.
        host->records = {record_with(session_key(0x01)),
                         record_with(session_key(0x02), std::nullopt, active)};
    }

    // A host with the active pairing over a staging folder of its own.
    std::shared_ptr<FakeHost> fresh_host() {
        // The counter gives staging-1, staging-2 and so on, so part files, reservations and counts
        // of one case do not reach the next.
        auto made = std::make_shared<FakeHost>(dir / ("staging-" + std::to_string(++hosts)));
        made->records = {record_with(session_key(0x01), std::nullopt, active)};
        return made;
    }
    int hosts = 0;
};

TEST_F(SessionTest, AClaimHandsOverANewKeyAndConfirmsIt) {
    host->records = {record_with(session_key(0x01))};  // expiry equal to the desktop's time still claims
    // KeyStored is sent right behind Claim, before the phone has seen the new key; the session
    // still takes the two in turn.
    const auto out = converse(host, session_key(0x01), {{msg::Claim{"Pixel"}, {}}, {msg::KeyStored{}, {}}});
    ASSERT_TRUE(out.result) << error_text(out.result);
    ASSERT_GE(out.phone.messages.size(), 2u);
    const Msg welcome = msg::Welcome{
        RemoteApp::Norv,           "Desk", now, true, std::nullopt, {RemoteApp::Norv, RemoteApp::Wesk},
        {{RemoteApp::Wesk, 47002}}};
    EXPECT_EQ(out.phone.messages[0], welcome);
    const auto* new_key = std::get_if<msg::NewKey>(&out.phone.messages[1]);
    ASSERT_TRUE(new_key);
    ASSERT_TRUE(host->stored_key);
    // A 32-byte key has 256 bits, which at 6 bits per character round up to 43 characters without
    // padding.
    EXPECT_EQ(new_key->key.size(), 43u);
    EXPECT_EQ(new_key->key, key_to_base64url(*host->stored_key));
    EXPECT_EQ(host->confirmed_key, host->stored_key);
    EXPECT_EQ(host->stored_device, "Pixel");
    // The phone's code comes from its own handshake hash, so equality shows that both ends went
    // through the same handshake.
    EXPECT_EQ(host->stored_code, session_check_code(out.phone.hash));
    EXPECT_EQ(out.result->check_code, host->stored_code);
    EXPECT_TRUE(out.result->key_confirmed);
    EXPECT_EQ(host->claim_ends, 1);
}

TEST_F(SessionTest, KeysTravelInUrlSafeBase64WithoutPadding) {
    noise::Key key{};
    // The bytes start at 248 and wrap past 255: 248, 251, 254, 1, 4 and so on. The first three
    // encode to "-Pv-", whose dashes stand where ordinary base64 has plus signs.
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0xf8 + i * 3);
    // Made with: python3 -c "import base64;print(base64.urlsafe_b64encode(bytes((0xf8+i*3)%256 for i in
    // range(32))))"
    EXPECT_EQ(key_to_base64url(key), "-Pv-AQQHCg0QExYZHB8iJSgrLjE0Nzo9QENGSUxPUlU");
}

TEST_F(SessionTest, ClaimsAreRefusedInTheirOrder) {
    // claim_free is false in all three cases, so the first two show that an existing active key
    // and a passed expiry are reported ahead of Busy. Expiry starts one second past the limit:
    // expires_at is now - 1 here, while a value of now still claims.
    const struct {
        PairingKeyRecord record;
        bool claim_free;
        RefuseReason reason;
        std::string text;
    } cases[] = {
        {record_with(session_key(0x01), std::nullopt, session_key(0x09)), false, RefuseReason::AlreadyClaimed,
         "refused by the desktop: AlreadyClaimed"},
        {[] {
             auto r = record_with(session_key(0x01));
             r.expires_at = now - 1;
             return r;
         }(),
         false, RefuseReason::QrExpired, "refused by the desktop: QrExpired"},
        {record_with(session_key(0x01)), false, RefuseReason::Busy, "refused by the desktop: Busy"},
    };
    for (const auto& c : cases) {
        host->records = {c.record};
        host->claim_free = c.claim_free;
        host->claim_ends = 0;
        const auto out = converse(host, session_key(0x01), {{msg::Claim{"Pixel"}, {}}});
        EXPECT_EQ(error_text(out.result), c.text);
        // The refusal travels inside the welcome, so the phone's claim gets no answer of its own.
        ASSERT_EQ(out.phone.messages.size(), 1u);
        const auto& welcome = std::get<msg::Welcome>(out.phone.messages[0]);
        EXPECT_TRUE(welcome.claim_required);
        EXPECT_EQ(welcome.refused, c.reason);
        // A refused claim was not granted, so there is nothing to end. In the Busy case, ending it
        // would release a claim that belongs to another connection.
        EXPECT_EQ(host->claim_ends, 0);
        EXPECT_FALSE(host->stored_key);
    }
}

TEST_F(SessionTest, AClaimMustComeAndBeAnsweredInTurn) {
    host->records = {record_with(session_key(0x01))};
    auto out = converse(host, session_key(0x01), {{msg::Bye{}, {}}});
    EXPECT_EQ(error_text(out.result), "protocol violation: expected claim");
    // The claim is given back although no claim message came. The same host serves the next
    // conversation, so its count goes on to 2.
    EXPECT_EQ(host->claim_ends, 1);
    out = converse(host, session_key(0x01), {{msg::Claim{"P"}, {}}, {msg::Bye{}, {}}});
    EXPECT_EQ(error_text(out.result), "protocol violation: expected key stored, got bye");
    EXPECT_EQ(host->claim_ends, 2);
    EXPECT_FALSE(host->confirmed_key);
    // The phone closes while the session waits for KeyStored. Unlike a close between requests,
    // this counts as a failure.
    out = converse(host, session_key(0x01), {{msg::Claim{"P"}, {}}});
    EXPECT_EQ(error_text(out.result), "connection closed");
}

TEST_F(SessionTest, WithoutKeysNothingIsReadOrWritten) {
    host->available = false;
    const auto out = converse(host, active, {});
    EXPECT_EQ(error_text(out.result), "local storage: keys not available");
    // The missing keys are noticed before the hello is answered, so the phone does not even get a
    // handshake reply.
    EXPECT_FALSE(out.phone.any_frame);
}

TEST_F(SessionTest, APendingKeyIsConfirmedByTheFirstMessage) {
    host->records = {record_with(session_key(0x01), session_key(0x0b))};
    // Completing the handshake with the pending key is not enough: the phone closes without a
    // message, the session ends well, and the key stays unconfirmed.
    auto out = converse(host, session_key(0x0b), {});
    ASSERT_TRUE(out.result) << error_text(out.result);
    EXPECT_FALSE(out.result->key_confirmed);
    EXPECT_FALSE(host->confirmed_key);
    // Bye is itself the first message, so it confirms the key and then ends the session, with no
    // need for the phone to close its side.
    out = converse(host, session_key(0x0b), {{msg::Bye{}, {}}}, false);
    ASSERT_TRUE(out.result) << error_text(out.result);
    EXPECT_TRUE(out.result->key_confirmed);
    EXPECT_EQ(host->confirmed_key, session_key(0x0b));
    EXPECT_EQ(out.result->pairing, host->records[0].id);
    ASSERT_EQ(out.phone.messages.size(), 1u);
    EXPECT_FALSE(std::get<msg::Welcome>(out.phone.messages[0]).claim_required);
}

TEST_F(SessionTest, OffersThatAreAnsweredAtOnce) {
    const std::string content = "abc";
    // Starts from a valid offer and changes one field, so that the answer can be traced to that
    // field.
    auto with = [&](auto change) {
        ItemMeta item = item_of(content);
        change(item);
        return item;
    };
    // The cases also fix the order of the checks. A length of 524288001 is invalid, whereas
    // 524288000 passes as valid and then exceeds the host's limit of 1000000. A Receipt is not
    // accepted, yet one that was already received is answered Delivered, so the earlier receipt is
    // looked up before the kind.
    const struct {
        ItemMeta item;
        std::function<void(FakeHost&)> setup;
        Msg answer;
    } cases[] = {
        {with([](ItemMeta& i) { i.plain_len = 524288001; }), {}, msg::Rejected{offer_id, "rejected.invalid"}},
        {with([](ItemMeta& i) { i.sha256.pop_back(); }), {}, msg::Rejected{offer_id, "rejected.invalid"}},
        {with([](ItemMeta& i) { i.sha256[0] = 'g'; }), {}, msg::Rejected{offer_id, "rejected.invalid"}},
        {with([](ItemMeta& i) { i.name_hint = std::string(256, 'n'); }),
         {},
         msg::Rejected{offer_id, "rejected.invalid"}},
        {with([](ItemMeta& i) { i.kind = ItemKind::Receipt; }),
         {},
         msg::Rejected{offer_id, "rejected.notAccepted"}},
        {with([](ItemMeta& i) { i.plain_len = 524288000; }),
         {},
         msg::Rejected{offer_id, "rejected.tooLarge"}},
        {item_of(content), [](FakeHost& h) { h.received.insert(offer_id); }, msg::Delivered{offer_id}},
        {with([](ItemMeta& i) { i.kind = ItemKind::Receipt; }),
         [](FakeHost& h) { h.received.insert(offer_id); }, msg::Delivered{offer_id}},
        {item_of(content), [](FakeHost& h) { h.busy.insert(offer_id); },
         msg::Later{offer_id, LaterCode::Busy}},
        {item_of(content), [](FakeHost& h) { h.later_code = LaterCode::ReadOnly; },
         msg::Later{offer_id, LaterCode::ReadOnly}},
    };
    for (const auto& c : cases) {
        host = fresh_host();
        if (c.setup) c.setup(*host);
        const auto out = converse(host, active, {{msg::Offer{c.item}, {}}});
        // The phone closes after its offer. With no item under way, that is an ordinary end and
        // not an error.
        ASSERT_TRUE(out.result) << error_text(out.result);
        ASSERT_EQ(out.phone.messages.size(), 2u);
        EXPECT_EQ(out.phone.messages[1], c.answer) << msg_kind_name(c.answer);
        // Comparing the counts covers offers answered before or by item_begin as well as those
        // that got further; a busy item leaves both at 0.
        EXPECT_EQ(host->item_ends, host->item_begins);
    }
}

TEST_F(SessionTest, AnItemIsReceivedChunkByChunkVerifiedAndHandedOver) {
    // `from` follows from held. 40000 bytes contain one whole chunk, so the desktop asks for chunk
    // 1 and the 7232 bytes past 32768 are sent again; 20000 bytes contain none. 70000 bytes are
    // the complete item, so it asks from 3, the chunk count, and delivers without receiving a
    // chunk.
    const struct {
        std::size_t size;
        std::size_t held;  // bytes of a part file left before
        std::uint32_t from;
    } cases[] = {{70000, 0, 0},     {0, 0, 0},         {32768, 0, 0},
                 {70000, 40000, 1}, {70000, 20000, 0}, {70000, 70000, 3}};
    for (const auto& c : cases) {
        host = fresh_host();
        std::string content(c.size, '\0');
        // The cycle of 23 letters does not divide 32768, so chunk 0 starts with 'a' and chunk 1
        // with 'q', and a chunk written at the wrong offset changes the content.
        for (std::size_t i = 0; i < c.size; ++i) content[i] = static_cast<char>('a' + i % 23);
        if (c.held > 0) {
            brund::test::write_file(host->store().part_file_path(offer_id), content.substr(0, c.held));
        }
        ItemMeta item = item_of(content);
        // The offered digest is put in upper case and the item must still be delivered, so the
        // comparison may not depend on the case of the hex letters.
        for (char& ch : item.sha256) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        std::vector<Sent> sends = {{msg::Offer{item}, {}}};
        for (auto& chunk : chunks(content, c.from)) sends.push_back(std::move(chunk));
        const auto out = converse(host, active, sends);
        ASSERT_TRUE(out.result) << error_text(out.result);
        ASSERT_EQ(out.phone.messages.size(), 3u) << c.size;
        EXPECT_EQ(out.phone.messages[1], (Msg{msg::Need{offer_id, c.from}})) << c.size << " " << c.held;
        EXPECT_EQ(out.phone.messages[2], Msg{msg::Delivered{offer_id}});
        EXPECT_EQ(host->delivered_content, content);
        EXPECT_EQ(out.result->delivered, std::vector<std::string>{offer_id});
        // The fake host does not delete the file it is handed, so the removal is the session's
        // work.
        EXPECT_FALSE(std::filesystem::exists(host->store().part_file_path(offer_id)));
        EXPECT_EQ(host->item_ends, 1);
    }
}

TEST_F(SessionTest, AVerifiedItemIsRejectedOrHeldBackAsTheServiceAnswers) {
    const std::string content(40000, 'q');
    // Rejected is final, so the part file goes. Later leaves it in place, so that another offer of
    // the same item can go on from the bytes already held.
    const struct {
        std::function<void(FakeHost&)> setup;
        Msg answer;
        bool file_stays;
    } cases[] = {
        {[](FakeHost& h) {
             h.deliver = {DeliverOutcome::Kind::Rejected, {}, "rejected.gone"};
         },
         msg::Rejected{offer_id, "rejected.gone"}, false},
        {[](FakeHost& h) {
             h.deliver = {DeliverOutcome::Kind::Later, LaterCode::NoSpace, {}};
         },
         msg::Later{offer_id, LaterCode::NoSpace}, true},
    };
    for (const auto& c : cases) {
        host = fresh_host();
        c.setup(*host);
        std::vector<Sent> sends = {{msg::Offer{item_of(content)}, {}}};
        for (auto& chunk : chunks(content, 0)) sends.push_back(std::move(chunk));
        const auto out = converse(host, active, sends);
        ASSERT_TRUE(out.result) << error_text(out.result);
        ASSERT_EQ(out.phone.messages.size(), 3u);
        EXPECT_EQ(out.phone.messages[2], c.answer);
        EXPECT_EQ(std::filesystem::exists(host->store().part_file_path(offer_id)), c.file_stays);
    }

    // Content that does not match its digest.
    host = fresh_host();
    ItemMeta item = item_of(content);
    std::string other = content;
    // The last byte alone differs, so the length and the chunk sizes still fit and the digest is
    // what gives it away.
    other[39999] = 'r';
    std::vector<Sent> sends = {{msg::Offer{item}, {}}};
    for (auto& chunk : chunks(other, 0)) sends.push_back(std::move(chunk));
    const auto out = converse(host, active, sends);
    ASSERT_TRUE(out.result);
    EXPECT_EQ(out.phone.messages.back(), (Msg{msg::Rejected{offer_id, "rejected.corrupt"}}));
    EXPECT_FALSE(std::filesystem::exists(host->store().part_file_path(offer_id)));
    EXPECT_TRUE(host->delivered_items.empty());

    // A resumed item whose earlier bytes went wrong on disk: the file is
    // checked, not what came over the connection.
    host = fresh_host();
    std::string earlier = content.substr(0, 35000);
    // Byte 10 lies in chunk 0, which the 35000 held bytes cover completely. The desktop therefore
    // asks from chunk 1, the correct bytes replace the file from 32768 on, and the wrong byte
    // stays.
    earlier[10] = 'r';
    brund::test::write_file(host->store().part_file_path(offer_id), earlier);
    sends = {{msg::Offer{item}, {}}};
    for (auto& chunk : chunks(content, 1)) sends.push_back(std::move(chunk));
    const auto resumed = converse(host, active, sends);
    ASSERT_TRUE(resumed.result);
    EXPECT_EQ(resumed.phone.messages[1], (Msg{msg::Need{offer_id, 1}}));
    EXPECT_EQ(resumed.phone.messages.back(), (Msg{msg::Rejected{offer_id, "rejected.corrupt"}}));
    EXPECT_TRUE(host->delivered_items.empty());
}

TEST_F(SessionTest, AWrongChunkEndsTheSessionAndKeepsWhatWasWritten) {
    const std::string content(70000, 'z');
    auto good = chunks(content, 0);
    // Chunk 1 of a 70000-byte item is followed by another one, so it must hold the full 32768
    // bytes; one byte less is a wrong size.
    Bytes short_body = good[1].body;
    short_body.pop_back();
    // Chunk 0 is right throughout, so the error concerns the second message. The first four cases
    // leave the phone's side open, which shows that the session ends by its own finding and not
    // because the phone closed.
    const struct {
        Sent second;
        bool close;
        std::string error;
    } cases[] = {
        {{msg::Bye{}, {}}, false, "protocol violation: expected chunk 1, got bye"},
        {{msg::Chunk{offer_id, 2}, good[2].body}, false, "protocol violation: expected chunk 1, got chunk"},
        {{msg::Chunk{"11111111-2222-4333-8444-555555555555", 1}, good[1].body},
         false,
         "protocol violation: expected chunk 1, got chunk"},
        {{msg::Chunk{offer_id, 1}, short_body}, false, "protocol violation: chunk has the wrong size"},
        {{msg::CatalogRequest{}, {}}, true, "protocol violation: expected chunk 1, got catalog_request"},
    };
    for (const auto& c : cases) {
        host = fresh_host();
        const auto out =
            converse(host, active, {{msg::Offer{item_of(content)}, {}}, good[0], c.second}, c.close);
        EXPECT_EQ(error_text(out.result), c.error);
        // Chunk 0 stays on disk for a later resume. It also sets the sum below: 32768 bytes in
        // this file plus staging_budget - 32768 make exactly the budget, which is granted; a
        // leftover reservation of 70000 would exceed it.
        EXPECT_EQ(host->store().part_file_len(offer_id), 32768u);
        EXPECT_EQ(host->item_ends, 1);
        // The reservation went with the item: the whole budget is free again.
        EXPECT_TRUE(host->store().staging_reserve("22222222-2222-4333-8444-555555555555",
                                                  staging_budget - 32768, staging_budget));
    }
    // The phone going away among the chunks is a failure too.
    host = fresh_host();
    const auto out = converse(host, active, {{msg::Offer{item_of(content)}, {}}, good[0]});
    EXPECT_EQ(error_text(out.result), "connection closed");
}

TEST_F(SessionTest, CatalogsAreSentInParts) {
    const struct {
        std::optional<std::pair<std::int64_t, std::string>> catalog;
        // An empty catalog still takes one part, of size 0, which keeps it apart from an unchanged
        // one. 40000 bytes are cut into 32768 and 7232.
        std::vector<std::size_t> parts;  // sizes; none: unchanged
    } cases[] = {{std::nullopt, {}},
                 {std::pair<std::int64_t, std::string>{5, ""}, {0}},
                 {std::pair<std::int64_t, std::string>{6, std::string(40000, 'c')}, {32768, 7232}}};
    for (const auto& c : cases) {
        host->catalog = c.catalog;
        const auto out = converse(host, active, {{msg::CatalogRequest{17}, {}}});
        ASSERT_TRUE(out.result) << error_text(out.result);
        EXPECT_EQ(host->asked_have, std::optional<std::optional<std::int64_t>>(17));
        if (!c.catalog) {
            ASSERT_EQ(out.phone.messages.size(), 2u);
            EXPECT_EQ(out.phone.messages[1], Msg{msg::CatalogUnchanged{}});
            EXPECT_FALSE(out.result->catalog_sent);
            continue;
        }
        // Message 0 is the welcome and message 1 announces the catalog with its part count, so the
        // parts start at index 2.
        ASSERT_EQ(out.phone.messages.size(), 2 + c.parts.size());
        EXPECT_EQ(out.phone.messages[1],
                  (Msg{msg::Catalog{c.catalog->first, static_cast<std::uint32_t>(c.parts.size())}}));
        std::string joined;
        for (std::size_t i = 0; i < c.parts.size(); ++i) {
            EXPECT_EQ(out.phone.messages[2 + i], Msg{msg::CatalogPart{static_cast<std::uint32_t>(i)}});
            EXPECT_EQ(out.phone.bodies[2 + i].size(), c.parts[i]);
            joined.append(out.phone.bodies[2 + i].begin(), out.phone.bodies[2 + i].end());
        }
        EXPECT_EQ(joined, c.catalog->second);
        EXPECT_TRUE(out.result->catalog_sent);
    }
}

TEST_F(SessionTest, RevokeByePeerCloseAndUnexpectedMessages) {
    // The phone keeps its side open, so it is the desktop that ends the session after a revoke
    // that worked, with a Bye as its last message.
    auto out = converse(host, active, {{msg::Revoke{}, {}}}, false);
    ASSERT_TRUE(out.result) << error_text(out.result);
    EXPECT_EQ(host->revokes, 1);
    EXPECT_EQ(out.phone.messages.back(), Msg{msg::Bye{}});

    std::vector<std::string> warnings;
    std::mutex mutex;
    const Env env = Env::for_test().with_log_sink([&](const LogEvent& event) {
        // The sink may be called from the runtime while the session runs, hence the lock. The
        // checks read the list without it, as converse has shut the runtime down by then.
        const std::lock_guard guard(mutex);
        if (event.level == LogLevel::Warn) warnings.push_back(event.message);
    });
    host->revoke_failure = "store locked";
    out = converse(host, active, {{msg::Revoke{}, {}}}, false, env);
    EXPECT_EQ(error_text(out.result), "local storage: store locked");
    // The one message is the welcome: a revoke that failed gets no Bye, so the phone is not led to
    // believe it worked.
    EXPECT_EQ(out.phone.messages.size(), 1u);
    EXPECT_EQ(warnings, std::vector<std::string>{"brund remote: revoke from the phone failed: store locked"});

    // Nothing behind a Bye is looked at: the Delivered sent after it does no harm here, while the
    // same message alone, in the last conversation, is a violation.
    out = converse(host, active, {{msg::Bye{}, {}}, {msg::Delivered{offer_id}, {}}}, false);
    ASSERT_TRUE(out.result) << error_text(out.result);
    EXPECT_EQ(out.result->pairing, host->records[1].id);

    out = converse(host, active, {{msg::Delivered{offer_id}, {}}});
    EXPECT_EQ(error_text(out.result), "protocol violation: unexpected delivered");
}

TEST_F(SessionTest, APhoneThatSaysNothingAfterTheWelcomeTimesOut) {
    const auto started = std::chrono::steady_clock::now();
    // The phone sends nothing and keeps its side open, which leaves the session's own timeout as
    // the way out. The test really waits for that time to pass.
    const auto out = converse(host, active, {}, false);
    EXPECT_EQ(error_text(out.result), "connection timed out");
    EXPECT_EQ(out.phone.messages.size(), 1u);
    // The first wait is the short one, not the 30 seconds of later ones.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST_F(SessionTest, AConnectionReportsItsEndOnceThenLetsGoOfItsHolds) {
    host->available = false;
    std::vector<std::string> events;
    std::mutex mutex;
    // Takes the lock itself, so callers such as the log sink must not hold it already: std::mutex
    // cannot be locked twice by one thread.
    auto note = [&](std::string what) {
        const std::lock_guard guard(mutex);
        events.push_back(std::move(what));
    };
    const Env env = Env::for_test().with_log_sink([&](const LogEvent& event) {
        if (event.level == LogLevel::Info) note("log " + event.message);
    });
    auto on_end =
        std::make_shared<const SessionEnd>([&](SessionResult result) { note("end " + error_text(result)); });
    // A shared_ptr made from nullptr with a deleter still runs that deleter when its last owner
    // goes. The moves below leave the test without a copy, so the note marks the moment the task
    // lets go.
    std::shared_ptr<void> permit(nullptr, [&](void*) { note("permit"); });
    std::shared_ptr<void> slot(nullptr, [&](void*) { note("slot"); });

    auto runtime = std::move(*Runtime::start(env));
    tcp::socket desktop(runtime->io());
    tcp::socket phone_socket(runtime->io());
    tcp::acceptor acceptor(runtime->io(), tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    phone_socket.connect(acceptor.local_endpoint());
    acceptor.accept(desktop);
    auto done = runtime->spawn(connection_task(env, std::move(desktop), host, std::move(on_end),
                                               std::move(permit), std::move(slot)));
    // No phone coroutine is needed, as the missing keys end the session before it waits for a
    // hello. The events are compared after the shutdown, when no task can add to them.
    done.get();
    runtime->shutdown();
    EXPECT_EQ(events,
              (std::vector<std::string>{"log companion session ended: local storage: keys not available",
                                        "end local storage: keys not available", "permit", "slot"}));
}

}  // namespace
}  // namespace brund::remote
