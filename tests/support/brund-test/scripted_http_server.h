// An HTTP/1.1 server on 127.0.0.1 for tests of clients that post requests
// and read answers as they stream: every request is recorded whole and
// answered by the test's handler with raw bytes written piece by piece, so
// a test can split a line or a character across reads, pause, stall or drop
// the connection part-way. Each answer ends the connection.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brund::test {

class ScriptedHttpServer {
public:
    struct Received {
        std::string method;
        std::string target;  // "/v1/chat/completions?x=1"
        // Names in lower case, in the order received.
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;

        // The value of the first field of that name (lower case), "" when none.
        std::string header(std::string_view name) const;
        bool has_header(std::string_view name) const;
    };

    // One write of the answer, after a pause.
    struct Piece {
        std::string bytes;
        std::chrono::milliseconds pause{0};
    };

    struct Answer {
        std::vector<Piece> pieces;
        // After the last piece, keep the connection open without writing for
        // this long (or until the server stops), then close it.
        std::chrono::milliseconds stall{0};
    };

    using Handler = std::function<Answer(const Received&)>;

    // Listening when it returns; the handler runs on the connection's thread.
    explicit ScriptedHttpServer(Handler handler);
    ~ScriptedHttpServer();
    ScriptedHttpServer(const ScriptedHttpServer&) = delete;
    ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

    int port() const;
    // "http://127.0.0.1:<port><path>"
    std::string url(std::string_view path) const;
    // "http://127.0.0.1:<port>"
    std::string origin() const;

    std::vector<Received> requests() const;
    int request_count() const;

    // A whole answer with Content-Length, in one piece.
    static Answer reply(int status, std::string_view body,
                        std::vector<std::pair<std::string, std::string>> headers = {});
    // The head of an answer whose body follows in `pieces` without a declared
    // length (the end of the connection ends it), each piece one write.
    static Answer streamed(int status, std::vector<std::string> pieces,
                           std::vector<std::pair<std::string, std::string>> headers = {},
                           std::chrono::milliseconds pause = std::chrono::milliseconds(0));

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace brund::test
