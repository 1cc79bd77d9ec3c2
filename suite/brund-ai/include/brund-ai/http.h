// The HTTP side of every AI provider: one preset of client settings, the
// client built from it (whole answers, and streamed answers read chunk by
// chunk), transports that send a small request record with or without
// retries, the rule that keeps plain HTTP on this computer, the URL helpers,
// the mapping of transport failures to AiError and the line reader of
// streamed answers.
//
// Every wait is bounded: 10 s to connect; a whole answer 900 s unless its
// request says otherwise; a stream 900 s in all and 300 s without data.
// Bodies are bounded too (answers 64 MiB, whole or streamed; error texts
// of streams 64 KiB; one streamed line 1 MiB). API keys travel only in headers; errors
// name the origin of a URL, never its path, query or credentials.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brund-ai/provider.h"
#include "brund-http/client.h"
#include "brund-json/forward.h"
#include "brund-support/env.h"
#include "brund-support/runtime.h"

namespace brund::ai {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method;
    std::string url;
    HeaderList headers;  // sent in order; a name may repeat
    std::optional<std::string> body;
    std::optional<std::chrono::milliseconds> timeout;  // the whole exchange
};

struct HttpResponse {
    std::uint16_t status = 0;
    // In the order received, names in lower case; fields whose value holds a
    // byte other than visible ASCII, space or tab are left out.
    HeaderList headers;
    std::string body;
};

// The refusal of plain HTTP to another computer.
inline constexpr std::string_view remote_http_refused =
    "Remote AI servers require HTTPS. Plain HTTP is only allowed on localhost.";

inline constexpr std::chrono::seconds default_request_timeout{900};

// Sends one request; a response of any status is a success.
class HttpTransport {
public:
    virtual ~HttpTransport() = default;
    virtual Task<AiResult<HttpResponse>> send(HttpRequest request) const = 0;
};

class Sleeper {
public:
    virtual ~Sleeper() = default;
    // Negative and NaN count as zero.
    virtual Task<void> sleep_seconds(double seconds) const = 0;
};

// Waits on the runtime's timer of the awaiting coroutine.
class TimerSleeper final : public Sleeper {
public:
    Task<void> sleep_seconds(double seconds) const override;
};

// The preset: user agent "brund/1.0.0", 10 s to connect, no redirects, no
// proxy, localhost names answered 127.0.0.1 and ::1 without a name server.
http::ClientOptions ai_default_headers();

struct StreamLimits {
    std::chrono::milliseconds total = default_request_timeout;
    std::chrono::seconds idle{300};
};

// A response whose body is read as it arrives. Dropping it ends the
// exchange (within a second); a read whose task is cancelled fails at once
// rather than waiting for data. For one task at a time.
class HttpStream {
public:
    struct Shared;
    explicit HttpStream(std::shared_ptr<Shared> shared, std::uint16_t status, HeaderList headers);
    HttpStream(HttpStream&&) noexcept;
    HttpStream& operator=(HttpStream&&) noexcept;
    ~HttpStream();

    std::uint16_t status() const { return status_; }
    const HeaderList& headers() const { return headers_; }
    // The next piece of the body; none at its end. A failure ends the body,
    // and so does a body past 64 MiB in all (`Io`, the text of a whole
    // answer that large).
    Task<AiResult<std::optional<std::string>>> next_chunk();
    // The rest of the body as text (invalid UTF-8 replaced), at most 64 KiB
    // of it; empty when it cannot be read.
    Task<std::string> rest_as_text();

private:
    std::shared_ptr<Shared> shared_;
    std::uint16_t status_ = 0;
    HeaderList headers_;
    std::uint64_t received_ = 0;  // body bytes handed out
};

// A pool of libcurl handles built from one preset; many requests may run at
// once. The exchanges run on the runtime's blocking pool, a stream holding
// one of its threads while it lasts.
class AiHttpClient {
public:
    // Stops the program with "static AI HTTP client configuration is valid"
    // when libcurl cannot be set up.
    static std::shared_ptr<AiHttpClient> create(http::ClientOptions options = ai_default_headers());

    // The whole exchange; the request's own timeout or 900 s.
    Task<AiResult<HttpResponse>> fetch(HttpRequest request) const;
    // Sends and awaits the head; the URL rule is the caller's.
    Task<AiResult<HttpStream>> open_stream(HttpRequest request, StreamLimits limits = {}) const;

    struct Handles;

private:
    explicit AiHttpClient(std::shared_ptr<Handles> handles) : handles_(std::move(handles)) {}
    std::shared_ptr<Handles> handles_;
};

