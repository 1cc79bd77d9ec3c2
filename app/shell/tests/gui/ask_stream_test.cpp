// Asking about a meeting in the front end as the program embeds it, in a
// real web view, answered through the program's own dispatcher by the real
// local runtime and engine with the tiny model: the answer streams into the
// page piece by piece before its end event, and leaving the question ends
// its stream, with nothing of it after.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "brund-json/json.h"
#include "commands/dispatch_fixture.h"
#include "meeting_rows.h"
#include "norv-app/state/snapshot.h"
#include "norv-web/asset_table.h"
#include "page_test_support.h"
#include "tiny_runtime.h"

namespace norv::shell::ask_stream {
namespace {

// The page's controls, driven as a user's clicks and typing arrive.
constexpr const char* ask_link = R"([...document.querySelectorAll("a, button")].find((b) =>
    b.textContent.trim().startsWith("Ask about this meeting")))";
constexpr const char* back_button = R"([...document.querySelectorAll("button")].find((b) =>
    b.textContent.includes("Back to the meeting")))";

class AskInTheShell : public ::testing::Test {
protected:
    AskInTheShell() {
        services_.state = app_.state;
        services_.services = std::make_shared<AppServices>(AppServicesHost{});
        services_.drops = std::make_shared<DropRegistry>();
        auto sessions = default_session_services(*app_.state);
        sessions->windows = std::make_shared<RecordingWindows>();
        set_session_services(*app_.state, sessions);
        // Every call goes to the dispatcher, answered as the program answers
        // it. A question's answer is also marked among the events, in the one
        // queue that keeps their order: what the page gets after the mark was
        // sent after the call ended.
        shell_.handler.hand_on([this, services = services_](std::string_view label, std::string_view command,
                                                            std::string_view args, Reply reply) {
            auto payload = brund::json::parse(args);
            std::optional<std::string> asked;
            if (command == "ask_streaming" && payload && payload->contains("requestId"))
                asked = (*payload)["requestId"].get<std::string>();
            CommandResponder responder(
                [this, asked, reply = std::move(reply)](CommandAnswer answer) mutable {
                    if (asked) {
                        brund::json::Value mark{{"settled", *asked}};
                        if (!answer) mark["error"] = answer.error();
                        (void)shell_.events.emit("test://settled", brund::json::dump(mark));
                    }
                    if (answer)
                        reply.value(std::move(*answer));
                    else
                        reply.error(std::move(answer.error()));
                },
                std::string(command));
            CommandInvocation invocation{std::string(command),
                                         payload ? std::move(*payload) : brund::json::Value(),
                                         std::string(label), std::move(responder)};
            if (!dispatch_command(services, std::move(invocation)))
                invocation.responder.answer(std::unexpected(unknown_command_text(command)));
        });
    }
    ~AskInTheShell() override {
        shell_.handler.hand_on(nullptr);
        services_ = {};
    }

    // Every norv://ask-stream event the page got, in order.
    std::vector<brund::json::Value> events(WebKitWebView* view) {
        auto parsed = brund::json::parse(shell_.js(view, "return window.__asks;"));
        std::vector<brund::json::Value> out;
        if (parsed && parsed->is_array()) {
            for (auto& event : *parsed) out.push_back(std::move(event));
        }
        return out;
    }

    // Types `question` into the ask view's field and sends it; gives the
    // request id the page sent it with.
    std::string ask(WebKitWebView* view, const std::string& question) {
        const int before = shell_.handler.count("ask_streaming");
        EXPECT_TRUE(shell_.wait([&] {
            return shell_.js(view, std::string("const link = ") + ask_link + R"(;
                link?.click();
                const field = document.querySelector("[data-testid=ask-view] input");
                if (!field) return false;
                field.focus();
                Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(field, )" +
                                       test::quoted(question) + R"();
                field.dispatchEvent(new Event("input", {bubbles: true}));
                field.form.requestSubmit();
                return true;)") == "true";
        })) << shell_.js(view, "return document.body.innerText;");
        EXPECT_TRUE(shell_.wait([&] { return shell_.handler.count("ask_streaming") == before + 1; }));
        auto args = brund::json::parse(shell_.handler.args_of("ask_streaming"));
        return args ? (*args)["requestId"].get<std::string>() : std::string();
    }

    test::Shell shell_{test::Shell::Gate::Test, &web::embedded_asset_table()};
    norv::test::TinyRuntime runtime_;
    norv::test::AppTestState app_{[this] {
        norv::test::AppTestOptions options = norv::test::through_runtime(runtime_);
        // Not owned: the shell outlives the state.
        options.sink = std::shared_ptr<EventSink>(std::shared_ptr<void>(), &shell_.events);
        return options;
    }()};
    CommandServices services_;
};

