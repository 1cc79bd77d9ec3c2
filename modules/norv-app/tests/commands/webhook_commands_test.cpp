// The webhook commands, called as the settings pane calls them, over the
// program's delivery service pointed at an HTTPS server of the test's on
// loopback (its certificate signed by a test authority).
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "brund-support/uuid.h"
#include "brund-test/loopback_https_server.h"
#include "dispatch_fixture.h"
#include "norv-app/shell/webhook_delivery.h"
#include "norv-app/shell/webhook_store.h"
#include "norv-storage/repo_webhooks.h"

namespace norv {
namespace {

using brund::test::LoopbackHttpsServer;
using test::error_of;
using test::json;

// Shared by the cases of OnlyPublicHttpsUrlsAreSaved, which expect this one message whatever made
// the address unacceptable.
constexpr const char* refused_url =
    "URL must be https:// and publicly routable (no localhost/private addresses).";

// Every host name is the loopback server, which counts as public here.
brund::DestinationSeams loopback_seams(const brund::test::TestCertificates& certificates) {
    brund::DestinationSeams seams;
    // The server's certificate is signed by the test authority, so without this file the TLS
    // handshake would fail.
    seams.trusted_ca_file = certificates.ca_file().string();
    seams.lookup = [](std::string_view) -> std::expected<std::vector<brund::IpAddress>, std::string> {
        return std::vector<brund::IpAddress>{*brund::IpAddress::parse("127.0.0.1")};
    };
    // Lets in exactly the one loopback address the server listens on. Other loopback addresses
    // still go through the normal check, which ATestPostIsUnsignedUnloggedAndReportsTheStatus uses
    // to get a refusal.
    seams.is_public = [](const brund::IpAddress& address) {
        return address == *brund::IpAddress::parse("127.0.0.1") || brund::is_public_ip(address);
    };
    return seams;
}

// Joins the HTTPS server with the app's delivery service. The certificates and the status are
// declared before the server because its constructor takes the one and its handler reads the
// other; they are also destroyed after it.
struct Endpoint {
    std::shared_ptr<const brund::test::TestCertificates> certificates =
        std::make_shared<const brund::test::TestCertificates>(std::vector<std::string>{"hooks.example.com"});
    // Atomic because a test changes it while the server's handler may read it.
    std::atomic<int> status{200};
    LoopbackHttpsServer server{[this](const auto&) { return LoopbackHttpsServer::reply(status.load(), ""); },
                               certificates};
    std::shared_ptr<WebhookStoreAdapter> store;

    test::AppTestOptions options() {
        test::AppTestOptions options;
        // Runs when an app is built with these options, and it keeps a pointer to this object, so
        // the Endpoint must outlive the app.
        options.webhook_sink = [this](const Database& db, const std::shared_ptr<SecretStore>& secrets,
                                      const asio::any_io_executor& executor) {
            // Replaces the store of the previous app, so the tests read through the same adapter,
            // and thus the same database, as the service of the current app.
            store = std::make_shared<WebhookStoreAdapter>(db, secrets);
            return std::make_shared<ServiceWebhookSink>(
                brund::WebhookService::create(store, brund::Env::for_test(), loopback_seams(*certificates)),
                executor);
        };
        return options;
    }
    // The host name matches the one in the certificate, and the port is the one the server was
    // given.
    std::string url(std::string_view path = "/in") const {
        return fmt::format("https://hooks.example.com:{}{}", server.port(), path);
    }
};

class Webhooks : public test::Dispatch {
protected:
    // Made on first use and kept for the rest of the process, so the tests share one server and
    // one certificate. Requests therefore add up across tests, which is why they compare with a
    // count taken beforehand, and a changed reply status has to be put back.
    static Endpoint& endpoint() {
        static Endpoint* shared = new Endpoint;
        return *shared;
    }
    Webhooks() : Dispatch(endpoint().options()) {}

