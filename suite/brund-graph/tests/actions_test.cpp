/*
 * Exercises a queue of action requests kept in a SQLite store, and the worker that claims those
 * requests, runs them through a callback and writes back the outcome. One fixture opens a store in
 * a temporary folder, adds requests through the queue calls, and edits rows by plain SQL to reach
 * ages and states at once. A second fixture adds a worker on the same folder, so the two share the
 * database file rather than a connection. The tests mostly drive the worker by calling step()
 * themselves; the last one starts it and posts on the change bus under a stepped clock.
 */
#include "brund-graph/actions.h"

#include <gtest/gtest.h>

#include "brund-graph/action_worker.h"
#include "brund-graph/reader.h"
#include "brund-test/log_capture.h"
#include "brund-test/stepped_clock.h"
#include "brund-test/temp_dir.h"
#include "store_internal.h"

namespace brund::graph {
namespace {

namespace fs = std::filesystem;
using brund::test::TempDir;
using namespace std::chrono_literals;

// How many of this process's descriptors are open on `file`.
int descriptors_on(const fs::path& file) {
    int count = 0;
    // Each entry here is a link to the path the kernel has for an open descriptor, so `file` must
    // already be canonical or nothing would match.
    for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
        // A descriptor can close between the listing and the read; the error code turns that into
        // a skipped entry instead of an exception.
        std::error_code ec;
        if (fs::read_symlink(fd.path(), ec) == file && !ec) ++count;
    }
    return count;
}

// The members depend on their order: the store is opened from the log's env and the folder, and is
// destroyed before both, so the files are closed before the folder goes.
struct Queue : ::testing::Test {
    TempDir dir;
    brund::test::EnvLog log;
    CoreStore core = CoreStore::open(log.env, dir.path()).value();

    // ASSERT_TRUE in a helper returns from the helper only. A failed registration marks the test
    // as failed, but its body still goes on.
    void register_action(std::string id, SuiteApp app) {
        ASSERT_TRUE(action_registry_upsert(core, 1s, {RegisteredAction{id, app, "T", "{}", "{}", {1, 0}}}));
    }
    // Puts state, error text and result into one string with NULL read as empty, so an untouched
    // request is "pending||" and a finished one "done||{...}". A missing row gives "absent", which
    // has no bars and so cannot be mistaken for a state.
    std::string row(const std::string& id) {
        auto g = core.connection->lock().value();
        auto s = g.db()
                     .prepare(
                         "SELECT state || '|' || ifnull(errorText,'') || '|' || ifnull(resultJSON,'') FROM "
                         "action_queue WHERE id = ?1")
                     .value();
        s.bind(1, id).value();
        return s.step().value() ? s.row().as_text(0) : "absent";
    }
    // Writes one text to both time columns, so the row looks old whether a query goes by creation
    // or by last change. The text has to be in the column's own form, with milliseconds.
    void set_created(const std::string& id, const std::string& at) {
        auto g = core.connection->lock().value();
        auto s =
            g.db().prepare("UPDATE action_queue SET createdAt = ?1, updatedAt = ?1 WHERE id = ?2").value();
        ASSERT_TRUE(s.bind_all(at, id));
        ASSERT_TRUE(s.execute());
    }
    // Skips the queue's own transitions and leaves updatedAt alone, which lets a test set a state
    // no call would give from there, even an unknown one.
    void set_state(const std::string& id, const char* state) {
        auto g = core.connection->lock().value();
        auto s = g.db().prepare("UPDATE action_queue SET state = ?1 WHERE id = ?2").value();
        ASSERT_TRUE(s.bind_all(state, id));
        ASSERT_TRUE(s.execute());
    }
};

// The state a new request gets is looked up from the action's registered owner: Norv's start as
// "pending-app", while Wesk's and those of an unregistered action start as "pending".
TEST_F(Queue, FirstStateDependsOnTheOwner) {
    register_action("norv.a", SuiteApp::Norv);
    register_action("wesk.a", SuiteApp::Wesk);
    struct Case {
        const char* action;
        const char* state;
    };
    for (Case c : {Case{"norv.a", "pending-app"}, Case{"wesk.a", "pending"}, Case{"nobody", "pending"}}) {
        auto id = ActionQueue(core).enqueue(c.action, "{}").value();
        EXPECT_EQ(row(id), std::string(c.state) + "||") << c.action;
        EXPECT_EQ(id.size(), 36u);
        // In the hyphenated form of 36 characters the version digit follows 8 + 1 + 4 + 1
        // characters, so it sits at index 14.
        EXPECT_EQ(id[14], '4');
    }
}

// The first app to register an id keeps it. A later registration by another app is logged and
// skipped, so title, owner and the right to claim stay with the first.
TEST_F(Queue, AnotherProgramCannotTakeOverAnActionId) {
    register_action("norv.export", SuiteApp::Norv);
    log.clear();
    // The call still succeeds: an entry that belongs to someone else is not an error for the
    // caller.
    ASSERT_TRUE(action_registry_upsert(
        core, 1s, {RegisteredAction{"norv.export", SuiteApp::Quav, "Mine", "{}", "{}", {2, 0}}}));
    EXPECT_EQ(log.count("belongs to another app"), 1);
    auto reader = SuiteReader::open(log.env, dir.path());
    auto all = reader.action_registry_list(std::nullopt).value();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].app, SuiteApp::Norv);
    EXPECT_EQ(all[0].title, "T");
    auto id = ActionQueue(core).enqueue("norv.export", "{}").value();
    EXPECT_FALSE(ActionQueue(core).claim_next(1s, SuiteApp::Quav).value());
    EXPECT_EQ(ActionQueue(core).claim_next(1s, SuiteApp::Norv).value()->id, id);
}

