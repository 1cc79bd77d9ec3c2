// Engine supervision end to end: this test program as the engine owner, and
// as engine either a stand-in (a small loopback server whose model file says
// how it behaves: answers, crashes while loading, never gets ready, streams
// garbage, hangs, or lets another process take its port) or the real
// brund-llama-server with the tiny model.
#include "brund-ai/engine.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "brund-ai/runtime_install.h"
#include "brund-json/json.h"
#include "brund-test/child_process.h"
#include "brund-test/runtime.h"
#include "brund-test/temp_dir.h"
#include "engine_processes.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// ---- the stand-in engine ----------------------------------------------------

struct Exchange {
    std::string method;
    std::string path;
    // The whole header value, "Bearer " included.
    std::string authorization;
    std::string body;
};

// Gives nothing if the client closes, or reading fails, before the head and the announced body are
// complete.
std::optional<Exchange> read_exchange(int fd) {
    std::string data;
    char buffer[8192];
    std::size_t head_end;
    // A request may arrive in any number of pieces, so it is collected until the blank line that
    // ends the head.
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) return std::nullopt;
        data.append(buffer, static_cast<std::size_t>(got));
    }
    Exchange exchange;
    std::istringstream head(data.substr(0, head_end));
    std::string line;
    std::getline(head, line);
    std::istringstream first(line);
    first >> exchange.method >> exchange.path;
    // Stays 0 without a Content-Length, and the request is then taken to have no further body.
    std::size_t length = 0;
    while (std::getline(head, line)) {
        // getline cuts at the line feed and leaves the carriage return, which would otherwise end
        // up in the header's value.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        // Header names are case-insensitive in HTTP, so they are compared in lower case.
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        if (name == "content-length") length = std::stoul(value);
        if (name == "authorization") exchange.authorization = value;
    }
    // The reads for the head may have brought part of the body along. The 4 skips the two line
    // ends after the head.
    exchange.body = data.substr(head_end + 4);
    while (exchange.body.size() < length) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) return std::nullopt;
        exchange.body.append(buffer, static_cast<std::size_t>(got));
    }
    return exchange;
}

// One send may take just part of the text, hence the loop. MSG_NOSIGNAL keeps a client that has
// hung up from killing this process with SIGPIPE; the rest of the text is then dropped.
void send_text(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t sent = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (sent <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(sent));
    }
}

void answer(int fd, int status, std::string_view body) {
    // The reason phrase is a fixed "X" for any status. "Connection: close" matches the servers
    // here, which handle one request for each connection.
    send_text(fd, "HTTP/1.1 " + std::to_string(status) +
                      " X\r\nContent-Type: application/json\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n");
    send_text(fd, body);
}

// The text goes into the JSON unescaped, so it must hold no quotes, backslashes or line breaks.
// The empty line at the end closes the event.
std::string delta_line(std::string_view text) {
    return R"(data: {"choices":[{"index":0,"delta":{"content":")" + std::string(text) + "\"}}]}\n\n";
}

int listen_on(int port) {
    // Closed on exec, so a program started from here does not inherit the socket and keep the port
    // busy.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Loopback only, the address the engine is told to use with "--host".
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    // Fails if another process is listening on the port; the callers then exit with 1.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0)
        return -1;
    return fd;
}

void append_line(const std::string& path, const std::string& line) {
    // The stream is a temporary, closed at the end of the statement. The line is thus in the file
    // when the call returns, and a test can read it while this process still runs.
    std::ofstream(path, std::ios::app) << line << '\n';
}

// Takes the first match. The loop stops one short of the end, so an option without a value gives
// an empty string.
std::string option_value(const std::vector<std::string>& arguments, std::string_view option) {
    for (std::size_t i = 0; i + 1 < arguments.size(); ++i)
        if (arguments[i] == option) return arguments[i + 1];
    return {};
}

}  // namespace

// A process that is not the engine, listening on the engine's port and
// writing down whatever reaches it.
NORV_TEST_CHILD_MODE(foreign_listener) {
    const int fd = listen_on(std::stoi(arguments.at(0)));
    if (fd < 0) return 1;
    // Written before the first accept, so a test can tell a listener that got no request from one
    // that never came up.
    append_line(arguments.at(1), "listening");
    for (;;) {
        const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        // Connections without a complete request leave no line.
        if (auto exchange = read_exchange(client))
            append_line(arguments.at(1), "request " + exchange->path + " " + exchange->authorization);
        ::close(client);
    }
}

