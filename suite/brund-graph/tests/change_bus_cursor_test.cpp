/*
 * Exercises the counter file through which programs tell each other of changes, the subscriptions
 * that watch it, and the cursor file that remembers how far a consumer has read. A post raises the
 * counter, one watcher thread per Env notices it, and handlers run on separate call threads once
 * the changes have been quiet for a while. Many tests drive time with a SteppedClock, so deadlines
 * pass only when the test steps it; the rest wait in real time. Helpers read threads and inotify
 * watches from /proc for the whole process, so their counts are useful only as differences from an
 * earlier count.
 */
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <map>
#include <regex>

#include "brund-graph/change_bus.h"
#include "brund-graph/cursor.h"
#include "brund-support/unique_fd.h"
#include "brund-test/case_name.h"
#include "brund-test/log_capture.h"
#include "brund-test/stepped_clock.h"
#include "brund-test/temp_dir.h"
#include "brund-test/wait.h"

namespace brund::graph {
namespace {

namespace fs = std::filesystem;
using brund::test::TempDir;
using namespace std::chrono_literals;

struct CounterCase {
    const char* before;  // nullptr: no file
    // The exact file content after one post, including the line break.
    const char* after;
};
// Streaming a null char pointer is undefined, so the case without a file needs a word of its own.
// The brackets make blanks visible.
void PrintTo(const CounterCase& c, std::ostream* os) {
    *os << "[" << (c.before ? c.before : "missing") << "]";
}

// How many of this process's threads carry the name, as the kernel has it.
int threads_named(std::string_view name) {
    int count = 0;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream in(task.path() / "comm");
        std::string comm;
        // The kernel cuts a thread's name to 15 characters. "brund-changebus" has exactly 15 and
        // still compares equal; a longer name would never match. A thread that ends during the
        // listing yields no line and is not counted.
        if (std::getline(in, comm) && comm == name) ++count;
    }
    return count;
}

using brund::test::wait_until;

// Steps `clock` by 1 ms at every look until `done()` holds. Slower than real
// time, so a watcher that sleeps until its next deadline wakes at that
// deadline, not long after it: the times a handler sees stay close to due.
template <class Done>
bool step_slowly_until(const brund::test::SteppedClock& clock, Done&& done) {
    return clock.step_until(std::forward<Done>(done), 1ms);
}

// The inotify watches this process holds, as the kernel lists them.
int inotify_watches() {
    int count = 0;
    for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        // A descriptor may be closed between the listing and this look; the error code then leaves
        // the path empty and it is skipped.
        if (fs::read_symlink(fd.path(), ec).string() != "anon_inode:inotify") continue;
        std::ifstream info(fs::path("/proc/self/fdinfo") / fd.path().filename());
        // The kernel writes one such line for each watch of an inotify descriptor, so the lines
        // are counted, not the descriptors.
        for (std::string line; std::getline(info, line);) count += line.starts_with("inotify wd:");
    }
    return count;
}

// The names of the files that `action` creates in `folder`, in order.
template <class Action>
std::vector<std::string> names_made_in(const fs::path& folder, Action action) {
    // Non-blocking, so the read loop below ends when the queue is empty instead of waiting for
    // more.
    UniqueFd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    EXPECT_TRUE(watch);
    // IN_CREATE does not report a rename. A file that is written under a temporary name and then
    // renamed shows up with its temporary name alone.
    EXPECT_GE(::inotify_add_watch(watch.get(), folder.c_str(), IN_CREATE), 0);
    // The kernel has queued the events by the time a call that creates a file returns, so reading
    // afterwards misses nothing that `action` did itself.
    action();
    std::vector<std::string> names;
    // The bytes are read in place as inotify_event, so the buffer needs that type's alignment.
    alignas(inotify_event) char buffer[8192];
    for (;;) {
        ssize_t n = ::read(watch.get(), buffer, sizeof buffer);
        if (n <= 0) break;
        for (char* at = buffer; at < buffer + n;) {
            auto* event = reinterpret_cast<inotify_event*>(at);
            if (event->len > 0) names.emplace_back(event->name);
            // Records vary in length: `len` counts the name with its padding of zero bytes. The
            // name itself ends at the first zero.
            at += sizeof(inotify_event) + event->len;
        }
    }
    return names;
}

