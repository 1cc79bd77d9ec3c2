#include "brund-test/loopback_http_server.h"

#include <fcntl.h>
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace brund::test {

namespace {

// "bytes=N-" (the only form the code under test sends); nullopt for anything else.
std::optional<std::uint64_t> range_start(std::string_view value) {
    // For "bytes=100-" the size is 10, so substr(6, 3) leaves "100". "bytes=-" leaves nothing,
    // which from_chars rejects, and "bytes=1-2,5-" fails because parsing stops before the end.
    if (!value.starts_with("bytes=") || !value.ends_with('-')) return std::nullopt;
    value = value.substr(6, value.size() - 7);
    std::uint64_t start = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), start);
    if (error != std::errc() || end != value.data() + value.size()) return std::nullopt;
    return start;
}

// A file takes precedence over the in-memory body. A file whose size can't be read counts as empty
// rather than failing the request.
std::uint64_t body_length(const LoopbackHttpServer::Route& route) {
    if (route.file.empty()) return route.body.size();
    std::error_code error;
    const auto size = std::filesystem::file_size(route.file, error);
    return error ? 0 : size;
}

}  // namespace

struct LoopbackHttpServer::State {
    httplib::Server server;
    std::thread thread;
    int port = 0;
    std::atomic<bool> stopping{false};
    mutable std::mutex mutex;
    std::map<std::string, Route, std::less<>> routes;  // guarded by mutex
    std::vector<RequestRecord> requests;               // guarded by mutex

    // Waits `delay`, or less when the server is being stopped.
    void pause(std::chrono::milliseconds delay) const {
        // Sleeps in steps of at most 5 ms, so a stop is noticed soon even during a long delay.
        const auto until = std::chrono::steady_clock::now() + delay;
        while (!stopping && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(
                std::min<std::chrono::milliseconds>(delay, std::chrono::milliseconds(5)));
        }
    }

    void answer(const httplib::Request& request, httplib::Response& response) {
        // A copy, so the route can be changed by serve() while this answer is still being sent.
        std::optional<Route> route;
        {
            std::lock_guard lock(mutex);
            requests.push_back(
                {request.path, request.get_header_value("Range"), request.get_header_value("User-Agent")});
            if (auto found = routes.find(request.path); found != routes.end()) {
                route = found->second;
                // The current request was recorded just above and is included. With
                // faulty_requests = 2, requests 1 and 2 keep the route's faults; the third gives
                // asked = 3 and gets status 200 with no early close. A negative value keeps the
                // faults for good.
                const auto asked =
                    std::count_if(requests.begin(), requests.end(),
                                  [&](const RequestRecord& record) { return record.path == request.path; });
                if (route->faulty_requests >= 0 && asked > route->faulty_requests) {
                    route->status = 200;
                    route->close_after.reset();
                }
            }
        }
        // This server applies ranges itself, so that it can also ignore them.
        const_cast<httplib::Request&>(request).ranges.clear();
        if (!route) {
            response.status = 404;
            response.set_content("not found", "text/plain");
            return;
        }
        // A redirect is checked before the status, so a route with both set answers 302.
        if (!route->redirect_to.empty()) {
            response.set_redirect(route->redirect_to, 302);
            return;
        }
        if (route->status != 200) {
            response.status = route->status;
            response.set_content("status " + std::to_string(route->status), "text/plain");
            return;
        }
        // With a length of 100, "bytes=40-" gives start 40, status 206, "bytes 40-99/100" and a
        // count of 60. In modes other than Honour the header is ignored and the whole body goes
        // out with 200.
        const std::uint64_t length = body_length(*route);
        std::uint64_t start = 0;
        response.status = 200;
        if (route->range == RangeMode::Honour) {
            if (const auto asked = range_start(request.get_header_value("Range"))) {
                // A start equal to the length leaves no byte to send, so it is refused too. This
                // also keeps length - 1 below from wrapping when the length is 0.
                if (*asked >= length) {
                    response.status = 416;
                    response.set_header("Content-Range", "bytes */" + std::to_string(length));
                    response.set_content("", "text/plain");
                    return;
                }
                start = *asked;
                response.status = 206;
                response.set_header("Content-Range", !route->content_range.empty()
                                                         ? route->content_range
                                                         : "bytes " + std::to_string(start) + "-" +
                                                               std::to_string(length - 1) + "/" +
                                                               std::to_string(length));
            }
        }
        const std::uint64_t count = length - start;
        // The provider runs after this method has returned, so it needs shared ownership of the
        // route instead of a reference to the local.
        auto shared = std::make_shared<Route>(std::move(*route));
        std::shared_ptr<int> fd;
        if (!shared->file.empty()) {
            // Opened once per answer and closed when the last copy of the provider goes away. A
            // failed open stores -1, which is not closed; pread then fails and the transfer is
            // aborted.
            fd =
                std::shared_ptr<int>(new int(::open(shared->file.c_str(), O_RDONLY | O_CLOEXEC)), [](int* p) {
                    if (*p >= 0) ::close(*p);
                    delete p;
                });
        }
        auto provide = [this, shared, fd, start](std::size_t offset, std::size_t remaining,
                                                 httplib::DataSink& sink) {
            // The limit counts bytes of this answer's body, not positions in the file. With
            // close_after 10 and piece_size 4 the pieces are 4, 4 and 2 bytes; at offset 10 the
            // false return makes httplib drop the connection, so the client sees a cut-off body.
            if (shared->close_after && offset >= *shared->close_after) return false;
            std::size_t take = std::min(remaining, shared->piece_size);
            if (shared->close_after) take = std::min<std::size_t>(take, *shared->close_after - offset);
            if (shared->piece_delay.count() > 0) pause(shared->piece_delay);
            // Checked after the pause, which may have ended early because of the stop.
            if (stopping) return false;
            if (fd) {
                std::string piece(take, '\0');
                // pread takes its position explicitly: `start` is where the range begins and
                // `offset` is how far this answer has got. A short read is fine, as the next call
                // carries on from the bytes written.
                const ssize_t got = ::pread(*fd, piece.data(), take, static_cast<off_t>(start + offset));
                if (got <= 0) return false;
                return sink.write(piece.data(), static_cast<std::size_t>(got));
            }
            return sink.write(shared->body.data() + start + offset, take);
        };
        // A known count is announced as Content-Length. The chunked form has no such header, so
        // its provider must work out the remaining bytes itself and end the body with done().
        if (!shared->chunked) {
            response.set_content_provider(count, "application/octet-stream", provide);
            return;
        }
        response.set_chunked_content_provider("application/octet-stream",
                                              [provide, count](std::size_t offset, httplib::DataSink& sink) {
                                                  if (offset >= count) {
                                                      sink.done();
                                                      return true;
                                                  }
                                                  return provide(offset, count - offset, sink);
                                              });
    }
};

