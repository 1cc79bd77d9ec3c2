/*
 * Sends the HTTP requests of the AI code from coroutines while the blocking transfers run on pool
 * threads. For a whole answer, RetryingTransport repeats ClientTransport::send, which checks the
 * URL, the method and the headers before AiHttpClient::fetch collects the body. For a stream,
 * StreamJob pushes events into the bounded queue of HttpStream::Shared, next_chunk takes them out
 * again, and StreamLines with LineBuffer cuts the bytes into lines. Both ways borrow clients from
 * Handles, and both have one atomic flag per exchange through which a cancelled or departed reader
 * ends the transfer.
 */
#include "brund-ai/http.h"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <asio/associated_cancellation_slot.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>

#include "brund-json/json.h"
#include "brund-support/text.h"
#include "brund-support/url.h"

namespace brund::ai {

namespace {

// The largest answer read, whole or streamed.
constexpr std::size_t max_whole_body_bytes = 64u << 20;
// The cap on what rest_as_text collects, counted before invalid UTF-8 is replaced.
constexpr std::size_t max_error_text_bytes = 64u << 10;
// The ceiling on a wait the server asks for: a Retry-After of 3600 is cut to 60.
constexpr double max_retry_after_seconds = 60.0;
// How many pieces of a stream wait for its reader before the transfer waits.
constexpr std::size_t stream_queue_pieces = 64;

// The text as UTF-8, invalid sequences replaced; valid text (the rule) is
// copied without being rebuilt character by character.
bool is_ascii(std::string_view bytes) {
    std::size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t word;
        // Copied rather than read through a cast pointer, because the bytes need not be aligned
        // for a 64-bit load.
        std::memcpy(&word, bytes.data() + i, 8);
        // The mask keeps the top bit of each of the eight bytes. ASCII never sets it, so the test
        // holds whatever the byte order.
        if (word & 0x8080808080808080ull) return false;
    }
    // At most seven bytes are left over for this loop.
    for (; i < bytes.size(); ++i)
        if (static_cast<unsigned char>(bytes[i]) >= 0x80) return false;
    return true;
}

std::string lossy_text(std::string_view bytes) {
    // The cheap ASCII test runs first, so the full UTF-8 check is paid for only when some byte is
    // 0x80 or above.
    return is_ascii(bytes) || is_utf8(bytes) ? std::string(bytes) : to_valid_utf8(bytes);
}

bool is_token_char(char c) {
    // std::isalnum is undefined for negative values other than EOF, and a plain char may be
    // negative.
    const auto b = static_cast<unsigned char>(c);
    if (std::isalnum(b)) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_method_token(std::string_view method) {
    // all_of is true for an empty range, so the empty method has to be refused separately.
    return !method.empty() && std::all_of(method.begin(), method.end(), is_token_char);
}

// What libcurl would take as one header line and send as it is.
bool is_sendable_header(std::string_view name, std::string_view value) {
    // Field names follow the same token grammar as methods, so an empty name or one with a space
    // or a colon fails here.
    if (!is_method_token(name)) return false;
    // A line break in the value would end the header and begin another, and a NUL would cut the C
    // string short.
    return std::none_of(value.begin(), value.end(),
                        [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

std::vector<std::string> header_lines(const HeaderList& headers) {
    std::vector<std::string> lines;
    lines.reserve(headers.size());
    for (const auto& [name, value] : headers) {
        // "Name;" is libcurl's way of sending a field with an empty value.
        lines.push_back(value.empty() ? name + ";" : name + ": " + value);
    }
    return lines;
}

std::optional<std::array<unsigned char, 16>> ipv6_address(const std::string& text) {
    // inet_pton wants the bare address without brackets, so the caller strips them first.
    std::array<unsigned char, 16> bytes{};
    if (inet_pton(AF_INET6, text.c_str(), bytes.data()) != 1) return std::nullopt;
    return bytes;
}

bool is_loopback_address(const std::string& host) {
    std::array<unsigned char, 4> v4{};
    if (inet_pton(AF_INET, host.c_str(), v4.data()) == 1) return v4[0] == 127;
    const auto v6 = ipv6_address(host);
    if (!v6) return false;
    static constexpr std::array<unsigned char, 16> loopback = {0, 0, 0, 0, 0, 0, 0, 0,
                                                               0, 0, 0, 0, 0, 0, 0, 1};
    if (*v6 == loopback) return true;
    // ::ffff:127.x.y.z
    const bool mapped = std::all_of(v6->begin(), v6->begin() + 10, [](unsigned char b) { return b == 0; }) &&
                        (*v6)[10] == 0xff && (*v6)[11] == 0xff;
    return mapped && (*v6)[12] == 127;
}

bool is_tuple_origin_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp";
}

std::string origin_of(std::string_view text) {
    // Used in error messages: path, query and user name are left out, so a key carried in one of
    // them does not show up in the text.
    auto url = parse_url(trim(text));
    if (!url) return "invalid endpoint";
    // The web's origin rules write an origin without a host and port tuple as the word null.
    if (!is_tuple_origin_scheme(url->scheme)) return "null";
    if (url->port) return fmt::format("{}://{}:{}", url->scheme, url->host, *url->port);
    return fmt::format("{}://{}", url->scheme, url->host);
}

void log_info(const Env& env, std::string message) {
    LogEvent event;
    event.level = LogLevel::Info;
    event.message = std::move(message);
    env.log(event);
}

// Ends a running exchange when the task that awaits it goes.
struct CancelOnDrop {
    std::shared_ptr<std::atomic<bool>> flag;
    ~CancelOnDrop() {
        // Also runs after a normal end, when the transfer is over and the flag no longer changes
        // anything.
        if (flag) flag->store(true);
    }
};

// A cancelled awaiting task (a run limit racing it, a caller giving up)
// ends the transfer from its progress callback; the blocking job would
// otherwise keep the task, and whoever waits on it, until curl's own limit.
void cancel_on_signal(asio::cancellation_slot slot, const std::shared_ptr<std::atomic<bool>>& flag) {
    // A slot that belongs to no signal must not be given a handler.
    if (!slot.is_connected()) return;
    // The handler holds its own reference to the flag, so the flag lives as long as either side
    // may touch it. All kinds of cancellation are treated alike.
    slot.assign([flag](asio::cancellation_type) { flag->store(true); });
}

BlockingPool* blocking_pool_of(const asio::any_io_executor& executor) {
    auto& context = asio::query(executor, asio::execution::context);
    // use_service would create a missing service, so its presence is asked first and null can mean
    // that no pool was set up.
    if (!asio::has_service<BlockingPoolService>(context)) return nullptr;
    return asio::use_service<BlockingPoolService>(context).pool();
}

// Whole answers and streamed ones alike.
AiError answer_too_large(std::string_view url) {
    // The size is written out in the text, so it has to change together with max_whole_body_bytes.
    return AiError::io(
        fmt::format("The answer of {} was larger than 64 MiB and was not read.", origin_of(url)));
}

http::Request curl_request(const HttpRequest& request, std::chrono::milliseconds total,
                           std::chrono::seconds idle, std::shared_ptr<std::atomic<bool>> cancelled) {
    http::Request out;
    out.url = request.url;
    out.headers = header_lines(request.headers);
    out.method = request.method;
    out.body = request.body;
    out.timeout = total;
    out.read_timeout = idle;
    // The transfer polls this, so cancelling means setting the flag and waiting for the next poll,
    // not stopping the thread.
    out.cancelled = [cancelled = std::move(cancelled)] { return cancelled->load(); };
    return out;
}

}  // namespace

// ---- the client -----------------------------------------------------------------

struct AiHttpClient::Handles {
    // Filled in by create() before the object is shared and not changed afterwards, so take()
    // reads it without the lock.
    http::ClientOptions options;
    std::mutex mutex;
    std::vector<http::Client> idle;  // guarded by mutex

    // Prefers the client returned last and builds a new one when none is idle. The lock covers the
    // list only, so building a client does not hold up other threads.
    std::expected<http::Client, http::HttpError> take() {
        {
            std::lock_guard lock(mutex);
            if (!idle.empty()) {
                http::Client client = std::move(idle.back());
                idle.pop_back();
                return client;
            }
        }
        return http::Client::create(options);
    }

    void give_back(http::Client client) {
        std::lock_guard lock(mutex);
        // At most eight clients are kept. One that comes back to a full list is destroyed, so a
        // burst of requests does not keep its handles for good.
        if (idle.size() < 8) idle.push_back(std::move(client));
    }
};

std::shared_ptr<AiHttpClient> AiHttpClient::create(http::ClientOptions options) {
    auto handles = std::make_shared<Handles>();
    handles->options = std::move(options);
    // The first client is built at once, so options that cannot work stop the program here and not
    // at the first request.
    auto first = http::Client::create(handles->options);
    if (!first) {
        // The printed text names the expectation that did not hold.
        std::fputs("static AI HTTP client configuration is valid\n", stderr);
        std::abort();
    }
    handles->idle.push_back(std::move(*first));
    return std::shared_ptr<AiHttpClient>(new AiHttpClient(std::move(handles)));
}

http::ClientOptions ai_default_headers() {
    http::ClientOptions options;
    options.user_agent = "brund/1.0.0";
    options.connect_timeout = std::chrono::seconds(10);
    // With redirects refused, a request stays with the URL the caller chose and is_allowed_ai_url
    // checked.
    options.redirects = http::Redirects::Refuse;
    options.local_names = true;
    return options;
}

// Runs the blocking transfer on the pool and suspends until it is done. The answer is built inside
// the job and moved out whole, so the coroutine and the pool thread share nothing but the flag and
// the handles.
Task<AiResult<HttpResponse>> AiHttpClient::fetch(HttpRequest request) const {
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    CancelOnDrop guard{cancelled};
    // Has to be read before the request is moved into the job below.
    const std::chrono::milliseconds total = request.timeout.value_or(default_request_timeout);
    // The job owns the request and a reference to the handles, so it can finish on its thread even
    // if the awaiting coroutine is already destroyed.
    auto job = [handles = handles_, request = std::move(request), total,
                cancelled]() -> AiResult<HttpResponse> {
        auto client = handles->take();
        if (!client) return std::unexpected(unreachable_error(request.url, client.error()));
        HttpResponse response;
        bool too_large = false;
        const http::Request curl = curl_request(request, total, std::chrono::seconds(0), cancelled);
        auto result = client->send(
            curl,
            [&response](const http::ResponseHead& head) {
                response.status = static_cast<std::uint16_t>(head.status);
                response.headers = head.headers;
                return true;
            },
            [&response, &too_large](std::string_view chunk) {
                // Tested before appending, so the body never grows past the cap: exactly 64 MiB is
                // accepted, one byte more is not.
                if (response.body.size() + chunk.size() > max_whole_body_bytes) {
                    too_large = true;
                    // Returning false makes the transfer stop, which on its own would look like a
                    // network failure; too_large records the real reason.
                    return false;
                }
                response.body.append(chunk);
                return true;
            });
        // The client goes back whether the transfer succeeded or not.
        handles->give_back(std::move(*client));
        // Has to come before the test of result, since a transfer stopped for its size fails there
        // as well.
        if (too_large) return std::unexpected(answer_too_large(request.url));
        if (!result) return std::unexpected(unreachable_error(request.url, result.error()));
        return response;
    };
    asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    cancel_on_signal(state.slot(), cancelled);
    auto done = co_await spawn_blocking(std::move(job));
    // The slot belongs to the caller and can serve its later operations, so the handler for this
    // request is taken off.
    if (state.slot().is_connected()) state.slot().clear();
    // Failures come in two layers: done fails when the job could not be carried out, while the
    // value inside it holds the outcome of the request.
    if (!done) co_return std::unexpected(AiError::io(done.error().description()));
    co_return std::move(*done);
}

// ---- streams ----------------------------------------------------------------------

// What the transfer hands its reader: the head, pieces of the body, the end
// or the failure. The transfer waits while the queue is full; the reader
// waits for the next event without holding a thread.
struct HttpStream::Shared {
    // Head fills status and headers, Piece fills bytes, and End fills nothing. Whoever makes a
    // Failed event has to set error, since the readers dereference it unchecked.
    struct Event {
        enum class Type { Head, Piece, End, Failed } type = Type::End;
        std::uint16_t status = 0;
        HeaderList headers{};
        std::string bytes{};
        std::optional<http::HttpError> error{};
    };

    std::mutex mutex;
    // Signalled when an event is taken and when the reader leaves or is cancelled; push waits on
    // it.
    std::condition_variable space;
    std::deque<Event> events;              // guarded by mutex
    bool reader_gone = false;              // guarded by mutex
    bool interrupted = false;              // guarded by mutex: the reader was cancelled
    // Empty while nobody waits. Whoever uses it moves it out under the lock and clears it, so each
    // wait is resumed at most once.
    std::move_only_function<void()> wake;  // guarded by mutex: resumes a waiting reader
    // Atomic and outside the mutex, because the transfer polls it without taking the lock.
    std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
    std::string url;

    // On the transfer's thread; false once the reader has gone.
    bool push(Event event) {
        // May block, so it belongs on a pool thread and not in a coroutine. A false result tells
        // the transfer to stop.
        std::move_only_function<void()> resume;
        {
            std::unique_lock lock(mutex);
            // With 64 events queued the next push sleeps here until the reader takes one, which
            // slows the transfer to the reader's pace.
            space.wait(lock, [this] { return reader_gone || events.size() < stream_queue_pieces; });
            if (reader_gone) return false;
            events.push_back(std::move(event));
            resume = std::move(wake);
            wake = nullptr;
        }
        // Called after the lock is released, since the resumed reader takes the same mutex at
        // once.
        if (resume) resume();
        return true;
    }

    // Ends the reader's side for good: a blocked push returns false, and a transfer waiting on the
    // network sees the flag. A second call changes nothing.
    void leave() {
        // Declared outside the locked block so that the waiter is destroyed only after the mutex
        // is free.
        std::move_only_function<void()> dropped;
        {
            std::lock_guard lock(mutex);
            reader_gone = true;
            events.clear();
            dropped = std::move(wake);
            wake = nullptr;
        }
        cancelled->store(true);
        space.notify_all();
    }

    // The caller must hold mutex. Each event taken makes room for one push, hence the
    // notification.
    std::optional<Event> pop_locked() {
        if (events.empty()) return std::nullopt;
        Event event = std::move(events.front());
        events.pop_front();
        space.notify_all();
        return event;
    }

    // A cancelled reader (a caller giving up, a job's limit) stops waiting
    // at once; the transfer ends at its next progress check. A peer that
    // sends nothing (a stopped engine) cannot hold the reader until the
    // idle limit.
    void interrupt() {
        std::move_only_function<void()> resume;
        {
            std::lock_guard lock(mutex);
            // Never set back, so once the queue is drained each later next() reports Failed.
            interrupted = true;
            resume = std::move(wake);
            wake = nullptr;
        }
        cancelled->store(true);
        space.notify_all();
        if (resume) resume();
    }

    // Waits for the next event; Failed once the reader was cancelled.
    Task<Event> next() {
        // A wake only says that something changed, so the loop goes back to look at the queue
        // instead of trusting the wake to carry an event.
        for (;;) {
            {
                std::lock_guard lock(mutex);
                // Events already queued come before the cancellation, so the reader still gets
                // what had arrived.
                if (auto event = pop_locked()) co_return std::move(*event);
                if (interrupted)
                    co_return Event{
                        .type = Event::Type::Failed,
                        .error = http::HttpError{http::HttpError::Kind::Cancelled,
                                                 "the request was cancelled", http::HttpError::Cause::Other}};
            }
            auto wait_for_event = [this](auto handler) {
                // Read first, because the handler that the slot is associated with is moved away
                // below.
                auto slot = asio::get_associated_cancellation_slot(handler);
                std::unique_lock lock(mutex);
                // Looks again under the lock: an event may have arrived since the check above,
                // when no wake was stored yet. Without this the reader could sleep beside a filled
                // queue.
                if (!events.empty() || interrupted) {
                    lock.unlock();
                    auto executor = asio::get_associated_executor(handler);
                    // Posted and not called directly, because an asynchronous operation must not
                    // complete inside the call that starts it.
                    asio::post(executor, std::move(handler));
                    return;
                }
                // Posting to the handler's executor resumes the coroutine there and not on the
                // transfer's thread, which merely calls wake.
                wake = [handler = std::move(handler)]() mutable {
                    auto executor = asio::get_associated_executor(handler);
                    asio::post(executor, std::move(handler));
                };
                // Released before the slot gets its handler, as that handler takes the same mutex
                // in interrupt().
                lock.unlock();
                // The slot is cleared when the wait completes.
                if (slot.is_connected()) slot.assign([this](asio::cancellation_type) { interrupt(); });
            };
            co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(wait_for_event,
                                                                                  asio::use_awaitable);
        }
    }
};

HttpStream::HttpStream(std::shared_ptr<Shared> shared, std::uint16_t status, HeaderList headers)
    : shared_(std::move(shared)), status_(status), headers_(std::move(headers)) {}
// Moving empties shared_ in the source, so the destructor of a moved-from stream does not end the
// transfer.
HttpStream::HttpStream(HttpStream&&) noexcept = default;
HttpStream& HttpStream::operator=(HttpStream&& other) noexcept {
    if (this != &other) {
        // The transfer this stream held so far loses its reader here; without leave() it would
        // stay blocked on a full queue.
        if (shared_) shared_->leave();
        shared_ = std::move(other.shared_);
        status_ = other.status_;
        headers_ = std::move(other.headers_);
        received_ = other.received_;
    }
    return *this;
}
HttpStream::~HttpStream() {
    // Dropping a stream halfway ends its transfer.
    if (shared_) shared_->leave();
}

Task<AiResult<std::optional<std::string>>> HttpStream::next_chunk() {
    // An empty shared_ marks a finished, failed or moved-from stream, so further calls keep
    // returning the empty end value.
    if (!shared_) co_return std::optional<std::string>();
    Shared::Event event = co_await shared_->next();
    switch (event.type) {
        case Shared::Event::Type::Piece: {
            received_ += event.bytes.size();
            // The cap counts the whole stream, not one piece, and is tested before the piece is
            // handed out.
            if (received_ > max_whole_body_bytes) {
                // The error is built before reset(), since the URL it quotes lives in the shared
                // state.
                AiError error = answer_too_large(shared_->url);
                shared_->leave();
                shared_.reset();
                co_return std::unexpected(std::move(error));
            }
            co_return std::optional<std::string>(std::move(event.bytes));
        }
        case Shared::Event::Type::Failed: {
            AiError error = unreachable_error(shared_->url, *event.error);
            shared_->leave();
            shared_.reset();
            co_return std::unexpected(std::move(error));
        }
        default:
            // Reached on End. A further Head would close the stream as well, since open_stream has
            // already taken the one that belongs here.
            shared_->leave();
            shared_.reset();
            co_return std::optional<std::string>();
    }
}

Task<std::string> HttpStream::rest_as_text() {
    std::string bytes;
    for (;;) {
        AiResult<std::optional<std::string>> chunk = co_await next_chunk();
        // A failure while reading gives empty text and discards what was already collected.
        if (!chunk) co_return std::string();
        if (!*chunk) break;
        // Cannot wrap below zero, because the loop ends once the cap is reached. With 65000 bytes
        // held the room is 536, so only that much of a 1000-byte piece is added.
        const std::size_t room = max_error_text_bytes - bytes.size();
        bytes.append(**chunk, 0, std::min(room, (*chunk)->size()));
        if (bytes.size() >= max_error_text_bytes) break;
    }
    // A character cut at the limit is dropped rather than replaced.
    std::size_t end = bytes.size();
    while (end > 0 && !is_char_boundary(bytes, end)) --end;
    if (bytes.size() >= max_error_text_bytes) bytes.resize(end);
    co_return lossy_text(bytes);
}

Task<AiResult<std::optional<std::vector<std::string>>>> StreamLines::next() {
    // The end is reported one call late: the call that sees the stream finish still returns the
    // last unfinished line.
    if (ended_) co_return std::nullopt;
    AiResult<std::optional<std::string>> chunk = co_await stream_->next_chunk();
    if (!chunk) co_return std::unexpected(std::move(chunk).error());
    std::vector<std::string> complete;
    if (*chunk) {
        // May be empty when the chunk completed no line. That is not the end; only an empty
        // optional is.
        complete = lines_.push(**chunk);
    } else {
        ended_ = true;
        if (auto last = lines_.finish()) complete.push_back(std::move(*last));
    }
    // An overflow wins over lines completed in the same call, which are dropped with it.
    if (lines_.overflowed()) co_return std::unexpected(overflow_);
    co_return std::move(complete);
}

namespace {

// The transfer of one stream on the blocking pool. Dropped unrun (the pool
// shut down), it still tells the reader, so nobody waits forever.
struct StreamJob {
    std::shared_ptr<AiHttpClient::Handles> handles;
    std::shared_ptr<HttpStream::Shared> shared;
    HttpRequest request;
    StreamLimits limits;

    StreamJob(std::shared_ptr<AiHttpClient::Handles> h, std::shared_ptr<HttpStream::Shared> s, HttpRequest r,
              StreamLimits l)
        : handles(std::move(h)), shared(std::move(s)), request(std::move(r)), limits(l) {}
    // Leaves other.shared empty, so a moved-from job reports nothing when it is destroyed.
    StreamJob(StreamJob&& other) noexcept
        : handles(std::move(other.handles)),
          shared(std::move(other.shared)),
          request(std::move(other.request)),
          limits(other.limits) {}
    StreamJob& operator=(StreamJob&&) = delete;
    ~StreamJob() {
        // Still set only if the call operator never ran. The queue is empty in that case, so this
        // push does not block.
        if (shared) {
            shared->push(Event{
                .type = Event::Type::Failed,
                .error = http::HttpError{http::HttpError::Kind::Setup, "the transfer never started", {}}});
        }
    }

    using Event = HttpStream::Shared::Event;

    void operator()() {
        // Taking the pointer out marks the job as started and keeps the destructor quiet from here
        // on.
        auto owned = std::move(shared);
        auto client = handles->take();
        if (!client) {
            // The reader is waiting for its first event, so a client that could not be made has to
            // be reported, not just returned from.
            owned->push(Event{.type = Event::Type::Failed, .error = client.error()});
            return;
        }
        const http::Request curl = curl_request(request, limits.total, limits.idle, owned->cancelled);
        auto result = client->send(
            curl,
            [&owned](const http::ResponseHead& head) {
                // The result of push goes straight back to the client: once the reader has gone,
                // false ends the transfer.
                return owned->push(Event{.type = Event::Type::Head,
                                         .status = static_cast<std::uint16_t>(head.status),
                                         .headers = head.headers});
            },
            [&owned](std::string_view chunk) {
                // Copied, because the piece waits in the queue after this callback has returned.
                return owned->push(Event{.type = Event::Type::Piece, .bytes = std::string(chunk)});
            });
        handles->give_back(std::move(*client));
        // Exactly one closing event is offered. If the reader has gone, push refuses it and
        // nothing more happens.
        if (result) {
            owned->push(Event{.type = Event::Type::End});
        } else {
            owned->push(Event{.type = Event::Type::Failed, .error = result.error()});
        }
    }
};

}  // namespace

// Returns only once the head has arrived, so the caller knows the status before reading, and a
// failed connection shows up here and not at the first chunk.
Task<AiResult<HttpStream>> AiHttpClient::open_stream(HttpRequest request, StreamLimits limits) const {
    auto executor = co_await asio::this_coro::executor;
    BlockingPool* pool = blocking_pool_of(executor);
    if (pool == nullptr) co_return std::unexpected(AiError::io("no blocking pool for the HTTP stream"));
    auto shared = std::make_shared<HttpStream::Shared>();
    // Copied before the request is moved into the job; the error messages need it later.
    shared->url = request.url;
    // Until the stream is handed over, dropping this task ends the transfer.
    struct LeaveOnDrop {
        std::shared_ptr<HttpStream::Shared> shared;
        ~LeaveOnDrop() {
            if (shared) shared->leave();
        }
    } guard{shared};
    pool->post(StreamJob{handles_, shared, std::move(request), limits});
    HttpStream::Shared::Event first = co_await shared->next();
    if (first.type == HttpStream::Shared::Event::Type::Failed)
        co_return std::unexpected(unreachable_error(shared->url, *first.error));
    // The transfer ended without a head, so there is no status to build a stream from.
    if (first.type != HttpStream::Shared::Event::Type::Head) {
        co_return std::unexpected(unreachable_error(
            shared->url,
            http::HttpError{http::HttpError::Kind::Transfer, "no response", http::HttpError::Cause::Other}));
    }
    // From here the destructor of HttpStream calls leave(). A guard still armed would end the
    // stream at the moment it is returned.
    guard.shared.reset();
    co_return HttpStream(std::move(shared), first.status, std::move(first.headers));
}

// ---- transports -------------------------------------------------------------------

Task<void> TimerSleeper::sleep_seconds(double seconds) const {
    // Written as a negation so that NaN becomes zero too, along with negative values.
    if (!(seconds > 0)) seconds = 0;
    // One year is about 3.2e16 nanoseconds, well inside a 64-bit integer; without the cap a huge
    // value would overflow the conversion below.
    seconds = std::min(seconds, 365.0 * 24 * 3600);
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor);
    timer.expires_after(std::chrono::nanoseconds(static_cast<std::int64_t>(seconds * 1e9)));
    co_await timer.async_wait(asio::use_awaitable);
}

Task<AiResult<HttpResponse>> ClientTransport::send(HttpRequest request) const {
    // This and the next two checks come before fetch, so a refused request uses no thread and
    // sends no byte.
    if (!is_allowed_ai_url(request.url))
        co_return std::unexpected(AiError::backend_unavailable(std::string(remote_http_refused)));
    if (!is_method_token(request.method))
        co_return std::unexpected(AiError::io(fmt::format("invalid HTTP method {}", request.method)));
    for (const auto& [name, value] : request.headers) {
        if (!is_sendable_header(name, value)) {
            co_return std::unexpected(unreachable_error(
                request.url,
                http::HttpError{
                    http::HttpError::Kind::Setup, "a header libcurl would not send as it is", {}}));
        }
    }
    co_return co_await client_->fetch(std::move(request));
}

bool is_retryable_status(int status) {
    // Statuses not listed, such as 400, 404 or 501, are handed to the caller at once.
    switch (status) {
        case 408:
        case 429:
        case 500:
        case 502:
        case 503:
        case 504:
        case 529:
            return true;
        default:
            return false;
    }
}

std::optional<double> retry_after_seconds(const HeaderList& headers) {
    for (const auto& [name, value] : headers) {
        // The first Retry-After decides: if it cannot be used, the function returns nothing
        // without looking at a later one.
        if (!equals_ignore_ascii_case(name, "retry-after")) continue;
        std::string_view text = value;
        while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
        while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
        double seconds = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
        // The whole value must be a number. "5s" stops early and is refused, and so is the date
        // form of the header; the caller then uses its own backoff.
        if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
        // from_chars also reads "inf" and "nan", which must not become a wait.
        if (!std::isfinite(seconds) || !(seconds > 0)) return std::nullopt;
        return std::min(seconds, max_retry_after_seconds);
    }
    return std::nullopt;
}

double backoff_seconds(double base_delay_seconds, std::uint32_t attempt) {
    // Attempts count from 1 and the delay doubles each time: a base of 0.5 gives 0.5, 1 and 2
    // seconds. Zero is treated like 1 so that the subtraction cannot wrap, and the exponent stops
    // at 30.
    const std::uint32_t exponent = std::min<std::uint32_t>(attempt == 0 ? 0 : attempt - 1, 30);
    return base_delay_seconds * std::ldexp(1.0, static_cast<int>(exponent));
}

Task<AiResult<HttpResponse>> RetryingTransport::send(HttpRequest request) const {
    for (std::uint32_t attempt = 1;; ++attempt) {
        // The inner send consumes its request, so the original is kept for the next attempt.
        HttpRequest copy = request;
        AiResult<HttpResponse> result = co_await transport_->send(std::move(copy));
        // The last attempt is returned as it came, even with a retryable status. The test follows
        // the send, so at least one request is made whatever the limit.
        if (attempt >= max_attempts_) co_return result;
        if (result) {
            if (!is_retryable_status(result->status)) co_return result;
            // The server's own wish goes before the computed backoff.
            const double wait =
                retry_after_seconds(result->headers).value_or(backoff_seconds(base_delay_seconds_, attempt));
            log_info(env_, fmt::format("HTTP {} — retry {}/{} after backoff", result->status, attempt,
                                       max_attempts_));
            co_await sleeper_->sleep_seconds(wait);
        } else {
            log_info(env_, fmt::format("HTTP transport error — retry {}/{}: {}", attempt, max_attempts_,
                                       result.error().message()));
            // No answer means no Retry-After, so only the backoff applies. Errors are retried
            // whatever their kind.
            co_await sleeper_->sleep_seconds(backoff_seconds(base_delay_seconds_, attempt));
        }
    }
}

std::shared_ptr<HttpTransport> shared_ai_http_client(const Env& env) {
    // Each call builds a new client, so idle handles are shared only among the users of the
    // returned pointer.
    auto client = std::make_shared<ClientTransport>(AiHttpClient::create());
    return std::make_shared<RetryingTransport>(std::move(client), std::make_shared<TimerSleeper>(), env);
}

// ---- requests and URLs ---------------------------------------------------------------

HttpRequest add_header(HttpRequest request, std::string name, std::string value) {
    // Adds a field without replacing an earlier one of the same name.
    request.headers.emplace_back(std::move(name), std::move(value));
    return request;
}

HttpRequest post_json(std::string url, const json::Value& value) {
    HttpRequest request;
    request.method = "POST";
    request.url = std::move(url);
    request.headers.emplace_back("content-type", "application/json");
    try {
        request.body = json::dump(value);
    } catch (const std::exception&) {
        // An exception from the dump stops here and leaves the body empty.
        request.body = std::string();
    }
    return request;
}

std::string response_text(const HttpResponse& response) {
    return lossy_text(response.body);
}

Task<AiResult<json::Value>> send_for_json(const HttpTransport& transport, HttpRequest request) {
    AiResult<HttpResponse> response = co_await transport.send(std::move(request));
    if (!response) co_return std::unexpected(std::move(response).error());
    // Outside 200 to 299 the body travels in the error as repaired text and is not parsed.
    if (response->status < 200 || response->status > 299)
        co_return std::unexpected(AiError::http(response->status, response_text(*response)));
    auto value = json::parse(response->body);
    if (!value) co_return std::unexpected(AiError::invalid_json(value.error().message()));
    co_return std::move(*value);
}

bool is_localhost_name(std::string_view host) {
    constexpr std::string_view suffix = ".localhost";
    // The suffix includes its dot: "app.localhost" matches while "notlocalhost" does not.
    return equals_ignore_ascii_case(host, "localhost") ||
           (host.size() >= suffix.size() &&
            equals_ignore_ascii_case(host.substr(host.size() - suffix.size()), suffix));
}

bool is_allowed_ai_url(std::string_view text) {
    auto url = parse_url(trim(text));
    if (!url) return false;
    // User name and password are refused for https too, as this test comes before the scheme is
    // looked at.
    if (!url->username.empty() || !url->password.empty() || url->host.empty()) return false;
    // Any host will do with https; plain http goes on to the test that it names this machine.
    if (url->scheme == "https") return true;
    if (url->scheme != "http") return false;
    // Reduced to the bare form the checks expect: "[::1]" becomes "::1" and "localhost." becomes
    // "localhost".
    std::string_view host = url->host;
    while (!host.empty() && (host.front() == '[' || host.front() == ']')) host.remove_prefix(1);
    while (!host.empty() && (host.back() == '[' || host.back() == ']')) host.remove_suffix(1);
    while (!host.empty() && host.back() == '.') host.remove_suffix(1);
    return is_localhost_name(host) || is_loopback_address(std::string(host));
}

std::string join_base_url(std::string_view base, std::string_view path) {
    // Leaves exactly one slash at the joint: a base ending in "/v1//" and the path "/models" give
    // "/v1/models".
    base = trim(base);
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    return fmt::format("{}/{}", base, path);
}

std::optional<std::string> chat_completions_url(std::string_view base) {
    std::string_view text = trim(base);
    // The comparison respects case, so a scheme in capitals yields nothing.
    if (!text.starts_with("http://") && !text.starts_with("https://")) return std::nullopt;
    if (text.ends_with('/')) text.remove_suffix(1);
    std::string url(text);
    // A base that already names the endpoint is kept, so users may give either form: "/v1/" and
    // "/v1/chat/completions" lead to the same URL.
    if (!text.ends_with("/chat/completions")) url += "/chat/completions";
    return url;
}

AiError unreachable_error(std::string_view url, const http::HttpError& failure) {
    std::string detail;
    if (failure.cause == http::HttpError::Cause::TimedOut) {
        detail = "the request timed out";
    } else if (failure.cause == http::HttpError::Cause::Connect) {
        detail = "connection refused or host not found";
    } else {
        detail = "network request failed";
    }
    std::string service;
    // The service is told from the URL text alone and affects only the wording. The first match
    // wins, and the message shows the origin instead of the full URL.
    if (url.find("api.anthropic.com") != std::string_view::npos) {
        service = "the Anthropic API";
    } else if (url.find(":11434") != std::string_view::npos || url.find("/api/") != std::string_view::npos) {
        service = "Ollama";
    } else {
        service = "the server";
    }
    return AiError::unreachable(std::move(service), origin_of(url), std::move(detail));
}

// ---- lines ---------------------------------------------------------------------------

std::string_view trim_line(std::string_view text) {
    // The range from tab to carriage return also takes in line feed, vertical tab and form feed.
    const auto ascii_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!text.empty() && ascii_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && ascii_space(text.back())) text.remove_suffix(1);
    // Only a byte of 0x80 or above at either end can belong to a wider Unicode space, so the
    // slower trim is kept for that case.
    if (!text.empty() && (static_cast<unsigned char>(text.front()) >= 0x80 ||
                          static_cast<unsigned char>(text.back()) >= 0x80)) {
        return trim(text);
    }
    return text;
}

void LineBuffer::take_line(std::string_view line, std::vector<std::string>& lines) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    // The limit applies after the carriage return is removed. A longer line is dropped, and
    // nothing here clears the flag again.
    if (line.size() > max_line_bytes_) {
        overflowed_ = true;
        return;
    }
    lines.push_back(lossy_text(line));
}

