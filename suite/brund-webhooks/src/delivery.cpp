/*
 * Sends stored webhook deliveries over https and keeps each row's state in step with what
 * happened. emit writes a pending row per subscribed webhook and starts an attempt at once, while
 * the retry processor reads due rows in passes; both paths end in attempt_delivery. Two shared
 * tables keep the paths apart: in_flight_ lets one attempt at a time hold a delivery id, and
 * outcomes_ remembers results so that a pass holding an older copy of a row does not send it
 * again. The HTTP exchange blocks, so it runs through spawn_blocking, and store failures are
 * logged instead of thrown.
 */
#include "brund-webhooks/delivery.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <asio/detached.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <utility>

#include "brund-support/url.h"
#include "brund-support/uuid.h"

namespace brund {

namespace {

constexpr std::chrono::seconds default_timeout{30};

// Code points 0 to 32 at either end, or a tab, line feed or carriage
// return anywhere: refused rather than cleaned, as a lenient parser would.
bool malformed_url_text(std::string_view url) {
    // front() and back() need at least one character; empty text is left for parse_url to judge.
    if (url.empty()) return false;
    // Without the cast a signed char would make bytes from 0x80 up negative, and they would count
    // as blank.
    const auto blank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    if (blank(url.front()) || blank(url.back())) return true;
    return url.find_first_of("\t\n\r") != std::string_view::npos;
}

}  // namespace

// std::get throws when the kind is not Network, so a new kind of error needs its own branch above
// the last line.
std::string DeliveryError::message() const {
    if (std::holds_alternative<InvalidUrl>(kind)) return "Invalid webhook URL";
    if (const auto* status = std::get_if<HttpStatus>(&kind))
        return "HTTP error: " + std::to_string(status->code);
    return "Network error: " + std::get<Network>(kind).text;
}

// Decides between Retrying and Failed in attempt_delivery. A 503 or 429 may pass with time, a 404
// will not, and a refused URL stays refused. A locked credential store and a client that could not
// be built are reported as Network, so they are retried too.
bool DeliveryError::retryable() const {
    if (std::holds_alternative<Network>(kind)) return true;
    if (const auto* status = std::get_if<HttpStatus>(&kind)) {
        const long code = status->code;
        return code == 408 || code == 425 || code == 429 || (code >= 500 && code <= 599);
    }
    return false;
}

// HMAC-SHA256 over the exact payload bytes, written as "sha256=" and 64 lower-case hex digits,
// high half of each byte first: 0xa3 gives "a3". The receiver can repeat it only over the
// unchanged body.
std::string webhook_signature(std::string_view payload, std::string_view secret) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
         reinterpret_cast<const unsigned char*>(payload.data()), payload.size(), digest, &length);
    static constexpr char hex[] = "0123456789abcdef";
    std::string value = "sha256=";
    for (unsigned int i = 0; i < length; ++i) {
        value += hex[digest[i] >> 4];
        value += hex[digest[i] & 0xf];
    }
    return value;
}

// Doubles from two minutes up to an hour: 1 failed attempt gives 120 s, 2 give 240 s, 5 give 1920
// s, and 6 or more give 3840 s cut to 3600 s. Holding k between 1 and 6 also keeps the shift in
// range for a huge or negative count.
std::chrono::seconds webhook_retry_delay(std::int64_t attempts) {
    const std::int64_t k = std::min<std::int64_t>(std::max<std::int64_t>(attempts, 1), 6);
    return std::chrono::seconds(std::min<std::int64_t>(60LL << k, 3600));
}

std::chrono::milliseconds webhook_request_timeout(std::int64_t timeout_ms) {
    return timeout_ms > 0 ? std::chrono::milliseconds(timeout_ms) : default_timeout;
}