LoopbackHttpServer::LoopbackHttpServer() : state_(std::make_unique<State>()) {
    // The handler and the thread refer to the heap-allocated State, not to this object.
    State& state = *state_;
    state.server.Get(".*", [&state](const httplib::Request& request, httplib::Response& response) {
        state.answer(request, response);
    });
    state.port = state.server.bind_to_any_port("127.0.0.1");
    if (state.port <= 0) throw std::runtime_error("the loopback HTTP server could not bind");
    // The port is stored before the thread starts. Waiting for is_running() below makes sure that
    // the destructor's stop() meets a server that is already listening.
    state.thread = std::thread([&state] { state.server.listen_after_bind(); });
    while (!state.server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LoopbackHttpServer::~LoopbackHttpServer() {
    // Must come before stop() and join(), or an answer in a long pause would hold up the shutdown.
    state_->stopping = true;
    state_->server.stop();
    if (state_->thread.joinable()) state_->thread.join();
}

void LoopbackHttpServer::serve(const std::string& path, Route route) {
    std::lock_guard lock(state_->mutex);
    // Replaces an earlier route for the path but keeps the recorded requests, so those still count
    // towards faulty_requests.
    state_->routes[path] = std::move(route);
}

int LoopbackHttpServer::port() const {
    return state_->port;
}

std::string LoopbackHttpServer::url(std::string_view path) const {
    // The path is appended unchanged, so it has to begin with a slash.
    return "http://127.0.0.1:" + std::to_string(state_->port) + std::string(path);
}

std::vector<LoopbackHttpServer::RequestRecord> LoopbackHttpServer::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

int LoopbackHttpServer::request_count(std::string_view path) const {
    std::lock_guard lock(state_->mutex);
    return static_cast<int>(
        std::count_if(state_->requests.begin(), state_->requests.end(),
                      [path](const RequestRecord& record) { return record.path == path; }));
}

int LoopbackHttpServer::total_requests() const {
    std::lock_guard lock(state_->mutex);
    return static_cast<int>(state_->requests.size());
}

}  // namespace brund::test
