/*
 * Tests how one app's palette runs an action that belongs to another app, through the action queue
 * in a shared container. The dispatch looks the action up, checks permission, parameters and
 * availability, fills in defaults, queues a request and waits for the owner to settle it. The
 * fixture plays the calling side as Norv, while OwnerApp claims and answers requests on a thread
 * with its own store. The last test covers the step that turns the request read back into an
 * outcome.
 */
#include "brund-mcp/suite_action_dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "brund-graph/actions.h"
#include "brund-graph/app_registry.h"
#include "brund-graph/change_bus.h"
#include "brund-graph/reader.h"
#include "brund-graph/store.h"
#include "brund-test/log_capture.h"
#include "brund-test/temp_dir.h"
#include "brund-test/wait.h"

namespace brund::mcp {
namespace {

using namespace std::chrono_literals;
using brund::test::TempDir;
using graph::ActionRequest;
using graph::ActionState;
using graph::RegisteredAction;
using json::Value;
using PaletteOutcome = SuiteActionOutcome;

// A suite container of its own, with HOME inside it so no installed program
// of this machine counts as available.
struct SuiteDispatch : ::testing::Test {
    // The order of these members counts: the log's HOME and the store both need the directory, and
    // the store needs the log's environment. Destruction runs backwards, so the store closes
    // before the directory goes.
    TempDir dir;
    brund::test::EnvLog log{{{"HOME", (dir / "home").string()}}};
    graph::CoreStore core = graph::CoreStore::open(log.env, dir.path()).value();

    // Dispatch and schema are passed as raw text, so that a test can register broken JSON. The
    // default schema requires nothing. A failed assertion here leaves only this helper, not the
    // calling test.
    void add(std::string id, SuiteApp app, std::string dispatch, std::string schema = "{}") {
        ASSERT_TRUE(graph::action_registry_upsert(
            core, 1s,
            {RegisteredAction{std::move(id), app, "T", std::move(schema), std::move(dispatch), {1, 0}}}));
    }
    // Both time limits get the same value. The long default gives an owner thread room on a slow
    // machine; a test that sits the wait out passes a short one.
    ActionCallContext context(std::chrono::milliseconds wait = 10s) {
        return ActionCallContext{log.env, dir.path(), true, {}, wait, wait};
    }
    PaletteOutcome dispatch(std::string_view id, std::string_view params,
                            std::chrono::milliseconds wait = 10s) {
        // The caller is Norv, which is why an action owned by Norv is turned down in the tests.
        auto outcome = suite_action_dispatch(context(wait), SuiteApp::Norv, id, params);
        EXPECT_TRUE(outcome) << outcome.error().message();
        return outcome.value_or(PaletteOutcome{PaletteOutcome::UnknownAction{}});
    }
    // Nothing is queued for `app`.
    bool queue_empty(SuiteApp app) {
        graph::ActionQueue queue(core);
        // Looks by claiming, which takes a waiting request off the queue. Use it at the end of a
        // test, when nobody needs the request any more.
        auto claimed = queue.claim_next(1s, app);
        // An error from the store gives false, so it cannot pass for an empty queue.
        return claimed && !*claimed;
    }
};

// An owner program running on a thread of the test: present in the
// container, it answers each request of its app as `answer` says and keeps
// the parameters it was sent.
class OwnerApp {
public:
    using Answer = std::function<void(graph::ActionQueue&, const ActionRequest&)>;
    // The app is registered before the thread starts, so it counts as running once the constructor
    // returns, and a dispatch made right afterwards does not find it unavailable.
    OwnerApp(const Env& env, const std::filesystem::path& container, SuiteApp app, Answer answer)
        : presence_(graph::app_registry_register(env, container, app, "/nowhere/owner", "1").value()),
          thread_([=, this](std::stop_token stop) {
              // The thread opens a store of its own and does not share the fixture's.
              auto store = graph::CoreStore::open(env, container).value();
              graph::ActionQueue queue(store);
              // A stop is noticed between two requests; with nothing to claim, or after an error,
              // the loop tries again every 5 ms.
              while (!stop.stop_requested()) {
                  auto claimed = queue.claim_next(1s, app);
                  if (!claimed || !*claimed) {
                      std::this_thread::sleep_for(5ms);
                      continue;
                  }
                  {
                      std::lock_guard lock(mutex_);
                      // Stored before the answer is given: once the request is settled, the test
                      // may call sent() at any moment. The action id is the key, so a repeated
                      // action keeps its latest parameters.
                      sent_[(*claimed)->action_id] = (*claimed)->params_json;
                  }
                  // An empty answer leaves the request claimed but unsettled.
                  if (answer) answer(queue, **claimed);
                  // Posted after the answer, so that whoever reacts to the change finds the
                  // request already settled.
                  graph::ChangeBus(env, container).post();
              }
          }) {}

