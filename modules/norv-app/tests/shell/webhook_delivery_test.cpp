/*
 * Follows webhook events from the sink through the delivery log in a real SQLite database to an
 * HTTPS server on the loopback address, and back to the row that records the outcome. Sinks hand
 * the sending to an executor, so the tests poll the stored row for Delivered before looking at
 * what the server received. One test leaves the first attempt without a thread and has a second
 * sink pick the row up, and the last one awaits a delivery requested by webhook id. Where a test
 * starts its own runtime, it shuts that down and then waits for the database's integrity checks
 * before its locals go.
 */
#include "norv-app/shell/webhook_delivery.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <asio/io_context.hpp>
#include <atomic>
#include <memory>
#include <string>

#include "../app_test_state.h"
#include "../webhook_rows.h"
#include "brund-test/log_capture.h"
#include "brund-test/loopback_https_server.h"
#include "brund-test/runtime.h"
#include "brund-test/temp_dir.h"
#include "brund-test/wait.h"
#include "norv-app/shell/webhook_store.h"
#include "norv-storage/open.h"

namespace norv {
namespace {

using brund::test::LoopbackHttpsServer;

// Works out the expected signature header apart from the code under test: HMAC-SHA256 of the body
// under the raw key bytes, written as "sha256=" and 64 lower-case hex digits.
std::string hmac_header(std::string_view key, std::string_view body) {
    unsigned char digest[32];
    unsigned int length = sizeof digest;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(body.data()), body.size(), digest, &length);
    std::string text = "sha256=";
    static constexpr char hex[] = "0123456789abcdef";
    for (unsigned char byte : digest) {
        // High half first: the byte 0xa3 gives 'a' from 0xa3 >> 4 = 10, then '3' from 0xa3 & 0xf.
        text += hex[byte >> 4];
        text += hex[byte & 0xf];
    }
    return text;
}

// Every name is the test's loopback server, which counts as public here.
brund::DestinationSeams loopback_seams(const brund::test::TestCertificates& certificates) {
    brund::DestinationSeams seams;
    // The server's certificate is issued by the test's own authority, so TLS verification needs
    // that authority's file to succeed.
    seams.trusted_ca_file = certificates.ca_file().string();
    seams.lookup = [](std::string_view) -> std::expected<std::vector<brund::IpAddress>, std::string> {
        return std::vector<brund::IpAddress>{*brund::IpAddress::parse("127.0.0.1")};
    };
    // Adds just the one loopback address; every other address still goes by the ordinary
    // is_public_ip rule.
    seams.is_public = [](const brund::IpAddress& address) {
        return address == *brund::IpAddress::parse("127.0.0.1") || brund::is_public_ip(address);
    };
    return seams;
}

// An event raised through the program's sink reaches the webhook's endpoint
// as the signed canonical envelope, and the delivery log says so.
TEST(ServiceWebhookSink, AnEventIsPostedAsTheSignedCanonicalEnvelopeAndLogged) {
    // The certificate carries the host name used in the webhook's URL, as TLS checks the two
    // against each other.
    auto certificates =
        std::make_shared<const brund::test::TestCertificates>(std::vector<std::string>{"hooks.test"});
    LoopbackHttpsServer server([](const auto&) { return LoopbackHttpsServer::reply(202, ""); }, certificates);
    brund::test::TempDir dir;
    auto opened = open_database_with_backups((dir.path() / "norv.sqlite").string());
    ASSERT_TRUE(opened) << opened.error().message();
    auto store = std::make_shared<WebhookStoreAdapter>(*opened, std::make_shared<MemorySecretStore>());
    brund::WebhookConfig config =
        test::saved_webhook("w1", "Team", "https://hooks.test:" + std::to_string(server.port()) + "/in",
                            std::string("k3y"), "task_created", 20000);
    // Writes the row directly, with the secret still in plain text. The signature check further
    // down shows that sending works from such a row as well.
    ASSERT_TRUE(store->store_save_config(config));

    const brund::DestinationSeams seams = loopback_seams(*certificates);
    brund::test::EnvLog log;
    // 1767323045 seconds is 2026-01-02T03:04:05Z, the timestamp expected in the body. The extra
    // 0.7 seconds must be dropped, neither rounded up nor printed.
    const brund::Env env = log.env.with_clock([] { return brund::UtcTime{1'767'323'045, 700'000'000}; });
    auto runtime = brund::test::start_runtime(2, 2);
    ServiceWebhookSink sink(brund::WebhookService::create(store, env, seams), runtime->executor());

    // The keys are given as text then id, and the text holds a slash. The canonical body sorts the
    // keys at both levels and writes the slash as \/, so a change in either breaks the comparison
    // below.
    auto data = brund::json::parse(R"({"text":"Send a/b","id":7})");
    ASSERT_TRUE(data);
    sink.emit("task_created", std::move(*data));
    // The webhook is subscribed to task_created only, so this event must produce neither a request
    // nor a row.
    sink.emit("meeting_deleted", brund::json::Value::object());

    // The attempt runs on the runtime's threads after emit has returned. A failed or empty query
    // counts as not yet delivered and is tried again until the wait gives up.
    ASSERT_TRUE(brund::test::wait_until([&] {
        auto latest = store->recent_deliveries("w1", 1);
        return latest && !latest->empty() && latest->front().status == brund::DeliveryStatus::Delivered;
    }));
    const auto received = server.requests();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(
        received[0].body,
        R"({"data":{"id":7,"text":"Send a\/b"},"event":"task_created","timestamp":"2026-01-02T03:04:05Z"})");
    // Signed over the bytes the server received, so the header has to match the body as sent, not
    // merely an equivalent JSON text.
    EXPECT_EQ(received[0].header("x-webhook-signature"), hmac_header("k3y", received[0].body));
    const auto rows = store->recent_deliveries("w1", 10);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    // The log keeps the exact body sent; the retry test below depends on this to send a row again
    // unchanged.
    EXPECT_EQ(rows->front().payload, received[0].body);
    EXPECT_EQ(rows->front().response_code, 202);
    EXPECT_EQ(log.count("Webhook delivered to Team (202)"), 1);
    // The worker threads use the store and the service, so they are stopped first; only then can
    // the wait cover the last of the database's background checks.
    runtime->shutdown();
    wait_for_integrity_checks(std::chrono::seconds(10));
}

// An event raised as norv quits is in the delivery log before anything is
// sent; the next start's retry processor delivers it, once, as recorded.
TEST(ServiceWebhookSink, AnEventWhoseAttemptNeverRanIsDeliveredOnceByTheNextStart) {
    auto certificates =
        std::make_shared<const brund::test::TestCertificates>(std::vector<std::string>{"hooks.test"});
    LoopbackHttpsServer server([](const auto&) { return LoopbackHttpsServer::reply(200, ""); }, certificates);
    brund::test::TempDir dir;
    auto opened = open_database_with_backups((dir.path() / "norv.sqlite").string());
    ASSERT_TRUE(opened) << opened.error().message();
    auto secrets = std::make_shared<MemorySecretStore>();
    auto store = std::make_shared<WebhookStoreAdapter>(*opened, secrets);
    brund::WebhookConfig config =
        test::saved_webhook("w1", "Team", "https://hooks.test:" + std::to_string(server.port()) + "/in",
                            std::string("k3y"), "task_created", 20000);
    ASSERT_TRUE(store->save_config(config));
    const brund::DestinationSeams seams = loopback_seams(*certificates);
    // Shared and atomic because the runtime's threads read the time through the environment while
    // the test moves it forward.
    auto clock = std::make_shared<std::atomic<std::int64_t>>(1'767'323'045);
    brund::test::EnvLog log;
    const brund::Env env = log.env.with_clock([clock] { return brund::UtcTime{clock->load(), 0}; });

    {
        // The runtime stops before the event's attempt gets a thread.
        auto service = brund::WebhookService::create(store, env, seams);
        // This context is never run, so whatever the sink posts to it is dropped when the block
        // ends. A row found afterwards must have been written by emit itself.
        asio::io_context stopped;
        ServiceWebhookSink sink(service, stopped.get_executor());
        auto data = brund::json::parse(R"({"id":7})");
        ASSERT_TRUE(data);
        sink.emit("task_created", std::move(*data));
    }
    auto left = store->recent_deliveries("w1", 10);
    ASSERT_TRUE(left);
    ASSERT_EQ(left->size(), 1u);
    EXPECT_EQ(left->front().status, brund::DeliveryStatus::Pending);
    EXPECT_EQ(server.request_count(), 0);

    // The next start, past the pending grace.
    clock->fetch_add(121);
    auto runtime = brund::test::start_runtime(2, 2);
    ServiceWebhookSink next(brund::WebhookService::create(store, env, seams), runtime->executor());
    // No new event is raised from here on; the retry processor alone has to find the pending row.
    next.start_retries();
    ASSERT_TRUE(brund::test::wait_until([&] {
        auto latest = store->recent_deliveries("w1", 1);
        return latest && !latest->empty() && latest->front().status == brund::DeliveryStatus::Delivered;
    }));
    const auto received = server.requests();
    ASSERT_EQ(received.size(), 1u);
    // The body is the recorded one and is not built afresh, so its timestamp stays 03:04:05
    // although the clock now reads 03:06:06, 121 seconds later.
    EXPECT_EQ(received[0].body, left->front().payload);
    EXPECT_EQ(received[0].header("x-webhook-signature"), hmac_header("k3y", received[0].body));
    runtime->shutdown();
    wait_for_integrity_checks(std::chrono::seconds(10));
}

TEST(RunWebhookDeliveriesNow, SendsANewDueRowAtOnceOnlyForAWebhookThatIsOn) {
    auto certificates =
        std::make_shared<const brund::test::TestCertificates>(std::vector<std::string>{"hooks.test"});
    LoopbackHttpsServer server([](const auto&) { return LoopbackHttpsServer::reply(200, ""); }, certificates);
    // Filled in by the sink factory below, which the app calls while it is being constructed. This
    // gives the test the same store the sink uses, and it is null until then.
    std::shared_ptr<WebhookStoreAdapter> store;
    test::AppTestOptions options;
    options.webhook_sink = [&](const Database& db, const std::shared_ptr<SecretStore>& secrets,
                               const asio::any_io_executor& executor) {
        store = std::make_shared<WebhookStoreAdapter>(db, secrets);
        return std::make_shared<ServiceWebhookSink>(
            brund::WebhookService::create(store, brund::Env::for_test(), loopback_seams(*certificates)),
            executor);
    };
    test::AppTestState app(std::move(options));
    brund::WebhookConfig config =
        test::saved_webhook("w1", "Team", "https://hooks.test:" + std::to_string(server.port()) + "/in",
                            std::nullopt, "meeting_completed", 20000);
    ASSERT_TRUE(store->save_config(config));
    // Differs from the first webhook only in its id and in being switched off, so a refusal can
    // only be due to the pause.
    brund::WebhookConfig paused = config;
    paused.id = "w2";
    paused.is_active = false;
    ASSERT_TRUE(store->save_config(paused));

    // Blocks until the coroutine has finished, so the results can be checked at once without
    // polling.
    const auto run = [&](std::string id) {
        return app.runtime->block_on(
            run_webhook_deliveries_now(app.state, std::move(id), "meeting_completed", R"({"sample":1})"));
    };
    EXPECT_EQ(run("w2"),
              std::unexpected(std::string("Turn the webhook on first — paused webhooks send nothing.")));
    EXPECT_EQ(run("nope"), std::unexpected(std::string("Webhook not found.")));
    // The query is checked on its own first, so that a database error is not taken for an empty
    // log.
    ASSERT_TRUE(store->recent_deliveries("w2", 10));
    EXPECT_TRUE(store->recent_deliveries("w2", 10)->empty());

    // Awaited: once it returns, the request was made and its outcome stored.
    ASSERT_TRUE(run("w1"));
    ASSERT_EQ(server.request_count(), 1);
    // The given payload is sent as it stands, without the data, event and timestamp envelope that
    // an emitted event gets.
    EXPECT_EQ(server.requests()[0].body, R"({"sample":1})");
    const auto rows = store->recent_deliveries("w1", 10);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(rows->front().status, brund::DeliveryStatus::Delivered);
    // A row delivered on its first try still reads 0 attempts.
    EXPECT_EQ(rows->front().attempts, 0);
}

}  // namespace
}  // namespace norv
