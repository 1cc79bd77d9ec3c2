/*
 * Adapts the application's database functions to the webhook store interface and keeps signing
 * secrets out of the database. A plain secret goes to the credential store under a name made from
 * the webhook id, and the row holds webhook_secret_marker in its place. Reads pass through
 * migrate_webhook_secrets, which swaps the marker for the real secret and moves plain secrets
 * still found in rows. The store_ methods talk to the database alone and know nothing of this
 * exchange.
 */
#include "norv-app/shell/webhook_store.h"

#include <spdlog/spdlog.h>

#include <limits>
#include <utility>

#include "norv-app/state/services.h"

namespace norv {

namespace {

using brund::StoreResult;
using brund::WebhookConfig;
using brund::WebhookDelivery;

// The void case needs its own branch, since there is no value to move out. Errors take the same
// route for both.
template <typename T>
StoreResult<T> as_store_result(StorageResult<T> result) {
    if (!result) return brund::store_failure(std::move(result.error()));
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*result);
    }
}

StoreResult<std::vector<WebhookDelivery>> parsed_rows(StorageResult<std::vector<WebhookDeliveryRow>> rows) {
    if (!rows) return brund::store_failure(std::move(rows.error()));
    std::vector<WebhookDelivery> deliveries;
    deliveries.reserve(rows->size());
    for (WebhookDeliveryRow& row : *rows) deliveries.push_back(parse_delivery_row(std::move(row)));
    return deliveries;
}

// Offers a fixed text through message(), the call by which readers of a store failure get its
// description.
struct SecretError {
    std::string text;
    std::string message() const { return text; }
};

// True only for a real secret. A marker must not count as one, or saving an unchanged webhook
// would overwrite the stored secret with the marker itself.
bool plain_secret(const std::optional<std::string>& secret) {
    return secret && !secret->empty() && *secret != brund::webhook_secret_marker;
}

}  // namespace

// Reading, writing and deleting all build the name here, so "abc" is "webhook-secret-abc"
// everywhere. A changed prefix would leave existing secrets unreachable.
std::string webhook_secret_entry(std::string_view webhook_id) {
    return "webhook-secret-" + std::string(webhook_id);
}

void WebhookStoreAdapter::report_secret_store_unavailable(std::string_view operation, std::string_view error,
                                                          std::string_view outcome) const {
    // The exchange lets the first report through and silences the later ones, whatever their
    // operation, so an unavailable store does not fill the log on each read.
    if (unavailable_reported_.exchange(true)) return;
    spdlog::warn("webhook secrets: credential store unavailable ({}): {}; {}", operation, error, outcome);
}

// Returns the config as the senders need it, with the real secret in memory where one can be had.
// It never fails: problems are logged and the config comes back usable or with its marker. Without
// a credential store the config is returned untouched.
WebhookConfig WebhookStoreAdapter::migrate_webhook_secrets(WebhookConfig config) const {
    if (!config.secret || config.secret->empty() || !secrets_) return config;
    if (*config.secret == brund::webhook_secret_marker) {
        // The store answers nothing both for a missing entry and for one it
        // could not read (a locked keyring): either way the marker stays, so
        // the deliveries wait for the secret instead of going out unsigned.
        if (auto stored = secrets_->read_named(webhook_secret_entry(config.id))) {
            config.secret = std::move(*stored);
        } else {
            report_secret_store_unavailable("read", "no secret could be read for the webhook");
        }
        return config;
    }
    // The credential store is written before the database. If that write fails, the row keeps the
    // only copy of the secret, and a later load tries again.
    if (auto moved = secrets_->write_named(webhook_secret_entry(config.id), *config.secret); !moved) {
        report_secret_store_unavailable("migrate", moved.error());
        return config;
    }
    // Only the copy for the database gets the marker; the caller still receives the plain secret.
    // If this save fails, the row stays plain and the next load repeats the move.
    WebhookConfig marked = config;
    marked.secret = std::string(brund::webhook_secret_marker);
    if (auto saved = store_webhook_config(db_, marked); !saved)
        spdlog::warn("webhook secrets: moved to the credential store, but the database kept the copy: {}",
                     saved.error().message());
    return config;
}

