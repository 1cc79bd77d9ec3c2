/*
 * Holds decisions behind commands as functions that mostly take their inputs as arguments:
 * checking feedback, finding the MCP server program, judging links and AI hosts, and choosing
 * which webhook deliveries to show. Host detection feeds intent_availability, which reports a
 * backend at a remote host as Cloud and names that host. The process itself is consulted only by
 * the mcp_server_program overload without arguments, which passes its own path and build kind to
 * the other one.
 */
#include "norv-app/shell/command_rules.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <system_error>

#include "brund-json/json.h"
#include "brund-support/text.h"
#include "brund-support/url.h"
#include "norv-app/shell/run_variant.h"
#include "norv-app/state/localize.h"
#include "norv-app/state/test_build.h"

namespace norv {

namespace fs = std::filesystem;

namespace command_rules {

std::optional<std::string> trimmed_or_none(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    const std::string_view trimmed = brund::trim(*text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// Tests the shape only: three dots and otherwise nothing but digits. The size of each number is
// not looked at.
bool is_dotted_ipv4(std::string_view host) {
    return std::ranges::count(host, '.') == 3 &&
           std::ranges::all_of(host, [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
}

}  // namespace command_rules

namespace cr = command_rules;

// An unknown kind is reported before an empty message, so with both wrong the caller sees the kind
// error. Blank optional fields become absent rather than empty strings.
std::expected<FeedbackReport, std::string> build_feedback_report(std::string version, std::string_view kind,
                                                                 std::string_view message,
                                                                 std::optional<std::string_view> email,
                                                                 std::optional<std::string_view> system,
                                                                 std::optional<std::string_view> logs) {
    FeedbackReport report;
    if (kind == "bug") {
        report.kind = FeedbackKind::Bug;
    } else if (kind == "idea") {
        report.kind = FeedbackKind::Idea;
    } else if (kind == "other") {
        report.kind = FeedbackKind::Other;
    } else {
        return std::unexpected(fmt::format("Unknown feedback kind: {}", kind));
    }
    const std::string_view text = brund::trim(message);
    if (text.empty()) return std::unexpected(std::string("Write a message first."));
    report.version = std::move(version);
    report.message = std::string(text);
    report.email = cr::trimmed_or_none(email);
    report.system = cr::trimmed_or_none(system);
    // Logs are trimmed only to see whether they are blank; the text itself is kept with its
    // leading and trailing whitespace.
    if (logs && !brund::trim(*logs).empty()) report.logs = std::string(*logs);
    return report;
}

BuildKind current_build_kind() {
#ifdef NDEBUG
    return BuildKind::Installed;
#else
    return BuildKind::Development;
#endif
}

// The first existing regular file wins, and the folder of the executable is tried first. A
// development program in build/debug tries build/debug/brund-mcp, then
// build/debug/../release/brund-mcp, then the debug one; the ".." stays in the returned path.
std::optional<fs::path> mcp_server_program(const fs::path& executable, BuildKind kind) {
    const fs::path folder = executable.parent_path();
    if (folder.empty()) return std::nullopt;
    std::vector<fs::path> candidates = {folder / "brund-mcp"};
    // The build trees only: an installed program must never pick up another
    // brund-mcp from a folder near it and register that with AI clients.
    if (kind == BuildKind::Development) {
        candidates.push_back(folder / ".." / "release" / "brund-mcp");
        candidates.push_back(folder / ".." / "debug" / "brund-mcp");
    }
    for (const fs::path& candidate : candidates) {
        std::error_code ec;
        // The error_code form does not throw: a candidate that cannot be examined counts as
        // missing and the search goes on.
        if (fs::is_regular_file(candidate, ec)) return candidate;
    }
    return std::nullopt;
}

std::optional<fs::path> mcp_server_program() {
    std::error_code ec;
    const fs::path executable = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return mcp_server_program(executable, current_build_kind());
}

bool is_openable_sibling_link(const AppState& state, std::string_view link) {
    const std::string lowered = brund::ascii_lower(link);
    if (!lowered.starts_with("wesk://") && !lowered.starts_with("sorle://")) return false;
    return !refuse_in_test_build(state, side_effect::wesk_hand_off);
}

std::string ai_settings_place() {
    return fmt::format("{} \u203a {}", localize("Settings"), localize("AI"));
}

// Returns the lowercase host, or nothing when the address stays on this machine or no host can be
// read from it. Brackets are stripped first so that "[::1]" compares equal to "::1".
std::optional<std::string> remote_ai_host(std::string_view base_url) {
    auto url = brund::parse_url(brund::trim(base_url));
    if (!url || url->host.empty()) return std::nullopt;
    std::string_view host = url->host;
    while (host.starts_with('[')) host.remove_prefix(1);
    while (host.ends_with(']')) host.remove_suffix(1);
    const std::string lowered = brund::ascii_lower(host);
    if (lowered == "localhost" || lowered.ends_with(".localhost") || lowered == "::1") return std::nullopt;
    // The digits test keeps a name such as 127.example.com remote although it starts with "127.".
    if (cr::is_dotted_ipv4(lowered) && lowered.starts_with("127.")) return std::nullopt;
    return lowered;
}

IntentAvailability intent_availability(const AppSettings& settings, bool backend_usable,
                                       std::string_view settings_place) {
    IntentAvailability availability;
    // Checked before backend_usable, so that Codex always gets its specific reason.
    if (settings.backend == AiBackendKind::CodexCli) {
        availability.state = IntentState::NeedsModel;
        availability.reason = localize("The Codex backend can only summarize");
        availability.settings = std::string(settings_place);
        return availability;
    }
    if (!backend_usable) {
        availability.state = IntentState::NeedsModel;
        availability.settings = std::string(settings_place);
        return availability;
    }
    // Even the Local backend becomes Cloud when its base URL points to another machine.
    auto remote = [&](const std::string& base_url) {
        availability.host = remote_ai_host(base_url);
        availability.state = availability.host ? IntentState::Cloud : IntentState::Ready;
    };
    switch (settings.backend) {
        case AiBackendKind::Local:
            remote(settings.ollama_base_url);
            break;
        case AiBackendKind::OpenAiCompatible:
            remote(settings.open_ai_compatible_base_url);
            break;
        case AiBackendKind::Integrated:
            availability.state = IntentState::Ready;
            break;
        case AiBackendKind::Cloud:
        case AiBackendKind::ClaudeCode:
        case AiBackendKind::CodexCli:
            availability.state = IntentState::Cloud;
            availability.host = std::string(anthropic_api_host);
            break;
    }
    return availability;
}

// Keeps the order of the rows and stops at the limit, so the caller's order decides which ones are
// shown.
std::vector<WebhookDeliveryEntry> recent_webhook_deliveries(std::span<const WebhookDeliveryEntry> rows,
                                                            brund::UtcTime now) {
    // Seven days are 604,800 seconds; a row exactly that old is still kept.
    const brund::UtcTime cut_off{now.seconds - 7 * 86'400, now.nanos};
    std::vector<WebhookDeliveryEntry> shown;
    for (const WebhookDeliveryEntry& row : rows) {
        if (shown.size() == delivery_log_limit) break;
        if (row.created_at < cut_off) continue;
        WebhookDeliveryEntry entry = row;
        // A payload that does not parse, or cannot be written back, is shown as it was stored.
        if (auto parsed = brund::json::parse(row.payload)) {
            if (auto pretty = write_pretty_json(*parsed)) entry.payload = std::move(*pretty);
        }
        shown.push_back(std::move(entry));
    }
    return shown;
}

}  // namespace norv