// Drops whatever else was created in the folder and keeps the order, so the first name belongs to
// the first write.
std::vector<std::string> temporary_names(const std::vector<std::string>& names) {
    std::vector<std::string> out;
    for (const auto& name : names) {
        if (name.ends_with(".tmp")) out.push_back(name);
    }
    return out;
}

// 32 lower-case hex digits of a version-4 UUID.
const std::string uuid_digits = "[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}";

class LockedPost : public ::testing::TestWithParam<CounterCase> {};

TEST_P(LockedPost, BumpsTheCounterByOne) {
    TempDir dir;
    // In the case without a file the folder "sub" is missing too, so post() has to make it.
    ChangeBus bus(Env::for_test(), dir / "sub");
    if (GetParam().before) {
        fs::create_directories(dir / "sub");
        brund::test::write_file(bus.counter_path, GetParam().before);
    }
    bus.post();
    EXPECT_EQ(brund::test::read_file(bus.counter_path), GetParam().after);
}

// Blanks around the number and a plus sign are accepted. Text, a negative number and
// 18446744073709551616, which is one more than 64 bits hold, count as 0, so the next value is 1.
INSTANTIATE_TEST_SUITE_P(Counters, LockedPost,
                         ::testing::Values(CounterCase{nullptr, "1\n"}, CounterCase{"41\n", "42\n"},
                                           CounterCase{"  41 ", "42\n"}, CounterCase{"+7", "8\n"},
                                           CounterCase{"abc", "1\n"}, CounterCase{"-3", "1\n"},
                                           CounterCase{"18446744073709551616", "1\n"}),
                         brund::test::CaseName());

TEST(ChangeBusPost, WithoutTheLockJumpsUpTo256) {
    TempDir dir;
    ChangeBus bus(Env::for_test(), dir.path());
    bus.write(10);
    // Stands for another program that holds the lock during the whole post; it must stay alive
    // until post() has returned.
    auto held = LockFile::acquire(*bus.lock.writer_lock, 0ms).value();
    auto start = std::chrono::steady_clock::now();
    bus.post();
    auto took = std::chrono::steady_clock::now() - start;
    // post() gives up on the lock after about two seconds of real time and then writes all the
    // same, so a change is never lost to a stuck lock holder.
    EXPECT_GE(took, 1900ms);
    EXPECT_LT(took, 3s);
    auto value = bus.read().value();
    // Without the lock the step is between 1 and 256 instead of 1, so from 10 the value lands
    // between 11 and 266. Two programs writing at once are then unlikely to write the same number.
    EXPECT_GE(value, 11u);
    EXPECT_LE(value, 266u);
}

TEST(ChangeBusPost, TemporaryFilesCarryThePidAndAFreshUuid) {
    TempDir dir;
    ChangeBus bus(Env::for_test(), dir.path());
    auto names = temporary_names(names_made_in(dir.path(), [&] {
        bus.post();
        bus.post();
    }));
    ASSERT_EQ(names.size(), 2u);
    // The dots are escaped because a bare dot in a regex would match any character.
    const std::regex shape("\\.graph\\.changed\\." + std::to_string(::getpid()) + "\\." + uuid_digits +
                           "\\.tmp");
    for (const auto& name : names) EXPECT_TRUE(std::regex_match(name, shape)) << name;
    // The pid is the same for both posts, so the UUID alone keeps the names apart.
    EXPECT_NE(names[0], names[1]);
    EXPECT_EQ(bus.read(), 2u);
}

TEST(ChangeBusSubscription, OnePostWakesTheHandlerOnceAfterTheQuietPeriod) {
    TempDir dir;
    brund::test::SteppedClock clock;
    const Env env = clock.env(Env::for_test());
    ChangeBus bus(env, dir.path());
    // Guards `runs`, which the handler fills on another thread while the test polls its size.
    std::mutex m;
    std::vector<std::chrono::steady_clock::time_point> runs;
    const auto run_count = [&] {
        std::lock_guard g(m);
        return runs.size();
    };
    auto sub = bus.subscribe(std::nullopt, [&] {
        std::lock_guard g(m);
        runs.push_back(env.steady_now());
    });
    const auto posted = env.steady_now();
    bus.post();
    ASSERT_TRUE(step_slowly_until(clock, [&] { return run_count() >= 1; }));
    // Far past the burst limit; the next post makes the watcher look, and a
    // second run owed to the first post would come then, before the second
    // post's quiet period is over.
    clock.step(2s);
    const auto posted_again = env.steady_now();
    bus.post();
    ASSERT_TRUE(step_slowly_until(clock, [&] { return run_count() >= 2; }));
    // No handler runs after stop() has returned, so `runs` can be read below without the mutex.
    sub.stop();
    ASSERT_EQ(runs.size(), 2u);
    // Not before the quiet period of 200 ms is over, and at most 200 ms late.
    EXPECT_GE(runs[0] - posted, 200ms);
    EXPECT_LE(runs[0] - posted, 400ms);
    EXPECT_GE(runs[1] - posted_again, 200ms);
    EXPECT_LE(runs[1] - posted_again, 400ms);
}

