// The webhook delivery service: one signed POST per attempt of a stored
// delivery, its outcome written back to the delivery log, and a retry
// scheduled with a doubling delay while the failure may pass.
//
// Attempts run as tasks on the runtime; the request itself runs on the
// runtime's blocking pool. The in-flight set keeps one attempt per delivery
// at a time, whoever starts it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

#include "brund-http/client.h"
#include "brund-support/env.h"
#include "brund-support/runtime.h"
#include "brund-support/thread_annotations.h"
#include "brund-webhooks/destination_guard.h"
#include "brund-webhooks/store.h"

namespace brund {

// Why an attempt got no 2xx answer.
struct DeliveryError {
    struct InvalidUrl {
        friend bool operator==(const InvalidUrl&, const InvalidUrl&) = default;
    };
    struct HttpStatus {
        long code = 0;
        friend bool operator==(const HttpStatus&, const HttpStatus&) = default;
    };
    struct Network {
        std::string text;
        friend bool operator==(const Network&, const Network&) = default;
    };
    std::variant<InvalidUrl, HttpStatus, Network> kind;

    // "Invalid webhook URL", "HTTP error: 503", "Network error: ...".
    std::string message() const;
    // Network failures, and 408, 425, 429 and 5xx answers.
    bool retryable() const;
    friend bool operator==(const DeliveryError&, const DeliveryError&) = default;
};

// "sha256=" and the 64 lower-case hex digits of HMAC-SHA256 over the
// payload's bytes with the secret's bytes as key.
std::string webhook_signature(std::string_view payload, std::string_view secret);

// The wait before the next attempt after `attempts` failed ones:
// 120 s doubling up to 3600 s.
std::chrono::seconds webhook_retry_delay(std::int64_t attempts);

// A configuration's request time-out: its timeout_ms when above 0, else 30 s.
std::chrono::milliseconds webhook_request_timeout(std::int64_t timeout_ms);

// Any answer's status, or why there was none. A secret equal to the
// credential-store marker sends nothing: the real secret could not be read,
// and the request must not go out unsigned in its place. The URL must be a
// public https URL by its text; the client refuses private addresses while
// connecting. Blocking: the caller's thread does the request.
std::expected<long, DeliveryError> send_webhook_request_blocking(const http::ClientOptions& client,
                                                                 std::string_view url,
                                                                 std::string_view payload,
                                                                 const std::optional<std::string>& secret,
                                                                 std::chrono::milliseconds timeout);

class WebhookService : public std::enable_shared_from_this<WebhookService> {
public:
    // The client is set up once here; when that fails, every attempt fails
    // as a network failure with its text (and is retried).
    static std::shared_ptr<WebhookService> create(std::shared_ptr<WebhookStore> store, Env env,
                                                  DestinationSeams seams = {});

    WebhookStore& store() const { return *store_; }
    const Env& env() const { return env_; }

    // One attempt with its bookkeeping: nothing at all when the delivery is
    // already in flight; else the request, the row's new state stored, a
    // log line. Store failures are logged, never thrown.
    Task<void> attempt_delivery(WebhookDelivery delivery, WebhookConfig config);

    // The request alone, on the blocking pool.
    Task<std::expected<long, DeliveryError>> send_webhook_request(std::string url, std::string payload,
                                                                  std::optional<std::string> secret,
                                                                  std::chrono::milliseconds timeout);

    // Raises an event: one pending delivery per active webhook subscribed to
    // it, each recorded before anything is sent and its first attempt
    // started on `executor` without waiting for it. `body` is asked once,
    // with the event's time, and only when some webhook wants the event.
    // Failures are logged; none reaches the caller.
    using BodyText = std::function<std::expected<std::string, std::string>(UtcTime time)>;
    void emit(const asio::any_io_executor& executor, std::string_view event, const BodyText& body);

    // The retry processor's handling of one due row: a row whose webhook is
    // gone or paused is given up without a request; one whose webhook
    // cannot be read now is left for the next pass; the others get an
    // attempt.
    Task<void> process_due_delivery(WebhookDelivery delivery);
    // One pass: every due row not in flight handled side by side; returns
    // once all are done.
    Task<void> fetch_due_deliveries(UtcTime now);
    // Prunes finished rows older than 30 days once, then runs a pass at once
    // and again `interval` after each pass ends, on `executor`, for as long
    // as the runtime runs. A second start does nothing; without an executor
    // it logs an error and starts nothing.
    void start_retry_processor(std::optional<asio::any_io_executor> executor,
                               std::chrono::steady_clock::duration interval);

    bool is_delivery_in_flight(std::string_view id) const;
    // The webhook's newest delivery; none also when the store fails.
    std::optional<WebhookDelivery> latest_delivery(std::string_view webhook_id) const;

    // Info for deliveries, error for failures; lines start "Webhook".
    void webhook_log(LogLevel level, std::string text) const;

private:
    WebhookService(std::shared_ptr<WebhookStore> store, Env env, DestinationSeams seams);
    Task<void> retry_processor(std::chrono::steady_clock::duration interval);
    bool claim(const std::string& id);
    void release(const std::string& id);

    // A pass reads its rows before it handles them, so another attempt may
    // have settled a row in between: the copy the pass holds is then older
    // than the outcome recorded here and is not attempted again. An outcome
    // whose store failed is kept until it is stored, so a delivered row the
    // database still shows as due is stored again, never sent again.
    struct Recorded {
        WebhookDelivery row;
        bool stored = false;
        std::uint64_t sequence = 0;
    };
    // True when `copy` is older than the outcome recorded for its id; an
    // outcome not stored yet is then stored again.
    bool superseded(const WebhookDelivery& copy);
    void record_outcome(const WebhookDelivery& row, bool stored);
    std::uint64_t pass_started();
    void pass_ended(std::uint64_t start);
    void forget_settled_outcomes() BRUND_REQUIRES(outcomes_mutex_);

    std::shared_ptr<WebhookStore> store_;
    Env env_;
    http::ClientOptions client_options_;
    std::optional<std::string> client_error_;
    mutable Mutex in_flight_mutex_;
    std::set<std::string, std::less<>> in_flight_ BRUND_GUARDED_BY(in_flight_mutex_);
    mutable Mutex outcomes_mutex_;
    std::map<std::string, Recorded, std::less<>> outcomes_ BRUND_GUARDED_BY(outcomes_mutex_);
    std::uint64_t sequence_ BRUND_GUARDED_BY(outcomes_mutex_) = 0;
    // When each running pass started, by sequence.
    std::multiset<std::uint64_t> passes_ BRUND_GUARDED_BY(outcomes_mutex_);
    Mutex processor_mutex_;
    bool processor_started_ BRUND_GUARDED_BY(processor_mutex_) = false;
};

// Deliveries older than this (by created_at) that have settled are pruned;
// a pending one is due once it is older than the grace.
inline constexpr std::int64_t webhook_prune_days = 30;
inline constexpr StaleAge webhook_pending_grace{120, 0};

// One-off test requests: unsigned, no delivery row, the answer's status
// whatever it is. Its client is its own, set up at the first test; a
// failed set-up fails every later test with the same text.
class WebhookTestClient {
public:
    explicit WebhookTestClient(DestinationSeams seams = {});
    // Timeout: the configuration's timeout_ms when above 0, else 10 s.
    Task<std::expected<long, DeliveryError>> send_test_delivery(WebhookConfig config, std::string payload);

private:
    const std::optional<std::string>& build_error();
    http::ClientOptions options_;
    std::once_flag built_;
    std::optional<std::string> build_error_;
};

}  // namespace brund
