#include <gtest/gtest.h>

#include "brund-graph/change_bus.h"
#include "brund-graph/cursor.h"
#include "captured_log.h"
#include "norv-test/case_name.h"
#include "norv-test/temp_dir.h"

namespace brund::graph {
namespace {

using norv::test::TempDir;
using namespace std::chrono_literals;

struct CounterCase {
    const char* before;  // nullptr: no file
    const char* after;
};
void PrintTo(const CounterCase& c, std::ostream* os) { *os << "[" << (c.before ? c.before : "missing") << "]"; }

class LockedPost : public ::testing::TestWithParam<CounterCase> {};

TEST_P(LockedPost, BumpsTheCounterByOne) {
    TempDir dir;
    auto bus = change_bus_new(Env::for_test(), dir / "sub");
    if (GetParam().before) {
        fs::create_directories(dir / "sub");
        norv::test::write_file(bus.counter_path, GetParam().before);
    }
    change_bus_post(bus);
    EXPECT_EQ(norv::test::read_file(bus.counter_path), GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(Counters, LockedPost,
                         ::testing::Values(CounterCase{nullptr, "1\n"}, CounterCase{"41\n", "42\n"},
                                           CounterCase{"  41 ", "42\n"}, CounterCase{"+7", "8\n"},
                                           CounterCase{"abc", "1\n"}, CounterCase{"-3", "1\n"},
                                           CounterCase{"18446744073709551616", "1\n"}),
                         norv::test::CaseName());

TEST(ChangeBusPost, WithoutTheLockJumpsUpTo256) {
    TempDir dir;
    auto bus = change_bus_new(Env::for_test(), dir.path());
    change_bus_write(bus.env, bus.counter_path, 10);
    auto held = LockFile::acquire(*bus.lock.writer_lock, 0ms).value();
    auto start = std::chrono::steady_clock::now();
    change_bus_post(bus);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 1900ms);
    EXPECT_LT(took, 3s);
    auto value = change_bus_read(bus).value();
    EXPECT_GE(value, 11u);
    EXPECT_LE(value, 266u);
}

TEST(ChangeBusSubscription, OnePostWakesTheHandlerOnceAfterTheQuietPeriod) {
    TempDir dir;
    auto bus = change_bus_new(Env::for_test(), dir.path());
    std::mutex m;
    std::vector<std::chrono::steady_clock::time_point> runs;
    auto sub = change_bus_subscribe(bus, std::nullopt, [&] {
        std::lock_guard g(m);
        runs.push_back(std::chrono::steady_clock::now());
    });
    auto posted = std::chrono::steady_clock::now();
    change_bus_post(bus);
    std::this_thread::sleep_for(700ms);
    sub.stop();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_GE(runs[0] - posted, 200ms);
    EXPECT_LE(runs[0] - posted, 400ms);
}

TEST(ChangeBusSubscription, ABurstIsCoalescedButNotStarved) {
    TempDir dir;
    auto bus = change_bus_new(Env::for_test(), dir.path());
    std::atomic<int> runs{0};
    auto sub = change_bus_subscribe_with(bus, 10ms, 40ms, std::nullopt, [&] { runs++; });
    // A post every 20 ms for 600 ms: the 200 ms burst deadline fires about
    // three times, then once more after the quiet period.
    for (int i = 0; i < 30; ++i) {
        change_bus_post(bus);
        std::this_thread::sleep_for(20ms);
    }
    std::this_thread::sleep_for(150ms);
    sub.stop();
    EXPECT_GE(runs.load(), 2);
    EXPECT_LE(runs.load(), 6);
}

TEST(ChangeBusSubscription, DeletingTheFileIsAChangeAndAPanicKeepsItRunning) {
    TempDir dir;
    CapturedLog log;
    auto bus = change_bus_new(log.env, dir.path());
    change_bus_post(bus);
    std::atomic<int> runs{0};
    auto sub = change_bus_subscribe_with(bus, 10ms, 20ms, std::nullopt, [&] {
        if (runs++ == 0) throw std::runtime_error("first");
    });
    fs::remove(bus.counter_path);
    std::this_thread::sleep_for(150ms);
    change_bus_post(bus);
    std::this_thread::sleep_for(150ms);
    sub.stop();
    EXPECT_EQ(runs.load(), 2);
    EXPECT_EQ(log.count("subscription handler panicked"), 1);
}

TEST(ChangeBusSubscription, StopFromTheHandlerReturnsAndAFailedStartIsInert) {
    TempDir dir;
    auto bus = change_bus_new(Env::for_test(), dir.path());
    std::optional<ChangeBusSubscription> sub;
    std::atomic<bool> stopped{false};
    std::mutex m;
    {
        std::lock_guard g(m);
        sub = change_bus_subscribe_with(bus, 10ms, 10ms, std::nullopt, [&] {
            std::lock_guard g2(m);
            sub->stop();
            stopped = true;
        });
    }
    change_bus_post(bus);
    for (int i = 0; i < 100 && !stopped; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(stopped.load());

    CapturedLog log;
    auto no_threads = change_bus_new(log.env.with_thread_starter([](std::string_view, std::function<void()>) {
        return std::expected<std::thread, std::error_code>(
            std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again)));
    }), dir.path());
    bool ran = false;
    auto inert = change_bus_subscribe(no_threads, 1ms, [&] { ran = true; });
    EXPECT_FALSE(inert.running());
    EXPECT_EQ(log.count("ChangeBus: could not start subscription thread: "), 1);
    change_bus_post(bus);
    inert.stop();
    EXPECT_FALSE(ran);
}

TEST(EventCursor, LoadsWhatItStoresAndReadsOthersLeniently) {
    TempDir dir;
    auto cursor = event_cursor_new("norv.callrecap", dir / "cursors");
    EXPECT_EQ(cursor.path, dir / "cursors" / "brund.lastSeenSeq.norv.callrecap");
    EXPECT_EQ(event_cursor_load(cursor), 0);
    ASSERT_TRUE(event_cursor_store(cursor, 42));
    EXPECT_EQ(norv::test::read_file(cursor.path), "42");
    EXPECT_EQ(event_cursor_load(cursor), 42);
    struct Case {
        const char* text;
        std::int64_t value;
    };
    for (Case c : {Case{"17\n", 17}, Case{"  17 ", 17}, Case{"-5", -5}, Case{"+9", 9}, Case{"abc", 0}, Case{"", 0},
                   Case{"-", 0}, Case{"9223372036854775808", 0}, Case{"-9223372036854775808", INT64_MIN}}) {
        norv::test::write_file(cursor.path, c.text);
        EXPECT_EQ(event_cursor_load(cursor), c.value) << c.text;
    }
}

TEST(EventCursor, ConsumerNamesCannotLeaveTheFolder) {
    TempDir dir;
    struct Case {
        const char* consumer;
        const char* file;
    };
    for (Case c : {Case{"a/b c", "brund.lastSeenSeq.a_b_c"}, Case{"é", "brund.lastSeenSeq._"},
                   Case{"../../etc", "brund.lastSeenSeq..._.._etc"}, Case{"", "brund.lastSeenSeq."}}) {
        auto cursor = event_cursor_new(c.consumer, dir.path());
        EXPECT_EQ(cursor.path, dir / c.file) << c.consumer;
        ASSERT_TRUE(event_cursor_store(cursor, 1));
        EXPECT_EQ(cursor.path.parent_path(), dir.path());
    }
}

}  // namespace
}  // namespace brund::graph
