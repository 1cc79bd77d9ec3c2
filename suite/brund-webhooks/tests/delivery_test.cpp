/*
 * Tests webhook delivery end to end: a request goes from the sending code through the address
 * checks to a loopback HTTPS server, and its outcome comes back as a row in an in-memory store.
 * DeliveryTest supplies the server, the certificates and the look-up and address rules that let a
 * loopback address pass as public. AttemptTest adds a hand-driven clock, a captured log, a runtime
 * and the service under test. Most checks compare three things afterwards: what the server
 * received, what the store was asked to write and what was logged. Server threads, runtime threads
 * and the test share the store, so its state is read through locked copies.
 */
#include "brund-webhooks/delivery.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <latch>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "brund-test/log_capture.h"
#include "brund-test/loopback_https_server.h"
#include "brund-test/runtime.h"
#include "brund-test/wait.h"

namespace brund {
namespace {

using brund::test::LoopbackHttpsServer;

// The delivery log in memory; records how often it was written.
class MemoryStore final : public WebhookStore {
public:
    // Empty here because webhooks enter through put_config and are found by id or by event.
    StoreResult<std::vector<WebhookConfig>> list_configs() const override {
        return std::vector<WebhookConfig>{};
    }
    StoreResult<std::vector<WebhookConfig>> configs_for_event(std::string_view event) const override {
        std::lock_guard lock(mutex_);
        // Failing is distinct from finding nothing: an empty vector means no webhook wants the
        // event, while this is an error the caller has to report.
        if (config_fails_) return store_failure(Failure{"database is locked"});
        std::vector<WebhookConfig> wanted;
        for (const auto& [id, config] : configs_)
            if (config.is_active && webhook_subscribes_to(config, event)) wanted.push_back(config);
        return wanted;
    }
    StoreResult<void> save_config(const WebhookConfig&) override { return {}; }
    StoreResult<void> delete_config(std::string_view) override { return {}; }
    StoreResult<std::optional<WebhookConfig>> get_config(std::string_view id) const override {
        // Runs before the lock is taken. A hook may block until another pass has finished, and
        // that pass needs the same mutex to write its row; holding it here would deadlock the two.
        if (on_get_config_) on_get_config_();
        std::lock_guard lock(mutex_);
        if (config_fails_) return store_failure(Failure{"database is locked"});
        const auto found = configs_.find(std::string(id));
        if (found == configs_.end()) return std::optional<WebhookConfig>{};
        return std::optional<WebhookConfig>(found->second);
    }
    StoreResult<void> insert_delivery(const WebhookDelivery& delivery) override {
        std::lock_guard lock(mutex_);
        // Inserting an id a second time replaces the row. Tests use this to change a delivery they
        // have already stored.
        rows_[delivery.id] = delivery;
        return {};
    }
    StoreResult<void> update_delivery(const WebhookDelivery& delivery) override {
        std::lock_guard lock(mutex_);
        // A refused update leaves the row as it was and is not counted in updates_, so a test can
        // tell an outcome that was found from one that was stored.
        if (failing_updates_ > 0) {
            --failing_updates_;
            return store_failure(Failure{"database is locked"});
        }
        ++updates_;
        rows_[delivery.id] = delivery;
        return {};
    }
    // Every row not settled is due: when is the database's business.
    StoreResult<std::vector<WebhookDelivery>> due_deliveries(UtcTime, StaleAge grace) const override {
        std::lock_guard lock(mutex_);
        // Counted even though the method is const, hence the mutable field. Tests of the retry
        // processor use the count to see how many passes have begun.
        ++due_calls_;
        // Each pass has to ask with a grace of 120 seconds. The check is not fatal, so a wrong
        // value is reported and the rows are still returned.
        EXPECT_EQ(grace.seconds, 120u);
        std::vector<WebhookDelivery> due;
        for (const auto& [id, row] : rows_)
            if (row.status == DeliveryStatus::Pending || row.status == DeliveryStatus::Retrying)
                due.push_back(row);
        return due;
    }
    StoreResult<void> prune_deliveries(std::int64_t days, UtcTime) override {
        std::lock_guard lock(mutex_);
        prunes_.push_back(days);
        // Rewritten at each prune: true when no pass had yet asked for due rows at the time of the
        // latest one. Reading due_calls_ under the same lock makes the order of the two certain.
        prune_before_due_ = due_calls_ == 0;
        return {};
    }
    StoreResult<std::vector<WebhookDelivery>> recent_deliveries(std::string_view,
                                                                std::uint64_t) const override {
        return std::vector<WebhookDelivery>{};
    }

