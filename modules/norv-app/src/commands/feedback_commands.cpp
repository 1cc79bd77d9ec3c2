// A feedback report sent to the maker's feedback service, with an excerpt
// of the recent log files when the user asks for it. The excerpt never
// holds the home folder's path, and the report carries no secret: only what
// the user wrote, the page's system summary and the program's version.
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "brund-http/client.h"
#include "brund-json/json.h"
#include "brund-support/feedback_logs.h"
#include "command_call.h"
#include "norv-app/shell/command_rules.h"
#include "norv-app/shell/diagnostics_bundle.h"
#include "norv-app/state/app_state.h"
#include "norv-core/diagnostics.h"

namespace norv::commands {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds feedback_timeout{20};

// HOME when set and not empty, else the account's home folder; none when
// neither is known.
std::optional<std::string> home_folder_text(const brund::Env& env) {
    if (auto home = env.non_empty("HOME")) return std::string(*home);
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_dir || !*found->pw_dir)
        return std::nullopt;
    return std::string(found->pw_dir);
}

// Status code of the service's answer, or the client's error text.
std::expected<long, std::string> post_feedback(const MakerEndpoints& maker, std::string body) {
    brund::http::ClientOptions options;
    options.trusted_ca_file = maker.trusted_ca_file;
    options.redirects = brund::http::Redirects::Refuse;
    auto client = brund::http::Client::create(std::move(options));
    if (!client) return std::unexpected(client.error().message());
    brund::http::Request request;
    request.url = maker.feedback_url;
    request.method = "POST";
    request.headers = {"Content-Type: application/json"};
    request.body = std::move(body);
    request.timeout = feedback_timeout;
    // The answer's body is not read.
    auto response = client->send(
        request, [](const brund::http::ResponseHead&) { return false; },
        [](std::string_view) { return true; });
    if (!response) return std::unexpected(response.error().message());
    return response->status;
}

}  // namespace

brund::Task<CommandAnswer> send_feedback(CommandCall call) {
    const std::shared_ptr<AppState> state = call.state;
    const std::string kind = call.arg<std::string>("kind");
    std::optional<std::string> logs;
    if (call.arg<bool>("includeLogs")) {
        auto collecting = [logs_dir = state->folders.data_dir / "logs", home = home_folder_text(state->env),
                           now = state->env.now()] {
            return brund::collect_feedback_logs(logs_dir, home, now);
        };
        auto collected = co_await brund::spawn_blocking(std::move(collecting));
        if (!collected) co_return std::unexpected(collected.error().description());
        logs = std::move(*collected);
    }
    auto view = [](const std::string* text) {
        return text ? std::optional<std::string_view>(*text) : std::nullopt;
    };
    auto report = build_feedback_report(NORV_VERSION, kind, call.arg<std::string>("message"),
                                        view(call.args.find<std::string>("email")),
                                        view(call.args.find<std::string>("system")),
                                        logs ? std::optional<std::string_view>(*logs) : std::nullopt);
    if (!report) co_return std::unexpected(std::move(report.error()));
    auto body = write_feedback_report(*report);
    if (!body) co_return std::unexpected(std::move(body.error()));
    auto sending = [maker = state->maker, text = std::move(*body)]() mutable {
        return post_feedback(maker, std::move(text));
    };
    auto sent = co_await brund::spawn_blocking(std::move(sending));
    if (!sent) co_return std::unexpected(sent.error().description());
    std::string failure;
    if (!*sent) {
        failure = "feedback not sent: " + sent->error();
    } else if (**sent < 200 || **sent > 299) {
        failure = "feedback not sent: HTTP " + std::to_string(**sent);
    } else {
        state->log_info("feedback sent (" + kind + ")");
        co_return null_answer();
    }
    state->log_warn(failure);
    co_return std::unexpected(std::move(failure));
}

}  // namespace norv::commands
