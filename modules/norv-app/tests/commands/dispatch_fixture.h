// Calls of the pages' commands through the dispatcher, as the window shell
// makes them, over a test state, and what each call was answered.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "../app_test_state.h"
#include "brund-json/json.h"
#include "brund-test/wait.h"
#include "norv-app/commands/dispatch.h"
#include "norv-app/shell/app_services.h"
#include "norv-app/shell/file_drops.h"
#include "norv-app/state/session_services.h"

namespace norv::test {

// Every answer a call got, so a test sees a second one too.
struct Answers {
    std::mutex mutex;
    std::vector<CommandAnswer> got;

    std::size_t count() {
        std::lock_guard lock(mutex);
        return got.size();
    }
    CommandAnswer first() {
        std::lock_guard lock(mutex);
        return got.front();
    }
};

struct Call {
    std::shared_ptr<Answers> answers = std::make_shared<Answers>();
    bool handled = false;
    // Whether the invocation still held its unanswered responder after the dispatch.
    bool left_pending = false;

    // Waits for the one answer; a second one within the wait fails the test too.
    CommandAnswer answer() {
        EXPECT_TRUE(brund::test::wait_until([&] { return answers->count() >= 1; }));
        EXPECT_EQ(answers->count(), 1u);
        return answers->count() ? answers->first() : CommandAnswer(std::unexpected("no answer"));
    }
};

inline CommandInvocation invocation(std::string command, InvocationPayload payload,
                                    std::optional<std::string> window,
                                    const std::shared_ptr<Answers>& answers) {
    CommandResponder responder(
        [answers](CommandAnswer answer) {
            std::lock_guard lock(answers->mutex);
            answers->got.push_back(std::move(answer));
        },
        command);
    return {std::move(command), std::move(payload), std::move(window), std::move(responder)};
}

// The error text, or "" for a success.
inline std::string error_of(const CommandAnswer& answer) {
    return answer ? std::string() : answer.error();
}

inline brund::json::Value parsed(const char* text) {
    auto value = brund::json::parse(text);
    EXPECT_TRUE(value) << text;
    return value.value_or(brund::json::Value());
}

inline InvocationPayload json(const char* text) {
    auto value = brund::json::parse(text);
    EXPECT_TRUE(value) << text;
    return value.value_or(brund::json::Value());
}

class Dispatch : public ::testing::Test {
protected:
    explicit Dispatch(AppTestOptions options = {}) : app(std::move(options)) {
        services.state = app.state;
        services.services = std::make_shared<AppServices>(AppServicesHost{});
        services.drops = std::make_shared<DropRegistry>();
        auto sessions = default_session_services(*app.state);
        sessions->windows = windows;
        set_session_services(*app.state, sessions);
    }
    // Threads that commands started hold the state for a while; it must go
    // before the runtime it runs on.
    ~Dispatch() override {
        services = {};
        EXPECT_TRUE(brund::test::wait_until([&] { return app.state.use_count() == 1; }));
    }

    Call call(std::string command, InvocationPayload payload = json("{}"),
              std::optional<std::string> window = "main") {
        return call_with(services, std::move(command), std::move(payload), std::move(window));
    }
    static Call call_with(const CommandServices& with, std::string command, InvocationPayload payload,
                          std::optional<std::string> window = "main") {
        Call c;
        auto invoked = invocation(std::move(command), std::move(payload), std::move(window), c.answers);
        c.handled = dispatch_command(with, std::move(invoked));
        c.left_pending = invoked.responder.pending();
        return c;
    }
    // The answer of a call that must succeed, parsed.
    brund::json::Value value_of(std::string command, InvocationPayload payload = json("{}")) {
        auto answered = call(std::move(command), std::move(payload)).answer();
        EXPECT_TRUE(answered) << answered.error();
        auto parsed = brund::json::parse(answered.value_or("null"));
        EXPECT_TRUE(parsed);
        return parsed.value_or(brund::json::Value());
    }

    test::AppTestState app;
    std::shared_ptr<RecordingWindows> windows = std::make_shared<RecordingWindows>();
    CommandServices services;
};

inline std::string missing(std::string_view key, std::string_view command) {
    return fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", key, command,
                       command, key);
}

}  // namespace norv::test
