/*
 * Runs one local model server at a time, under an owner process, and sends chat and embedding jobs
 * to it over 127.0.0.1. Every job first passes through engine_start, which keeps a running engine
 * that already serves the wanted model, or stops it, checks the model file, picks a port, makes a
 * key, spawns the owner and waits until the engine lists the model. EngineState carries the
 * result: the model name and the chat and embedding endpoints are set only after that wait
 * succeeds, and engine_stop clears them. The functions take no lock and suspend midway, so calls
 * on one EngineState must follow one another.
 */
#include "brund-ai/engine.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

#include "brund-ai/local_model_store.h"
#include "brund-support/io_error.h"
#include "brund-support/runtime.h"
#include "brund-support/text.h"
#include "brund-support/unique_fd.h"
#include "brund-support/uuid.h"

namespace brund::ai {

namespace fs = std::filesystem;

// The pointer leads into `models`, so it holds only while the catalog is alive and unchanged. An
// unknown id is cut to 80 characters before it goes into the error.
std::expected<const LocalModel*, AiError> EngineCatalog::find(std::string_view id) const {
    for (const LocalModel& model : models)
        if (model.id == id) return &model;
    return std::unexpected(AiError::model_unavailable(std::string(truncate_chars(id, 80))));
}

EngineState::EngineState(fs::path engine_path, fs::path root, EngineOptions options)
    : engine_path(std::move(engine_path)), root(std::move(root)), options(std::move(options)) {
    // `this->` is needed: the plain name means the constructor's parameter, which has already been
    // moved from.
    if (!this->options.http_client) this->options.http_client = AiHttpClient::create();
}
EngineState::EngineState(EngineState&&) noexcept = default;
EngineState& EngineState::operator=(EngineState&&) noexcept = default;
EngineState::~EngineState() = default;

// A version 4 UUID has 32 hexadecimal digits once its dashes are dropped, so two of them give the
// 64 characters reserved here.
std::string new_access_token() {
    std::string token;
    token.reserve(64);
    for (int i = 0; i < 2; ++i)
        for (char c : new_uuid_v4())
            if (c != '-') token.push_back(c);
    return token;
}

// Builds the server's command line for one model. The alias is the name under which the server
// lists the model, and engine_await_ready looks for exactly that name.
std::vector<std::string> engine_server_arguments(const std::filesystem::path& model_file, std::uint16_t port,
                                                 std::string_view alias, bool embedding) {
    std::vector<std::string> arguments = {"--model",
                                          model_file.string(),
                                          "--host",
                                          "127.0.0.1",
                                          "--port",
                                          std::to_string(port),
                                          "--alias",
                                          std::string(alias),
                                          "--ctx-size",
                                          embedding ? "2048" : "16384",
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
    // Both batch sizes equal the 2048 token context, so an input that fits the context also fits
    // one batch. Pooling needs the whole input in a single physical batch.
    if (embedding) {
        for (const char* option :
             {"--embedding", "--pooling", "last", "--batch-size", "2048", "--ubatch-size", "2048"})
            arguments.emplace_back(option);
    }
    return arguments;
}

// Appends one line to the file named by BRUND_AI_DEBUG and gives up silently on any failure, so
// logging never changes the outcome of the caller.
void engine_debug_log(const Env& env, std::string_view line) {
    const auto path = env.non_empty("BRUND_AI_DEBUG");
    // Only an absolute path counts, since a relative one would depend on the working directory of
    // whichever process logs.
    if (!path || path->front() != '/') return;
    // Mode 0600 applies only when the call creates the file; an existing file keeps its
    // permissions.
    UniqueFd fd(::open(std::string(*path).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    if (!fd) return;
    const std::string text = fmt::format("{} [{}] {}\n", format_rfc3339(env.now()), ::getpid(), line);
    // One write: lines of the runtime and its owners do not interleave.
    [[maybe_unused]] const ssize_t written = ::write(fd.get(), text.data(), text.size());
}

namespace {

AiError system_error_text(int error) {
    return AiError::io(IoError::from_errno(error).display_text());
}

// A port the system had free on 127.0.0.1 a moment ago.
std::expected<std::uint16_t, AiError> free_loopback_port() {
    UniqueFd socket_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket_fd) return std::unexpected(system_error_text(errno));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose; getsockname below reads back which port it took.
    address.sin_port = 0;
    // errno is turned into an error before the descriptor's destructor runs, so closing the socket
    // cannot overwrite it.
    if (::bind(socket_fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return std::unexpected(system_error_text(errno));
    socklen_t length = sizeof address;
    if (::getsockname(socket_fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return std::unexpected(system_error_text(errno));
    // The socket closes on return, which frees the port for the engine. Another process could take
    // it in between, so engine_await_ready checks who listens before it sends the key.
    return ntohs(address.sin_port);
}

// The socket inodes listening on `port` in one /proc/net table, and whether
// one of them is on 127.0.0.1 (or every address).
void listening_inodes(const char* table, std::uint16_t port, std::set<std::string>& inodes, bool& loopback) {
    // Results are added to `inodes` and `loopback`, so one pair can gather both tables. A table
    // that cannot be opened adds nothing.
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    // The tables print ports as four upper-case hexadecimal digits: 8080 becomes ":1F90". The
    // colon makes the suffix match the whole port.
    const std::string port_hex = fmt::format(":{:04X}", port);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
            inode;
        // State 0A is a listening socket; connections that merely use the same local port are
        // passed over.
        if (state != "0A" || !local.ends_with(port_hex)) continue;
        inodes.insert(inode);
        const std::string_view host = std::string_view(local).substr(0, local.size() - port_hex.size());
        if (host == "0100007F" || host == "00000000") loopback = true;
    }
}

// Lists the direct children of a process, first from the kernel's per-thread lists and otherwise
// by scanning every process.
std::vector<pid_t> children_of(pid_t parent) {
    std::vector<pid_t> children;
    bool listed = false;
    std::error_code error;
    // A child is listed under the thread that started it, so the files of all the parent's threads
    // are read.
    for (const auto& task : fs::directory_iterator(fmt::format("/proc/{}/task", parent), error)) {
        std::ifstream in(task.path() / "children");
        listed = listed || in.is_open();
        pid_t pid = 0;
        while (in >> pid) children.push_back(pid);
    }
    // One readable file is enough to accept the answer, even an empty one; the scan below is only
    // for when none could be opened.
    if (listed) return children;
    // Kernels without the children files: every process's parent.
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        // Only the entries of /proc whose names are all digits are processes.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string line;
        if (!std::getline(in, line)) continue;
        // The second field is the program name in parentheses, which may itself hold spaces and
        // parentheses. Reading on from the last one is sound: "42 (a) b) S 7" leaves " S 7", state
        // S and parent 7.
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 1));
        std::string state;
        pid_t ppid = 0;
        if (rest >> state >> ppid && ppid == parent) children.push_back(std::stoi(name));
    }
    return children;
}

// Whether the only sockets listening on the port belong to a child of
// `owner` (the engine), so that its key and the prompts reach nobody else.
// Anything that cannot be read counts as no.
bool port_held_by_engine(std::uint16_t port, pid_t owner) {
    // Works in two steps: collect the inodes of all sockets listening on the port, then the socket
    // inodes open in the owner's children, and compare the two sets.
    std::set<std::string> inodes;
    bool loopback = false;
    listening_inodes("/proc/net/tcp", port, inodes, loopback);
    listening_inodes("/proc/net/tcp6", port, inodes, loopback);
    // Without an IPv4 listener the engine is not up yet. The test for an empty set also matters
    // because all_of below would be true for one.
    if (!loopback || inodes.empty()) return false;
    std::set<std::string> held;
    for (pid_t child : children_of(owner)) {
        // A child that has ended, or whose descriptors may not be read, adds nothing to `held`,
        // which can only turn the answer to no.
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(fmt::format("/proc/{}/fd", child), error)) {
            std::error_code link_error;
            const std::string target = fs::read_symlink(entry.path(), link_error).string();
            if (link_error || !target.starts_with("socket:[") || !target.ends_with(']')) continue;
            // Strips the 8 characters "socket:[" and the closing bracket: "socket:[12345]" has 14
            // characters, and the 5 from position 8 are "12345".
            held.insert(target.substr(8, target.size() - 9));
        }
    }
    // Every listener must be held by a child, so a second process sharing the port makes the
    // answer no even while the engine listens too.
    return std::ranges::all_of(inodes, [&](const std::string& inode) { return held.contains(inode); });
}

// Whether the owner process has ended (an error of the question counts as no).
bool owner_exited(EngineOwner& owner, std::optional<ExitStatus>& status) {
    // try_wait has three outcomes: an error, no status while the process still runs, and a status
    // once it has ended. Only the last fills `status`.
    auto polled = owner.process.try_wait();
    if (!polled || !*polled) return false;
    status = **polled;
    return true;
}

// What engine_await_ready needs for its polling, plus the way back for the owner's exit status,
// which engine_start adds to its log line.
struct Readiness {
    std::string model_id;
    std::uint16_t port = 0;
    std::shared_ptr<OpenAiCompatProvider> chat;
    std::optional<ExitStatus> owner_status;
};

// engine_await_ready: polls until the engine lists the model, within the
// readiness limit; fails at once when the owner has gone. The limit is kept
// by the loop itself and by the request's own time limit, not by racing two
// coroutines, so nothing here runs beside the worker's task.
Task<AiResult<void>> engine_await_ready(EngineState& state, Readiness& readiness) {
    using Clock = std::chrono::steady_clock;
    const EngineTimings& timings = state.options.timings;
    const auto deadline = Clock::now() + timings.readiness_limit;
    // The time left turns negative once the deadline has passed, so each use below compares it
    // with zero or clamps it.
    const auto left = [deadline] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    };
    for (;;) {
        // Asked on every round, so an engine that dies while loading ends the wait at the next
        // poll instead of at the deadline.
        if (!state.owner || owner_exited(*state.owner, readiness.owner_status))
            co_return std::unexpected(
                AiError::backend_unavailable(std::string(engine_stopped_while_loading)));
        if (left() <= std::chrono::milliseconds::zero()) co_return std::unexpected(AiError::timed_out());
        // The key goes out only to a port the engine itself listens on.
        const bool held = port_held_by_engine(readiness.port, state.owner->process.pid());
        if (held) {
            // The request gets the smaller of its own limit and the time left: with a limit of
            // 1000 ms and 300 ms left it gets 300. The floor of 1 ms covers time that ran out
            // during the port check.
            const auto limit =
                std::max(std::min(timings.model_list_limit, left()), std::chrono::milliseconds(1));
            // A failed request is not an error here, because a server that is still loading may
            // refuse it; the loop simply tries again.
            auto listed = co_await readiness.chat->list_models(limit);
            if (listed && std::ranges::find(*listed, readiness.model_id) != listed->end())
                co_return AiResult<void>{};
        }
        // The pause is cut to the time left, so the last sleep ends at the deadline and not a full
        // poll interval after it.
        const auto pause = std::min(timings.readiness_poll, left());
        if (pause <= std::chrono::milliseconds::zero()) co_return std::unexpected(AiError::timed_out());
        co_await brund::sleep_for(pause);
    }
}

// The engine's path follows --engine-owner, then come the engine's own arguments, with the extra
// ones from the options last.
std::vector<std::string> owner_arguments(const EngineState& state, const LocalModel& model, bool embedding,
                                         std::uint16_t port) {
    std::vector<std::string> arguments = {"--engine-owner", state.engine_path.string()};
    for (auto& argument :
         engine_server_arguments(local_model_path(state.root, model), port, model.id, embedding))
        arguments.push_back(std::move(argument));
    arguments.insert(arguments.end(), state.options.extra_engine_arguments.begin(),
                     state.options.extra_engine_arguments.end());
    return arguments;
}

// Passes the key in the environment, since a command line is visible in the process list. An
// inherited LLAMA_API_KEY is dropped first, so the name occurs only once and carries the new key.
std::vector<std::string> owner_environment(const Env& env, const std::string& key) {
    std::vector<std::string> entries;
    for (const auto& [name, value] : env.variables())
        if (name != "LLAMA_API_KEY") entries.push_back(name + "=" + value);
    entries.push_back("LLAMA_API_KEY=" + key);
    return entries;
}

// Unless the options name a program, the owner is this same executable, found through
// /proc/self/exe and started with other arguments.
std::expected<fs::path, AiError> owner_program(const EngineState& state) {
    if (!state.options.owner_program.empty()) return state.options.owner_program;
    std::error_code error;
    fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error) return std::unexpected(AiError::io(IoError::from_error_code(error).display_text()));
    return self;
}

// Path and model come by value because the job needs copies of its own while the coroutine is
// suspended. The result is nested: the outer error means the job itself failed, the inner one is
// the verdict on the file.
Task<AiResult<void>> verify_model_file(fs::path path, LocalModel model) {
    auto job = [path = std::move(path), model] { return verify_local_model_blocking(path, model); };
    auto verified = co_await spawn_blocking(std::move(job));
    if (!verified) co_return std::unexpected(AiError::io(verified.error().description()));
    co_return std::move(*verified);
}

Task<void> pause(std::chrono::milliseconds length) {
    co_await brund::sleep_for(length);
}

}  // namespace

