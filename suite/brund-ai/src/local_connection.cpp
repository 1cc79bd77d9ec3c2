/*
 * Connects to a per-user local AI runtime over loopback TCP and starts one when none is alive.
 * connect_or_start drives it: it prepares a private folder, takes the startup lock, then tries
 * runtime.oslock to learn whether a runtime lives. A held lock leads through the trusted
 * registration to a ping; a free one leads to installing both programs, spawning the runtime and
 * polling runtime.json until it registers and answers. Either way the caller gets a fresh socket
 * plus the registration's token. Both locks and the registration sit in one folder named by
 * protocol version and engine build.
 */
#include "brund-ai/local_connection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <asio/connect.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "brund-ai/error.h"
#include "brund-ai/local_frames.h"
#include "brund-ai/runtime_install.h"
#include "brund-support/io_error.h"
#include "brund-support/lock_file.h"
#include "brund-support/runtime.h"
#include "brund-support/unique_fd.h"
#include "regular_file.h"

namespace brund::ai {

namespace fs = std::filesystem;
using asio::ip::tcp;
using Steady = std::chrono::steady_clock;

namespace {

constexpr std::string_view incompatible_text = "Incompatible local AI runtime.";
constexpr std::string_view missing_text =
    "The bundled local AI runtime is missing. Rebuild or reinstall the application.";
constexpr std::string_view unresponsive_text =
    "The local AI runtime is starting or is unresponsive. Try again shortly.";
constexpr std::string_view could_not_start_text = "The local AI runtime could not start.";
constexpr std::string_view foreign_folder_text = "The local AI runtime folder does not belong to this user.";
// Larger registrations are refused, which bounds what read_registration_fd holds in memory.
constexpr std::size_t max_registration_bytes = 4096;

// Version and engine build must match exactly. Port 0 is refused because nothing can be reached on
// it.
bool compatible(const Registration& registration) {
    return registration.version == local_ai_protocol_version && registration.engine == engine_build_id() &&
           registration.port != 0;
}

// This user's own: owned by the user and writable by nobody else.
bool owned_privately(const struct stat& meta) {
    // Modes 0700 and 0644 pass; 0664 fails on its group write bit.
    return meta.st_uid == ::geteuid() && (meta.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The runtime folder, made when missing, then opened without following a
// link: it must be this user's own folder, whose mode is then set to 0700.
std::expected<void, AiError> ensure_private_dir(const fs::path& folder) {
    std::error_code error;
    // A folder that is already there counts as success here, so the checks of owner and type have
    // to follow.
    fs::create_directories(folder, error);
    if (error) return std::unexpected(AiError::io(IoError::from_error_code(error).display_text()));
    // The owner check and the mode change work on this descriptor, not on the path, so both
    // concern the same folder even if the path is renamed in between.
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat meta {};
    // With these open flags, a link or a plain file at the path fails with one of these two codes,
    // so they are reported as a folder that is not the user's rather than as an I/O error.
    if (!fd && (errno == ELOOP || errno == ENOTDIR))
        return std::unexpected(AiError::backend_unavailable(std::string(foreign_folder_text)));
    if (!fd || ::fstat(fd.get(), &meta) != 0)
        return std::unexpected(AiError::io(IoError::from_errno(errno).display_text()));
    if (!S_ISDIR(meta.st_mode) || meta.st_uid != ::geteuid())
        return std::unexpected(AiError::backend_unavailable(std::string(foreign_folder_text)));
    if (::fchmod(fd.get(), 0700) != 0)
        return std::unexpected(AiError::io(IoError::from_errno(errno).display_text()));
    return {};
}

// A regular file of this user's own, opened without following a link (nor
// waiting on a planted pipe), with its status.
struct OwnFile {
    UniqueFd fd;
    struct stat meta {};
};
std::optional<OwnFile> open_own_file(const fs::path& path) {
    OwnFile file;
    file.fd = UniqueFd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    // The status comes from the open descriptor, so the checks describe the very file that callers
    // go on to use.
    if (!file.fd || ::fstat(file.fd.get(), &file.meta) != 0) return std::nullopt;
    if (!S_ISREG(file.meta.st_mode) || !owned_privately(file.meta)) return std::nullopt;
    return file;
}

// Whether `pid` runs with this user's effective user id.
bool runs_as_this_user(std::uint32_t pid) {
    // A process that has ended has no status file: the stream fails to open, the loop body does
    // not run and the answer is false.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Uid:", 0) != 0) continue;
        // The line lists the real id first and the effective id second. For "Uid: 1000 1001 1001
        // 1001", skipping the four characters of "Uid:" leaves 1000 as real and 1001 as effective,
        // and only 1001 is compared.
        std::istringstream fields(line.substr(4));
        long long real = -1, effective = -1;
        if (!(fields >> real >> effective)) return false;
        return effective == static_cast<long long>(::geteuid());
    }
    return false;
}

// Reads from the descriptor's current position to the end, then parses. A read error, oversized
// content and unparsable text all give nullopt, so callers cannot tell them apart. The descriptor
// stays the caller's.
std::optional<Registration> read_registration_fd(int fd) {
    std::string bytes;
    char buffer[1024];
    // At exactly 4096 bytes the loop runs once more: a read of 0 accepts the file, while one more
    // byte takes the size past the limit and the check below refuses it. The last read can
    // overshoot by one buffer, so at most 5120 bytes are held.
    while (bytes.size() <= max_registration_bytes) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal came before any data did, so nothing is lost by reading again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    if (bytes.size() > max_registration_bytes) return std::nullopt;
    auto registration = read_registration(bytes);
    if (!registration) return std::nullopt;
    return std::move(*registration);
}

// Seconds since the epoch at which `pid` started, from its start in clock
// ticks after boot; none when it cannot be told.
std::optional<std::int64_t> process_start_seconds(std::uint32_t pid) {
    std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
    // The command name stands in parentheses and may itself hold spaces or parentheses, so
    // counting fields starts after the last ")".
    const std::size_t paren = stat.rfind(')');
    if (paren == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(paren + 1));
    std::string field;
    // Field 3 (state) follows the command name; the start time is field 22.
    for (int i = 3; i <= 22; ++i)
        if (!(fields >> field)) return std::nullopt;
    const long long ticks = std::atoll(field.c_str());
    std::ifstream boot_file("/proc/stat");
    std::string line;
    long long boot = -1;
    while (std::getline(boot_file, line))
        if (line.rfind("btime ", 0) == 0) boot = std::atoll(line.c_str() + 6);
    const long per_second = ::sysconf(_SC_CLK_TCK);
    if (boot < 0 || per_second <= 0) return std::nullopt;
    // With boot at 1700000000, 100 ticks per second and 12345 ticks, this is 1700000000 + 123 =
    // 1700000123; the fraction is cut off.
    return boot + ticks / per_second;
}

// The registration, when the living holder of runtime.oslock wrote it: the
// holder is the process it names and runs as this user, and the file,
// this user's own, is newer than that process (a pid used again by a later
// process proves nothing).
std::optional<Registration> trusted_registration(const fs::path& folder) {
    // The holder comes from the kernel's lock table, so a runtime.json left behind by an ended
    // runtime is not believed merely because it exists.
    const auto holder = lock_holder_pid(folder / "runtime.oslock");
    if (!holder || !runs_as_this_user(*holder)) return std::nullopt;
    auto file = open_own_file(folder / "runtime.json");
    if (!file) return std::nullopt;
    auto registration = read_registration_fd(file->fd.get());
    if (!registration || registration->pid != *holder) return std::nullopt;
    // For a process started at second 1000, a file time of 999 still passes, since 999 + 1 is not
    // below 1000, while 998 is refused.
    const auto started = process_start_seconds(*holder);
    // The boot time has whole seconds: allow one.
    if (!started || file->meta.st_mtim.tv_sec + 1 < *started) return std::nullopt;
    return registration;
}

Task<std::expected<tcp::socket, AiError>> open_loopback(std::uint16_t port) {
    tcp::socket socket(co_await asio::this_coro::executor);
    std::error_code error;
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
    co_await socket.async_connect(endpoint, asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return std::unexpected(socket_error(error));
    co_return std::move(socket);
}

// Sends the token with a ping and accepts only a ReadyReply with the same version and engine. The
// registration file merely claims these values; the reply shows what is really listening. The ping
// has a connection to itself, and the caller gets a second one on which nothing has been sent.
Task<std::expected<tcp::socket, AiError>> ping_exchange(Registration registration) {
    auto first = co_await open_loopback(registration.port);
    if (!first) co_return std::unexpected(std::move(first.error()));
    Envelope ping;
    ping.token = registration.token;
    ping.action = PingAction{};
    auto written = co_await write_frame(*first, ping);
    if (!written) co_return std::unexpected(std::move(written.error()));
    auto reply = co_await read_frame(*first);
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    const auto* ready = std::get_if<ReadyReply>(&*reply);
    if (ready == nullptr || ready->version != local_ai_protocol_version || ready->engine != engine_build_id())
        co_return std::unexpected(AiError::backend_unavailable(std::string(incompatible_text)));
    auto second = co_await open_loopback(registration.port);
    // The ping's connection closes as this frame ends, after the second opened.
    co_return second;
}

// A started runtime lives on: whoever drops this gives the process up
// instead of killing it.
struct StartedRuntime {
    Child child;
    explicit StartedRuntime(Child c) : child(std::move(c)) {}
    // Declaring a destructor suppresses the implicit move constructor, and reap_runtime takes this
    // type by value, so the move has to be spelled out.
    StartedRuntime(StartedRuntime&&) = default;
    ~StartedRuntime() {
        if (child.pid() > 0) child.detach();
    }
};

// Polls once a second so that an ended runtime does not remain a zombie while this process lives
// on. It owns the runtime by value because it runs detached from its starter; if this coroutine is
// destroyed early, the destructor detaches the process. A failed wait also ends the loop.
Task<void> reap_runtime(StartedRuntime runtime) {
    for (;;) {
        auto status = runtime.child.try_wait();
        if (!status || *status) co_return;
        co_await brund::sleep_for(std::chrono::seconds(1));
    }
}

Task<std::expected<RuntimeConnection, AiError>> connect_registered(Registration registration,
                                                                   std::chrono::milliseconds limit) {
    // The probe gets a copy, because the token is still needed for the result.
    auto stream = co_await probe_runtime(registration, limit);
    if (!stream) co_return std::unexpected(std::move(stream.error()));
    co_return RuntimeConnection{std::move(*stream), std::move(registration.token)};
}

// Reads runtime.json until the started runtime registers and answers, it
// ends, or the deadline passes (nullopt). Only a registration naming the
// started process is tried: being our unreaped child, its pid is its own.
Task<std::expected<std::optional<RuntimeConnection>, AiError>> await_registration(
    fs::path folder, Child& child, LocalRuntimeTimings timings) {
    const auto deadline = Steady::now() + timings.start_wait;
    for (;;) {
        // Each round goes registration, exit status, deadline. A start_wait of zero therefore
        // still gives one attempt, and a runtime that answers is returned even if the deadline has
        // just passed.
        auto registration = read_runtime_registration(folder / "runtime.json");
        if (registration && registration->pid == static_cast<std::uint32_t>(child.pid())) {
            // The ping may use no more than the time left: with a probe limit of 2000 ms and 300
            // ms left it gets 300 ms. A zero or negative rest is raised to 1 ms.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now());
            auto connection = co_await connect_registered(
                std::move(*registration),
                std::max(std::chrono::milliseconds(1), std::min(timings.probe, left)));
            // A failed probe is not final. The loop goes on while the process runs and time
            // remains.
            if (connection) co_return std::optional<RuntimeConnection>(std::move(*connection));
        }
        auto status = child.try_wait();
        if (!status) co_return std::unexpected(ai_io_error(status.error()));
        // An exit status means the runtime ended before it could be reached, so further waiting is
        // pointless.
        if (*status)
            co_return std::unexpected(AiError::backend_unavailable(std::string(could_not_start_text)));
        const auto now = Steady::now();
        if (now >= deadline) co_return std::optional<RuntimeConnection>();
        co_await brund::sleep_for(std::min<Steady::duration>(timings.poll, deadline - now));
    }
}

// Makes callers that might start a runtime in the same folder take turns. An error from
// try_acquire ends the wait, an empty value means the lock is held elsewhere and is tried again
// after a pause, and an acquired lock is moved out to the caller.
Task<std::expected<LockFile, AiError>> acquire_startup_lock(fs::path path, LocalRuntimeTimings timings) {
    const auto deadline = Steady::now() + timings.startup_lock;
    for (;;) {
        auto attempt = LockFile::try_acquire(path, LockOptions{FileAccess::OwnerOnly});
        if (!attempt) co_return std::unexpected(ai_io_error(attempt.error()));
        if (*attempt) co_return std::move(**attempt);
        const auto now = Steady::now();
        if (now >= deadline) co_return std::unexpected(AiError::timed_out());
        co_await brund::sleep_for(std::min<Steady::duration>(timings.poll, deadline - now));
    }
}

}  // namespace

// A slash would split the name into two folders: version "x/2" with engine "abc" gives
// "runtime-x-2-abc". With both values in the name, another version or build gets its own locks and
// registration.
fs::path runtime_dir(const fs::path& root) {
    std::string version(local_ai_protocol_version);
    for (char& c : version)
        if (c == '/') c = '-';
    return root / ("runtime-" + version + "-" + std::string(engine_build_id()));
}

// Checks the file but not whether its writer still runs. A caller must tie the pid to a live
// process itself, as await_registration does with its child.
std::optional<Registration> read_runtime_registration(const fs::path& file) {
    auto own = open_own_file(file);
    if (!own) return std::nullopt;
    return read_registration_fd(own->fd.get());
}

// Finds the holder by looking up the file's device and inode in the kernel's table of locks.
// nullopt covers a missing or foreign file as well as one that nobody has locked.
std::optional<std::uint32_t> lock_holder_pid(const fs::path& lock_file) {
    auto own = open_own_file(lock_file);
    if (!own) return std::nullopt;
    const struct stat& meta = own->meta;
    // Two hex device numbers of up to 8 digits, an inode of up to 20 digits and two colons make 38
    // characters, so the text fits.
    char wanted[64];
    std::snprintf(wanted, sizeof wanted, "%02x:%02x:%" PRIuMAX, ::major(meta.st_dev), ::minor(meta.st_dev),
                  static_cast<std::uintmax_t>(meta.st_ino));
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        // "1: FLOCK  ADVISORY  WRITE 4242 08:01:1234 0 EOF"; a waiter's line has "->".
        std::istringstream fields(line);
        std::string number, type, mode, access, pid, file;
        // A waiter's "->" lands in `type` and fails this test, so its pid is not mistaken for the
        // holder's.
        if (!(fields >> number >> type) || type != "FLOCK") continue;
        if (!(fields >> mode >> access >> pid >> file) || file != wanted) continue;
        return static_cast<std::uint32_t>(std::strtoul(pid.c_str(), nullptr, 10));
    }
    return std::nullopt;
}

// Refuses a mismatched registration before connecting, so its port gets neither a connection nor
// the token. One limit covers the whole exchange: connect, ping, reply and second connect.
Task<std::expected<tcp::socket, AiError>> probe_runtime(Registration registration,
                                                        std::chrono::milliseconds limit) {
    if (!compatible(registration))
        co_return std::unexpected(AiError::backend_unavailable(std::string(incompatible_text)));
    // The result has two layers: an empty outer one means the limit ran out, while the inner one
    // carries the exchange's own socket or error.
    auto pinged = co_await brund::within(limit, ping_exchange(std::move(registration)));
    if (!pinged) co_return std::unexpected(AiError::timed_out());
    co_return std::move(*pinged);
}

// The startup lock stays in this coroutine's frame to the end, so a second caller waits until the
// first has connected or failed, and can then find the new runtime through runtime.oslock.
Task<std::expected<RuntimeConnection, AiError>> connect_or_start(Env env, LocalRuntimeLocation location,
                                                                 LocalRuntimeTimings timings) {
    if (!regular_file(location.runtime_program) || !regular_file(location.engine_program))
        co_return std::unexpected(AiError::backend_unavailable(std::string(missing_text)));
    const fs::path folder = runtime_dir(location.root);
    auto prepared = ensure_private_dir(folder);
    if (!prepared) co_return std::unexpected(std::move(prepared.error()));
    auto startup_lock = co_await acquire_startup_lock(folder / "startup.oslock", timings);
    if (!startup_lock) co_return std::unexpected(std::move(startup_lock.error()));

    // Is a runtime alive here? The lock is taken and let go at once.
    auto life = LockFile::try_acquire(folder / "runtime.oslock", LockOptions{FileAccess::OwnerOnly});
    if (!life) co_return std::unexpected(ai_io_error(life.error()));
    // Someone holds the lock, so no second runtime is started, even if the living one cannot be
    // identified or does not answer.
    if (!*life) {
        if (auto registration = trusted_registration(folder)) {
            auto connection = co_await connect_registered(std::move(*registration), timings.probe);
            if (connection) co_return std::move(*connection);
        }
        co_return std::unexpected(AiError::backend_unavailable(std::string(unresponsive_text)));
    }
    (*life)->release();

    // runtime.oslock is free again from here, because trusted_registration expects the runtime
    // itself to hold it. Both programs are put in place before the spawn, as the command line
    // names the installed engine.
    const fs::path installed_runtime = folder / "brund-ai-runtime";
    const fs::path installed_engine = folder / "brund-llama-server";
    const std::array<std::pair<fs::path, fs::path>, 2> installs = {
        std::pair(location.runtime_program, installed_runtime),
        std::pair(location.engine_program, installed_engine)};
    for (const auto& [source, target] : installs) {
        auto digest = co_await sha256_file_hex(source);
        if (!digest) co_return std::unexpected(std::move(digest.error()));
        auto installed = co_await install_runtime_program(source, target, std::move(*digest));
        if (!installed) co_return std::unexpected(std::move(installed.error()));
    }

    SpawnOptions options;
    options.program = installed_runtime.string();
    options.arguments = {"--root", location.root.string(), "--engine", installed_engine.string()};
    options.environment = env.environment_entries();
    options.input = Stdio::null();
    options.output = Stdio::null();
    options.error_output = Stdio::null();
    options.group = ProcessGroup::NewGroup;  // a terminal's signals for norv's group stay away from it
    auto child = env.spawn(options);
    if (!child) co_return std::unexpected(ai_io_error(child.error().io));
    StartedRuntime started(std::move(*child));

    // The child is only borrowed by reference here, so `started` may be moved to the reaper only
    // once this has finished.
    auto connection = co_await await_registration(folder, started.child, timings);
    // Reaped when it ends, also when it is given up on and runs on.
    auto executor = co_await asio::this_coro::executor;
    asio::co_spawn(executor, reap_runtime(std::move(started)), asio::detached);
    // An empty value means the deadline passed. The runtime is not stopped then, so a later call
    // may still find it alive and connect.
    if (connection && !*connection) co_return std::unexpected(AiError::timed_out());
    if (!connection) co_return std::unexpected(std::move(connection.error()));
    co_return std::move(**connection);
}

}  // namespace brund::ai