// Sends once over its client, after the URL rule and a check of the method.
class ClientTransport final : public HttpTransport {
public:
    explicit ClientTransport(std::shared_ptr<AiHttpClient> client) : client_(std::move(client)) {}
    Task<AiResult<HttpResponse>> send(HttpRequest request) const override;

private:
    std::shared_ptr<AiHttpClient> client_;
};

// Repeats a request after 408, 429, 500, 502, 503, 504 and 529 and after any
// failure of the inner transport, at most `max_attempts` times in all.
class RetryingTransport final : public HttpTransport {
public:
    RetryingTransport(std::shared_ptr<HttpTransport> transport, std::shared_ptr<Sleeper> sleeper, Env env,
                      double base_delay_seconds = 1.0, std::uint32_t max_attempts = 3)
        : transport_(std::move(transport)),
          sleeper_(std::move(sleeper)),
          env_(std::move(env)),
          base_delay_seconds_(base_delay_seconds),
          max_attempts_(max_attempts) {}
    Task<AiResult<HttpResponse>> send(HttpRequest request) const override;

private:
    std::shared_ptr<HttpTransport> transport_;
    std::shared_ptr<Sleeper> sleeper_;
    Env env_;
    double base_delay_seconds_;
    std::uint32_t max_attempts_;
};

// A new client of the preset behind a RetryingTransport (1 s, 3 attempts)
// on the runtime's timer; `env` takes the retry log lines.
std::shared_ptr<HttpTransport> shared_ai_http_client(const Env& env);

// The statuses worth another attempt.
bool is_retryable_status(int status);
// A Retry-After value: seconds greater than zero, at most 60 (a larger
// value waits 60 s); none for dates, text, zero and infinities.
std::optional<double> retry_after_seconds(const HeaderList& headers);
// base × 2^min(attempt − 1, 30).
double backoff_seconds(double base_delay_seconds, std::uint32_t attempt);

HttpRequest add_header(HttpRequest request, std::string name, std::string value);
// POST, "content-type: application/json", the value compact with sorted
// keys, no timeout.
HttpRequest post_json(std::string url, const json::Value& value);
// The body as UTF-8, invalid sequences replaced by U+FFFD.
std::string response_text(const HttpResponse& response);

// The JSON document a request answers with: the transport's error, `Http`
// for a status outside 200–299 (with the body's text), or `InvalidJson`.
Task<AiResult<json::Value>> send_for_json(const HttpTransport& transport, HttpRequest request);

// https anywhere; http only to localhost names and loopback addresses; never
// with a user name or password.
bool is_allowed_ai_url(std::string_view url);
bool is_localhost_name(std::string_view host);
std::string join_base_url(std::string_view base, std::string_view path);
// The chat-completions endpoint of a base URL; none unless it begins with
// "http://" or "https://".
std::optional<std::string> chat_completions_url(std::string_view base);

// brund::trim (Unicode white space at both ends), without decoding the
// text when its ends are ASCII: the data lines of every stream go through it.
std::string_view trim_line(std::string_view text);

// Unreachable naming the service, the URL's origin and what failed.
AiError unreachable_error(std::string_view url, const http::HttpError& failure);

// Cuts a streamed body into lines ending in a line feed (and an optional
// carriage return before it), each decoded as UTF-8 with invalid sequences
// replaced; a character split across chunks is decoded whole. A line longer
// than the limit sets overflowed() and is dropped.
class LineBuffer {
public:
    static constexpr std::size_t default_max_line_bytes = 1 << 20;
    explicit LineBuffer(std::size_t max_line_bytes = default_max_line_bytes)
        : max_line_bytes_(max_line_bytes) {}

    std::vector<std::string> push(std::string_view chunk);
    // What remains as a last line (one trailing carriage return removed).
    std::optional<std::string> finish();
    bool overflowed() const { return overflowed_; }

private:
    void take_line(std::string_view line, std::vector<std::string>& lines);

    std::string held_;  // the unfinished last line, without a line feed
    std::size_t max_line_bytes_;
    bool overflowed_ = false;
};

// The lines of a streamed body, chunk by chunk through a LineBuffer. It
// reads from `stream`, which must outlive it.
class StreamLines {
public:
    // `overflow` is what a line longer than the buffer's limit fails with.
    StreamLines(HttpStream& stream, AiError overflow) : stream_(&stream), overflow_(std::move(overflow)) {}

    // The lines the next chunk completes, with the unfinished last line when
    // the body ends there; none once the body has ended.
    Task<AiResult<std::optional<std::vector<std::string>>>> next();

private:
    HttpStream* stream_;
    AiError overflow_;
    LineBuffer lines_;
    bool ended_ = false;
};

}  // namespace brund::ai
