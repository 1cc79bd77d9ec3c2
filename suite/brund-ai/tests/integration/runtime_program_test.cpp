// The brund-ai-runtime program: its modes and exit statuses, and the whole
// path from norv's client through the runtime to the real engine with the
// tiny model.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <asio/steady_timer.hpp>
#include <cmath>
#include <fstream>
#include <regex>
#include <thread>

#include "brund-ai/local_connection.h"
#include "brund-ai/local_frames.h"
#include "brund-ai/local_runtime.h"
#include "brund-ai/runtime_install.h"
#include "brund-ai/runtime_service.h"
#include "brund-support/fd_io.h"
#include "brund-test/case_name.h"
#include "brund-test/runtime.h"
#include "brund-test/temp_dir.h"
#include "brund-test/wait.h"
#include "engine_processes.h"

namespace {

using namespace brund::ai;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A status of -1 stands for a program that did not exit by itself, or whose end could not be read;
// the modes under test use 0, 1 and 2, so it cannot match an expected status.
struct ProgramRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Collects what the descriptor gives until its end. A read error ends the text like a normal end
// does, so the caller gets what came before it.
std::string read_all(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return text;
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

// Runs the program to its end and hands back its status with both outputs. It returns only once
// the program has ended, so it suits modes that stop by themselves; a service that keeps running
// goes through start_registered_service instead. A failed spawn throws, which keeps it apart from
// a program that ran and failed.
ProgramRun run_program(const std::vector<std::string>& arguments) {
    brund::SpawnOptions options;
    options.program = BRUND_AI_RUNTIME_PROGRAM;
    options.arguments = arguments;
    options.environment = {"PATH=/usr/bin:/bin"};
    options.output = brund::Stdio::pipe();
    options.error_output = brund::Stdio::pipe();
    auto child = brund::spawn(options);
    if (!child) throw std::runtime_error(child.error().message());
    ProgramRun run;
    // Both pipes are read to their end before the wait: a child blocked on a full pipe would never
    // exit, and waiting first would then hang.
    run.out = read_all(child->output().get());
    run.err = read_all(child->error_output().get());
    auto status = child->wait();
    run.status = status && status->kind == brund::ExitStatus::Kind::Exited ? status->value : -1;
    return run;
}

// One command line with the outcome it must have. The argument "ROOT" is a placeholder, since the
// temporary folder is not known when the cases are built.
struct ModeCase {
    const char* label;
    std::vector<std::string> arguments;
    int status;
    std::string err;
    // When set, the output is matched against the version pattern and `out` is not looked at.
    bool version = false;
    std::string out = "";
};

// GoogleTest finds this by argument-dependent lookup and prints the label for a failed case
// instead of the raw bytes of the struct.
void PrintTo(const ModeCase& c, std::ostream* os) {
    *os << c.label;
}

// The same text is expected in two places: on stderr with status 1 for arguments that do not fit,
// and on stdout with status 0 for --help.
const std::string usage = std::string(runtime_usage_text);

class ProgramModes : public testing::TestWithParam<ModeCase> {};

// Each case gets a new empty folder, puts its path in for "ROOT", runs the program to its end and
// then looks at the folder again, so a mode that leaves a file there fails even if its status and
// texts are right.
TEST_P(ProgramModes, EndWithTheirStatus) {
    const auto& c = GetParam();
    brund::test::TempDir root;
    auto arguments = c.arguments;
    for (auto& argument : arguments)
        if (argument == "ROOT") argument = root.path().string();
    const ProgramRun run = run_program(arguments);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.err);
    if (c.version) {
        EXPECT_TRUE(std::regex_match(run.out, std::regex("brund-ai/1\\.3\\.0 llama\\.cpp [0-9a-f]{40}\n")))
            << run.out;
        // "brund-ai/1.3.0 llama.cpp " is 25 characters long (14, a space, 9, a space), so the 40
        // characters from index 25 are the hash without the line feed. It has to occur in the
        // build id the library reports, which ties the program's text to the same engine build.
        EXPECT_NE(std::string(engine_build_id()).find(run.out.substr(25, 40)), std::string::npos);
    } else {
        EXPECT_EQ(run.out, c.out);
    }
    // Nothing but a running service creates anything.
    EXPECT_TRUE(brund::test::names_in(root.path()).empty());
}

// The first case shows that --version wins over whatever follows it. Arguments of the wrong shape
// end with the usage text, while a relative root or engine has the right shape and fails later,
// with status 1 and a message of its own. The engine marker is matched with its case: --ENGINE
// counts as unknown.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramModes,
    testing::Values(
        ModeCase{"version then anything", {"--version", "--root", "ROOT", "--engine", "/e"}, 0, "", true},
        ModeCase{"no argument", {}, 1, usage}, ModeCase{"unknown argument", {"--what"}, 1, usage},
        ModeCase{"help", {"--help"}, 0, "", false, usage},
        ModeCase{"root without engine", {"--root", "ROOT"}, 1, usage},
        ModeCase{"engine marker in capitals", {"--root", "ROOT", "--ENGINE", "/bin/true"}, 1, usage},
        ModeCase{"argument after the engine", {"--root", "ROOT", "--engine", "/bin/true", "x"}, 1, usage},
        ModeCase{"owner without engine", {"--engine-owner"}, 2, ""},
        ModeCase{"relative root",
                 {"--root", "ai", "--engine", "/bin/true"},
                 1,
                 "Invalid base URL for the OpenAI-compatible backend.\n"},
        ModeCase{"relative engine",
                 {"--root", "ROOT", "--engine", "engine"},
                 1,
                 "Invalid base URL for the OpenAI-compatible backend.\n"}),
    [](const auto& info) { return brund::test::case_name(info.index, info.param.label); });