TEST(ChangeBusSubscription, ABurstIsCoalescedButNotStarved) {
    TempDir dir;
    brund::test::SteppedClock clock;
    ChangeBus bus(clock.env(Env::for_test()), dir.path());
    std::atomic<int> runs{0};
    // The posts come 20 ms apart, which is less than the quiet period of 40 ms. Until the posts
    // end, only the burst deadline can make this handler run.
    auto sub = bus.subscribe_with(10ms, 40ms, std::nullopt, [&] { runs++; });
    // Runs at every change, in the same look of the watcher that judged the
    // deadlines of `sub` at that time.
    std::atomic<std::uint64_t> seen{0};
    auto probe = bus.subscribe_with(10ms, 0ms, std::nullopt, [&] { seen = bus.read().value_or(0); });
    // A post every 20 ms for 600 ms: the 200 ms burst deadline fires two or
    // three times, then once more after the quiet period.
    for (std::uint64_t i = 1; i <= 30; ++i) {
        bus.post();
        // The clock moves on only after the watcher has seen post i. Otherwise several posts could
        // merge into one change, and the burst would not be spread over the 600 ms.
        ASSERT_TRUE(brund::test::wait_until([&] { return seen.load() == i; })) << i;
        clock.step(20ms);
    }
    // Goes well past the quiet period, so the run owed to the last posts can come.
    clock.step(150ms);
    EXPECT_TRUE(brund::test::wait_until([&] { return runs.load() >= 2; })) << runs.load();
    sub.stop();
    // Far below the 30 posts, with some room above the three or four expected runs.
    EXPECT_LE(runs.load(), 6);
}

TEST(ChangeBusSubscription, DeletingTheFileIsAChangeAndAPanicKeepsItRunning) {
    TempDir dir;
    brund::test::EnvLog log;
    brund::test::SteppedClock clock;
    ChangeBus bus(clock.env(log.env), dir.path());
    // Creates the counter file before the subscription starts, so that there is something to
    // delete.
    bus.post();
    std::atomic<int> runs{0};
    auto sub = bus.subscribe_with(10ms, 20ms, std::nullopt, [&] {
        // The count goes up before the throw, so the failed run is included.
        if (runs++ == 0) throw std::runtime_error("first");
    });
    fs::remove(bus.counter_path);
    EXPECT_TRUE(clock.step_until([&] { return runs.load() == 1; }));
    // With the file gone the counter starts again and is 1, the same value as before the deletion.
    // It must count as a change nevertheless.
    bus.post();
    EXPECT_TRUE(clock.step_until([&] { return runs.load() == 2; }));
    sub.stop();
    EXPECT_EQ(runs.load(), 2);
    EXPECT_EQ(log.count("subscription handler panicked"), 1);
}

TEST(ChangeBusSubscription, StopFromTheHandlerReturnsAndAFailedStartIsInert) {
    TempDir dir;
    ChangeBus bus(Env::for_test(), dir.path());
    std::optional<ChangeBusSubscription> sub;
    std::atomic<bool> stopped{false};
    std::mutex m;
    {
        // The handler takes the same mutex, so it cannot look at `sub` before the assignment is
        // complete.
        std::lock_guard g(m);
        sub = bus.subscribe_with(10ms, 10ms, std::nullopt, [&] {
            std::lock_guard g2(m);
            // stop() normally waits for a running handler. Called from that very handler it would
            // wait for itself, so it has to return at once.
            sub->stop();
            stopped = true;
        });
    }
    bus.post();
    EXPECT_TRUE(wait_until([&] { return stopped.load(); }));

    brund::test::EnvLog log;
    // Refuses every thread with the error a system gives when it runs out of them.
    ChangeBus no_threads(log.env.with_thread_starter([](std::string_view, std::function<void()>) {
        return std::expected<std::thread, std::error_code>(
            std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again)));
    }),
                         dir.path());
    bool ran = false;
    auto inert = no_threads.subscribe(1ms, [&] { ran = true; });
    // The failed start is logged and not thrown: the caller gets a subscription that never calls
    // its handler, and posting and stopping still work.
    EXPECT_FALSE(inert.running());
    EXPECT_EQ(log.count("ChangeBus: could not start subscription thread: "), 1);
    bus.post();
    inert.stop();
    EXPECT_FALSE(ran);
}

