// For targets that read answers through the real HTTP client: a server on
// 127.0.0.1 that answers each connection of the current input with the next
// of that input's answers, raw bytes written as they are, then closes the
// connection. Included by one source file per target: it also keeps the
// client off every other computer, whatever an answer redirects to (name
// look-ups other than of numeric and local names fail, connections to
// addresses other than loopback are refused).
#pragma once

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "brund-test/http_request_reader.h"

namespace norv::fuzz {

inline bool loopback_address(const sockaddr* address) {
    if (address->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        return (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
    }
    if (address->sa_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
        return IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr);
    }
    return address->sa_family == AF_UNIX;
}

// The pieces of an input cut at every `separator`.
inline std::vector<std::string> split_answers(std::string_view bytes, std::string_view separator) {
    std::vector<std::string> answers;
    for (;;) {
        const std::size_t at = bytes.find(separator);
        answers.emplace_back(bytes.substr(0, at));
        if (at == std::string_view::npos) return answers;
        bytes.remove_prefix(at + separator.size());
    }
}

class LoopbackAnswers {
public:
    static LoopbackAnswers& instance() {
        static LoopbackAnswers* server = new LoopbackAnswers();  // lives as long as the process
        return *server;
    }

    // "http://127.0.0.1:<port>"
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // The answers of the next connections, in order; a connection past them
    // is closed unanswered.
    void set(std::vector<std::string> answers) {
        std::lock_guard lock(mutex_);
        answers_.assign(answers.begin(), answers.end());
    }

private:
    LoopbackAnswers() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
            ::listen(listener_, 16) != 0) {
            std::abort();
        }
        port_ = ntohs(address.sin_port);
        std::thread([this] { serve(); }).detach();
    }

    void serve() {
        for (;;) {
            const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) continue;
            timeval limit{.tv_sec = 1, .tv_usec = 0};
            ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
            (void)brund::test::read_http_request(connection);
            std::string answer;
            bool answered = false;
            {
                std::lock_guard lock(mutex_);
                if (!answers_.empty()) {
                    answer = std::move(answers_.front());
                    answers_.pop_front();
                    answered = true;
                }
            }
            std::string_view rest = answer;
            while (answered && !rest.empty()) {
                const ssize_t n = ::send(connection, rest.data(), rest.size(), MSG_NOSIGNAL);
                if (n <= 0) break;
                rest.remove_prefix(static_cast<std::size_t>(n));
            }
            ::shutdown(connection, SHUT_WR);
            ::close(connection);
        }
    }

    int listener_ = -1;
    int port_ = 0;
    std::mutex mutex_;
    std::deque<std::string> answers_;  // guarded by mutex_
};

}  // namespace norv::fuzz

// Only loopback peers, whatever an answer points the client at.
extern "C" int connect(int socket, const sockaddr* address, socklen_t length) {
    using Connect = int (*)(int, const sockaddr*, socklen_t);
    static const auto real = reinterpret_cast<Connect>(dlsym(RTLD_NEXT, "connect"));
    if (address == nullptr || !norv::fuzz::loopback_address(address)) {
        errno = ECONNREFUSED;
        return -1;
    }
    return real(socket, address, length);
}

// Numeric addresses and "localhost" only: no name server is asked.
extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
    using GetAddrInfo = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
    static const auto real = reinterpret_cast<GetAddrInfo>(dlsym(RTLD_NEXT, "getaddrinfo"));
    addrinfo numeric{};
    if (hints != nullptr) numeric = *hints;
    if (node != nullptr && std::strcmp(node, "localhost") != 0) numeric.ai_flags |= AI_NUMERICHOST;
    return real(node, service, &numeric, result);
}