// The service started on `root`, once it has registered; a service that
// never registers fails the test.
std::expected<brund::Child, brund::SpawnError> start_registered_service(const fs::path& root) {
    brund::SpawnOptions options;
    options.program = BRUND_AI_RUNTIME_PROGRAM;
    // /bin/true is an absolute path, which the service asks for, and the tests that use this
    // helper send no job that would need a real engine.
    options.arguments = {"--root", root.string(), "--engine", "/bin/true"};
    options.environment = {"PATH=/usr/bin:/bin"};
    auto service = brund::spawn(options);
    const fs::path registration = runtime_dir(root) / "runtime.json";
    if (service) {
        // EXPECT records the failure but does not leave the function, so the caller still gets the
        // child. A failed spawn skips the wait and reaches the caller as the error.
        EXPECT_TRUE(brund::test::wait_until([&] {
            return read_runtime_registration(registration).has_value();
        })) << "the service did not register";
    }
    return service;
}

TEST(RuntimeProgram, RefusesASecondServiceOnTheSameRoot) {
    brund::test::TempDir root;
    auto first = start_registered_service(root.path());
    ASSERT_TRUE(first);
    const fs::path registration = runtime_dir(root.path()) / "runtime.json";
    // The bytes are kept so that the comparison after the second start shows the running service's
    // port and token were not overwritten.
    const std::string before = brund::test::read_file(registration);
    // The first service has registered by now, so the second one meets a running service and not
    // one that is still starting.
    const ProgramRun second = run_program({"--root", root.path().string(), "--engine", "/bin/true"});
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.err, "A compatible runtime is already running.\n");
    EXPECT_EQ(brund::test::read_file(registration), before);
    ASSERT_TRUE(first->kill(SIGKILL));
}

