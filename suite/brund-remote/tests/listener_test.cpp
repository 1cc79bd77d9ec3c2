/*
 * Drives a listener over real loopback sockets and checks its connection limits, its bind, its
 * release and its announcement on the local network. The fixture starts a runtime, a host that
 * counts sessions and a callback that counts their ends; bind() starts the listener there, and
 * connect_from() plays separate peers from chosen 127/8 addresses. The host's counter shows that a
 * session began, a receive on the client's side that the desktop closed it. Sessions run beside
 * the test's thread, so a test waits for a counter before its next step. Announcements go to a
 * recording responder whose log outlives the listener.
 */
#include "brund-remote/listener.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "brund-support/unique_fd.h"
#include "brund-test/runtime.h"
#include "brund-test/temp_dir.h"
#include "brund-test/wait.h"

namespace brund::remote {
namespace {

using asio::ip::tcp;
using brund::test::wait_until;

// A host that holds no pairing: each session waits for a hello that never
// matches; the test counts the sessions that start.
class CountingHost : public CompanionHost {
public:
    // The result is dereferenced unchecked, so `staging` has to be a folder that can be opened.
    explicit CountingHost(const std::filesystem::path& staging)
        : store_(std::move(*StagingStore::open(staging))) {}
    RemoteApp own_app() const override { return RemoteApp::Norv; }
    std::vector<RemoteApp> suite_apps() const override { return {RemoteApp::Norv}; }
    std::vector<std::pair<RemoteApp, std::uint16_t>> suite_ports() const override { return {}; }
    std::expected<void, std::string> revoke_pairing(const PairingId&) override { return {}; }
    std::string desktop_name() const override { return "Desk"; }
    std::int64_t desktop_time() const override { return 0; }
    // With no keys to try, no hello can match, and a session stays open until its peer closes, its
    // wait runs out or the listener goes.
    std::vector<PairingKeyRecord> pairing_keys() const override { return {}; }
    // The tests take one call as one started session. A listener that asked more or less often
    // would upset their counts.
    bool keys_available() const override {
        ++started;
        return true;
    }
    bool claim_begin(const PairingId&) override { return false; }
    void claim_end(const PairingId&) override {}
    std::expected<void, std::string> claim_store_key(const PairingId&, const noise::Key&, const std::string&,
                                                     const std::string&) override {
        return {};
    }
    std::expected<void, std::string> claim_confirm_key(const PairingId&, const noise::Key&) override {
        return {};
    }
    bool item_already_received(const std::string&) const override { return false; }
    bool item_begin(const std::string&) override { return false; }
    void item_end(const std::string&) override {}
    bool item_kind_accepted(ItemKind) const override { return false; }
    std::uint64_t item_max_len(ItemKind) const override { return 0; }
    std::optional<LaterCode> item_later_code() const override { return std::nullopt; }
    StagingStore& companion_staging_store() override { return *store_; }
    DeliverOutcome item_deliver(const PairingId&, const ItemMeta&, const std::filesystem::path&) override {
        return {};
    }
    std::optional<std::pair<std::int64_t, std::string>> catalog_for(const PairingId&,
                                                                    std::optional<std::int64_t>) override {
        return std::nullopt;
    }

    // Mutable because the const keys_available() raises it, atomic because sessions raise it while
    // the test's thread reads it.
    mutable std::atomic<int> started{0};

private:
    std::unique_ptr<StagingStore> store_;
};

// What a responder was asked, in order.
struct ResponderLog {
    std::mutex mutex;
    std::vector<std::string> calls;
    std::vector<MdnsService> registered;
    // When set, registering fails with this text, after the call has been logged.
    std::optional<std::string> refuse;
    void add(std::string call) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
    }
};

// Shares ownership of the log, so a test can read it after the listener has destroyed its
// responder.
class RecordingResponder : public MdnsResponder {
public:
    explicit RecordingResponder(std::shared_ptr<ResponderLog> log) : log_(std::move(log)) {}
    std::expected<void, std::string> register_service(const MdnsService& service) override {
        // add() takes and releases the log's mutex itself. The lock below must come after it,
        // since locking a std::mutex twice in one thread is not allowed.
        log_->add("register " + service.full_name());
        if (log_->refuse) return std::unexpected(*log_->refuse);
        std::lock_guard lock(log_->mutex);
        log_->registered.push_back(service);
        return {};
    }
    void unregister_service(const std::string& name) override { log_->add("unregister " + name); }
    void shut_down() override { log_->add("shut down"); }

private:
    std::shared_ptr<ResponderLog> log_;
};

// The callable holds the log too, and notes the port it is started with before handing out a new
// responder.
MdnsResponderStart recording_responder(std::shared_ptr<ResponderLog> log) {
    return [log](std::uint16_t port) -> std::expected<std::unique_ptr<MdnsResponder>, std::string> {
        log->add("start " + std::to_string(port));
        return std::make_unique<RecordingResponder>(log);
    };
}

// For binds that do not advertise: being called at all fails the test.
MdnsResponderStart no_responder() {
    return [](std::uint16_t) -> std::expected<std::unique_ptr<MdnsResponder>, std::string> {
        ADD_FAILURE() << "no responder was asked for";
        return std::unexpected(std::string("unexpected"));
    };
}

class ListenerTest : public ::testing::Test {
protected:
    ListenerTest()
        : runtime_(brund::test::start_runtime(2, 2)),
          host_(std::make_shared<CountingHost>(dir_.path() / "staging")),
          on_end_(std::make_shared<const SessionEnd>([this](SessionResult) { ++ended_; })) {}

