/*
 * Checks how webhook configurations and their deliveries are stored, selected for sending,
 * rewritten and pruned. The fixture stores a configuration "w" before each test, and the delivery
 * builder points its rows at it, so inserts have a parent row unless a test takes that away. Times
 * are passed in as fixed values instead of read from a clock, which lets the tables place rows
 * exactly on a cutoff and one millisecond to either side. Other tests cover rows the database
 * refuses, missing rows, unreadable dates and a read-only handle. The last test needs no database
 * and maps status texts to the enum.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <set>

#include "repo_fixture.h"

namespace norv {
namespace {

using brund::delivery_status_from_text;
using brund::DeliveryStatus;
using brund::StaleAge;
using brund::WebhookConfig;
using test::at;
using test::must;

WebhookConfig config(std::string id, std::string_view created) {
    WebhookConfig w;
    w.id = std::move(id);
    w.name = "hook " + w.id;
    w.url = "https://example.test/" + w.id;
    w.events = "meeting.completed";
    w.created_at = at(created);
    w.updated_at = at(created);
    return w;
}

// The status is plain text, so a test can store the exact string it wants. The row belongs to
// webhook "w" unless the caller changes webhook_id afterwards.
WebhookDeliveryRow delivery(std::string id, std::string status, std::string_view created,
                            std::optional<std::string_view> next_retry = std::nullopt) {
    return WebhookDeliveryRow{.id = std::move(id),
                              .webhook_id = "w",
                              .event = "meeting.completed",
                              .payload = "{}",
                              .status = std::move(status),
                              .attempts = 0,
                              .response_code = std::nullopt,
                              .last_attempt_at = std::nullopt,
                              .next_retry_at = next_retry ? std::optional(at(*next_retry)) : std::nullopt,
                              .created_at = at(created)};
}

// Returns a set because these tests care which rows were chosen, not in what order. A row returned
// twice would go unnoticed here.
std::set<std::string> ids_of(const std::vector<WebhookDeliveryRow>& rows) {
    std::set<std::string> out;
    for (const auto& r : rows) out.insert(r.id);
    return out;
}

class WebhookTest : public test::RepoTest {
protected:
    // The base fixture is constructed first, so the database can already be used here. Tests that
    // list or count configurations must allow for this one row.
    WebhookTest() { must(store_webhook_config(db(), config("w", "2026-01-01 00:00:00.000"))); }
};

constexpr std::string_view fixed_now = "2026-03-05 12:00:00.000";

// With a stale age of 120 seconds the cutoff is 11:58:00.000. A pending row is due only if created
// strictly before that, while a retrying row is due once its retry time is at or before now. A
// retrying row without a retry time is not due, and finished rows are ignored however old they
// are.
TEST_F(WebhookTest, DueDeliveriesFollowStatusAndTimes) {
    struct Case {
        const char* id;
        const char* status;
        const char* created;
        std::optional<std::string_view> next_retry;
        bool due;
    } cases[] = {
        {"pending-before-cutoff", "pending", "2026-03-05 11:57:59.999", {}, true},
        {"pending-at-cutoff", "pending", "2026-03-05 11:58:00.000", {}, false},
        {"pending-fresh", "pending", "2026-03-05 11:59:59.000", {}, false},
        {"retrying-at-now", "retrying", "2026-03-01 00:00:00.000", "2026-03-05 12:00:00.000", true},
        {"retrying-later", "retrying", "2026-03-01 00:00:00.000", "2026-03-05 12:00:00.001", false},
        {"retrying-unscheduled", "retrying", "2026-03-01 00:00:00.000", {}, false},
        {"delivered-old", "delivered", "2025-01-01 00:00:00.000", "2025-01-01 00:00:00.000", false},
        {"failed-old", "failed", "2025-01-01 00:00:00.000", "2025-01-01 00:00:00.000", false},
    };
    std::set<std::string> expected;
    for (const auto& c : cases) {
        must(insert_webhook_delivery(db(), delivery(c.id, c.status, c.created, c.next_retry)));
        if (c.due) expected.insert(c.id);
    }
    EXPECT_EQ(ids_of(must(fetch_due_deliveries_now(db(), at(fixed_now), StaleAge{120, 0}))), expected);
    // The finer part of now is cut off, not rounded.
    EXPECT_EQ(ids_of(must(fetch_due_deliveries_now(db(), *brund::add_nanos(at(fixed_now), 999'000),
                                                   StaleAge{120, 0}))),
              expected);
}

TEST_F(WebhookTest, AStaleAgeBeyondTheLargestSpanCountsAsZero) {
    must(insert_webhook_delivery(db(), delivery("just-before", "pending", "2026-03-05 11:59:59.999")));
    must(insert_webhook_delivery(db(), delivery("at-now", "pending", std::string(fixed_now))));
    // The second age is one nanosecond more than the largest signed 64-bit count of milliseconds,
    // 9'223'372'036'854'775.807 seconds. Both ages are treated as zero, which puts the cutoff at
    // now itself: the row one millisecond older is due, the row created at now is not.
    const StaleAge ages[] = {{std::numeric_limits<std::uint64_t>::max(), 0},
                             {9'223'372'036'854'775ULL, 807'000'001U}};
    for (const auto& age : ages) {
        EXPECT_EQ(ids_of(must(fetch_due_deliveries_now(db(), at(fixed_now), age))),
                  std::set<std::string>{"just-before"})
            << age.seconds << "s " << age.nanos << "ns";
    }
}

// Pruning needs both a finished status and a creation time strictly before the cutoff. Pending and
// retrying rows survive at any age, since they may still have to be sent.
TEST_F(WebhookTest, PruningRemovesOnlyOldFinishedDeliveries) {
    // 30 days before now is 2026-02-03 12:00:00.000.
    struct Case {
        const char* id;
        const char* status;
        const char* created;
        bool pruned;
    } cases[] = {
        {"delivered-before", "delivered", "2026-02-03 11:59:59.999", true},
        {"failed-before", "failed", "2020-01-01 00:00:00.000", true},
        {"delivered-at-cutoff", "delivered", "2026-02-03 12:00:00.000", false},
        {"failed-after", "failed", "2026-03-01 00:00:00.000", false},
        {"pending-ancient", "pending", "2020-01-01 00:00:00.000", false},
        {"retrying-ancient", "retrying", "2020-01-01 00:00:00.000", false},
    };
    std::set<std::string> kept;
    std::int64_t pruned = 0;
    for (const auto& c : cases) {
        must(insert_webhook_delivery(db(), delivery(c.id, c.status, c.created)));
        if (c.pruned) {
            ++pruned;
        } else {
            kept.insert(c.id);
        }
    }
    // The return value is the number of rows deleted, here 2. The limit of 100 below is well above
    // the row count, so it cannot hide a survivor, and a second run finds nothing left to delete.
    EXPECT_EQ(must(prune_deliveries_older_than(db(), 30, at(fixed_now))), pruned);
    EXPECT_EQ(ids_of(must(fetch_webhook_deliveries(db(), "w", 100))), kept);
    EXPECT_EQ(must(prune_deliveries_older_than(db(), 30, at(fixed_now))), 0);
}

// A day count too large to subtract from now must be an error, not a wrapped cutoff that could
// match real rows. The stored row is old and finished, so any ordinary cutoff would have removed
// it.
TEST_F(WebhookTest, AnUnrepresentableDayCountFailsWithoutDeleting) {
    must(insert_webhook_delivery(db(), delivery("old", "failed", "2020-01-01 00:00:00.000")));
    EXPECT_FALSE(prune_deliveries_older_than(db(), std::numeric_limits<std::int64_t>::max(), at(fixed_now))
                     .has_value());
    EXPECT_EQ(count("SELECT COUNT(*) FROM webhook_deliveries"), 1);
}

TEST_F(WebhookTest, RecentDeliveriesAreTheNewestUpToTheLimit) {
    for (int i = 0; i < 60; ++i) {
        // The minute is padded to two digits to give a valid time, and each row gets a different
        // one, so the order is fully determined. Of d0 to d59 the newest 50 are d59 down to d10.
        must(insert_webhook_delivery(db(), delivery(fmt::format("d{}", i), "delivered",
                                                    fmt::format("2026-03-01 10:{:02}:00.000", i))));
    }
    const auto rows = must(fetch_webhook_deliveries(db(), "w", 50));
    ASSERT_EQ(rows.size(), 50u);
    EXPECT_EQ(rows.front().id, "d59");
    EXPECT_EQ(rows.back().id, "d10");
    EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end(),
                               [](const auto& a, const auto& b) { return a.created_at > b.created_at; }));
    EXPECT_TRUE(must(fetch_webhook_deliveries(db(), "other", 50)).empty());
}

TEST_F(WebhookTest, ADeliveryReadsBackAsWrittenAndIsRewrittenWhole) {
    auto d = delivery("d", "pending", "2026-03-05 10:00:00.250");
    must(insert_webhook_delivery(db(), d));
    // Comparing the whole struct covers each field, including the 250 ms fraction and the optional
    // fields that are unset.
    EXPECT_EQ(must(fetch_webhook_deliveries(db(), "w", 1)), std::vector{d});

    d.attempts = 2;
    d.response_code = 503;
    d.last_attempt_at = at("2026-03-05 10:01:00.000");
    d.next_retry_at = at("2026-03-05 10:05:00.000");
    d.payload = R"({"x":1})";
    // Sets the status through the enum, and the SQL check below confirms the lowercase text that
    // reaches the column.
    set_delivery_status(d, DeliveryStatus::Retrying);
    must(update_webhook_delivery(db(), d));
    EXPECT_EQ(must(fetch_webhook_deliveries(db(), "w", 1)), std::vector{d});
    // Reads the raw columns, because a write and a read that were wrong in the same way would
    // still agree with each other.
    EXPECT_EQ(text("SELECT status || ' ' || next_retry_at FROM webhook_deliveries"),
              "retrying 2026-03-05 10:05:00.000");
}

TEST_F(WebhookTest, RewritingAMissingDeliveryFailsAndWritesNothing) {
    must(insert_webhook_delivery(db(), delivery("d", "pending", "2026-03-05 10:00:00.000")));
    must(remove_webhook_config(db(), "w"));  // its deliveries go with it
    EXPECT_EQ(count("SELECT COUNT(*) FROM webhook_deliveries"), 0);
    // An update must not turn into an insert: the row went with its configuration, and writing it
    // back would leave a delivery without a parent. The error names the table and the id.
    const auto r = update_webhook_delivery(db(), delivery("d", "delivered", "2026-03-05 10:00:00.000"));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), StorageError::Kind::RecordNotFound);
    EXPECT_EQ(r.error().message(), "record not found in webhook_deliveries: d");
    EXPECT_EQ(count("SELECT COUNT(*) FROM webhook_deliveries"), 0);
}

TEST_F(WebhookTest, TheDatabaseRefusesDuplicateAndOrphanDeliveries) {
    must(insert_webhook_delivery(db(), delivery("d", "pending", "2026-03-05 10:00:00.000")));
    auto orphan = delivery("o", "pending", "2026-03-05 10:00:00.000");
    orphan.webhook_id = "missing";
    // The first row reuses an existing id with another status, the second names a webhook that
    // does not exist. Both come back as SQLite errors, and the final check shows the original row
    // still pending, so the duplicate did not overwrite it.
    for (const auto& row : {delivery("d", "failed", "2026-03-05 11:00:00.000"), orphan}) {
        const auto r = insert_webhook_delivery(db(), row);
        ASSERT_FALSE(r.has_value()) << row.id;
        EXPECT_EQ(r.error().kind(), StorageError::Kind::Sqlite) << row.id;
    }
    EXPECT_EQ(text("SELECT group_concat(id || status) FROM webhook_deliveries"), "dpending");
}

TEST_F(WebhookTest, ConfigurationsListNewestFirstAndUpsertInPlace) {
    // Remove the fixture's own row so that the list holds only the two configurations made here.
    must(remove_webhook_config(db(), "w"));
    EXPECT_TRUE(must(fetch_webhook_configs(db())).empty());

    auto a = config("a", "2026-01-01 00:00:00.000");
    a.secret = "s3cret";
    must(store_webhook_config(db(), a));
    must(store_webhook_config(db(), config("b", "2026-02-01 00:00:00.000")));
    // Storing the same id again rewrites the row in place. Clearing the secret matters: an upsert
    // that skipped unset fields would leave the old value behind, and the comparison with a would
    // fail.
    a.name = "renamed";
    a.is_active = false;
    a.secret.reset();
    a.updated_at = at("2026-03-01 00:00:00.000");
    must(store_webhook_config(db(), a));

    const auto listed = must(fetch_webhook_configs(db()));
    ASSERT_EQ(listed.size(), 2u);
    // The order follows created_at. Configuration a was updated last, in March, but b was created
    // later and so comes first.
    EXPECT_EQ(listed[0].id, "b");
    EXPECT_EQ(listed[1], a);
    EXPECT_EQ(must(fetch_webhook_config(db(), "a")), a);
    EXPECT_EQ(must(fetch_webhook_config(db(), "zzz")), std::nullopt);
    must(remove_webhook_config(db(), "zzz"));  // unknown ids are no error
    EXPECT_EQ(must(fetch_webhook_configs(db())).size(), 2u);
}

TEST_F(WebhookTest, AnUnreadableTimeFailsTheWholeRead) {
    must(insert_webhook_delivery(db(), delivery("good", "pending", "2026-03-05 10:00:00.000")));
    // Raw SQL is needed to get a malformed time into the table, since the typed row can hold only
    // a real one.
    exec(
        "INSERT INTO webhook_deliveries (id, webhook_id, event, payload, status, created_at) "
        "VALUES ('bad', 'w', 'e', '{}', 'pending', 'yesterday')");
    // The good row is not returned on its own: one undecodable date makes the whole call an error.
    const auto r = fetch_webhook_deliveries(db(), "w", 10);
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().message().find("could not decode a date from"), std::string::npos)
        << r.error().message();
}

TEST_F(WebhookTest, WritesOnAReadOnlyHandleFail) {
    const auto ro = test::read_only_handle(path());
    const auto d = delivery("d", "pending", "2026-03-05 10:00:00.000");
    // Wrapping the calls as functions with one result type lets a single loop check them.
    const std::vector<std::function<StorageResult<void>()>> writes{
        [&] { return store_webhook_config(ro, config("x", "2026-01-01 00:00:00.000")); },
        [&] { return insert_webhook_delivery(ro, d); },
        [&] { return update_webhook_delivery(ro, d); },
        [&]() -> StorageResult<void> {
            auto r = prune_deliveries_older_than(ro, 30, at(fixed_now));
            if (!r) return std::unexpected(r.error());
            return {};
        },
    };
    for (const auto& w : writes) {
        const auto r = w();
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind(), StorageError::Kind::ReadOnly);
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM webhook_deliveries"), 0);
    // The one configuration is the fixture's "w"; "x" must not have been added.
    EXPECT_EQ(count("SELECT COUNT(*) FROM webhook_configs"), 1);
}

// Matching is exact and case-sensitive, so "Pending" and the empty text both read as Failed.
// Unknown text therefore never yields a status that is still waiting to be sent.
TEST(DeliveryStatusText, UnknownTextsReadAsFailed) {
    const std::pair<std::string_view, DeliveryStatus> cases[] = {
        {"pending", DeliveryStatus::Pending},   {"delivered", DeliveryStatus::Delivered},
        {"retrying", DeliveryStatus::Retrying}, {"failed", DeliveryStatus::Failed},
        {"Pending", DeliveryStatus::Failed},    {"", DeliveryStatus::Failed},
    };
    for (const auto& [text, status] : cases) EXPECT_EQ(delivery_status_from_text(text), status) << text;
}

}  // namespace
}  // namespace norv
