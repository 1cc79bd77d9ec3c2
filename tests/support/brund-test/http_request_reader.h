// For the hand-made loopback servers of tests and fuzz targets: one HTTP/1.1
// request read from a connected socket. Header only, so programs that do not
// link the test support library can use it.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <cctype>
#include <cstdlib>
#include <string>

namespace brund::test {

// The request's head and the body of the length its Content-Length declares
// (none: no body); what arrived when the peer closed the connection first or
// a receive failed (a receive time-out set on the socket included).
inline std::string read_http_request(int socket) {
    std::string bytes;
    char buffer[16384];
    std::size_t head_end = std::string::npos;
    std::size_t wanted = 0;
    for (;;) {
        if (head_end == std::string::npos && (head_end = bytes.find("\r\n\r\n")) != std::string::npos) {
            head_end += 4;
            std::string head = bytes.substr(0, head_end);
            for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (const auto at = head.find("\ncontent-length:"); at != std::string::npos)
                wanted = std::strtoul(head.c_str() + at + 16, nullptr, 10);
        }
        if (head_end != std::string::npos && bytes.size() >= head_end + wanted) return bytes;
        const ssize_t n = ::recv(socket, buffer, sizeof buffer, 0);
        if (n <= 0) return bytes;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace brund::test
