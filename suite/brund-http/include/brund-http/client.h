// The one HTTP client of the suite, over libcurl: requests whose body is
// handed to the caller chunk by chunk as it arrives, so nothing is held in
// memory whole.
//
// Addresses are https. Plain http is taken only for loopback hosts
// (127.0.0.0/8, ::1, localhost), which is what tests serve on; the same rule
// holds for every redirect target. No proxy is used unless the caller names
// one (ClientOptions::proxy); the environment is read only through
// proxy_from_environment. Server certificates and host names are verified
// always.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct sockaddr;

namespace brund {
class Env;
}

namespace brund::http {

struct HttpError {
    enum class Kind {
        Setup,             // the client could not be made or configured
        Refused,           // an address the scheme rule does not allow
        TooManyRedirects,  // more redirects than the client follows
        Transfer,          // connecting, sending or receiving failed (time-outs too)
        Cancelled,         // the cancellation predicate said yes
        Stopped,           // the body sink asked to stop
    };
    // Where a Transfer failure arose, for callers that word it themselves.
    enum class Cause {
        Other,
        Connect,   // the connection could not be made (refused, no such host, TLS set-up)
        TimedOut,  // a time limit passed: connect, overall or idle
    };
    Kind kind = Kind::Transfer;
    // libcurl's description, or ours for the kinds libcurl does not know.
    std::string text{};
    Cause cause = Cause::Other;

    const std::string& message() const { return text; }
    friend bool operator==(const HttpError&, const HttpError&) = default;
};

enum class Redirects { Refuse, Follow };

// What a redirect policy makes of one redirect answer.
struct RedirectDecision {
    enum class Kind {
        Follow,  // request the target
        Stop,    // the redirect answer is the response
        Fail,    // the request fails with Kind::TooManyRedirects and `text`
    };
    Kind kind = Kind::Follow;
    std::string text{};
};
// Asked for every redirect answer before anything of it is followed, with
// its target and the addresses requested so far in this request (the first
// one included), on the requesting thread.
using RedirectPolicy =
    std::function<RedirectDecision(std::string_view target, std::span<const std::string> visited)>;
// The addresses, as text, to connect to for a host name, in order; or why
// there are none.
using HostResolver =
    std::function<std::expected<std::vector<std::string>, std::string>(std::string_view host)>;
// Why the address a socket is about to be opened for may not be used, or
// none when it may.
using ConnectCheck = std::function<std::optional<std::string>(const sockaddr& address)>;

// The proxies a client sends its requests through, by the scheme of the
// address asked (each hop of a redirect chooses anew).
struct Proxy {
    std::string http{};   // for http addresses; empty: straight to the server
    std::string https{};  // for https addresses
    // Hosts reached straight, as NO_PROXY lists them: names or addresses
    // separated by commas ("example.com" covers its subdomains too), "*"
    // for every host.
    std::string no_proxy{};

