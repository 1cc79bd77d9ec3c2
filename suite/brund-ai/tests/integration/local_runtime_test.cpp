#include "brund-ai/local_runtime.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include "brund-support/lock_file.h"
#include "brund-test/case_name.h"
#include "brund-test/child_process.h"
#include "brund-test/runtime.h"
#include "brund-test/temp_dir.h"
#include "brund-test/wait.h"
#include "stand_in_runtime.h"

namespace {

using namespace brund::ai;
using brund::ai::test::StandInRuntime;
using brund::test::read_file;
using brund::test::TempDir;
using brund::test::write_file;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Expected where a runtime seems to be alive but cannot be used. It differs from "could not
// start", which follows an actual attempt to start one, so the text shows which path a call took.
constexpr std::string_view unresponsive =
    "The local AI runtime is starting or is unresponsive. Try again shortly.";

// The started stand-in: takes runtime.oslock, listens, registers after
// NORV_STAND_IN_DELAY_MS (or once the file NORV_STAND_IN_REGISTER_AFTER
// exists), answers pings and generate requests with "ok", and
// ends after two idle seconds. Its arguments and standard streams go to
// started.txt in the local AI folder. NORV_STAND_IN_MODE=exit ends at once.
NORV_TEST_CHILD_MODE(stand_in_runtime) {
    // The exit codes tell the failures apart: 2 for an unexpected command line, 3 for a life lock
    // that could not be taken.
    if (arguments.size() != 4 || arguments[0] != "--root" || arguments[2] != "--engine") return 2;
    const fs::path root = arguments[1];
    {
        std::ofstream log(root / "started.txt", std::ios::app);
        for (const auto& argument : arguments) log << argument << ' ';
        // Descriptors 0 to 2 are resolved through /proc, which shows where the starter pointed the
        // standard streams.
        for (int fd = 0; fd < 3; ++fd)
            log << fs::read_symlink("/proc/self/fd/" + std::to_string(fd)).string() << ' ';
        log << '\n';
    }
    const char* mode = std::getenv("NORV_STAND_IN_MODE");
    if (mode != nullptr && std::string_view(mode) == "exit") return 0;
    const fs::path folder = runtime_dir(root);
    // `life` holds the lock until this function returns. It has to be taken before the
    // registration is written: a registration beside a free lock counts as left by an ended
    // runtime.
    auto life = brund::LockFile::try_acquire(folder / "runtime.oslock", {brund::FileAccess::OwnerOnly});
    if (!life || !*life) return 3;
    StandInRuntime runtime([](const brund::json::Value&) {
        return StandInRuntime::Answer{{R"({"type":"complete","text":"ok"})"}};
    });
    // The wait comes after the lock is taken, so for its whole length the runtime is alive but
    // unregistered. The tests of slow starts depend on that state.
    if (const char* delay = std::getenv("NORV_STAND_IN_DELAY_MS"))
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(delay)));
    if (const char* go = std::getenv("NORV_STAND_IN_REGISTER_AFTER")) {
        while (!fs::exists(go)) std::this_thread::sleep_for(5ms);
    }
    // The registration is written under another name and then renamed within the folder. The
    // rename takes effect in one step, so a client that polls runtime.json sees either no file or
    // a whole one, not a partial one.
    write_file(folder / "runtime.json.new",
               runtime.registration_json(static_cast<std::uint32_t>(::getpid())));
    fs::rename(folder / "runtime.json.new", folder / "runtime.json");
    int seen = -1;
    // 40 rounds of 50 ms make about two seconds. A changed connection count puts `idle` back to 0,
    // and `seen` starts at -1 so that the first round counts as a change too.
    for (int idle = 0; idle < 40; ++idle) {
        std::this_thread::sleep_for(50ms);
        if (runtime.connections() != seen) idle = 0;
        seen = runtime.connections();
    }
    return 0;
}

// Another user of this computer (the tests run as root).
constexpr uid_t other_user = 4242;

// Takes the flock of the file at arguments[0] as other_user, says so on its
// standard output and holds it until its standard input closes.
NORV_TEST_CHILD_MODE(foreign_lock_holder) {
    // Opened while still root, because other_user may not be able to reach or write the file. The
    // open descriptor stays usable after the switch of user.
    const int fd = ::open(arguments.at(0).c_str(), O_RDWR | O_CLOEXEC);
    // The group is changed first: once the user id is given up, the process may no longer change
    // its group. The lock comes last, so it is taken by a process that already runs as other_user.
    if (fd < 0 || ::setresgid(other_user, other_user, other_user) != 0 ||
        ::setresuid(other_user, other_user, other_user) != 0 || ::flock(fd, LOCK_EX) != 0)
        return 3;
    // This byte tells the parent that the lock is held. Without it the parent could go on before
    // flock() had succeeded.
    if (::write(1, "1", 1) != 1) return 4;
    char byte;
    // read() returns 0 once the parent closes its end of the pipe, and also when the parent dies,
    // so the holder does not outlive the test.
    while (::read(0, &byte, 1) > 0) {
    }
    return 0;
}

// asio's futures need a result that can be made empty.
brund::Task<std::optional<std::expected<RuntimeConnection, AiError>>> connect_task(
    brund::Env env, LocalRuntimeLocation location, LocalRuntimeTimings timings) {
    // The parameters are taken by value, so the coroutine frame owns them. A spawned task may
    // still run after the expressions that supplied its arguments are gone.
    co_return co_await connect_or_start(std::move(env), std::move(location), timings);
}