// A service that ends cleanly takes its runtime.json and lock file with it,
// but never files a successor may have put there.
TEST(RuntimeProgram, ACleanEndRemovesItsOwnRegistrationAndLockOnly) {
    // The first round checks that the service's own files go, the second that replaced ones stay.
    // Each has its own root, so nothing carries over.
    for (const bool replaced : {false, true}) {
        brund::test::TempDir root;
        auto service = start_registered_service(root.path());
        ASSERT_TRUE(service);
        const fs::path instance = runtime_dir(root.path());
        ASSERT_TRUE(read_runtime_registration(instance / "runtime.json"));
        if (replaced) {
            // Written under another name and renamed over the old one, so the path leads to a
            // different file. Writing into runtime.json directly would only change the content of
            // the file the service itself had made.
            brund::test::write_file(instance / "other.json", "successor");
            fs::rename(instance / "other.json", instance / "runtime.json");
            brund::test::write_file(instance / "other.oslock", "");
            fs::rename(instance / "other.oslock", instance / "runtime.oslock");
        }
        ASSERT_TRUE(service->kill(SIGTERM));
        auto status = service->wait();
        ASSERT_TRUE(status);
        // An ordinary exit with 0 shows that the service handles SIGTERM and ends in its own time;
        // without a handler the signal itself would have ended it and the kind would differ.
        EXPECT_EQ(status->kind, brund::ExitStatus::Kind::Exited);
        EXPECT_EQ(status->value, 0);
        if (replaced) {
            EXPECT_EQ(brund::test::read_file(instance / "runtime.json"), "successor");
            EXPECT_TRUE(fs::exists(instance / "runtime.oslock"));
        } else {
            EXPECT_EQ(brund::test::names_in(instance), std::vector<std::string>{});
        }
    }
}

// The tiny model's files under a local AI folder, and the catalogue file the
// test runtime reads.
struct TinyModels {
    // Lays out models/<digest>/<id>.gguf and one catalogue line per model: id, digest, file name,
    // size. Both ids are copies of the same bytes, so they share a digest and a folder and differ
    // just in file name. The stream closes at the end of the constructor, so the catalogue is
    // complete on disk before a runtime can read it.
    explicit TinyModels(const fs::path& root) {
        const std::string bytes = brund::test::read_file(NORV_TEST_TINY_GGUF);
        const fs::path staged = root / "tiny.gguf";
        fs::create_directories(root);
        brund::test::write_file(staged, bytes);
        const std::string digest = *sha256_file_hex_blocking(staged);
        // The member is set inside the argument, so the path written here is the one env() later
        // passes on.
        std::ofstream catalog(catalog_file = root / "catalog.txt");
        for (const std::string id : {"tiny-chat", "tiny-embed"}) {
            const fs::path path = root / "models" / digest / (id + ".gguf");
            fs::create_directories(path.parent_path());
            fs::copy_file(staged, path);
            catalog << id << ' ' << digest << ' ' << id << ".gguf " << bytes.size() << '\n';
        }
        // The 64 is the vector length the embedding test expects for tiny-embed.
        catalog << "embedding tiny-embed 64\n";
    }
    fs::path catalog_file;
};

class EndToEnd : public testing::Test {
protected:
    EndToEnd() : models_(root_.path() / "ai") {}

    // The settings reach the test runtime as variables, with both times in milliseconds: an idle
    // time of 4s becomes "4000". By default a job may take 900 s, so a test that does not set the
    // limit will not run into it.
    brund::Env env(std::chrono::milliseconds idle, std::string engine_arguments = "--threads 2",
                   std::chrono::milliseconds job = 900s) const {
        return brund::Env::for_test({{"PATH", "/usr/bin:/bin"},
                                     {"HOME", (root_.path() / "home").string()},
                                     {"BRUND_AI_DEBUG", (root_.path() / "debug.log").string()},
                                     {"NORV_TEST_RUNTIME_CATALOG", models_.catalog_file.string()},
                                     {"NORV_TEST_RUNTIME_IDLE_MS", std::to_string(idle.count())},
                                     {"NORV_TEST_RUNTIME_JOB_MS", std::to_string(job.count())},
                                     {"NORV_TEST_RUNTIME_ENGINE_ARGS", std::move(engine_arguments)}});
    }

    // The root has to be the folder TinyModels filled and registration() reads, "ai" under the
    // temporary folder.
    LocalRuntimeLocation location() const {
        return {root_.path() / "ai", BRUND_AI_TINY_RUNTIME_PROGRAM, NORV_LLAMA_SERVER, "norv"};
    }

    LocalRuntimeTimings timings() const {
        LocalRuntimeTimings t;
        t.start_wait = 60s;
        t.request = 240s;
        return t;
    }

    // Dereferences without a check, so it may be called only while a runtime is registered, which
    // means after a request has succeeded and before the idle end.
    Registration registration() const {
        return *read_runtime_registration(runtime_dir(root_.path() / "ai") / "runtime.json");
    }