// Takes the options of the real engine and behaves as the first word of its model file says. What
// it receives goes to a ".seen" file next to the model, which the tests read through seen_lines.
NORV_TEST_CHILD_MODE(stand_in_engine) {
    const std::string model = option_value(arguments, "--model");
    const std::string alias = option_value(arguments, "--alias");
    const int port = std::stoi(option_value(arguments, "--port"));
    const std::string seen = model + ".seen";
    std::string behaviour;
    std::ifstream(model) >> behaviour;
    // Noted before any behaviour sets in, so each start leaves exactly one such line, even one
    // that crashes.
    append_line(seen, "arguments " + brund::json::dump(brund::json::Value(arguments)));
    // The key comes in the environment and not among the arguments; "-" notes that there was none.
    const char* key = std::getenv("LLAMA_API_KEY");
    append_line(seen, std::string("key ") + (key ? key : "-"));

    if (behaviour == "crash") {
        std::fputs("stand-in: cannot load the model\n", stderr);
        // Keeps the engine alive for a moment after its message, so that it ends during loading
        // and not at once.
        std::this_thread::sleep_for(100ms);
        return 3;
    }
    if (behaviour == "foreign") {
        brund::SpawnOptions options;
        options.death_signal = SIGKILL;
        auto other = brund::test::start_child("foreign_listener", {std::to_string(port), model + ".foreign"},
                                              std::move(options));
        if (!other) return 1;
        // The engine stays alive while another process holds its port. With a poll every 20 ms,
        // the supervisor has time for dozens of looks at the port before the engine exits.
        std::this_thread::sleep_for(1500ms);
        return 1;
    }
    const int listener = listen_on(port);
    if (listener < 0) return 1;
    // Serves one connection at a time, so a "hang" blocks later clients as well.
    for (;;) {
        const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        auto exchange = read_exchange(client);
        if (!exchange) {
            ::close(client);
            continue;
        }
        // Logged before the key is checked, so refused requests appear too.
        append_line(seen, "request " + exchange->method + " " + exchange->path + " " + exchange->body);
        if (exchange->authorization != std::string("Bearer ") + (key ? key : "")) {
            answer(client, 401, R"({"error":{"message":"Invalid API Key"}})");
        } else if (exchange->path == "/v1/models") {
            // "stall" never gets past loading. The other answer lists a foreign model first, so
            // the alias has to be looked for in the whole list.
            if (behaviour == "stall")
                answer(client, 503, R"({"error":{"message":"Loading model"}})");
            else
                answer(client, 200, R"({"object":"list","data":[{"id":"other"},{"id":")" + alias + "\"}]}");
        } else if (exchange->path == "/v1/chat/completions") {
            auto body = brund::json::parse(exchange->body);
            if (body && (*body)["stream"] == true) {
                send_text(client,
                          "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n");
                // The first piece goes out before "hang" and "malformed" take effect, so in both
                // cases the failure falls in the middle of an answer.
                send_text(client, delta_line("Hel"));
                if (behaviour == "hang") std::this_thread::sleep_for(600s);
                // An event that is properly ended but whose JSON breaks off. The valid rest still
                // follows, so the reader has to fail on this event and not on a closed connection.
                if (behaviour == "malformed") send_text(client, "data: {\"choices\":[{\"delta\":\n\n");
                send_text(client, delta_line("lo"));
                send_text(client, R"(data: {"choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})"
                                  "\n\ndata: [DONE]\n\n");
            } else {
                // The content is itself JSON text, with a space after the colon that shows whether
                // it is handed on unchanged.
                answer(
                    client, 200,
                    R"({"choices":[{"index":0,"finish_reason":"stop","message":{"role":"assistant","content":"{\"a\": 1}"}}]})");
            }
        } else if (exchange->path == "/v1/embeddings") {
            auto body = brund::json::parse(exchange->body);
            // A body that cannot be parsed counts as no inputs and gets an empty list.
            const std::size_t n = body ? (*body)["input"].size() : 0;
            brund::json::Value rows = brund::json::Value::array();
            // Sends the rows last to first, so a client that ignores "index" gets the wrong order.
            // For two inputs i is 1, then 0; testing before the decrement keeps the unsigned
            // counter from wrapping.
            for (std::size_t i = n; i-- > 0;) {
                const std::vector<double> embedding =
                    i == 0 ? std::vector<double>{3, 4, 0, 0} : std::vector<double>{0, 0, 3, 4};
                brund::json::Value row = brund::json::Value::object();
                row["index"] = i;
                row["embedding"] = embedding;
                rows.push_back(std::move(row));
            }
            brund::json::Value reply = brund::json::Value::object();
            reply["data"] = std::move(rows);
            answer(client, 200, brund::json::dump(reply));
        } else {
            answer(client, 404, "{}");
        }
        ::close(client);
    }
}

