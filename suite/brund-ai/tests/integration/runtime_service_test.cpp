// brund-ai-runtime's service on loopback with a stand-in engine: the lock and
// the registration, the request checks, the connection limits, relaying and
// the idle end.
#include "brund-ai/runtime_service.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <future>
#include <regex>

#include "../stand_in_engine.h"
#include "brund-ai/local_connection.h"
#include "brund-test/case_name.h"
#include "brund-test/runtime.h"
#include "brund-test/temp_dir.h"
#include "stand_in_runtime.h"

namespace {

using namespace brund::ai;
using brund::ai::test::eventually;
using brund::ai::test::frame_of;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Opens a blocking connection to the service on loopback. The caller owns the descriptor and
// closes it; a failed connect throws and so fails the test.
int connect_to(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot connect");
    return fd;
}

// True when the peer closed the connection within `limit` without sending anything.
bool closed_silently(int fd, std::chrono::milliseconds limit) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) return false;
    char byte;
    // Zero from recv is an orderly end. A byte received, a reset or a poll that timed out all give
    // false, so an answer is not taken for silence.
    return ::recv(fd, &byte, 1, 0) == 0;
}

// Blocks until the service ends the connection, so it also checks that a connection is closed
// after its final reply. Frames come back in the order of arrival.
std::vector<std::string> frames_until_end(int fd) {
    std::vector<std::string> frames;
    while (auto frame = brund::ai::test::receive_frame(fd)) frames.push_back(std::move(*frame));
    return frames;
}

struct ServiceRig {
    explicit ServiceRig(std::function<void(RuntimeConfig&)> adjust = {}) {
        config.root = root.path();
        config.engine = "/nonexistent/brund-llama-server";
        // The shared pointer is captured by copy, so each engine made works on the same state the
        // test holds, and that state lives as long as an engine uses it.
        config.make_engine = [shared = shared](const brund::Env&, const RuntimeConfig&) {
            return std::make_unique<brund::ai::test::StandInEngine>(shared);
        };
        // Called after the defaults so that a test can replace them, and before the registration
        // path is worked out, because a test may set another root.
        if (adjust) adjust(config);
        registration_file = runtime_dir(config.root) / "runtime.json";
        // Read before the service starts. With a root used before, an old file could otherwise
        // pass for the new registration, and the rig would hold a port nobody serves and an
        // outdated token.
        const auto earlier = read_runtime_registration(registration_file);
        served = runtime->spawn(runtime_serve(brund::Env::for_test(), config));
        // This start's file, not one an earlier start left.
        if (!eventually([&] {
                const auto now = read_runtime_registration(registration_file);
                return now && (!earlier || now->token != earlier->token);
            }))
            throw std::runtime_error("no registration");
        registration = *read_runtime_registration(registration_file);
    }
    // The body runs before the members are destroyed, so the service is stopped while its folder,
    // configuration and engine state still exist.
    ~ServiceRig() { runtime->shutdown(); }

    // The token is put in as it stands, without JSON escaping. Callers may pass a wrong one, but
    // it must not contain quotes or backslashes.
    std::string envelope(std::string_view action, std::string_view token_text) const {
        return R"({"version":"brund-ai/1.3.0","token":")" + std::string(token_text) + R"(","action":)" +
               std::string(action) + "}";
    }
    std::string envelope(std::string_view action) const { return envelope(action, registration.token); }

    // The reply frames to one request body, up to the end of the connection.
    std::vector<std::string> exchange(const std::string& body) const {
        const int fd = connect_to(registration.port);
        brund::ai::test::send_all(fd, frame_of(body));
        auto frames = frames_until_end(fd);
        ::close(fd);
        return frames;
    }

    brund::test::TempDir root;
    std::shared_ptr<brund::ai::test::StandInEngine::Shared> shared =
        std::make_shared<brund::ai::test::StandInEngine::Shared>();
    RuntimeConfig config;
    std::unique_ptr<brund::Runtime> runtime = brund::test::start_runtime(4, 2);
    // Becomes ready when the service ends by itself; the tests of the idle end wait on it.
    std::future<std::expected<void, AiError>> served;
    fs::path registration_file;
    Registration registration;
};

