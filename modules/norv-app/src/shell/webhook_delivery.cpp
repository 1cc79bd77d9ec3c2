/*
 * Connects application events to the webhook service: emit queues an event with its body,
 * start_retries runs the retry processor every 60 seconds, and run_webhook_deliveries_now sends
 * one given body to one webhook on demand. The on-demand path does not send directly but stores a
 * delivery that is already due and then runs the service's pass over due deliveries.
 */
#include "norv-app/shell/webhook_delivery.h"

#include <chrono>
#include <utility>

#include "brund-support/uuid.h"
#include "norv-app/shell/run_variant.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/localize.h"
#include "norv-app/state/test_build.h"
#include "norv-core/webhook_envelope.h"

namespace norv {

ServiceWebhookSink::ServiceWebhookSink(std::shared_ptr<brund::WebhookService> service,
                                       asio::any_io_executor executor)
    : service_(std::move(service)), executor_(std::move(executor)) {}

void ServiceWebhookSink::emit(std::string_view event, brund::json::Value payload) {
    // The builder moves payload out and refers to this call's arguments, so it is good for one use
    // and must not outlive emit.
    service_->emit(executor_, event, [&](brund::UtcTime time) {
        return webhook_body_text(event, WebhookData(std::move(payload)), time);
    });
}

void ServiceWebhookSink::start_retries() {
    service_->start_retry_processor(executor_, std::chrono::seconds(60));
}

brund::Task<std::expected<void, std::string>> run_webhook_deliveries_now(std::shared_ptr<AppState> state,
                                                                         std::string webhook_id,
                                                                         std::string event,
                                                                         std::string body) {
    if (auto refused = refuse_in_test_build(*state, side_effect::webhook_delivery))
        co_return std::unexpected(std::move(*refused));
    // The cast gives null both for a missing sink and for one of another type, and either ends
    // here.
    auto* sink = dynamic_cast<ServiceWebhookSink*>(state->webhooks.get());
    if (!sink) co_return std::unexpected(localize("Webhook not found."));
    const std::shared_ptr<brund::WebhookService> service = sink->service();
    auto config = service->store().get_config(webhook_id);
    if (!config) co_return std::unexpected(config.error()->message());
    // The outer result tells whether the store could be read, the inner optional whether the
    // webhook exists.
    if (!*config) co_return std::unexpected(localize("Webhook not found."));
    if (!(*config)->is_active)
        co_return std::unexpected(localize("Turn the webhook on first — paused webhooks send nothing."));
    const brund::UtcTime now = service->env().now();
    brund::WebhookDelivery delivery;
    delivery.id = brund::new_uuid_v4();
    delivery.webhook_id = std::move(webhook_id);
    delivery.event = std::move(event);
    delivery.payload = std::move(body);
    delivery.status = brund::DeliveryStatus::Retrying;
    // Due at once: the status and a retry time of now let the pass below pick the row up.
    delivery.next_retry_at = now;
    delivery.created_at = now;
    if (auto stored = service->store().insert_delivery(delivery); !stored)
        co_return std::unexpected(stored.error()->message());
    // The pass is given only a time, so the row must be stored first. Its result is not examined:
    // success means the pass ran, not that the receiver accepted the delivery.
    co_await service->fetch_due_deliveries(service->env().now());
    co_return std::expected<void, std::string>();
}

}  // namespace norv
