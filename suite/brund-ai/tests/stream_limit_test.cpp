// A streamed answer that never ends is cut off at the size limit of whole
// answers, with its text, for every provider's stream.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include "ai_print.h"
#include "brund-ai/anthropic.h"
#include "brund-ai/ollama.h"
#include "brund-ai/openai_compat.h"
#include "brund-test/http_request_reader.h"
#include "brund-test/log_capture.h"
#include "brund-test/runtime.h"

namespace {

using namespace brund::ai;

// Answers "/api/tags" with a list of one model and every other request with
// a stream of one line repeated until the client goes, or until far past
// the limit, so that a reader without one fails rather than hangs.
class EndlessStreamServer {
public:
    // 80 MiB is 83,886,080 bytes, 16 MiB above the 64 MiB limit. The gap leaves room for bytes
    // that the kernel has accepted from send() but the reader never took.
    static constexpr std::uint64_t most_bytes = 80ull << 20;

    // The port stays 0 in the zeroed address, so the kernel picks a free one and getsockname()
    // reads it back for origin(). The socket already listens when the thread starts, so a client
    // may connect as soon as the constructor returns.
    explicit EndlessStreamServer(std::string line) : line_(std::move(line)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
            ::listen(listener_, 8) != 0) {
            throw std::runtime_error("the test server cannot listen");
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // Shutting the listener down wakes a blocked accept4() with an error, which ends serve(). The
    // descriptor is closed only after the join, so the thread cannot call accept4() on a number
    // that has since been reused.
    ~EndlessStreamServer() {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }

    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::uint64_t sent() const { return sent_.load(); }

private:
    // send() may take only part of the bytes, so the rest is sent again until none is left.
    // MSG_NOSIGNAL turns a client that has gone into a false return; without it SIGPIPE would end
    // the test process.
    static bool send_all(int socket, std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    void serve() {
        // Whole lines are joined until the block has at least 65536 bytes, so a block never ends
        // inside an event. One line of this test, with its 256000 characters of text, is already
        // enough. The line must not be empty, or the loop would not end.
        std::string block;
        while (block.size() < 65536) block += line_;
        for (;;) {
            const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) return;
            const std::string request = brund::test::read_http_request(connection);
            if (request.starts_with("GET /api/tags ")) {
                const std::string body = R"({"models":[{"name":"m:latest"}]})";
                send_all(connection, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
                                         body);
            } else if (send_all(connection,
                                "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                                "Connection: close\r\n\r\n")) {
                // n limits one connection, while sent_ adds up over all connections of this
                // server. A block counts only once it has been sent in full, so a reader that
                // takes everything brings sent_ to at least most_bytes and fails the test's last
                // check.
                for (std::uint64_t n = 0; n < most_bytes && send_all(connection, block); n += block.size())
                    sent_ += block.size();
            }
            ::close(connection);
        }
    }

    std::string line_;
    int listener_ = -1;
    int port_ = 0;
    // Atomic because the test reads it while the serving thread may still be adding to it.
    std::atomic<std::uint64_t> sent_{0};
    std::thread thread_;
};

std::string text_of(std::size_t bytes) {
    return std::string(bytes, 'a');
}

TEST(StreamedAnswers, AnEndlessStreamEndsAtTheLimitOfAWholeAnswer) {
    auto runtime = brund::test::start_runtime(2, 4);
    auto client = AiHttpClient::create();
    auto transport = std::make_shared<ClientTransport>(client);
    brund::test::EnvLog log;
    // 262 pieces make 67,072,000 bytes of text, just under the limit of 67,108,864; the 263rd goes
    // past it.
    const std::string piece = text_of(256000);
    struct Case {
        std::string name;
        std::string line;
        // The provider streaming from that origin.
        std::function<std::shared_ptr<ChatProvider>(const std::string&)> provider;
    };
    // Each line is one complete event in its provider's framing: a data field closed by a blank
    // line, or for Ollama one JSON object per line. None of them marks the end of an answer, so
    // only the limit can stop the reading.
    const std::vector<Case> cases = {
        {"OpenAI-compatible", "data: {\"choices\":[{\"delta\":{\"content\":\"" + piece + "\"}}]}\n\n",
         [&](const std::string& origin) {
             return std::make_shared<OpenAiCompatProvider>(origin + "/v1", "", "m", transport, client);
         }},
        {"Ollama", "{\"message\":{\"role\":\"assistant\",\"content\":\"" + piece + "\"}}\n",
         [&](const std::string& origin) {
             return std::make_shared<OllamaProvider>("m", origin, transport, client);
         }},
        {"Anthropic",
         "data: "
         "{\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"" +
             piece + "\"}}\n\n",
         [&](const std::string& origin) {
             return std::make_shared<AnthropicProvider>(
                 "sk-test", "m", transport, log.env,
                 AnthropicProvider::Options{origin + "/v1/messages", nullptr, client});
         }},
    };
    const ChatRequest question{"", {{ChatRole::User, "Q", true}}, 64};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each case starts sent() at 0 and gets its own port, which the expected
        // error text contains through origin().
        EndlessStreamServer server(c.line);
        std::size_t delivered = 0;
        DeltaSink sink = [&delivered](std::string_view delta) { delivered += delta.size(); };
        AiResult<std::string> answer =
            runtime->block_on(c.provider(server.origin())->complete_stream(question, sink));
        // The message is evaluated only when the expectation fails, which is when the answer holds
        // a text whose size can be read.
        EXPECT_FALSE(answer) << answer->size() << " bytes";
        if (!answer) {
            EXPECT_EQ(answer.error(), AiError::io("The answer of " + server.origin() +
                                                  " was larger than 64 MiB and was not read."));
        }
        EXPECT_LE(delivered, 64u << 20);
        // The reader left: the server did not run into its own end.
        EXPECT_LT(server.sent(), EndlessStreamServer::most_bytes);
    }
}

}  // namespace