    WebhookDelivery row(const std::string& id) const {
        std::lock_guard lock(mutex_);
        // at() throws for an id that was never stored, so a missing row shows as a test failure
        // and not as a default delivery.
        return rows_.at(id);
    }
    std::vector<WebhookDelivery> rows() const {
        std::lock_guard lock(mutex_);
        std::vector<WebhookDelivery> all;
        for (const auto& [id, row] : rows_) all.push_back(row);
        return all;
    }
    int updates() const {
        std::lock_guard lock(mutex_);
        return updates_;
    }
    void put_config(const WebhookConfig& config) {
        std::lock_guard lock(mutex_);
        configs_[config.id] = config;
    }
    // Called at the start of every get_config, outside the store's lock.
    void on_get_config(std::function<void()> hook) { on_get_config_ = std::move(hook); }
    // The next count calls of update_delivery fail, then updates succeed again. Inserts are not
    // affected.
    void fail_next_updates(int count) {
        std::lock_guard lock(mutex_);
        failing_updates_ = count;
    }
    // Stays on for the rest of the test, as nothing resets it. It covers look-ups by id and by
    // event.
    void fail_config_lookups() {
        std::lock_guard lock(mutex_);
        config_fails_ = true;
    }
    int due_calls() const {
        std::lock_guard lock(mutex_);
        return due_calls_;
    }
    std::vector<std::int64_t> prunes() const {
        std::lock_guard lock(mutex_);
        return prunes_;
    }
    bool pruned_before_first_pass() const {
        std::lock_guard lock(mutex_);
        return prune_before_due_;
    }

private:
    // Offers its text through message(). The tests expect that text at the end of the service's
    // log lines, as in "failed: database is locked".
    struct Failure {
        std::string text;
        std::string message() const { return text; }
    };
    // Guards the fields below except on_get_config_. It is mutable so that the const readers can
    // lock it.
    mutable std::mutex mutex_;
    std::map<std::string, WebhookDelivery> rows_;
    std::map<std::string, WebhookConfig> configs_;
    bool config_fails_ = false;
    std::function<void()> on_get_config_;
    int failing_updates_ = 0;
    mutable int due_calls_ = 0;
    std::vector<std::int64_t> prunes_;
    bool prune_before_due_ = false;
    int updates_ = 0;
};

// Computes the expected header with OpenSSL directly, so that a mistake in webhook_signature
// cannot also slip into the expected value. The result is "sha256=" and 64 lower-case hex digits
// for the 32 bytes of the digest.
std::string independent_hmac(std::string_view key, std::string_view message) {
    unsigned char digest[32];
    unsigned int length = sizeof digest;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest, &length);
    std::string hex;
    static constexpr char digits[] = "0123456789abcdef";
    for (unsigned char byte : digest) {
        // High half first: a byte of 0xb0 gives 'b', then '0'. The bytes are unsigned, so the
        // shift yields an index from 0 to 15.
        hex += digits[byte >> 4];
        hex += digits[byte & 0xf];
    }
    return "sha256=" + hex;
}

TEST(WebhookSignature, MatchesTheRfc4231Vectors) {
    struct Case {
        std::string key;
        std::string message;
        std::string digest;
    };
    // The keys are of 20, 4 and 131 bytes, two of them below the 64-byte block of SHA-256 and one
    // above it. The first and last are not text, so the key has to be used as raw bytes.
    const Case cases[] = {
        {std::string(20, '\x0b'), "Hi There",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"Jefe", "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        // A key longer than the block is hashed first.
        {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    };
    for (const Case& c : cases) EXPECT_EQ(webhook_signature(c.message, c.key), "sha256=" + c.digest);
}

TEST(WebhookRetry, DelayDoublesFrom120SecondsUpToAnHour) {
    // The delay is 120 doubled once for each attempt after the first: the fifth gives 120 * 16 =
    // 1920, and the sixth would give 3840 but is held at 3600. Zero and negative counts are
    // treated as the first attempt. The value 100 makes sure that the doubling does not overflow
    // before the limit applies.
    const std::pair<std::int64_t, std::int64_t> cases[] = {{0, 120},    {1, 120},  {2, 240},  {3, 480},
                                                           {4, 960},    {5, 1920}, {6, 3600}, {7, 3600},
                                                           {100, 3600}, {-5, 120}};
    for (const auto& [attempts, seconds] : cases)
        EXPECT_EQ(webhook_retry_delay(attempts).count(), seconds) << attempts;
    // A timeout that is zero or negative falls back to 30 seconds. Positive values are
    // milliseconds.
    EXPECT_EQ(webhook_request_timeout(0), std::chrono::seconds(30));
    EXPECT_EQ(webhook_request_timeout(-1), std::chrono::seconds(30));
    EXPECT_EQ(webhook_request_timeout(1500), std::chrono::milliseconds(1500));
}

// A loopback HTTPS server known to the client under the name hooks.test,
// which the address policy of these tests counts as public; every other
// address keeps the real rule. private.test resolves to a private address.
class DeliveryTest : public ::testing::Test {
protected:
    // Both names are in the certificates, so a refusal of private.test cannot be put down to a
    // certificate that lacks the name. The certificates are declared before the server because the
    // server is built from them.
    DeliveryTest()
        : certificates_(std::make_shared<const test::TestCertificates>(
              std::vector<std::string>{"hooks.test", "private.test"})),
          server_([this](const LoopbackHttpsServer::Received& received) { return answer(received); },
                  certificates_) {}

    // The look-up captures this, so clients and services built from these seams must not outlive
    // the fixture. Trust in the test certificates comes from the CA file; with it the TLS check
    // can stay on.
    DestinationSeams seams() {
        DestinationSeams seams;
        seams.trusted_ca_file = certificates_->ca_file().string();
        seams.lookup = [this](std::string_view host) -> std::expected<std::vector<IpAddress>, std::string> {
            // Requests can run on runtime threads, so recording the name needs the lock.
            std::lock_guard lock(mutex_);
            lookups_.emplace_back(host);
            if (host == "hooks.test") return std::vector<IpAddress>{*IpAddress::parse("127.0.0.1")};
            if (host == "private.test") return std::vector<IpAddress>{*IpAddress::parse("10.0.0.1")};
            return std::unexpected(std::string("no such host"));
        };
        seams.is_public = [](const IpAddress& address) {
            return address == *IpAddress::parse("127.0.0.1") || is_public_ip(address);
        };
        return seams;
    }

    // The port is known only once the server runs, so addresses are built on demand and not kept
    // as constants.
    std::string url(std::string_view path) const {
        return "https://hooks.test:" + std::to_string(server_.port()) + std::string(path);
    }

    // "/status/N" answers N; "/hop/K" redirects K more times, then answers 204.
    virtual LoopbackHttpsServer::Answer answer(const LoopbackHttpsServer::Received& received) {
        const std::string& path = received.path;
        // "/status/" has eight characters, so "/status/503" leaves "503" for the number. These
        // replies carry no Location, which makes a 3xx a final answer.
        if (path.starts_with("/status/")) return LoopbackHttpsServer::reply(std::stoi(path.substr(8)), "");
        if (path.starts_with("/hop/")) {
            // "/hop/2" redirects to "/hop/1", that to "/hop/0", which answers 204: three requests
            // for two redirects.
            const int left = std::stoi(path.substr(5));
            if (left == 0) return LoopbackHttpsServer::reply(204, "");
            return LoopbackHttpsServer::reply(302, "",
                                              {{"Location", url("/hop/" + std::to_string(left - 1))}});
        }
        if (path == "/to") return LoopbackHttpsServer::reply(302, "", {{"Location", received.query}});
        return LoopbackHttpsServer::reply(200, "");
    }

    // Builds fresh client options for each call, so no setting carries over from an earlier
    // request. It blocks until there is a status or an error, and the server's requests can be
    // inspected straight after.
    std::expected<long, DeliveryError> send(const std::string& target, std::string_view payload,
                                            const std::optional<std::string>& secret = std::nullopt) {
        return send_webhook_request_blocking(public_client_options(seams()), target, payload, secret,
                                             std::chrono::seconds(20));
    }

    std::shared_ptr<const test::TestCertificates> certificates_;
    LoopbackHttpsServer server_;
    std::mutex mutex_;
    std::vector<std::string> lookups_;
};

TEST_F(DeliveryTest, PostsTheExactBodySignedWithTheSecret) {
    const std::string payload =
        R"({"data":{"title":"Caf\u00e9 \/ plan","x":[1,2]},"event":"meeting_completed"})";
    ASSERT_EQ(send(url("/in"), payload, std::string("s3cr3t")), 200);
    const auto received = server_.requests();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, "POST");
    EXPECT_EQ(received[0].body, payload);
    EXPECT_EQ(received[0].header("content-type"), "application/json");
    EXPECT_EQ(received[0].header("user-agent"), "BrundWebhooks/1.0");
    // The expected signature is taken over the body that arrived, which ties the header to the
    // bytes the receiver sees.
    EXPECT_EQ(received[0].header("x-webhook-signature"), independent_hmac("s3cr3t", received[0].body));
}

TEST_F(DeliveryTest, WithoutASecretNothingIsSignedAndTheMarkerSendsNothing) {
    ASSERT_EQ(send(url("/in"), "{}", std::nullopt), 200);
    // An empty secret counts as no secret, so it must not produce a signature made with an empty
    // key.
    ASSERT_EQ(send(url("/in"), "{}", std::string()), 200);
    for (const auto& received : server_.requests())
        EXPECT_TRUE(received.header_values("x-webhook-signature").empty());

    // The marker stands for a secret that could not be read. Sending unsigned, or signing with the
    // marker itself, would mislead the receiver, so the request ends in an error and the server's
    // count stays at 2.
    const auto locked = send(url("/in"), "{}", std::string(webhook_secret_marker));
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error().message(),
              "Network error: webhook secret unavailable: the system credential store is locked");
    EXPECT_EQ(server_.request_count(), 2);
}

TEST_F(DeliveryTest, UrlsThatAreNotPublicHttpsAreRefusedBeforeAnyConnection) {
    const std::string port = std::to_string(server_.port());
    const std::string cases[] = {
        "http://hooks.test:" + port + "/in",
        "https://user@hooks.test:" + port + "/in",
        "https://localhost:" + port + "/in",
        "https://127.0.0.1:" + port + "/in",
        "https://127.1:" + port + "/in",
        "https://[::ffff:127.0.0.1]:" + port + "/in",
        "https://10.0.0.1/in",
        " https://hooks.test:" + port + "/in",
        "https://hooks.test:" + port + "/in ",
        "https://hooks.test:" + port + "/i\nn",
        "https://hooks.test:" + port + "/i\tn",
        "not a url",
    };
    for (const std::string& target : cases) {
        const auto outcome = send(target, "{}");
        ASSERT_FALSE(outcome) << target;
        EXPECT_EQ(outcome.error(), DeliveryError{DeliveryError::InvalidUrl{}}) << target;
    }
    EXPECT_EQ(server_.request_count(), 0);
    // No name was looked up either, not even for the URLs with a valid host: the text of the URL
    // decides alone.
    EXPECT_TRUE(lookups_.empty());
}

TEST_F(DeliveryTest, ANameResolvingToAPrivateAddressIsRefusedWhileConnecting) {
    const auto outcome = send("https://private.test:" + std::to_string(server_.port()) + "/in", "{}");
    ASSERT_FALSE(outcome);
    // The URL itself is acceptable and the address is known only after the look-up, so the error
    // is a Network one and not InvalidUrl.
    EXPECT_EQ(outcome.error(), (DeliveryError{DeliveryError::Network{"webhook destination is not public"}}));
    EXPECT_EQ(server_.request_count(), 0);
}

TEST_F(DeliveryTest, TheAddressConnectedToIsJudgedEvenWhenTheLookUpWasFooled) {
    // A resolver that hands the client an address the look-up never judged,
    // as a name server answering differently the second time would: the
    // check on the socket's own address still refuses it.
    DestinationSeams real = seams();
    // Without the seam the real rule applies, under which the loopback address is not public.
    real.is_public = {};
    http::ClientOptions client = public_client_options(real);
    int resolved = 0;
    // Replaces the resolver after public_client_options has set up the client, which leaves out
    // the look-up and its own judgement. What remains to refuse the address is the check at the
    // socket.
    client.resolver = [&](std::string_view) -> std::expected<std::vector<std::string>, std::string> {
        ++resolved;
        return std::vector<std::string>{"127.0.0.1"};
    };
    const auto outcome =
        send_webhook_request_blocking(client, url("/in"), "{}", std::nullopt, std::chrono::seconds(20));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), (DeliveryError{DeliveryError::Network{"webhook destination is not public"}}));
    // Shows that the replaced resolver was really asked, so the refusal came after it and not from
    // an earlier check of the URL.
    EXPECT_EQ(resolved, 1);
    EXPECT_EQ(server_.request_count(), 0);
}

