// One accepted connection of brund-ai-runtime: one request frame, the
// version and token check, the request's limits, then either one reply or
// a queued job whose replies are relayed frame by frame until the last,
// while the client's departure is watched.
#pragma once

#include <asio/ip/tcp.hpp>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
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

struct ConnectionTimings {
    std::chrono::milliseconds envelope_read{5'000};  // from the connection's start
    std::chrono::milliseconds reply_write{10'000};   // per relayed reply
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

// Serves the connection to its end; nothing leaves it. The permit is given
// back after the socket is closed.
Task<void> runtime_connection(asio::ip::tcp::socket socket, ConnectionPermit permit,
                              std::shared_ptr<const Registration> registration, JobSender jobs,
                              std::shared_ptr<const EngineCatalog> catalog, ConnectionTimings timings = {});

}  // namespace brund::ai
