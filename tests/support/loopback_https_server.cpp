#include "brund-test/loopback_https_server.h"

#include <httplib.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "brund-support/spawn.h"
#include "brund-support/text.h"
#include "brund-test/temp_dir.h"

namespace brund::test {

namespace {

// Runs openssl inside `folder`, so the arguments can use bare file names. It waits for the program
// to end, which lets each step use the files of the one before, and throws if the start, the wait
// or the program itself fails.
void run_openssl(const std::filesystem::path& folder, std::vector<std::string> arguments) {
    SpawnOptions options;
    options.program = "openssl";
    options.lookup = ProgramLookup::SearchPath;
    options.arguments = std::move(arguments);
    options.environment = {"PATH=/usr/bin:/bin"};
    options.working_folder = folder;
    options.output = Stdio::null();
    options.error_output = Stdio::null();
    auto child = spawn(options);
    if (!child) throw std::runtime_error("openssl did not start: " + child.error().message());
    auto status = child->wait();
    if (!status || !status->success())
        throw std::runtime_error("openssl failed making the test certificates");
}

}  // namespace

// `folder` must stay the first member: the paths below are built from it.
struct TestCertificates::State {
    TempDir folder;
    std::filesystem::path ca = folder / "ca.pem";
    std::filesystem::path certificate = folder / "server.pem";
    std::filesystem::path key = folder / "server.key";
};

TestCertificates::TestCertificates() : TestCertificates(std::vector<std::string>{}) {}

TestCertificates::TestCertificates(const std::vector<std::string>& dns_names)
    : state_(std::make_unique<State>()) {
    // Clients check the address they connect to against this list, so the loopback addresses are
    // always in it. With "a.test" in dns_names it ends in "DNS:localhost,DNS:a.test".
    std::string names = "IP:127.0.0.1,IP:::1,DNS:localhost";
    for (const std::string& name : dns_names) names += ",DNS:" + name;
    const std::filesystem::path& folder = state_->folder.path();
    // EC keys: quick to make, so every test may have its own authority.
    run_openssl(folder, {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                         "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj",
                         "/CN=norv test authority", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                         "keyUsage=critical,keyCertSign,cRLSign"});
    // Makes the server's key and an unsigned request. The authority signs it in the last step.
    run_openssl(folder, {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                         "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"});
    // By default `openssl x509 -req` doesn't take over extensions from the request, so the names
    // and usages are handed to the signing step in this file.
    write_file(folder / "server.ext", "subjectAltName=" + names +
                                          "\n"
                                          "basicConstraints=critical,CA:FALSE\n"
                                          "keyUsage=critical,digitalSignature\n"
                                          "extendedKeyUsage=serverAuth\n");
    // Needs ca.pem, ca.key, server.csr and server.ext from the steps above. The result is valid
    // for two days, like the authority.
    run_openssl(folder, {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                         "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext"});
}

// Defined here because State is incomplete in the header, and unique_ptr needs the full type to
// delete it.
TestCertificates::~TestCertificates() = default;

const std::filesystem::path& TestCertificates::ca_file() const {
    return state_->ca;
}
const std::filesystem::path& TestCertificates::certificate_file() const {
    return state_->certificate;
}
const std::filesystem::path& TestCertificates::key_file() const {
    return state_->key;
}

std::vector<std::string> LoopbackHttpsServer::Received::header_values(std::string_view name) const {
    std::vector<std::string> values;
    for (const auto& [key, value] : headers)
        if (equals_ignore_ascii_case(key, name)) values.push_back(value);
    return values;
}

// Returns the first value when the header is repeated. A missing header and one with an empty
// value both give an empty string.
std::string LoopbackHttpsServer::Received::header(std::string_view name) const {
    auto values = header_values(name);
    return values.empty() ? std::string() : values.front();
}

struct LoopbackHttpsServer::State {
    std::shared_ptr<const TestCertificates> certificates;
    Handler handler;
    std::unique_ptr<httplib::SSLServer> server;
    std::thread thread;
    int port = 0;
    std::atomic<bool> stopping{false};
    std::atomic<std::size_t> endless_sent{0};
    mutable std::mutex mutex;
    std::vector<Received> received;  // guarded by mutex