// A runtime in miniature: starts the engine for one model, writes the pids
// of the owner and the engine to a file, starts a streamed generation and
// then waits to be killed.
// Arguments: engine, root, model id, file name, digest, size, pid file, then
// extra engine options.
NORV_TEST_CHILD_MODE(engine_runner) {
    using namespace brund::ai;
    auto runtime = brund::test::start_runtime(2, 2);
    // Kept in a variable because LocalModel holds views: the text must live as long as the model.
    const std::string zeros(40, '0');
    const LocalModel model{arguments.at(2), arguments.at(2), "test/models", zeros,
                           arguments.at(3), arguments.at(4), "MIT",         std::stoull(arguments.at(5))};
    brund::Env::Variables variables;
    for (const std::string& entry : brund::current_environment()) {
        // Cuts at the first equals sign, since a value may contain more of them.
        const auto equals = entry.find('=');
        variables[entry.substr(0, equals)] = entry.substr(equals + 1);
    }
    // Has to come after the copy, which brought in this process's own mode. The owner is the same
    // program and would otherwise start as another runner.
    variables["NORV_TEST_CHILD_MODE"] = "engine_owner";
    EngineOptions options{.env = brund::Env::for_test(variables)};
    // Resolved here, because in another process the same link would name that process's program.
    options.owner_program = fs::read_symlink("/proc/self/exe");
    options.catalog.models = std::span<const LocalModel>(&model, 1);
    // Matches no model in the catalogue, so the engine is started for chat.
    options.catalog.embedding_model_id = "none";
    // The first seven arguments have fixed places; whatever follows is for the engine.
    options.extra_engine_arguments.assign(arguments.begin() + 7, arguments.end());
    EngineState state(arguments.at(0), arguments.at(1), std::move(options));
    auto started = runtime->block_on(engine_start(state, std::string(model.id)));
    if (!started) return 3;
    const pid_t owner = state.owner->process.pid();
    // Written only after a successful start, so the appearance of the two pids tells the test that
    // the engine is ready. The second is -1 if no child showed.
    append_line(arguments.at(6), std::to_string(owner) + " " + std::to_string(test::only_child(owner)));
    GenerateAction action;
    action.client = "test";
    action.model = arguments.at(2);
    action.request.system = "Be brief.";
    action.request.turns = {ChatTurn{ChatRole::User, "Say hello.", false}};
    action.request.max_tokens = 64;
    action.stream = true;
    DeltaSink sink = [](std::string_view) {};
    // Does not come back within the test for a "hang" model; for the real engine it finishes, and
    // the sleep below keeps this process and its engine alive until the kill.
    runtime->block_on(engine_execute(state, EngineJob(std::move(action)), std::move(sink)));
    std::this_thread::sleep_for(600s);
    return 0;
}

namespace {

using namespace brund::ai;
using brund::test::read_file;
using brund::test::TempDir;
using brund::test::write_file;
using test::children_of;
using test::ends_within;
using test::only_child;

// What the owner sees: the test program in owner mode, this process's
// environment (sanitizer settings included) and the debug log.
brund::Env::Variables owner_variables(const fs::path& debug_log) {
    brund::Env::Variables variables;
    for (const std::string& entry : brund::current_environment()) {
        const auto equals = entry.find('=');
        variables[entry.substr(0, equals)] = entry.substr(equals + 1);
    }
    // Replaces any mode this process was itself started with.
    variables["NORV_TEST_CHILD_MODE"] = "engine_owner";
    variables["BRUND_AI_DEBUG"] = debug_log.string();
    return variables;
}

// A catalogue of models written below a root folder, their files holding
// the stand-in's behaviour (or a real model's bytes).
class TestModels {
public:
    explicit TestModels(fs::path root) : root_(std::move(root)) {}

    // Adds a model whose file holds `content`; returns its file path.
    fs::path add(const std::string& id, const std::string& content) {
        // The model's folder is named after its digest, so the file is written and hashed under a
        // temporary name before its final path is known.
        const fs::path staged = root_ / ("staged-" + id);
        fs::create_directories(root_);
        write_file(staged, content);
        auto digest = sha256_file_hex_blocking(staged);
        if (!digest) throw std::runtime_error(digest.error().message());
        // Each entry has an address of its own that stays put while the vector grows. Held by
        // value, the strings would move and the views in earlier models would dangle.
        auto& entry = entries_.emplace_back(std::make_unique<Entry>());
        entry->id = id;
        entry->file = id + ".gguf";
        entry->digest = *digest;
        // The layout the engine looks for below its root: models, then the digest, then the file
        // name.
        const fs::path path = root_ / "models" / entry->digest / entry->file;
        fs::create_directories(path.parent_path());
        fs::rename(staged, path);
        models_.push_back(LocalModel{entry->id, entry->id, "test/models", std::string(40, '0'), entry->file,
                                     entry->digest, "MIT", content.size()});
        return path;
    }

    // The catalogue refers to `models_` without copying it. Add all models first, as a later add
    // may move the vector's storage, and keep this object alive as long as the engine state.
    EngineCatalog catalog(std::string embedding_id, std::size_t dimensions) const {
        EngineCatalog catalog;
        catalog.models = models_;
        catalog.embedding_model_id = std::move(embedding_id);
        catalog.embedding_dimensions = dimensions;
        return catalog;
    }

private:
    struct Entry {
        std::string id, file, digest;
    };
    fs::path root_;
    std::vector<std::unique_ptr<Entry>> entries_;  // the texts the LocalModels view
    std::vector<LocalModel> models_;
};

// Returns the rest of each line after the prefix. A missing file gives an empty list, which is how
// tests see that no engine ever ran.
std::vector<std::string> seen_lines(const fs::path& model_file, std::string_view prefix) {
    std::vector<std::string> lines;
    std::ifstream in(model_file.string() + ".seen");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(prefix)) lines.push_back(line.substr(prefix.size()));
    return lines;
}

GenerateAction generation(std::string model, bool stream, std::optional<brund::json::Value> schema = {}) {
    GenerateAction action;
    action.client = "test";
    action.model = std::move(model);
    action.request.system = "Be brief.";
    action.request.turns = {ChatTurn{ChatRole::User, "Say hello.", false}};
    action.request.max_tokens = 64;
    action.schema = std::move(schema);
    // Streaming also decides whether a schema goes out as a response format or just as text in the
    // system prompt.
    action.stream = stream;
    return action;
}

