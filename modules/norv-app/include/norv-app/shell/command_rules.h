// Rules that commands of several families share: the feedback report, where
// the brund-mcp program lies, which sibling links may open, whether sentence
// intents can use the configured AI backend, and the webhook delivery log.
// All pure or read-only; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brund-support/time.h"
#include "norv-core/app_results.h"
#include "norv-core/command_results.h"
#include "norv-core/diagnostics.h"
#include "norv-core/settings.h"

namespace norv {

class AppState;

// The report a feedback post sends: the kind exactly "bug", "idea" or
// "other" ("Unknown feedback kind: {}"), the message trimmed and not empty
// ("Write a message first."); email and system trimmed and left out when
// blank, the logs left out when blank and otherwise kept as they are.
std::expected<FeedbackReport, std::string> build_feedback_report(std::string version, std::string_view kind,
                                                                 std::string_view message,
                                                                 std::optional<std::string_view> email,
                                                                 std::optional<std::string_view> system,
                                                                 std::optional<std::string_view> logs);

// An installed program finds brund-mcp beside itself only; a development
// build also in the build trees "../release" and "../debug" beside its own.
enum class BuildKind { Installed, Development };
BuildKind current_build_kind();

// The first candidate that is a regular file (links followed); none when
// none is, or when `executable` has no folder.
std::optional<std::filesystem::path> mcp_server_program(const std::filesystem::path& executable,
                                                        BuildKind kind);
// The same for the running program (/proc/self/exe) and this build.
std::optional<std::filesystem::path> mcp_server_program();

// A "wesk://" or "sorle://" link (scheme in any case) outside test builds.
bool is_openable_sibling_link(const AppState& state, std::string_view link);

// "Settings › AI", both words localized.
std::string ai_settings_place();

// The host a base address sends to, lower-cased and without brackets; none
// for a text that is no URL, a URL without a host, and the local hosts
// (localhost and names under .localhost, 127.x.y.z, ::1).
std::optional<std::string> remote_ai_host(std::string_view base_url);

// The host of the Anthropic API, to which the cloud and Claude Code
// backends send.
inline constexpr std::string_view anthropic_api_host = "api.anthropic.com";

// Whether sentence intents can run on the configured backend; the caller
// tells whether that backend is usable at all.
IntentAvailability intent_availability(const AppSettings& settings, bool backend_usable,
                                       std::string_view settings_place);

// The log view: the rows of the last 7 days in their order, at most 50,
// each payload that is JSON written again with two-space indentation.
inline constexpr std::size_t delivery_log_limit = 50;
std::vector<WebhookDeliveryEntry> recent_webhook_deliveries(std::span<const WebhookDeliveryEntry> rows,
                                                            brund::UtcTime now);

}  // namespace norv
