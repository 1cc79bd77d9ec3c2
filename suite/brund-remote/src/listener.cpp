#include "brund-remote/listener.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/dispatch.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "brund-remote/local_network.h"
#include "brund-support/unique_fd.h"

namespace brund::remote {

// What the accept task and the release share. The acceptor and the timer
// are touched only on the strand; the open connections under `mutex`.
struct ListenerShared {
    ListenerShared(Env e, asio::strand<asio::any_io_executor> s, asio::ip::tcp::acceptor a)
        : env(std::move(e)), strand(std::move(s)), acceptor(std::move(a)), pause(strand) {}

    Env env;
    asio::strand<asio::any_io_executor> strand;
    asio::ip::tcp::acceptor acceptor;
    asio::steady_timer pause;
    std::atomic<bool> stopping{false};
    std::atomic<std::size_t> free_permits{listener_connection_limit};

    std::mutex mutex;
    bool stopped = false;                           // GUARDED_BY(mutex)
    std::uint64_t next_connection = 0;              // GUARDED_BY(mutex)
    std::map<std::uint64_t, UniqueFd> connections;  // GUARDED_BY(mutex)
};

namespace {

std::error_code last_error() {
    return {errno, std::system_category()};
}

// Gives its permit back when the connection task lets it go.
struct Permit {
    explicit Permit(std::shared_ptr<ListenerShared> s) : shared(std::move(s)) {}
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    std::shared_ptr<ListenerShared> shared;
    ~Permit() { shared->free_permits.fetch_add(1); }
};

// The per-address place of one connection, and a second descriptor of its
// socket through which the release ends it from any thread.
struct Slot {
    Slot(ConnectionSlot s, std::shared_ptr<ListenerShared> l) : slot(std::move(s)), shared(std::move(l)) {}
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ConnectionSlot slot;
    std::shared_ptr<ListenerShared> shared;
    std::uint64_t id = 0;
    ~Slot() {
        peer_connection_slot_release(slot);
        std::lock_guard lock(shared->mutex);
        shared->connections.erase(id);
    }
};

bool take_permit(ListenerShared& shared) {
    std::size_t free = shared.free_permits.load();
    while (free > 0) {
        if (shared.free_permits.compare_exchange_weak(free, free - 1)) return true;
    }
    return false;
}

bool count_peer(PeerCounts& counts, const asio::ip::address& address) {
    std::lock_guard lock(counts.mutex);
    std::size_t& count = counts.counts[address];
    if (count >= listener_per_address_limit) return false;
    ++count;
    return true;
}

std::expected<asio::ip::tcp::acceptor, std::error_code> bind_plain(const asio::any_io_executor& executor,
                                                                   const asio::ip::tcp::endpoint& address) {
    const int family = address.address().is_v6() ? AF_INET6 : AF_INET;
    UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return std::unexpected(last_error());
    const int one = 1;
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0)
        return std::unexpected(last_error());
    if (::bind(fd.get(), address.data(), static_cast<socklen_t>(address.size())) != 0) {
        return std::unexpected(last_error());
    }
    if (::listen(fd.get(), 128) != 0) return std::unexpected(last_error());
    asio::ip::tcp::acceptor acceptor(executor);
    std::error_code error;
    acceptor.assign(address.protocol(), fd.get(), error);
    if (error) return std::unexpected(error);
    fd.release();
    return acceptor;
}

Task<void> listener_accept_loop(std::shared_ptr<ListenerShared> shared, asio::any_io_executor sessions,
                                std::shared_ptr<CompanionHost> host,
                                std::shared_ptr<const SessionEnd> on_end) {
    auto counts = std::make_shared<PeerCounts>();
    while (!shared->stopping.load()) {
        asio::ip::tcp::socket socket(sessions);
        std::error_code error;
        co_await shared->acceptor.async_accept(socket, asio::redirect_error(asio::use_awaitable, error));
        if (shared->stopping.load()) break;
        if (error) {
            shared->env.log({LogLevel::Warn,
                             fmt::format("companion listener accept failed: {}", error.message()), "", ""});
            shared->pause.expires_after(std::chrono::milliseconds(200));
            co_await shared->pause.async_wait(asio::redirect_error(asio::use_awaitable, error));
            continue;
        }
        const auto peer = socket.remote_endpoint(error);
        if (error) continue;
        // Refused peers are closed without a word and without a log line.
        if (!peer_admitted(peer.address())) continue;
        if (!take_permit(*shared)) continue;
        auto permit = std::make_shared<Permit>(shared);
        if (!count_peer(*counts, peer.address())) continue;
        auto slot = std::make_shared<Slot>(ConnectionSlot{peer, counts}, shared);
        {
            std::lock_guard lock(shared->mutex);
            if (shared->stopped) continue;
            slot->id = ++shared->next_connection;
            shared->connections.emplace(slot->id,
                                        UniqueFd(::fcntl(socket.native_handle(), F_DUPFD_CLOEXEC, 0)));
        }
        asio::co_spawn(
            sessions,
            connection_task(shared->env, std::move(socket), host, on_end, std::move(permit), std::move(slot)),
            asio::detached);
    }
}

}  // namespace

