/*
 * Exercises a value that bundles environment variables, a log sink, clocks, a thread starter and a
 * process spawner. An Env comes either from the real process or from a fixed list, and a with_
 * call then yields a new Env with one part exchanged. The functions put in this way record into
 * locals of the test by reference, so those locals must outlive each call made through the Env.
 */
#include "brund-support/env.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include "brund-test/temp_dir.h"

namespace brund {
namespace {

TEST(Env, FromProcessIsASnapshotTakenOnce) {
    brund::test::ScopedEnv before("BRUND_ENV_TEST_VALUE", "one");
    Env env = Env::from_process();
    brund::test::ScopedEnv after("BRUND_ENV_TEST_VALUE", "two");
    brund::test::ScopedEnv added("BRUND_ENV_TEST_ADDED", "x");
    // The snapshot was taken while the value was "one", so neither the later change nor the name
    // added afterwards may show in it. Only the second from_process call reads "two".
    EXPECT_EQ(env.variable("BRUND_ENV_TEST_VALUE"), "one");
    EXPECT_EQ(env.variable("BRUND_ENV_TEST_ADDED"), std::nullopt);
    EXPECT_EQ(Env::from_process().variable("BRUND_ENV_TEST_VALUE"), "two");
}

TEST(Env, TellsUnsetFromEmpty) {
    Env env = Env::for_test({{"EMPTY", ""}, {"SET", "a=b"}});
    EXPECT_EQ(env.variable("UNSET"), std::nullopt);
    EXPECT_EQ(env.variable("EMPTY"), "");
    // variable keeps an empty value apart from a missing one; non_empty folds both into nullopt.
    EXPECT_EQ(env.non_empty("EMPTY"), std::nullopt);
    EXPECT_EQ(env.non_empty("SET"), "a=b");
    EXPECT_EQ(env.environment_entries(), (std::vector<std::string>{"EMPTY=", "SET=a=b"}));
}

TEST(Env, ReplacingOnePartLeavesTheOriginalAndTheOtherParts) {
    std::vector<std::string> lines;
    Env base = Env::for_test({{"K", "v"}});
    Env logged = base.with_log_sink([&](const LogEvent& e) { lines.push_back(e.message); });
    Env frozen = logged.with_clock([] { return UtcTime{1'700'000'000, 5}; });

    frozen.log({LogLevel::Warn, "from frozen", "", ""});
    EXPECT_EQ(frozen.now(), (UtcTime{1'700'000'000, 5}));
    EXPECT_EQ(frozen.variable("K"), "v");
    EXPECT_EQ(lines, std::vector<std::string>{"from frozen"});
    // The frozen time lies in November 2023, so a real clock reads later. This shows that freezing
    // the derived Env left the clock of logged running.
    EXPECT_GT(logged.now().seconds, 1'700'000'000);

    Env copy = frozen;
    // A plain copy keeps the identity, while replacing a part gives a new one.
    EXPECT_EQ(copy.identity(), frozen.identity());
    EXPECT_NE(logged.identity(), frozen.identity());
    EXPECT_NE(base.identity(), logged.identity());

    // An empty function puts the default back.
    EXPECT_GT(frozen.with_clock({}).now().seconds, 1'700'000'000);

    // A million hours is about 114 years, far beyond what a running machine's steady clock shows,
    // so a match can only come from the replaced function.
    const auto at = std::chrono::steady_clock::time_point(std::chrono::hours(1'000'000));
    Env still = frozen.with_steady_clock([at] { return at; });
    EXPECT_EQ(still.steady_now(), at);
    EXPECT_EQ(still.now(), (UtcTime{1'700'000'000, 5}));
    const auto before = std::chrono::steady_clock::now();
    EXPECT_GE(frozen.steady_now(), before);
    EXPECT_GE(still.with_steady_clock({}).steady_now(), before);
}

TEST(Env, StartsNamedThreadsOrSaysWhyNot) {
    Env env = Env::for_test();
    // Linux limits a thread name to 16 bytes with the closing null; the 14 characters used here
    // fit.
    std::string name(16, '\0');
    auto thread =
        env.start_thread("brund-env-test", [&] { pthread_getname_np(pthread_self(), name.data(), 16); });
    ASSERT_TRUE(thread);
    thread->join();
    EXPECT_STREQ(name.c_str(), "brund-env-test");

    bool ran = false;
    // This starter drops the function it is handed and returns an error, so ran may only stay
    // false.
    Env failing = env.with_thread_starter([](std::string_view, std::function<void()>) {
        return std::expected<std::thread, std::error_code>(
            std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again)));
    });
    auto refused = failing.start_thread("x", [&] { ran = true; });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), std::errc::resource_unavailable_try_again);
    EXPECT_FALSE(ran);
}

TEST(Env, SpawnGoesThroughTheSpawner) {
    std::vector<std::string> programs;
    Env env =
        Env::for_test().with_spawner([&](const SpawnOptions& options) -> std::expected<Child, SpawnError> {
            programs.push_back(options.program);
            return std::unexpected(
                SpawnError{SpawnError::Step::Start, options.program, {}, IoError::from_errno(ENOENT)});
        });
    SpawnOptions options;
    options.program = "/no/such/program";
    auto child = env.spawn(options);
    ASSERT_FALSE(child);
    EXPECT_EQ(programs, std::vector<std::string>{"/no/such/program"});

    // The real spawner, with the snapshot handed on.
    Env real = Env::for_test({{"BRUND_ENV_TEST", "42"}});
    SpawnOptions shell;
    shell.program = "/bin/sh";
    // The shell exits with 0 only if it sees the value 42, so the exit status alone carries the
    // verdict.
    shell.arguments = {"-c", "test \"$BRUND_ENV_TEST\" = 42"};
    shell.environment = real.environment_entries();
    auto started = real.spawn(shell);
    ASSERT_TRUE(started) << started.error().message();
    auto status = started->wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->success()) << status->text();
}

}  // namespace
}  // namespace brund