class StandInEngine : public testing::Test {
protected:
    StandInEngine() : models_(dir_ / "ai") {
        const std::string script = "#!/bin/sh\nNORV_TEST_CHILD_MODE=stand_in_engine exec " +
                                   fs::read_symlink("/proc/self/exe").string() + " \"$@\"\n";
        write_file(engine_, script);
        fs::permissions(engine_, fs::perms::owner_all);
    }

    EngineState state(EngineTimings timings = fast_timings()) {
        EngineOptions options{.env = brund::Env::for_test(owner_variables(debug_log_))};
        options.owner_program = fs::read_symlink("/proc/self/exe");
        options.catalog = models_.catalog("embed", 4);
        options.timings = timings;
        return EngineState(engine_, dir_ / "ai", std::move(options));
    }

    static EngineTimings fast_timings() {
        EngineTimings timings;
        timings.readiness_limit = 20s;
        timings.readiness_poll = 20ms;
        timings.owner_exit_limit = 2s;
        return timings;
    }

    AiResult<void> start(EngineState& engine, std::string id) {
        return runtime_->block_on(engine_start(engine, std::move(id)));
    }
    AiResult<Reply> execute(EngineState& engine, EngineJob job, std::vector<std::string>* deltas = nullptr) {
        DeltaSink sink = [deltas](std::string_view piece) {
            // Without a list the pieces are dropped, for tests that look at the reply alone.
            if (deltas) deltas->emplace_back(piece);
        };
        return runtime_->block_on(engine_execute(engine, std::move(job), std::move(sink)));
    }
    void stop(EngineState& engine) { runtime_->block_on(engine_stop(engine)); }

    TempDir dir_;
    fs::path engine_ = dir_ / "stand-in-engine";
    fs::path debug_log_ = dir_ / "debug.log";
    TestModels models_;
    std::unique_ptr<brund::Runtime> runtime_ = brund::test::start_runtime(2, 2);
};

TEST_F(StandInEngine, StartsOnceAndReusesTheReadyEngine) {
    const fs::path file = models_.add("chat", "answers");
    EngineState engine = state();
    ASSERT_TRUE(start(engine, "chat"));
    ASSERT_TRUE(engine.owner);
    // Remembered for the comparison after the second start, and because the stop empties
    // `engine.owner`.
    const pid_t owner = engine.owner->process.pid();
    const std::uint16_t port = engine.port;
    EXPECT_EQ(engine.model, "chat");
    EXPECT_FALSE(engine.start_failed);
    EXPECT_FALSE(engine.embeddings);
    ASSERT_TRUE(start(engine, "chat"));
    EXPECT_EQ(engine.owner->process.pid(), owner);
    EXPECT_EQ(engine.port, port);
    // An engine writes one such line when it starts, so the count of lines is the count of starts.
    ASSERT_EQ(seen_lines(file, "arguments ").size(), 1u) << "a second engine was started";

    const std::string key = seen_lines(file, "key ").at(0);
    EXPECT_EQ(key.size(), 64u);
    // Order matters too, since the lists are compared as JSON text.
    const std::vector<std::string> expected = {"--model",
                                               file.string(),
                                               "--host",
                                               "127.0.0.1",
                                               "--port",
                                               std::to_string(port),
                                               "--alias",
                                               "chat",
                                               "--ctx-size",
                                               "16384",
                                               "--parallel",
                                               "1",
                                               "--n-gpu-layers",
                                               "99",
                                               "--no-webui",
                                               "--no-agent",
                                               "--no-ui-mcp-proxy",
                                               "--no-slots",
                                               "--no-warmup",
                                               "--log-disable"};
    EXPECT_EQ(seen_lines(file, "arguments ").at(0), brund::json::dump(brund::json::Value(expected)));
    // The owner's own command line: 22 arguments after the program, no key.
    std::ifstream cmdline("/proc/" + std::to_string(owner) + "/cmdline");
    std::string all((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    // Each argument in cmdline ends with a zero byte: the program, "--engine-owner", the engine's
    // path and the engine's 20 arguments make 23.
    EXPECT_EQ(std::count(all.begin(), all.end(), '\0'), 23);
    // Other processes can read a command line, so the key must not appear in it.
    EXPECT_EQ(all.find(key), std::string::npos);

    stop(engine);
    EXPECT_FALSE(engine.owner);
    EXPECT_TRUE(engine.model.empty());
    // Shows that the process is gone and not merely forgotten by the state.
    EXPECT_TRUE(ends_within(owner, 1s));
}

TEST_F(StandInEngine, PlainGenerationWithASchemaSendsTheInstructionAndTheResponseFormat) {
    const fs::path file = models_.add("chat", "answers");
    EngineState engine = state();
    auto schema =
        brund::json::parse(R"({"type":"object","required":["a"],"properties":{"a":{"type":"string"}}})");
    // No start comes first: executing a job brings up the engine for its model.
    auto reply = execute(engine, generation("chat", false, *schema));
    ASSERT_TRUE(reply) << reply.error().message();
    EXPECT_EQ(std::get<CompleteReply>(*reply).text, "{\"a\": 1}");
    const auto requests = seen_lines(file, "request POST /v1/chat/completions ");
    ASSERT_EQ(requests.size(), 1u);
    // The schema as it is sent, with sorted keys and no spaces, although it was written above in
    // another order.
    const std::string compact_schema =
        R"({"properties":{"a":{"type":"string"}},"required":["a"],"type":"object"})";
    // The schema appears twice, as text behind the system prompt and as the response format.
    brund::json::Value expected = {
        {"cache_prompt", false},
        {"chat_template_kwargs", {{"enable_thinking", false}}},
        {"max_tokens", 64},
        {"messages",
         brund::json::Value::array(
             {brund::json::Value{{"content", "Be brief." + std::string(schema_instruction) + compact_schema},
                                 {"role", "system"}},
              brund::json::Value{{"content", "Say hello."}, {"role", "user"}}})},
        {"model", "chat"},
        {"response_format", schema_response_format(*schema)},
        {"stream", false},
        {"temperature", 0.2f},
        {"top_p", 0.9f}};
    EXPECT_EQ(requests[0], brund::json::dump(expected));
    // 0.2 is held as a float, and widening it to double gives these digits. Changing the field's
    // type would change the request.
    EXPECT_NE(requests[0].find("\"temperature\":0.20000000298023224"), std::string::npos) << requests[0];
}

TEST_F(StandInEngine, StreamedGenerationHandsOnEachPieceAndSendsNoResponseFormat) {
    const fs::path file = models_.add("chat", "answers");
    EngineState engine = state();
    std::vector<std::string> deltas;
    // A schema is passed although the job streams, to see which of its two uses remains.
    auto reply = execute(engine, generation("chat", true, brund::json::Value{{"type", "object"}}), &deltas);
    ASSERT_TRUE(reply) << reply.error().message();
    EXPECT_EQ(std::get<CompleteReply>(*reply).text, "Hello");
    // The pieces arrive as the engine cut them, and the reply's text is their sum.
    EXPECT_EQ(deltas, (std::vector<std::string>{"Hel", "lo"}));
    const auto requests = seen_lines(file, "request POST /v1/chat/completions ");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].find("response_format"), std::string::npos);
    EXPECT_NE(requests[0].find("\"stream\":true"), std::string::npos);
    // The schema is still in the system text. It is JSON inside a JSON string, so its quotes and
    // the line break before it are escaped in the request.
    EXPECT_NE(requests[0].find("Do not invent missing facts.\\n{\\\"type\\\":\\\"object\\\"}"),
              std::string::npos)
        << requests[0];
}

