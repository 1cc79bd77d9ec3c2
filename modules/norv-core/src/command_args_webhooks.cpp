// Arguments of the commands on webhooks and their deliveries.
#include "command_families.h"

namespace norv::command_families {

// Webhook ids are Text here, unlike the integer meeting ids. resend_webhook_delivery needs two of
// them, webhookId before deliveryId, while save_webhook takes the whole record as one
// WebhookInput. The result only refers to the static tables.
Family webhooks() {
    static constexpr ArgumentRow rows[] = {
        {"delete_webhook", "id", ArgType::Text},
        {"list_webhook_deliveries", "id", ArgType::Text},
        {"resend_webhook_delivery", "webhookId", ArgType::Text},
        {"resend_webhook_delivery", "deliveryId", ArgType::Text},
        {"save_webhook", "webhook", ArgType::WebhookInput},
        {"send_webhook_samples", "id", ArgType::Text},
        {"test_webhook", "id", ArgType::Text},
    };

    static constexpr std::string_view without_arguments[] = {
        "list_webhooks",
        "webhook_event_types",
    };

    return {rows, without_arguments};
}

}  // namespace norv::command_families
