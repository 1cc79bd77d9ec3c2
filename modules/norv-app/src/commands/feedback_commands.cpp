// A feedback report sent to the maker's feedback service, with an excerpt
// of the recent log files when the user asks for it. The excerpt never
// holds the home folder's path, and the report carries no secret: only what
// the user wrote, the page's system summary and the program's version.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "brund-http/client.h"
#include "brund-json/json.h"
#include "brund-support/text.h"
#include "command_call.h"
#include "norv-app/shell/command_rules.h"
#include "norv-app/shell/diagnostics_bundle.h"
#include "norv-app/state/app_state.h"
#include "norv-core/diagnostics.h"

namespace norv::commands {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t feedback_log_age_seconds = 7 * 24 * 3600;
constexpr std::size_t feedback_log_budget = 512'000;
constexpr std::size_t feedback_log_rest = 200;
constexpr std::chrono::seconds feedback_timeout{20};

std::optional<std::string> read_whole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return std::move(text).str();
}

struct LogFile {
    fs::path path;
    std::int64_t modified = 0;
};

// The log files changed in the last seven days, newest first, each behind
// a heading with its name; at most the budget in all. A file that does not
// fit whole gives its end, from the first line that starts inside what fits.
std::string feedback_log_excerpt(const fs::path& logs, const std::string& home, brund::UtcTime now) {
    std::vector<LogFile> files;
    std::error_code error;
    for (fs::directory_iterator it(logs, error), end; !error && it != end; it.increment(error)) {
        struct stat info {};
        if (::lstat(it->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        if (now.seconds - info.st_mtim.tv_sec > feedback_log_age_seconds) continue;
        files.push_back({it->path(), static_cast<std::int64_t>(info.st_mtim.tv_sec)});
    }
    std::ranges::sort(files, [](const LogFile& a, const LogFile& b) {
        if (a.modified != b.modified) return a.modified > b.modified;
        return a.path.filename() < b.path.filename();
    });
    std::string excerpt;
    std::size_t left = feedback_log_budget;
    for (const LogFile& file : files) {
        if (left < feedback_log_rest) break;
        auto text = read_whole(file.path);
        if (!text) continue;
        std::string body = mask_home_folder(std::move(*text), home);
        const std::string heading = "===== " + file.path.filename().string() + " =====\n";
        if (heading.size() >= left) break;
        const std::size_t room = left - heading.size();
        if (body.size() > room) {
            const std::size_t line = body.find('\n', body.size() - room);
            if (line == std::string::npos) continue;
            body.erase(0, line + 1);
        }
        excerpt += heading;
        excerpt += body;
        left -= heading.size() + body.size();
    }
    return excerpt;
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
        const std::string home(state->env.variable("HOME").value_or(""));
        auto collecting = [logs_dir = state->folders.data_dir / "logs", home, now = state->env.now()] {
            return feedback_log_excerpt(logs_dir, home, now);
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
