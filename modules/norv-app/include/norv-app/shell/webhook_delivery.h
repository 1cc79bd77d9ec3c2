// The program's webhook events go to the delivery service: each event's body
// is the canonical envelope of its data, recorded and sent per subscribed
// webhook; the retry processor takes what could not be sent.
#pragma once

#include <asio/any_io_executor.hpp>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "brund-json/json.h"
#include "brund-webhooks/delivery.h"
#include "norv-app/state/services.h"

namespace norv {

class AppState;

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

// The resend and sample commands' delivery: refused in test builds; the
// webhook must exist and be on. A new row due at once is recorded, then one
// pass over every due row runs and is awaited; the outcome is in the
// delivery log. An error is the text for the user.
brund::Task<std::expected<void, std::string>> run_webhook_deliveries_now(std::shared_ptr<AppState> state,
                                                                         std::string webhook_id,
                                                                         std::string event, std::string body);

}  // namespace norv
