/*
 * Runs WebhookStoreAdapter against a real database file, so every value written goes through the
 * tables and back before it is compared. The fixture opens the database in a temporary folder,
 * builds the store on it and saves the webhook "w1", to which the deliveries made here belong.
 * Tests then write through the store, read back and compare whole structs or just the ids in
 * order. must() turns a failed call into an exception that ends the test, while tests that expect
 * an error keep the result and look into it.
 */
#include "norv-app/shell/webhook_store.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <string>
#include <vector>

#include "brund-sqlite/sqlite.h"
#include "brund-test/temp_dir.h"
#include "norv-app/state/services.h"
#include "norv-core/time_text.h"
#include "norv-storage/open.h"

namespace norv {
namespace {

using brund::DeliveryStatus;
using brund::WebhookConfig;
using brund::WebhookDelivery;

// The result is dereferenced unchecked, so the text has to be one parse_db_timestamp accepts, such
// as "2025-04-01 08:00:00.000".
brund::UtcTime stored_time(std::string_view text) {
    return *parse_db_timestamp(text);
}

// The id is copied, not moved, because the name and URL are built from it afterwards: "w1" gives
// the name "Hook w1". The update time starts equal to the creation time.
WebhookConfig webhook(std::string id, std::string_view created) {
    return WebhookConfig{.id = id,
                         .name = "Hook " + id,
                         .url = "https://hooks.example.com/" + id,
                         .secret = std::nullopt,
                         .events = "meeting_completed,task_created",
                         .is_active = true,
                         .retry_attempts = 3,
                         .timeout_ms = 30000,
                         .created_at = stored_time(created),
                         .updated_at = stored_time(created)};
}

// A delivery not yet tried, for the fixture's webhook "w1". Tests set attempts, response and retry
// times themselves where they matter.
WebhookDelivery delivery(std::string id, DeliveryStatus status, std::string_view created) {
    return WebhookDelivery{.id = std::move(id),
                           .webhook_id = "w1",
                           .event = "meeting_completed",
                           .payload = R"({"event":"meeting_completed"})",
                           .status = status,
                           .attempts = 0,
                           .response_code = std::nullopt,
                           .last_attempt_at = std::nullopt,
                           .next_retry_at = std::nullopt,
                           .created_at = stored_time(created)};
}

template <typename T>
T must(brund::StoreResult<T> result) {
    if (!result) throw std::runtime_error(result.error()->message());
    // A void result has no value to move out, so that case simply falls off the end.
    if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// Keeps the order of the deliveries, so comparing the ids also checks the sorting.
std::vector<std::string> ids_of(const std::vector<WebhookDelivery>& deliveries) {
    std::vector<std::string> ids;
    for (const auto& d : deliveries) ids.push_back(d.id);
    return ids;
}

class WebhookStoreAdapterTest : public ::testing::Test {
protected:
    // A constructor cannot use the ASSERT macros, so failures here are thrown. The database is
    // moved into its member before the store is built from it, and "w1" is saved last, through
    // that store.
    WebhookStoreAdapterTest() {
        auto opened = open_database_with_backups((dir.path() / "norv.sqlite").string());
        if (!opened) throw std::runtime_error(opened.error().message());
        db.emplace(std::move(*opened));
        store.emplace(*db, std::make_shared<MemorySecretStore>());
        must(store->store_save_config(webhook("w1", "2025-04-01 08:00:00.000")));
    }
    // The database's integrity check runs on a thread of its own; it must be
    // done before the folder and the process go.
    ~WebhookStoreAdapterTest() override {
        // The store goes before the database it was built on. The wait for the check comes after
        // both and lasts at most ten seconds.
        store.reset();
        db.reset();
        wait_for_integrity_checks(std::chrono::seconds(10));
    }

    // Runs raw SQL for changes the store has no call for, such as dropping a table. A failed
    // ASSERT leaves only this function, so the calling test would carry on.
    void run_sql(std::string_view sql) {
        auto ran = db->run_write([&](brund::sqlite::Connection& c) -> StorageResult<void> {
            if (auto done = c.execute_batch(sql); !done) return std::unexpected(StorageError(done.error()));
            return {};
        });
        ASSERT_TRUE(ran) << ran.error().message();
    }

    // Declared first and so destroyed last, after the members that use the file inside it.
    brund::test::TempDir dir;
    std::optional<Database> db;
    std::optional<WebhookStoreAdapter> store;
};

TEST_F(WebhookStoreAdapterTest, ConfigurationsKeepEveryFieldNewestFirst) {
    // Every field differs from what webhook() fills in, and the two times differ from each other,
    // so a lost or swapped column shows up in the comparison.
    WebhookConfig full{.id = "w2",
                       .name = "Team feed",
                       .url = "https://hooks.example.com/team?x=1",
                       .secret = std::string(brund::webhook_secret_marker),
                       .events = "meeting_deleted",
                       .is_active = false,
                       .retry_attempts = 7,
                       .timeout_ms = 1500,
                       .created_at = stored_time("2025-04-02 09:30:15.250"),
                       .updated_at = stored_time("2025-04-03 11:00:00.001")};
    must(store->store_save_config(full));
    WebhookConfig plain = webhook("w0", "2025-03-01 00:00:00.000");
    plain.secret = "";
    must(store->store_save_config(plain));

    // The rows were saved in the order w1, w2, w0 but are expected by creation time: 2 April, 1
    // April, 1 March.
    const auto listed = must(store->store_list_configs());
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0], full);
    EXPECT_EQ(listed[1], webhook("w1", "2025-04-01 08:00:00.000"));
    EXPECT_EQ(listed[2], plain);
}

TEST_F(WebhookStoreAdapterTest, SavingAnExistingIdUpdatesThatRow) {
    WebhookConfig changed = webhook("w1", "2025-04-01 08:00:00.000");
    changed.name = "Renamed";
    changed.url = "https://other.example.com/";
    changed.secret = "s3cr3t";
    changed.is_active = false;
    changed.updated_at = stored_time("2025-05-01 12:00:00.000");
    must(store->store_save_config(changed));

    // Comparing with a list of one shows both that the new values were stored and that no second
    // row was added.
    EXPECT_EQ(must(store->store_list_configs()), std::vector<WebhookConfig>{changed});
}

TEST_F(WebhookStoreAdapterTest, DeliveriesKeepEveryFieldAndStatus) {
    const DeliveryStatus statuses[] = {DeliveryStatus::Pending, DeliveryStatus::Delivered,
                                       DeliveryStatus::Retrying, DeliveryStatus::Failed};
    std::vector<WebhookDelivery> written;
    int n = 0;
    for (DeliveryStatus status : statuses) {
        WebhookDelivery d =
            delivery("d" + std::to_string(n), status, fmt::format("2025-04-0{} 10:00:00.000", 1 + n));
        d.attempts = n;
        // Only odd rows get the optional fields: d1 has code 501 and d3 has 503, while d0 and d2
        // check that nullopt survives.
        if (n % 2 == 1) {
            d.response_code = 500 + n;
            d.last_attempt_at = stored_time("2025-04-05 10:00:00.123");
            d.next_retry_at = stored_time("2025-04-05 10:02:00.123");
        }
        must(store->store_insert_delivery(d));
        // Each delivery is a day newer than the last, so putting it in front gives the
        // newest-first order d3, d2, d1, d0.
        written.insert(written.begin(), d);
        ++n;
    }
    EXPECT_EQ(must(store->store_deliveries_for("w1", 10)), written);

    // The last element is d0, the oldest. Its creation time is unchanged, so it is still the last
    // one listed after the update.
    WebhookDelivery retried = written.back();
    retried.status = DeliveryStatus::Retrying;
    retried.attempts = 2;
    retried.response_code = 429;
    retried.last_attempt_at = stored_time("2025-04-06 07:00:00.000");
    retried.next_retry_at = stored_time("2025-04-06 07:04:00.000");
    must(store->store_update_delivery(retried));
    EXPECT_EQ(must(store->store_deliveries_for("w1", 10)).back(), retried);
}

TEST_F(WebhookStoreAdapterTest, AStatusTextNobodyKnowsReadsAsFailed) {
    // The row is changed as text and inserted below the store, because the store's own insert
    // takes the enum and cannot carry an unknown status. The capitalised "Retrying" is not the
    // stored spelling, so it reads as Failed.
    WebhookDeliveryRow row =
        delivery_row_text(delivery("odd", DeliveryStatus::Pending, "2025-04-01 10:00:00.000"));
    row.status = "Retrying";
    ASSERT_TRUE(insert_webhook_delivery(*db, row));
    const auto read = must(store->store_deliveries_for("w1", 1));
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].status, DeliveryStatus::Failed);
}

