/*
 * A small HTTP/1.1 server written directly on sockets, so that tests control the exact bytes and
 * timing of an answer. An acceptor thread hands each connection to a thread of its own, which
 * reads one request, records it, asks the handler for an Answer and writes its pieces with their
 * pauses. Blocking waits are split into short polls of `stopping`, which lets the destructor join
 * the threads without long delays. Connections are not reused: after one answer the socket is
 * closed.
 */
#include "brund-test/scripted_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace brund::test {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    // tolower is undefined for negative values, so the char goes through unsigned char first.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

const char* reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 301:
            return "Moved Permanently";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 404:
            return "Not Found";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

// Ends with the blank line that separates head and body. "Connection: close" tells the client not
// to reuse the connection, and lets a body without Content-Length end where the connection does.
std::string head(int status, const std::vector<std::pair<std::string, std::string>>& headers) {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
    for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
    out += "Connection: close\r\n\r\n";
    return out;
}

}  // namespace

// Names are stored in lower case and compared exactly, so `name` must be in lower case too. The
// first match wins.
std::string ScriptedHttpServer::Received::header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (n == name) return v;
    return {};
}

bool ScriptedHttpServer::Received::has_header(std::string_view name) const {
    return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return h.first == name; });
}

struct ScriptedHttpServer::State {
    Handler handler;
    int listener = -1;
    int port = 0;
    std::atomic<bool> stopping{false};
    std::thread acceptor;
    mutable std::mutex mutex;
    std::vector<Received> received;  // guarded by mutex
    // Finished threads stay here until the destructor joins them.
    std::vector<std::thread> connections;

    // Waits in 20 ms polls so that a stop is noticed. True can also mean that the peer hung up;
    // the recv that follows then returns 0 or an error.
    bool wait_readable(int fd) {
        while (!stopping) {
            pollfd p{fd, POLLIN, 0};
            const int r = ::poll(&p, 1, 20);
            if (r > 0) return true;
            if (r < 0 && errno != EINTR) return false;
        }
        return false;
    }

