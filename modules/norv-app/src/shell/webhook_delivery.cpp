#include "norv-app/shell/webhook_delivery.h"

#include <chrono>
#include <utility>

#include "norv-core/webhook_envelope.h"

namespace norv {

ServiceWebhookSink::ServiceWebhookSink(std::shared_ptr<brund::WebhookService> service,
                                       asio::any_io_executor executor)
    : service_(std::move(service)), executor_(std::move(executor)) {}

void ServiceWebhookSink::emit(std::string_view event, brund::json::Value payload) {
    service_->emit(executor_, event, [&](brund::UtcTime time) {
        return encode_webhook_body(event, WebhookData(std::move(payload)), time);
    });
}

void ServiceWebhookSink::start_retries() {
    service_->start_retry_processor(executor_, std::chrono::seconds(60));
}

}  // namespace norv