    // Goes into failure messages, so a log that was never written gives an empty text instead of
    // an exception.
    std::string debug_log() const {
        std::error_code error;
        if (!fs::exists(root_.path() / "debug.log", error)) return "";
        return brund::test::read_file(root_.path() / "debug.log");
    }

    // The order matters: models_ is built from root_.path(), and destruction runs backwards, so
    // runtime_ goes first and the folder last.
    brund::test::TempDir root_;
    TinyModels models_;
    std::unique_ptr<brund::Runtime> runtime_ = brund::test::start_runtime(2, 2);
};

// Sends one request on a new connection (starting the runtime if needed).
brund::Task<std::expected<std::vector<Reply>, AiError>> request(brund::Env env, LocalRuntimeLocation location,
                                                                LocalRuntimeTimings timings, Action action) {
    // The parameters are taken by value so that the coroutine frame owns them; a spawned request
    // goes on after the caller's temporaries are gone.
    auto connection = co_await connect_or_start(env, location, timings);
    if (!connection) co_return std::unexpected(connection.error());
    Envelope envelope;
    envelope.token = connection->token;
    envelope.action = std::move(action);
    auto written = co_await write_frame(connection->stream, envelope);
    if (!written) co_return std::unexpected(written.error());
    std::vector<Reply> replies;
    // Reads up to and including the first reply that is not a delta. On success the vector is
    // therefore never empty, its last element is the final reply and those before it are deltas. A
    // failed read drops the pieces gathered so far and returns the error.
    for (;;) {
        auto reply = co_await read_frame(connection->stream);
        if (!reply) co_return std::unexpected(reply.error());
        const bool last = !std::holds_alternative<DeltaReply>(*reply);
        replies.push_back(std::move(*reply));
        if (last) co_return replies;
    }
}

GenerateAction chat(bool stream) {
    GenerateAction generate;
    generate.client = "norv";
    generate.model = "tiny-chat";
    generate.request.system = "You are brief.";
    generate.request.turns = {{ChatRole::User, "Say hello.", false}};
    generate.request.max_tokens = 32;
    generate.stream = stream;
    return generate;
}

TEST_F(EndToEnd, ChatsAndEmbedsThroughTheRuntimeThenStopsWhenIdle) {
    // Long enough to bridge the gaps between the requests and the look-up of the processes below;
    // an earlier idle end would take the registration away before its pid is read.
    const auto idle = 4s;
    auto streamed = runtime_->block_on(request(env(idle), location(), timings(), chat(true)));
    ASSERT_TRUE(streamed) << streamed.error().message() << "\n" << debug_log();
    ASSERT_GE(streamed->size(), 2u);
    std::string joined;
    // Stops one short of the end, since the last reply is the complete text and not a piece.
    for (std::size_t i = 0; i + 1 < streamed->size(); ++i)
        joined += std::get<DeltaReply>((*streamed)[i]).text;
    const auto& complete = std::get<CompleteReply>(streamed->back());
    EXPECT_EQ(complete.text, "Hello world.");
    EXPECT_EQ(joined, complete.text);

    auto embedded = runtime_->block_on(
        request(env(idle), location(), timings(), EmbedAction{"norv", "tiny-embed", {"a meeting", "notes"}}));
    ASSERT_TRUE(embedded) << embedded.error().message() << "\n" << debug_log();
    ASSERT_EQ(embedded->size(), 1u);
    const auto& vectors = std::get<EmbeddedReply>(embedded->front()).vectors;
    ASSERT_EQ(vectors.size(), 2u);
    for (const auto& vector : vectors) {
        ASSERT_EQ(vector.size(), 64u);
        double sum = 0;
        for (float value : vector) sum += static_cast<double>(value) * value;
        // The vectors must come back with length 1: the root of the summed squares may differ from
        // it by 0.0001 at most.
        EXPECT_NEAR(std::sqrt(sum), 1.0, 1e-4);
    }

    // An id outside the catalogue is answered, not dropped.
    auto unknown = runtime_->block_on(
        request(env(idle), location(), timings(), EmbedAction{"norv", "qwen3-embedding-0.6b-q8", {"x"}}));
    // The request itself succeeds, as the refusal arrives as a FailedReply and not as an error of
    // the connection.
    ASSERT_TRUE(unknown);
    EXPECT_EQ(std::get<FailedReply>(unknown->front()).error,
              AiError::model_unavailable("qwen3-embedding-0.6b-q8"));

    const auto pid = static_cast<pid_t>(registration().pid);
    // The runtime has one child, the owner, whose one child is the engine. The pids are collected
    // while all three run, because the registration is gone once the runtime ends.
    const pid_t owner = brund::ai::test::only_child(pid);
    ASSERT_GT(owner, 0);
    const pid_t engine = brund::ai::test::only_child(owner);
    ASSERT_GT(engine, 0);
    const auto last_request = std::chrono::steady_clock::now();
    EXPECT_TRUE(brund::ai::test::ends_within(engine, idle + 20s)) << "the engine outlived the idle time";
    EXPECT_TRUE(brund::ai::test::ends_within(pid, 20s)) << "the runtime outlived its idle time";
    // The clock starts after the last reply, a little later than the service's idle time does, so
    // a second is allowed: with 4 s idle the end may not come before 3 s.
    EXPECT_GE(std::chrono::steady_clock::now() - last_request, idle - 1s);
    EXPECT_TRUE(brund::ai::test::process_ended(owner));
}