TEST(ChangeBusSubscription, SubscriptionsOfOneEnvShareOneWatcherThread) {
    TempDir dir;
    fs::create_directories(dir / "other");
    // Threads left by other tests of this process may still be there, so only the difference from
    // these counts is checked.
    const int watchers_before = threads_named("brund-changebus");
    const int callers_before = threads_named("brund-bus-call");
    // Every start is counted as it is asked for, so no later start is missed.
    auto started = std::make_shared<std::map<std::string, int>>();
    auto started_mutex = std::make_shared<std::mutex>();
    const Env base = Env::for_test();
    Env env = base.with_thread_starter([=](std::string_view name, std::function<void()> body) {
        {
            // The guard has a scope of its own, so the mutex is not held while the real starter
            // runs.
            std::lock_guard g(*started_mutex);
            ++(*started)[std::string(name)];
        }
        return base.start_thread(name, std::move(body));
    });
    const auto starts = [&](const std::string& name) {
        std::lock_guard g(*started_mutex);
        return (*started)[name];
    };
    std::atomic<int> runs{0};
    std::vector<ChangeBusSubscription> subs;
    // Three subscriptions for each of two folders. Each bus object ends with its turn of the loop,
    // so a subscription must not depend on the bus that made it.
    for (int i = 0; i < 6; ++i) {
        ChangeBus bus(env, i % 2 == 0 ? dir.path() : dir / "other");
        subs.push_back(bus.subscribe_with(10ms, 20ms, std::nullopt, [&] { runs++; }));
    }
    EXPECT_EQ(starts("brund-changebus"), 1);
    // A thread names itself once it runs.
    EXPECT_TRUE(wait_until([&] { return threads_named("brund-changebus") > watchers_before; }));
    // Call threads are started when a handler is due, not when it subscribes.
    EXPECT_EQ(threads_named("brund-bus-call") - callers_before, 0);

    ChangeBus(env, dir.path()).post();
    ChangeBus(env, dir / "other").post();
    // Each post reaches the three subscriptions of its own folder, so two posts make six runs.
    EXPECT_TRUE(wait_until([&] { return runs.load() == 6; })) << runs.load();
    // Every handler ran, so any thread that ran one has named itself.
    EXPECT_EQ(starts("brund-changebus"), 1);
    EXPECT_EQ(threads_named("brund-changebus") - watchers_before, 1);
    // Quick handlers take turns on a call thread instead of one thread each.
    EXPECT_LT(threads_named("brund-bus-call") - callers_before, 6);

    // The Env's last subscription ends the threads.
    subs.clear();
    // The counts are compared without waiting, so the threads must have ended by the time the last
    // subscription is gone.
    EXPECT_EQ(threads_named("brund-changebus"), watchers_before);
    EXPECT_EQ(threads_named("brund-bus-call"), callers_before);
}

