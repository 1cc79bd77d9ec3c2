// A stand-in for brund-ai-runtime in tests: a loopback server speaking the
// local AI frames (the same 4-byte prefix, Envelope in, Reply out), with
// scripted answers. It serves in this process on its own threads, or as a
// started program (the test binary in the child mode "stand_in_runtime").
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "brund-ai/local_catalog.h"
#include "brund-ai/protocol.h"
#include "brund-json/json.h"

namespace brund::ai::test {

// Whole reads and writes on a blocking socket; false when it ended.
inline bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

inline bool receive_all(int fd, char* out, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::recv(fd, out, size, 0);
        if (n <= 0) return false;
        out += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

inline std::string frame_of(std::string_view body) {
    const auto n = static_cast<std::uint32_t>(body.size());
    std::string frame = {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                         static_cast<char>(n)};
    frame.append(body);
    return frame;
}

inline std::optional<std::string> receive_frame(int fd) {
    unsigned char prefix[4];
    if (!receive_all(fd, reinterpret_cast<char*>(prefix), 4)) return std::nullopt;
    const std::uint32_t n = (std::uint32_t{prefix[0]} << 24) | (std::uint32_t{prefix[1]} << 16) |
                            (std::uint32_t{prefix[2]} << 8) | prefix[3];
    if (n == 0 || n > (1u << 20)) return std::nullopt;
    std::string body(n, '\0');
    if (!receive_all(fd, body.data(), n)) return std::nullopt;
    return body;
}

inline std::string ready_body(std::string_view engine = engine_build_id()) {
    return R"({"type":"ready","version":"brund-ai/1.3.0","engine":")" + std::string(engine) + "\"}";
}

// A listening socket on 127.0.0.1 at a port of the system's choice.
inline int listen_loopback(std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 64) != 0)
        throw std::runtime_error("cannot listen on the loopback interface");
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

class StandInRuntime {
public:
    // The bodies answered to one request (after its Envelope was read); the
    // connection is closed after them unless `stall` holds it open.
    struct Answer {
        std::vector<std::string> bodies;
        bool stall = false;
    };
    using Script = std::function<Answer(const json::Value& envelope)>;

    // Answers ping with a matching ready, anything else with `script`.
    explicit StandInRuntime(Script script, std::string token = "stand-in-token")
        : script_(std::move(script)), token_(std::move(token)) {
        listener_ = listen_loopback(port_);
        accepter_ = std::thread([this] { accept_loop(); });
    }
    ~StandInRuntime() {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        accepter_.join();
        {
            std::lock_guard lock(mutex_);
            for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
        }
        while (active_.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ::close(listener_);
    }

    std::uint16_t port() const { return port_; }
    const std::string& token() const { return token_; }
    std::string registration_json(std::uint32_t pid) const {
        return R"({"pid":)" + std::to_string(pid) + R"(,"port":)" + std::to_string(port_) + R"(,"token":")" +
               token_ + R"(","version":"brund-ai/1.3.0","engine":")" + std::string(engine_build_id()) + "\"}";
    }

    // Every Envelope received, in order, as compact JSON.
    std::vector<std::string> envelopes() const {
        std::lock_guard lock(mutex_);
        return envelopes_;
    }
    int connections() const { return connections_.load(); }
    // Bytes received on connections that never completed an Envelope.
    std::size_t stray_bytes() const { return stray_bytes_.load(); }
    std::string ready_engine = std::string(engine_build_id());

private:
    void accept_loop() {
        for (;;) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0 || stopping_) {
                if (fd >= 0) ::close(fd);
                return;
            }
            ++connections_;
            ++active_;
            std::lock_guard lock(mutex_);
            open_.push_back(fd);
            std::thread([this, fd] { serve(fd); }).detach();
        }
    }

    void serve(int fd) {
        auto body = receive_frame(fd);
        if (body) {
            auto envelope = json::parse(*body);
            {
                std::lock_guard lock(mutex_);
                envelopes_.push_back(envelope ? envelope->dump() : *body);
            }
            Answer answer;
            if (envelope && (*envelope)["action"]["type"] == "ping") {
                answer.bodies = {ready_body(ready_engine)};
            } else if (envelope) {
                answer = script_(*envelope);
            }
            for (const auto& reply : answer.bodies)
                if (!send_all(fd, frame_of(reply))) break;
            if (answer.stall) {
                char ignored;
                while (::recv(fd, &ignored, 1, 0) > 0) {
                }
            }
        } else {
            // Whatever arrived before the peer closed.
            char buffer[256];
            ssize_t n = 0;
            while ((n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) stray_bytes_ += n;
        }
        {
            std::lock_guard lock(mutex_);
            std::erase(open_, fd);
            ::close(fd);
        }
        --active_;  // the last use of this object
    }

    Script script_;
    std::string token_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::atomic<std::size_t> stray_bytes_{0};
    mutable std::mutex mutex_;
    std::vector<std::string> envelopes_;
    std::vector<int> open_;
    std::atomic<int> active_{0};  // connections being served
    std::thread accepter_;
};

}  // namespace brund::ai::test
