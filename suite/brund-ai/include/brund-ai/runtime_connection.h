// One accepted connection of brund-ai-runtime: one request frame, the
// version and token check, the request's limits, then either one reply or
// a queued job whose replies are relayed frame by frame until the last,
// while the client's departure is watched.
//
// A connection takes one of the service's permits only once its request
// has shown the token. Until then it holds a place among the connections
// awaiting authentication, for a second at most, and gives that place up to
// a newer connection when they are all taken: a flood of idle connections
// from any local process only pushes out its own, while a client with the
// token, whose request is there as soon as it connects, gets through.
#pragma once

#include <asio/ip/tcp.hpp>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <variant>

#include "brund-ai/engine.h"
#include "brund-ai/protocol.h"
#include "brund-ai/runtime_jobs.h"
#include "brund-support/runtime.h"

namespace brund::ai {

inline constexpr std::size_t client_name_max = 64;
inline constexpr std::uint32_t generate_tokens_max = 8192;
inline constexpr std::size_t prompt_bytes_max = 98'304;
inline constexpr std::size_t connections_max = 32;
inline constexpr std::size_t awaiting_connections_max = 16;

struct ConnectionTimings {
    std::chrono::milliseconds envelope_read{1'000};  // from the connection's start
    std::chrono::milliseconds reply_write{10'000};   // per relayed reply
};

struct ConnectionLimits {
    std::size_t served = connections_max;             // authorised connections at once
    std::size_t awaiting = awaiting_connections_max;  // connections yet to show the token
};

class ConnectionPermits;

// One of the permits; given back when dropped.
class ConnectionPermit {
public:
    ConnectionPermit(ConnectionPermit&&) noexcept = default;
    ConnectionPermit& operator=(ConnectionPermit&&) noexcept = default;
    ~ConnectionPermit();

private:
    friend class ConnectionPermits;
    explicit ConnectionPermit(std::shared_ptr<ConnectionPermits> permits) : permits_(std::move(permits)) {}
    std::shared_ptr<ConnectionPermits> permits_;
};

// A counter of permits that never waits.
class ConnectionPermits : public std::enable_shared_from_this<ConnectionPermits> {
public:
    static std::shared_ptr<ConnectionPermits> create(std::size_t count);
    std::optional<ConnectionPermit> try_take();
    std::size_t available() const { return available_.load(); }

private:
    friend class ConnectionPermit;
    explicit ConnectionPermits(std::size_t count) : available_(count) {}
    std::atomic<std::size_t> available_;
};

// The connections that have not yet shown the token, oldest first. Past
// its room, admitting one more tells the oldest to go.
class AwaitingConnections : public std::enable_shared_from_this<AwaitingConnections> {
public:
    // A connection's place; given up when dropped or left.
    class Place {
    public:
        Place(Place&&) noexcept = default;
        Place& operator=(Place&&) noexcept = default;
        ~Place();
        void leave();
        // Ends once a newer connection has taken this place.
        Task<void> pushed_out() const;

    private:
        friend class AwaitingConnections;
        Place(std::shared_ptr<AwaitingConnections> owner, std::shared_ptr<Notifier> pushed)
            : owner_(std::move(owner)), pushed_(std::move(pushed)) {}
        std::shared_ptr<AwaitingConnections> owner_;
        std::shared_ptr<Notifier> pushed_;
    };

    static std::shared_ptr<AwaitingConnections> create(std::size_t room);
    Place admit();
    std::size_t count();

private:
    explicit AwaitingConnections(std::size_t room) : room_(room) {}
    void remove(const std::shared_ptr<Notifier>& pushed);
    std::size_t room_;
    std::mutex mutex_;
    std::deque<std::shared_ptr<Notifier>> waiting_;  // guarded by mutex_
};

// False at once for different lengths; otherwise in a time that depends on
// the length alone.
bool token_equals(std::string_view a, std::string_view b);

// What the connection does with an authorised request other than ping: one
// failed reply (ModelUnavailable for a model outside the catalogue, which
// is looked up first; Parse for a request past its limits), or a job.
struct RequestRefused {
    AiError error;
};
struct RequestQueued {
    std::string client;
    std::string model;
    JobWork work;
};
using RequestCheck = std::variant<RequestRefused, RequestQueued>;
RequestCheck check_request(Action action, const EngineCatalog& catalog);

// Serves the connection to its end; nothing leaves it. An authorised
// request that finds no permit is closed unanswered; a permit taken is
// given back after the socket is closed.
Task<void> runtime_connection(asio::ip::tcp::socket socket, AwaitingConnections::Place place,
                              std::shared_ptr<ConnectionPermits> permits,
                              std::shared_ptr<const Registration> registration, JobSender jobs,
                              std::shared_ptr<const EngineCatalog> catalog, ConnectionTimings timings = {});

}  // namespace brund::ai