LocalRuntimeTimings quick() {
    // Short limits keep failing cases quick. A test that is about one limit lowers that limit
    // alone, so that the others cannot be what ended the call.
    LocalRuntimeTimings timings;
    timings.probe = 500ms;
    timings.start_wait = 5s;
    timings.startup_lock = 2s;
    timings.poll = 20ms;
    timings.request = 2s;
    return timings;
}

// Fixture with a fresh root folder per test, delivered programs that lead back into this binary,
// and blocking wrappers around the asynchronous calls.
class LocalRuntime : public testing::Test {
protected:
    void SetUp() override {
        location_.root = dir_ / "ai";
        location_.runtime_program = dir_ / "delivered-runtime";
        location_.engine_program = dir_ / "delivered-engine";
        location_.client_name = "norv";
        // The script uses exec, so the shell is replaced and the process id stays the same. The id
        // that the client started is therefore the one that takes the lock and appears in the
        // registration.
        write_file(location_.runtime_program,
                   "#!/bin/sh\nexec '" + fs::read_symlink("/proc/self/exe").string() + "' \"$@\"\n");
        fs::permissions(location_.runtime_program, fs::perms::owner_all);
        // The engine is never run here. Its content is plain text that a test can compare with the
        // installed copy.
        write_file(location_.engine_program, "engine");
        // Created up front so that tests can put locks and registrations into it before the first
        // call. It starts empty, which the folder link case needs in order to remove it.
        fs::create_directories(folder());
    }
    // serve_here() registers this very process, so its own id has to be left out or the test would
    // end itself.
    void TearDown() override {
        // A started stand-in is ended here rather than left to its idle end.
        if (auto registration = read_runtime_registration(folder() / "runtime.json");
            registration && registration->pid != static_cast<std::uint32_t>(::getpid()))
            ::kill(static_cast<pid_t>(registration->pid), SIGTERM);
    }

    fs::path folder() const { return runtime_dir(location_.root); }

    // `runtime` serves as the living runtime of the folder: this process holds
    // runtime.oslock and registers it.
    void serve_here(const StandInRuntime& runtime) {
        auto lock = brund::LockFile::try_acquire(folder() / "runtime.oslock", {brund::FileAccess::OwnerOnly});
        ASSERT_TRUE(lock && *lock);
        // Moved into the fixture because the local would release the lock on return, and the
        // runtime would then look ended.
        life_ = std::move(**lock);
        write_file(folder() / "runtime.json",
                   runtime.registration_json(static_cast<std::uint32_t>(::getpid())));
    }

    brund::Env env(std::string mode = "serve", std::string delay = "0") const {
        return brund::Env::for_test({{"NORV_TEST_CHILD_MODE", "stand_in_runtime"},
                                     {"NORV_STAND_IN_MODE", std::move(mode)},
                                     {"NORV_STAND_IN_DELAY_MS", std::move(delay)}});
    }

    std::expected<RuntimeConnection, AiError> connect(const brund::Env& env,
                                                      LocalRuntimeTimings timings = quick()) {
        // The outer optional is there for the future's sake and holds a value once connect_task
        // has returned, so it is unwrapped without a check.
        return *runtime_->block_on(connect_task(env, location_, timings));
    }

    // Fills in the configuration, overwriting what the caller put in those fields, and blocks
    // until the call has ended. Callbacks may therefore refer to locals of the test.
    std::expected<std::string, AiError> generate(GenerateCall call, LocalRuntimeTimings timings = quick()) {
        call.config.root = location_.root;
        call.config.runtime_program = location_.runtime_program;
        call.config.engine_program = location_.engine_program;
        call.config.client_name = "norv";
        call.config.model_id = "qwen3.5-2b-q4";
        return runtime_->block_on(runtime_generate(env(), std::move(call), timings));
    }

    // Counts the lines of started.txt. If nothing was started the file does not exist, the first
    // getline() fails and the result is 0.
    int starts() const {
        std::ifstream log(location_.root / "started.txt");
        int lines = 0;
        for (std::string line; std::getline(log, line);) ++lines;
        return lines;
    }

    // Members are destroyed in reverse order: runtime_ goes first, before the lock, the location
    // and the folder that its tasks may use.
    TempDir dir_;
    LocalRuntimeLocation location_;
    std::optional<brund::LockFile> life_;
    std::unique_ptr<brund::Runtime> runtime_ = brund::test::start_runtime(2, 2);
};

TEST_F(LocalRuntime, ServingRuntimeGivesAnUnusedStreamAfterOnePing) {
    StandInRuntime stand_in([](const brund::json::Value&) { return StandInRuntime::Answer{}; });
    serve_here(stand_in);
    auto connection = connect(env());
    ASSERT_TRUE(connection) << connection.error().message();
    EXPECT_EQ(connection->token, stand_in.token());
    connection->stream.close();
    std::this_thread::sleep_for(100ms);
    // One connection carried the ping and the second is the one returned. The single envelope
    // below shows that nothing was sent on the second.
    EXPECT_EQ(stand_in.connections(), 2);
    ASSERT_EQ(stand_in.envelopes().size(), 1u);
    EXPECT_EQ(stand_in.envelopes()[0],
              R"({"action":{"type":"ping"},"token":"stand-in-token","version":"brund-ai/1.3.0"})");
    EXPECT_EQ(starts(), 0);
}