std::string generate_action(std::string_view client, std::string_view model, std::string_view system,
                            std::uint32_t max_tokens = 64, bool stream = false,
                            std::string_view content = "hi") {
    std::string out;
    brund::json::Writer w(out);
    GenerateAction generate;
    generate.client = client;
    generate.model = model;
    generate.request.system = system;
    generate.request.turns = {{ChatRole::User, std::string(content), false}};
    generate.request.max_tokens = max_tokens;
    generate.stream = stream;
    write_action(w, generate);
    return out;
}

std::string embed_action(std::string_view client, std::string_view model,
                         const std::vector<std::string>& inputs) {
    std::string out;
    brund::json::Writer w(out);
    write_action(w, EmbedAction{std::string(client), std::string(model), inputs});
    return out;
}

// The replies are compared as exact text, so a change in field order or spelling on the wire fails
// these tests even if it would still parse.
const std::string parse_failure = R"({"type":"failed","error":"Parse"})";
const std::string chat_model = "qwen3.5-2b-q4";
const std::string embedding_model = "qwen3-embedding-0.6b-q8";

// Masks out the file type and special bits, so a regular file of mode 0100600 gives 0600. The
// struct starts zeroed, so a path that cannot be read gives 0 and matches no expected mode.
unsigned mode_of(const fs::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 0777;
}

// The folder, lock file and registration exist beforehand with wider permissions and useless
// content, so the service has to tighten and replace what it finds and not merely create things
// correctly.
TEST(RuntimeService, RegistersItselfPrivatelyAndExcludesASecondService) {
    brund::test::TempDir root;
    const fs::path instance = runtime_dir(root.path());
    fs::create_directories(instance);
    ::chmod(instance.c_str(), 0755);
    brund::test::write_file(instance / "runtime.oslock", "");
    ::chmod((instance / "runtime.oslock").c_str(), 0644);
    brund::test::write_file(instance / "runtime.json", "stale");

    ServiceRig rig([&](RuntimeConfig& c) { c.root = root.path(); });
    const std::string json = brund::test::read_file(rig.registration_file);
    // Fixes the order of the fields as well as their form: a token is 64 lower-case hex digits.
    EXPECT_TRUE(std::regex_match(
        json, std::regex(R"(\{"pid":[0-9]+,"port":[0-9]+,"token":"[0-9a-f]{64}",)"
                         R"("version":"brund-ai/1\.3\.0","engine":"llama-[0-9a-f]+-x86_64-cpu"\})")))
        << json;
    // The service runs in this process, so the registered pid is the test's own.
    EXPECT_EQ(rig.registration.pid, static_cast<std::uint32_t>(::getpid()));
    EXPECT_EQ(mode_of(instance), 0700u);
    EXPECT_EQ(mode_of(instance / "runtime.oslock"), 0600u);
    EXPECT_EQ(mode_of(rig.registration_file), 0600u);
    // The exact list also shows that no temporary file stays behind after the registration is
    // written.
    EXPECT_EQ(brund::test::names_in(instance), (std::vector<std::string>{"runtime.json", "runtime.oslock"}));

    RuntimeConfig second = rig.config;
    // Both services live in one process here, so the exclusion has to work within a process as
    // well as between two. The call must return by itself, since block_on would wait for as long
    // as a second service kept running.
    const auto refused = rig.runtime->block_on(runtime_serve(brund::Env::for_test(), second));
    EXPECT_EQ(refused,
              std::unexpected(AiError::backend_unavailable("A compatible runtime is already running.")));
    EXPECT_EQ(brund::test::read_file(rig.registration_file), json);
}

TEST(RuntimeService, EachStartHasItsOwnToken) {
    std::string first;
    brund::test::TempDir root;
    {
        ServiceRig rig([&](RuntimeConfig& c) {
            c.root = root.path();
            // With so short an idle time the first service ends without being stopped, which frees
            // the root for the second start.
            c.worker.idle = 50ms;
        });
        first = rig.registration.token;
        // Waits for the real end of the service; leaving the scope earlier would shut it down in
        // the middle of its work.
        ASSERT_EQ(rig.served.wait_for(10s), std::future_status::ready);
    }
    ServiceRig again([&](RuntimeConfig& c) { c.root = root.path(); });
    EXPECT_TRUE(
        eventually([&] { return read_runtime_registration(again.registration_file)->token != first; }));
}