TEST_F(StandInEngine, EmbedAfterChatReplacesTheEngineAndGivesUnitVectorsInInputOrder) {
    const fs::path chat_file = models_.add("chat", "answers");
    const fs::path embed_file = models_.add("embed", "answers");
    EngineState engine = state();
    ASSERT_TRUE(execute(engine, generation("chat", false)));
    // Saved now, as the next job replaces `engine.owner`.
    const pid_t chat_owner = engine.owner->process.pid();

    // The spaces around the second text must survive; the request is compared with them further
    // down.
    auto reply = execute(engine, EmbedAction{"test", "embed", {"a", " b "}});
    ASSERT_TRUE(reply) << reply.error().message();
    EXPECT_TRUE(ends_within(chat_owner, 1s)) << "the chat engine's owner still runs";
    const auto& vectors = std::get<EmbeddedReply>(*reply).vectors;
    ASSERT_EQ(vectors.size(), 2u);
    EXPECT_EQ(vectors[0], (std::vector<float>{0.6f, 0.8f, 0.0f, 0.0f}));
    EXPECT_EQ(vectors[1], (std::vector<float>{0.0f, 0.0f, 0.6f, 0.8f}));
    ASSERT_TRUE(engine.embeddings);
    EXPECT_EQ(engine.embeddings->url, "http://127.0.0.1:" + std::to_string(engine.port) + "/v1/embeddings");

    const auto arguments = brund::json::parse(seen_lines(embed_file, "arguments ").at(0));
    ASSERT_TRUE(arguments);
    // The 20 arguments of a chat engine and 7 for embeddings.
    ASSERT_EQ(arguments->size(), 27u);  // 29 after the owner's program
    // The value of "--ctx-size", where a chat engine has 16384.
    EXPECT_EQ((*arguments)[9], "2048");
    EXPECT_EQ(std::vector<std::string>(arguments->begin() + 20, arguments->end()),
              (std::vector<std::string>{"--embedding", "--pooling", "last", "--batch-size", "2048",
                                        "--ubatch-size", "2048"}));
    EXPECT_EQ(
        seen_lines(embed_file, "request POST /v1/embeddings "),
        (std::vector<std::string>{R"({"encoding_format":"float","input":["a"," b "],"model":"embed"})"}));
    // The chat engine's key is not the embedding engine's.
    EXPECT_NE(seen_lines(chat_file, "key ").at(0), seen_lines(embed_file, "key ").at(0));

    // A chat model asked for embeddings is refused before any request.
    EXPECT_EQ(runtime_->block_on(engine_embed(engine, "chat", {"a"})), std::unexpected(AiError::parse()));
}