    // Runs the bind on the runtime and blocks until it is done. With the default arguments it also
    // checks that an unadvertised listener leaves mDNS alone.
    std::expected<ListenerHandle, ListenerError> bind(tcp::endpoint address, bool advertise = false,
                                                      MdnsResponderStart responder = no_responder()) {
        return runtime_->block_on(
            listener_bind(Env::for_test(), address, host_, on_end_, advertise, std::move(responder)));
    }

    // A client socket from `from` (any 127/8 address), connected.
    static UniqueFd connect_from(const char* from, std::uint16_t port) {
        // The socket is bound to `from` before it connects, which is what makes it a peer of that
        // address. Linux treats all of 127/8 as local, so no setup is needed; the zeroed port lets
        // the kernel choose.
        UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &local.sin_addr);
        EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        // Shorter than the three seconds a session waits for its hello, so a receive on an open
        // session ends by timeout and is not mistaken for a close.
        const timeval limit{2, 0};
        ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        return fd;
    }

    // True when the desktop closed the connection without a word; a session
    // waiting for its hello would keep it open for three seconds.
    static bool closed_at_once(const UniqueFd& fd) {
        char byte = 0;
        const ssize_t n = ::recv(fd.get(), &byte, 1, 0);
        // Zero is an orderly close, and a reset counts as closed too. A byte received or a timeout
        // gives false.
        return n == 0 || (n < 0 && errno == ECONNRESET);
    }

    brund::test::TempDir dir_;
    std::unique_ptr<Runtime> runtime_;
    std::shared_ptr<CountingHost> host_;
    // Raised through on_end_ when a session ends; a connection turned away at a limit does not
    // count.
    std::atomic<int> ended_{0};
    std::shared_ptr<const SessionEnd> on_end_;
};

// Port 0 lets the kernel choose; tests read the real port from local_address().
const tcp::endpoint any_v4(asio::ip::address_v4::any(), 0);

// A loopback port bound but not listening: no other program takes it
// while the test holds it, and the listener's binds (which reuse
// addresses) share it. Port 0 when it could not be had.
struct ReservedPort {
    // Closing this gives up the reservation, so the struct has to be kept for as long as the port
    // is needed.
    UniqueFd fd;
    std::uint16_t port = 0;
};

ReservedPort reserved_port() {
    ReservedPort reserved{UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))};
    const int one = 1;
    // The port stays zero, so the bind below gets a free one, which getsockname then reports.
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    // The option has to be set before the bind. Linux lets two sockets share an address if both
    // set it and neither is listening yet, so this one must not listen.
    if (::setsockopt(reserved.fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        ::bind(reserved.fd.get(), reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        ::getsockname(reserved.fd.get(), reinterpret_cast<sockaddr*>(&at), &length) != 0)
        return {};
    reserved.port = ntohs(at.sin_port);
    return reserved;
}

TEST_F(ListenerTest, FourConnectionsPerAddressAndAFreedPlaceIsTakenAgain) {
    auto listener = bind(any_v4);
    ASSERT_TRUE(listener.has_value()) << listener.error().message();
    const std::uint16_t port = listener->local_address().port();
    std::vector<UniqueFd> open;
    for (int i = 0; i < 4; ++i) open.push_back(connect_from("127.0.0.1", port));
    // All four must hold their places before the fifth connects, or the refusal would depend on
    // timing.
    ASSERT_TRUE(wait_until([&] { return host_->started == 4; }));
    EXPECT_TRUE(closed_at_once(connect_from("127.0.0.1", port)));
    // Another address still has its own four.
    auto other = connect_from("127.0.0.2", port);
    ASSERT_TRUE(wait_until([&] { return host_->started == 5; }));

    open.erase(open.begin());
    ASSERT_TRUE(wait_until([&] { return listener->connections_open() == 4; }));
    open.push_back(connect_from("127.0.0.1", port));
    EXPECT_TRUE(wait_until([&] { return host_->started == 6; }));
    // One session has ended, the one closed above; the refused fifth connection reports no end.
    EXPECT_EQ(ended_, 1);
}

TEST_F(ListenerTest, SixteenConnectionsAtMost) {
    auto listener = bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    ASSERT_TRUE(listener.has_value()) << listener.error().message();
    const std::uint16_t port = listener->local_address().port();
    std::vector<UniqueFd> open;
    for (const char* from : {"127.0.0.11", "127.0.0.12", "127.0.0.13", "127.0.0.14"}) {
        for (int i = 0; i < 4; ++i) open.push_back(connect_from(from, port));
    }
    ASSERT_TRUE(wait_until([&] { return host_->started == 16; }));
    EXPECT_TRUE(closed_at_once(connect_from("127.0.0.15", port)));
    // Still 16: the refused connection started no session.
    EXPECT_EQ(host_->started, 16);
}

TEST_F(ListenerTest, ReleasingTheListenerEndsItsConnections) {
    // Keeps other programs off the port between the release and the second bind at the end, which
    // would otherwise fail now and then.
    const ReservedPort reserved = reserved_port();
    ASSERT_NE(reserved.port, 0);
    auto listener = bind(tcp::endpoint(asio::ip::address_v4::any(), reserved.port));
    ASSERT_TRUE(listener.has_value()) << listener.error().message();
    // Dual stack where the machine has IPv6: IPv4 peers arrive mapped.
    const std::uint16_t port = listener->local_address().port();
    auto a = connect_from("127.0.0.1", port);
    auto b = connect_from("127.0.0.3", port);
    ASSERT_TRUE(wait_until([&] { return host_->started == 2; }));
    // Moved into an optional so that reset() destroys the handle here; `listener` itself lives to
    // the end of the test.
    std::optional<ListenerHandle> held(std::move(*listener));
    held.reset();
    EXPECT_TRUE(closed_at_once(a));
    EXPECT_TRUE(closed_at_once(b));
    // Sessions cut off by the release still report their end, both of them.
    EXPECT_TRUE(wait_until([&] { return ended_ == 2; }));
    // The port is free again.
    EXPECT_TRUE(bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port)).has_value());
}

