/*
 * Tests listing, confirming and invoking registered actions against a real store in a temporary
 * folder. The fixture writes registry rows through its own open store, while the functions under
 * test get the environment and the folder, so both sides meet in the stored data. The user's
 * consent is played by a callback that counts and keeps the question. With nobody running the
 * queue, an accepted request is answered as pending once the short waits run out; the last test
 * adds a thread that plays the owning app.
 */
#include "brund-mcp/action_tools.h"

#include <gtest/gtest.h>

#include <thread>

#include "brund-graph/actions.h"
#include "brund-graph/change_bus.h"
#include "brund-graph/reader.h"
#include "brund-graph/store.h"
#include "brund-test/log_capture.h"
#include "brund-test/temp_dir.h"

namespace brund::mcp {
namespace {

using namespace std::chrono_literals;
using brund::test::TempDir;
using graph::RegisteredAction;
using json::Value;

// Member order matters: core is opened from log and dir, so both must be declared before it, and
// core is closed before they go.
struct Actions : ::testing::Test {
    TempDir dir;
    brund::test::EnvLog log;
    graph::CoreStore core = graph::CoreStore::open(log.env, dir.path()).value();
    int asked = 0;
    std::string question;

    // The dispatch text comes before the schema here, but RegisteredAction takes the schema first.
    // Both are plain strings, so a mix-up would compile.
    void add(std::string id, SuiteApp app, std::string dispatch, std::string schema = "{}",
             std::string title = "T") {
        ASSERT_TRUE(graph::action_registry_upsert(
            core, 1s,
            {RegisteredAction{
                std::move(id), app, std::move(title), std::move(schema), std::move(dispatch), {1, 0}}}));
    }
    // An empty answer leaves ask unset, which stands for a client that cannot ask at all. That
    // differs from Consent::NoAnswer, where the question is put but brings no usable reply. The
    // 300ms waits keep tests short when no owner runs the request.
    ActionCallContext context(std::optional<Consent> answer) {
        ActionCallContext c{log.env, dir.path(), true, {}, 300ms, 300ms};
        if (answer) {
            c.ask = [this, answer](const std::string& message) {
                ++asked;
                question = message;
                return *answer;
            };
        }
        return c;
    }
    // Expects the call itself to succeed, since refusals also arrive as an ActionAnswer with
    // is_error set. After a failed call the fallback text "null" still parses, so the helpers can
    // go on.
    ActionAnswer answer(std::optional<Consent> consent, std::string_view id, std::string_view params) {
        auto answered = mcp_invoke_action(context(consent), id, params);
        EXPECT_TRUE(answered) << answered.error().message();
        return answered.value_or(ActionAnswer{"null", true});
    }
    // The outcome object of a dispatched request.
    Value invoke(std::optional<Consent> consent, std::string_view id, std::string_view params = "{}") {
        const auto answered = answer(consent, id, params);
        EXPECT_FALSE(answered.is_error) << answered.text;
        return json::parse(answered.text).value_or(Value());
    }
    // A refusal's text, an error result.
    std::string refused(std::optional<Consent> consent, std::string_view id, std::string_view params = "{}") {
        const auto answered = answer(consent, id, params);
        EXPECT_TRUE(answered.is_error) << answered.text;
        return answered.text;
    }
};

TEST_F(Actions, ListShowsDeclaredFlagsAndFiltersByExactAppName) {
    add("quav.call", SuiteApp::Quav, R"({"userOnly":true,"title":{"de":" Anrufen "}})",
        R"({"description":"Calls"})");
    // Two malformed rows in one: "safe" counts only as a boolean, and a schema that does not parse
    // is left out of the listing. The row itself is still listed, with its id, app and title.
    add("wesk.log", SuiteApp::Wesk, R"({"safe":"yes"})", "not json");
    add("wesk.list", SuiteApp::Wesk, R"({"safe":true})", "[]");
    auto list = [&](std::optional<std::string> app) {
        return json::parse(mcp_list_actions(log.env, dir.path(), app).value()).value();
    };
    const Value quav = list("quav");
    ASSERT_EQ(quav.size(), 1u);
    EXPECT_EQ(
        quav[0],
        (Value{{"actionId", "quav.call"},
               {"app", "quav"},
               {"description", "Calls"},
               {"mcpInvocable", false},
               {"paramSchema", Value{{"description", "Calls"}}},
               {"title", "T"},
               {"titles", Value{{"de", "Anrufen"}}},
               {"userOnly", "only the user can start this in the brund apps; invoke_action refuses it"}}));
    // App names match exactly, so "Wesk" names no app; it then filters nothing and gives all three
    // rows, as no filter does.
    EXPECT_EQ(list("Wesk").size(), 3u);
    EXPECT_EQ(list(std::nullopt).size(), 3u);
    const Value wesk = list("wesk");
    // wesk.list comes before wesk.log although it was added later, so the rows do not follow the
    // order of insertion. The array schema "[]" parses and is passed on as it is.
    EXPECT_EQ(wesk[0], (Value{{"actionId", "wesk.list"},
                              {"app", "wesk"},
                              {"paramSchema", Value::array()},
                              {"safe", true},
                              {"title", "T"}}));
    EXPECT_EQ(wesk[1], (Value{{"actionId", "wesk.log"}, {"app", "wesk"}, {"title", "T"}}));
}

TEST_F(Actions, RefusalsComeInTheirOrderAndQueueNothing) {
    add("quav.call", SuiteApp::Quav, R"({"userOnly":true})", R"({"required":["who"]})");
    // The number in "required" is no parameter name and is skipped, so the first one that can be
    // reported missing is projectName.
    add("wesk.log", SuiteApp::Wesk, R"({"readOnly":true})", R"({"required":[1,"projectName","hours"]})");
    EXPECT_EQ(refused(Consent::Allowed, "Wesk.log"), "unknown action: Wesk.log (not in registry)");
    // The required "who" is given here, so only the userOnly flag can be the cause of the refusal.
    EXPECT_TRUE(refused(Consent::Allowed, "quav.call", R"({"who":"x"})")
                    .starts_with("quav.call can only be started by the user in the brund apps"));
    // Params that are an array hold no named parameter, so the first required name is reported. In
    // the next call a null projectName counts as given, and the complaint moves on to hours.
    EXPECT_EQ(refused(Consent::Allowed, "wesk.log", "[]"),
              "missing required param 'projectName' for wesk.log");
    EXPECT_EQ(refused(Consent::Allowed, "wesk.log", R"({"projectName":null})"),
              "missing required param 'hours' for wesk.log");
    // Consent was Allowed in each call above, yet the user was not asked once: these refusals come
    // before the question.
    EXPECT_EQ(asked, 0);
    // A schema that cannot be read, or whose "required" is no array, demands nothing.
    EXPECT_EQ(action_params_missing("{}", "not json"), std::nullopt);
    EXPECT_EQ(action_params_missing("{}", R"({"required":"x"})"), std::nullopt);
}

TEST_F(Actions, ConsentDecidesAndOnlyARealDeclineRefuses) {
    add("sorle.send", SuiteApp::Sorle, R"({"title":{"en":"Send invoice"}})");
    // confirmsInApp gives this action a second place to ask the user, which sorle.send lacks. That
    // is why the missing reply below leaves this one queued, while sorle.send is refused when the
    // client cannot ask.
    add("norv.export", SuiteApp::Norv, R"({"confirmsInApp":true})");
    add("wesk.read", SuiteApp::Wesk, R"({"readOnly":true})");

    EXPECT_EQ(refused(Consent::Declined, "sorle.send"),
              "The user declined sorle.send; nothing was done. Do not retry it.");
    EXPECT_EQ(refused(std::nullopt, "sorle.send"),
              "sorle.send changes data in sorle, so it needs the user's confirmation, but this AI client "
              "cannot ask "
              "them (no MCP elicitation) and sorle cannot ask in its own window. Nothing was done. Tell the "
              "user they "
              "can run it themselves in sorle or its Ctrl/Cmd+K palette.");
    // No usable answer is no decline: the in-app confirmation still applies.
    const Value in_app = invoke(Consent::NoAnswer, "norv.export");
    EXPECT_EQ(in_app["state"], "pending");
    EXPECT_EQ(in_app["queued"], true);
    EXPECT_EQ(
        in_app["note"],
        "norv asks the user to confirm this action in its own window; it runs only if they allow it there "
        "within 2 minutes. Tell the user to confirm it in norv; do not invoke it again.");

    // The earlier calls have raised the counter. Starting from 0 shows that the readOnly action is
    // queued without a question, even though the callback would have declined.
    asked = 0;
    const Value read_only = invoke(Consent::Declined, "wesk.read");
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(read_only["queued"], true);
    EXPECT_EQ(read_only["state"], "pending");

    const Value allowed = invoke(Consent::Allowed, "sorle.send", R"({"to":"a@b"})");
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(allowed["state"], "pending");
    // The English title from the dispatch text is shown, not the row's title "T", and each
    // parameter gets its own line.
    EXPECT_EQ(
        question,
        "An AI assistant wants to run this sorle action:\nSend invoice (sorle.send)\nto: a@b\nAllow it?");
}

TEST_F(Actions, ConfirmationShowsEveryParameterCutVisibly) {
    const RegisteredAction row{"wesk.log", SuiteApp::Wesk, "Log time", "{}", "{}", {1, 0}};
    std::string params = "{";
    for (int i = 0; i < 20; ++i) params += "\"k" + std::to_string(100 + i) + "\":" + std::to_string(i) + ",";
    // Adds a 301-character string with a line break in the middle and a key that holds a control
    // character, both JSON-escaped so that the params still parse.
    params += "\"long\":\"" + std::string(150, 'a') + "\\n" + std::string(150, 'b') +
              "\",\"we\\u0007ird\":[1,\"x\"]}";
    const std::string message = action_confirmation_message(row, params);
    // GCC 12 at -O3 takes the text put before a string for an overlapping copy: a false positive.
#ifndef __clang__
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
    for (int i = 0; i < 20; ++i)
        EXPECT_NE(message.find("k" + std::to_string(100 + i) + ": " + std::to_string(i)), std::string::npos);
#ifndef __clang__
#pragma GCC diagnostic pop
#endif
    // The line break is dropped before the cut: 150 a's and 50 b's make the 200 characters kept,
    // and the ellipsis stands for the other 100 b's.
    EXPECT_NE(message.find("long: " + std::string(150, 'a') + std::string(50, 'b') + "\u2026\n"),
              std::string::npos);
    // The control character is gone from the key, and a value that is no string is shown as
    // compact JSON.
    EXPECT_NE(message.find("weird: [1,\"x\"]\n"), std::string::npos) << message;
    EXPECT_TRUE(message.starts_with("An AI assistant wants to run this Wesk action:\nLog time (wesk.log)\n"));
    EXPECT_TRUE(message.ends_with("\nAllow it?"));
}

TEST_F(Actions, OutcomeOfTheRequestAfterTheWait) {
    using graph::ActionState;
    auto request = [](ActionState state, std::optional<std::string> result,
                      std::optional<std::string> error) {
        return graph::ActionRequest{"R",    "a",   "{}", state, std::move(result), std::move(error),
                                    {1, 0}, {1, 0}};
    };
    auto outcome = [](const std::optional<graph::ActionRequest>& r) {
        return json::parse(action_outcome_json("R", r)).value();
    };
    // No request row is answered as still queued with a note, not as an error.
    EXPECT_EQ(outcome(std::nullopt),
              (Value{{"id", "R"}, {"note", "enqueued; target app not reachable"}, {"queued", true}}));
    EXPECT_EQ(outcome(request(ActionState::Running, {}, {}))["state"], "running");
    EXPECT_EQ(outcome(request(ActionState::Done, R"({"a":1})", {})),
              (Value{{"id", "R"}, {"ok", true}, {"result", Value{{"a", 1}}}}));
    // A stored result that is not JSON is handed on as a plain string, and a missing one becomes
    // an empty object, so "result" is present either way.
    EXPECT_EQ(outcome(request(ActionState::Done, "not json", {}))["result"], "not json");
    EXPECT_EQ(outcome(request(ActionState::Done, {}, {}))["result"], Value::object());
    // A failure without a text still gets an error message; a stored one, like "boom" below,
    // replaces it.
    EXPECT_EQ(outcome(request(ActionState::Failed, {}, {})),
              (Value{{"error", "action failed"}, {"id", "R"}, {"ok", false}}));
    EXPECT_EQ(outcome(request(ActionState::Failed, {}, "boom"))["error"], "boom");
}

TEST_F(Actions, AnOwnerThatRunsTheRequestGivesItsResult) {
    add("wesk.read", SuiteApp::Wesk, R"({"readOnly":true})");
    // Starts before the request exists, so it polls: 200 tries with 20ms pauses give the request
    // about 4s to appear. It opens its own store, as a separate app would, and does not use the
    // fixture's from a second thread.
    std::jthread owner([&] {
        auto store = graph::CoreStore::open(log.env, dir.path()).value();
        graph::ActionQueue queue(store);
        for (int i = 0; i < 200; ++i) {
            auto claimed = queue.claim_next(1s, SuiteApp::Wesk);
            if (claimed && *claimed) {
                ASSERT_TRUE(queue.complete(1s, (*claimed)->id, R"({"hours":3})"));
                // Posted after complete, so a waiter woken by it already finds the finished
                // request.
                graph::ChangeBus(log.env, dir.path()).post();
                return;
            }
            std::this_thread::sleep_for(20ms);
        }
    });
    auto c = context(std::nullopt);
    // Longer than the owner's polling time, so the answer comes from the result and not from the
    // wait running out.
    c.wait = 10s;
    const Value done = json::parse(mcp_invoke_action(c, "wesk.read", "{}").value().text).value();
    EXPECT_EQ(done["ok"], true);
    EXPECT_EQ(done["result"], (Value{{"hours", 3}}));
}

}  // namespace
}  // namespace brund::mcp