TEST_F(StandInEngine, AnEngineThatDiesWhileLoadingFailsTheStartAndIsReported) {
    models_.add("chat", "crash");
    EngineState engine = state();
    // A streamed job fails with the error of the start; no request for an answer is ever made.
    auto reply = execute(engine, generation("chat", true));
    EXPECT_EQ(reply,
              std::unexpected(AiError::backend_unavailable(std::string(engine_stopped_while_loading))));
    EXPECT_TRUE(engine.start_failed);
    // A failed load must not look like a ready engine, or the next job for this model would try to
    // use it.
    EXPECT_TRUE(engine.model.empty());
    EXPECT_FALSE(engine.chat);
    // Three things come together in one log: the exit code, the engine's own error output, and the
    // reason the start failed.
    const std::string log = read_file(debug_log_);
    EXPECT_NE(log.find("exited with code 3"), std::string::npos) << log;
    EXPECT_NE(log.find("stand-in: cannot load the model"), std::string::npos) << log;
    EXPECT_NE(log.find("did not start: The local inference engine stopped while loading the model."),
              std::string::npos)
        << log;
}

TEST_F(StandInEngine, AnEngineThatNeverListsTheModelTimesOutAndKeepsItsOwnerUntilTheStop) {
    models_.add("chat", "stall");
    EngineTimings timings = fast_timings();
    timings.readiness_limit = 700ms;
    EngineState engine = state(timings);
    EXPECT_EQ(start(engine, "chat"), std::unexpected(AiError::timed_out()));
    EXPECT_TRUE(engine.start_failed);
    ASSERT_TRUE(engine.owner);
    auto running = engine.owner->process.try_wait();
    ASSERT_TRUE(running);
    // The call succeeded, and its empty inner value means that the owner has not ended.
    EXPECT_FALSE(*running) << "the owner ended with the failed start";
    const pid_t owner = engine.owner->process.pid();
    // Read while the owner lives, since its list of children goes with it.
    const pid_t stand_in = only_child(owner);
    stop(engine);
    EXPECT_TRUE(ends_within(owner, 1s));
    EXPECT_TRUE(ends_within(stand_in, 1s));
    EXPECT_TRUE(engine.start_failed) << "a stop keeps the flag";
}

TEST_F(StandInEngine, AMalformedStreamFailsTheJob) {
    models_.add("chat", "malformed");
    EngineState engine = state();
    std::vector<std::string> deltas;
    EXPECT_EQ(execute(engine, generation("chat", true), &deltas), std::unexpected(AiError::parse()));
    // The piece before the broken event was already handed on. The valid "lo" after it must not
    // be, as the stream has failed by then.
    EXPECT_EQ(deltas, std::vector<std::string>{"Hel"});
    // The flag is about loading a model; a job that fails on a ready engine leaves it alone.
    EXPECT_FALSE(engine.start_failed);
}

TEST_F(StandInEngine, AnotherProgramOnThePortGetsNeitherTheKeyNorAPrompt) {
    const fs::path file = models_.add("chat", "foreign");
    EngineState engine = state();
    auto reply = execute(engine, generation("chat", false));
    // The reported cause is the engine's exit after 1.5 seconds, although something was listening
    // on the port all that time.
    EXPECT_EQ(reply,
              std::unexpected(AiError::backend_unavailable(std::string(engine_stopped_while_loading))));
    const std::string foreign = read_file(file.string() + ".foreign");
    // The line shows that the listener was up. Any complete request, a readiness check included,
    // would have added a second line.
    EXPECT_EQ(foreign, "listening\n") << "the foreign listener was sent a request";
}

TEST_F(StandInEngine, AMissingEngineProgramSaysSo) {
    models_.add("chat", "answers");
    const fs::path not_executable = dir_ / "not-executable";
    // Valid content without the execute permission, so the file type alone must not be enough to
    // pass.
    write_file(not_executable, "#!/bin/sh\n");
    fs::permissions(not_executable, fs::perms::owner_read | fs::perms::owner_write);
    // A path that does not exist, a folder, and a plain file that cannot be executed all have to
    // give the same text.
    for (const fs::path& program :
         std::vector<fs::path>{dir_ / "no-such-engine", dir_.path(), not_executable}) {
        EngineOptions options{.env = brund::Env::for_test(owner_variables(debug_log_))};
        options.owner_program = fs::read_symlink("/proc/self/exe");
        options.catalog = models_.catalog("embed", 4);
        options.timings = fast_timings();
        EngineState engine(program, dir_ / "ai", std::move(options));
        EXPECT_EQ(execute(engine, generation("chat", false)),
                  std::unexpected(AiError::backend_unavailable(std::string(engine_program_missing))))
            << program;
        // The program is checked before an owner is started for it.
        EXPECT_FALSE(engine.owner);
        // The worker passes the text on, as it does for a failed load.
        EXPECT_TRUE(engine.start_failed);
    }
}

TEST_F(StandInEngine, ADamagedModelFileStartsNothing) {
    const fs::path shorter = models_.add("short", "answers");
    const fs::path changed = models_.add("changed", "answers");
    // 6 bytes in place of the 7 in the catalogue, so the size gives it away.
    write_file(shorter, "answer");
    // Still 7 bytes, so only the digest can tell that the content has changed.
    write_file(changed, "answerz");
    EngineState engine = state();
    for (const char* id : {"short", "changed"}) {
        EXPECT_EQ(start(engine, id), std::unexpected(AiError::model_unavailable(
                                         std::string(id) + ": download or repair the model in Settings")));
        EXPECT_FALSE(engine.owner);
    }
    EXPECT_TRUE(seen_lines(shorter, "arguments ").empty());
    EXPECT_TRUE(seen_lines(changed, "arguments ").empty());
    // A damaged file does not count as a failed start, unlike an engine program that is missing.
    EXPECT_FALSE(engine.start_failed);
}