    // Saves and answers the id; the payload's `webhook` object is given whole.
    std::string save(const std::string& webhook) {
        auto answered =
            call("save_webhook", json(fmt::format(R"({{"webhook":{}}})", webhook).c_str())).answer();
        EXPECT_TRUE(answered) << error_of(answered) << " " << webhook;
        // The answer is JSON text, a quoted string, so it is parsed to get the bare id. After a
        // failure the result is empty.
        return answered ? brund::json::parse(*answered)->get<std::string>() : std::string();
    }
    // The events are given as the text of a JSON array. Extra is pasted in right after the enabled
    // value, so it must start with a comma when it is not empty.
    std::string save_new(const std::string& events = R"(["meeting_completed"])", bool enabled = true,
                         const std::string& extra = "") {
        return save(fmt::format(R"({{"name":"Team","url":"{}","events":{},"enabled":{}{}}})",
                                endpoint().url(), events, enabled, extra));
    }
    // Reads the configuration from the store instead of the command, which shows what was really
    // saved, including fields the list leaves out or reshapes.
    brund::WebhookConfig stored(const std::string& id) {
        auto config = endpoint().store->store_list_configs();
        EXPECT_TRUE(config);
        for (auto& c : *config) {
            if (c.id == id) return c;
        }
        ADD_FAILURE() << "no webhook " << id;
        return {};
    }
    // Looks the webhook up through the command, so it gives what the settings pane receives.
    brund::json::Value listed(const std::string& id) {
        for (const auto& entry : value_of("list_webhooks")) {
            if (entry["id"] == id) return entry;
        }
        ADD_FAILURE() << "not listed " << id;
        return {};
    }
    // Reads the log straight from the table with a high limit. Rows that list_webhook_deliveries
    // leaves out because of their age are visible here.
    std::vector<WebhookDeliveryRow> rows(const std::string& id) {
        return fetch_webhook_deliveries(app.state->db, id, 1000).value();
    }
    static std::string id_arg(const std::string& id) { return fmt::format(R"({{"id":"{}"}})", id); }
};

TEST_F(Webhooks, SavingStoresTheCleanedConfigurationAndTheListShowsIt) {
    EXPECT_EQ(value_of("list_webhooks"), brund::json::Value::array());
    // The input needs each kind of cleaning: blanks and tabs round the name and the address, an
    // unknown event, a blank before an event and a repeated one. The raw string keeps \t as two
    // characters, which the JSON parser then turns into a tab.
    const std::string id = save(fmt::format(
        R"({{"name":" \tTeam hook\t ","url":"  {}  ","events":["task_completed","bogus"," meeting_completed","task_completed"],"enabled":false,"extra":1}})",
        endpoint().url()));
    EXPECT_EQ(id.size(), 36u);
    const auto config = stored(id);
    EXPECT_EQ(config.name, "Team hook");
    EXPECT_EQ(config.url, endpoint().url());
    // Four entries become two: "bogus" is dropped, the repeat is dropped, and the rest is put into
    // a fixed order whatever order it was sent in.
    EXPECT_EQ(config.events, "meeting_completed,task_completed");
    // The payload named neither retries nor a time limit, so these are the defaults.
    EXPECT_EQ(config.retry_attempts, 3);
    EXPECT_EQ(config.timeout_ms, 30000);
    EXPECT_FALSE(config.is_active);
    EXPECT_EQ(config.secret, std::nullopt);

    const auto entry = listed(id);
    EXPECT_EQ(entry["events"], (brund::json::Value{"meeting_completed", "task_completed"}));
    EXPECT_EQ(entry["enabled"], false);
    EXPECT_EQ(entry["hasSecret"], false);
    EXPECT_EQ(entry["lastDeliveryAt"], nullptr);
    EXPECT_EQ(entry["lastStatus"], nullptr);
    EXPECT_EQ(entry["lastError"], nullptr);
    std::vector<std::string> keys;
    // Parsed into ordered_json because nlohmann's normal object type sorts its keys, which would
    // hide the order the command wrote them in.
    const auto in_order = nlohmann::ordered_json::parse(call("list_webhooks").answer().value());
    for (const auto& [key, value] : in_order[0].items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "url", "events", "retryAttempts", "timeoutMs",
                                              "enabled", "hasSecret", "createdAt", "lastDeliveryAt",
                                              "lastStatus", "lastError"}));

    // A stored text written out of order is listed sorted.
    auto reordered = stored(id);
    // Written past the save command with a blank, an empty entry and a repeat. The list has to
    // clean the stored text on reading and cannot count on it having been cleaned when saved.
    reordered.events = "task_created, meeting_completed,,task_created";
    ASSERT_TRUE(endpoint().store->store_save_config(reordered));
    EXPECT_EQ(listed(id)["events"], (brund::json::Value{"meeting_completed", "task_created"}));
}