// Takes the row by value so that its strings, the payload among them, can be moved. Only the
// status changes form, from text to enumeration.
brund::WebhookDelivery parse_delivery_row(WebhookDeliveryRow row) {
    return WebhookDelivery{.id = std::move(row.id),
                           .webhook_id = std::move(row.webhook_id),
                           .event = std::move(row.event),
                           .payload = std::move(row.payload),
                           .status = brund::delivery_status_from_text(row.status),
                           .attempts = row.attempts,
                           .response_code = row.response_code,
                           .last_attempt_at = row.last_attempt_at,
                           .next_retry_at = row.next_retry_at,
                           .created_at = row.created_at};
}

// The reverse of parse_delivery_row. A field added to one must be added to the other, or it is
// lost between reading a delivery and updating it.
WebhookDeliveryRow delivery_row_text(brund::WebhookDelivery delivery) {
    return WebhookDeliveryRow{.id = std::move(delivery.id),
                              .webhook_id = std::move(delivery.webhook_id),
                              .event = std::move(delivery.event),
                              .payload = std::move(delivery.payload),
                              .status = std::string(brund::delivery_status_text(delivery.status)),
                              .attempts = delivery.attempts,
                              .response_code = delivery.response_code,
                              .last_attempt_at = delivery.last_attempt_at,
                              .next_retry_at = delivery.next_retry_at,
                              .created_at = delivery.created_at};
}

WebhookStoreAdapter::WebhookStoreAdapter(Database db, std::shared_ptr<SecretStore> secrets)
    : db_(std::move(db)), secrets_(std::move(secrets)) {}

StoreResult<std::vector<WebhookConfig>> WebhookStoreAdapter::store_list_configs() const {
    return as_store_result(fetch_webhook_configs(db_));
}

// Writes the secret just as it is given, so a plain one must have been replaced by the marker
// beforehand, as save_config does.
StoreResult<void> WebhookStoreAdapter::store_save_config(const WebhookConfig& config) const {
    return as_store_result(store_webhook_config(db_, config));
}

StoreResult<std::vector<WebhookDelivery>> WebhookStoreAdapter::store_due_deliveries(
    brund::UtcTime now, brund::StaleAge pending_grace) const {
    return parsed_rows(fetch_due_deliveries_now(db_, now, pending_grace));
}

StoreResult<void> WebhookStoreAdapter::store_insert_delivery(const WebhookDelivery& delivery) const {
    return as_store_result(insert_webhook_delivery(db_, delivery_row_text(delivery)));
}

StoreResult<void> WebhookStoreAdapter::store_update_delivery(const WebhookDelivery& delivery) const {
    return as_store_result(update_webhook_delivery(db_, delivery_row_text(delivery)));
}

StoreResult<std::vector<WebhookDelivery>> WebhookStoreAdapter::store_deliveries_for(
    std::string_view webhook_id, std::uint64_t max_count) const {
    // The database function takes a signed limit. Larger counts are cut to the greatest signed
    // value, since a plain cast of the greatest unsigned one would give -1.
    constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    const auto limit = static_cast<std::int64_t>(max_count > largest ? largest : max_count);
    return parsed_rows(fetch_webhook_deliveries(db_, webhook_id, limit));
}

StoreResult<std::vector<WebhookConfig>> WebhookStoreAdapter::list_configs() const {
    auto configs = store_list_configs();
    if (!configs) return configs;
    // Although the method is const, listing may write to the credential store and the database
    // when a row still holds a plain secret. A secret that cannot be read does not fail the list.
    for (WebhookConfig& config : *configs) config = migrate_webhook_secrets(std::move(config));
    return configs;
}