// Registrations that must never be sent the token: the runtime that holds
// the life lock did not write them.
struct UntrustedCase {
    // Shown in failure messages; it has no effect on the test.
    const char* label;
    bool lock_held;
    std::uint32_t pid;  // 0: this process
};

// Found by gtest through argument-dependent lookup, so it has to stay in the namespace of its
// type. Without it gtest would print the raw bytes of the parameter.
void PrintTo(const UntrustedCase& c, std::ostream* os) {
    *os << c.label;
}

class UntrustedRegistration : public LocalRuntime, public testing::WithParamInterface<UntrustedCase> {};

TEST_P(UntrustedRegistration, IsNeverProbed) {
    // Another local program now listens at the registered port.
    StandInRuntime impostor([](const brund::json::Value&) { return StandInRuntime::Answer{}; });
    // A process id of 0 stands for this process, whose id is not known when the cases are written
    // down.
    const auto pid = GetParam().pid == 0 ? static_cast<std::uint32_t>(::getpid()) : GetParam().pid;
    std::optional<brund::LockFile> holder;
    // With the lock held, this process is the living runtime as far as the client can tell.
    // `holder` keeps it so until the test ends.
    if (GetParam().lock_held) {
        auto lock = brund::LockFile::try_acquire(folder() / "runtime.oslock", {brund::FileAccess::OwnerOnly});
        ASSERT_TRUE(lock && *lock);
        holder = std::move(**lock);
    }
    write_file(folder() / "runtime.json", impostor.registration_json(pid));
    // Mode "exit" makes an unwanted start visible: it would leave a line in started.txt and end
    // without registering.
    auto connection = connect(env("exit"));
    ASSERT_FALSE(connection);
    // Not even a ping may reach the listener, because a ping carries the token.
    EXPECT_EQ(impostor.connections(), 0);
    if (GetParam().lock_held) {
        EXPECT_EQ(connection.error(), AiError::backend_unavailable(std::string(unresponsive)));
        EXPECT_EQ(starts(), 0);
    } else {
        // No runtime lives here: one is started (and this one exits at once).
        EXPECT_EQ(connection.error(), AiError::backend_unavailable("The local AI runtime could not start."));
        EXPECT_EQ(starts(), 1);
    }
}

// Files and folders another user planted, or reached through a link: the
// registration is never probed, whatever it says.
enum class Planted {
    RegistrationLink,
    RegistrationOfAnotherUser,
    LockLink,
    LockHolderOfAnotherUser,
    FolderLink,
    FolderOfAnotherUser
};

// The planted item decides the error: the two folder cases expect the message about the folder,
// the other four the one about an unresponsive runtime.
struct PlantedCase {
    const char* label;
    Planted planted;
    std::string error;
};

void PrintTo(const PlantedCase& c, std::ostream* os) {
    *os << c.label;
}

class PlantedRuntimeFiles : public LocalRuntime, public testing::WithParamInterface<PlantedCase> {};

TEST_P(PlantedRuntimeFiles, AreNeverTrusted) {
    StandInRuntime impostor([](const brund::json::Value&) { return StandInRuntime::Answer{}; });
    // Where this process holds the lock, the registration names it as well. Lock and process id
    // then agree, and the planted property is the one thing left that can lead to refusal.
    const auto here = static_cast<std::uint32_t>(::getpid());
    const fs::path elsewhere = dir_ / "elsewhere";
    fs::create_directories(elsewhere);
    std::optional<brund::LockFile> holder;
    // Takes the given lock and keeps it in `holder`, which lives to the end of the test and so
    // spans the connect call.
    const auto hold = [&](const fs::path& lock) {
        auto taken = brund::LockFile::try_acquire(lock, {brund::FileAccess::OwnerOnly});
        ASSERT_TRUE(taken && *taken);
        holder = std::move(**taken);
    };
    std::optional<brund::Child> foreign;
    switch (GetParam().planted) {
        // The target is a valid registration with the right process id, so following the link
        // would lead to a probe.
        case Planted::RegistrationLink:
            hold(folder() / "runtime.oslock");
            write_file(elsewhere / "runtime.json", impostor.registration_json(here));
            fs::create_symlink(elsewhere / "runtime.json", folder() / "runtime.json");
            break;
        // The content is right here too; the owner of the file is the one thing that differs.
        case Planted::RegistrationOfAnotherUser:
            hold(folder() / "runtime.oslock");
            write_file(folder() / "runtime.json", impostor.registration_json(here));
            ASSERT_EQ(::chown((folder() / "runtime.json").c_str(), other_user, other_user), 0);
            break;
        // The lock is truly held, but on the file behind the link. A client that followed the link
        // would find a living holder that matches the registration.
        case Planted::LockLink:
            hold(elsewhere / "runtime.oslock");
            fs::create_symlink(elsewhere / "runtime.oslock", folder() / "runtime.oslock");
            write_file(folder() / "runtime.json", impostor.registration_json(here));
            break;
        case Planted::LockHolderOfAnotherUser: {
            // The file has to exist before the child starts, because the child opens it without
            // O_CREAT.
            write_file(folder() / "runtime.oslock", "");
            brund::SpawnOptions options;
            // Both pipes are needed: the output reports that the lock is held, and closing the
            // input later lets the child go.
            options.input = brund::Stdio::pipe();
            options.output = brund::Stdio::pipe();
            auto child = brund::test::start_child(
                "foreign_lock_holder", {(folder() / "runtime.oslock").string()}, std::move(options));
            ASSERT_TRUE(child);
            foreign = std::move(*child);
            char byte = 0;
            // Blocks until the child has written its byte, so the lock is held before the client
            // looks. If the child fails first, its output closes, read() returns 0 and the
            // assertion ends the test.
            ASSERT_EQ(::read(foreign->output().get(), &byte, 1), 1);
            // Names the child, so the process id matches the real lock holder and the user it runs
            // as is what remains to be refused.
            write_file(folder() / "runtime.json",
                       impostor.registration_json(static_cast<std::uint32_t>(foreign->pid())));
            break;
        }
        case Planted::FolderLink:
            // fs::remove() deletes a directory only when it is empty, so this has to come before
            // anything is written there. It clears the name for the link.
            fs::remove(folder());
            hold(elsewhere / "runtime.oslock");
            write_file(elsewhere / "runtime.json", impostor.registration_json(here));
            fs::create_directory_symlink(elsewhere, folder());
            break;
        case Planted::FolderOfAnotherUser:
            hold(folder() / "runtime.oslock");
            write_file(folder() / "runtime.json", impostor.registration_json(here));
            // The files inside still belong to this user; the folder alone changes hands.
            ASSERT_EQ(::chown(folder().c_str(), other_user, other_user), 0);
            break;
    }
    auto connection = connect(env("exit"));
    ASSERT_FALSE(connection);
    EXPECT_EQ(connection.error(), AiError::backend_unavailable(GetParam().error));
    EXPECT_EQ(impostor.connections(), 0);
    EXPECT_EQ(starts(), 0);
    if (foreign) {
        // Closing the input ends the child's read loop. It has to happen before wait(), which
        // would otherwise block on a child that is itself waiting.
        foreign->input().reset();
        EXPECT_TRUE(foreign->wait());
    }
}

