// The language-model engine as the local AI runtime runs it: the built
// brund-llama-server with the tiny test model, started with nothing in its
// environment but its key, on a loopback port, with the runtime's options.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "brund-http/client.h"
#include "brund-support/spawn.h"
#include "brund-test/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using brund::http::Client;
using brund::http::Request;
using brund::http::ResponseHead;

// Shared by both sides: the engine receives it in LLAMA_API_KEY, and get and post send it as a
// bearer token.
constexpr const char* key = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// The port in the zeroed address is 0, which makes the kernel pick a free one at bind; getsockname
// then reads it back in network byte order. The socket is closed before returning so that the
// engine can bind the port itself.
int free_loopback_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    ::close(fd);
    EXPECT_TRUE(ok);
    return ntohs(address.sin_port);
}

struct Answer {
    long status = 0;
    std::string body;
};

// Returns nothing only when the client reports an error. An HTTP error status is still an Answer,
// which is how the chat test can see the 401.
std::optional<Answer> exchange(Client& client, Request request) {
    Answer answer;
    auto response = client.send(
        request, [](const ResponseHead&) { return true; },
        [&answer](std::string_view chunk) {
            answer.body += chunk;
            return true;
        });
    if (!response) return std::nullopt;
    answer.status = response->status;
    return answer;
}

// One engine for one model id, stopped (and its log shown on failure) when the test ends.
class Engine {
public:
    // A constructor cannot use gtest's fatal assertions, so a failed start is recorded with
    // ADD_FAILURE and leaves child_ or client_ empty. wait_until_healthy turns that into false,
    // and the test's ASSERT_TRUE stops there.
    Engine(const std::string& alias, std::vector<std::string> extra_options) : port_(free_loopback_port()) {
        // The runtime's options for every engine, then those of its kind.
        std::vector<std::string> arguments = {"--model", NORV_TEST_TINY_GGUF,   "--host",  "127.0.0.1",
                                              "--port",  std::to_string(port_), "--alias", alias};
        for (const char* option : {"--parallel", "1", "--n-gpu-layers", "99", "--no-webui", "--no-agent",
                                   "--no-ui-mcp-proxy", "--no-slots", "--no-warmup", "--log-disable"}) {
            arguments.emplace_back(option);
        }
        // Not among the runtime's options: a model this small gains nothing
        // from more threads, and on a busy machine each of the default
        // one-per-core workers that waits for a core costs the engine whole
        // seconds per token.
        arguments.insert(arguments.end(), {"--threads", "2"});
        arguments.insert(arguments.end(), extra_options.begin(), extra_options.end());
        log_fd_ = ::open((folder_ / "engine.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // Both output streams go to the one log file, which the destructor prints if the test
        // failed. The death signal keeps an engine from outliving a test program that dies without
        // running destructors.
        auto child = brund::spawn({.program = NORV_LLAMA_SERVER,
                                   .arguments = std::move(arguments),
                                   .environment = {std::string("LLAMA_API_KEY=") + key},
                                   .output = brund::Stdio::from_fd(log_fd_),
                                   .error_output = brund::Stdio::from_fd(log_fd_),
                                   .death_signal = SIGKILL});
        if (!child) {
            ADD_FAILURE() << child.error().message();
            return;
        }
        // Stored before the client is created, so the destructor stops the engine even when that
        // creation fails.
        child_.emplace(std::move(*child));
        auto client = Client::create({.connect_timeout = 2000ms, .read_timeout = 30s});
        if (!client) {
            ADD_FAILURE() << client.error().text;
            return;
        }
        client_.emplace(std::move(*client));
    }

    // The order matters. The engine is stopped first, so that a failure to stop within 10 s
    // already counts when HasFailure is asked and the log is shown for it too. The log is read
    // while folder_ still exists, since members are destroyed after this body.
    ~Engine() {
        if (child_) {
            (void)child_->kill(SIGTERM);
            auto ended = child_->wait_for(10s);
            EXPECT_TRUE(ended && *ended) << "the engine did not stop on SIGTERM";
        }
        if (::testing::Test::HasFailure()) {
            std::cerr << "engine log:\n" << brund::test::read_file(folder_ / "engine.log");
        }
        if (log_fd_ >= 0) ::close(log_fd_);
    }

    std::string url(std::string_view path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }

    // True once /health answers 200; false when the engine ended first or 30 s passed.
    bool wait_until_healthy() {
        if (!child_ || !client_) return false;
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < until) {
            // An error from try_wait ends the wait just as an exit does; only a successful call
            // with no exit status means that the engine is still running.
            if (auto ended = child_->try_wait(); !ended || *ended) {
                ADD_FAILURE() << "the engine ended while loading: "
                              << (ended ? (*ended)->text() : ended.error().message());
                // Leaves the destructor nothing to signal or wait for, as the process has already
                // ended.
                child_.reset();
                return false;
            }
            // Sent without the key. A refused connection gives no answer and an engine that is not
            // ready gives another status; both lead to a new try after 50 ms.
            if (auto answer = exchange(*client_, {.url = url("/health")}); answer && answer->status == 200) {
                return true;
            }
            std::this_thread::sleep_for(50ms);
        }
        ADD_FAILURE() << "the engine did not become healthy within 30 s";
        return false;
    }

    // Dereferences client_ unchecked, as post does, so call either only after wait_until_healthy
    // has returned true.
    std::optional<Answer> get(std::string_view path) {
        return exchange(*client_,
                        {.url = url(path), .headers = {std::string("Authorization: Bearer ") + key}});
    }

    std::optional<Answer> post(std::string_view path, const nlohmann::json& body, bool with_key = true) {
        Request request{.url = url(path),
                        .headers = {"Content-Type: application/json"},
                        .method = "POST",
                        .body = body.dump()};
        if (with_key) request.headers.push_back(std::string("Authorization: Bearer ") + key);
        return exchange(*client_, std::move(request));
    }

private:
    // Declared first and therefore destroyed last, after the child and the client.
    brund::test::TempDir folder_;
    int port_;
    int log_fd_ = -1;
    std::optional<brund::Child> child_;
    std::optional<Client> client_;
};

// Without an answer the result is a null value. Parsing runs with exceptions off, so a malformed
// body becomes a discarded value and a failure that shows the body, instead of a throw.
nlohmann::json parsed(const std::optional<Answer>& answer) {
    if (!answer) return {};
    auto json = nlohmann::json::parse(answer->body, nullptr, false);
    EXPECT_FALSE(json.is_discarded()) << answer->body;
    return json;
}

TEST(LlamaServer, AChatEngineListsItsAliasNeedsItsKeyAndAnswersToTheEnd) {
    Engine engine("test-chat", {"--ctx-size", "16384"});
    ASSERT_TRUE(engine.wait_until_healthy());

    // What the runtime's readiness wait looks for.
    const auto models = engine.get("/v1/models");
    ASSERT_TRUE(models);
    ASSERT_EQ(models->status, 200) << models->body;
    std::vector<std::string> ids;
    const auto listed = parsed(models);
    // A missing id becomes an empty string and fails the comparison below, which demands exactly
    // one model, listed under its alias.
    for (const auto& model : listed["data"]) ids.push_back(model.value("id", ""));
    EXPECT_EQ(ids, std::vector<std::string>{"test-chat"});

    nlohmann::json request = {{"model", "test-chat"},
                              {"messages", {{{"role", "user"}, {"content", "Say hello."}}}},
                              {"max_tokens", 16},
                              {"temperature", 0}};
    // The same request succeeds with the key below, so the 401 can only come from the missing
    // header.
    const auto refused = engine.post("/v1/chat/completions", request, false);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401) << refused->body;

