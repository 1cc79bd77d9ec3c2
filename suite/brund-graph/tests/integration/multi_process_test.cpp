// Several processes write one container at once, as the suite's programs do.
// The processes are this test program in child modes.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>

#include "brund-graph/change_bus.h"
#include "brund-graph/edges.h"
#include "brund-graph/nodes.h"
#include "brund-graph/reader.h"
#include "brund-support/spawn.h"
#include "brund-test/child_process.h"
#include "brund-test/temp_dir.h"
#include "brund-test/wait.h"
#include "store_internal.h"

namespace brund::graph {
namespace {

namespace fs = std::filesystem;
using brund::test::TempDir;
using namespace std::chrono_literals;

// The monotonic clock is shared by the processes of one machine, so times written by the writers
// can be compared with those of the subscriber.
std::int64_t monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Throws when the child cannot start, because the ASSERT macros work only in functions that return
// void.
brund::Child start(std::string_view mode, std::vector<std::string> arguments) {
    auto child = brund::test::start_child(mode, std::move(arguments));
    if (!child) throw std::runtime_error(child.error().message());
    return std::move(*child);
}

// Gives the exit code, or -1 both when waiting fails and when a signal ended the child. A killed
// child therefore cannot pass for one that returned 0.
int wait_exit(brund::Child& child) {
    auto status = child.wait();
    return status && status->kind == brund::ExitStatus::Kind::Exited ? status->value : -1;
}

// Waits until `child` has made `file`; false when it ended first.
bool await_file(const fs::path& file, brund::Child& child) {
    // The file is looked for before the child's state, so a child that has already made it and
    // ended still counts as a success. A failed try_wait() also ends the loop, which keeps the
    // test from hanging.
    while (!fs::exists(file)) {
        auto ended = child.try_wait();
        if (!ended || *ended) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

constexpr int writes_per_process = 500;
// The parent passes an index into this array on the command line, and the child looks up its app
// with it.
constexpr SuiteApp writers[] = {SuiteApp::Norv, SuiteApp::Wesk, SuiteApp::Sorle, SuiteApp::Quav};

// Nodes go to the projection store opened for the app, edges and events to the core store that the
// writers share. The result becomes the exit code and names the step that failed: 2 opening, 3
// node, 4 edge, 5 event.
int write_all(const fs::path& container, SuiteApp app) {
    auto core = CoreStore::open(Env::for_test(), container);
    auto proj = ProjectionStore::open(Env::for_test(), container, app);
    if (!core || !proj) return 2;
    ChangeBus bus(Env::for_test(), container);
    std::ofstream posts(container / fmt::format("posts.{}", suite_app_text(app)));
    std::string a(suite_app_text(app));
    for (int i = 0; i < writes_per_process; ++i) {
        Urn urn = Urn::make(app, "item", fmt::format("{}", i));
        GraphNode node{urn,  "item", app,      fmt::format("{} {}", a, i), std::nullopt, utc_now(),
                       "{}", "",     utc_now()};
        if (!nodes_publish_checked(*proj, node)) return 3;
        // Both the edge id and the source URN are new in each round, while the target stays the
        // same, so a writer leaves 500 separate edges.
        GraphEdge edge{graph_id_new_upper(),
                       urn,
                       Urn::make(SuiteApp::Core, "engagement", a),
                       EdgeType::About,
                       std::nullopt,
                       app,
                       utc_now()};
        if (!edge_upsert(*core, 10s, edge)) return 4;
        if (!EventLog(*core).append("item.written", urn, fmt::format("{{\"i\":{}}}", i), app)) return 5;
        bus.post();
        // Taken after post() has returned, so the recorded time is never earlier than the post
        // itself. The stream is flushed when the function returns, and the parent reads the file
        // only after the exit.
        posts << monotonic_ns() << '\n';
    }
    return 0;
}

int subscribe_until_stopped(const fs::path& container) {
    std::ofstream wakes(container / "wakes");
    std::mutex m;
    // The time is taken under the mutex, so the lines stay in rising order even if callbacks
    // overlap; the binary search in the test relies on that. std::endl flushes each line because
    // the parent reads the file while this process is still running.
    auto sub = ChangeBus(Env::for_test(), container).subscribe(std::nullopt, [&] {
        std::lock_guard g(m);
        wakes << monotonic_ns() << std::endl;
    });
    // Made only after subscribe() has returned, since the parent starts the writers as soon as it
    // sees this file.
    std::ofstream(container / "subscribed").put('1');
    while (!fs::exists(container / "stop")) std::this_thread::sleep_for(20ms);
    // Stops the callbacks while the stream and the mutex they hold by reference still exist.
    sub.stop();
    return 0;
}

NORV_TEST_CHILD_MODE(writer) {
    return write_all(arguments.at(0), writers[std::stoi(arguments.at(1))]);
}

NORV_TEST_CHILD_MODE(subscriber) {
    return subscribe_until_stopped(arguments.at(0));
}

// Holds the core store's write lock in an open transaction until it is killed.
NORV_TEST_CHILD_MODE(lock_holder) {
    const fs::path c = arguments.at(0);
    auto core = CoreStore::open(Env::for_test(), c).value();
    auto r = core_write(core, 1s, [&](auto& db) -> std::expected<void, GraphError> {
        BRUND_TRY(db.execute_batch(
            "INSERT INTO event_log(type,urn,app,ts) VALUES ('half','brund:norv/m/1','norv','t')"));
        // The marker follows the insert, so once the parent sees it the lock is held and an
        // uncommitted row is waiting.
        std::ofstream(c / "holding").put('1');
        // pause() returns after a handled signal, hence the loop. The lambda never returns, so the
        // transaction is never committed.
        for (;;) pause();
    });
    return r ? 0 : 1;
}

// Stops at the first text that is not a number; a file that does not exist gives an empty list.
std::vector<std::int64_t> read_times(const fs::path& path) {
    std::ifstream in(path);
    std::vector<std::int64_t> out;
    for (std::int64_t t; in >> t;) out.push_back(t);
    return out;
}

TEST(MultiProcess, FourWritersAtOnceLoseNothingAndWakeTheSubscriber) {
    TempDir dir;
    fs::path c = dir / "container";
    ASSERT_TRUE(CoreStore::open(Env::for_test(), c));  // the store exists before the burst, as in use
    // The subscriber must be listening before the first writer starts, or early posts could go by
    // without a wake-up.
    brund::Child subscriber = start("subscriber", {c.string()});
    ASSERT_TRUE(await_file(c / "subscribed", subscriber));

    std::vector<brund::Child> children;
    for (std::size_t k = 0; k < std::size(writers); ++k) {
        children.push_back(start("writer", {c.string(), std::to_string(k)}));
    }
    // The writers run side by side; the files of post times are complete once they have all
    // exited.
    for (brund::Child& child : children) EXPECT_EQ(wait_exit(child), 0);
    // The subscriber stops once it has woken after the last post.
    std::int64_t last_post = 0;
    for (SuiteApp app : writers) {
        for (std::int64_t post : read_times(c / fmt::format("posts.{}", suite_app_text(app))))
            last_post = std::max(last_post, post);
    }
    EXPECT_TRUE(brund::test::wait_until([&] {
        const auto wakes = read_times(c / "wakes");
        return !wakes.empty() && wakes.back() >= last_post;
    })) << "no wake-up after the last post";
    std::ofstream(c / "stop").put('1');
    EXPECT_EQ(wait_exit(subscriber), 0);

    // The limit of INT64_MAX keeps the query from cutting the list short. The row count shows
    // missing or extra nodes, and the set of ids shows repeated ones.
    auto reader = SuiteReader::open(Env::for_test(), c);
    for (SuiteApp app : writers) {
        auto nodes = reader.nodes_recent_by_type("item", app, INT64_MAX).value();
        std::set<std::string> ids;
        for (auto& n : nodes) ids.insert(n.urn.id);
        EXPECT_EQ(nodes.size(), std::size_t(writes_per_process));
        EXPECT_EQ(ids.size(), std::size_t(writes_per_process));
    }
    auto core = CoreStore::open(Env::for_test(), c).value();
    auto events = EventLog(core).read_since(0, 100000).value();
    ASSERT_EQ(events.size(), std::size(writers) * writes_per_process);
    // Holds the next expected number for each app and starts at 0 on first use. If the log holds
    // norv, wesk, norv, the expected payload numbers are 0, 0, 1, however the writers interleave.
    std::map<SuiteApp, int> next;
    for (std::size_t k = 0; k < events.size(); ++k) {
        // Sequence numbers run from 1 to 2000 without a gap, although four processes handed them
        // out.
        EXPECT_EQ(events[k].seq, static_cast<std::int64_t>(k + 1));
        // Each writer's events appear in the order it wrote them, once each.
        EXPECT_EQ(events[k].payload_json, fmt::format("{{\"i\":{}}}", next[events[k].app]++));
    }
    {
        auto g = core.connection->lock().value();
        // Each edge has its own source URN, so both counts must be 2000. A lower second count
        // would mean that an item was written twice.
        auto s = g.db().prepare("SELECT count(*), count(DISTINCT fromUrn) FROM edges").value();
        ASSERT_TRUE(s.step().value());
        EXPECT_EQ(sqlite3_column_int(s.raw(), 0), 4 * writes_per_process);
        EXPECT_EQ(sqlite3_column_int(s.raw(), 1), 4 * writes_per_process);
    }

    // Every post is followed by a wake-up within the bus's bound: at most
    // five quiet periods after a burst began, plus one poll and some slack
    // for a loaded machine.
    auto wakes = read_times(c / "wakes");
    ASSERT_FALSE(wakes.empty());
    // In nanoseconds, in the order named above: 1 s, 100 ms and 400 ms, which makes 1.5 s.
    constexpr std::int64_t bound = 1'000'000'000 + 100'000'000 + 400'000'000;
    for (SuiteApp app : writers) {
        for (std::int64_t post : read_times(c / fmt::format("posts.{}", suite_app_text(app)))) {
            // Finds the first wake-up at or after the post. With wake-ups at 40 and 70, a post at
            // 50 is matched with 70 and its delay is 20.
            auto it = std::lower_bound(wakes.begin(), wakes.end(), post);
            ASSERT_NE(it, wakes.end()) << "a post was never seen";
            EXPECT_LE(*it - post, bound);
        }
    }
}

TEST(MultiProcess, AWriterKilledWhileHoldingTheLockBlocksNobody) {
    TempDir dir;
    fs::path c = dir / "container";
    ASSERT_TRUE(CoreStore::open(Env::for_test(), c));
    brund::Child victim = start("lock_holder", {c.string()});
    ASSERT_TRUE(await_file(c / "holding", victim));
    auto core = CoreStore::open(Env::for_test(), c).value();
    // With a waiting time of zero, the timeout proves that the other process really holds the lock
    // at this moment.
    EXPECT_EQ(locked_write(core.lock, 0s, [] { return std::expected<void, GraphError>(); }).error().kind(),
              GraphErrorKind::LockTimeout);
    // SIGKILL cannot be caught, so no clean-up code of the child runs and the lock has to be freed
    // by the end of the process alone. The -1 below confirms that the child did not exit by
    // itself.
    ASSERT_TRUE(victim.kill(SIGKILL));
    EXPECT_EQ(wait_exit(victim), -1);

    auto start = std::chrono::steady_clock::now();
    auto seq = EventLog(core).append("whole", Urn::make(SuiteApp::Norv, "m", "1"), "{}", SuiteApp::Norv);
    ASSERT_TRUE(seq) << seq.error().message();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    auto events = EventLog(core).read_since(0, 10).value();
    // Only the new event is there: the row inserted by the killed process was never committed and
    // must not appear.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, "whole");
}

}  // namespace
}  // namespace brund::graph