// The inner optional is empty when an open request for the action exists. "pending-app" and
// "running" block a new one; "pending-confirm" does not, so the last call adds a second request.
TEST_F(Queue, UniqueEnqueueSeesOnlyOpenRequests) {
    register_action("quav.refresh", SuiteApp::Quav);
    auto first = ActionQueue(core).enqueue_unique("quav.refresh", "{}").value();
    ASSERT_TRUE(first);
    EXPECT_FALSE(ActionQueue(core).enqueue_unique("quav.refresh", "{}").value());
    set_state(*first, "running");
    EXPECT_FALSE(ActionQueue(core).enqueue_unique("quav.refresh", "{}").value());
    set_state(*first, "pending-confirm");
    EXPECT_TRUE(ActionQueue(core).enqueue_unique("quav.refresh", "{}").value());
}

// A claim takes requests whose action belongs to the claiming app. Quav's request and the one for
// an unregistered action are passed over and keep their states, even once Norv's are used up.
TEST_F(Queue, ClaimsOldestOwnRequestInInsertionOrder) {
    register_action("norv.a", SuiteApp::Norv);
    register_action("quav.a", SuiteApp::Quav);
    auto quav = ActionQueue(core).enqueue("quav.a", "{}").value();
    auto orphan = ActionQueue(core).enqueue("nobody", "{}").value();
    auto a = ActionQueue(core).enqueue("norv.a", "{\"n\":1}").value();
    auto b = ActionQueue(core).enqueue("norv.a", "{\"n\":2}").value();
    // Equal times to the millisecond leave only the order of insertion to decide between the two,
    // so `a` must come first.
    set_created(a, "2024-01-01 00:00:00.000");
    set_created(b, "2024-01-01 00:00:00.000");
    auto first = ActionQueue(core).claim_next(1s, SuiteApp::Norv).value().value();
    EXPECT_EQ(first.id, a);
    EXPECT_EQ(first.state, ActionState::Running);
    EXPECT_EQ(ActionQueue(core).claim_next(1s, SuiteApp::Norv).value()->id, b);
    EXPECT_FALSE(ActionQueue(core).claim_next(1s, SuiteApp::Norv).value());
    EXPECT_EQ(row(quav), "pending-app||");
    EXPECT_EQ(row(orphan), "pending||");
}