// Blocks the calling thread until the exchange ends. The value is whatever status came back, a 404
// or 500 included; an error means only that the request was refused here or got no response.
// Callers must judge the status themselves.
std::expected<long, DeliveryError> send_webhook_request_blocking(const http::ClientOptions& client,
                                                                 std::string_view url,
                                                                 std::string_view payload,
                                                                 const std::optional<std::string>& secret,
                                                                 std::chrono::milliseconds timeout) {
    // The marker only says that the secret lies elsewhere. Signing with it would send a signature
    // no receiver could match, so the request stops here, as a Network error that leaves the
    // delivery open to a retry.
    if (secret && *secret == webhook_secret_marker) {
        return std::unexpected(DeliveryError{
            DeliveryError::Network{"webhook secret unavailable: the system credential store is locked"}});
    }
    if (malformed_url_text(url)) return std::unexpected(DeliveryError{DeliveryError::InvalidUrl{}});
    const auto parsed = parse_url(url);
    if (!parsed || !is_public_https_url(*parsed))
        return std::unexpected(DeliveryError{DeliveryError::InvalidUrl{}});

    auto made = http::Client::create(client);
    if (!made) return std::unexpected(DeliveryError{DeliveryError::Network{made.error().text}});
    http::Request request;
    // The request takes the parsed URL's own text, so what is sent is what the test above
    // accepted.
    request.url = parsed->text;
    request.method = "POST";
    request.body = std::string(payload);
    request.timeout = timeout;
    request.read_timeout = std::chrono::seconds(0);
    request.headers.emplace_back("Content-Type: application/json");
    // An empty secret means unsigned, so no header is sent. The signature covers the same payload
    // bytes that were copied into the body.
    if (secret && !secret->empty())
        request.headers.push_back("X-Webhook-Signature: " + webhook_signature(payload, *secret));
    // Only the status matters; the body is never read.
    auto response = made->send(request, [](const http::ResponseHead&) { return false; }, {});
    if (!response) return std::unexpected(DeliveryError{DeliveryError::Network{response.error().text}});
    return response->status;
}

WebhookService::WebhookService(std::shared_ptr<WebhookStore> store, Env env, DestinationSeams seams)
    : store_(std::move(store)), env_(std::move(env)), client_options_(public_client_options(seams)) {}

// A client that cannot be built does not make creation fail: its error text is kept, and
// attempt_delivery records it as a Network failure instead of sending. The service has to be held
// by a shared_ptr because its tasks call shared_from_this.
std::shared_ptr<WebhookService> WebhookService::create(std::shared_ptr<WebhookStore> store, Env env,
                                                       DestinationSeams seams) {
    std::shared_ptr<WebhookService> service(
        new WebhookService(std::move(store), std::move(env), std::move(seams)));
    // Built once to learn whether it can be; each request makes its own, as
    // a client serves one request at a time and attempts run side by side.
    if (auto client = http::Client::create(service->client_options_); !client)
        service->client_error_ = client.error().text;
    return service;
}

// Looks and inserts under one lock, so of two callers with the same id just one gets true. That
// one must call release; until then further attempts for the id return at once.
bool WebhookService::claim(const std::string& id) {
    MutexLock lock(in_flight_mutex_);
    return in_flight_.insert(id).second;
}

void WebhookService::release(const std::string& id) {
    MutexLock lock(in_flight_mutex_);
    in_flight_.erase(id);
}

// The caller must hold outcomes_mutex_. Outcomes the store has not taken are kept whatever their
// age, as memory is then the only place that has them.
void WebhookService::forget_settled_outcomes() {
    // A stored outcome matters only to a pass that read its rows before it
    // was stored.
    const std::uint64_t oldest_pass = passes_.empty() ? sequence_ + 1 : *passes_.begin();
    std::erase_if(outcomes_, [&](const auto& entry) {
        return entry.second.stored && entry.second.sequence < oldest_pass;
    });
}

// Replaces an earlier outcome of the same delivery. The number comes from the counter that
// pass_started also uses, which is what makes outcomes and passes comparable.
void WebhookService::record_outcome(const WebhookDelivery& row, bool stored) {
    MutexLock lock(outcomes_mutex_);
    outcomes_.insert_or_assign(row.id, Recorded{.row = row, .stored = stored, .sequence = ++sequence_});
    forget_settled_outcomes();
}

// Call it before the pass reads its rows. An outcome recorded during or after the read then has a
// higher number and is kept until pass_ended.
std::uint64_t WebhookService::pass_started() {
    MutexLock lock(outcomes_mutex_);
    const std::uint64_t start = ++sequence_;
    passes_.insert(start);
    return start;
}

void WebhookService::pass_ended(std::uint64_t start) {
    MutexLock lock(outcomes_mutex_);
    if (auto found = passes_.find(start); found != passes_.end()) passes_.erase(found);
    forget_settled_outcomes();
}