    void answer(const httplib::Request& request, httplib::Response& response) {
        Received record;
        record.method = request.method;
        record.path = request.path;
        record.body = request.body;
        // request.path comes without the query, so that is cut from the raw target: "/a?x=1&y=2"
        // gives "x=1&y=2".
        if (auto mark = request.target.find('?'); mark != std::string::npos)
            record.query = request.target.substr(mark + 1);
        for (const auto& [name, value] : request.headers)
            record.headers.emplace_back(ascii_lower(name), value);
        {
            // Recorded before the handler runs, and the lock is dropped again first. The handler
            // may therefore call requests() without a deadlock, but may also run for several
            // requests at once.
            std::lock_guard lock(mutex);
            received.push_back(record);
        }
        Answer answer = handler(record);
        response.status = answer.status;
        for (const auto& [name, value] : answer.headers) response.set_header(name, value);
        // An endless piece takes the place of the body. It is sent over and over until the server
        // stops or a write fails, for instance because the client has gone. Three writes of a
        // 1000-byte piece add 3000 to endless_sent.
        if (!answer.endless.empty()) {
            response.set_chunked_content_provider(
                "application/json",
                [this, piece = std::move(answer.endless)](std::size_t, httplib::DataSink& sink) {
                    if (stopping) return false;
                    if (!sink.write(piece.data(), piece.size())) return false;
                    endless_sent += piece.size();
                    return true;
                });
            return;
        }
        // set_content takes the type as an argument, so a Content-Type from the handler has to be
        // passed on here. If it gave more than one, the last wins.
        std::string type = "application/json";
        for (const auto& [name, value] : answer.headers)
            if (equals_ignore_ascii_case(name, "content-type")) type = value;
        response.set_content(answer.body, type);
    }
};

LoopbackHttpsServer::LoopbackHttpsServer(Handler handler,
                                         std::shared_ptr<const TestCertificates> certificates)
    : state_(std::make_unique<State>()) {
    State& state = *state_;
    // Passing certificates in lets servers share one set. Without them a new set is made, which
    // costs three runs of openssl.
    state.certificates = certificates ? std::move(certificates) : std::make_shared<const TestCertificates>();
    state.handler = std::move(handler);
    state.server = std::make_unique<httplib::SSLServer>(state.certificates->certificate_file().c_str(),
                                                        state.certificates->key_file().c_str());
    if (!state.server->is_valid())
        throw std::runtime_error("the loopback HTTPS server could not load its certificate");
    // Captures State by reference, which stays valid because it lives on the heap until the
    // destructor has joined the thread.
    const auto route = [&state](const httplib::Request& request, httplib::Response& response) {
        state.answer(request, response);
    };
    state.server->Get(".*", route);
    state.server->Post(".*", route);
    state.port = state.server->bind_to_any_port("127.0.0.1");
    if (state.port <= 0) throw std::runtime_error("the loopback HTTPS server could not bind");
    // Started only after a successful bind, so a throwing constructor never leaves a running
    // thread behind. The wait below lets tests connect as soon as the constructor returns.
    state.thread = std::thread([&state] { state.server->listen_after_bind(); });
    while (!state.server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LoopbackHttpsServer::~LoopbackHttpsServer() {
    // Set before stop(), because an endless answer to a client that keeps reading would otherwise
    // never finish.
    state_->stopping = true;
    state_->server->stop();
    if (state_->thread.joinable()) state_->thread.join();
}

int LoopbackHttpsServer::port() const {
    return state_->port;
}

std::string LoopbackHttpsServer::url(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(state_->port) + std::string(path);
}

const std::filesystem::path& LoopbackHttpsServer::ca_file() const {
    return state_->certificates->ca_file();
}

std::vector<LoopbackHttpsServer::Received> LoopbackHttpsServer::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->received;
}

int LoopbackHttpsServer::request_count() const {
    std::lock_guard lock(state_->mutex);
    return static_cast<int>(state_->received.size());
}

// The total over all endless answers, counted as the sink accepts a piece, so it can be ahead of
// what the client has read.
std::size_t LoopbackHttpsServer::endless_bytes_sent() const {
    return state_->endless_sent;
}

}  // namespace brund::test