    friend bool operator==(const Proxy&, const Proxy&) = default;
};

// The proxies the environment names: HTTPS_PROXY for https addresses,
// HTTP_PROXY for http ones, ALL_PROXY for either when its own is unset, and
// NO_PROXY; each name in upper case first, then in lower case. Unset and
// empty variables count alike.
Proxy proxy_from_environment(const Env& env);
// One proxy for every address.
Proxy proxy_for_all(std::string url);

struct ClientOptions {
    std::string user_agent{};
    std::chrono::milliseconds connect_timeout{30000};
    // The longest wait for the next data of a response, its head included
    // (whole seconds; shorter values count as one second). There is no
    // overall time-out: a large body takes as long as it needs.
    std::chrono::seconds read_timeout{120};
    // With Refuse a 3xx answer is the response itself.
    Redirects redirects = Redirects::Follow;
    int max_redirects = 10;
    // Asked while a transfer runs (at least once a second, also while no
    // data arrives); yes ends it with Kind::Cancelled. Called on the
    // requesting thread.
    std::function<bool()> cancelled{};
    // Host names "localhost" and "*.localhost" (trailing dots aside, any
    // letter case) count as loopback hosts for the scheme rule and are
    // answered 127.0.0.1 and ::1 without asking a name server.
    bool local_names = false;
    // None: no proxy at all. A proxy address the client cannot use fails
    // create() with Kind::Setup.
    std::optional<Proxy> proxy{};
    // Certificates are verified against the authorities of this PEM file
    // instead of the system's (tests serve with their own); empty: the
    // system's.
    std::filesystem::path trusted_ca_file{};
    // Only https addresses, loopback hosts included.
    bool https_only = false;
    // Replaces max_redirects and the scheme rule's say over redirect
    // targets (Redirects::Follow only); a followed target still passes the
    // scheme rule.
    RedirectPolicy redirect_policy{};
    // Resolves every host name a request connects to (not hosts written as
    // addresses); the connection goes to exactly the addresses it gives. Its
    // error text ends the request as a Transfer failure (Cause::Connect).
    HostResolver resolver{};
    // Asked for every address right before a connection to it is opened,
    // also for hosts written as addresses; a refusal ends the request as a
    // Transfer failure (Cause::Connect) with the refusal's text, and nothing
    // is sent to that address.
    ConnectCheck connect_check{};
};

// A request body read piece by piece while it is sent, of a length fixed
// before the request starts: it goes out with that Content-Length, never in
// chunked encoding, and is never held whole. `read` fills at most
// buffer.size() bytes from where the last read stopped and gives how many
// (0: the end), or a description that ends the request as a Transfer
// failure. It runs on the requesting thread. A streamed body is read once,
// so a redirect to follow ends the request as a Transfer failure too.
struct BodyStream {
    std::uint64_t length = 0;
    std::function<std::expected<std::size_t, std::string>(std::span<char> buffer)> read{};
};

struct Request {
    std::string url{};
    // Whole header lines, e.g. "Range: bytes=100-"; sent again on every
    // redirect, except that Authorization, X-Api-Key, Xi-Api-Key and Cookie
    // are dropped for good once a redirect leads to another scheme, host or
    // port.
    std::vector<std::string> headers{};
    // Used by send(); get() always sends GET. Empty means GET.
    std::string method{};
    // Sent as it is (send() only); none sends no body.
    std::optional<std::string> body{};
    // Sent instead of `body` when given (send() only), in pieces of at most
    // 262,144 bytes; the client asks the server for no "100 Continue".
    std::optional<BodyStream> body_stream{};
    // The longest the whole exchange may take, body included; none: no limit.
    std::optional<std::chrono::milliseconds> timeout{};
    // Replaces the client's read_timeout for this request; zero: no idle limit.
    std::optional<std::chrono::seconds> read_timeout{};
    // Asked like ClientOptions::cancelled, for this request alone.
    std::function<bool()> cancelled{};
    // Follows at most this many redirects, when fewer than the client's.
    std::optional<int> max_redirects{};
};

// The head of the response whose body follows (after redirects).
struct ResponseHead {
    long status = 0;
    std::string url{};  // the address that answered
    // The declared length of the body, when the server gave one.
    std::optional<std::uint64_t> content_length{};
    // The header fields of this response in the order received, names in
    // lower case; a field whose value holds a byte other than visible ASCII,
    // space or tab is left out.
    std::vector<std::pair<std::string, std::string>> headers{};

    // The value of the first header of that name (any letter case).
    std::optional<std::string> header(std::string_view name) const;
};

struct Response {
    long status = 0;
    std::string url{};
    std::uint64_t body_bytes = 0;  // handed to the sink
    // False when the head handler declined the body.
    bool body_read = true;
};

// Called once per response, before its body; false declines the body and
// ends the request successfully (the response says so).
using HeadHandler = std::function<bool(const ResponseHead&)>;
// Called per chunk of the body; false ends the request with Kind::Stopped.
using BodySink = std::function<bool(std::string_view chunk)>;

// True for the addresses the scheme rule allows: https anywhere, http on loopback hosts.
bool address_allowed(std::string_view url);
// The same with the local names of ClientOptions::local_names as loopback hosts too.
bool address_allowed(std::string_view url, bool local_names);
// "localhost", or a name ending in ".localhost", trailing dots removed and
// ASCII letters compared without case.
bool is_local_name(std::string_view host);

// One connection pool and one set of options; requests run one at a time on
// the calling thread. Movable, not copyable; not for several threads at once.
class Client {
public:
    static std::expected<Client, HttpError> create(ClientOptions options);

    Client(Client&&) noexcept;
    Client& operator=(Client&&) noexcept;
    ~Client();

    // A GET of `request.url`, following redirects as the options say. A
    // response of any status is a success here: the caller judges it.
    std::expected<Response, HttpError> get(const Request& request, const HeadHandler& on_head,
                                           const BodySink& on_body);
    // The same with the request's method and body.
    std::expected<Response, HttpError> send(const Request& request, const HeadHandler& on_head,
                                            const BodySink& on_body);

private:
    struct State;
    explicit Client(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace brund::http
