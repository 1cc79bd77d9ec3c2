// The program's webhook events go to the delivery service: each event's body
// is the canonical envelope of its data, recorded and sent per subscribed
// webhook; the retry processor takes what could not be sent.
#pragma once

#include <asio/any_io_executor.hpp>
#include <memory>
#include <string_view>

#include "brund-json/json.h"
#include "brund-webhooks/delivery.h"
#include "norv-app/state/services.h"

namespace norv {

class ServiceWebhookSink final : public WebhookSink {
public:
    ServiceWebhookSink(std::shared_ptr<brund::WebhookService> service, asio::any_io_executor executor);

    // Returns once the deliveries are recorded; their attempts run on.
    void emit(std::string_view event, brund::json::Value payload) override;
    // Every 60 seconds, from now on.
    void start_retries() override;

    const std::shared_ptr<brund::WebhookService>& service() const { return service_; }

private:
    std::shared_ptr<brund::WebhookService> service_;
    asio::any_io_executor executor_;
};

}  // namespace norv