TEST_F(Webhooks, RetriesAndTimeOutsAreClamped) {
    struct Case {
        std::int64_t retries, timeout, stored_retries, stored_timeout;
    };
    // Retries are held between 1 and 10, so -5 and 0 become 1 and 25 becomes 10. A time limit
    // below 1000 ms is raised to that, as with 999, while 120000 is kept.
    for (const auto& c : {Case{0, 500, 1, 1000}, Case{-5, -1, 1, 1000}, Case{25, 120000, 10, 120000},
                          Case{1, 1000, 1, 1000}, Case{10, 999, 10, 1000}}) {
        const auto id = save_new(R"([])", true,
                                 fmt::format(R"(,"retryAttempts":{},"timeoutMs":{})", c.retries, c.timeout));
        EXPECT_EQ(stored(id).retry_attempts, c.stored_retries) << c.retries;
        EXPECT_EQ(stored(id).timeout_ms, c.stored_timeout) << c.timeout;
        EXPECT_EQ(stored(id).events, "");
    }
}

TEST_F(Webhooks, OnlyPublicHttpsUrlsAreSaved) {
    const auto before = endpoint().store->store_list_configs()->size();
    // Besides plain http and private or local hosts, the list has a host in capitals with a final
    // dot, and addresses carrying a user name. The loopback address is refused here although the
    // delivery service of these tests accepts it, so saving does not go by the service's relaxed
    // rule.
    for (const char* url :
         {"http://hooks.example.com/in", "https://localhost/in", "https://api.localhost/in",
          "https://LOCALHOST./x", "https://127.0.0.1/in", "https://10.1.2.3/in", "https://192.168.1.1/in",
          "https://169.254.1.1/in", "https://[::1]/in", "https://user:pw@hooks.example.com/in",
          "https://user@hooks.example.com/in", "not a url"}) {
        const auto answered =
            call("save_webhook",
                 json(fmt::format(R"({{"webhook":{{"url":"{}","events":[],"enabled":true}}}})", url).c_str()))
                .answer();
        EXPECT_EQ(error_of(answered), refused_url) << url;
    }
    // The count is compared with the one from the start, so a refused webhook has not been stored
    // in spite of the error.
    EXPECT_EQ(endpoint().store->store_list_configs()->size(), before);
    // Missing required keys are the decoder's errors.
    EXPECT_NE(
        error_of(
            call("save_webhook", json(R"({"webhook":{"url":"https://a.example","events":[]}})")).answer())
            .find("enabled"),
        std::string::npos);
}

TEST_F(Webhooks, ASecretIsKeptReplacedOrRemovedAndNeverShown) {
    const auto id = save_new(R"(["meeting_completed"])", true, R"(,"secret":"s3cret")");
    // The stored configuration holds a marker in place of the secret. The real value lies in the
    // secret store, under an entry name made from the webhook's id.
    EXPECT_EQ(stored(id).secret, std::string(brund::webhook_secret_marker));
    EXPECT_EQ(app.secrets->read_named(webhook_secret_entry(id)), "s3cret");
    EXPECT_EQ(listed(id)["hasSecret"], true);
    // Searches the raw text of the whole list, so the secret would be found under whatever key it
    // appeared.
    EXPECT_EQ(call("list_webhooks").answer().value().find("s3cret"), std::string::npos);

    // null keeps it.
    const auto resave = [&](const std::string& secret) {
        return save(
            fmt::format(R"({{"id":"{}","name":"Renamed","url":"{}","events":[],"enabled":true,"secret":{}}})",
                        id, endpoint().url(), secret));
    };
    EXPECT_EQ(resave("null"), id);
    EXPECT_EQ(stored(id).name, "Renamed");
    // The name was changed by the same save, so the secret survived a real update and not a save
    // that did nothing.
    EXPECT_EQ(app.secrets->read_named(webhook_secret_entry(id)), "s3cret");
    EXPECT_EQ(listed(id)["hasSecret"], true);
    // "" removes it.
    EXPECT_EQ(resave(R"("")"), id);
    EXPECT_EQ(stored(id).secret, std::nullopt);
    EXPECT_EQ(app.secrets->read_named(webhook_secret_entry(id)), std::nullopt);
    EXPECT_EQ(listed(id)["hasSecret"], false);
}

TEST_F(Webhooks, AnIdThatNoLongerExistsSavesANewWebhook) {
    const auto id = save_new();
    const auto created = stored(id).created_at;
    // A save with a known id updates that webhook: the id comes back and the creation time stays
    // as it was.
    EXPECT_EQ(
        save(fmt::format(R"({{"id":"{}","url":"{}","events":[],"enabled":true}})", id, endpoint().url())),
        id);
    EXPECT_EQ(stored(id).created_at, created);
    const std::string gone = "11111111-2222-4333-8444-555555555555";
    const auto fresh =
        save(fmt::format(R"({{"id":"{}","url":"{}","events":[],"enabled":true}})", gone, endpoint().url()));
    // An id that is not stored is not taken over from the payload; the webhook gets a newly made
    // one.
    EXPECT_NE(fresh, gone);
    EXPECT_EQ(fresh.size(), 36u);
    const auto configs = endpoint().store->store_list_configs().value();
    for (const auto& c : configs) EXPECT_NE(c.id, gone);
}

TEST_F(Webhooks, TheListShowsTheNewestDeliverysOutcome) {
    struct Case {
        const char* status;
        std::optional<std::int64_t> code;
        brund::json::Value last_status;
        brund::json::Value last_error;
    };
    // A failed delivery shows its HTTP code in the error. A retrying one shows the general text
    // even if a code is there, as with 200, and delivered or pending ones show no error.
    const Case cases[] = {
        {"failed", 503, 503, "HTTP error: 503"},     {"retrying", std::nullopt, nullptr, "Delivery failed"},
        {"retrying", 200, 200, "Delivery failed"},   {"delivered", 200, 200, nullptr},
        {"pending", std::nullopt, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        const auto id = save_new();
        WebhookDeliveryRow old;
        old.id = brund::new_uuid_v4();
        old.webhook_id = id;
        old.event = "meeting_completed";
        old.status = "delivered";
        old.response_code = 200;
        old.created_at = {1'700'000'000, 0};
        ASSERT_TRUE(insert_webhook_delivery(app.state->db, old));
        // Copied from the older row and then changed where it matters. It was created 100 seconds
        // later, which makes it the newest.
        WebhookDeliveryRow newest = old;
        newest.id = brund::new_uuid_v4();
        newest.status = c.status;
        newest.response_code = c.code;
        newest.created_at = {1'700'000'100, 0};
        newest.last_attempt_at = brund::UtcTime{1'700'000'200, 0};
        ASSERT_TRUE(insert_webhook_delivery(app.state->db, newest));
        const auto entry = listed(id);
        EXPECT_EQ(entry["lastStatus"], c.last_status) << c.status;
        EXPECT_EQ(entry["lastError"], c.last_error) << c.status;
        // This is last_attempt_at, the second 1'700'000'200. Taking created_at, 100 seconds
        // earlier, would give 22:15:00.
        EXPECT_EQ(entry["lastDeliveryAt"], "2023-11-14T22:16:40Z") << c.status;
    }
}

TEST_F(Webhooks, ATestPostIsUnsignedUnloggedAndReportsTheStatus) {
    // Saved as paused and subscribed to another event, with a secret. The test post must go out in
    // spite of the first two and without a signature in spite of the third.
    const auto id = save_new(R"(["task_created"])", false, R"(,"secret":"k")");
    const auto before = endpoint().server.request_count();
    struct Case {
        int status;
        bool ok;
        std::string message;
    };
    for (const auto& c : {Case{204, true, "Delivered (HTTP 204)."}, Case{404, false, "HTTP error: 404"},
                          Case{500, false, "HTTP error: 500"}}) {
        // Set before the call, since the handler reads it at the moment it replies.
        endpoint().status = c.status;
        const auto answer = value_of("test_webhook", json(id_arg(id).c_str()));
        EXPECT_EQ(answer["ok"], c.ok) << c.status;
        EXPECT_EQ(answer["message"], c.message);
    }
    // Put back because the endpoint is shared: later tests expect their deliveries to succeed.
    endpoint().status = 200;
    const auto received = endpoint().server.requests();
    ASSERT_EQ(received.size(), before + 3u);
    EXPECT_EQ(received.back().header("x-webhook-signature"), "");
    const auto body = brund::json::parse(received.back().body).value();
    // The test post has a fixed event, here not the task_created that the webhook subscribes to.
    EXPECT_EQ(body["event"], "meeting_completed");
    EXPECT_EQ(body["data"], (brund::json::Value{{"message", "Test webhook delivery from norv"}}));
    // Three posts went out and none of them was written to the delivery log.
    EXPECT_TRUE(rows(id).empty());

    EXPECT_EQ(error_of(call("test_webhook", json(R"({"id":"nope"})")).answer()), "Webhook not found.");
    // An address that is not public fails the URL check, reported inside the answer.
    auto config = stored(id);
    config.url = "https://127.0.0.2/in";
    // Goes straight to the store because save_webhook would refuse this address. The check made at
    // sending time is the one that has to catch it.
    ASSERT_TRUE(endpoint().store->store_save_config(config));
    const auto refused = value_of("test_webhook", json(id_arg(id).c_str()));
    // A refused address is a normal answer with ok set to false, whereas the unknown id above is
    // an error of the command.
    EXPECT_EQ(refused["ok"], false);
    EXPECT_EQ(refused["message"], "Invalid webhook URL");
}

TEST_F(Webhooks, SamplesGoOutOnePerSubscribedEventInEventOrder) {
    // The events are subscribed in another order than the one expected below, so the sending order
    // cannot simply follow the request.
    const auto id = save_new(R"(["task_completed","meeting_completed","meeting_assigned"])");
    const auto before = endpoint().server.request_count();
    EXPECT_EQ(value_of("send_webhook_samples", json(id_arg(id).c_str())), 3);
    const auto received = endpoint().server.requests();
    ASSERT_EQ(received.size(), before + 3u);
    std::vector<std::string> events;
    // Starts at the earlier count to skip requests left by other tests on the shared server.
    for (std::size_t i = before; i < received.size(); ++i) {
        events.push_back(brund::json::parse(received[i].body).value()["event"]);
    }
    EXPECT_EQ(events, (std::vector<std::string>{"meeting_completed", "meeting_assigned", "task_completed"}));
    const auto task = brund::json::parse(received.back().body).value()["data"];
    EXPECT_EQ(task["done"], true);
    EXPECT_EQ(task["text"], "Example task from norv");
    EXPECT_EQ(task["meeting"]["durationSeconds"], 1800);
    // The second request of this call, so the one for meeting_assigned; received.back() above is
    // the last one, task_completed.
    EXPECT_EQ(brund::json::parse(received[before + 1].body).value()["data"]["engagementId"],
              "00000000-0000-4000-8000-000000000001");
    const auto logged = rows(id);
    ASSERT_EQ(logged.size(), 3u);
    // Unlike a test post, samples are written to the log like real deliveries.
    for (const auto& row : logged) EXPECT_EQ(row.status, "delivered");

    // Paused: refused, nothing logged; subscribed to nothing: 0 even while paused.
    const auto paused = save_new(R"(["meeting_deleted"])", false);
    EXPECT_EQ(error_of(call("send_webhook_samples", json(id_arg(paused).c_str())).answer()),
              "Turn the webhook on first — paused webhooks send nothing.");
    EXPECT_TRUE(rows(paused).empty());
    EXPECT_EQ(value_of("send_webhook_samples", json(id_arg(save_new("[]", false)).c_str())), 0);
    EXPECT_EQ(error_of(call("send_webhook_samples", json(R"({"id":"nope"})")).answer()),
              "Webhook not found.");
}

TEST_F(Webhooks, TheLogShowsRecentRowsIndentedAndAResendAddsARow) {
    const auto id = save_new();
    // The ages are counted from the app's own clock, the one to measure the log's time window
    // against.
    const auto now = app.state->env.now();
    // Inserts a finished delivery directly, without sending anything, and returns its id so that
    // the test can find the row again.
    const auto add = [&](std::int64_t age_seconds, std::string payload) {
        WebhookDeliveryRow row;
        row.id = brund::new_uuid_v4();
        row.webhook_id = id;
        row.event = "meeting_completed";
        row.payload = std::move(payload);
        row.status = "failed";
        row.attempts = 3;
        row.response_code = 500;
        row.created_at = {now.seconds - age_seconds, 0};
        EXPECT_TRUE(insert_webhook_delivery(app.state->db, row));
        return row.id;
    };
    const auto recent = add(60, R"({"a":{"b":1}})");
    add(120, "not json");
    // Eight days old, 691200 seconds. The log below is expected to leave it out, while rows()
    // still counts it.
    add(8 * 86400, "{}");
    const auto log = value_of("list_webhook_deliveries", json(id_arg(id).c_str()));
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0]["id"], recent);
    // The list indents the payload for reading. Text that does not parse as JSON is passed on
    // unchanged, as the second row shows.
    EXPECT_EQ(log[0]["payload"], "{\n  \"a\": {\n    \"b\": 1\n  }\n}");
    EXPECT_EQ(log[0]["status"], "failed");
    EXPECT_EQ(log[0]["responseCode"], 500);
    EXPECT_EQ(log[0]["lastAttemptAt"], nullptr);
    EXPECT_EQ(log[1]["payload"], "not json");
    EXPECT_EQ(value_of("list_webhook_deliveries", json(R"({"id":"nope"})")), brund::json::Value::array());

    const auto before = endpoint().server.request_count();
    EXPECT_EQ(value_of("resend_webhook_delivery",
                       json(fmt::format(R"({{"webhookId":"{}","deliveryId":"{}"}})", id, recent).c_str())),
              nullptr);
    ASSERT_EQ(endpoint().server.request_count(), before + 1);
    // The resend posts the stored text and not the indented form from the list.
    EXPECT_EQ(endpoint().server.requests().back().body, R"({"a":{"b":1}})");
    const auto after = rows(id);
    // The three rows added above, the eight-day-old one included, and one new row for the resend.
    ASSERT_EQ(after.size(), 4u);
    EXPECT_EQ(after.front().status, "delivered");
    const auto original = std::ranges::find(after, recent, &WebhookDeliveryRow::id);
    ASSERT_NE(original, after.end());
    // The resend is recorded in its own row; the status and the attempts of the first delivery
    // stay as history.
    EXPECT_EQ(original->status, "failed");
    EXPECT_EQ(original->attempts, 3);
    EXPECT_EQ(error_of(call("resend_webhook_delivery",
                            json(fmt::format(R"({{"webhookId":"{}","deliveryId":"gone"}})", id).c_str()))
                           .answer()),
              "This delivery is no longer in the log.");
}

TEST_F(Webhooks, AResendOfADeliveryBeyondTheFiftyNewestIsRefused) {
    const auto id = save_new();
    const auto now = app.state->env.now();
    std::string oldest;
    // One row more than the fifty that can be resent. The times rise by a second from 1000 seconds
    // ago, so the first row is the oldest, and all lie close enough to now that age cannot be the
    // reason for the refusal.
    for (int i = 0; i < 51; ++i) {
        WebhookDeliveryRow row;
        row.id = brund::new_uuid_v4();
        row.webhook_id = id;
        row.event = "meeting_completed";
        row.payload = "{}";
        row.status = "delivered";
        row.created_at = {now.seconds - 1000 + i, 0};
        ASSERT_TRUE(insert_webhook_delivery(app.state->db, row));
        if (i == 0) oldest = row.id;
    }
    EXPECT_EQ(
        error_of(call("resend_webhook_delivery",
                      json(fmt::format(R"({{"webhookId":"{}","deliveryId":"{}"}})", id, oldest).c_str()))
                     .answer()),
        "This delivery is no longer in the log.");
    // The refused resend added no row, and the oldest one is still in the table: it is out of
    // reach for a resend, not deleted.
    EXPECT_EQ(rows(id).size(), 51u);
}

TEST_F(Webhooks, DeletingRemovesTheRowTheLogAndTheSecret) {
    const auto id = save_new(R"([])", true, R"(,"secret":"x")");
    WebhookDeliveryRow row;
    row.id = brund::new_uuid_v4();
    row.webhook_id = id;
    row.event = "meeting_completed";
    row.status = "delivered";
    row.created_at = app.state->env.now();
    // Gives the webhook a log entry, so that the empty log after the deletion proves something.
    ASSERT_TRUE(insert_webhook_delivery(app.state->db, row));
    EXPECT_EQ(value_of("delete_webhook", json(id_arg(id).c_str())), nullptr);
    const auto configs = endpoint().store->store_list_configs().value();
    for (const auto& c : configs) EXPECT_NE(c.id, id);
    EXPECT_TRUE(rows(id).empty());
    EXPECT_EQ(app.secrets->read_named(webhook_secret_entry(id)), std::nullopt);
    // Deleting an id that is not stored answers null like a real deletion, so repeating a delete
    // is no error.
    EXPECT_EQ(value_of("delete_webhook", json(R"({"id":"no-such-webhook"})")), nullptr);
}

}  // namespace
}  // namespace norv