TEST_F(AskInTheShell, TheAnswerStreamsInOrderAndLeavingAQuestionEndsItsStream) {
    norv::test::MeetingRow stored;
    stored.title = "Budget review";
    stored.with_segment = true;
    const std::int64_t id = norv::test::store_meeting(app_.state->db, stored);
    refresh_meetings(*app_.state);

    WebKitWebView* view = shell_.open_loaded("main");
    const std::string key = std::to_string(id);
    const std::string row = "document.querySelector('[data-row-key=\"" + key + "\"]')";
    ASSERT_TRUE(shell_.wait([&] {
        shell_.js(view, R"(window.dispatchEvent(new KeyboardEvent("keydown", {key: "3", code: "Digit3",
            ctrlKey: true, bubbles: true})); return true;)");
        return shell_.js(view, "return " + row + " !== null;") == "true";
    })) << shell_.js(view, "return document.body.innerText;");
    shell_.js(view, row + ".click(); return true;");
    ASSERT_TRUE(shell_.wait([&] {
        return shell_.js(view, std::string("return ") + ask_link + " !== undefined;") == "true";
    })) << shell_.js(view, "return document.body.innerText;");
    // What the page's own subscription gets, heard beside it, with the marks
    // of the questions' answers.
    ASSERT_EQ(shell_.js(view, R"(window.__asks = [];
        const keep = (envelope) => window.__asks.push(envelope.payload);
        await window.__NORV__.listen("norv://ask-stream", keep);
        await window.__NORV__.listen("test://settled", keep);
        return true;)"),
              "true");

    const auto settled = [&](const std::string& request) {
        return [&, request] {
            for (const auto& event : events(view)) {
                if (event.contains("settled") && event["settled"] == request) return true;
            }
            return false;
        };
    };
    const auto text_of = [](const brund::json::Value& event, const char* key) {
        return event.contains(key) && event[key].is_string() ? event[key].get<std::string>()
                                                             : std::string("-");
    };

    // 1. A question left at once, while the runtime still starts: the page
    // cancels it, its call ends as cancelled.
    const std::string left = ask(view, "Who spoke first?");
    shell_.js(view, std::string(back_button) + ".click();");
    ASSERT_TRUE(shell_.wait([&] { return shell_.handler.count("cancel_ask") == 1; }));
    EXPECT_EQ(shell_.handler.args_of("cancel_ask"), R"({"requestId":")" + left + R"("})");
    ASSERT_TRUE(shell_.wait(settled(left))) << shell_.js(view, "return JSON.stringify(window.__asks);");
    const std::size_t left_ended = events(view).size();

    // 2. The next one in full: its pieces in the order the engine wrote them,
    // then the end event with the whole answer, which the page shows; its
    // call answers after them. Of the left one nothing comes after its end.
    const std::string asked = ask(view, "Who spoke?");
    ASSERT_NE(asked, left);
    ASSERT_TRUE(shell_.wait(settled(asked))) << shell_.js(view, "return JSON.stringify(window.__asks);");
    const auto all = events(view);
    ASSERT_GE(all.size(), left_ended);
    EXPECT_EQ(text_of(all[left_ended - 1], "settled"), left);
    EXPECT_EQ(text_of(all[left_ended - 1], "error"), "Cancelled.");
    std::vector<brund::json::Value> streamed;
    for (std::size_t i = left_ended; i < all.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NE(text_of(all[i], "requestId"), left) << brund::json::dump(all[i]);
        if (text_of(all[i], "requestId") == asked || text_of(all[i], "settled") == asked)
            streamed.push_back(all[i]);
    }
    ASSERT_GE(streamed.size(), 4u);
    std::string joined;
    for (std::size_t i = 0; i + 1 < streamed.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(streamed[i].contains("done") && streamed[i]["done"] == true, i + 2 == streamed.size());
        if (i + 2 < streamed.size()) joined += text_of(streamed[i], "delta");
    }
    EXPECT_EQ(joined, "Hello world.");
    const auto& end = streamed[streamed.size() - 2];
    EXPECT_TRUE(end.contains("answer") && end["answer"].is_object() &&
                text_of(end["answer"], "answer") == "Hello world.")
        << brund::json::dump(end);
    EXPECT_EQ(text_of(streamed.back(), "error"), "-");
    EXPECT_TRUE(shell_.wait([&] {
        return shell_.js(view,
                         "return document.querySelector('[data-testid=thread]')?.textContent.includes('Hello "
                         "world.') ?? false;") == "true";
    }));
}

}  // namespace
}  // namespace norv::shell::ask_stream
