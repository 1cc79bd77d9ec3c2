// The drive probe's pages, step by step: a step goes to the probe's standard
// input for one window, and its outcome comes back on its standard output,
// among the commands the pages call.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brund-json/json.h"
#include "brund-support/spawn.h"
#include "brund-test/wait.h"

namespace norv::test {

// Drives pages by writing JSON steps to the child's input and collecting the lines it writes back.
// A step gets a fresh id, and step() then keeps calling read_some() until an outcome with that id
// turns up or the time runs out. read_some() sorts lines into outcomes_ and calls_, so calls are
// recorded only while a step is waiting, and called() merely looks up what earlier steps have
// read. The child is held by reference and must outlive the driver.
class PageDriver {
public:
    // `every`: how often a waiting step reads its page again; without it the
    // script's own pace.
    explicit PageDriver(brund::Child& probe, std::optional<std::chrono::milliseconds> every = std::nullopt)
        : probe_(probe), every_(every) {}

    // The step's value, or nothing (with the page's reason) when it failed or
    // no outcome came within `limit`.
    std::optional<std::string> step(const std::string& window, brund::json::Value step,
                                    std::chrono::milliseconds limit = std::chrono::milliseconds(60000)) {
        const int id = ++last_id_;
        step["window"] = window;
        step["id"] = id;
        // The page is told the limit itself, while the wait below lasts 30 seconds longer, so an
        // outcome sent right at the limit can still arrive. With the default of 60000 ms the wait
        // ends after 90 seconds.
        step["within"] = limit.count();
        if (every_) step["every"] = every_->count();
        const std::string line = brund::json::dump(step) + "\n";
        // A partial write counts as a failure too, since the probe acts only on whole lines.
        if (::write(probe_.input().get(), line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
            last_error_ = "the probe takes no more steps";
            return std::nullopt;
        }
        std::optional<brund::json::Value> outcome;
        const bool came = brund::test::wait_until(
            [&] {
                read_some(std::chrono::milliseconds(50));
                for (auto it = outcomes_.begin(); it != outcomes_.end(); ++it) {
                    // Outcomes are matched by id, not by arrival: a late one from a step that
                    // already timed out stays in the list and is not taken for this step's.
                    if ((*it)["id"] == id) {
                        outcome = std::move(*it);
                        outcomes_.erase(it);
                        return true;
                    }
                }
                return false;
            },
            limit + std::chrono::seconds(30));
        if (!came) {
            last_error_ = "no outcome from the " + window + " window; the calls seen:";
            for (const auto& [call, at] : calls_) last_error_ += " " + call + ";";
            return std::nullopt;
        }
        if (outcome->contains("error")) {
            last_error_ = brund::json::dump(*outcome);
            return std::nullopt;
        }
        const auto& value = (*outcome)["value"];
        // A string comes back without its JSON quotes, other values as JSON text: "ok" gives ok,
        // and 3 gives 3.
        return value.is_string() ? value.get<std::string>() : brund::json::dump(value);
    }

    const std::string& last_error() const { return last_error_; }
    // When the window's call of `command` was last seen, if ever.
    std::optional<std::chrono::steady_clock::time_point> called(const std::string& call) const {
        auto found = calls_.find(call);
        if (found == calls_.end()) return std::nullopt;
        return found->second;
    }

private:
    void read_some(std::chrono::milliseconds limit) {
        pollfd ready{probe_.output().get(), POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(limit.count())) <= 0) return;
        char buffer[8192];
        const ssize_t n = ::read(probe_.output().get(), buffer, sizeof buffer);
        if (n <= 0) return;
        pending_.append(buffer, static_cast<std::size_t>(n));
        // One read may end in the middle of a line; the rest stays in pending_ until a later read
        // brings its newline.
        for (std::size_t end = 0; (end = pending_.find('\n')) != std::string::npos;
             pending_.erase(0, end + 1)) {
            const std::string line = pending_.substr(0, end);
            if (line.starts_with("call ")) {
                // The key is the label and the command together, so "call main get_snapshot" is
                // stored under "main get_snapshot". A repeated call overwrites the time, which is
                // when the line was read here.
                calls_[line.substr(5)] = std::chrono::steady_clock::now();
            } else if (line.starts_with("drive ")) {
                // The search starts after "drive ", so it finds the space that ends the label;
                // this relies on labels without spaces. In "drive main {...}" it is at 10 and the
                // JSON starts at 11.
                const auto space = line.find(' ', 6);
                if (space == std::string::npos) continue;
                if (auto parsed = brund::json::parse(std::string_view(line).substr(space + 1)))
                    outcomes_.push_back(std::move(*parsed));
            }
        }
    }

    brund::Child& probe_;
    std::optional<std::chrono::milliseconds> every_;
    int last_id_ = 0;
    std::string pending_;
    std::string last_error_;
    std::vector<brund::json::Value> outcomes_;
    std::map<std::string, std::chrono::steady_clock::time_point> calls_;
};

inline brund::json::Value click(const std::string& text) {
    return {{"op", "click"}, {"text", text}};
}
inline brund::json::Value shows(std::vector<std::string> parts) {
    brund::json::Value holds = brund::json::Value::array();
    for (auto& part : parts) holds.push_back(std::move(part));
    return {{"op", "text"}, {"holds", holds}};
}

}  // namespace norv::test
