// An HTTP server on 127.0.0.1 (a port of the system's choice) for tests of
// code that downloads: it serves bytes or files per path and can misbehave
// on demand (ignore Range, answer an error status, drop the connection
// part-way, redirect, trickle). It records every request it gets.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brund::test {

class LoopbackHttpServer {
public:
    enum class RangeMode { Honour, Ignore };

    // What one path answers.
    struct Route {
        // The body: these bytes, or the file (read as it is sent, never held whole).
        std::string body{};
        std::filesystem::path file{};
        // An error status answers with a short text body and ignores the rest.
        int status = 200;
        // Honour: "bytes=N-" gets 206 with the rest, or 416 when N is at or past the end.
        RangeMode range = RangeMode::Honour;
        // Declares the whole length but drops the connection after this many body bytes.
        std::optional<std::uint64_t> close_after{};
        // 302 to this address (relative or absolute), nothing else.
        std::string redirect_to{};
        // How many requests of this path get the faults above (the error
        // status, close_after); the later ones are served well. -1: all.
        int faulty_requests = -1;
        // Sends the body without declaring its length (chunked).
        bool chunked = false;
        // Sent as the Content-Range of a 206 instead of the true one.
        std::string content_range{};
        // A pause before each piece of the body (pieces of `piece_size` bytes).
        std::chrono::milliseconds piece_delay{0};
        std::size_t piece_size = 65536;
    };

    struct RequestRecord {
        std::string path{};
        std::string range{};  // the Range header, "" when none was sent
        std::string user_agent{};
    };

    LoopbackHttpServer();  // listening when it returns
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    // Sets or replaces what `path` (beginning with "/") answers; any thread, any time.
    void serve(const std::string& path, Route route);
    void serve_bytes(const std::string& path, std::string body) {
        serve(path, Route{.body = std::move(body)});
    }

    int port() const;
    // "http://127.0.0.1:<port><path>"
    std::string url(std::string_view path) const;

    std::vector<RequestRecord> requests() const;
    // Requests of one path (unknown paths are answered 404 and counted too).
    int request_count(std::string_view path) const;
    int total_requests() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace brund::test