// Ends the engine by way of its owner and returns once the owner has been reaped or can no longer
// be asked. Calling it with nothing running only clears the state.
Task<void> engine_stop(EngineState& state) {
    state.chat.reset();
    state.embeddings.reset();
    state.model.clear();
    if (!state.owner) co_return;
    // The owner leaves the state before the first suspension, so the state never shows an engine
    // that is being stopped. The reset is needed because an optional stays engaged after its value
    // is moved out.
    EngineOwner owner = std::move(*state.owner);
    state.owner.reset();
    // Closing the pipe wakes the owner's poll on its standard input; it then kills the engine,
    // waits for it and exits.
    owner.process.input().reset();  // the stop request
    const auto deadline = std::chrono::steady_clock::now() + state.options.timings.owner_exit_limit;
    bool killed = false;
    std::chrono::milliseconds step{1};
    for (;;) {
        auto polled = owner.process.try_wait();
        if (!polled || *polled) break;
        // SIGKILL is sent at most once, and the loop goes on until the owner is reaped. The engine
        // goes with it, because run_engine_owner gives it SIGKILL as its death signal.
        if (!killed && std::chrono::steady_clock::now() >= deadline) {
            [[maybe_unused]] auto sent = owner.process.kill(SIGKILL);
            killed = true;
        }
        co_await pause(step);
        // The waits are 1, 2, 4, 8 and 16 ms, then 20 ms each, so a quick exit is noticed quickly.
        step = std::min(step * 2, std::chrono::milliseconds(20));
    }
}