// A streamed generation that has begun: the open connection, its first
// piece read (in an optional, as asio's futures need a result that can be
// made empty).
brund::Task<std::optional<std::expected<asio::ip::tcp::socket, AiError>>> begun_generation(
    brund::Env env, LocalRuntimeLocation location, LocalRuntimeTimings timings, GenerateAction generate) {
    auto connection = co_await connect_or_start(env, location, timings);
    if (!connection) co_return std::unexpected(connection.error());
    Envelope envelope;
    envelope.token = connection->token;
    envelope.action = std::move(generate);
    auto written = co_await write_frame(connection->stream, envelope);
    if (!written) co_return std::unexpected(written.error());
    auto reply = co_await read_frame(connection->stream);
    if (!reply) co_return std::unexpected(reply.error());
    // A final reply as the first frame means that the generation is already over and there is
    // nothing left to interrupt, so it counts as a failure.
    if (!std::holds_alternative<DeltaReply>(*reply)) co_return std::unexpected(AiError::parse());
    // The caller now owns the open socket; the generation goes on until that socket closes or the
    // runtime ends it.
    co_return std::move(connection->stream);
}

// An answer that goes on for thousands of tokens, so the engine is stopped mid-stream.
GenerateAction endless_chat() {
    GenerateAction generate = chat(true);
    generate.request.max_tokens = 8192;
    return generate;
}

TEST_F(EndToEnd, AClientLeavingAStoppedEngineFreesTheWorkerAtOnce) {
    // With --ignore-eos the engine does not stop at the end-of-text token, so the answer runs on
    // towards its 8192 tokens. The 300 s of idle time rule out an idle end as the reason for the
    // engine's death.
    const auto e = env(300s, "--threads 2 --ignore-eos");
    auto begun = *runtime_->block_on(begun_generation(e, location(), timings(), endless_chat()));
    ASSERT_TRUE(begun) << begun.error().message() << "\n" << debug_log();
    const pid_t owner = brund::ai::test::only_child(static_cast<pid_t>(registration().pid));
    ASSERT_GT(owner, 0);
    const pid_t engine = brund::ai::test::only_child(owner);
    ASSERT_GT(engine, 0);
    // A stopped process keeps its connections open but sends nothing, so the worker sees neither
    // data nor an end from it. What is left to free it is the client's leaving.
    ASSERT_EQ(::kill(engine, SIGSTOP), 0);
    runtime_->block_on([](asio::ip::tcp::socket socket) -> brund::Task<void> {
        socket.close();
        co_return;
    }(std::move(*begun)));
    // The stopped engine is killed as soon as the worker has given the job up.
    EXPECT_TRUE(brund::ai::test::ends_within(engine, 1s)) << "the worker still waits for the stopped engine";
    // The old engine is dead at this point, so an answer shows that the runtime survived, took a
    // new job and brought up another engine.
    auto next = runtime_->block_on(
        request(e, location(), timings(), EmbedAction{"norv", "tiny-embed", {"after the stop"}}));
    ASSERT_TRUE(next) << next.error().message() << "\n" << debug_log();
    EXPECT_TRUE(std::holds_alternative<EmbeddedReply>(next->back()));
    ::kill(static_cast<pid_t>(registration().pid), SIGTERM);
}

