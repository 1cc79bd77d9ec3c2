// An HTTPS server on 127.0.0.1 for tests of clients that must verify the
// server: a test certificate authority and a server certificate it signed
// (for 127.0.0.1, ::1 and localhost) are made by the openssl program in a
// temporary folder, and a client trusts the server only when it is given
// ca_file(). Every request is answered by the test's handler and recorded.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brund::test {

// A certificate authority and a server certificate signed by it, in a
// temporary folder removed with the object. Throws when openssl fails.
class TestCertificates {
public:
    TestCertificates();
    // The server certificate also names these hosts (for clients pointed at
    // the loopback server under a name of the test's).
    explicit TestCertificates(const std::vector<std::string>& dns_names);
    ~TestCertificates();
    TestCertificates(const TestCertificates&) = delete;
    TestCertificates& operator=(const TestCertificates&) = delete;

    const std::filesystem::path& ca_file() const;  // the authority's certificate, PEM
    const std::filesystem::path& certificate_file() const;
    const std::filesystem::path& key_file() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

class LoopbackHttpsServer {
public:
    struct Received {
        std::string method;
        std::string path;   // without the query
        std::string query;  // after "?", "" when none
        // Names in lower case, in the order received.
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;  // the bytes received, as they came
        // Every value of the field of that name (any letter case).
        std::vector<std::string> header_values(std::string_view name) const;
        // The first, "" when none.
        std::string header(std::string_view name) const;
    };

    struct Answer {
        int status = 200;
        std::string body{};
        std::vector<std::pair<std::string, std::string>> headers{};
        // A body that never ends: these bytes over and over, chunked, until
        // the client goes or the server stops.
        std::string endless{};
    };
    using Handler = std::function<Answer(const Received&)>;

    // Listening when it returns; the handler runs on the server's threads.
    // With no certificates given the server makes its own.
    explicit LoopbackHttpsServer(Handler handler, std::shared_ptr<const TestCertificates> certificates = {});
    ~LoopbackHttpsServer();
    LoopbackHttpsServer(const LoopbackHttpsServer&) = delete;
    LoopbackHttpsServer& operator=(const LoopbackHttpsServer&) = delete;

    int port() const;
    // "https://127.0.0.1:<port><path>"
    std::string url(std::string_view path) const;
    // The authority that signed the server's certificate.
    const std::filesystem::path& ca_file() const;

    std::vector<Received> requests() const;
    int request_count() const;
    // Bytes of endless bodies written so far.
    std::size_t endless_bytes_sent() const;

    static Answer reply(int status, std::string body,
                        std::vector<std::pair<std::string, std::string>> headers = {}) {
        return Answer{status, std::move(body), std::move(headers), {}};
    }

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace brund::test