TEST_F(WebhookStoreAdapterTest, TheCountIsCappedAtTheSignedLargestAndMeansNoLimit) {
    for (int i = 0; i < 3; ++i) {
        must(store->store_insert_delivery(delivery("d" + std::to_string(i), DeliveryStatus::Delivered,
                                                   fmt::format("2025-04-0{} 10:00:00.000", i + 1))));
    }
    // The counts are unsigned but the cap is the largest signed value, 2^63 - 1. That value, the
    // one above it and 2^64 - 1 must all return the three rows. Zero is a real limit and returns
    // none.
    const std::uint64_t signed_largest = std::numeric_limits<std::int64_t>::max();
    const std::pair<std::uint64_t, std::vector<std::string>> cases[] = {
        {std::numeric_limits<std::uint64_t>::max(), {"d2", "d1", "d0"}},
        {signed_largest + 1, {"d2", "d1", "d0"}},
        {signed_largest, {"d2", "d1", "d0"}},
        {1, {"d2"}},
        {0, {}},
    };
    for (const auto& [count, ids] : cases) {
        // Both calls must treat the count alike; the streamed count tells which case failed.
        EXPECT_EQ(ids_of(must(store->store_deliveries_for("w1", count))), ids) << count;
        EXPECT_EQ(ids_of(must(store->recent_deliveries("w1", count))), ids) << count;
    }
}