TEST(RuntimeService, RefusesRelativePathsBeforeCreatingAnything) {
    brund::test::TempDir root;
    auto runtime = brund::test::start_runtime(1, 1);
    // Pairs of root and engine with one unusable path each: a relative root, a relative engine and
    // an empty root, which is not absolute either.
    for (const auto& [r, e] : {std::pair<fs::path, fs::path>{"relative", "/bin/true"},
                               {root.path(), "relative/engine"},
                               {"", "/bin/true"}}) {
        RuntimeConfig config;
        config.root = r;
        config.engine = e;
        EXPECT_EQ(runtime->block_on(runtime_serve(brund::Env::for_test(), config)),
                  std::unexpected(AiError::bad_url()));
    }
    // Looks at the one absolute root among the cases, whose engine was relative: the engine has to
    // be checked before the instance folder is made.
    EXPECT_TRUE(brund::test::names_in(root.path()).empty());
}

TEST(RuntimeService, AnswersAPingAndRefusesWrongCredentials) {
    ServiceRig rig;
    const std::string ready =
        R"({"type":"ready","version":"brund-ai/1.3.0","engine":")" + std::string(engine_build_id()) + "\"}";
    EXPECT_EQ(rig.exchange(rig.envelope(R"({"type":"ping"})")), std::vector<std::string>{ready});

    const std::string refusal =
        R"({"type":"failed","error":{"BackendUnavailable":"Unauthorized or incompatible local runtime request."}})";
    ASSERT_EQ(refusal.size(), 102u);
    const std::string& token = rig.registration.token;
    // Changes the last of the 64 characters to another hex digit, so length and alphabet stay
    // right and a comparison that stopped early would let it through.
    std::string flipped = token;
    flipped[63] = flipped[63] == 'a' ? 'b' : 'a';
    // One character short, one too long, empty, and wrong in the last digit: the same refusal
    // answers each, so it does not tell how close the token was.
    for (const std::string& wrong : {token.substr(1), token + "a", std::string(), flipped}) {
        EXPECT_EQ(rig.exchange(rig.envelope(R"({"type":"ping"})", wrong)), std::vector<std::string>{refusal});
    }
    // A right token does not help a client of another version: 1.3.1 against 1.3.0 is refused,
    // with the same text as a wrong token.
    const std::string other_version =
        R"({"version":"brund-ai/1.3.1","token":")" + token + R"(","action":{"type":"ping"}})";
    EXPECT_EQ(rig.exchange(other_version), std::vector<std::string>{refusal});
    // The token is checked before anything else of the request.
    EXPECT_EQ(rig.exchange(rig.envelope(generate_action("c", "no-such-model", "s"), flipped)),
              std::vector<std::string>{refusal});
}

struct RequestCase {
    const char* label;
    std::string action;
    std::string reply;  // the one reply; empty for a queued job
};

void PrintTo(const RequestCase& c, std::ostream* os) {
    *os << c.label;
}

// The name comes back as the client wrote it, with the capital B, which shows that model ids are
// matched with their case.
const std::string unknown_model = R"({"type":"failed","error":{"ModelUnavailable":"qwen3.5-2B-q4"}})";

// One service for all cases, shut down before the process exits: a service
// left running raced the static destructors at exit.
class RequestChecks : public testing::TestWithParam<RequestCase> {
protected:
    static void SetUpTestSuite() { rig = new ServiceRig; }
    static void TearDownTestSuite() {
        delete rig;
        rig = nullptr;
    }
    static ServiceRig* rig;
};

ServiceRig* RequestChecks::rig = nullptr;

TEST_P(RequestChecks, AnswerAsTheLimitsSay) {
    const auto& c = GetParam();
    const auto frames = rig->exchange(rig->envelope(c.action));
    // None of the cases asks for streaming, so an accepted job also has exactly one reply.
    ASSERT_EQ(frames.size(), 1u);
    if (c.reply.empty()) {
        // The content of an accepted job does not matter here; any reply other than a failure
        // shows that the checks let it pass.
        const auto reply = read_reply(frames[0]);
        ASSERT_TRUE(reply) << frames[0];
        EXPECT_FALSE(std::holds_alternative<FailedReply>(*reply)) << frames[0];
    } else {
        EXPECT_EQ(frames[0], c.reply);
    }
}