TEST_F(StandInEngine, AnUnknownModelStopsTheRunningEngineAndIsUnavailable) {
    models_.add("chat", "answers");
    EngineState engine = state();
    ASSERT_TRUE(start(engine, "chat"));
    const pid_t owner = engine.owner->process.pid();
    const std::string long_id(100, 'q');
    // The id in the message is cut to 80 characters, so an overlong id cannot fill it.
    EXPECT_EQ(start(engine, long_id), std::unexpected(AiError::model_unavailable(std::string(80, 'q'))));
    // The running engine is given up even though nothing takes its place.
    EXPECT_TRUE(ends_within(owner, 1s));
    EXPECT_FALSE(engine.owner);
}

TEST_F(StandInEngine, AnOwnerThatEndedIsNoticedOnReuse) {
    models_.add("chat", "answers");
    EngineState engine = state();
    ASSERT_TRUE(start(engine, "chat"));
    const pid_t first = engine.owner->process.pid();
    // Has to be read before the kill, as a dead owner lists no children.
    const pid_t first_engine = only_child(first);
    ::kill(first, SIGKILL);
    // A zombie counts as ended. The state has not yet waited for the owner and still holds it, so
    // the next start must check it before reusing the engine.
    ASSERT_TRUE(ends_within(first, 2s));
    EXPECT_TRUE(ends_within(first_engine, 2s)) << "the engine outlived its owner";
    ASSERT_TRUE(start(engine, "chat"));
    // The model is the same as before, so a new pid shows that the start did not trust its old
    // state.
    EXPECT_NE(engine.owner->process.pid(), first);
    EXPECT_EQ(engine.model, "chat");
}

TEST_F(StandInEngine, AnOwnerThatIgnoresTheLifelineIsKilledAfterTheExitLimit) {
    models_.add("chat", "answers");
    const fs::path deaf = dir_ / "deaf-owner";
    // The script gives up the lifeline by reading from /dev/null, so closing the pipe has no
    // effect on it. "exec" makes the sleep the owner's own process.
    write_file(deaf, "#!/bin/sh\nexec sleep 60 < /dev/null\n");
    fs::permissions(deaf, fs::perms::owner_all);
    EngineTimings timings = fast_timings();
    // This owner never starts an engine, so the start has to run into its limit; a short one keeps
    // the test quick.
    timings.readiness_limit = 200ms;
    timings.owner_exit_limit = 500ms;
    EngineState engine = state(timings);
    engine.options.owner_program = deaf;
    EXPECT_EQ(start(engine, "chat"), std::unexpected(AiError::timed_out()));
    const pid_t owner = engine.owner->process.pid();
    const auto began = std::chrono::steady_clock::now();
    stop(engine);
    const auto took = std::chrono::steady_clock::now() - began;
    // The owner gets its full time to leave by itself. The upper bound, far below its 60 seconds
    // of sleep, shows that it was then killed.
    EXPECT_GE(took, 500ms);
    EXPECT_LT(took, 3s);
    EXPECT_TRUE(ends_within(owner, 100ms));
}

// The pids a runner wrote, once it has.
std::optional<std::pair<pid_t, pid_t>> runner_pids(const fs::path& file, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(file);
        pid_t owner = 0, engine = 0;
        // A missing file or one with fewer than two numbers counts as not written yet and is tried
        // again.
        if (in >> owner >> engine) return std::pair{owner, engine};
        std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
}

struct KillCase {
    const char* label;
    bool real_engine;
};

void PrintTo(const KillCase& c, std::ostream* os) {
    *os << c.label;
}

class KilledRuntime : public testing::TestWithParam<KillCase> {};

TEST_P(KilledRuntime, LeavesNeitherOwnerNorEngine) {
    TempDir dir;
    TestModels models(dir / "ai");
    fs::path engine = NORV_LLAMA_SERVER;
    std::vector<std::string> extra;
    fs::path file;
    if (GetParam().real_engine) {
        file = models.add("tiny", read_file(NORV_TEST_TINY_GGUF));
        extra = {"--threads", "2"};
    } else {
        // "hang" holds the answer open after its first piece, which gives the test a steady moment
        // for the kill.
        file = models.add("tiny", "hang");
        engine = dir / "stand-in-engine";
        write_file(engine, "#!/bin/sh\nNORV_TEST_CHILD_MODE=stand_in_engine exec " +
                               fs::read_symlink("/proc/self/exe").string() + " \"$@\"\n");
        fs::permissions(engine, fs::perms::owner_all);
    }
    const fs::path pid_file = dir / "pids";
    // The order is the one engine_runner reads. The digest is taken from the name of the folder
    // the model file lies in.
    std::vector<std::string> arguments = {engine.string(),
                                          (dir / "ai").string(),
                                          "tiny",
                                          file.filename().string(),
                                          file.parent_path().filename().string(),
                                          std::to_string(fs::file_size(file)),
                                          pid_file.string()};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    brund::SpawnOptions options;
    options.output = brund::Stdio::null();
    auto runner = brund::test::start_child("engine_runner", arguments, std::move(options));
    ASSERT_TRUE(runner) << runner.error().message();
    // Generous, as the runner writes the file only once the engine is ready, and the real one has
    // a model to load.
    auto pids = runner_pids(pid_file, 60s);
    ASSERT_TRUE(pids) << "the runner did not start its engine";
    const auto [owner, engine_pid] = *pids;
    ASSERT_GT(engine_pid, 0);
    if (!GetParam().real_engine) {
        // Killed in the middle of the answer.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (seen_lines(file, "request POST /v1/chat/completions").empty() &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        // Checked again because the loop also ends when its time is up.
        ASSERT_FALSE(seen_lines(file, "request POST /v1/chat/completions").empty());
    }
    // The runtime gets no chance to stop its engine. What remains is the lifeline, whose write end
    // closes when the process dies.
    ASSERT_TRUE(runner->kill(SIGKILL));
    ASSERT_TRUE(runner->wait());
    EXPECT_TRUE(ends_within(owner, 3s)) << "the owner outlived the runtime";
    EXPECT_TRUE(ends_within(engine_pid, 3s)) << "the engine outlived the runtime";
}

