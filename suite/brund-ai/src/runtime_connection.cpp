/*
 * Serves one client connection of the local runtime until it is closed. runtime_connection runs
 * serve, which reads one envelope within a time limit, compares version and token, takes a permit,
 * and then answers a ping itself or checks the action and submits it as a job. The job's replies
 * come back through a channel, and relay writes them out until a final one is sent or the client
 * leaves. AwaitingConnections bounds the connections still sending their request, and
 * ConnectionPermits those that got past the token.
 */
#include "brund-ai/runtime_connection.h"

#include <algorithm>
#include <array>
#include <asio/bind_executor.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "brund-ai/local_frames.h"
#include "brund-ai/runtime_worker.h"
#include "brund-support/runtime.h"

namespace brund::ai {

namespace {

AiError unauthorized_error() {
    return AiError::backend_unavailable("Unauthorized or incompatible local runtime request.");
}

AiError bad_request_error() {
    return AiError::backend_unavailable("The local AI runtime could not read the request.");
}

// Compares ASCII ranges directly, so the locale plays no part and letters such as é are refused.
bool client_name_valid(std::string_view name) {
    if (name.empty() || name.size() > client_name_max) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
}

// Counts bytes and not characters: é in UTF-8 adds two.
std::size_t prompt_bytes(const ChatRequest& request) {
    std::size_t total = request.system.size();
    for (const auto& turn : request.turns) total += turn.content.size();
    return total;
}

bool terminal(const Reply& reply) {
    return std::holds_alternative<CompleteReply>(reply) || std::holds_alternative<EmbeddedReply>(reply) ||
           std::holds_alternative<FailedReply>(reply);
}

// Ends when the client sends anything, closes its sending direction or the
// socket fails.
Task<void> departure(asio::ip::tcp::socket& socket) {
    std::array<char, 1> byte{};
    std::error_code ignored;
    co_await socket.async_read_some(asio::buffer(byte), asio::redirect_error(asio::use_awaitable, ignored));
}

// The buffer only refers to the string, so the caller must keep it alive until the write ends.
Task<std::expected<void, AiError>> write_bytes(asio::ip::tcp::socket& socket, const std::string& bytes) {
    std::error_code error;
    co_await asio::async_write(socket, asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return std::unexpected(socket_error(error));
    co_return std::expected<void, AiError>{};
}

// Replies that are waiting together go out in one write, each in its own
// frame, so a fast engine is not held to one system call per piece.
Task<void> relay(asio::ip::tcp::socket& socket, ReplyReceiver& replies, ConnectionTimings timings) {
    constexpr std::size_t batch_bytes = 256 * 1024;
    for (;;) {
        std::string batch;
        bool last = false;
        // The size is checked before a reply is taken, so a batch can pass the limit by up to one
        // frame.
        while (!last && batch.size() < batch_bytes) {
            auto reply = replies.try_take();
            if (!reply) break;
            auto frame = encode_reply_frame(*reply);
            if (!frame) co_return;
            batch += *frame;
            last = terminal(*reply);
        }
        if (batch.empty()) {
            // Asked only once nothing is left to take, so replies already queued go out before the
            // end.
            if (replies.closed()) co_return;
            co_await replies.wake().wait();
            continue;
        }
        // A client that stops reading is given up once the limit passes: the
        // socket's operations are cancelled, which ends the write.
        auto armed = std::make_shared<bool>(true);
        asio::steady_timer limit(socket.get_executor(), timings.reply_write);
        auto give_up = [&socket, armed](std::error_code error) {
            std::error_code ignored;
            // Cancelling the timer does not recall a handler that is already queued. The shared
            // flag outlives this round of the loop and keeps such a late handler from touching the
            // socket or cancelling the next write.
            if (!error && *armed) socket.cancel(ignored);
        };
        limit.async_wait(asio::bind_executor(socket.get_executor(), give_up));
        auto written = co_await write_bytes(socket, batch);
        *armed = false;
        limit.cancel();
        if (!written || last) co_return;
    }
}

Task<std::expected<Envelope, AiError>> read_request(asio::ip::tcp::socket& socket) {
    co_return co_await read_envelope_frame(socket);
}

Task<void> serve(asio::ip::tcp::socket& socket, AwaitingConnections::Place& place, ConnectionPermits& permits,
                 std::optional<ConnectionPermit>& permit, const Registration& registration,
                 const JobSender& jobs, const EngineCatalog& catalog, ConnectionTimings timings) {
    // Index 1 means that the place was pushed out first; an empty first result means that the time
    // ran out.
    auto read = co_await race(within(timings.envelope_read, read_request(socket)), place.pushed_out());
    // Left as soon as the read is over, so a connection being served takes no room and cannot be
    // pushed out.
    place.leave();
    // Pushed out by a newer connection, or too slow to send its request.
    if (read.index() == 1 || !std::get<0>(read)) co_return;
    auto& envelope = *std::get<0>(read);
    if (!envelope) {
        // A frame that came whole but is no request is answered; a client
        // that is slow or gone is not.
        if (envelope.error().kind() == AiError::Kind::Parse) {
            const Reply refusal = FailedReply{bad_request_error()};
            co_await write_reply_frame(socket, refusal);
        }
        co_return;
    }
    if (envelope->version != local_ai_protocol_version ||
        !token_equals(envelope->token, registration.token)) {
        const Reply refusal = FailedReply{unauthorized_error()};
        co_await write_reply_frame(socket, refusal);
        co_return;
    }
    // Taken after the token check, so a refused client uses none up. The permit lives in
    // runtime_connection, which holds it until the socket is closed.
    permit = permits.try_take();
    if (!permit) co_return;
    if (std::holds_alternative<PingAction>(envelope->action)) {
        const Reply ready = ReadyReply{std::string(local_ai_protocol_version), registration.engine};
        co_await write_reply_frame(socket, ready);
        co_return;
    }
    RequestCheck check = check_request(std::move(envelope->action), catalog);
    if (auto* refused = std::get_if<RequestRefused>(&check)) {
        const Reply failed = FailedReply{std::move(refused->error)};
        co_await write_reply_frame(socket, failed);
        co_return;
    }
    auto& queued = std::get<RequestQueued>(check);
    auto channel = ReplyChannel::create(jobs.worker_wake());
    InferenceJob job{std::move(queued.client), std::move(queued.model), std::move(queued.work),
                     std::move(channel.sender)};
    // A result that tests true means the job was not accepted.
    if (jobs.try_submit(std::move(job))) {
        const Reply full = FailedReply{queue_full_error()};
        co_await write_reply_frame(socket, full);
        co_return;
    }
    // Whichever side ends first ends the request, and returning then drops the receiver.
    co_await race(departure(socket), relay(socket, channel.receiver, timings));
}

}  // namespace

AwaitingConnections::Place::~Place() {
    leave();
}

// May run several times, as serve, runtime_connection and the destructor all call it; the reset
// owner makes later calls do nothing.
void AwaitingConnections::Place::leave() {
    if (owner_) owner_->remove(pushed_);
    owner_.reset();
}

Task<void> AwaitingConnections::Place::pushed_out() const {
    co_await pushed_->wait();
}

std::shared_ptr<AwaitingConnections> AwaitingConnections::create(std::size_t room) {
    // With a room of 0, admit would take the front of an empty list, so the least is 1.
    return std::shared_ptr<AwaitingConnections>(new AwaitingConnections(std::max<std::size_t>(room, 1)));
}

AwaitingConnections::Place AwaitingConnections::admit() {
    auto pushed = Notifier::create();
    std::shared_ptr<Notifier> oldest;
    {
        std::lock_guard lock(mutex_);
        if (waiting_.size() >= room_) {
            oldest = std::move(waiting_.front());
            waiting_.pop_front();
        }
        waiting_.push_back(pushed);
    }
    // Notified after the lock is released, so whatever the wake sets off can call remove() without
    // waiting on this call.
    if (oldest) oldest->notify();
    return Place(shared_from_this(), std::move(pushed));
}

std::size_t AwaitingConnections::count() {
    std::lock_guard lock(mutex_);
    return waiting_.size();
}

void AwaitingConnections::remove(const std::shared_ptr<Notifier>& pushed) {
    std::lock_guard lock(mutex_);
    // Does nothing if admit has already dropped this entry.
    std::erase(waiting_, pushed);
}

ConnectionPermit::~ConnectionPermit() {
    if (permits_) permits_->available_.fetch_add(1);
}

std::shared_ptr<ConnectionPermits> ConnectionPermits::create(std::size_t count) {
    return std::shared_ptr<ConnectionPermits>(new ConnectionPermits(count));
}

std::optional<ConnectionPermit> ConnectionPermits::try_take() {
    std::size_t now = available_.load();
    while (now > 0)
        if (available_.compare_exchange_weak(now, now - 1)) return ConnectionPermit(shared_from_this());
    return std::nullopt;
}

bool token_equals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // Every byte is compared even after a mismatch, so the time does not show where two tokens of
    // equal length differ; volatile keeps the loop from being cut short.
    volatile unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        difference = difference | static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

// The parts are moved out of the action only after all checks have passed. An unknown model keeps
// the catalog's own error, while the other refusals share one.
RequestCheck check_request(Action action, const EngineCatalog& catalog) {
    if (auto* embed = std::get_if<EmbedAction>(&action)) {
        auto model = catalog.find(embed->model);
        if (!model) return RequestRefused{std::move(model.error())};
        if (!catalog.is_embedding(**model) || !embed_inputs_valid(embed->inputs))
            return RequestRefused{AiError::parse()};
        if (!client_name_valid(embed->client)) return RequestRefused{AiError::parse()};
        return RequestQueued{std::move(embed->client), std::move(embed->model),
                             EmbedWork{std::move(embed->inputs)}};
    }
    auto& generate = std::get<GenerateAction>(action);
    auto model = catalog.find(generate.model);
    if (!model) return RequestRefused{std::move(model.error())};
    if (catalog.is_embedding(**model) || generate.request.max_tokens == 0 ||
        generate.request.max_tokens > generate_tokens_max ||
        prompt_bytes(generate.request) > prompt_bytes_max)
        return RequestRefused{AiError::parse()};
    if (!client_name_valid(generate.client)) return RequestRefused{AiError::parse()};
    return RequestQueued{
        std::move(generate.client), std::move(generate.model),
        GenerateWork{std::move(generate.request), std::move(generate.schema), generate.stream}};
}

Task<void> runtime_connection(asio::ip::tcp::socket socket, AwaitingConnections::Place place,
                              std::shared_ptr<ConnectionPermits> permits,
                              std::shared_ptr<const Registration> registration, JobSender jobs,
                              std::shared_ptr<const EngineCatalog> catalog, ConnectionTimings timings) {
    std::optional<ConnectionPermit> permit;
    try {
        co_await serve(socket, place, *permits, permit, *registration, jobs, *catalog, timings);
    } catch (const std::exception&) {
        // A failing connection ends alone; the service goes on.
    }
    // Needed here for the case where serve threw before leaving the place itself.
    place.leave();
    std::error_code ignored;
    socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
    // Given back last, so a new connection cannot take the permit while this socket is still open.
    permit.reset();
}

}  // namespace brund::ai
