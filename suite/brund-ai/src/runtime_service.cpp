/*
 * Runs the local AI runtime as a process, from the command line to the accept loop. The main
 * function starts an executor and blocks on runtime_serve, which puts the accept loop on a strand.
 * That loop takes the instance lock, listens on loopback, publishes a registration with port and
 * token, and starts the inference worker. From then on it hands each accepted socket to a
 * connection task, which shares the job queue, the registration and the catalog. It ends on a
 * signal, when the worker ends, or on an accept error it cannot pass over.
 */
#include "brund-ai/runtime_service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/signal_set.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <csignal>
#include <cstdio>
#include <thread>

#include "brund-ai/engine_owner.h"
#include "brund-ai/error.h"
#include "brund-ai/local_catalog.h"
#include "brund-ai/local_connection.h"
#include "brund-ai/local_frames.h"
#include "brund-support/io_error.h"
#include "brund-support/runtime.h"
#include "brund-support/try.h"
#include "brund-support/unique_fd.h"
#include "brund-support/uuid.h"

namespace brund::ai {

namespace fs = std::filesystem;

namespace {

// A UUID's 36 characters become 32 hexadecimal digits once the four hyphens are gone.
std::string simple_uuid() {
    std::string uuid = new_uuid_v4();
    std::erase(uuid, '-');
    return uuid;
}

// How the worker task ended, for the accept loop.
struct WorkerEnd {
    std::mutex mutex;
    bool ended = false;
    bool failed = false;
    std::shared_ptr<Notifier> wake;
};

// Holds the shared engine in its own frame, because inference_worker takes a plain reference that
// must stay valid until it returns.
Task<void> worker_task(std::shared_ptr<InferenceEngine> engine, JobReceiver jobs, WorkerTimings timings) {
    co_await inference_worker(*engine, std::move(jobs), timings);
}

Task<std::expected<void, AiError>> registration_write(fs::path dir, Registration registration) {
    auto job = [dir = std::move(dir), registration = std::move(registration)] {
        return registration_write_blocking(dir, registration);
    };
    auto written = co_await spawn_blocking(std::move(job));
    if (!written) co_return std::unexpected(AiError::io("background task failed"));
    co_return std::move(*written);
}

// Port 0 lets the system choose a free port, which the caller reads back from the bound socket.
// Each step runs only if the ones before it succeeded, so the first error is the one reported.
std::expected<asio::ip::tcp::acceptor, AiError> listen_loopback(const asio::any_io_executor& executor) {
    asio::ip::tcp::acceptor acceptor(executor);
    const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
    std::error_code error;
    acceptor.open(endpoint.protocol(), error);
    if (!error) acceptor.set_option(asio::socket_base::reuse_address(true), error);
    if (!error) acceptor.bind(endpoint, error);
    if (!error) acceptor.listen(128, error);
    if (error) return std::unexpected(socket_error(error));
    return acceptor;
}

// Checks the flag before waiting and after every wake. A worker that ended before this call is
// therefore seen at once.
Task<void> wait_worker_end(std::shared_ptr<WorkerEnd> end) {
    for (;;) {
        {
            std::lock_guard lock(end->mutex);
            if (end->ended) co_return;
        }
        co_await end->wake->wait();
    }
}

struct Accepted {
    std::error_code error;
    std::optional<asio::ip::tcp::socket> socket;
};

// Every accepted socket gets a strand of its own, so connections can run in parallel while the
// handlers of one connection do not overlap. The acceptor is held by reference and must outlive
// the call.
Task<Accepted> accept_one(asio::ip::tcp::acceptor& acceptor, asio::any_io_executor base) {
    Accepted accepted;
    auto socket = co_await acceptor.async_accept(asio::make_strand(base),
                                                 asio::redirect_error(asio::use_awaitable, accepted.error));
    if (!accepted.error) accepted.socket.emplace(std::move(socket));
    co_return accepted;
}

// At a clean end, while the lock is still held (so no successor can have
// written anything yet): runtime.json if it is still this start's, and the
// lock file if it is still the one locked. Failures leave the files, which
// readers take for stale anyway.
void registration_remove(const fs::path& instance, const Registration& registration, const LockFile& lock) {
    const fs::path file = instance / "runtime.json";
    // Both the process number and the token must match, since a process number can be used again
    // by a later process.
    if (auto current = read_runtime_registration(file);
        current && current->pid == registration.pid && current->token == registration.token)
        ::unlink(file.c_str());
    const fs::path lock_path = instance / "runtime.oslock";
    struct stat locked {};
    struct stat named {};
    // Compares the device and inode of the open lock file with those of the file now at that path.
    // If the file was replaced, the path names another inode and is left alone.
    if (::fstat(lock.fd(), &locked) == 0 && ::lstat(lock_path.c_str(), &named) == 0 &&
        locked.st_dev == named.st_dev && locked.st_ino == named.st_ino)
        ::unlink(lock_path.c_str());
}

bool is_absolute_path(const fs::path& path) {
    return !path.empty() && path.native().front() == '/';
}

}  // namespace

std::expected<void, AiError> private_dir_create(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return std::unexpected(ai_errno_error(error.value()));
    // Only a folder of this user's own, not one reached through a link.
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // The owner check and the mode change both go through the open descriptor, so they act on the
    // same folder even if the path is changed in between.
    struct stat meta {};
    if (!fd || ::fstat(fd.get(), &meta) != 0) return std::unexpected(ai_errno_error(errno));
    if (meta.st_uid != ::geteuid()) return std::unexpected(ai_errno_error(EPERM));
    // An existing folder is narrowed to its owner as well, whatever mode it had before.
    if (::fchmod(fd.get(), 0700) != 0) return std::unexpected(ai_errno_error(errno));
    return {};
}

// Two failures are kept apart: the outer result says the lock file could not be used, while an
// empty inner one says another process holds the lock. The returned LockFile must be kept for as
// long as the instance runs.
std::expected<LockFile, AiError> runtime_lock_take(const fs::path& instance_dir) {
    auto lock = LockFile::try_acquire(instance_dir / "runtime.oslock", {.access = FileAccess::OwnerOnly});
    if (!lock) return std::unexpected(AiError::io(lock.error().display_text()));
    if (!*lock)
        return std::unexpected(AiError::backend_unavailable("A compatible runtime is already running."));
    return std::move(**lock);
}

// Two UUIDs in a row give a token of 64 hexadecimal digits.
std::string new_runtime_token() {
    return simple_uuid() + simple_uuid();
}

// Writes the whole text to a new file and renames it to runtime.json. A reader sees either the
// previous registration or the complete new one, never part of it.
std::expected<void, AiError> registration_write_blocking(const fs::path& instance_dir,
                                                         const Registration& registration) {
    const fs::path part = instance_dir / (new_uuid_v4() + ".json");
    UniqueFd fd(::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd) return std::unexpected(ai_errno_error(errno));
    // Narrowed to the owner before the body is written, because the body holds the token.
    if (::fchmod(fd.get(), 0600) != 0) return std::unexpected(ai_errno_error(errno));
    const std::string body = write_registration(registration);
    std::string_view rest = body;
    while (!rest.empty()) {
        const ssize_t n = ::write(fd.get(), rest.data(), rest.size());
        // A signal can interrupt the write before any byte is taken, which is no failure. A short
        // write is handled below, where only the bytes taken are removed and the loop goes on with
        // the rest.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::unexpected(n < 0 ? ai_errno_error(errno) : AiError::io("write zero"));
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    // The data is flushed before the rename, so that the final name does not come to stand for
    // contents that have not reached the disk.
    if (::fsync(fd.get()) != 0) return std::unexpected(ai_errno_error(errno));
    if (::close(fd.release()) != 0) return std::unexpected(ai_errno_error(errno));
    if (::rename(part.c_str(), (instance_dir / "runtime.json").c_str()) != 0)
        return std::unexpected(ai_errno_error(errno));
    return {};
}

std::string runtime_version_line() {
    // The commit is the middle of "llama-<commit>-<arch>-cpu".
    std::string_view id = engine_build_id();
    id.remove_prefix(id.find('-') + 1);
    // For "llama-abc123-x86_64-cpu" the line above leaves "abc123-x86_64-cpu", and this one cuts
    // it at the next hyphen to "abc123".
    id = id.substr(0, id.find('-'));
    return std::string(local_ai_protocol_version) + " llama.cpp " + std::string(id) + "\n";
}

namespace {

// The accept loop's coroutine runs on a strand; `base` is the runtime's own
// executor, from which the worker and each connection get strands of their own.
Task<std::expected<void, AiError>> serve_on(asio::any_io_executor base, Env env, RuntimeConfig config) {
    if (!is_absolute_path(config.root) || !is_absolute_path(config.engine))
        co_return std::unexpected(AiError::bad_url());
    const fs::path instance = runtime_dir(config.root);
    if (auto made = private_dir_create(instance); !made) co_return std::unexpected(std::move(made.error()));
    // Taken before the port is opened and the registration written, so a second start for the same
    // folder ends here without touching the first one's files. It stays in this frame until the
    // loop returns.
    auto lock = runtime_lock_take(instance);
    if (!lock) co_return std::unexpected(std::move(lock.error()));
    const auto executor = co_await asio::this_coro::executor;
    auto acceptor = listen_loopback(executor);
    if (!acceptor) co_return std::unexpected(std::move(acceptor.error()));
    std::error_code error;
    const auto bound = acceptor->local_endpoint(error);
    if (error) co_return std::unexpected(socket_error(error));

    // Caught from before the registration is there for anyone to see.
    asio::signal_set stop_signals(executor, SIGTERM, SIGINT);
    auto registration = std::make_shared<Registration>();
    registration->pid = static_cast<std::uint32_t>(::getpid());
    registration->port = bound.port();
    registration->token = new_runtime_token();
    registration->version = std::string(local_ai_protocol_version);
    registration->engine = std::string(engine_build_id());
    // Written once the socket is listening, so a client that reads the port can connect at once;
    // the system holds its connection until the loop below accepts it.
    auto written = co_await registration_write(instance, *registration);
    if (!written) co_return std::unexpected(std::move(written.error()));
    std::shared_ptr<const Registration> shared_registration = registration;

    const auto worker_strand = asio::make_strand(base);
    auto queue = JobQueue::create(job_queue_capacity);
    // The configuration can supply its own engine factory; the llama engine is the default.
    std::shared_ptr<InferenceEngine> engine =
        config.make_engine ? config.make_engine(env, config) : make_llama_engine(env, config);
    auto worker_end = std::make_shared<WorkerEnd>();
    worker_end->wake = Notifier::create();
    // The completion handler runs for a normal return and for an exception alike. It records the
    // end first and wakes the loop afterwards, so wait_worker_end finds the flag set.
    asio::co_spawn(worker_strand, worker_task(engine, std::move(queue.receiver), config.worker),
                   [worker_end](std::exception_ptr failure) {
                       {
                           std::lock_guard lock(worker_end->mutex);
                           worker_end->ended = true;
                           worker_end->failed = static_cast<bool>(failure);
                       }
                       worker_end->wake->notify();
                   });
    auto permits = ConnectionPermits::create(config.connection_limits.served);
    auto awaiting = AwaitingConnections::create(config.connection_limits.awaiting);
    auto catalog = std::make_shared<const EngineCatalog>(config.catalog);

    for (;;) {
        // The order of the arguments fixes the index tested below: 0 is a connection, 1 the
        // worker's end and 2 a signal.
        auto next = co_await race(accept_one(*acceptor, base), wait_worker_end(worker_end),
                                  stop_signals.async_wait(asio::use_awaitable));
        if (next.index() == 2) {
            // Ended from outside: the engine owner ends its engine as the
            // process and its lifeline go.
            registration_remove(instance, *shared_registration, *lock);
            co_return std::expected<void, AiError>{};
        }
        if (next.index() == 1) {
            // This frame keeps queue.sender, so the queue cannot close while the loop runs. A
            // worker that returns normally has therefore been idle for its full limit, and the
            // runtime ends with success.
            std::lock_guard end_lock(worker_end->mutex);
            if (worker_end->failed)
                co_return std::unexpected(AiError::backend_unavailable("The inference worker stopped."));
            registration_remove(instance, *shared_registration, *lock);
            co_return std::expected<void, AiError>{};
        }
        Accepted accepted = std::move(std::get<0>(next));
        // These errors concern a single attempt or a client that gave up early, so the listener
        // goes on. Any other accept error ends the runtime.
        if (accepted.error == asio::error::would_block || accepted.error == asio::error::try_again ||
            accepted.error == asio::error::connection_aborted)
            continue;
        if (accepted.error) co_return std::unexpected(socket_error(accepted.error));
        const auto connection_executor = accepted.socket->get_executor();
        // The connection starts on its socket's own strand and is not awaited here, so a slow
        // client does not hold up the next accept. It gets a copy of the job sender.
        asio::co_spawn(connection_executor,
                       runtime_connection(std::move(*accepted.socket), awaiting->admit(), permits,
                                          shared_registration, queue.sender, catalog, config.connection),
                       asio::detached);
    }
}

}  // namespace

// The I/O pool can have several threads, so the accept loop is put on a strand to keep its
// acceptor and signal handling from running at the same time. The plain executor is passed along
// for the other strands.
Task<std::expected<void, AiError>> runtime_serve(Env env, RuntimeConfig config) {
    const auto base = co_await asio::this_coro::executor;
    co_return co_await asio::co_spawn(asio::make_strand(base),
                                      serve_on(base, std::move(env), std::move(config)), asio::use_awaitable);
}

int runtime_main(const Env& env, const std::vector<std::string>& arguments,
                 const std::function<void(RuntimeConfig&)>& adjust) {
    const auto usage = [] {
        std::fputs(runtime_usage_text.data(), stderr);
        return 1;
    };
    if (arguments.empty()) return usage();
    const std::string& mode = arguments[0];
    if (mode == "--help") {
        std::fputs(runtime_usage_text.data(), stdout);
        std::fflush(stdout);
        return 0;
    }
    if (mode == "--version") {
        std::fputs(runtime_version_line().c_str(), stdout);
        std::fflush(stdout);
        return 0;
    }
    if (mode == "--engine-owner") {
        // The engine's path is required; everything after it goes to the engine unchanged.
        // "--engine-owner /e a b" gives the program "/e" with the arguments "a" and "b".
        if (arguments.size() < 2) return 2;
        run_engine_owner(env, arguments[1], std::vector<std::string>(arguments.begin() + 2, arguments.end()));
    }
    // Serving takes exactly four arguments in a fixed order: --root, a folder, --engine and a
    // path.
    if (mode != "--root" || arguments.size() != 4 || arguments[2] != "--engine") return usage();
    // Without this, writing to a connection the client has closed could kill the process; ignored,
    // the write fails with EPIPE instead.
    std::signal(SIGPIPE, SIG_IGN);
    RuntimeConfig config;
    config.root = arguments[1];
    config.engine = arguments[3];
    // Runs after the paths are set, so the caller's hook can change any part of the configuration,
    // including those paths.
    if (adjust) adjust(config);
    // hardware_concurrency may return 0 when the number is unknown, and the pool needs at least
    // one thread.
    const std::size_t processors = std::max(1u, std::thread::hardware_concurrency());
    auto runtime = Runtime::start(env, {.io_threads = processors, .blocking_threads = 4});
    if (!runtime) {
        std::fprintf(stderr, "Failed building the Runtime: %s\n", runtime.error().message().c_str());
        // Flushed by hand because _Exit need not flush open streams. It also runs no destructors.
        std::fflush(stderr);
        std::_Exit(101);
    }
    auto served = (*runtime)->block_on(runtime_serve(env, std::move(config)));
    if (!served) {
        std::fputs((served.error().message() + "\n").c_str(), stderr);
        std::fflush(stderr);
        // Connection tasks and the worker are not waited for; an engine
        // owner sees its lifeline close and ends its engine.
        std::_Exit(1);
    }
    (*runtime)->shutdown();
    return 0;
}

}  // namespace brund::ai