// True when a recorded outcome differs from this copy, which the caller must then drop. For
// example, a pass reads a row as Retrying with 1 attempt, another attempt delivers it, and the
// copy no longer matches, so no second request goes out. A copy equal in status, attempts and last
// attempt was read after the outcome and may go on.
bool WebhookService::superseded(const WebhookDelivery& copy) {
    // The row is copied out so that the store is called without the mutex, which record_outcome
    // locks again.
    std::optional<WebhookDelivery> unstored;
    {
        MutexLock lock(outcomes_mutex_);
        const auto found = outcomes_.find(copy.id);
        if (found == outcomes_.end()) return false;
        const WebhookDelivery& row = found->second.row;
        if (row.status == copy.status && row.attempts == copy.attempts &&
            row.last_attempt_at == copy.last_attempt_at)
            return false;
        if (!found->second.stored) unstored = row;
    }
    // The store still has the old row and would offer it as due again, so the missed write is
    // repeated here. If it fails once more, the outcome stays unstored and the next old copy
    // brings another try.
    if (unstored) {
        if (auto saved = store_->update_delivery(*unstored); !saved) {
            webhook_log(LogLevel::Error,
                        "Webhook: saving delivery state failed: " + saved.error()->message());
        } else {
            record_outcome(*unstored, true);
        }
    }
    return true;
}

// Only a snapshot, which may be out of date on return; claim is what decides.
bool WebhookService::is_delivery_in_flight(std::string_view id) const {
    MutexLock lock(in_flight_mutex_);
    return in_flight_.find(id) != in_flight_.end();
}

void WebhookService::webhook_log(LogLevel level, std::string text) const {
    env_.log(LogEvent{.level = level, .message = std::move(text), .app = {}, .path = {}});
}

// A failed read and a webhook without deliveries both give nullopt, and the error is not logged.
std::optional<WebhookDelivery> WebhookService::latest_delivery(std::string_view webhook_id) const {
    auto recent = store_->recent_deliveries(webhook_id, 1);
    if (!recent || recent->empty()) return std::nullopt;
    return std::move(recent->front());
}

Task<std::expected<long, DeliveryError>> WebhookService::send_webhook_request(
    std::string url, std::string payload, std::optional<std::string> secret,
    std::chrono::milliseconds timeout) {
    // The job holds the service, so client_options_ outlives the blocking call even when the
    // waiting task is dropped. Arguments are taken by value for the same reason.
    auto self = shared_from_this();
    auto job = [self, url = std::move(url), payload = std::move(payload), secret = std::move(secret),
                timeout] {
        return send_webhook_request_blocking(self->client_options_, url, payload, secret, timeout);
    };
    auto done = co_await spawn_blocking(std::move(job));
    if (!done) co_return std::unexpected(DeliveryError{DeliveryError::Network{done.error().description()}});
    co_return std::move(*done);
}

// One attempt from claim to recorded outcome. It returns without a trace when the id is already
// claimed or the copy is out of date, so callers cannot take its end as proof of a request.
Task<void> WebhookService::attempt_delivery(WebhookDelivery delivery, WebhookConfig config) {
    if (!claim(delivery.id)) co_return;
    // The claim goes however the attempt ends, a dropped task included.
    struct Release {
        std::shared_ptr<WebhookService> service;
        std::string id;
        ~Release() { service->release(id); }
    } release{shared_from_this(), delivery.id};
    // Tested after the claim, not before: an earlier attempt records its outcome before its claim
    // is released, so whoever gets the claim next is sure to see it.
    if (superseded(delivery)) co_return;

    const std::chrono::milliseconds timeout = webhook_request_timeout(config.timeout_ms);
    // Starts out as the failure of a client that could not be built, and is replaced by the real
    // result when there is no such error.
    std::expected<long, DeliveryError> outcome =
        std::unexpected(DeliveryError{DeliveryError::Network{client_error_.value_or(std::string())}});
    if (!client_error_)
        outcome = co_await send_webhook_request(config.url, delivery.payload, config.secret, timeout);
    const UtcTime now = env_.now();

    std::optional<DeliveryError> failure;
    // A redirect that was not followed arrives here as its 3xx status. It counts as a failure and,
    // not being retryable, ends the delivery.
    if (outcome && *outcome >= 200 && *outcome <= 299) {
        delivery.status = DeliveryStatus::Delivered;
        delivery.response_code = *outcome;
        delivery.last_attempt_at = now;
        webhook_log(LogLevel::Info,
                    "Webhook delivered to " + config.name + " (" + std::to_string(*outcome) + ")");
    } else {
        failure = outcome ? DeliveryError{DeliveryError::HttpStatus{*outcome}} : std::move(outcome.error());
        // A network failure has no status, so the code of an earlier attempt stays in the row.
        if (const auto* status = std::get_if<DeliveryError::HttpStatus>(&failure->kind))
            delivery.response_code = status->code;
        delivery.attempts += 1;
        delivery.last_attempt_at = now;
        // The count already includes this failure. With retry_attempts 3 the first failure waits
        // 120 s, the second 240 s, and the third is final; with 1 or less nothing is retried.
        if (failure->retryable() && delivery.attempts < config.retry_attempts) {
            delivery.status = DeliveryStatus::Retrying;
            delivery.next_retry_at = add_seconds(now, webhook_retry_delay(delivery.attempts).count());
        } else {
            delivery.status = DeliveryStatus::Failed;
            delivery.next_retry_at = std::nullopt;
        }
        webhook_log(LogLevel::Error, "Webhook delivery to " + config.name + " failed (attempt " +
                                         std::to_string(delivery.attempts) + "/" +
                                         std::to_string(config.retry_attempts) + "): " + failure->message());
    }
    auto saved = store_->update_delivery(delivery);
    if (!saved)
        webhook_log(LogLevel::Error, "Webhook: saving delivery state failed: " + saved.error()->message());
    // Recorded even when the save failed, and before the claim goes. Otherwise the next pass would
    // find the old row in the store and send the request again.
    record_outcome(delivery, saved.has_value());
}