Task<AiResult<void>> engine_start(EngineState& state, std::string model_id) {
    // `model` is set only after a successful start, so an engine that never became ready does not
    // pass this test. try_wait confirms that the owner still runs.
    if (!state.model.empty() && state.model == model_id && state.owner) {
        auto polled = state.owner->process.try_wait();
        if (polled && !*polled) co_return AiResult<void>{};
    }
    // Also clears away an owner left by an earlier failed start, or one that has ended by itself.
    co_await engine_stop(state);

    auto found = state.options.catalog.find(model_id);
    if (!found) co_return std::unexpected(std::move(found).error());
    // Refers into the catalog and is used again after suspensions, so the catalog must not change
    // while a start is under way.
    const LocalModel& model = **found;
    const bool embedding = state.options.catalog.is_embedding(model);
    // Otherwise it would show only as an owner that ended while loading.
    struct stat engine_meta {};
    if (::stat(state.engine_path.c_str(), &engine_meta) != 0 || !S_ISREG(engine_meta.st_mode) ||
        ::access(state.engine_path.c_str(), X_OK) != 0) {
        // `start_failed` is set only here and when the engine does not become ready. The other
        // early errors, such as an unknown model or a bad file, leave it as it was.
        state.start_failed = true;
        co_return std::unexpected(AiError::backend_unavailable(std::string(engine_program_missing)));
    }

    // Comes before the port is chosen, so the time spent on the file does not lengthen the gap in
    // which another process could take the port.
    auto verified = co_await verify_model_file(local_model_path(state.root, model), model);
    if (!verified) co_return std::unexpected(std::move(verified).error());

    auto port = free_loopback_port();
    if (!port) co_return std::unexpected(std::move(port).error());
    const std::string key = new_access_token();
    const std::string base_url = fmt::format("http://127.0.0.1:{}/v1", *port);

    auto program = owner_program(state);
    if (!program) co_return std::unexpected(std::move(program).error());
    SpawnOptions options;
    options.program = program->string();
    options.arguments = owner_arguments(state, model, embedding, *port);
    options.environment = owner_environment(state.options.env, key);
    // This process keeps the other end of the pipe open. Its closing, by engine_stop or by the end
    // of this process, tells the owner to stop the engine.
    options.input = Stdio::pipe();
    options.output = Stdio::null();
    options.error_output = Stdio::null();
    auto child = state.options.env.spawn(options);
    if (!child) co_return std::unexpected(AiError::io(child.error().io.display_text()));
    // Stored before the wait, because engine_await_ready watches the owner through the state and a
    // later engine_stop must find it.
    state.owner = EngineOwner{std::move(*child)};
    state.port = *port;

    auto transport = std::make_shared<ClientTransport>(state.options.http_client);
    auto chat = std::make_shared<OpenAiCompatProvider>(base_url, key, model_id, std::move(transport),
                                                       state.options.http_client);
    chat->temperature = 0.2f;
    chat->top_p = 0.9f;
    chat->local_engine = true;

    Readiness readiness{model_id, *port, chat, std::nullopt};
    auto ready = co_await engine_await_ready(state, readiness);
    // The owner stays in the state after a failure while `model` is still empty, so the next
    // engine_start stops it before trying again.
    if (!ready) {
        state.start_failed = true;
        const std::string owner_end = readiness.owner_status
                                          ? fmt::format("; its owner {}", readiness.owner_status->text())
                                          : std::string();
        engine_debug_log(state.options.env,
                         fmt::format("engine: the engine for {} on port {} did not start: {}{}", model_id,
                                     *port, ready.error().message(), owner_end));
        co_return std::unexpected(std::move(ready).error());
    }
    state.start_failed = false;
    // From here on the engine counts as running. Setting these earlier would let a later call
    // reuse an engine that cannot answer yet.
    state.model = model_id;
    state.chat = std::move(chat);
    if (embedding) state.embeddings = EmbeddingEndpoint{base_url + "/embeddings", key};
    co_return AiResult<void>{};
}