std::vector<std::string> LineBuffer::push(std::string_view chunk) {
    std::vector<std::string> lines;
    // Complete the held line first; whole lines of the chunk are read from
    // the chunk itself, and only its unfinished end is held.
    if (!held_.empty()) {
        const std::size_t end = chunk.find('\n');
        if (end == std::string_view::npos) {
            held_.append(chunk);
            // The extra byte leaves room for a carriage return whose newline has not arrived yet.
            if (held_.size() > max_line_bytes_ + 1) {
                overflowed_ = true;
                held_.clear();
            }
            return lines;
        }
        held_.append(chunk.substr(0, end));
        // With "da" held and the chunk "ta: 1\r\nev", this yields "data: 1" and the rest, "ev", is
        // held below.
        take_line(held_, lines);
        held_.clear();
        chunk.remove_prefix(end + 1);
    }
    for (std::size_t end; (end = chunk.find('\n')) != std::string_view::npos;) {
        take_line(chunk.substr(0, end), lines);
        chunk.remove_prefix(end + 1);
    }
    if (chunk.size() > max_line_bytes_ + 1) {
        overflowed_ = true;
    } else {
        // Replaces the held text even when the rest is empty, so a chunk ending in a newline
        // leaves nothing over.
        held_.assign(chunk);
    }
    return lines;
}

std::optional<std::string> LineBuffer::finish() {
    // Nothing held means the stream ended on a newline, so no empty extra line is invented.
    if (held_.empty()) return std::nullopt;
    std::string_view rest = held_;
    if (rest.ends_with('\r')) rest.remove_suffix(1);
    std::string line = lossy_text(rest);
    held_.clear();
    return line;
}

}  // namespace brund::ai