TEST_F(DeliveryTest, ANameThatTurnsPrivateIsJudgedByTheAnswerItIsConnectedWith) {
    // Public at the first answer, private at every later one: each request
    // connects with the answer it judged, so the second goes nowhere.
    DestinationSeams rebinding = seams();
    int answers = 0;
    rebinding.lookup = [&](std::string_view) -> std::expected<std::vector<IpAddress>, std::string> {
        return std::vector<IpAddress>{*IpAddress::parse(answers++ == 0 ? "127.0.0.1" : "10.0.0.1")};
    };
    // One set of options serves both requests, so an answer remembered from the first would let
    // the second through and fail the test.
    const http::ClientOptions client = public_client_options(rebinding);
    EXPECT_EQ(send_webhook_request_blocking(client, url("/in"), "{}", std::nullopt, std::chrono::seconds(20)),
              200);
    EXPECT_EQ(send_webhook_request_blocking(client, url("/in"), "{}", std::nullopt, std::chrono::seconds(20)),
              std::unexpected(DeliveryError{DeliveryError::Network{"webhook destination is not public"}}));
    // One look-up per request. A client that judged one answer and then asked again to connect
    // would have used up the public answer too early.
    EXPECT_EQ(answers, 2);
    EXPECT_EQ(server_.request_count(), 1);
}

