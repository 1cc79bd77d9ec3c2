// The user's webhook configurations and the log of webhook deliveries, as
// rows of the meeting database; the configuration record and the delivery
// status are the webhook service's own. Times are stored as format_db_timestamp
// text, so the due and prune rules compare texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brund-support/time.h"
#include "brund-webhooks/store.h"
#include "norv-storage/database.h"
#include "norv-storage/error.h"

namespace norv {

struct WebhookDeliveryRow {
    std::string id;
    std::string webhook_id;
    std::string event;
    std::string payload;
    std::string status;  // "pending", "delivered", "retrying" or "failed"
    std::int64_t attempts = 0;
    std::optional<std::int64_t> response_code;
    std::optional<brund::UtcTime> last_attempt_at;
    std::optional<brund::UtcTime> next_retry_at;
    brund::UtcTime created_at;

    friend bool operator==(const WebhookDeliveryRow&, const WebhookDeliveryRow&) = default;
};

void set_delivery_status(WebhookDeliveryRow& row, brund::DeliveryStatus status);

// ---- operations ------------------------------------------------------------------------------

StorageResult<void> store_webhook_config(const Database& db, const brund::WebhookConfig& config);
// The webhook's deliveries go with it.
StorageResult<void> remove_webhook_config(const Database& db, std::string_view id);
StorageResult<std::optional<brund::WebhookConfig>> fetch_webhook_config(const Database& db,
                                                                        std::string_view id);
// Newest created_at first.
StorageResult<std::vector<brund::WebhookConfig>> fetch_webhook_configs(const Database& db);

StorageResult<void> insert_webhook_delivery(const Database& db, const WebhookDeliveryRow& row);
// RecordNotFound("webhook_deliveries", id) when no row has the id.
StorageResult<void> update_webhook_delivery(const Database& db, const WebhookDeliveryRow& row);
// "retrying" with next_retry_at <= now, and "pending" created before the cut-off.
StorageResult<std::vector<WebhookDeliveryRow>> fetch_due_webhook_deliveries(const Database& db,
                                                                            std::string_view now,
                                                                            std::string_view cutoff);

// Cut-off = now - stale age; an age beyond the range of signed 64-bit
// milliseconds counts as zero.
StorageResult<std::vector<WebhookDeliveryRow>> fetch_due_deliveries_now(const Database& db,
                                                                        brund::UtcTime now,
                                                                        brund::StaleAge stale_age);
// At most `limit`, newest created_at first.
StorageResult<std::vector<WebhookDeliveryRow>> fetch_webhook_deliveries(const Database& db,
                                                                        std::string_view webhook_id,
                                                                        std::int64_t limit);
// Delivered and failed deliveries created more than `days` × 86400 s before now.
StorageResult<std::int64_t> prune_deliveries_older_than(const Database& db, std::int64_t days,
                                                        brund::UtcTime now);

}  // namespace norv
