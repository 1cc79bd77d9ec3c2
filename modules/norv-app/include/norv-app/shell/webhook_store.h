// The webhook service's store over the meeting database: each storage
// request is one repository operation, with the records converted between
// the service's types and the repository's and a StorageError handed on as
// the service's store error (its text unchanged).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brund-webhooks/store.h"
#include "norv-storage/database.h"
#include "norv-storage/repo_webhooks.h"

namespace norv {

class SecretStore;

// A stored delivery row as the service's record: "pending", "delivered" and
// "retrying" read as such, any other status text as failed.
brund::WebhookDelivery parse_delivery_row(WebhookDeliveryRow row);
// The row form, the status written as its text.
WebhookDeliveryRow delivery_row_text(brund::WebhookDelivery delivery);

// The credential-store entry of a webhook's signing secret.
std::string webhook_secret_entry(std::string_view webhook_id);

// Each call is one read or write transaction of the repository, so any
// thread may call it. The store_* operations keep secrets as given; the
// WebhookStore operations keep them in the credential store, the row
// holding the marker, and hand out configurations with their secrets
// resolved. A plain secret found in a row is moved out when it is read.
// A secret that cannot be had from the credential store stays the marker,
// so its deliveries are held rather than sent unsigned.
class WebhookStoreAdapter final : public brund::WebhookStore {
public:
    WebhookStoreAdapter(Database db, std::shared_ptr<SecretStore> secrets);

    const std::shared_ptr<SecretStore>& secrets() const { return secrets_; }

    // ---- the repository operations the service's side rests on --------------

    // Newest created_at first.
    brund::StoreResult<std::vector<brund::WebhookConfig>> store_list_configs() const;
    // Inserts, or updates the row with the same id.
    brund::StoreResult<void> store_save_config(const brund::WebhookConfig& config) const;
    brund::StoreResult<std::vector<brund::WebhookDelivery>> store_due_deliveries(
        brund::UtcTime now, brund::StaleAge pending_grace) const;
    brund::StoreResult<void> store_insert_delivery(const brund::WebhookDelivery& delivery) const;
    brund::StoreResult<void> store_update_delivery(const brund::WebhookDelivery& delivery) const;
    // Newest first; a count beyond the signed 64-bit range means no limit.
    brund::StoreResult<std::vector<brund::WebhookDelivery>> store_deliveries_for(
        std::string_view webhook_id, std::uint64_t max_count) const;

    // ---- brund::WebhookStore ----------------------------------------------------

    brund::StoreResult<std::vector<brund::WebhookConfig>> list_configs() const override;
    brund::StoreResult<std::vector<brund::WebhookConfig>> configs_for_event(
        std::string_view event) const override;
    brund::StoreResult<void> save_config(const brund::WebhookConfig& config) override;
    brund::StoreResult<void> delete_config(std::string_view id) override;
    brund::StoreResult<std::optional<brund::WebhookConfig>> get_config(std::string_view id) const override;
    brund::StoreResult<void> insert_delivery(const brund::WebhookDelivery& delivery) override;
    brund::StoreResult<void> update_delivery(const brund::WebhookDelivery& delivery) override;
    brund::StoreResult<std::vector<brund::WebhookDelivery>> due_deliveries(
        brund::UtcTime now, brund::StaleAge pending_grace) const override;
    brund::StoreResult<void> prune_deliveries(std::int64_t days, brund::UtcTime now) override;
    brund::StoreResult<std::vector<brund::WebhookDelivery>> recent_deliveries(
        std::string_view webhook_id, std::uint64_t limit) const override;

    // The configuration with its secret resolved; never fails, logs why.
    brund::WebhookConfig migrate_webhook_secrets(brund::WebhookConfig config) const;

private:
    // Logged once per store: the warning names the operation, never a secret.
    void report_secret_store_unavailable(std::string_view operation, std::string_view error,
                                         std::string_view outcome = "the secret stays in the database") const;

    Database db_;
    std::shared_ptr<SecretStore> secrets_;
    mutable std::atomic<bool> unavailable_reported_{false};
};

}  // namespace norv
