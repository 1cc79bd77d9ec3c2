/*
 * Tests when waiting for a queued action ends: at once if it is already finished, soon after
 * another store connection finishes it, and otherwise after the full time. SetUp queues one
 * request, and each test judges the wait by how long it took, with wide upper bounds for slow
 * machines.
 */
#include "brund-mcp/action_wait.h"

#include <gtest/gtest.h>

#include <thread>

#include "brund-graph/actions.h"
#include "brund-graph/change_bus.h"
#include "brund-graph/store.h"
#include "brund-test/log_capture.h"
#include "brund-test/temp_dir.h"

namespace brund::mcp {
namespace {

using namespace std::chrono_literals;
using brund::test::TempDir;

struct ActionWait : ::testing::Test {
    TempDir dir;
    brund::test::EnvLog log;
    graph::CoreStore core = graph::CoreStore::open(log.env, dir.path()).value();
    std::string id;

    void SetUp() override {
        ASSERT_TRUE(graph::action_registry_upsert(
            core, 1s, {graph::RegisteredAction{"wesk.x", SuiteApp::Wesk, "X", "{}", "{}", {1, 0}}}));
        id = graph::ActionQueue(core).enqueue("wesk.x", "{}").value();
    }
    // Reads id at call time, so a test can point it at another request first. The steady clock
    // keeps clock changes out of the result.
    std::chrono::steady_clock::duration timed_wait(std::chrono::milliseconds wait) {
        const auto start = std::chrono::steady_clock::now();
        action_wait_finished(log.env, dir.path(), id, wait);
        return std::chrono::steady_clock::now() - start;
    }
};

TEST_F(ActionWait, FinishedRequestEndsTheWaitAtOnce) {
    ASSERT_TRUE(graph::ActionQueue(core).complete(1s, id, "{}"));
    EXPECT_LT(timed_wait(8s), 2s);
}

TEST_F(ActionWait, UnfinishedRequestWaitsTheWholeTime) {
    const auto waited = timed_wait(600ms);
    EXPECT_GE(waited, 600ms);
    EXPECT_LT(waited, 5s);
    // An id that is not in the queue counts as unfinished, not as an early end.
    id = "no-such-request";
    EXPECT_GE(timed_wait(300ms), 300ms);
}

TEST_F(ActionWait, FinishingElsewhereEndsTheWaitSoonAfter) {
    std::jthread owner([&] {
        std::this_thread::sleep_for(300ms);
        auto store = graph::CoreStore::open(log.env, dir.path()).value();
        ASSERT_TRUE(graph::ActionQueue(store).fail(1s, id, "no"));
        // The row is marked failed before the post, so the woken waiter sees its final state. A
        // failure ends the wait just as a success does.
        graph::ChangeBus(log.env, dir.path()).post();
    });
    const auto waited = timed_wait(20s);
    EXPECT_GE(waited, 300ms);
    EXPECT_LT(waited, 10s);
}

}  // namespace
}  // namespace brund::mcp