    // Pauses for `span` unless the server stops first.
    void pause(std::chrono::milliseconds span) {
        const auto until = std::chrono::steady_clock::now() + span;
        while (!stopping && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    bool write_all(int fd, std::string_view bytes) {
        while (!bytes.empty()) {
            // send may take only part of the bytes, so the loop goes on with the rest.
            // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that
            // would end the test process.
            const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    void serve(int fd) {
        std::string data;
        std::size_t head_end = std::string::npos;
        char buffer[65536];
        // The head can arrive split over several reads, so bytes are gathered until the blank line
        // shows up. Part of the body may already follow it in `data`.
        while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
            if (!wait_readable(fd)) return;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) return;
            data.append(buffer, static_cast<std::size_t>(n));
        }
        Received request;
        // The views below point into `data`, which must not change while they are in use.
        std::string_view lines(data.data(), head_end);
        const auto first_end = lines.find("\r\n");
        const std::string_view first = lines.substr(0, first_end);
        const auto space = first.find(' ');
        request.method = std::string(first.substr(0, space));
        const auto second = first.find(' ', space + 1);
        // In "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is the 2 characters from
        // index 4.
        request.target = std::string(first.substr(space + 1, second - space - 1));
        std::size_t length = 0;
        bool expect_continue = false;
        // A head with no header lines has no line break before head_end, so parsing starts at the
        // end and the loop is skipped.
        for (std::size_t at = first_end == std::string_view::npos ? lines.size() : first_end + 2;
             at < lines.size();) {
            auto end = lines.find("\r\n", at);
            // The last header has no line break after it, because the view stops at head_end.
            if (end == std::string_view::npos) end = lines.size();
            const std::string_view line = lines.substr(at, end - at);
            at = end + 2;
            const auto colon = line.find(':');
            if (colon == std::string_view::npos) continue;
            std::string name = lower(line.substr(0, colon));
            std::string value(trim(line.substr(colon + 1)));
            // Without this header the length stays 0, and the body is just what came in together
            // with the head.
            if (name == "content-length") length = std::stoul(value);
            if (name == "expect" && lower(value) == "100-continue") expect_continue = true;
            request.headers.emplace_back(std::move(name), std::move(value));
        }
        // A client that sent this header may hold back its body until it sees the interim answer,
        // so it must go out before the body is read.
        if (expect_continue && !write_all(fd, "HTTP/1.1 100 Continue\r\n\r\n")) return;
        request.body = data.substr(head_end + 4);
        while (request.body.size() < length) {
            if (!wait_readable(fd)) return;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) return;
            request.body.append(buffer, static_cast<std::size_t>(n));
        }
        {
            // Stored before the handler runs, so a test can see the request while its answer is
            // still paused or stalled.
            std::lock_guard lock(mutex);
            received.push_back(request);
        }
        const Answer answer = handler(request);
        for (const Piece& piece : answer.pieces) {
            // The pause comes before its piece, and it may end early on a stop, hence the check
            // after it.
            pause(piece.pause);
            if (stopping || !write_all(fd, piece.bytes)) return;
        }
        // Keeps the connection open and silent after the last piece; the caller closes it once
        // this returns.
        pause(answer.stall);
    }

    void accept_loop() {
        // accept is called only when the listener is readable, so this loop doesn't sit in a
        // blocking accept while the destructor waits to join it.
        while (wait_readable(listener)) {
            const int fd = ::accept(listener, nullptr, nullptr);
            if (fd < 0) continue;
            std::lock_guard lock(mutex);
            connections.emplace_back([this, fd] {
                serve(fd);
                ::shutdown(fd, SHUT_RDWR);
                ::close(fd);
            });
        }
    }
};

ScriptedHttpServer::ScriptedHttpServer(Handler handler) : state_(std::make_unique<State>()) {
    state_->handler = std::move(handler);
    state_->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (state_->listener < 0) throw std::runtime_error("no socket for the test server");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The port in `address` is 0, so the system picks a free one and getsockname reads it back.
    // The socket is closed by hand on failure because the destructor doesn't run when a
    // constructor throws.
    if (::bind(state_->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(state_->listener, 64) != 0 ||
        ::getsockname(state_->listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        ::close(state_->listener);
        throw std::runtime_error("the test server could not listen");
    }
    state_->port = ntohs(address.sin_port);
    // The thread holds a plain pointer to State, so it must be joined before State is freed.
    state_->acceptor = std::thread([state = state_.get()] { state->accept_loop(); });
}

ScriptedHttpServer::~ScriptedHttpServer() {
    state_->stopping = true;
    // Once the acceptor has ended, no new connection threads can appear, so the swap below gets
    // them all.
    state_->acceptor.join();
    std::vector<std::thread> connections;
    {
        std::lock_guard lock(state_->mutex);
        connections.swap(state_->connections);
    }
    // Joined without holding the mutex: a connection thread may still need it to record its
    // request, and would otherwise deadlock with this loop.
    for (auto& connection : connections) connection.join();
    ::close(state_->listener);
}

int ScriptedHttpServer::port() const {
    return state_->port;
}

std::string ScriptedHttpServer::origin() const {
    return "http://127.0.0.1:" + std::to_string(state_->port);
}

std::string ScriptedHttpServer::url(std::string_view path) const {
    return origin() + std::string(path);
}

std::vector<ScriptedHttpServer::Received> ScriptedHttpServer::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->received;
}

int ScriptedHttpServer::request_count() const {
    std::lock_guard lock(state_->mutex);
    return static_cast<int>(state_->received.size());
}

ScriptedHttpServer::Answer ScriptedHttpServer::reply(
    int status, std::string_view body, std::vector<std::pair<std::string, std::string>> headers) {
    // Added here from the body size, so callers shouldn't pass their own. The body "hello" gives
    // "Content-Length: 5".
    headers.emplace_back("Content-Length", std::to_string(body.size()));
    return Answer{{Piece{head(status, headers) + std::string(body)}}};
}

// Sends no Content-Length of its own, so unless the caller adds one the body ends when the
// connection closes. The head is a piece by itself; with two pieces and a pause of 50 ms, they
// follow it after about 50 and 100 ms.
ScriptedHttpServer::Answer ScriptedHttpServer::streamed(
    int status, std::vector<std::string> pieces, std::vector<std::pair<std::string, std::string>> headers,
    std::chrono::milliseconds pause) {
    Answer answer;
    answer.pieces.push_back(Piece{head(status, headers)});
    for (auto& piece : pieces) answer.pieces.push_back(Piece{std::move(piece), pause});
    return answer;
}

}  // namespace brund::test