const std::string foreign_folder = "The local AI runtime folder does not belong to this user.";

// The labels contain spaces, which gtest does not allow in test names, so case_name() builds each
// name from the index and the label.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlantedRuntimeFiles,
    testing::Values(
        PlantedCase{"registration through a link", Planted::RegistrationLink, std::string(unresponsive)},
        PlantedCase{"registration of another user", Planted::RegistrationOfAnotherUser,
                    std::string(unresponsive)},
        PlantedCase{"lock file through a link", Planted::LockLink, std::string(unresponsive)},
        PlantedCase{"lock held by another user", Planted::LockHolderOfAnotherUser, std::string(unresponsive)},
        PlantedCase{"folder through a link", Planted::FolderLink, foreign_folder},
        PlantedCase{"folder of another user", Planted::FolderOfAnotherUser, foreign_folder}),
    [](const auto& info) { return brund::test::case_name(info.index, info.param.label); });

// In the first case the registered process is alive, as it is this one, but the lock is free. In
// the second the lock is held by this process while the registration names process 1.
INSTANTIATE_TEST_SUITE_P(Cases, UntrustedRegistration,
                         testing::Values(UntrustedCase{"left by an ended runtime", false, 0},
                                         UntrustedCase{"written by another process than the holder", true,
                                                       1}));

// Registrations and ping answers of another build: with the runtime alive,
// nothing is started and the call says it is unresponsive.
struct IncompatibleCase {
    const char* label;
    std::string from;
    std::string to;
    std::string ready_engine;
};

void PrintTo(const IncompatibleCase& c, std::ostream* os) {
    *os << c.label;
}

class IncompatibleRuntime : public LocalRuntime, public testing::WithParamInterface<IncompatibleCase> {};

TEST_P(IncompatibleRuntime, IsNotUsed) {
    StandInRuntime stand_in([](const brund::json::Value&) { return StandInRuntime::Answer{}; });
    stand_in.ready_engine = GetParam().ready_engine;
    serve_here(stand_in);
    // Edits the registration that serve_here() wrote. An empty `from` leaves it as it is. If
    // `from` does not occur, find() returns npos and replace() throws, so a case that no longer
    // fits the format fails instead of passing unnoticed.
    std::string registration = read_file(folder() / "runtime.json");
    if (!GetParam().from.empty())
        registration.replace(registration.find(GetParam().from), GetParam().from.size(), GetParam().to);
    write_file(folder() / "runtime.json", registration);
    auto connection = connect(env());
    ASSERT_FALSE(connection);
    EXPECT_EQ(connection.error(), AiError::backend_unavailable(std::string(unresponsive)));
    EXPECT_EQ(starts(), 0);
}

// The port case turns "port":5000 into "port":0,"x":5000, which is still valid JSON. The padded
// case stays valid as well, but its 4096 added characters alone push the file past the size limit.
// With the other engine, the registration is untouched and the ping answer is what gets refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, IncompatibleRuntime,
    testing::Values(
        IncompatibleCase{"older version", "brund-ai/1.3.0", "brund-ai/1.2.0", std::string(engine_build_id())},
        IncompatibleCase{"engine in upper case", "\"llama-", "\"LLAMA-", std::string(engine_build_id())},
        IncompatibleCase{"port 0", R"("port":)", R"("port":0,"x":)", std::string(engine_build_id())},
        IncompatibleCase{"ready of another engine", "", "", "llama-other"},
        IncompatibleCase{"registration over 4096 bytes", "\"engine\"",
                         "\"pad\":\"" + std::string(4096, 'x') + "\",\"engine\"",
                         std::string(engine_build_id())}));