// The store calls run on the caller's thread; only the sending is handed to the executor. The body
// is built once, after it is known that somebody subscribes, so every webhook gets the same bytes
// and the same time.
void WebhookService::emit(const asio::any_io_executor& executor, std::string_view event,
                          const BodyText& body) {
    auto configs = store_->configs_for_event(event);
    if (!configs) {
        webhook_log(LogLevel::Error,
                    "Webhook: lookup for " + std::string(event) + " failed: " + configs.error()->message());
        return;
    }
    if (configs->empty()) return;
    const UtcTime now = env_.now();
    auto text = body(now);
    if (!text) {
        webhook_log(LogLevel::Error,
                    "Webhook: payload encoding for " + std::string(event) + " failed: " + text.error());
        return;
    }
    for (WebhookConfig& config : *configs) {
        WebhookDelivery delivery;
        delivery.id = new_uuid_v4();
        delivery.webhook_id = config.id;
        delivery.event = std::string(event);
        delivery.payload = *text;
        delivery.status = DeliveryStatus::Pending;
        delivery.created_at = now;
        // The row is stored before anything is sent, so if the program ends in between, a later
        // pass finds it pending once the grace time is over. A failed insert skips this webhook
        // and goes on with the others.
        if (auto stored = store_->insert_delivery(delivery); !stored) {
            webhook_log(LogLevel::Error, "Webhook: creating delivery for " + config.name +
                                             " failed: " + stored.error()->message());
            continue;
        }
        asio::co_spawn(executor, shared_from_this()->attempt_delivery(std::move(delivery), std::move(config)),
                       asio::detached);
    }
}

Task<void> WebhookService::process_due_delivery(WebhookDelivery delivery) {
    // attempt_delivery tests this again, but the branch for a missing webhook below writes the row
    // back, and an old copy would overwrite a newer outcome.
    if (superseded(delivery)) co_return;
    auto config = store_->get_config(delivery.webhook_id);
    // A store that cannot answer now (a busy database) does not mean the
    // webhook is gone: the row waits for the next pass instead of being lost.
    if (!config) {
        webhook_log(LogLevel::Error,
                    "Webhook: reading the webhook of a due delivery failed: " + config.error()->message());
        co_return;
    }
    // The webhook was deleted or switched off. The row is failed without a request and without
    // raising its attempts, so it stops coming up as due.
    if (!*config || !(*config)->is_active) {
        delivery.status = DeliveryStatus::Failed;
        if (auto saved = store_->update_delivery(delivery); !saved)
            webhook_log(LogLevel::Error, "Webhook: marking orphaned delivery failed did not persist: " +
                                             saved.error()->message());
        co_return;
    }
    co_await attempt_delivery(std::move(delivery), std::move(**config));
}

