// norv with its own front end and dispatcher, driven by a test: each line
// on standard input is a step {"window": label, "id": n, ...} for the page
// script beside the front end in that window; the script fetches its
// window's next step and reports the outcome through calls that carry a
// "drive" key, which this probe answers itself. Outcomes are written as
// "drive <label> <outcome>", and every other call as "call <label>
// <command>", on standard output; those calls go on to the dispatcher.
//
// With NORV_DRIVE_LOCAL_MODELS naming a file of lines "hub <url>",
// "runtime <program>" and "model <id> <sha256> <bytes> <file name>", the
// built-in models are those, downloaded from that server (repository
// "org/tiny-GGUF", revision "0123abcd") through that runtime program.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "brund-ai/local_catalog.h"
#include "brund-json/json.h"
#include "norv-app/shell/app_services.h"
#include "norv-program/norv_program.h"

namespace norv::web {
const EmbeddedAssetTable& drive_probe_pages();
}

namespace {

struct Steps {
    std::mutex mutex;
    std::map<std::string, std::deque<std::string>, std::less<>> waiting;  // by window label
};

void write_line(const std::string& line) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// The test's models; lives as long as the process, since the catalogue
// holds views of its texts.
struct LocalModels {
    std::string hub;
    std::filesystem::path runtime;
    std::deque<std::string> texts;
    std::vector<brund::ai::LocalModel> catalog;
};

std::shared_ptr<LocalModels> read_local_models(const char* path) {
    std::ifstream in(path);
    if (!in) return nullptr;
    auto models = std::make_shared<LocalModels>();
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        if (kind == "hub") {
            words >> models->hub;
        } else if (kind == "runtime") {
            std::string program;
            words >> program;
            models->runtime = program;
        } else if (kind == "model") {
            std::string id, digest, file;
            std::uint64_t bytes = 0;
            words >> id >> digest >> bytes >> file;
            const std::string_view kept_id = models->texts.emplace_back(id);
            models->catalog.push_back({kept_id, kept_id, "org/tiny-GGUF", "0123abcd",
                                       models->texts.emplace_back(file), models->texts.emplace_back(digest),
                                       "MIT", bytes});
        }
    }
    return models;
}

}  // namespace

int main(int argc, char** argv) {
    auto steps = std::make_shared<Steps>();
    // Read with read(2), not through stdio: the quit flushes every stdio
    // stream, which would wait for ever on a stdin locked by a blocked read.
    std::thread([steps] {
        std::string pending;
        char buffer[4096];
        for (ssize_t n = 0; (n = ::read(0, buffer, sizeof buffer)) > 0;) {
            pending.append(buffer, static_cast<std::size_t>(n));
            for (std::size_t end = 0; (end = pending.find('\n')) != std::string::npos;) {
                const std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                auto step = brund::json::parse(line);
                if (!step || !step->is_object() || !step->contains("window")) continue;
                const std::string window = (*step)["window"].get<std::string>();
                std::lock_guard lock(steps->mutex);
                steps->waiting[window].push_back(brund::json::dump(*step));
            }
        }
    }).detach();

    norv::NorvProgramOptions options;
    options.pages = &norv::web::drive_probe_pages();
    if (const char* file = std::getenv("NORV_DRIVE_LOCAL_MODELS")) {
        auto models = read_local_models(file);
        if (!models) {
            std::fprintf(stderr, "drive probe: cannot read %s\n", file);
            return 2;
        }
        options.change_host = [models](norv::AppServicesHost& host) {
            host.local_models.catalog = models->catalog;
            host.local_models.downloads.hub = models->hub;
            host.local_models.locate_runtime = [models](const brund::Env& env)
                -> std::expected<brund::ai::LocalRuntimeLocation, brund::ai::AiError> {
                auto root = brund::ai::local_ai_root(env);
                if (!root) return std::unexpected(std::move(root.error()));
                return brund::ai::LocalRuntimeLocation{*root, models->runtime, models->runtime, "norv"};
            };
        };
    }
    options.wrap_command_handler = [steps](norv::shell::CommandHandler own) -> norv::shell::CommandHandler {
        return [steps, own = std::move(own)](std::string_view label, std::string_view command,
                                             std::string_view args, norv::shell::Reply reply) {
            if (command == "get_snapshot") {
                auto parsed = brund::json::parse(args);
                if (parsed && parsed->is_object() && parsed->contains("drive")) {
                    if ((*parsed)["drive"] == "done") {
                        write_line("drive " + std::string(label) + " " +
                                   brund::json::dump((*parsed)["outcome"]));
                        reply.value("null");
                        return;
                    }
                    std::string next = "null";
                    {
                        std::lock_guard lock(steps->mutex);
                        auto found = steps->waiting.find(label);
                        if (found != steps->waiting.end() && !found->second.empty()) {
                            next = std::move(found->second.front());
                            found->second.pop_front();
                        }
                    }
                    reply.value(next);
                    return;
                }
            }
            write_line("call " + std::string(label) + " " + std::string(command));
            own(label, command, args, std::move(reply));
        };
    };
    return norv::run_norv(argc, argv, std::move(options));
}
