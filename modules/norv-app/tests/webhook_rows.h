// A webhook as the tests save it: active, three attempts, made and changed
// at one fixed time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "brund-webhooks/store.h"

namespace norv::test {

// Builds a WebhookConfig by moving the given strings into it, so an argument passed as a temporary
// is not copied again. The secret goes in just as given, and nullopt stands for a webhook without
// one. No clock is read, so two calls with the same arguments give equal configs that a test can
// compare whole.
inline brund::WebhookConfig saved_webhook(std::string id, std::string name, std::string url,
                                          std::optional<std::string> secret,
                                          std::string events = "task_created",
                                          std::int64_t timeout_ms = 30000) {
    return brund::WebhookConfig{.id = std::move(id),
                                .name = std::move(name),
                                .url = std::move(url),
                                .secret = std::move(secret),
                                .events = std::move(events),
                                .is_active = true,
                                .retry_attempts = 3,
                                .timeout_ms = timeout_ms,
                                .created_at = brund::UtcTime{1'700'000'000, 0},
                                .updated_at = brund::UtcTime{1'700'000'000, 0}};
}

}  // namespace norv::test
