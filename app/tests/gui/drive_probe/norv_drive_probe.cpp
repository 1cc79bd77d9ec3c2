// norv with its own front end and dispatcher, driven by a test: each line
// on standard input is a step {"window": label, "id": n, ...} for the page
// script beside the front end in that window; the script fetches its
// window's next step and reports the outcome through calls that carry a
// "drive" key, which this probe answers itself. Outcomes are written as
// "drive <label> <outcome>", and every other call as "call <label>
// <command>", on standard output; those calls go on to the dispatcher.
#include <unistd.h>

#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "brund-json/json.h"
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