TEST_F(LocalRuntime, MissingDeliveredProgramFailsEvenWhileARuntimeServes) {
    StandInRuntime stand_in([](const brund::json::Value&) { return StandInRuntime::Answer{}; });
    serve_here(stand_in);
    fs::remove(location_.engine_program);
    auto connection = connect(env());
    ASSERT_FALSE(connection);
    EXPECT_EQ(connection.error(),
              AiError::backend_unavailable(
                  "The bundled local AI runtime is missing. Rebuild or reinstall the application."));
    // The delivered programs are checked before the running one is contacted, so not even a ping
    // was sent.
    EXPECT_EQ(stand_in.connections(), 0);
}

TEST_F(LocalRuntime, StartsTheInstalledCopyOnceAndConnectsToItLater) {
    auto first = connect(env());
    ASSERT_TRUE(first) << first.error().message();
    first->stream.close();
    auto second = connect(env());
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_EQ(first->token, second->token);
    EXPECT_EQ(starts(), 1);
    // The engine path is that of the copy in the runtime folder, not of the delivered file. The
    // standard streams all lead to /dev/null. Comparing the whole file also rules out a second
    // line.
    const std::string expected = "--root " + location_.root.string() + " --engine " +
                                 (folder() / "brund-llama-server").string() +
                                 " /dev/null /dev/null /dev/null ";
    EXPECT_EQ(read_file(location_.root / "started.txt"), expected + "\n");
    for (const char* name : {"brund-ai-runtime", "brund-llama-server"}) {
        struct stat meta {};
        ASSERT_EQ(::stat((folder() / name).c_str(), &meta), 0);
        // Masking with 0777 drops the file type bits; 0700 leaves access to the owner alone.
        EXPECT_EQ(meta.st_mode & 0777, 0700u) << name;
    }
    EXPECT_EQ(read_file(folder() / "brund-llama-server"), "engine");
    struct stat meta {};
    ASSERT_EQ(::stat(folder().c_str(), &meta), 0);
    EXPECT_EQ(meta.st_mode & 0777, 0700u);
}

TEST_F(LocalRuntime, ConcurrentCallsStartOneRuntime) {
    const auto environment = env();
    // Four starts queue on one lock: on a loaded machine the last waits for
    // the three before it, so its limits are generous (none is reached when
    // the lock works).
    LocalRuntimeTimings timings = quick();
    timings.start_wait = 20s;
    timings.startup_lock = 20s;
    timings.request = 20s;
    std::vector<std::future<std::optional<std::expected<RuntimeConnection, AiError>>>> calls;
    // All four tasks are spawned before the first result is awaited, so their starts can overlap.
    for (int i = 0; i < 4; ++i)
        calls.push_back(runtime_->spawn(connect_task(environment, location_, timings)));
    for (auto& call : calls) {
        auto connection = *call.get();
        EXPECT_TRUE(connection) << connection.error().message();
    }
    EXPECT_EQ(starts(), 1);
}

TEST_F(LocalRuntime, RuntimeThatEndsBeforeRegisteringIsReportedAtOnce) {
    const auto before = std::chrono::steady_clock::now();
    auto connection = connect(env("exit"));
    ASSERT_FALSE(connection);
    EXPECT_EQ(connection.error(), AiError::backend_unavailable("The local AI runtime could not start."));
    // The limit for a start is 5 s, so finishing within 3 s shows that the end of the process was
    // noticed and the limit was not waited out.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
}

TEST_F(LocalRuntime, LateRegistrationTimesOutThenServesTheNextCall) {
    auto timings = quick();
    timings.start_wait = 300ms;
    // The runtime registers only once the test lets it.
    const fs::path go = dir_ / "register now";
    auto waiting = env();
    {
        auto variables = waiting.variables();
        variables.emplace("NORV_STAND_IN_REGISTER_AFTER", go.string());
        waiting = brund::Env::for_test(std::move(variables));
    }
    // Times out after 300 ms, but the started process lives on and keeps waiting for the file.
    auto first = connect(waiting, timings);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error(), AiError::timed_out());
    // Still loading: alive (once it holds its lock), not registered.
    ASSERT_TRUE(
        brund::test::wait_until([&] { return lock_holder_pid(folder() / "runtime.oslock").has_value(); }));
    auto loading = connect(env(), timings);
    ASSERT_FALSE(loading);
    EXPECT_EQ(loading.error(), AiError::backend_unavailable(std::string(unresponsive)))
        << loading.error().message();
    write_file(go, "");
    ASSERT_TRUE(brund::test::wait_until([&] { return fs::exists(folder() / "runtime.json"); }));
    auto later = connect(env(), timings);
    ASSERT_TRUE(later) << later.error().message();
    // Three calls, one start: neither the call made during loading nor the one after it started
    // another.
    EXPECT_EQ(starts(), 1);
}