// Limits are tested on both sides. The prompt limit counts system and turn text together: 98,303
// bytes of system text and "x" make 98,304 and pass, with "xy" they make 98,305 and fail. Likewise
// 8192 tokens pass and 8193 fail, as do 64 and 65 bytes of client name, 16 and 17 inputs, and 2000
// and 2001 bytes of one input. A request with both an unknown model and a bad client gets the
// model's error, so that check comes first.
INSTANTIATE_TEST_SUITE_P(
    Cases, RequestChecks,
    testing::Values(
        RequestCase{"generate", generate_action("norv", chat_model, "s"), ""},
        RequestCase{"model in other case", generate_action("norv", "qwen3.5-2B-q4", "s"), unknown_model},
        RequestCase{"unknown model before bad client", generate_action("a_b", "qwen3.5-2B-q4", "s"),
                    unknown_model},
        RequestCase{"generate with embedding model", generate_action("norv", embedding_model, "s"),
                    parse_failure},
        RequestCase{"max_tokens 0", generate_action("norv", chat_model, "s", 0), parse_failure},
        RequestCase{"max_tokens 8192", generate_action("norv", chat_model, "s", 8192), ""},
        RequestCase{"max_tokens 8193", generate_action("norv", chat_model, "s", 8193), parse_failure},
        RequestCase{"prompt of 98304 bytes",
                    generate_action("norv", chat_model, std::string(98'303, 's'), 64, false, "x"), ""},
        RequestCase{"prompt of 98305 bytes",
                    generate_action("norv", chat_model, std::string(98'303, 's'), 64, false, "xy"),
                    parse_failure},
        RequestCase{"client of 64 bytes", generate_action(std::string(64, 'c'), chat_model, "s"), ""},
        RequestCase{"client of 65 bytes", generate_action(std::string(65, 'c'), chat_model, "s"),
                    parse_failure},
        RequestCase{"client empty", generate_action("", chat_model, "s"), parse_failure},
        RequestCase{"client with underscore", generate_action("a_b", chat_model, "s"), parse_failure},
        RequestCase{"client with full stop", generate_action("a.b", chat_model, "s"), parse_failure},
        RequestCase{"client with space", generate_action("a b", chat_model, "s"), parse_failure},
        RequestCase{"client not ASCII", generate_action("\xC3\xA9", chat_model, "s"), parse_failure},
        RequestCase{"client with digits and hyphen", generate_action("Norv-2", chat_model, "s"), ""},
        RequestCase{"embed", embed_action("norv", embedding_model, {"a"}), ""},
        RequestCase{"embed with chat model", embed_action("norv", chat_model, {"a"}), parse_failure},
        RequestCase{"embed without inputs", embed_action("norv", embedding_model, {}), parse_failure},
        RequestCase{"embed 17 inputs",
                    embed_action("norv", embedding_model, std::vector<std::string>(17, "a")), parse_failure},
        RequestCase{
            "embed 16 inputs of 2000 bytes",
            embed_action("norv", embedding_model, std::vector<std::string>(16, std::string(2000, 'a'))), ""},
        RequestCase{"embed input of 2001 bytes",
                    embed_action("norv", embedding_model, {std::string(2001, 'a')}), parse_failure},
        RequestCase{"embed blank input", embed_action("norv", embedding_model, {"a", " \t\n"}),
                    parse_failure},
        RequestCase{"embed bad client", embed_action("a b", embedding_model, {"a"}), parse_failure}),
    [](const auto& info) { return brund::test::case_name(info.index, info.param.label); });

TEST(RuntimeService, ClosesRequestsThatNeverComeWholeWithoutAnswer) {
    ServiceRig rig([](RuntimeConfig& c) { c.connection.envelope_read = 300ms; });
    const std::string ping = rig.envelope(R"({"type":"ping"})");
    // The four bytes of the length announce a body that never follows.
    const std::string length_only = frame_of(ping).substr(0, 4);
    for (const std::string& bytes : {std::string(), length_only}) {
        const int fd = connect_to(rig.registration.port);
        brund::ai::test::send_all(fd, bytes);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(closed_silently(fd, 5s));
        // Well below the 5 s the poll would allow, so the close must come from the service's own
        // short limit.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
        ::close(fd);
    }
    // A request followed by a line feed is read.
    EXPECT_EQ(rig.exchange(ping + "\n").size(), 1u);
}

TEST(RuntimeService, AnswersARequestItCannotReadAsABadRequest) {
    ServiceRig rig;
    const std::string ping = rig.envelope(R"({"type":"ping"})");
    const std::string bad_request =
        R"({"type":"failed","error":{"BackendUnavailable":"The local AI runtime could not read the request."}})";
    // The length is given explicitly because the literal starts with a zero byte, at which the
    // string would otherwise end. The announced size is far larger than what follows, so the
    // service has to answer from the length alone instead of waiting for the rest.
    const std::string too_long = std::string("\x00\x10\x00\x01", 4) + ping;
    const std::string empty_body = std::string(4, '\0');
    // In order: too large a length, a length of zero, a second value after the request, an unknown
    // field, text that is not JSON, and an object without token and action. For the unknown field
    // the closing brace is cut off and put back after "x".
    for (const std::string& bytes : {too_long, empty_body, frame_of(ping + "{}"),
                                     frame_of(ping.substr(0, ping.size() - 1) + R"(,"x":1})"),
                                     frame_of("not json"), frame_of(R"({"version":"brund-ai/1.3.0"})")}) {
        const int fd = connect_to(rig.registration.port);
        brund::ai::test::send_all(fd, bytes);
        EXPECT_EQ(frames_until_end(fd), std::vector<std::string>{bad_request}) << bytes;
        ::close(fd);
    }
}

TEST(RuntimeService, ServesAtMostItsLimitOfAuthorisedConnectionsAtOnce) {
    // Three permits for three held requests, so a ping finds none left once all of them are in.
    ServiceRig rig([](RuntimeConfig& c) { c.connection_limits.served = 3; });
    // One job runs and two wait: each holds its connection's permit.
    const std::vector<const char*> clients{"a", "b", "c"};
    // -1 marks a place that has no connection yet.
    std::vector<int> held(clients.size(), -1);
    // A held request read while a probe held the last permit was closed
    // unanswered, as it should be; it is sent again on a new connection.
    const auto hold_all = [&] {
        for (std::size_t i = 0; i < clients.size(); ++i) {
            if (held[i] >= 0) {
                pollfd p{held[i], POLLIN, 0};
                char byte = 0;
                // Looks without waiting and without taking anything: no event, or data still to be
                // read, means the request is still held. Only an orderly end from the service
                // leads on to a new connection.
                if (::poll(&p, 1, 0) != 1 || ::recv(held[i], &byte, 1, MSG_PEEK | MSG_DONTWAIT) != 0)
                    continue;
                ::close(held[i]);
            }
            held[i] = connect_to(rig.registration.port);
            brund::ai::test::send_all(
                held[i], frame_of(rig.envelope(generate_action(clients[i], chat_model, "hold"))));
        }
    };
    hold_all();
    ASSERT_TRUE(eventually([&] { return rig.shared->started_copy().size() == 1; }));
    const auto ping = [&] {
        const int fd = connect_to(rig.registration.port);
        brund::ai::test::send_all(fd, frame_of(rig.envelope(R"({"type":"ping"})")));
        // A ping that gets a permit has one reply frame; one closed unanswered has none.
        const bool answered = frames_until_end(fd).size() == 1;
        ::close(fd);
        return answered;
    };
    // The next authorised request is closed unanswered while they last.
    ASSERT_TRUE(eventually([&] {
        // Each attempt first replaces held connections that were closed, then probes. This goes on
        // until the three requests hold all permits at the same moment and the ping gets nothing.
        hold_all();
        return !ping();
    }));
    // The other two hold their permits while they wait, without having reached the engine.
    ASSERT_EQ(rig.shared->started_copy().size(), 1u);
    // A permit comes back once the service has seen a client go.
    ::close(held.back());
    // Taken off the list because it is closed already; the loop at the end must not close the same
    // number again.
    held.pop_back();
    EXPECT_TRUE(eventually(ping));
    // Lets the held job finish, so that the engine is not left waiting when the rig is taken down.
    rig.shared->release = true;
    for (int fd : held) ::close(fd);
}

TEST(RuntimeService, AFloodOfIdleAndSlowConnectionsNeverKeepsOutAClientWithTheToken) {
    ServiceRig rig;
    const std::string ping = rig.envelope(R"({"type":"ping"})");
    std::vector<int> flood;
    // Opens connections that send nothing and others that stop after seven bytes: the four of the
    // length and three of the body. They stay in `flood`, so the client side never closes them
    // before the end.
    const auto add_flood = [&](int idle, int slow) {
        for (int i = 0; i < idle; ++i) flood.push_back(connect_to(rig.registration.port));
        // The length and a few bytes of a body that never comes whole.
        for (int i = 0; i < slow; ++i) {
            flood.push_back(connect_to(rig.registration.port));
            brund::ai::test::send_all(flood.back(), frame_of(ping).substr(0, 7));
        }
    };
    // Starts with 64 connections. The 24 rounds add four each, so 160 have been opened by the end,
    // with a fresh ping answered in each round.
    add_flood(48, 16);
    for (int round = 0; round < 24; ++round) {
        EXPECT_EQ(rig.exchange(ping).size(), 1u) << "round " << round;
        add_flood(2, 2);
    }
    // Unauthenticated connections get a second, not the 5 seconds of a request.
    const int idle = connect_to(rig.registration.port);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(closed_silently(idle, 5s));
    // Leaves 1.5 s of slack over the one second, yet stays clearly under the 5 s that would mean
    // the longer limit was used.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
    ::close(idle);
    for (int fd : flood) ::close(fd);
}

TEST(RuntimeService, RefusesJobsPastThePendingLimitWhilePingsGoOn) {
    ServiceRig rig;
    const int running = connect_to(rig.registration.port);
    brund::ai::test::send_all(running, frame_of(rig.envelope(generate_action("x", chat_model, "hold"))));
    // The held job must be running before the others are sent; otherwise one of them could reach
    // the engine first and finish, and the queue would not fill up.
    ASSERT_TRUE(eventually([&] { return rig.shared->started_copy().size() == 1; }));
    std::vector<int> waiting;
    for (int i = 0; i < 8; ++i) {
        waiting.push_back(connect_to(rig.registration.port));
        brund::ai::test::send_all(
            waiting.back(),
            frame_of(rig.envelope(generate_action("c" + std::to_string(i), chat_model, "w"))));
    }
    const std::string full =
        R"({"type":"failed","error":{"BackendUnavailable":"The local AI queue is full. Try again after the current tasks finish."}})";
    // Requests still being handed to the worker may take the last places;
    // each further client finds the list full sooner or later.
    std::vector<int> late;
    bool refused = false;
    for (int i = 0; i < 16 && !refused; ++i) {
        late.push_back(connect_to(rig.registration.port));
        brund::ai::test::send_all(
            late.back(),
            frame_of(rig.envelope(generate_action("late" + std::to_string(i), chat_model, "w"))));
        pollfd p{late.back(), POLLIN, 0};
        // While the held job blocks the engine no waiting job can finish, so a reply within the
        // second has to be the refusal. Without one the request has taken a place, stays in
        // `late`, and the next client tries.
        if (::poll(&p, 1, 1000) == 1) {
            EXPECT_EQ(frames_until_end(late.back()), std::vector<std::string>{full});
            ::close(late.back());
            late.pop_back();
            refused = true;
        }
    }
    EXPECT_TRUE(refused);
    // A ping needs no place in the queue, so it is answered even though the queue is full.
    EXPECT_EQ(rig.exchange(rig.envelope(R"({"type":"ping"})")).size(), 1u);
    rig.shared->release = true;
    // The held job comes to its normal end: being surrounded by refused requests did it no harm.
    EXPECT_EQ(frames_until_end(running), std::vector<std::string>{R"({"type":"complete","text":"hold"})"});
    // Which requests got the places is not promised (a late one may overtake
    // one that was sent earlier): each is served or refused, and the places
    // that were full when the refusal came are all served.
    const std::vector<std::string> done = {R"({"type":"complete","text":"w"})"};
    std::size_t served = 0;
    // The early requests join the late ones, as the same rule holds for both: each ends with its
    // answer or with the refusal.
    for (int fd : waiting) late.push_back(fd);
    for (int fd : late) {
        const auto frames = frames_until_end(fd);
        EXPECT_TRUE(frames == done || frames == std::vector<std::string>{full}) << frames.size();
        if (frames == done) ++served;
        ::close(fd);
    }
    // A minimum and not an exact number, because places that came free after the release may have
    // gone to requests still on their way.
    EXPECT_GE(served, pending_jobs_max);
    ::close(running);
}

TEST(RuntimeService, RelaysStreamedPiecesFrameByFrame) {
    ServiceRig rig;
    rig.shared->set_deltas({"Hel", "lo"});
    EXPECT_EQ(rig.exchange(rig.envelope(generate_action("norv", chat_model, "Hello", 64, true))),
              (std::vector<std::string>{R"({"type":"delta","text":"Hel"})", R"({"type":"delta","text":"lo"})",
                                        R"({"type":"complete","text":"Hello"})"}));
    // Without streaming the deltas are not relayed by the engine, only the answer.
    rig.shared->set_deltas({});
    EXPECT_EQ(rig.exchange(rig.envelope(generate_action("norv", chat_model, "Hi"))),
              std::vector<std::string>{R"({"type":"complete","text":"Hi"})"});
}

TEST(RuntimeService, AClientThatStopsReadingOrLeavesDoesNotHoldUpOthers) {
    ServiceRig rig([](RuntimeConfig& c) { c.connection.reply_write = 300ms; });
    // Enough streamed text to fill both socket buffers many times over.
    rig.shared->set_deltas(std::vector<std::string>(8000, std::string(1000, 'x')));
    const int silent = connect_to(rig.registration.port);
    int small = 65536;
    ::setsockopt(silent, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    // This client never reads while its job runs, so the service's writes come to a standstill and
    // the 300 ms write limit has to end them.
    brund::ai::test::send_all(silent,
                              frame_of(rig.envelope(generate_action("silent", chat_model, "s1", 64, true))));
    const int leaving = connect_to(rig.registration.port);
    brund::ai::test::send_all(leaving,
                              frame_of(rig.envelope(generate_action("leaving", chat_model, "l1", 64, true))));
    // Waits for a first piece so that the client leaves in the middle of its stream and not while
    // its job is still queued.
    ASSERT_TRUE(brund::ai::test::receive_frame(leaving));
    ::close(leaving);

    // Without this the next answer would carry the 8000 pieces as well.
    rig.shared->set_deltas({});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(rig.exchange(rig.envelope(generate_action("norv", chat_model, "after"))),
              std::vector<std::string>{R"({"type":"complete","text":"after"})"});
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    // The reader that never read was given up after its write limit: what
    // reached it ends well before the whole answer.
    std::this_thread::sleep_for(1s);
    std::size_t received = 0;
    for (;;) {
        pollfd p{silent, POLLIN, 0};
        // Each wait has to end with data or with the end of the connection; five seconds of
        // nothing would mean the service still keeps it open.
        ASSERT_EQ(::poll(&p, 1, 5000), 1);
        char buffer[65536];
        const ssize_t n = ::recv(silent, buffer, sizeof buffer, 0);
        // An orderly end and a reset both count as the end here, as the service may drop the
        // connection with data unsent.
        if (n <= 0) break;
        received += static_cast<std::size_t>(n);
    }
    // The count includes the framing, so staying below the size of the text alone is clear proof
    // that the answer was cut off.
    EXPECT_LT(received, 8000u * 1000u);
    ::close(silent);
}

TEST(RuntimeService, EndsAfterTheIdleTimeAndFreesTheLock) {
    ServiceRig rig([](RuntimeConfig& c) { c.worker.idle = 200ms; });
    EXPECT_EQ(rig.exchange(rig.envelope(generate_action("norv", chat_model, "one"))).size(), 1u);
    ASSERT_EQ(rig.served.wait_for(10s), std::future_status::ready);
    // The service must end without an error, not merely end: get() returns its result, and can be
    // called once.
    EXPECT_TRUE(rig.served.get());
    // The engine ran the one job and was then stopped, once and in that order, before the service
    // returned.
    EXPECT_EQ(rig.shared->events_copy(), (std::vector<std::string>{"run:one", "stop"}));
    // A clean end takes the registration and the lock file with it.
    EXPECT_EQ(brund::test::names_in(runtime_dir(rig.config.root)), std::vector<std::string>{});
    auto lock = brund::LockFile::try_acquire(runtime_dir(rig.config.root) / "runtime.oslock");
    ASSERT_TRUE(lock);
    // Two levels: the outer result says that the attempt itself worked, the inner one that the
    // lock was really obtained and not held by someone else.
    EXPECT_TRUE(lock->has_value());
}

}  // namespace