// Wraps a schema in the response_format object of the OpenAI chat API: "type" is "json_schema",
// and the object under that same name holds the name, the schema and the strict flag.
json::Value schema_response_format(const json::Value& schema) {
    json::Value inner = json::Value::object();
    inner["name"] = "result";
    inner["schema"] = schema;
    inner["strict"] = true;
    json::Value format = json::Value::object();
    format["json_schema"] = std::move(inner);
    format["type"] = "json_schema";
    return format;
}

namespace {

struct EmbeddingRow {
    std::uint64_t index = 0;
    std::vector<float> embedding;
};

struct EmbeddingResponse {
    std::vector<EmbeddingRow> data;
};

// Reads one element of "data". Both fields are required, so a row without its index is an error
// and does not default to 0.
std::expected<EmbeddingRow, json::ParseError> pull_row(json::PullReader& reader) {
    static constexpr std::array<json::RecordField<EmbeddingRow>, 2> fields = {{
        {"index", json::Presence::Required,
         [](json::PullReader& r, EmbeddingRow& row) -> std::expected<void, json::ParseError> {
             auto index = json::pull(r, json::read_u64);
             if (!index) return std::unexpected(std::move(index).error());
             row.index = *index;
             return {};
         }},
        {"embedding", json::Presence::Required,
         [](json::PullReader& r, EmbeddingRow& row) -> std::expected<void, json::ParseError> {
             auto values = json::pull_list(r, json::read_f32);
             if (!values) return std::unexpected(std::move(values).error());
             row.embedding = std::move(*values);
             return {};
         }},
    }};
    return json::pull_record(reader, "struct Row", fields);
}

// Reads the rows straight from the text without building a JSON tree first. The first bad row ends
// the reading with its error.
std::expected<EmbeddingResponse, json::ParseError> read_embedding_response(std::string_view body) {
    static constexpr std::array<json::RecordField<EmbeddingResponse>, 1> fields = {{
        {"data", json::Presence::Required,
         [](json::PullReader& r, EmbeddingResponse& response) -> std::expected<void, json::ParseError> {
             auto token = r.peek();
             if (!token) return std::unexpected(std::move(token).error());
             // Checked before the array is opened, so a value of another type gets this message at
             // its own position.
             if (*token != json::Token::Array)
                 return std::unexpected(r.error_here("invalid type, expected a sequence"));
             if (auto opened = r.begin_array(); !opened) return std::unexpected(std::move(opened).error());
             for (;;) {
                 auto more = r.next_element();
                 if (!more) return std::unexpected(std::move(more).error());
                 if (!*more) return {};
                 auto row = pull_row(r);
                 if (!row) return std::unexpected(std::move(row).error());
                 response.data.push_back(std::move(*row));
             }
         }},
    }};
    return json::read_record(body, "struct Response", fields);
}

}  // namespace