// The state letter of /proc/<pid>/stat; none once the process is reaped.
std::optional<char> process_state(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return std::nullopt;
    // The program name stands in parentheses and may itself contain spaces or a closing one, so
    // the last ")" is searched. In "7 (a) b) S 1" it is the one before " S", and two characters
    // further on is the state "S".
    const auto name_end = line.rfind(')');
    if (name_end == std::string::npos || name_end + 2 >= line.size()) return std::nullopt;
    return line[name_end + 2];
}

TEST_F(LocalRuntime, RuntimeGivenUpOnIsReapedWhenItEnds) {
    auto timings = quick();
    timings.start_wait = 200ms;
    // A delay of 60 s against a limit of 200 ms: the runtime cannot register before the call gives
    // up on it.
    auto connection = connect(env("serve", "60000"), timings);
    ASSERT_FALSE(connection);
    EXPECT_EQ(connection.error(), AiError::timed_out());
    // It holds runtime.oslock from its start until it registers.
    std::optional<std::uint32_t> holder;
    // The child may need longer than 200 ms to reach its lock, so the holder is polled for up to
    // 10 s.
    for (const auto give_up = std::chrono::steady_clock::now() + 10s;
         !holder && std::chrono::steady_clock::now() < give_up; std::this_thread::sleep_for(20ms))
        holder = lock_holder_pid(folder() / "runtime.oslock");
    ASSERT_TRUE(holder);
    const auto pid = static_cast<pid_t>(*holder);
    // The id is that of the process the client started, as the script replaced itself with exec.
    // SIGKILL cannot be caught, so the end is certain.
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    auto state = process_state(pid);
    // A killed process stays in /proc as a zombie until its parent waits for it. An empty state
    // therefore shows that it was reaped although the call that started it had long returned.
    for (const auto give_up = std::chrono::steady_clock::now() + 10s;
         state && std::chrono::steady_clock::now() < give_up; std::this_thread::sleep_for(20ms))
        state = process_state(pid);
    EXPECT_EQ(state, std::nullopt) << "left as a zombie";
}

TEST_F(LocalRuntime, StartupLockHeldElsewhereTimesOut) {
    // runtime.oslock is free, so the call wants to start a runtime and has to queue for this lock
    // first. Nothing is started while another holds it.
    auto holder = brund::LockFile::try_acquire(folder() / "startup.oslock", {brund::FileAccess::OwnerOnly});
    ASSERT_TRUE(holder && *holder);
    auto timings = quick();
    timings.startup_lock = 200ms;
    auto connection = connect(env(), timings);
    ASSERT_FALSE(connection);
    EXPECT_EQ(connection.error(), AiError::timed_out());
    EXPECT_EQ(starts(), 0);
}

// One generate exchange against scripted replies.
struct GenerateCase {
    const char* label;
    std::vector<std::string> replies;
    bool stream;
    std::vector<std::string> deltas;             // what on_delta receives
    std::expected<std::string, AiError> result;  // of the call
};

void PrintTo(const GenerateCase& c, std::ostream* os) {
    *os << c.label;
}

class GenerateExchange : public LocalRuntime, public testing::WithParamInterface<GenerateCase> {};

TEST_P(GenerateExchange, EndsAsTheRepliesSay) {
    // Copied so that the handler owns its replies and can capture them by value.
    const auto replies = GetParam().replies;
    StandInRuntime stand_in([replies](const brund::json::Value&) { return StandInRuntime::Answer{replies}; });
    serve_here(stand_in);
    std::vector<std::string> deltas;
    GenerateCall call;
    call.request.system = "s";
    call.request.max_tokens = 16;
    call.stream = GetParam().stream;
    call.on_delta = [&deltas](std::string_view piece) { deltas.emplace_back(piece); };
    auto result = generate(std::move(call));
    EXPECT_EQ(result, GetParam().result);
    EXPECT_EQ(deltas, GetParam().deltas);
}

// The first case uses "xyz" against the deltas "a" and "" to show that the result is not put
// together from the deltas, and that an empty delta is still passed on.
INSTANTIATE_TEST_SUITE_P(
    Cases, GenerateExchange,
    testing::Values(GenerateCase{"answer is the complete text, not the deltas",
                                 {R"({"type":"delta","text":"a"})", R"({"type":"delta","text":""})",
                                  R"({"type":"complete","text":"xyz"})"},
                                 true,
                                 {"a", ""},
                                 "xyz"},
                    GenerateCase{"empty answer", {R"({"type":"complete","text":""})"}, false, {}, ""},
                    GenerateCase{"ready instead of an answer",
                                 {brund::ai::test::ready_body()},
                                 false,
                                 {},
                                 std::unexpected(AiError::parse())},
                    GenerateCase{"embedded instead of an answer",
                                 {R"({"type":"embedded","vectors":[]})"},
                                 false,
                                 {},
                                 std::unexpected(AiError::parse())},
                    GenerateCase{"failed carries its error",
                                 {R"({"type":"failed","error":{"BackendUnavailable":"busy"}})"},
                                 false,
                                 {},
                                 std::unexpected(AiError::backend_unavailable("busy"))},
                    GenerateCase{"closed after a delta",
                                 {R"({"type":"delta","text":"a"})"},
                                 true,
                                 {"a"},
                                 std::unexpected(AiError::io("unexpected end of file"))}));