Task<void> WebhookService::fetch_due_deliveries(UtcTime now) {
    // The pass gets its number here, ahead of the store read. The destructor ends it on every way
    // out; a pass left open would hold back the clearing of stored outcomes.
    struct EndPass {
        std::shared_ptr<WebhookService> service;
        std::uint64_t start;
        ~EndPass() { service->pass_ended(start); }
    } end_pass{shared_from_this(), pass_started()};
    auto due = store_->due_deliveries(now, webhook_pending_grace);
    if (!due) {
        webhook_log(LogLevel::Error, "Webhook: fetching due deliveries failed: " + due.error()->message());
        co_return;
    }
    auto executor = co_await asio::this_coro::executor;
    using Done = asio::experimental::concurrent_channel<void(asio::error_code, int)>;
    // There is room for one message per task, so try_send never fails for want of space. Tasks
    // share the channel because they may finish after this coroutine is gone.
    auto done = std::make_shared<Done>(executor, due->size() + 1);
    std::size_t started = 0;
    auto self = shared_from_this();
    for (WebhookDelivery& delivery : *due) {
        // Saves starting a task that claim would turn away anyway.
        if (is_delivery_in_flight(delivery.id)) continue;
        ++started;
        // However a task ends, it counts as done.
        asio::co_spawn(executor, self->process_due_delivery(std::move(delivery)),
                       [done](std::exception_ptr) { done->try_send(asio::error_code{}, 0); });
    }
    // Waits for the tasks really started: of 5 due rows with 2 in flight, 3 messages are awaited.
    // The processor's passes therefore never overlap.
    for (std::size_t i = 0; i < started; ++i) co_await done->async_receive(asio::use_awaitable);
}

// Later calls do nothing once the processor has started. A call without an executor leaves the
// flag unset, so a later one can still start it.
void WebhookService::start_retry_processor(std::optional<asio::any_io_executor> executor,
                                           std::chrono::steady_clock::duration interval) {
    MutexLock lock(processor_mutex_);
    if (processor_started_) return;
    if (!executor) {
        webhook_log(LogLevel::Error,
                    "Webhook: the retry processor needs an asynchronous runtime; not started");
        return;
    }
    processor_started_ = true;
    asio::co_spawn(*executor, shared_from_this()->retry_processor(interval), asio::detached);
}

// Prunes once at the start, then loops without end. The interval is counted from the end of a
// pass, so a slow pass puts off the next one.
Task<void> WebhookService::retry_processor(std::chrono::steady_clock::duration interval) {
    // The coroutine's frame holds the service for as long as it runs.
    auto self = shared_from_this();
    if (auto pruned = store_->prune_deliveries(webhook_prune_days, env_.now()); !pruned)
        webhook_log(LogLevel::Error, "Webhook: pruning deliveries failed: " + pruned.error()->message());
    for (;;) {
        co_await fetch_due_deliveries(env_.now());
        co_await sleep_for(interval);
    }
}

WebhookTestClient::WebhookTestClient(DestinationSeams seams) : options_(public_client_options(seams)) {}

// call_once lets calls from several threads build the client a single time; afterwards the text is
// only read, so the returned reference stays valid as long as this object.
const std::optional<std::string>& WebhookTestClient::build_error() {
    std::call_once(built_, [this] {
        if (auto client = http::Client::create(options_); !client) build_error_ = client.error().text;
    });
    return build_error_;
}

// A single request whose result goes straight to the caller: no row is stored, nothing is claimed
// and nothing is retried. Without a positive timeout it waits 10 s, not the 30 s of a real
// delivery. The job uses this object through `this`, so the object must live until the job has
// run.
Task<std::expected<long, DeliveryError>> WebhookTestClient::send_test_delivery(WebhookConfig config,
                                                                               std::string payload) {
    const std::chrono::milliseconds timeout =
        config.timeout_ms > 0 ? std::chrono::milliseconds(config.timeout_ms) : std::chrono::seconds(10);
    if (const auto& error = build_error())
        co_return std::unexpected(DeliveryError{DeliveryError::Network{*error}});
    // Never signed: a test shows whether the endpoint answers, and the
    // secret may not even be readable.
    auto job = [this, url = config.url, payload = std::move(payload), timeout] {
        return send_webhook_request_blocking(options_, url, payload, std::nullopt, timeout);
    };
    auto done = co_await spawn_blocking(std::move(job));
    if (!done) co_return std::unexpected(DeliveryError{DeliveryError::Network{done.error().description()}});
    co_return std::move(*done);
}

}  // namespace brund