// Turns a response body into `n` vectors of length 1, in the order of the inputs. Any mismatch
// rejects the whole response, so a caller never gets a partial result.
AiResult<std::vector<std::vector<float>>> embedding_vectors_from_response(std::string_view body,
                                                                          std::size_t n,
                                                                          std::size_t dimensions) {
    auto response = read_embedding_response(body);
    if (!response || response->data.size() != n || dimensions == 0) return std::unexpected(AiError::parse());
    std::vector<std::vector<float>> vectors(n);
    for (EmbeddingRow& row : response->data) {
        // Rows are placed by index and may come in any order. A filled slot means a repeated
        // index; with exactly `n` rows, all in range and none repeated, no slot is missed. A row
        // with an empty embedding fails the size check below.
        if (row.index >= n || !vectors[row.index].empty()) return std::unexpected(AiError::parse());
        vectors[row.index] = std::move(row.embedding);
    }
    for (std::vector<float>& vector : vectors) {
        if (vector.size() != dimensions) return std::unexpected(AiError::parse());
        // Summed in double, where the square of even the largest float, about 1.2e77, does not
        // overflow.
        double sum = 0.0;
        bool nonzero = false;
        for (float value : vector) {
            if (!std::isfinite(value)) return std::unexpected(AiError::parse());
            nonzero = nonzero || value != 0.0f;
            sum += static_cast<double>(value) * static_cast<double>(value);
        }
        // A vector of zeros has no direction, and dividing by its length would give NaN.
        if (!nonzero) return std::unexpected(AiError::parse());
        const double length = std::sqrt(sum);
        // Scales to length 1: (3, 4) has the sum 25 and the length 5 and becomes (0.6, 0.8).
        for (float& value : vector) value = static_cast<float>(static_cast<double>(value) / length);
    }
    return vectors;
}

