// The settings pane's webhook commands: the list with each webhook's last
// delivery, saving and deleting, a test post, examples of every subscribed
// event, the delivery log and a resend. Configurations go through the
// webhook service's store, which keeps secrets in the credential store and
// hands them out resolved; no answer ever carries a secret.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "brund-json/json.h"
#include "brund-support/text.h"
#include "brund-support/uuid.h"
#include "brund-webhooks/delivery.h"
#include "brund-webhooks/destination_guard.h"
#include "command_call.h"
#include "norv-app/shell/command_rules.h"
#include "norv-app/shell/run_variant.h"
#include "norv-app/shell/webhook_delivery.h"
#include "norv-app/shell/webhook_store.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/test_build.h"
#include "norv-core/command_results.h"
#include "norv-core/webhook_envelope.h"
#include "norv-core/webhook_payloads.h"
#include "norv-storage/repo_webhooks.h"

namespace norv::commands {

// Not anonymous: unity batches join this file with others of the library.
namespace webhook_detail {

constexpr std::string_view not_found = "Webhook not found.";
constexpr auto log_limit = static_cast<std::int64_t>(delivery_log_limit);

// The program's delivery service, when it runs one.
std::shared_ptr<brund::WebhookService> service_of(const AppState& state) {
    auto* sink = dynamic_cast<ServiceWebhookSink*>(state.webhooks.get());
    return sink ? sink->service() : nullptr;
}

// The service's store; without a service, one over the same database and
// credential store, so the pane still lists and edits webhooks.
std::shared_ptr<brund::WebhookStore> store_of(const AppState& state,
                                              const std::shared_ptr<brund::WebhookService>& service) {
    if (service) return std::shared_ptr<brund::WebhookStore>(service, &service->store());
    return std::make_shared<WebhookStoreAdapter>(state.db, state.secrets);
}

template <class Job>
brund::Task<CommandAnswer> answer_blocking(Job job) {
    auto done = co_await brund::spawn_blocking(std::move(job));
    if (!done) co_return std::unexpected(done.error().description());
    co_return std::move(*done);
}

// The stored event text as a sorted list of distinct names.
std::vector<std::string> listed_events(std::string_view stored) {
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start <= stored.size()) {
        const std::size_t comma = std::min(stored.find(',', start), stored.size());
        const auto piece = brund::trim(stored.substr(start, comma - start));
        if (!piece.empty()) names.emplace_back(piece);
        start = comma + 1;
    }
    std::ranges::sort(names);
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

WebhookListEntry summary_of(const brund::WebhookConfig& config,
                            const std::optional<brund::WebhookDelivery>& newest) {
    WebhookListEntry entry;
    entry.id = config.id;
    entry.name = config.name;
    entry.url = config.url;
    entry.events = listed_events(config.events);
    entry.retry_attempts = config.retry_attempts;
    entry.timeout_ms = config.timeout_ms;
    entry.enabled = config.is_active;
    entry.has_secret = config.secret && !config.secret->empty();
    entry.created_at = config.created_at;
    if (newest) {
        entry.last_delivery_at = newest->last_attempt_at.value_or(newest->created_at);
        entry.last_status = newest->response_code;
        entry.last_error =
            webhook_last_error(brund::delivery_status_text(newest->status), newest->response_code);
    }
    return entry;
}

CommandAnswer list_blocking(const AppState& state) {
    auto service = service_of(state);
    auto store = store_of(state, service);
    auto configs = store->list_configs();
    if (!configs) return std::unexpected(configs.error()->message());
    std::vector<WebhookListEntry> entries;
    for (const auto& config : *configs) {
        std::optional<brund::WebhookDelivery> newest;
        if (auto latest = store->recent_deliveries(config.id, 1); latest && !latest->empty())
            newest = std::move(latest->front());
        entries.push_back(summary_of(config, newest));
    }
    return write_webhook_list(entries);
}

// Names without surrounding spaces and tabs.
std::string_view trim_blanks(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The known kinds among `names`, each once, in the event order, joined by commas.
std::string event_text(const std::vector<std::string>& names) {
    std::array<bool, webhook_event_names.size()> chosen{};
    for (const auto& name : names) {
        if (auto kind = webhook_event_kind_from_text(brund::trim(name)))
            chosen[static_cast<std::size_t>(*kind)] = true;
    }
    std::string text;
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        if (!chosen[i]) continue;
        if (!text.empty()) text += ',';
        text += webhook_event_names[i];
    }
    return text;
}

CommandAnswer save_blocking(const AppState& state, const WebhookInput& input) {
    auto store = store_of(state, service_of(state));
    std::optional<brund::WebhookConfig> stored;
    if (input.id) {
        auto found = store->get_config(*input.id);
        if (!found) return std::unexpected(found.error()->message());
        stored = std::move(*found);
    }
    std::string secret;
    if (input.secret) {
        secret = *input.secret;
    } else if (stored && stored->secret) {
        secret = *stored->secret;
    }
    const std::string url(brund::trim(input.url));
    if (!brund::is_public_https_url_text(url))
        return std::unexpected(
            std::string("URL must be https:// and publicly routable (no localhost/private addresses)."));
    const brund::UtcTime now = state.env.now();
    brund::WebhookConfig config;
    config.id = stored ? stored->id : brund::new_uuid_v4();
    config.created_at = stored ? stored->created_at : now;
    config.name = std::string(trim_blanks(input.name));
    config.url = url;
    if (!secret.empty()) config.secret = std::move(secret);
    config.events = event_text(input.events);
    config.retry_attempts = std::clamp<std::int64_t>(input.retry_attempts, 1, 10);
    config.timeout_ms = std::max<std::int64_t>(input.timeout_ms, 1000);
    config.is_active = input.enabled;
    config.updated_at = now;
    if (auto saved = store->save_config(config); !saved) return std::unexpected(saved.error()->message());
    return write_bare_string(config.id);
}

// The log's records: the rows as entries, then the log view's rule (the last
// seven days, at most 50, JSON payloads indented).
std::vector<WebhookDeliveryEntry> recent_records(std::vector<WebhookDeliveryRow> rows, brund::UtcTime now) {
    std::vector<WebhookDeliveryEntry> entries;
    entries.reserve(rows.size());
    for (auto& row : rows) {
        WebhookDeliveryEntry record;
        record.id = std::move(row.id);
        record.event = std::move(row.event);
        record.status = std::move(row.status);
        record.attempts = row.attempts;
        record.response_code = row.response_code;
        record.created_at = row.created_at;
        record.last_attempt_at = row.last_attempt_at;
        record.next_retry_at = row.next_retry_at;
        record.payload = std::move(row.payload);
        entries.push_back(std::move(record));
    }
    return recent_webhook_deliveries(entries, now);
}

std::string test_outcome_text(const std::expected<long, brund::DeliveryError>& sent, bool& ok) {
    ok = false;
    if (!sent) return sent.error().message();
    if (*sent >= 200 && *sent <= 299) {
        ok = true;
        return fmt::format("Delivered (HTTP {}).", *sent);
    }
    return fmt::format("HTTP error: {}", *sent);
}

}  // namespace webhook_detail

brund::Task<CommandAnswer> list_webhooks(CommandCall call) {
    auto job = [state = call.state] { return webhook_detail::list_blocking(*state); };
    co_return co_await webhook_detail::answer_blocking(std::move(job));
}

brund::Task<CommandAnswer> save_webhook(CommandCall call) {
    auto job = [state = call.state, input = call.arg<WebhookInput>("webhook")] {
        return webhook_detail::save_blocking(*state, input);
    };
    co_return co_await webhook_detail::answer_blocking(std::move(job));
}

brund::Task<CommandAnswer> delete_webhook(CommandCall call) {
    auto job = [state = call.state, id = call.arg<std::string>("id")]() -> CommandAnswer {
        auto store = webhook_detail::store_of(*state, webhook_detail::service_of(*state));
        if (auto removed = store->delete_config(id); !removed)
            return std::unexpected(removed.error()->message());
        return null_answer();
    };
    co_return co_await webhook_detail::answer_blocking(std::move(job));
}

brund::Task<CommandAnswer> test_webhook(CommandCall call) {
    auto service = webhook_detail::service_of(*call.state);
    auto load = [state = call.state, service, id = call.arg<std::string>("id")] {
        return webhook_detail::store_of(*state, service)->get_config(id);
    };
    auto loaded = co_await brund::spawn_blocking(std::move(load));
    if (!loaded) co_return std::unexpected(loaded.error().description());
    if (!*loaded) co_return std::unexpected(loaded->error()->message());
    if (!**loaded) co_return std::unexpected(std::string(webhook_detail::not_found));
    const brund::WebhookConfig config = std::move(***loaded);
    if (auto refused = refuse_in_test_build(*call.state, side_effect::webhook_delivery))
        co_return std::unexpected(std::move(*refused));

    auto body = webhook_body_text("meeting_completed", WebhookTestPayload{}, call.state->env.now());
    if (!body) co_return std::unexpected(std::move(body.error()));
    std::expected<long, brund::DeliveryError> sent;
    if (service) {
        const auto timeout = config.timeout_ms < 1 ? std::chrono::milliseconds(10000)
                                                   : std::chrono::milliseconds(config.timeout_ms);
        sent = co_await service->send_webhook_request(config.url, std::move(*body), std::nullopt, timeout);
    } else {
        // Without the program's service: a client of this process's own,
        // kept for later tests.
        static brund::WebhookTestClient client;
        sent = co_await client.send_test_delivery(config, std::move(*body));
    }
    bool ok = false;
    std::string message = webhook_detail::test_outcome_text(sent, ok);
    co_return write_check_result(CheckResult{ok, std::move(message)});
}

brund::Task<CommandAnswer> send_webhook_samples(CommandCall call) {
    auto service = webhook_detail::service_of(*call.state);
    const std::string id = call.arg<std::string>("id");
    auto load = [state = call.state, service, id] {
        return webhook_detail::store_of(*state, service)->get_config(id);
    };
    auto loaded = co_await brund::spawn_blocking(std::move(load));
    if (!loaded) co_return std::unexpected(loaded.error().description());
    if (!*loaded) co_return std::unexpected(loaded->error()->message());
    if (!**loaded) co_return std::unexpected(std::string(webhook_detail::not_found));
    const brund::WebhookConfig config = std::move(***loaded);
    const brund::UtcTime now = call.state->env.now();
    std::int64_t sent = 0;
    for (std::size_t i = 0; i < webhook_event_names.size(); ++i) {
        const std::string_view name = webhook_event_names[i];
        if (!brund::webhook_subscribes_to(config, name)) continue;
        auto body = webhook_body_text(
            name, WebhookData(webhook_sample_events(static_cast<WebhookEventKind>(i), now)), now);
        if (!body) co_return std::unexpected(std::move(body.error()));
        auto delivered =
            co_await run_webhook_deliveries_now(call.state, id, std::string(name), std::move(*body));
        if (!delivered) co_return std::unexpected(std::move(delivered.error()));
        ++sent;
    }
    co_return fmt::format("{}", sent);
}

brund::Task<CommandAnswer> list_webhook_deliveries(CommandCall call) {
    auto job = [state = call.state, id = call.arg<std::string>("id")]() -> CommandAnswer {
        auto rows = fetch_webhook_deliveries(state->db, id, webhook_detail::log_limit);
        if (!rows) return std::unexpected(rows.error().message());
        return write_webhook_deliveries(webhook_detail::recent_records(std::move(*rows), state->env.now()));
    };
    co_return co_await webhook_detail::answer_blocking(std::move(job));
}

brund::Task<CommandAnswer> resend_webhook_delivery(CommandCall call) {
    const std::string webhook_id = call.arg<std::string>("webhookId");
    auto read = [state = call.state, webhook_id] {
        return fetch_webhook_deliveries(state->db, webhook_id, webhook_detail::log_limit);
    };
    auto rows = co_await brund::spawn_blocking(std::move(read));
    if (!rows) co_return std::unexpected(rows.error().description());
    if (!*rows) co_return std::unexpected(rows->error().message());
    const std::string& delivery_id = call.arg<std::string>("deliveryId");
    auto row = std::ranges::find(**rows, delivery_id, &WebhookDeliveryRow::id);
    if (row == (*rows)->end())
        co_return std::unexpected(std::string("This delivery is no longer in the log."));
    auto delivered = co_await run_webhook_deliveries_now(call.state, webhook_id, row->event, row->payload);
    if (!delivered) co_return std::unexpected(std::move(delivered.error()));
    co_return null_answer();
}

}  // namespace norv::commands
