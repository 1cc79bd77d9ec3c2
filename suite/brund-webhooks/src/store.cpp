/*
 * Turns delivery statuses into words and back, and decides whether a webhook's comma-separated
 * list names an event.
 */
#include "brund-webhooks/store.h"

#include "brund-support/text.h"

namespace brund {

std::string_view delivery_status_text(DeliveryStatus status) {
    switch (status) {
        case DeliveryStatus::Pending:
            return "pending";
        case DeliveryStatus::Delivered:
            return "delivered";
        case DeliveryStatus::Retrying:
            return "retrying";
        case DeliveryStatus::Failed:
            return "failed";
    }
    return "failed";
}

// Matches exactly: "Pending" with a capital, empty text and unknown words all read as Failed.
DeliveryStatus delivery_status_from_text(std::string_view text) {
    if (text == "pending") return DeliveryStatus::Pending;
    if (text == "delivered") return DeliveryStatus::Delivered;
    if (text == "retrying") return DeliveryStatus::Retrying;
    return DeliveryStatus::Failed;
}

bool webhook_subscribes_to(const WebhookConfig& config, std::string_view event) {
    std::string_view rest = config.events;
    while (true) {
        const auto comma = rest.find(',');
        // For the last item comma is npos, so substr takes all that is left. "a, b" gives "a",
        // then "b" without its space.
        const std::string_view item = trim(rest.substr(0, comma));
        if (!item.empty() && item == event) return true;
        if (comma == std::string_view::npos) return false;
        rest.remove_prefix(comma + 1);
    }
}

}  // namespace brund
