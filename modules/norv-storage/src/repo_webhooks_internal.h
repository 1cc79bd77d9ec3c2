// Webhook rows and statements, inside the caller's transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "names_internal.h"
#include "norv-storage/repo_webhooks.h"

namespace norv {

// webhook_config_from_row reads these by position from 0, so a column added or moved here must be
// changed there as well.
inline constexpr std::string_view WEBHOOK_CONFIG_COLUMNS =
    "id, name, url, secret, events, is_active, retry_attempts, timeout_ms, created_at, updated_at";
// The order is tied to the indexes in delivery_from_row in the same way.
inline constexpr std::string_view WEBHOOK_DELIVERY_COLUMNS =
    "id, webhook_id, event, payload, status, attempts, response_code, last_attempt_at, next_retry_at, "
    "created_at";

StorageResult<brund::WebhookConfig> webhook_config_from_row(const Row& row);
StorageResult<WebhookDeliveryRow> delivery_from_row(const Row& row);
// `sql` must take no parameters.
StorageResult<std::vector<brund::WebhookConfig>> query_webhook_configs(Connection& c, std::string_view sql);
// Returns the affected row count and, like the delete below, leaves the transaction to the caller.
StorageResult<std::int64_t> upsert_webhook_config(Connection& c, const brund::WebhookConfig& config);
StorageResult<std::int64_t> delete_webhook_config(Connection& c, std::string_view id);
// An unknown id gives an empty optional, not an error.
StorageResult<std::optional<brund::WebhookConfig>> get_webhook_config(Connection& c, std::string_view id);

}  // namespace norv