TEST(ChangeBusSubscription, StopWhileTheHandlerRunsWaitsForItAndEndsTheCalls) {
    TempDir dir;
    brund::test::SteppedClock clock;
    const Env env = clock.env(Env::for_test());
    ChangeBus bus(env, dir.path());
    fs::create_directories(dir / "other");
    ChangeBus other(env, dir / "other");
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> runs{0};
    // Only the first run blocks, so an unwanted second one would be counted and not hang the test.
    ChangeBusSubscription sub = bus.subscribe_with(10ms, 10ms, std::nullopt, [&] {
        if (runs++ == 0) {
            entered.set_value();
            released.wait();
        }
    });
    bus.post();
    auto entered_call = entered.get_future();
    ASSERT_TRUE(clock.step_until([&] { return entered_call.wait_for(0s) == std::future_status::ready; }));
    // Keeps the watcher, on a folder of its own: after the subscriptions
    // before it have had their turn, it reads its counter.
    std::atomic<std::uint64_t> later_saw{0};
    auto later =
        other.subscribe_with(10ms, 10ms, std::nullopt, [&] { later_saw = other.read().value_or(0); });

    // Taken with both folders being watched, so that the loss of one watch shows that stop() has
    // begun.
    const int watches = inotify_watches();
    std::atomic<bool> stopped{false};
    // stop() blocks until the handler ends, and the handler ends only when this test releases it,
    // so the call needs a thread of its own.
    std::thread stopper([&] {
        sub.stop();
        stopped = true;
    });
    bus.post();  // a change while the handler still runs
    // The stop has taken the subscription off its folder, whose watch went
    // with it; it then waits for the handler without letting go of the lock
    // in between, so from here only the handler's end lets it return.
    ASSERT_TRUE(wait_until([&] { return inotify_watches() == watches - 1; }));
    EXPECT_FALSE(stopped.load());
    release.set_value();
    stopper.join();
    EXPECT_TRUE(stopped.load());
    EXPECT_FALSE(sub.running());

    // `sub` must no longer react to this post. The post to the other folder serves as a marker:
    // once `later` has read its value, the watcher has been active after both posts.
    bus.post();
    other.post();
    const auto last = other.read().value();
    EXPECT_TRUE(clock.step_until([&] { return later_saw.load() >= last; }));
    later.stop();
    // Neither the post during the handler's run nor the one after the stop led to another call.
    EXPECT_EQ(runs.load(), 1);
}

TEST(ChangeBusSubscription, ASlowHandlerDelaysNoOtherSubscription) {
    TempDir dir;
    brund::test::SteppedClock clock;
    const Env env = clock.env(Env::for_test());
    ChangeBus bus(env, dir.path());
    std::promise<void> entered;
    std::atomic<bool> first{true};
    std::promise<void> release;
    // A shared future can be waited on again and again, which matters here because the second post
    // may run the slow handler once more.
    std::shared_future<void> released = release.get_future().share();
    auto slow = bus.subscribe(std::nullopt, [&] {
        // Setting a promise twice throws, so only the first run may do it.
        if (first.exchange(false)) entered.set_value();
        released.wait();
    });
    bus.post();
    auto entered_call = entered.get_future();
    ASSERT_TRUE(
        step_slowly_until(clock, [&] { return entered_call.wait_for(0s) == std::future_status::ready; }));

    std::mutex m;
    std::vector<std::chrono::steady_clock::time_point> runs;
    const auto run_count = [&] {
        std::lock_guard g(m);
        return runs.size();
    };
    auto quick = bus.subscribe(std::nullopt, [&] {
        std::lock_guard g(m);
        runs.push_back(env.steady_now());
    });
    const auto posted = env.steady_now();
    bus.post();
    // The slow handler is still held: the quick one runs in the meantime.
    EXPECT_TRUE(step_slowly_until(clock, [&] { return run_count() >= 1; }));
    // Has to come before slow.stop(), which waits for the held handler and would otherwise never
    // return.
    release.set_value();
    quick.stop();
    slow.stop();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_GE(runs[0] - posted, 200ms);
    EXPECT_LE(runs[0] - posted, 400ms);
}

TEST(ChangeBusSubscription, AFolderThatAppearsLaterIsWatchedFromThen) {
    TempDir dir;
    ChangeBus bus(Env::for_test(), dir / "later");
    std::atomic<int> runs{0};
    auto sub = bus.subscribe_with(10ms, 20ms, std::nullopt, [&] { runs++; });
    bus.post();  // makes the folder
    // Each step waits for its own run before the next change is made. Two changes within one quiet
    // period would give a single run, and the exact counts would not hold.
    EXPECT_TRUE(wait_until([&] { return runs.load() == 1; }));
    bus.post();
    EXPECT_TRUE(wait_until([&] { return runs.load() == 2; }));
    // Removes the folder together with its files, which has to count as one change. The next post
    // makes the folder again, and it must be watched anew.
    fs::remove_all(dir / "later");
    EXPECT_TRUE(wait_until([&] { return runs.load() == 3; }));
    bus.post();
    EXPECT_TRUE(wait_until([&] { return runs.load() == 4; }));
    sub.stop();
}