TEST_F(DeliveryTest, ProxiesOfTheEnvironmentAreNotUsed) {
    // A proxy would connect for the client, past the address check.
    struct ProxyVariables {
        ProxyVariables() {
            // The last argument overwrites a value that is already set. The address is not that of
            // the test server, so a request sent through the proxy would not arrive there.
            for (const char* name : names) ::setenv(name, "http://127.0.0.1:9", 1);
        }
        ~ProxyVariables() {
            // Removed when proxies goes out of scope, even if a check fails, so that later tests
            // in the same process do not inherit them.
            for (const char* name : names) ::unsetenv(name);
        }
        // Both spellings are set because HTTP clients differ in which one they read. The
        // initialiser runs before the constructor's body, which loops over the names.
        const char* names[4] = {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"};
    } proxies;
    EXPECT_EQ(send(url("/in"), "{}"), 200);
    EXPECT_EQ(server_.request_count(), 1);
}

TEST_F(DeliveryTest, RedirectsAreFollowedOnlyToPublicHttpsAndAtMostNineTimes) {
    const std::string port = std::to_string(server_.port());
    struct Case {
        std::string path;
        std::expected<long, DeliveryError> outcome;
        int requests;
    };
    // "/hop/9" takes the first request and nine redirects, ten requests in all, and ends in 204.
    // "/hop/10" reaches "/hop/1" with its tenth request; the redirect from there would be the
    // tenth and is refused, so "/hop/0" is not asked for.
    const Case cases[] = {
        {"/hop/9", 204, 10},
        {"/hop/10", std::unexpected(DeliveryError{DeliveryError::Network{"too many redirects"}}), 10},
        // Not followed: the 302 is the answer.
        {"/to?http://hooks.test:" + port + "/in", 302, 1},
        {"/to?https://127.0.0.1:" + port + "/in", 302, 1},
        {"/to?https://localhost:" + port + "/in", 302, 1},
        // Followed, then refused by the resolver.
        {"/to?https://private.test:" + port + "/in",
         std::unexpected(DeliveryError{DeliveryError::Network{"webhook destination is not public"}}), 1},
    };
    for (const Case& c : cases) {
        // The server's count runs on through the cases, so each case is measured by the
        // difference.
        const int before = server_.request_count();
        EXPECT_EQ(send(url(c.path), "{\"n\":1}", std::string("k")), c.outcome) << c.path;
        EXPECT_EQ(server_.request_count() - before, c.requests) << c.path;
    }
    // Every followed hop got the same body and signature, as a POST.
    for (const auto& received : server_.requests()) {
        EXPECT_EQ(received.method, "POST") << received.path;
        EXPECT_EQ(received.body, "{\"n\":1}") << received.path;
        EXPECT_EQ(received.header("x-webhook-signature"), independent_hmac("k", "{\"n\":1}"))
            << received.path;
    }
}

// ---- attempts ------------------------------------------------------------------------------------

class AttemptTest : public DeliveryTest {
protected:
    AttemptTest() : runtime_(test::start_runtime(2, 2)) {
        // Held by shared pointer and copied into the lambda, so the clock stays valid for as long
        // as a copy of the environment exists. Tests move the whole seconds; the second part stays
        // at 500'000'000, which shows whether it is kept in stored times.
        clock_ = std::make_shared<std::atomic<std::int64_t>>(1'800'000'000);
        auto clock = clock_;
        env_ = log_.env.with_clock([clock] { return UtcTime{clock->load(), 500'000'000}; });
        // Created last, since it needs the environment with the test clock and the seams, which
        // read the certificates of the base class.
        service_ = WebhookService::create(store_, env_, seams());
    }

    // Gives an unsaved webhook with the id "w1". Attempts take it directly; passes and events find
    // it only after put_config, under an id that has to be changed if several are stored.
    WebhookConfig config(const std::string& path, std::int64_t retry_attempts = 3) {
        WebhookConfig config;
        config.id = "w1";
        config.name = "Team hook";
        config.url = url(path);
        config.retry_attempts = retry_attempts;
        return config;
    }

    // Stores the row and returns a copy. Changes to the copy reach the store only through another
    // insert or through an attempt that writes its outcome. The payload and event are fixed, so
    // tests differ in id, webhook and state.
    WebhookDelivery delivery(const std::string& id) {
        WebhookDelivery delivery;
        delivery.id = id;
        delivery.webhook_id = "w1";
        delivery.event = "meeting_completed";
        delivery.payload = "{\"event\":\"meeting_completed\"}";
        store_->insert_delivery(delivery);
        return delivery;
    }

    // Runs one attempt to its end on the runtime before returning, so the row, the log and the
    // server's count can be read without waiting.
    void attempt(WebhookDelivery d, WebhookConfig c) {
        runtime_->block_on(service_->attempt_delivery(std::move(d), std::move(c)));
    }

    test::EnvLog log_;
    Env env_ = log_.env;
    std::shared_ptr<std::atomic<std::int64_t>> clock_;
    std::shared_ptr<MemoryStore> store_ = std::make_shared<MemoryStore>();
    std::unique_ptr<Runtime> runtime_;
    // Declared last and so released first, while the runtime, the store and the clock still exist.
    std::shared_ptr<WebhookService> service_;
};

TEST_F(AttemptTest, AnswersDecideDeliveredRetryingOrFailed) {
    struct Case {
        int status;
        DeliveryStatus after;
    };
    // 2xx is delivered; 408, 425, 429 and 5xx are worth another try; everything else is given up.
    // The neighbours 300, 424, 430 and 600 pin down the edges of these groups.
    const Case cases[] = {
        {200, DeliveryStatus::Delivered}, {204, DeliveryStatus::Delivered}, {299, DeliveryStatus::Delivered},
        {408, DeliveryStatus::Retrying},  {425, DeliveryStatus::Retrying},  {429, DeliveryStatus::Retrying},
        {500, DeliveryStatus::Retrying},  {503, DeliveryStatus::Retrying},  {599, DeliveryStatus::Retrying},
        {300, DeliveryStatus::Failed},    {302, DeliveryStatus::Failed},    {400, DeliveryStatus::Failed},
        {404, DeliveryStatus::Failed},    {410, DeliveryStatus::Failed},    {424, DeliveryStatus::Failed},
        {430, DeliveryStatus::Failed},    {600, DeliveryStatus::Failed},
    };
    for (const Case& c : cases) {
        const std::string id = "d" + std::to_string(c.status);
        WebhookDelivery d = delivery(id);
        // Starts with one attempt counted and a retry time set, so that an untouched field can be
        // told from a cleared one. With a limit of 3, a second failure still leaves a try.
        d.attempts = 1;
        d.next_retry_at = UtcTime{5, 0};
        attempt(d, config("/status/" + std::to_string(c.status)));
        const WebhookDelivery row = store_->row(id);
        EXPECT_EQ(row.status, c.after) << c.status;
        EXPECT_EQ(row.response_code, c.status) << c.status;
        EXPECT_EQ(row.last_attempt_at, (UtcTime{1'800'000'000, 500'000'000})) << c.status;
        if (c.after == DeliveryStatus::Delivered) {
            // Success neither counts as an attempt here nor clears the retry time; the status
            // alone takes the row out of later passes.
            EXPECT_EQ(row.attempts, 1) << c.status;
            EXPECT_EQ(row.next_retry_at, (UtcTime{5, 0})) << c.status;
        } else {
            // The failed try raises the count from 1 to 2. A retry time remains only if there is
            // to be a retry.
            EXPECT_EQ(row.attempts, 2) << c.status;
            EXPECT_EQ(row.next_retry_at.has_value(), c.after == DeliveryStatus::Retrying) << c.status;
        }
    }
}

TEST_F(AttemptTest, AServerErrorIsRetriedWithGrowingDelaysUntilTheAttemptsAreUsed) {
    WebhookDelivery d = delivery("d1");
    // Two delays for three attempts: after the first failure 120 seconds, after the second 240,
    // and after the third the limit is reached and no time is set.
    const std::int64_t expected_delay[] = {120, 240};
    for (int round = 0; round < 3; ++round) {
        attempt(d, config("/status/503"));
        // Continues from the stored row, as a later pass would, so the count has to come back from
        // the store for the delays to grow.
        d = store_->row("d1");
        EXPECT_EQ(d.attempts, round + 1);
        if (round < 2) {
            EXPECT_EQ(d.status, DeliveryStatus::Retrying);
            EXPECT_EQ(d.next_retry_at, (UtcTime{clock_->load() + expected_delay[round], 500'000'000}));
        } else {
            EXPECT_EQ(d.status, DeliveryStatus::Failed);
            EXPECT_EQ(d.next_retry_at, std::nullopt);
        }
        // Moves the clock between rounds. The second retry time must then be 1'800'001'000 + 240,
        // which fails if delays were added to an earlier time.
        clock_->fetch_add(1000);
    }
    for (int n = 1; n <= 3; ++n)
        EXPECT_EQ(log_.count("Webhook delivery to Team hook failed (attempt " + std::to_string(n) +
                             "/3): HTTP error: 503"),
                  1);
}

TEST_F(AttemptTest, NetworkFailuresKeepTheLastCodeAndInvalidUrlsGiveUpAtOnce) {
    WebhookDelivery d = delivery("d2");
    // A look-up that fails yields no HTTP status, so the code of an earlier answer is kept and not
    // cleared.
    d.response_code = 503;
    WebhookConfig unreachable = config("/x");
    unreachable.url = "https://nowhere.test/x";  // the look-up fails
    attempt(d, unreachable);
    EXPECT_EQ(store_->row("d2").status, DeliveryStatus::Retrying);
    EXPECT_EQ(store_->row("d2").response_code, 503);
    EXPECT_EQ(log_.count("failed (attempt 1/3): Network error: no such host"), 1);

    // The limit of 10 leaves nine tries, which shows that an invalid URL fails because of its
    // kind: trying again would not change it.
    WebhookConfig plain = config("/in", 10);
    plain.url = "http://hooks.test/in";
    attempt(delivery("d3"), plain);
    EXPECT_EQ(store_->row("d3").status, DeliveryStatus::Failed);
    EXPECT_EQ(store_->row("d3").attempts, 1);
    EXPECT_EQ(log_.count("failed (attempt 1/10): Invalid webhook URL"), 1);
}

TEST_F(AttemptTest, ASecondAttemptOfADeliveryInFlightSendsAndWritesNothing) {
    // The first latch tells the test that the request is inside the server; the second holds the
    // reply back. Between them the delivery is certain to be in flight.
    std::latch arrived(1);
    std::latch release(1);
    // The first attempt is held inside the server until the second has run.
    LoopbackHttpsServer slow(
        [&](const LoopbackHttpsServer::Received&) {
            arrived.count_down();
            release.wait();
            return LoopbackHttpsServer::reply(200, "");
        },
        certificates_);
    WebhookConfig c = config("/in");
    c.url = "https://hooks.test:" + std::to_string(slow.port()) + "/in";
    WebhookDelivery d = delivery("d1");
    // Started on the runtime and not awaited, which leaves the test thread free to make the second
    // attempt.
    auto first = asio::co_spawn(runtime_->executor(), service_->attempt_delivery(d, c), asio::use_future);
    arrived.wait();
    EXPECT_TRUE(service_->is_delivery_in_flight("d1"));
    // Must return at once. If it waited for the first attempt, release would not be counted down
    // and both would hang.
    attempt(d, c);
    EXPECT_EQ(store_->updates(), 0);
    release.count_down();
    // Waits until the first attempt has written its outcome; the counts below would otherwise race
    // with it.
    first.get();
    EXPECT_EQ(slow.request_count(), 1);
    EXPECT_EQ(store_->updates(), 1);
    EXPECT_EQ(store_->row("d1").status, DeliveryStatus::Delivered);
    EXPECT_FALSE(service_->is_delivery_in_flight("d1"));
    EXPECT_EQ(log_.count("Webhook delivered to Team hook (200)"), 1);
}

TEST_F(AttemptTest, TheSecretNeverReachesTheLog) {
    WebhookConfig c = config("/status/500");
    c.secret = "top-secret-value";
    attempt(delivery("d1"), c);
    // Puts the same text into the URL as user information. The first attempt covers the signing
    // secret and this one covers a log line that would quote the URL.
    c.url = "http://top-secret-value@hooks.test/";
    attempt(delivery("d2"), c);
    // Without this the loop below would pass on an empty log.
    ASSERT_GE(log_.size(), 2u);
    for (const std::string& line : log_.messages())
        EXPECT_EQ(line.find("top-secret-value"), std::string::npos) << line;
}

// ---- retry passes and test deliveries -------------------------------------------------------------

TEST_F(AttemptTest, APassGivesUpRowsOfGoneOrPausedWebhooksAndAttemptsTheOthers) {
    WebhookConfig active = config("/status/204");
    store_->put_config(active);
    WebhookConfig paused = config("/status/204");
    paused.id = "w2";
    paused.is_active = false;
    store_->put_config(paused);
    WebhookDelivery a = delivery("a");
    WebhookDelivery b = delivery("b");
    // The row was stored for "w1" by delivery(), so it is inserted again to point it at the paused
    // webhook.
    b.webhook_id = "w2";
    b.attempts = 1;
    store_->insert_delivery(b);
    WebhookDelivery c = delivery("c");
    c.webhook_id = "gone";
    c.status = DeliveryStatus::Retrying;
    store_->insert_delivery(c);

    runtime_->block_on(service_->fetch_due_deliveries(env_.now()));
    EXPECT_EQ(store_->row("a").status, DeliveryStatus::Delivered);
    EXPECT_EQ(store_->row("b").status, DeliveryStatus::Failed);
    // Giving up a row is not an attempt, so the count stays at 1 and nothing is sent for it.
    EXPECT_EQ(store_->row("b").attempts, 1);
    EXPECT_EQ(store_->row("c").status, DeliveryStatus::Failed);
    EXPECT_EQ(server_.request_count(), 1);

    // A settled row is never sent again by a later pass.
    runtime_->block_on(service_->fetch_due_deliveries(env_.now()));
    EXPECT_EQ(server_.request_count(), 1);
}

TEST_F(AttemptTest, TwoPassesThatReadARowBeforeEitherSentItSendItOnce) {
    // Both passes find the row due and not in flight; the second is held
    // until the first has delivered it, and then holds an old copy.
    store_->put_config(config("/in"));
    delivery("a");
    // Each pass stops in its webhook look-up until the other has got there too. By then both have
    // read row "a" as due.
    std::latch both_reading(2);
    std::latch first_done(1);
    std::atomic<int> reads{0};
    store_->on_get_config([&] {
        const int n = reads++;
        // Later look-ups go straight through; waiting on the latch again would break its count of
        // two.
        if (n >= 2) return;
        both_reading.arrive_and_wait();
        if (n == 1) first_done.wait();
    });
    auto first =
        asio::co_spawn(runtime_->executor(), service_->fetch_due_deliveries(env_.now()), asio::use_future);
    auto second =
        asio::co_spawn(runtime_->executor(), service_->fetch_due_deliveries(env_.now()), asio::use_future);
    // Waits for the in-flight mark to go as well. Once it is gone, that mark cannot stop the
    // second pass, which has to notice in some other way that its copy is out of date.
    EXPECT_TRUE(test::wait_until([&] {
        return store_->row("a").status == DeliveryStatus::Delivered && !service_->is_delivery_in_flight("a");
    }));
    first_done.count_down();
    first.get();
    second.get();
    EXPECT_EQ(server_.request_count(), 1);
    EXPECT_EQ(store_->updates(), 1);
    EXPECT_EQ(store_->row("a").status, DeliveryStatus::Delivered);
}

TEST_F(AttemptTest, AnOutcomeThatCouldNotBeStoredIsStoredByTheNextPassNotSentAgain) {
    store_->put_config(config("/in"));
    WebhookConfig failing = config("/status/503");
    failing.id = "w2";
    store_->put_config(failing);
    WebhookDelivery delivered = delivery("a");
    WebhookDelivery retrying = delivery("b");
    retrying.webhook_id = "w2";
    store_->insert_delivery(retrying);

    // Both attempts below reach the server, but neither outcome is written.
    store_->fail_next_updates(2);
    attempt(delivered, config("/in"));
    attempt(retrying, failing);
    EXPECT_EQ(store_->row("a").status, DeliveryStatus::Pending);
    EXPECT_EQ(store_->row("b").status, DeliveryStatus::Pending);
    EXPECT_EQ(log_.count("Webhook: saving delivery state failed: database is locked"), 2);
    ASSERT_EQ(server_.request_count(), 2);

    // The database still shows both due: the pass stores what was found.
    runtime_->block_on(service_->fetch_due_deliveries(env_.now()));
    // Still two requests: the outcomes were kept in the service, and this pass writes them in
    // place of sending. Sending "a" again would deliver an event twice that the receiver had
    // accepted.
    EXPECT_EQ(server_.request_count(), 2);
    EXPECT_EQ(store_->row("a").status, DeliveryStatus::Delivered);
    EXPECT_EQ(store_->row("a").response_code, 200);
    EXPECT_EQ(store_->row("b").status, DeliveryStatus::Retrying);
    EXPECT_EQ(store_->row("b").attempts, 1);
    EXPECT_EQ(store_->row("b").next_retry_at, (UtcTime{clock_->load() + 120, 500'000'000}));

    // Once stored, a delivered row is done; the retrying one is tried when due.
    runtime_->block_on(service_->fetch_due_deliveries(env_.now()));
    const auto received = server_.requests();
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received.back().path, "/status/503");
    EXPECT_EQ(store_->row("b").attempts, 2);
}

TEST_F(AttemptTest, AnUnreadableWebhookLeavesTheRowForTheNextPass) {
    // The webhook exists, so the failed look-up is the one thing in the way. A webhook that is
    // gone would end the row as Failed; an error says nothing about it, and the row stays Pending.
    store_->put_config(config("/status/204"));
    store_->fail_config_lookups();
    delivery("a");
    runtime_->block_on(service_->fetch_due_deliveries(env_.now()));
    EXPECT_EQ(store_->row("a").status, DeliveryStatus::Pending);
    EXPECT_EQ(store_->updates(), 0);
    EXPECT_EQ(server_.request_count(), 0);
    EXPECT_EQ(log_.count("Webhook: reading the webhook of a due delivery failed: database is locked"), 1);
}

TEST_F(AttemptTest, TheProcessorPrunesOnceThenPassesAtOnceAndAfterEveryInterval) {
    // Without an executor the call logs and starts nothing. It must not count as a start either,
    // or the proper one below would be ignored.
    service_->start_retry_processor(std::nullopt, std::chrono::milliseconds(1));
    EXPECT_EQ(log_.count("the retry processor needs an asynchronous runtime"), 1);
    EXPECT_TRUE(store_->prunes().empty());

    store_->put_config(config("/status/204"));
    delivery("a");
    service_->start_retry_processor(runtime_->executor(), std::chrono::milliseconds(1));
    // A second start has no effect. Another processor would prune again, and the list of prunes
    // would hold two entries in place of the single 30.
    service_->start_retry_processor(runtime_->executor(), std::chrono::milliseconds(1));
    // The third call for due rows shows that passes repeat. With an interval of one millisecond
    // this takes little time.
    ASSERT_TRUE(test::wait_until([&] { return store_->due_calls() >= 3; }));
    EXPECT_EQ(store_->prunes(), std::vector<std::int64_t>{30});
    EXPECT_TRUE(store_->pruned_before_first_pass());
    EXPECT_EQ(store_->row("a").status, DeliveryStatus::Delivered);
    EXPECT_EQ(server_.request_count(), 1);
}

TEST_F(AttemptTest, ATestDeliveryIsUnsignedLeavesNoRowAndGivesAnyStatus) {
    // Has no store and no environment, just the seams, so a test delivery needs no service.
    WebhookTestClient tester(seams());
    WebhookConfig c = config("/status/503");
    // The marker makes a normal delivery fail. Here the secret is left out altogether, so the
    // request is sent and its 503 is the result.
    c.secret = std::string(webhook_secret_marker);
    EXPECT_EQ(runtime_->block_on(tester.send_test_delivery(c, "{\"test\":true}")), 503);
    c.secret = "s";
    c.url = url("/status/404");
    EXPECT_EQ(runtime_->block_on(tester.send_test_delivery(c, "{}")), 404);
    c.url = "https://localhost/";
    EXPECT_EQ(runtime_->block_on(tester.send_test_delivery(c, "{}")),
              std::unexpected(DeliveryError{DeliveryError::InvalidUrl{}}));
    const auto received = server_.requests();
    // The localhost URL was refused before sending, which leaves the two requests that got a
    // status.
    ASSERT_EQ(received.size(), 2u);
    for (const auto& r : received) EXPECT_TRUE(r.header_values("x-webhook-signature").empty());
    EXPECT_EQ(store_->updates(), 0);
    EXPECT_EQ(log_.size(), 0u);
}

TEST_F(AttemptTest, AnEventRecordsOnePendingDeliveryPerSubscribedWebhookAndSendsEach) {
    for (const char* id : {"w1", "w2", "w3"}) {
        WebhookConfig c = config("/in");
        c.id = id;
        // The space after the comma checks that items are trimmed: without that, "task_created"
        // would not match in any of the three.
        c.events = "meeting_completed, task_created";
        store_->put_config(c);
    }
    WebhookConfig paused = config("/in");
    // "w4" wants the event but is paused, and "w5" below is active but wants another event, so
    // each is left out for one reason alone.
    paused.id = "w4";
    paused.events = "task_created";
    paused.is_active = false;
    store_->put_config(paused);
    WebhookConfig other = config("/in");
    other.id = "w5";
    other.events = "meeting_completed";
    store_->put_config(other);

    int bodies = 0;
    // No webhook subscribes to this event, so the body is not built at all. That spares the work
    // of encoding for events nobody wants.
    service_->emit(runtime_->executor(), "meeting_deleted", [&](UtcTime) {
        ++bodies;
        return std::expected<std::string, std::string>("{}");
    });
    EXPECT_EQ(bodies, 0);
    EXPECT_TRUE(store_->rows().empty());

    service_->emit(runtime_->executor(), "task_created", [&](UtcTime time) {
        ++bodies;
        EXPECT_EQ(time, env_.now());
        return std::expected<std::string, std::string>("{\"event\":\"task_created\"}");
    });
    // Built once and shared by the three deliveries. It is already built when emit returns, so the
    // lambda may refer to local variables.
    EXPECT_EQ(bodies, 1);
    // Sending goes on in the runtime after emit has returned. Three updates mean that each row has
    // its outcome.
    ASSERT_TRUE(test::wait_until([&] { return store_->updates() == 3; }));
    const auto rows = store_->rows();
    ASSERT_EQ(rows.size(), 3u);
    std::set<std::string> ids, webhooks;
    for (const auto& row : rows) {
        ids.insert(row.id);
        webhooks.insert(row.webhook_id);
        EXPECT_EQ(row.event, "task_created");
        EXPECT_EQ(row.payload, "{\"event\":\"task_created\"}");
        EXPECT_EQ(row.created_at, env_.now());
        EXPECT_EQ(row.status, DeliveryStatus::Delivered);
    }
    // The sets drop duplicates, so three ids prove them distinct, and the webhook set proves one
    // delivery for each subscriber.
    EXPECT_EQ(ids.size(), 3u);
    EXPECT_EQ(webhooks, (std::set<std::string>{"w1", "w2", "w3"}));
    EXPECT_EQ(server_.request_count(), 3);
}

TEST_F(AttemptTest, AFailedLookUpOrBodyOnlyLogs) {
    WebhookConfig c = config("/in");
    c.events = "task_created";
    store_->put_config(c);
    service_->emit(runtime_->executor(), "task_created", [](UtcTime) {
        // With no body there is nothing to send, so the event is dropped with a log line before a
        // row is written.
        return std::expected<std::string, std::string>(std::unexpected("bad value"));
    });
    EXPECT_EQ(log_.count("Webhook: payload encoding for task_created failed: bad value"), 1);
    // Comes after the body check, because once look-ups fail the body would not be asked for.
    store_->fail_config_lookups();
    service_->emit(runtime_->executor(), "task_created",
                   [](UtcTime) { return std::expected<std::string, std::string>("{}"); });
    EXPECT_EQ(log_.count("Webhook: lookup for task_created failed: database is locked"), 1);
    EXPECT_TRUE(store_->rows().empty());
}

}  // namespace
}  // namespace brund