// With the cut-off at 00:02:00.000, the request made at 00:01:59.999 expires and the one made
// exactly then stays. The running one is far older, but expiry takes waiting requests only.
TEST_F(Queue, ExpiryIsStrictAndPruneKeepsOpenRequests) {
    register_action("norv.a", SuiteApp::Norv);
    auto at_cutoff = ActionQueue(core).enqueue("norv.a", "{}").value();
    auto older = ActionQueue(core).enqueue("norv.a", "{}").value();
    auto running = ActionQueue(core).enqueue("norv.a", "{}").value();
    set_created(at_cutoff, "2024-01-01 00:02:00.000");
    set_created(older, "2024-01-01 00:01:59.999");
    set_created(running, "2000-01-01 00:00:00.000");
    set_state(running, "running");
    UtcTime cutoff = datetime_from_text("2024-01-01 00:02:00").value();
    EXPECT_EQ(ActionQueue(core).expire(1s, "expired", utc_now(), cutoff, SuiteApp::Norv).value(), 1u);
    EXPECT_EQ(row(older), "failed|expired|");
    EXPECT_EQ(row(at_cutoff), "pending-app||");
    // The expiry stamped `older` with the current millisecond; a cut-off a
    // second later is strictly past it.
    UtcTime later = brund::add_seconds(utc_now(), 1).value();
    // The count of one matters: the waiting and the running row were also last changed before this
    // cut-off, and both must stay because they are still open.
    EXPECT_EQ(ActionQueue(core).prune(1s, later, SuiteApp::Norv).value(), 1u);
    EXPECT_EQ(row(running), "running||");
    EXPECT_EQ(row(older), "absent");
}

// A row whose state text is not known is treated as if it were not there: the reader returns
// nothing, and claiming and expiring pass over it instead of failing.
TEST_F(Queue, UnknownStateTextIsInvisibleAndUntouched) {
    register_action("norv.a", SuiteApp::Norv);
    auto id = ActionQueue(core).enqueue("norv.a", "{}").value();
    set_state(id, "weird");
    auto reader = SuiteReader::open(log.env, dir.path());
    EXPECT_FALSE(reader.action_queue_get(id).value());
    EXPECT_FALSE(ActionQueue(core).claim_next(1s, SuiteApp::Norv).value());
    EXPECT_EQ(ActionQueue(core).expire(1s, "x", utc_now(), utc_now(), SuiteApp::Norv).value(), 0u);
}

// A result that arrives after the request was marked failed still wins: the state becomes "done"
// and the result is stored, while the earlier error text stays in its column.
TEST_F(Queue, CompleteOverwritesAFailureButKeepsItsText) {
    register_action("norv.a", SuiteApp::Norv);
    auto id = ActionQueue(core).enqueue("norv.a", "{}").value();
    ASSERT_TRUE(ActionQueue(core).fail(1s, id, "abandoned"));
    ASSERT_TRUE(ActionQueue(core).complete(1s, id, "{\"ok\":true}"));
    EXPECT_EQ(row(id), "done|abandoned|{\"ok\":true}");
    // Completing an id with no row is a success, so a caller need not handle a request that has
    // been pruned meanwhile.
    ASSERT_TRUE(ActionQueue(core).complete(1s, "no-such-id", "{}"));
}