    // The model answers every chat with one sentence and stops, greedy or
    // sampled as the runtime asks, so that a test can wait for the end of an
    // answer rather than for its length limit.
    for (const auto& sampling :
         {nlohmann::json{{"temperature", 0}},
          nlohmann::json{{"temperature", 0.2}, {"top_p", 0.9}, {"cache_prompt", false}}}) {
        // update overwrites and adds but does not remove: the second round replaces temperature 0
        // with 0.2 and adds top_p and cache_prompt, while the model, messages and max_tokens of 16
        // stay.
        request.update(sampling);
        const auto answer = engine.post("/v1/chat/completions", request);
        ASSERT_TRUE(answer);
        ASSERT_EQ(answer->status, 200) << answer->body;
        const auto json = parsed(answer);
        EXPECT_EQ(json.value("object", ""), "chat.completion") << answer->body;
        const auto& choice = json["choices"].at(0);
        EXPECT_EQ(choice["message"].value("role", ""), "assistant") << answer->body;
        EXPECT_EQ(choice["message"].value("content", ""), "Hello world.") << answer->body;
        // The answer takes 4 tokens, well under the limit of 16, so it must end by "stop" and not
        // by length.
        EXPECT_EQ(choice.value("finish_reason", ""), "stop") << answer->body;
        EXPECT_EQ(json["usage"].value("completion_tokens", 0), 4) << answer->body;
    }
}

TEST(LlamaServer, AnEmbeddingEngineGivesUnitVectorsOfTheModelWidth) {
    Engine engine("test-embedding", {"--ctx-size", "2048", "--embedding", "--pooling", "last", "--batch-size",
                                     "2048", "--ubatch-size", "2048"});
    ASSERT_TRUE(engine.wait_until_healthy());

    const auto answer =
        engine.post("/v1/embeddings", {{"model", "test-embedding"}, {"input", {"hello", "world"}}});
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 200) << answer->body;
    // Held by value, because the parsed document is a temporary that ends with this statement.
    const auto data = parsed(answer)["data"];
    ASSERT_EQ(data.size(), 2u) << answer->body;
    std::vector<std::vector<double>> vectors;
    for (const auto& item : data) {
        const auto vector = item["embedding"].get<std::vector<double>>();
        ASSERT_EQ(vector.size(), 64u);
        double squares = 0;
        for (double x : vector) squares += x * x;
        // A unit vector's squares sum to 1; the tolerance absorbs rounding in the printed numbers.
        EXPECT_NEAR(std::sqrt(squares), 1.0, 1e-4);
        vectors.push_back(vector);
    }
    // Width and length alone would also pass for an engine that gave the same vector to every
    // input.
    EXPECT_NE(vectors[0], vectors[1]);
}

}  // namespace