std::string ListenerError::message() const {
    if (kind == Kind::Bind) return fmt::format("could not open the port: {}", text);
    return fmt::format("local network discovery: {}", text);
}

void peer_connection_slot_release(const ConnectionSlot& slot) {
    if (!slot.counts) return;
    std::lock_guard lock(slot.counts->mutex);
    const auto found = slot.counts->counts.find(slot.peer.address());
    if (found == slot.counts->counts.end()) return;
    if (--found->second == 0) slot.counts->counts.erase(found);
}

bool peer_admitted(const asio::ip::address& address) {
    return peer_is_local_address(address) || peer_v6_on_local_subnet(address);
}

std::expected<asio::ip::tcp::acceptor, std::error_code> bind_dual_stack_listener(
    const asio::any_io_executor& executor, std::uint16_t port) {
    UniqueFd fd(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return std::unexpected(last_error());
    const int zero = 0;
    const int one = 1;
    if (::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero) != 0) {
        return std::unexpected(last_error());
    }
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0)
        return std::unexpected(last_error());
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_port = htons(port);
    any.sin6_addr = in6addr_any;
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
        return std::unexpected(last_error());
    }
    if (::listen(fd.get(), 1024) != 0) return std::unexpected(last_error());
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0)
        return std::unexpected(last_error());
    asio::ip::tcp::acceptor acceptor(executor);
    std::error_code error;
    acceptor.assign(asio::ip::tcp::v6(), fd.get(), error);
    if (error) return std::unexpected(error);
    fd.release();
    return acceptor;
}

ListenerHandle& ListenerHandle::operator=(ListenerHandle&& other) noexcept {
    if (this != &other) {
        release();
        advertisement_ = std::move(other.advertisement_);
        local_address_ = other.local_address_;
        accept_task_ = std::move(other.accept_task_);
    }
    return *this;
}

std::size_t ListenerHandle::connections_open() const {
    if (!accept_task_) return 0;
    std::lock_guard lock(accept_task_->mutex);
    return accept_task_->connections.size();
}

void ListenerHandle::release() {
    if (auto shared = std::move(accept_task_)) {
        shared->stopping.store(true);
        asio::dispatch(shared->strand, [shared] {
            std::error_code ignored;
            shared->acceptor.close(ignored);
            shared->pause.cancel();
        });
        // Ends every open connection: its session sees the stream close.
        std::lock_guard lock(shared->mutex);
        shared->stopped = true;
        for (auto& [id, fd] : shared->connections) ::shutdown(fd.get(), SHUT_RDWR);
    }
    advertisement_.reset();
}

Task<std::expected<ListenerHandle, ListenerError>> listener_bind(
    Env env, asio::ip::tcp::endpoint address, std::shared_ptr<CompanionHost> host,
    std::shared_ptr<const SessionEnd> on_session_end, bool advertise, MdnsResponderStart responder) {
    const auto executor = co_await asio::this_coro::executor;
    std::optional<asio::ip::tcp::acceptor> acceptor;
    if (address.address() == asio::ip::address(asio::ip::address_v4::any())) {
        auto dual = bind_dual_stack_listener(executor, address.port());
        if (dual) {
            acceptor.emplace(std::move(*dual));
        } else {
            env.log({LogLevel::Info,
                     fmt::format("companion listener: no IPv6 ({}), IPv4 only", dual.error().message()), "",
                     ""});
        }
    }
    if (!acceptor) {
        auto plain = bind_plain(executor, address);
        if (!plain)
            co_return std::unexpected(ListenerError{ListenerError::Kind::Bind, plain.error().message()});
        acceptor.emplace(std::move(*plain));
    }
    std::error_code error;
    const auto local = acceptor->local_endpoint(error);
    if (error) co_return std::unexpected(ListenerError{ListenerError::Kind::Bind, error.message()});

    ListenerHandle handle;
    handle.local_address_ = local;
    if (advertise) {
        auto advertisement = remote_mdns_advertise(host->own_app(), local.port(), responder);
        if (!advertisement) {
            co_return std::unexpected(
                ListenerError{ListenerError::Kind::Discovery, std::move(advertisement).error()});
        }
        handle.advertisement_.emplace(std::move(*advertisement));
    }
    auto strand = asio::make_strand(executor);
    auto shared = std::make_shared<ListenerShared>(env, strand, std::move(*acceptor));
    handle.accept_task_ = shared;
    asio::co_spawn(strand, listener_accept_loop(shared, executor, std::move(host), std::move(on_session_end)),
                   asio::detached);
    co_return handle;
}

}  // namespace brund::remote
