// What the webhook delivery service keeps, and the storage interface through
// which it keeps it: its records, the error every store operation may give,
// and `WebhookStore`, which each program implements over its own database.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brund-support/time.h"

namespace brund {

// The marker a stored secret column holds when the secret itself is kept in
// the system credential store.
inline constexpr std::string_view webhook_secret_marker = "brund-credential-store:v1";

struct WebhookConfig {
    std::string id;
    std::string name;
    std::string url;
    // Empty or absent: unsigned. Else the signing secret, or the marker of
    // one kept in the credential store.
    std::optional<std::string> secret;
    std::string events;  // event names separated by commas
    bool is_active = true;
    std::int64_t retry_attempts = 3;
    std::int64_t timeout_ms = 30000;
    UtcTime created_at;
    UtcTime updated_at;

    friend bool operator==(const WebhookConfig&, const WebhookConfig&) = default;
};

enum class DeliveryStatus : std::uint8_t { Pending, Delivered, Retrying, Failed };

// "pending", "delivered", "retrying", "failed": the stored texts.
std::string_view delivery_status_text(DeliveryStatus status);
// Any text but "pending", "delivered" and "retrying" reads as Failed, so a
// row nobody understands is never attempted again.
DeliveryStatus delivery_status_from_text(std::string_view text);

struct WebhookDelivery {
    std::string id;
    std::string webhook_id;
    std::string event;
    std::string payload;  // the request body, sent byte for byte
    DeliveryStatus status = DeliveryStatus::Pending;
    std::int64_t attempts = 0;  // failed attempts so far
    std::optional<std::int64_t> response_code;
    std::optional<UtcTime> last_attempt_at;
    std::optional<UtcTime> next_retry_at;
    UtcTime created_at;

    friend bool operator==(const WebhookDelivery&, const WebhookDelivery&) = default;
};

// A length of time as seconds and nanoseconds, both unsigned.
struct StaleAge {
    std::uint64_t seconds = 0;
    std::uint32_t nanos = 0;
};

// True when one of the comma-separated items of the configuration's events,
// white space around it removed and empty ones dropped, equals `event`
// exactly.
bool webhook_subscribes_to(const WebhookConfig& config, std::string_view event);

// The error of a store operation: whatever the store's own error was, moved
// into one allocated value; the service only shows or logs its text.
class StoreError {
public:
    virtual ~StoreError() = default;
    virtual std::string message() const = 0;
};

using StoreErrorPtr = std::unique_ptr<StoreError>;
template <typename T>
using StoreResult = std::expected<T, StoreErrorPtr>;

// An error of any type with a `message()` as a StoreError.
template <typename E>
class BoxedStoreError final : public StoreError {
public:
    explicit BoxedStoreError(E error) : error_(std::move(error)) {}
    std::string message() const override { return error_.message(); }
    const E& error() const { return error_; }

private:
    E error_;
};

template <typename E>
std::unexpected<StoreErrorPtr> store_failure(E error) {
    return std::unexpected<StoreErrorPtr>(std::make_unique<BoxedStoreError<E>>(std::move(error)));
}

// The storage of webhook configurations and their deliveries. Every
// operation is synchronous, may be called from any thread and either gives
// its result or a StoreError; nothing is retried inside.
class WebhookStore {
public:
    virtual ~WebhookStore() = default;

    // Newest created_at first.
    virtual StoreResult<std::vector<WebhookConfig>> list_configs() const = 0;
    // The active configurations subscribed to `event`, in list order.
    virtual StoreResult<std::vector<WebhookConfig>> configs_for_event(std::string_view event) const = 0;
    // Inserts, or replaces the configuration with the same id.
    virtual StoreResult<void> save_config(const WebhookConfig& config) = 0;
    // The configuration and its deliveries; an unknown id is no error.
    virtual StoreResult<void> delete_config(std::string_view id) = 0;
    virtual StoreResult<std::optional<WebhookConfig>> get_config(std::string_view id) const = 0;
    virtual StoreResult<void> insert_delivery(const WebhookDelivery& delivery) = 0;
    // Rewrites every field of the delivery with the same id.
    virtual StoreResult<void> update_delivery(const WebhookDelivery& delivery) = 0;
    // Retrying ones whose next_retry_at is not after `now`, and pending ones
    // created more than `pending_grace` before it.
    virtual StoreResult<std::vector<WebhookDelivery>> due_deliveries(UtcTime now,
                                                                     StaleAge pending_grace) const = 0;
    // Delivered and failed ones created more than `days` days before `now`.
    virtual StoreResult<void> prune_deliveries(std::int64_t days, UtcTime now) = 0;
    // The webhook's deliveries, newest first, at most `limit`.
    virtual StoreResult<std::vector<WebhookDelivery>> recent_deliveries(std::string_view webhook_id,
                                                                        std::uint64_t limit) const = 0;
};

}  // namespace brund