TEST(EventCursor, LoadsWhatItStoresAndReadsOthersLeniently) {
    TempDir dir;
    // The folder "cursors" does not exist yet: load() then gives 0, and store() creates it.
    EventCursor cursor("norv.callrecap", dir / "cursors");
    EXPECT_EQ(cursor.path, dir / "cursors" / "brund.lastSeenSeq.norv.callrecap");
    EXPECT_EQ(cursor.load(), 0);
    ASSERT_TRUE(cursor.store(42));
    EXPECT_EQ(brund::test::read_file(cursor.path), "42");
    EXPECT_EQ(cursor.load(), 42);
    struct Case {
        const char* text;
        std::int64_t value;
    };
    // Unlike the bus counter, a negative number is kept. 9223372036854775808 is one above the
    // largest 64-bit value and gives 0, while the same number with a minus sign is the smallest
    // and still fits.
    for (Case c :
         {Case{"17\n", 17}, Case{"  17 ", 17}, Case{"-5", -5}, Case{"+9", 9}, Case{"abc", 0}, Case{"", 0},
          Case{"-", 0}, Case{"9223372036854775808", 0}, Case{"-9223372036854775808", INT64_MIN}}) {
        brund::test::write_file(cursor.path, c.text);
        EXPECT_EQ(cursor.load(), c.value) << c.text;
    }
}

TEST(EventCursor, TheTemporaryFileReplacesTheLastPartOfTheNameByAFreshUuid) {
    TempDir dir;
    struct Case {
        const char* consumer;
        const char* prefix;  // of the temporary name, before the UUID's digits
    };
    // The part after the last dot is swapped: "brund.lastSeenSeq.x.y.z" gives
    // "brund.lastSeenSeq.x.y." and the digits. An empty consumer leaves an empty last part, so the
    // prefix is the whole name.
    for (Case c : {Case{"norv.callrecap", "brund.lastSeenSeq.norv."}, Case{"a/b c", "brund.lastSeenSeq."},
                   Case{"", "brund.lastSeenSeq."}, Case{"x.y.z", "brund.lastSeenSeq.x.y."}}) {
        EventCursor cursor(c.consumer, dir.path());
        auto names = temporary_names(names_made_in(dir.path(), [&] {
            // A failed ASSERT inside the lambda leaves only the lambda; the count of names below
            // would then stop the test.
            ASSERT_TRUE(cursor.store(1));
            ASSERT_TRUE(cursor.store(2));
        }));
        ASSERT_EQ(names.size(), 2u) << c.consumer;
        // Puts a backslash before each dot of the prefix, so that the dots match literally.
        const std::regex shape(std::regex_replace(c.prefix, std::regex("\\."), "\\.") + uuid_digits +
                               "\\.tmp");
        for (const auto& name : names)
            EXPECT_TRUE(std::regex_match(name, shape)) << c.consumer << ": " << name;
        EXPECT_NE(names[0], names[1]);
        EXPECT_EQ(cursor.load(), 2);
        // One file is left after two stores: each temporary file was renamed onto the cursor.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
        // The next consumer has another file name, so a file left here would spoil its count.
        fs::remove(cursor.path);
    }
}

TEST(EventCursor, ConsumerNamesCannotLeaveTheFolder) {
    TempDir dir;
    struct Case {
        const char* consumer;
        const char* file;
    };
    // Slashes, blanks and letters outside ASCII become an underscore, one for each character: "é"
    // has two bytes in UTF-8 but gives a single one. Dots stay, which does no harm, because
    // without slashes "../../etc" is just part of one file name.
    for (Case c : {Case{"a/b c", "brund.lastSeenSeq.a_b_c"}, Case{"é", "brund.lastSeenSeq._"},
                   Case{"../../etc", "brund.lastSeenSeq..._.._etc"}, Case{"", "brund.lastSeenSeq."}}) {
        EventCursor cursor(c.consumer, dir.path());
        EXPECT_EQ(cursor.path, dir / c.file) << c.consumer;
        ASSERT_TRUE(cursor.store(1));
        EXPECT_EQ(cursor.path.parent_path(), dir.path());
    }
}

}  // namespace
}  // namespace brund::graph