    // Returns a copy taken under the lock, as the thread may be writing. No value means that the
    // action was never claimed.
    std::optional<std::string> sent(const std::string& action_id) {
        std::lock_guard lock(mutex_);
        auto found = sent_.find(action_id);
        if (found == sent_.end()) return std::nullopt;
        return found->second;
    }

private:
    graph::AppPresence presence_;
    std::mutex mutex_;
    std::map<std::string, std::string> sent_;
    // Has to stay the last member. It starts when the mutex and the map exist, and it is destroyed
    // first, which requests the stop and joins the thread before they go away.
    std::jthread thread_;
};

TEST_F(SuiteDispatch, WhatThePaletteMayNotRunEndsBeforeAnythingIsQueued) {
    add("norv.own", SuiteApp::Norv, R"({"safe":true})");
    add("wesk.unsafe", SuiteApp::Wesk, R"({"safe":false})");
    // Permission takes a JSON true: the text "true", a missing key and a dispatch that does not
    // parse are refused alike.
    add("wesk.text_safe", SuiteApp::Wesk, R"({"safe":"true"})");
    add("wesk.silent", SuiteApp::Wesk, R"({"title":{"en":"x"}})");
    add("wesk.broken", SuiteApp::Wesk, "not json");
    add("wesk.log", SuiteApp::Wesk, R"({"safe":true})", R"({"required":["projectId","start"]})");
    add("sorle.away", SuiteApp::Sorle, R"({"safe":true})");
    // The rows also fix the order of the checks. wesk.log without projectId reports the parameter
    // although its app is not available either, and availability is reported only once the
    // parameters are complete. A null value satisfies "required". Ids are case-sensitive, so
    // WESK.LOG is unknown.
    const struct {
        const char* action;
        const char* params;
        PaletteOutcome expected;
    } cases[] = {
        {"wesk.nothing", "{}", {PaletteOutcome::UnknownAction{}}},
        {"WESK.LOG", "{}", {PaletteOutcome::UnknownAction{}}},
        {"norv.own", "{}", {PaletteOutcome::NotAllowed{}}},
        {"wesk.unsafe", "{}", {PaletteOutcome::NotAllowed{}}},
        {"wesk.text_safe", "{}", {PaletteOutcome::NotAllowed{}}},
        {"wesk.silent", "{}", {PaletteOutcome::NotAllowed{}}},
        {"wesk.broken", "{}", {PaletteOutcome::NotAllowed{}}},
        {"wesk.log", "", {PaletteOutcome::InvalidParams{"params must be a JSON object"}}},
        {"wesk.log", "null", {PaletteOutcome::InvalidParams{"params must be a JSON object"}}},
        {"wesk.log", "[]", {PaletteOutcome::InvalidParams{"params must be a JSON object"}}},
        {"wesk.log", R"("projectId")", {PaletteOutcome::InvalidParams{"params must be a JSON object"}}},
        {"wesk.log",
         R"({"start":null})",
         {PaletteOutcome::InvalidParams{"missing required param 'projectId'"}}},
        {"wesk.log",
         R"({"projectId":"p1"})",
         {PaletteOutcome::InvalidParams{"missing required param 'start'"}}},
        // Neither running, nor registered, nor installed.
        {"wesk.log", R"({"projectId":"p1","start":null})", {PaletteOutcome::AppUnavailable{SuiteApp::Wesk}}},
        {"sorle.away", "{}", {PaletteOutcome::AppUnavailable{SuiteApp::Sorle}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.action) + " " + c.params);
        EXPECT_EQ(dispatch(c.action, c.params), c.expected);
    }
    // Refused calls must not leave a request that an owner would pick up later.
    EXPECT_TRUE(queue_empty(SuiteApp::Wesk));
    EXPECT_TRUE(queue_empty(SuiteApp::Sorle));
    EXPECT_TRUE(queue_empty(SuiteApp::Norv));
}

TEST_F(SuiteDispatch, AnOwnerThatSettlesTheRequestGivesItsResult) {
    add("wesk.json", SuiteApp::Wesk, R"({"safe":true})");
    add("wesk.text", SuiteApp::Wesk, R"({"safe":true})");
    add("wesk.fail", SuiteApp::Wesk, R"({"safe":true})");
    OwnerApp owner(log.env, dir.path(), SuiteApp::Wesk,
                   [](graph::ActionQueue& queue, const ActionRequest& request) {
                       // Settles the three actions in three ways: a JSON result, a result that is
                       // plain text, and a failure.
                       if (request.action_id == "wesk.json") {
                           ASSERT_TRUE(queue.complete(1s, request.id, R"({"hours":3})"));
                       } else if (request.action_id == "wesk.text") {
                           ASSERT_TRUE(queue.complete(1s, request.id, "ok"));
                       } else {
                           ASSERT_TRUE(queue.fail(1s, request.id, "no timer running"));
                       }
                   });
    // Kept in a named variable because json points into it and is read until the end of the test.
    const auto done = dispatch("wesk.json", "{}");
    const auto* json = std::get_if<PaletteOutcome::Done>(&done.value);
    ASSERT_TRUE(json);
    EXPECT_EQ(json->result, (Value{{"hours", 3}}));
    EXPECT_FALSE(json->request_id.empty());
    const auto text = dispatch("wesk.text", "{}");
    ASSERT_TRUE(std::holds_alternative<PaletteOutcome::Done>(text.value));
    // "ok" is not JSON, so it arrives as a string value and not as an error.
    EXPECT_EQ(std::get<PaletteOutcome::Done>(text.value).result, Value("ok"));
    const auto failed = dispatch("wesk.fail", "{}");
    ASSERT_TRUE(std::holds_alternative<PaletteOutcome::Failed>(failed.value));
    EXPECT_EQ(std::get<PaletteOutcome::Failed>(failed.value).message, "no timer running");
    // Each dispatch queues a request of its own, so the ids have to differ.
    EXPECT_NE(std::get<PaletteOutcome::Failed>(failed.value).request_id, json->request_id);
}

TEST_F(SuiteDispatch, PaletteDefaultsFillOnlyWhatIsMissingOrBlank) {
    // The name doubles as the end of the action id. A default replaces a missing or blank value: "
    // " becomes "timer", while the number 0 counts as given and stays. Defaults that are not an
    // object are ignored, and a schema that does not parse, or whose "required" is no list,
    // demands nothing.
    const struct {
        const char* name;
        const char* dispatch;
        const char* schema;
        const char* params;
        const char* sent;
    } cases[] = {
        {"blank", R"({"safe":true,"paletteParams":{"mode":"timer"}})", "{}", R"({"mode":"   "})",
         R"({"mode":"timer"})"},
        {"missing", R"({"safe":true,"paletteParams":{"mode":"timer"}})", "{}", R"({"x":1})",
         R"({"mode":"timer","x":1})"},
        {"given_text", R"({"safe":true,"paletteParams":{"mode":"timer"}})", "{}", R"({"mode":"manual"})",
         R"({"mode":"manual"})"},
        {"given_number", R"({"safe":true,"paletteParams":{"mode":"timer"}})", "{}", R"({"mode":0})",
         R"({"mode":0})"},
        // Without defaults the text goes on exactly as the palette gave it.
        {"no_defaults", R"({"safe":true,"paletteParams":[]})", "{}", R"({ "mode" : "a" })",
         R"({ "mode" : "a" })"},
        {"schema_not_json", R"({"safe":true})", "nope", "{}", "{}"},
        {"no_required_list", R"({"safe":true})", R"({"required":"projectId"})", "{}", "{}"},
        {"required_null_counts", R"({"safe":true})", R"({"required":["projectId","start"]})",
         R"({"projectId":"p1","start":null})", R"({"projectId":"p1","start":null})"},
    };
    for (const auto& c : cases) add(std::string("wesk.") + c.name, SuiteApp::Wesk, c.dispatch, c.schema);
    OwnerApp owner(log.env, dir.path(), SuiteApp::Wesk,
                   [](graph::ActionQueue& queue, const ActionRequest& request) {
                       ASSERT_TRUE(queue.complete(1s, request.id, "{}"));
                   });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto outcome = dispatch(std::string("wesk.") + c.name, c.params);
        EXPECT_TRUE(std::holds_alternative<PaletteOutcome::Done>(outcome.value));
        // Compares text, not parsed values, so spacing and key order count: merged parameters are
        // written out compactly, untouched ones keep their blanks.
        EXPECT_EQ(owner.sent(std::string("wesk.") + c.name), c.sent);
    }
}

TEST_F(SuiteDispatch, ARequestTheOwnerHasNotSettledWhenTheWaitEndsStaysQueued) {
    add("wesk.confirm", SuiteApp::Wesk, R"({"safe":true})");
    // Running, but taking nothing up.
    auto presence = graph::app_registry_register(log.env, dir.path(), SuiteApp::Wesk, "/nowhere/wesk", "1");
    ASSERT_TRUE(presence);
    // Nobody claims the request, so this call lasts the full 300 ms.
    const auto outcome = dispatch("wesk.confirm", R"({"a":1})", 300ms);
    ASSERT_TRUE(std::holds_alternative<PaletteOutcome::Queued>(outcome.value));
    const std::string id = std::get<PaletteOutcome::Queued>(outcome.value).request_id;
    // Read through the reader, since claiming the request to look at it would change the Pending
    // state checked below. The request outlives the wait, and the owner can still take it up.
    auto request = graph::SuiteReader::open(log.env, dir.path()).action_queue_get(id);
    ASSERT_TRUE(request && *request);
    EXPECT_EQ((*request)->state, ActionState::Pending);
    EXPECT_EQ((*request)->params_json, R"({"a":1})");
}

TEST(SuiteActionOutcome, TheRequestReadBackDecidesTheOutcome) {
    // Fills just the fields this table varies, plus the id.
    const auto request = [](ActionState state, std::optional<std::string> result,
                            std::optional<std::string> error) {
        ActionRequest r;
        r.id = "R";
        r.state = state;
        r.result_json = std::move(result);
        r.error_text = std::move(error);
        return r;
    };
    // A request that can no longer be found is reported as queued, not as failed, which is why the
    // id is passed separately. Done without a result gives an empty object, and a failure without
    // text gets the general message "action failed".
    const struct {
        const char* name;
        std::optional<ActionRequest> request;
        PaletteOutcome expected;
    } cases[] = {
        {"gone", std::nullopt, {PaletteOutcome::Queued{"R"}}},
        {"pending", request(ActionState::Pending, {}, {}), {PaletteOutcome::Queued{"R"}}},
        {"running", request(ActionState::Running, {}, {}), {PaletteOutcome::Queued{"R"}}},
        {"done_json",
         request(ActionState::Done, R"([1,"a"])", {}),
         {PaletteOutcome::Done{"R", Value{1, "a"}}}},
        {"done_text", request(ActionState::Done, "ok", {}), {PaletteOutcome::Done{"R", Value("ok")}}},
        {"done_nothing", request(ActionState::Done, {}, {}), {PaletteOutcome::Done{"R", Value::object()}}},
        {"failed_text", request(ActionState::Failed, {}, "boom"), {PaletteOutcome::Failed{"R", "boom"}}},
        {"failed_silent",
         request(ActionState::Failed, {}, {}),
         {PaletteOutcome::Failed{"R", "action failed"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(suite_action_outcome("R", c.request), c.expected);
    }
}

}  // namespace
}  // namespace brund::mcp