// Does not start the engine: engine_start must have succeeded for an embedding model first, since
// only that fills `embeddings`.
Task<AiResult<std::vector<std::vector<float>>>> engine_embed(const EngineState& state, std::string model,
                                                             std::vector<std::string> inputs) {
    auto found = state.options.catalog.find(model);
    if (!found) co_return std::unexpected(std::move(found).error());
    if (!state.options.catalog.is_embedding(**found) || !state.embeddings)
        co_return std::unexpected(AiError::parse());
    // Counted before `inputs` is moved into the body; the response is checked against this number.
    const std::size_t n = inputs.size();
    json::Value body = json::Value::object();
    body["encoding_format"] = "float";
    body["input"] = std::move(inputs);
    body["model"] = std::move(model);
    HttpRequest request = post_json(state.embeddings->url, body);
    request = add_header(std::move(request), "Authorization", "Bearer " + state.embeddings->key);
    ClientTransport transport(state.options.http_client);
    auto response = co_await transport.send(std::move(request));
    if (!response) co_return std::unexpected(std::move(response).error());
    // Any status outside 200 to 299 is reported as a parse error, without the server's text.
    if (response->status < 200 || response->status > 299) co_return std::unexpected(AiError::parse());
    co_return embedding_vectors_from_response(response->body, n, state.options.catalog.embedding_dimensions);
}