TEST_F(LocalRuntime, GenerateSendsTheRequestAsWritten) {
    StandInRuntime stand_in([](const brund::json::Value&) {
        return StandInRuntime::Answer{{R"({"type":"complete","text":"ok"})"}};
    });
    serve_here(stand_in);
    GenerateCall call;
    call.request.system = "sys";
    call.request.turns = {{ChatRole::User, "hi", true}};
    call.request.max_tokens = 8;
    ASSERT_EQ(generate(std::move(call)), "ok");
    // The ping comes first, so the generate request is the second envelope.
    ASSERT_EQ(stand_in.envelopes().size(), 2u);
    // The text is compared exactly, which fixes the key order, the null schema and the explicit
    // "stream":false as well as the values.
    EXPECT_EQ(
        stand_in.envelopes()[1],
        R"({"action":{"client":"norv","model":"qwen3.5-2b-q4","request":{"max_tokens":8,"system":"sys",)"
        R"("turns":[{"cached":true,"content":"hi","role":"user"}]},"schema":null,"stream":false,)"
        R"("type":"generate"},"token":"stand-in-token","version":"brund-ai/1.3.0"})");
}

TEST_F(LocalRuntime, StalledGenerationTimesOutAtTheRequestLimit) {
    StandInRuntime stand_in([](const brund::json::Value&) {
        return StandInRuntime::Answer{{R"({"type":"delta","text":"a"})"}, true};
    });
    serve_here(stand_in);
    auto timings = quick();
    timings.request = 300ms;
    const auto before = std::chrono::steady_clock::now();
    GenerateCall call;
    EXPECT_EQ(generate(std::move(call), timings), std::unexpected(AiError::timed_out()));
    // The usual request limit is 2 s, so ending sooner shows that the 300 ms given here were
    // applied.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
}

TEST_F(LocalRuntime, OversizedRequestIsRefusedBeforeAByteIsSent) {
    StandInRuntime stand_in([](const brund::json::Value&) { return StandInRuntime::Answer{}; });
    serve_here(stand_in);
    GenerateCall call;
    // The content alone is 1,048,576 bytes, so the whole envelope is larger still.
    call.request.turns = {{ChatRole::User, std::string(1 << 20, 'x'), false}};
    EXPECT_EQ(generate(std::move(call)), std::unexpected(AiError::parse()));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(stand_in.envelopes().size(), 1u);  // the ping
    EXPECT_EQ(stand_in.stray_bytes(), 0u);
}

TEST_F(LocalRuntime, ProviderStreamsAndNamesItsModel) {
    StandInRuntime stand_in([](const brund::json::Value& envelope) {
        // The delta differs with the stream flag of the request, so the "p" received below shows
        // that the provider asked for a stream.
        const bool stream = envelope["action"]["stream"].get<bool>();
        return StandInRuntime::Answer{
            {stream ? R"({"type":"delta","text":"p"})" : R"({"type":"delta","text":"q"})",
             R"({"type":"complete","text":"done"})"}};
    });
    serve_here(stand_in);
    auto config = local_chat_model_select(location_, "qwen3.5-2b-q4");
    ASSERT_TRUE(config);
    const LocalRuntimeProvider provider(env(), *config, quick());
    EXPECT_EQ(provider.display_name(), "qwen3.5-2b-q4 (Brund local)");
    std::vector<std::string> pieces;
    auto streamed = runtime_->block_on(
        provider.complete_stream({}, [&pieces](std::string_view piece) { pieces.emplace_back(piece); }));
    EXPECT_EQ(streamed, "done");
    EXPECT_EQ(pieces, std::vector<std::string>{"p"});
    auto json = runtime_->block_on(provider.complete_json({}, brund::json::Value{{"type", "object"}}));
    EXPECT_EQ(json, "done");
    // The last envelope belongs to the JSON call; the schema has to arrive in it unchanged.
    EXPECT_EQ(stand_in.envelopes().back().find(R"("schema":{"type":"object"})") != std::string::npos, true);
}

// Repeats the component text as it is, so numbers that do not fit a float can be written too.
// Length 3 and "2" give "[2,2,2]"; length 0 gives "[]".
std::string vector_json(std::size_t length, std::string_view component) {
    std::string out = "[";
    for (std::size_t i = 0; i < length; ++i) {
        if (i > 0) out += ',';
        out += component;
    }
    return out + "]";
}

// One embed exchange with two inputs against a scripted reply.
struct EmbedCase {
    const char* label;
    std::string reply;
    std::optional<AiError> error;  // none: two vectors
};

void PrintTo(const EmbedCase& c, std::ostream* os) {
    *os << c.label;
}

class EmbedExchange : public LocalRuntime, public testing::WithParamInterface<EmbedCase> {};

TEST_P(EmbedExchange, AcceptsOnlyWholeVectors) {
    const std::string reply = GetParam().reply;
    StandInRuntime stand_in([reply](const brund::json::Value&) { return StandInRuntime::Answer{{reply}}; });
    serve_here(stand_in);
    auto vectors = runtime_->block_on(
        runtime_embed(env(), location_, std::string(local_embedding_model_id), {"one", "two"}, quick()));
    if (GetParam().error) {
        EXPECT_EQ(vectors, std::unexpected(*GetParam().error));
    } else {
        ASSERT_TRUE(vectors) << vectors.error().message();
        ASSERT_EQ(vectors->size(), 2u);
        // Checks the second vector: its components are the integer 2, which must come out as a
        // float, and its place shows that the order was kept.
        EXPECT_EQ((*vectors)[1][0], 2.0f);
    }
}

