// Arguments of the commands on webhooks and their deliveries.
#include "command_families.h"

namespace norv::command_families {

namespace {

constexpr ArgumentRow rows[] = {
    {"delete_webhook", "id", ArgType::text},
    {"list_webhook_deliveries", "id", ArgType::text},
    {"resend_webhook_delivery", "webhookId", ArgType::text},
    {"resend_webhook_delivery", "deliveryId", ArgType::text},
    {"save_webhook", "webhook", ArgType::webhook_input},
    {"send_webhook_samples", "id", ArgType::text},
    {"test_webhook", "id", ArgType::text},
};

constexpr std::string_view without_arguments[] = {
    "list_webhooks",
    "webhook_event_types",
};

}  // namespace

Family webhooks() {
    return {rows, without_arguments};
}

}  // namespace norv::command_families