// Anything but one whole JSON object gives an empty summary, including an array and an object with
// text after it.
TEST(ActionParamsSummary, RendersAFewCleanLines) {
    EXPECT_EQ(action_params_summary("{}"), "");
    EXPECT_EQ(action_params_summary("[1]"), "");
    EXPECT_EQ(action_params_summary("{\"a\":1} x"), "");
    // Keys come out sorted, nested values as compact JSON, and strings without quotes. The escaped
    // newline inside "b" is dropped, so a value cannot add a line of its own.
    EXPECT_EQ(action_params_summary(R"({"b":"x\ny","a":[1,2],"c":true})"), "a: [1,2]\nb: xy\nc: true");
    // Ten members go in and the first eight come out, k0 to k7.
    std::string ten = "{";
    for (int i = 0; i < 10; ++i) ten += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
    ten += "}";
    EXPECT_EQ(action_params_summary(ten), "k0: 0\nk1: 1\nk2: 2\nk3: 3\nk4: 4\nk5: 5\nk6: 6\nk7: 7");
    // The value has 200 characters and is cut to 120: all 100 of the x and the first 20 of the y.
    std::string long_value = "{\"a\":\"" + std::string(100, 'x') + std::string(100, 'y') + "\"}";
    EXPECT_EQ(action_params_summary(long_value), "a: " + std::string(100, 'x') + std::string(20, 'y'));
}

// `calls` is declared before the worker because the callback uses it through `this`. The callback
// picks its outcome by action name, so a test chooses success, a reported failure or an exception
// by what it enqueues.
struct Worker : Queue {
    std::atomic<int> calls{0};
    std::shared_ptr<ActionWorker> worker =
        ActionWorker::create(log.env, dir.path(), SuiteApp::Norv,
                             [this](const std::string& action,
                                    const std::string& params) -> std::expected<std::string, std::string> {
                                 calls++;
                                 if (action == "norv.throw") throw std::runtime_error("boom");
                                 if (action == "norv.fail") return std::unexpected("nope");
                                 return "{\"echo\":" + params + "}";
                             });
    // Stops the worker while the members its callback reaches still exist; they are destroyed only
    // after this body.
    ~Worker() override { worker->stop(); }
};

// One pass works through all waiting requests. It returns 3 because the expired request is failed
// without a run, while failed and throwing runs do count.
TEST_F(Worker, RunsClaimedRequestsAndStoresTheirOutcome) {
    for (const char* a : {"norv.ok", "norv.fail", "norv.throw"}) register_action(a, SuiteApp::Norv);
    auto ok = ActionQueue(core).enqueue("norv.ok", "{\"x\":1}").value();
    auto fail = ActionQueue(core).enqueue("norv.fail", "{}").value();
    auto thrown = ActionQueue(core).enqueue("norv.throw", "{}").value();
    auto old = ActionQueue(core).enqueue("norv.ok", "{}").value();
    set_created(old, datetime_to_column(UtcTime{utc_now().seconds - 121, 0}));
    EXPECT_EQ(worker->step(), 3u);
    EXPECT_EQ(row(ok), "done||{\"echo\":{\"x\":1}}");
    EXPECT_EQ(row(fail), "failed|nope|");
    // The exception's own text, "boom", does not reach the store; a fixed text takes its place. A
    // failure returned by the callback is stored word for word.
    EXPECT_EQ(row(thrown), std::string("failed|") + std::string(action_internal_error_text) + "|");
    EXPECT_EQ(row(old), std::string("failed|") + std::string(action_expired_text) + "|");
    EXPECT_EQ(worker->step(), 0u);
}

// A request left in "running" for 901 seconds is given up on: the pass marks it failed and does
// not run it a second time.
TEST_F(Worker, FailsAbandonedRunningRequests) {
    register_action("norv.ok", SuiteApp::Norv);
    auto id = ActionQueue(core).enqueue("norv.ok", "{}").value();
    set_state(id, "running");
    set_created(id, datetime_to_column(UtcTime{utc_now().seconds - 901, 0}));
    // The creation time also passes the expiry, but that only looks at waiting requests.
    worker->step();
    EXPECT_EQ(row(id), std::string("failed|") + std::string(action_abandoned_text) + "|");
    EXPECT_EQ(calls.load(), 0);
}