namespace {

Task<AiResult<Reply>> execute_generate(EngineState& state, GenerateAction job, DeltaSink on_delta) {
    auto started = co_await engine_start(state, job.model);
    if (!started) co_return std::unexpected(std::move(started).error());
    ChatRequest request = std::move(job.request);
    std::optional<json::Value> schema = std::move(job.schema);
    // A JSON null counts as no schema, so the tests below need only ask whether the optional is
    // set.
    if (schema && schema->is_null()) schema.reset();
    if (schema) {
        // The schema goes into the system text for both kinds of request; the plain one also sends
        // it as a response format.
        request.system += schema_instruction;
        request.system += json::dump(*schema);
    }
    // Streamed text reaches `on_delta` while it arrives, and the checks on the whole answer
    // further down apply only to the other path.
    if (job.stream) {
        auto streamed = co_await state.chat->complete_stream(std::move(request), std::move(on_delta));
        if (!streamed) co_return std::unexpected(std::move(streamed).error());
        co_return Reply(CompleteReply{std::move(*streamed)});
    }
    std::optional<json::Value> format;
    if (schema) format = schema_response_format(*schema);
    auto answer = co_await state.chat->complete_with_format(std::move(request), std::move(format));
    if (!answer) co_return std::unexpected(std::move(answer).error());
    // Checks that the answer is JSON, not that it fits the schema. It runs before the test for an
    // empty answer, so with a schema an empty answer is a parse error.
    if (schema && !json::parse(*answer)) co_return std::unexpected(AiError::parse());
    if (answer->empty()) co_return std::unexpected(AiError::empty_response());
    co_return Reply(CompleteReply{std::move(*answer)});
}

Task<AiResult<Reply>> execute_embed(EngineState& state, EmbedAction job) {
    // engine_start takes its own copy of the name, so `job.model` is still whole for the move into
    // engine_embed.
    auto started = co_await engine_start(state, job.model);
    if (!started) co_return std::unexpected(std::move(started).error());
    auto vectors = co_await engine_embed(state, std::move(job.model), std::move(job.inputs));
    if (!vectors) co_return std::unexpected(std::move(vectors).error());
    co_return Reply(EmbeddedReply{std::move(*vectors)});
}

}  // namespace

// A job that is not a GenerateAction is taken as an EmbedAction, and std::get throws if it is
// neither. `on_delta` plays no part in embedding.
Task<AiResult<Reply>> engine_execute(EngineState& state, EngineJob job, DeltaSink on_delta) {
    if (auto* generate = std::get_if<GenerateAction>(&job))
        co_return co_await execute_generate(state, std::move(*generate), std::move(on_delta));
    co_return co_await execute_embed(state, std::move(std::get<EmbedAction>(job)));
}

}  // namespace brund::ai