TEST_F(ListenerTest, ATakenPortFailsTheBind) {
    auto first = bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    ASSERT_TRUE(first.has_value());
    // The same address and port again. The first socket is listening, so address reuse does not
    // let the second in.
    auto second = bind(first->local_address());
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().kind, ListenerError::Kind::Bind);
    // The listener's own words come first, then the system's text for the error.
    EXPECT_EQ(second.error().message(), "could not open the port: Address already in use");
}

TEST_F(ListenerTest, TheBoundPortIsAdvertisedAndWithdrawnInOrder) {
    auto log = std::make_shared<ResponderLog>();
    std::string name;
    {
        // The listener ends with this block, so the log read below it holds the withdrawal as
        // well.
        auto listener = bind(any_v4, true, recording_responder(log));
        ASSERT_TRUE(listener.has_value()) << listener.error().message();
        // Checked before the entry is used. The reference below points into the vector and is good
        // until the next registration.
        ASSERT_EQ(log->registered.size(), 1u);
        const MdnsService& service = log->registered[0];
        name = service.full_name();
        EXPECT_EQ(service.port, listener->local_address().port());
        EXPECT_EQ(service.service_type, "_brund-remote._tcp.local.");
        // 19 characters: the 11 of "brund-norv-" and 8 lowercase hex digits, as in
        // "brund-norv-0123abcd". The search two lines down starts at 11, behind the prefix.
        ASSERT_EQ(service.instance_name.size(), 19u);
        EXPECT_TRUE(service.instance_name.starts_with("brund-norv-"));
        EXPECT_EQ(service.instance_name.find_first_not_of("0123456789abcdef", 11), std::string::npos);
        EXPECT_EQ(service.host_name, service.instance_name + ".local.");
        const std::vector<std::pair<std::string, std::string>> txt = {{"v", "1"}, {"app", "norv"}};
        EXPECT_EQ(service.txt, txt);
        EXPECT_TRUE(service.automatic_addresses);
        EXPECT_EQ(service.srv_address_ttl, 120u);
        EXPECT_EQ(service.ptr_txt_ttl, 4500u);
        EXPECT_EQ(listener->advertisement()->full_name(), name);
    }
    // 5353 is the standard mDNS port. The name has to be withdrawn before the shutdown, while the
    // responder still runs to take the call.
    const std::vector<std::string> calls = {"start 5353", "register " + name, "unregister " + name,
                                            "shut down"};
    EXPECT_EQ(log->calls, calls);

    // Every advertisement draws its own name.
    auto again = bind(any_v4, true, recording_responder(log));
    ASSERT_TRUE(again.has_value());
    // The log is shared by both binds, so front() is the first listener's service and back() the
    // second's.
    EXPECT_NE(log->registered.back().instance_name, log->registered.front().instance_name);
}

TEST_F(ListenerTest, ARefusedAdvertisementKeepsNoListener) {
    const ReservedPort reserved = reserved_port();
    ASSERT_NE(reserved.port, 0);
    const tcp::endpoint address(asio::ip::make_address("127.0.0.1"), reserved.port);

    auto log = std::make_shared<ResponderLog>();
    // The responder starts but turns down the registration, so the bind fails after the port has
    // been opened.
    log->refuse = "Local name collision";
    auto refused = bind(address, true, recording_responder(log));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "local network discovery: Local name collision");
    // The second bind to the same port succeeds only if the refused listener has closed its
    // socket. The reservation keeps other programs from spoiling the result.
    EXPECT_TRUE(bind(address).has_value());
}

}  // namespace
}  // namespace brund::remote
