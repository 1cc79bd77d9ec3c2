/*
 * Stores webhook configurations and their delivery records, and maps the rows back into structs.
 * The functions taking a Connection run inside a transaction the caller has opened, while those
 * taking a Database open one and do their work within it. Time fields are written with
 * format_db_timestamp, and the due query compares that stored text with cut-offs formatted the
 * same way, so the format must stay the same on both sides. The two functions that take a clock
 * value turn an age into a cut-off, then hand it on as text.
 */
#include "norv-storage/repo_webhooks.h"

#include <fmt/format.h>

#include "brund-support/try.h"
#include "norv-core/time_text.h"
#include "repo_meetings_internal.h"
#include "repo_sql.h"
#include "repo_webhooks_internal.h"
#include "rows_internal.h"

namespace norv {

using namespace repo_detail;
using brund::DeliveryStatus;
using brund::StaleAge;
using brund::WebhookConfig;

// The row holds the status as text, and fetch_due_webhook_deliveries matches on the literals
// 'retrying' and 'pending'. A changed spelling would drop rows from that query without an error.
void set_delivery_status(WebhookDeliveryRow& row, DeliveryStatus status) {
    row.status = brund::delivery_status_text(status);
}

// Reads by position, so the SELECT must list its columns in the order of WEBHOOK_CONFIG_COLUMNS.
// The first column that fails to read ends the mapping with its error.
StorageResult<WebhookConfig> webhook_config_from_row(const Row& r) {
    WebhookConfig w;
    w.id = BRUND_TRY(r.get_text(0));
    w.name = BRUND_TRY(r.get_text(1));
    w.url = BRUND_TRY(r.get_text(2));
    w.secret = BRUND_TRY(r.get_optional_text(3));
    w.events = BRUND_TRY(r.get_text(4));
    w.is_active = BRUND_TRY(flag_from_column(r, 5));
    w.retry_attempts = BRUND_TRY(r.get_int64(6));
    w.timeout_ms = BRUND_TRY(r.get_int64(7));
    w.created_at = BRUND_TRY(time_from_column(r, 8));
    w.updated_at = BRUND_TRY(time_from_column(r, 9));
    return w;
}

// Positions follow WEBHOOK_DELIVERY_COLUMNS. The last attempt and next retry may be null, but a
// null created_at fails the row.
StorageResult<WebhookDeliveryRow> delivery_from_row(const Row& r) {
    WebhookDeliveryRow d;
    d.id = BRUND_TRY(r.get_text(0));
    d.webhook_id = BRUND_TRY(r.get_text(1));
    d.event = BRUND_TRY(r.get_text(2));
    d.payload = BRUND_TRY(r.get_text(3));
    d.status = BRUND_TRY(r.get_text(4));
    d.attempts = BRUND_TRY(r.get_int64(5));
    d.response_code = BRUND_TRY(r.get_optional_int64(6));
    d.last_attempt_at = BRUND_TRY(optional_time_from_column(r, 7));
    d.next_retry_at = BRUND_TRY(optional_time_from_column(r, 8));
    d.created_at = BRUND_TRY(time_from_column(r, 9));
    return d;
}

// Binds no values, and the statement has to select the columns webhook_config_from_row expects.
StorageResult<std::vector<WebhookConfig>> query_webhook_configs(Connection& c, std::string_view sql) {
    return query_list(c, sql, webhook_config_from_row);
}

// An existing id is updated in place, with created_at overwritten too, so a caller that wants to
// keep the first creation time must pass it in again. The bound values follow the column list; a
// new column needs its place in the list, a placeholder, an update clause and a value.
StorageResult<std::int64_t> upsert_webhook_config(Connection& c, const WebhookConfig& w) {
    return execute_counted(
        c,
        "INSERT INTO webhook_configs (id, name, url, secret, events, is_active, retry_attempts, timeout_ms, "
        "created_at, "
        "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(id) DO UPDATE SET name = "
        "excluded.name, url = "
        "excluded.url, secret = excluded.secret, events = excluded.events, is_active = excluded.is_active, "
        "retry_attempts = excluded.retry_attempts, timeout_ms = excluded.timeout_ms, created_at = "
        "excluded.created_at, "
        "updated_at = excluded.updated_at",
        w.id, w.name, w.url, w.secret, w.events, w.is_active, w.retry_attempts, w.timeout_ms,
        format_db_timestamp(w.created_at), format_db_timestamp(w.updated_at));
}

StorageResult<std::int64_t> delete_webhook_config(Connection& c, std::string_view id) {
    return execute_counted(c, "DELETE FROM webhook_configs WHERE id = ?", id);
}

StorageResult<std::optional<WebhookConfig>> get_webhook_config(Connection& c, std::string_view id) {
    return query_optional(c,
                          fmt::format("SELECT {} FROM webhook_configs WHERE id = ?", WEBHOOK_CONFIG_COLUMNS),
                          webhook_config_from_row, id);
}

// Inserts or replaces by id. The row count is dropped, so the caller can't tell which of the two
// happened.
StorageResult<void> store_webhook_config(const Database& db, const WebhookConfig& config) {
    return db.write_transaction([&](Connection& c) -> StorageResult<void> {
        BRUND_TRY(upsert_webhook_config(c, config));
        return {};
    });
}

// The deleted count is ignored, so removing an id that has no row succeeds. Compare
// update_webhook_delivery, which reports a missing row as an error.
StorageResult<void> remove_webhook_config(const Database& db, std::string_view id) {
    return db.write_transaction([&](Connection& c) -> StorageResult<void> {
        BRUND_TRY(delete_webhook_config(c, id));
        return {};
    });
}

StorageResult<std::optional<WebhookConfig>> fetch_webhook_config(const Database& db, std::string_view id) {
    return db.read_transaction([&](Connection& c) { return get_webhook_config(c, id); });
}

// Newest first, by the stored creation text.
StorageResult<std::vector<WebhookConfig>> fetch_webhook_configs(const Database& db) {
    return db.read_transaction([&](Connection& c) {
        return query_webhook_configs(c, fmt::format("SELECT {} FROM webhook_configs ORDER BY created_at DESC",
                                                    WEBHOOK_CONFIG_COLUMNS));
    });
}

namespace {

// Keeps an absent time absent, so that no made-up date reaches the column.
std::optional<std::string> optional_webhook_time(const std::optional<brund::UtcTime>& t) {
    if (!t) return std::nullopt;
    return format_db_timestamp(*t);
}

}  // namespace

StorageResult<void> insert_webhook_delivery(const Database& db, const WebhookDeliveryRow& d) {
    return db.write_transaction([&](Connection& c) {
        return execute(c,
                       "INSERT INTO webhook_deliveries (id, webhook_id, event, payload, status, attempts, "
                       "response_code, "
                       "last_attempt_at, next_retry_at, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                       d.id, d.webhook_id, d.event, d.payload, d.status, d.attempts, d.response_code,
                       optional_webhook_time(d.last_attempt_at), optional_webhook_time(d.next_retry_at),
                       format_db_timestamp(d.created_at));
    });
}

// Rewrites every column but the id from the struct, so pass a complete row and not just the
// changed fields.
StorageResult<void> update_webhook_delivery(const Database& db, const WebhookDeliveryRow& d) {
    return db.write_transaction([&](Connection& c) -> StorageResult<void> {
        const auto changed = BRUND_TRY(execute_counted(
            c,
            "UPDATE webhook_deliveries SET webhook_id = ?, event = ?, payload = ?, status = ?, attempts = ?, "
            "response_code = ?, last_attempt_at = ?, next_retry_at = ?, created_at = ? WHERE id = ?",
            d.webhook_id, d.event, d.payload, d.status, d.attempts, d.response_code,
            optional_webhook_time(d.last_attempt_at), optional_webhook_time(d.next_retry_at),
            format_db_timestamp(d.created_at), d.id));
        // No matching id is an error here, and returning it from inside the lambda hands it to the
        // transaction as a failure.
        if (changed == 0) return std::unexpected(StorageError::record_not_found("webhook_deliveries", d.id));
        return {};
    });
}

// A retrying row is due once its retry time has come, the exact moment included; a pending row is
// due when it was created strictly before the cut-off. A retrying row with a null next_retry_at is
// not picked, since SQL comparison with null is not true. The result has no set order.
StorageResult<std::vector<WebhookDeliveryRow>> fetch_due_webhook_deliveries(const Database& db,
                                                                            std::string_view now,
                                                                            std::string_view cutoff) {
    return db.read_transaction([&](Connection& c) {
        return query_list(
            c,
            fmt::format("SELECT {} FROM webhook_deliveries WHERE (status = 'retrying' AND next_retry_at <= "
                        "?) OR (status = 'pending' AND created_at < ?)",
                        WEBHOOK_DELIVERY_COLUMNS),
            delivery_from_row, now, cutoff);
    });
}

// Works out the cut-off for pending rows as now minus the age. With now at 12:00:00 and an age of
// 300 seconds, a pending row created at 11:54:59 is due and one created at 11:55:00 is not.
StorageResult<std::vector<WebhookDeliveryRow>> fetch_due_deliveries_now(const Database& db,
                                                                        brund::UtcTime now, StaleAge age) {
    constexpr std::uint64_t max_seconds = 9'223'372'036'854'775ULL;
    constexpr std::uint32_t max_nanos = 807'000'000U;
    // An age over the limit is replaced by the default StaleAge, not clamped. At the top second,
    // 807,000,000 nanos is kept and 807,000,001 is replaced. The check must come before the casts
    // below, because it guarantees that the seconds fit a signed 64-bit value.
    if (age.seconds > max_seconds || (age.seconds == max_seconds && age.nanos > max_nanos)) age = StaleAge{};
    auto cutoff = brund::add_seconds(now, -static_cast<std::int64_t>(age.seconds));
    // The nanos are widened to signed before the minus, as negating the unsigned value would wrap
    // to a large positive one.
    if (cutoff) cutoff = brund::add_nanos(*cutoff, -static_cast<std::int64_t>(age.nanos));
    if (!cutoff)
        return std::unexpected(StorageError::database("the stale age leaves no representable cut-off"));
    return fetch_due_webhook_deliveries(db, format_db_timestamp(now), format_db_timestamp(*cutoff));
}

// Newest first, so the limit cuts off the oldest rows. SQLite reads a negative limit as no limit.
StorageResult<std::vector<WebhookDeliveryRow>> fetch_webhook_deliveries(const Database& db,
                                                                        std::string_view webhook_id,
                                                                        std::int64_t limit) {
    return db.read_transaction([&](Connection& c) {
        return query_list(
            c,
            fmt::format(
                "SELECT {} FROM webhook_deliveries WHERE webhook_id = ? ORDER BY created_at DESC LIMIT ?",
                WEBHOOK_DELIVERY_COLUMNS),
            delivery_from_row, webhook_id, limit);
    });
}

// Thirty days become 2,592,000 seconds before now; zero days puts the cut-off at now itself.
StorageResult<std::int64_t> prune_deliveries_older_than(const Database& db, std::int64_t days,
                                                        brund::UtcTime now) {
    std::int64_t seconds = 0;
    std::optional<brund::UtcTime> cutoff;
    // On overflow the cut-off stays empty and ends in the same error as a date out of range.
    // Negating the product cannot overflow, because the lowest 64-bit value is not a multiple of
    // 86400.
    if (!__builtin_mul_overflow(days, std::int64_t{86400}, &seconds))
        cutoff = brund::add_seconds(now, -seconds);
    if (!cutoff)
        return std::unexpected(StorageError::database("the day count leaves no representable cut-off"));
    return prune_webhook_deliveries(db, format_db_timestamp(*cutoff));
}

}  // namespace norv