const std::string good = vector_json(1024, "0.5");
const std::string integers = vector_json(1024, "2");

// A vector has 1024 components, so 1023 and 1025 mark both sides of the limit. The value 1e39 fits
// a double but exceeds the largest float, about 3.4e38, and becomes infinite when narrowed.
INSTANTIATE_TEST_SUITE_P(
    Cases, EmbedExchange,
    testing::Values(
        EmbedCase{"two vectors, integer components",
                  R"({"type":"embedded","vectors":[)" + good + "," + integers + "]}", std::nullopt},
        EmbedCase{"one vector fewer", R"({"type":"embedded","vectors":[)" + good + "]}", AiError::parse()},
        EmbedCase{"1023 components",
                  R"({"type":"embedded","vectors":[)" + good + "," + vector_json(1023, "1") + "]}",
                  AiError::parse()},
        EmbedCase{"1025 components",
                  R"({"type":"embedded","vectors":[)" + good + "," + vector_json(1025, "1") + "]}",
                  AiError::parse()},
        EmbedCase{"all zero",
                  R"({"type":"embedded","vectors":[)" + good + "," + vector_json(1024, "0") + "]}",
                  AiError::parse()},
        EmbedCase{"infinite component",
                  R"({"type":"embedded","vectors":[)" + good + "," + vector_json(1024, "1e39") + "]}",
                  AiError::parse()},
        EmbedCase{"complete instead", R"({"type":"complete","text":"x"})", AiError::parse()},
        EmbedCase{"failed carries its error",
                  R"({"type":"failed","error":{"BackendUnavailable":"no model"}})",
                  AiError::backend_unavailable("no model")}));

// Refused before any connection is made.
struct EmbedInputCase {
    const char* label;
    std::string model;
    std::vector<std::string> inputs;
    std::expected<std::size_t, AiError> result;  // the number of vectors
};

void PrintTo(const EmbedInputCase& c, std::ostream* os) {
    *os << c.label;
}

class EmbedInputs : public LocalRuntime, public testing::WithParamInterface<EmbedInputCase> {};

TEST_P(EmbedInputs, AreCheckedFirst) {
    // A working runtime is registered, so the absence of connections comes from the checks and not
    // from a missing runtime.
    StandInRuntime stand_in([](const brund::json::Value&) { return StandInRuntime::Answer{}; });
    serve_here(stand_in);
    auto vectors =
        runtime_->block_on(runtime_embed(env(), location_, GetParam().model, GetParam().inputs, quick()));
    if (GetParam().result) {
        ASSERT_TRUE(vectors);
        EXPECT_EQ(vectors->size(), *GetParam().result);
    } else {
        EXPECT_EQ(vectors, std::unexpected(GetParam().result.error()));
    }
    EXPECT_EQ(stand_in.connections(), 0);
}

const std::string embedder(local_embedding_model_id);

// No inputs with the embedding model is a success with 0 vectors, but with a chat model it is
// still an error, so the model is checked even then. 17 inputs and 2001 bytes are each one over
// the limit. The white space case includes U+3000, the ideographic space, and shows that one bad
// input refuses the whole list.
INSTANTIATE_TEST_SUITE_P(
    Cases, EmbedInputs,
    testing::Values(
        EmbedInputCase{"no inputs", embedder, {}, 0},
        EmbedInputCase{"no inputs, chat model", "qwen3.5-2b-q4", {}, std::unexpected(AiError::parse())},
        EmbedInputCase{"unknown model", "e5", {}, std::unexpected(AiError::model_unavailable("e5"))},
        EmbedInputCase{"17 inputs", embedder, std::vector<std::string>(17, "x"),
                       std::unexpected(AiError::parse())},
        EmbedInputCase{"2001 bytes", embedder, {std::string(2001, 'x')}, std::unexpected(AiError::parse())},
        EmbedInputCase{
            "only white space", embedder, {"ok", " \t\r\n\u3000"}, std::unexpected(AiError::parse())}));

TEST(RuntimeRegistration, IsReadUpTo4096Bytes) {
    TempDir dir;
    // The member "extra" shows that unknown members are accepted.
    const std::string registration =
        R"({"pid":7,"port":9,"token":"t","version":"brund-ai/1.3.0","engine":"e","extra":1})";
    // Trailing newlines are legal in JSON, so the padding changes the size alone: exactly 4096
    // bytes here and 4097 below.
    write_file(dir / "runtime.json", registration + std::string(4096 - registration.size(), '\n'));
    auto read = read_runtime_registration(dir / "runtime.json");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->port, 9);
    write_file(dir / "runtime.json", registration + std::string(4097 - registration.size(), '\n'));
    EXPECT_FALSE(read_runtime_registration(dir / "runtime.json"));
    // Well within the size limit, but followed by text that is not white space.
    write_file(dir / "runtime.json", registration + "x");
    EXPECT_FALSE(read_runtime_registration(dir / "runtime.json"));
}

TEST(EmbedInputCheck, TakesSixteenInputsOfTwoThousandBytes) {
    // Both limits are reached at once, 16 inputs and 2000 bytes, which shows that they are
    // inclusive.
    EXPECT_TRUE(embed_inputs_valid(std::vector<std::string>(16, std::string(2000, 'x'))));
    EXPECT_FALSE(embed_inputs_valid({""}));
}

}  // namespace