TEST_F(WebhookStoreAdapterTest, DueDeliveriesAreTheRetriesDueAndThePendingPastTheGrace) {
    const auto now = stored_time("2025-04-10 12:00:00.000");
    WebhookDelivery due_retry = delivery("retry-due", DeliveryStatus::Retrying, "2025-04-10 11:00:00.000");
    due_retry.next_retry_at = now;
    WebhookDelivery later_retry =
        delivery("retry-later", DeliveryStatus::Retrying, "2025-04-10 11:00:00.000");
    later_retry.next_retry_at = stored_time("2025-04-10 12:00:00.001");
    // With a grace of 120 seconds the cutoff is 11:58:00.000. A pending delivery from 11:57:59.999
    // is due, while one made exactly at the cutoff is not. For retries the bound is inclusive: due
    // at now counts, one millisecond later does not. A failed delivery is never due, however old.
    for (const auto& d :
         {due_retry, later_retry, delivery("pending-old", DeliveryStatus::Pending, "2025-04-10 11:57:59.999"),
          delivery("pending-new", DeliveryStatus::Pending, "2025-04-10 11:58:00.000"),
          delivery("failed", DeliveryStatus::Failed, "2025-04-01 00:00:00.000")}) {
        must(store->store_insert_delivery(d));
    }
    auto due = must(store->store_due_deliveries(now, brund::StaleAge{120, 0}));
    // Sorted by id so the test does not depend on the order the store returns; this also puts
    // "retry-due" at index 1 for the check below.
    std::ranges::sort(due, {}, &WebhookDelivery::id);
    ASSERT_EQ(ids_of(due), (std::vector<std::string>{"pending-old", "retry-due"}));
    EXPECT_EQ(due[1], due_retry);
}

TEST_F(WebhookStoreAdapterTest, EventListingsKeepActiveSubscribers) {
    // Each extra webhook misses one condition: this one subscribes to the event but is inactive,
    // the other is active but lists a different event. "w1" matches through the second entry of
    // its comma-separated list.
    WebhookConfig paused = webhook("paused", "2025-04-02 08:00:00.000");
    paused.is_active = false;
    WebhookConfig other = webhook("other", "2025-04-03 08:00:00.000");
    other.events = "meeting_deleted";
    must(store->save_config(paused));
    must(store->save_config(other));
    const auto configs = must(store->configs_for_event("task_created"));
    ASSERT_EQ(configs.size(), 1u);
    EXPECT_EQ(configs[0].id, "w1");
}

TEST_F(WebhookStoreAdapterTest, DeletingAWebhookTakesItsDeliveriesAndPruningTheOldFinishedOnes) {
    const auto now = stored_time("2025-05-31 12:00:00.000");
    must(store->insert_delivery(
        delivery("old-delivered", DeliveryStatus::Delivered, "2025-04-30 11:59:59.999")));
    must(store->insert_delivery(
        delivery("old-retrying", DeliveryStatus::Retrying, "2025-04-01 00:00:00.000")));
    must(
        store->insert_delivery(delivery("recent-failed", DeliveryStatus::Failed, "2025-05-01 12:00:00.000")));
    // Thirty days before now is 1 May 12:00:00.000. "old-delivered" is older and finished, so it
    // goes. "recent-failed" lies exactly on the cutoff and stays, and "old-retrying" stays despite
    // its age because it is not finished.
    must(store->prune_deliveries(30, now));
    EXPECT_EQ(ids_of(must(store->recent_deliveries("w1", 10))),
              (std::vector<std::string>{"recent-failed", "old-retrying"}));

    EXPECT_EQ(must(store->get_config("w1")), webhook("w1", "2025-04-01 08:00:00.000"));
    must(store->delete_config("w1"));
    // Deleting an unknown id counts as success; must() would throw otherwise.
    must(store->delete_config("never-there"));
    EXPECT_EQ(must(store->get_config("w1")), std::nullopt);
    EXPECT_TRUE(must(store->recent_deliveries("w1", 10)).empty());
}

TEST_F(WebhookStoreAdapterTest, ADatabaseErrorReachesTheCallerWithItsText) {
    run_sql("DROP TABLE webhook_deliveries");
    // The expected text comes from the same query run directly on the database, so the test does
    // not fix the wording of the database's error.
    const auto expected = fetch_webhook_deliveries(*db, "w1", 1);
    ASSERT_FALSE(expected);
    const auto failed = store->store_deliveries_for("w1", 1);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error()->message(), expected.error().message());
    // The text must also name the table, so two equally blank messages would not pass.
    EXPECT_NE(failed.error()->message().find("webhook_deliveries"), std::string::npos)
        << failed.error()->message();
    EXPECT_FALSE(
        store->store_insert_delivery(delivery("d", DeliveryStatus::Pending, "2025-04-01 10:00:00.000")));

    run_sql("DROP TABLE webhook_configs");
    const auto listed = store->store_list_configs();
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error()->message(), fetch_webhook_configs(*db).error().message());
}

}  // namespace
}  // namespace norv