// An offered request moves from "pending-confirm" to "confirming", and while it has no answer no
// other is offered, so two passes make one offer. Allowing it runs the action within answer()
// itself, so the row is already "done" on the next line.
TEST_F(Worker, OffersOneConfirmationAtATime) {
    register_action("norv.ok", SuiteApp::Norv);
    std::vector<ActionConfirmation> offered;
    worker->set_confirmation_hook([&](ActionConfirmation c) { offered.push_back(std::move(c)); });
    auto a = ActionQueue(core).enqueue("norv.ok", "{}").value();
    auto b = ActionQueue(core).enqueue("norv.ok", "{}").value();
    set_state(a, "pending-confirm");
    set_state(b, "pending-confirm");
    worker->step();
    worker->step();
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_EQ(offered[0].id(), a);
    EXPECT_EQ(row(a), "confirming||");
    offered[0].answer(true);
    offered[0].answer(false);  // only the first answer counts
    EXPECT_EQ(row(a), "done||{\"echo\":{}}");
    // The first confirmation object still exists here; it is the missing answer that holds back
    // the next offer, not the object's lifetime.
    worker->step();
    ASSERT_EQ(offered.size(), 2u);
    offered.pop_back();  // released unanswered: refused
    EXPECT_EQ(row(b), std::string("failed|") + std::string(action_refused_text) + "|");
}

// Permission does not guarantee a run. The answer takes effect only if the row is still waiting
// for it; otherwise the callback is not called, the row keeps its failure and one line is logged.
TEST_F(Worker, AnAnswerAfterExpiryRunsNothing) {
    register_action("norv.ok", SuiteApp::Norv);
    std::optional<ActionConfirmation> held;
    worker->set_confirmation_hook([&](ActionConfirmation c) { held.emplace(std::move(c)); });
    auto a = ActionQueue(core).enqueue("norv.ok", "{}").value();
    set_state(a, "pending-confirm");
    worker->step();
    ASSERT_TRUE(held);
    ASSERT_TRUE(ActionQueue(core).fail(1s, a, "expired"));
    log.clear();
    held->answer(true);
    EXPECT_EQ(calls.load(), 0);
    EXPECT_EQ(row(a), "failed|expired|");
    EXPECT_EQ(log.count("allowed after it expired; not run"), 1);
}

// The worker opens the store on its first pass, not on creation, and keeps that connection. This
// is why the count is 0 before step() and remains 1 after four passes.
TEST_F(Worker, KeepsOneConnectionToItsStoreAcrossPasses) {
    // The path must be resolved while the store exists, and without links, to compare equal to
    // what /proc reports.
    const fs::path file = fs::canonical(dir / "core.sqlite");
    // SQLite defers closing a file while another connection of the process
    // holds a lock on it, so the fixture's connection goes first.
    core.connection.reset();
    ASSERT_EQ(descriptors_on(file), 0);
    worker->step();
    EXPECT_EQ(descriptors_on(file), 1);
    for (int i = 0; i < 3; ++i) worker->step();
    EXPECT_EQ(descriptors_on(file), 1);
}

// Renaming does not disturb an open descriptor, so the worker's connection would go on working on
// the file set aside. The pass must notice that the path now leads to another file and open that
// one.
TEST_F(Worker, OpensItsStoreAgainWhenTheFileWasReplaced) {
    register_action("norv.ok", SuiteApp::Norv);
    worker->step();
    // Another program sets the store aside and starts a new one.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        // The write-ahead log and its index move along with the database they belong to, so the
        // new store does not start beside another one's log.
        fs::rename(dir / (std::string("core.sqlite") + suffix), dir / (std::string("core.aside") + suffix));
    }
    // The new store has an empty registry, so the action is registered again; without an owner the
    // request would not be Norv's to claim.
    CoreStore fresh = CoreStore::open(log.env, dir.path()).value();
    ASSERT_TRUE(action_registry_upsert(
        fresh, 1s, {RegisteredAction{"norv.ok", SuiteApp::Norv, "T", "{}", "{}", {1, 0}}}));
    auto id = ActionQueue(fresh).enqueue("norv.ok", "{}").value();
    EXPECT_EQ(worker->step(), 1u);
    auto reader = SuiteReader::open(log.env, dir.path());
    EXPECT_EQ(reader.action_queue_get(id).value()->state, ActionState::Done);
}