TEST_F(EndToEnd, TheJobLimitEndsAGenerationOfAStoppedEngine) {
    // The job limit of 4 s is the one that can strike here: the client stays connected and the
    // idle time is 300 s.
    const auto e = env(300s, "--threads 2 --ignore-eos", 4s);
    auto begun = *runtime_->block_on(begun_generation(e, location(), timings(), endless_chat()));
    ASSERT_TRUE(begun) << begun.error().message() << "\n" << debug_log();
    const pid_t owner = brund::ai::test::only_child(static_cast<pid_t>(registration().pid));
    ASSERT_GT(owner, 0);
    const pid_t engine = brund::ai::test::only_child(owner);
    ASSERT_GT(engine, 0);
    ASSERT_EQ(::kill(engine, SIGSTOP), 0);
    // What was streamed before the stop, then the limit's failure (the
    // test gives up after 60 s, well short of the stream's idle limit).
    const pid_t runtime_pid = static_cast<pid_t>(registration().pid);
    auto last =
        runtime_->block_on([](asio::ip::tcp::socket socket) -> brund::Task<std::expected<Reply, AiError>> {
            asio::steady_timer limit(co_await asio::this_coro::executor, 60s);
            // Skips the deltas and returns the first other reply or the read error. It refers to
            // the socket in the enclosing coroutine, which stays alive until the race is over.
            auto read = [&]() -> brund::Task<std::expected<Reply, AiError>> {
                for (;;) {
                    auto reply = co_await read_frame(socket);
                    if (!reply || !std::holds_alternative<DeltaReply>(*reply)) co_return reply;
                }
            };
            auto first = co_await brund::race(read(), limit.async_wait(asio::use_awaitable));
            if (first.index() == 1) co_return std::unexpected(AiError::timed_out());
            co_return std::move(std::get<0>(first));
        }(std::move(*begun)));
    // The test's own 60 s limit comes back as an error, the runtime's job limit as a FailedReply
    // inside a successful read. Both carry timed_out(), so this check has to come first to tell
    // them apart.
    ASSERT_TRUE(last) << "no final reply within 60 s";
    ASSERT_TRUE(std::holds_alternative<FailedReply>(*last));
    EXPECT_EQ(std::get<FailedReply>(*last).error, AiError::timed_out());
    EXPECT_TRUE(brund::ai::test::ends_within(engine, 5s)) << "the stopped engine was left behind";
    ::kill(runtime_pid, SIGTERM);
}

TEST_F(EndToEnd, KillingTheRuntimeDuringAGenerationLeavesNoEngine) {
    // A first complete answer makes sure the engine is up and its pid can be found before the
    // generation that will be cut off.
    auto first = runtime_->block_on(request(env(300s), location(), timings(), chat(false)));
    ASSERT_TRUE(first) << first.error().message() << "\n" << debug_log();
    const auto pid = static_cast<pid_t>(registration().pid);
    const pid_t owner = brund::ai::test::only_child(pid);
    ASSERT_GT(owner, 0);
    const pid_t engine = brund::ai::test::only_child(owner);
    ASSERT_GT(engine, 0);
    // A generation under way when the runtime dies.
    auto pending = runtime_->spawn(request(env(300s), location(), timings(), chat(true)));
    // Gives the spawned request a moment to reach the engine; its progress is not checked.
    std::this_thread::sleep_for(20ms);
    // SIGKILL cannot be caught, so the runtime gets no chance to clean up, and the owner and the
    // engine have to go without its help.
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    EXPECT_TRUE(brund::ai::test::ends_within(owner, 5s)) << "the owner outlived the runtime";
    EXPECT_TRUE(brund::ai::test::ends_within(engine, 5s)) << "the engine outlived the runtime";
    // Lets the cut-off request finish before the fixture goes. Its result is not looked at, since
    // either outcome is possible.
    pending.wait();
}

}  // namespace