INSTANTIATE_TEST_SUITE_P(Cases, KilledRuntime,
                         testing::Values(KillCase{"stand-in engine in the middle of an answer", false},
                                         KillCase{"real engine", true}));

// The real engine with the tiny model, which answers every chat with
// "Hello world." and embeds into 64 dimensions.
class RealEngine : public testing::Test {
protected:
    RealEngine() : models_(dir_ / "ai") {
        const std::string bytes = read_file(NORV_TEST_TINY_GGUF);
        // Same bytes, same digest: both files lie in one folder and differ by name. The two ids
        // still make the supervisor change engines between chat and embeddings.
        models_.add("tiny-chat", bytes);
        models_.add("tiny-embed", bytes);
    }

    EngineState state(std::vector<std::string> extra = {"--threads", "2"}) {
        EngineOptions options{.env = brund::Env::for_test(owner_variables(debug_log_))};
        options.owner_program = fs::read_symlink("/proc/self/exe");
        options.catalog = models_.catalog("tiny-embed", 64);
        options.timings.readiness_limit = 120s;
        options.extra_engine_arguments = std::move(extra);
        return EngineState(NORV_LLAMA_SERVER, dir_ / "ai", std::move(options));
    }

    TempDir dir_;
    fs::path debug_log_ = dir_ / "debug.log";
    TestModels models_;
    std::unique_ptr<brund::Runtime> runtime_ = brund::test::start_runtime(2, 2);
};

TEST_F(RealEngine, StreamsAndCompletesAChatThenEmbedsWithTheEmbeddingEngine) {
    EngineState engine = state();
    std::vector<std::string> deltas;
    DeltaSink sink = [&deltas](std::string_view piece) { deltas.emplace_back(piece); };
    auto streamed = runtime_->block_on(engine_execute(engine, generation("tiny-chat", true), sink));
    ASSERT_TRUE(streamed) << streamed.error().message() << "\n" << read_file(debug_log_);
    EXPECT_EQ(std::get<CompleteReply>(*streamed).text, "Hello world.");
    // More than one piece shows that the answer was streamed and not handed over whole at the end.
    EXPECT_GT(deltas.size(), 1u);
    std::string joined;
    for (const auto& piece : deltas) joined += piece;
    EXPECT_EQ(joined, "Hello world.");

    // The empty sink is enough because a plain generation has no pieces to hand on.
    auto plain = runtime_->block_on(engine_execute(engine, generation("tiny-chat", false), DeltaSink{}));
    ASSERT_TRUE(plain) << plain.error().message();
    EXPECT_EQ(std::get<CompleteReply>(*plain).text, "Hello world.");

    auto embedded = runtime_->block_on(
        engine_execute(engine, EmbedAction{"test", "tiny-embed", {"a meeting", "notes"}}, {}));
    ASSERT_TRUE(embedded) << embedded.error().message();
    const auto& vectors = std::get<EmbeddedReply>(*embedded).vectors;
    ASSERT_EQ(vectors.size(), 2u);
    for (const auto& vector : vectors) {
        ASSERT_EQ(vector.size(), 64u);
        double sum = 0;
        for (float value : vector) sum += static_cast<double>(value) * value;
        // The vectors must come out with length 1. The tolerance allows for rounding in 64 float
        // values.
        EXPECT_NEAR(std::sqrt(sum), 1.0, 1e-5);
    }
    EXPECT_EQ(engine.model, "tiny-embed");
}

TEST_F(RealEngine, AnEngineThatRefusesItsOptionsIsExplainedInTheDebugLog) {
    EngineState engine = state({"--no-such-option"});
    // The caller gets the same general text as for a crash while loading; the actual reason is
    // found in the log.
    EXPECT_EQ(runtime_->block_on(engine_start(engine, "tiny-chat")),
              std::unexpected(AiError::backend_unavailable(std::string(engine_stopped_while_loading))));
    const std::string log = read_file(debug_log_);
    // The option's name can only come from the engine's own error output, so this shows that the
    // output reached the log.
    EXPECT_NE(log.find("--no-such-option"), std::string::npos) << log;
    EXPECT_NE(log.find("exited with code"), std::string::npos) << log;
}

}  // namespace