// The request is stamped with the real time and the worker's clock is fixed 121 seconds later. The
// request thus looks expired to the worker alone, and is failed without a call.
TEST_F(Queue, AWorkerJudgesAgesByTheClockOfItsEnv) {
    register_action("norv.ok", SuiteApp::Norv);
    auto id = ActionQueue(core).enqueue("norv.ok", "{}").value();
    const UtcTime later = brund::add_seconds(utc_now(), 121).value();
    std::atomic<int> calls{0};
    auto worker = ActionWorker::create(
        log.env.with_clock([later] { return later; }), dir.path(), SuiteApp::Norv,
        [&](const std::string&, const std::string&) -> std::expected<std::string, std::string> {
            calls++;
            return "{}";
        });
    EXPECT_EQ(worker->step(), 0u);
    EXPECT_EQ(calls.load(), 0);
    EXPECT_EQ(row(id), std::string("failed|") + std::string(action_expired_text) + "|");
}

// The clock stands still, so creation and claim carry the same stamp. The 10 milliseconds in it
// show that the text column loses nothing, and a reader with another env still gets the stored
// time.
TEST(QueueTimes, ComeFromTheClockOfTheStoresEnv) {
    TempDir dir;
    const UtcTime at = datetime_from_text("2024-05-06 07:08:09.010").value();
    CoreStore core = CoreStore::open(Env::for_test().with_clock([at] { return at; }), dir.path()).value();
    ASSERT_TRUE(action_registry_upsert(
        core, 1s, {RegisteredAction{"norv.a", SuiteApp::Norv, "T", "{}", "{}", {1, 0}}}));
    auto id = ActionQueue(core).enqueue("norv.a", "{}").value();
    auto claimed = ActionQueue(core).claim_next(1s, SuiteApp::Norv).value().value();
    EXPECT_EQ(claimed.created_at, at);
    EXPECT_EQ(claimed.updated_at, at);
    auto reader = SuiteReader::open(Env::for_test(), dir.path());
    EXPECT_EQ(reader.action_queue_get(id).value()->updated_at, at);
}

// After stop() a post must have no effect. To show that something did not happen, the test waits
// until the probe, which is served after the worker, has seen the post, and only then looks at the
// row.
TEST_F(Worker, StartedWorkerRunsRequestsPostedOnTheChangeBus) {
    register_action("norv.ok", SuiteApp::Norv);
    brund::test::SteppedClock clock;
    const Env env = clock.env(log.env);
    auto started = ActionWorker::create(
        env, dir.path(), SuiteApp::Norv,
        [](const std::string&, const std::string& params) -> std::expected<std::string, std::string> {
            return "{\"echo\":" + params + "}";
        });
    EXPECT_EQ(started->start(), 0u);
    // Subscribed after the worker on the same watcher: once it has seen a
    // post, the worker's turn for that post has come and gone.
    ChangeBus bus(env, dir.path());
    // Written on the bus's call thread and read by the test, hence atomic.
    std::atomic<std::uint64_t> seen{0};
    auto probe = bus.subscribe(std::nullopt, [&] { seen = bus.read().value_or(0); });

    auto id = ActionQueue(core).enqueue("norv.ok", "{}").value();
    bus.post();
    EXPECT_TRUE(clock.step_until([&] { return row(id) == "done||{\"echo\":{}}"; })) << row(id);
    started->stop();
    auto later = ActionQueue(core).enqueue("norv.ok", "{}").value();
    bus.post();
    // Read after the post, so `seen` can reach this value only through a probe call made for this
    // post or a later one.
    const auto last = bus.read().value();
    // Small steps, so that the probe's call waits for the call thread rather
    // than getting a thread of its own.
    EXPECT_TRUE(clock.step_until([&] { return seen.load() >= last; }, 1ms));
    // The probe's callback refers to `seen` and `bus`, so its calls are ended before those locals
    // go away.
    probe.stop();
    EXPECT_EQ(row(later), "pending-app||");
}

}  // namespace
}  // namespace brund::graph