StoreResult<std::vector<WebhookConfig>> WebhookStoreAdapter::configs_for_event(std::string_view event) const {
    auto configs = store_list_configs();
    if (!configs) return configs;
    // Filtering comes before the secrets are resolved, so the credential store is not asked about
    // paused or unsubscribed webhooks.
    std::erase_if(*configs, [&](const WebhookConfig& config) {
        return !config.is_active || !brund::webhook_subscribes_to(config, event);
    });
    for (WebhookConfig& config : *configs) config = migrate_webhook_secrets(std::move(config));
    return configs;
}

// A plain secret is handed to the credential store first and the row is saved with the marker only
// after that succeeded; otherwise the marker would point to a secret that does not exist. A config
// that already carries the marker is saved as it is and its entry is left alone.
StoreResult<void> WebhookStoreAdapter::save_config(const WebhookConfig& config) {
    if (plain_secret(config.secret)) {
        if (!secrets_) return brund::store_failure(SecretError{"no credential store for the webhook secret"});
        // Refused rather than kept in the database in the clear.
        if (auto kept = secrets_->write_named(webhook_secret_entry(config.id), *config.secret); !kept) {
            report_secret_store_unavailable("save", kept.error(), "the webhook was not saved");
            return brund::store_failure(
                SecretError{"the credential store could not keep the webhook secret: " + kept.error()});
        }
        WebhookConfig marked = config;
        marked.secret = std::string(brund::webhook_secret_marker);
        return store_save_config(marked);
    }
    auto saved = store_save_config(config);
    // An absent or empty secret means it was removed, so its entry goes too. This waits for a
    // successful save, because after a failed one the old row may still refer to the entry. The
    // result of the deletion does not affect the answer.
    if (saved && (!config.secret || config.secret->empty()) && secrets_)
        (void)secrets_->delete_named(webhook_secret_entry(config.id));
    return saved;
}

StoreResult<void> WebhookStoreAdapter::delete_config(std::string_view id) {
    auto removed = as_store_result(remove_webhook_config(db_, id));
    // The entry is deleted only once the row is gone, so a failed removal leaves the webhook with
    // its secret.
    if (removed && secrets_) (void)secrets_->delete_named(webhook_secret_entry(id));
    return removed;
}

StoreResult<std::optional<WebhookConfig>> WebhookStoreAdapter::get_config(std::string_view id) const {
    auto found = as_store_result(fetch_webhook_config(db_, id));
    // Three results are possible: a failure, success with no webhook for the id, and a webhook
    // whose secret has been resolved. Only the last goes through the migration.
    if (found && *found) *found = migrate_webhook_secrets(std::move(**found));
    return found;
}

StoreResult<void> WebhookStoreAdapter::insert_delivery(const WebhookDelivery& delivery) {
    return store_insert_delivery(delivery);
}

StoreResult<void> WebhookStoreAdapter::update_delivery(const WebhookDelivery& delivery) {
    return store_update_delivery(delivery);
}

StoreResult<std::vector<WebhookDelivery>> WebhookStoreAdapter::due_deliveries(
    brund::UtcTime now, brund::StaleAge pending_grace) const {
    return store_due_deliveries(now, pending_grace);
}

StoreResult<void> WebhookStoreAdapter::prune_deliveries(std::int64_t days, brund::UtcTime now) {
    auto pruned = prune_deliveries_older_than(db_, days, now);
    // Callers learn only whether pruning worked; any value it returns is dropped.
    if (!pruned) return brund::store_failure(std::move(pruned.error()));
    return {};
}

StoreResult<std::vector<WebhookDelivery>> WebhookStoreAdapter::recent_deliveries(std::string_view webhook_id,
                                                                                 std::uint64_t limit) const {
    return store_deliveries_for(webhook_id, limit);
}

}  // namespace norv
