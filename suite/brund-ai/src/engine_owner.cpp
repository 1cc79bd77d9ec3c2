#include "brund-ai/engine_owner.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <optional>

#include "brund-ai/engine.h"
#include "brund-support/spawn.h"
#include "brund-support/unique_fd.h"

namespace brund::ai {

std::vector<std::string> engine_environment(const Env& env) {
    std::vector<std::string> entries;
    for (std::string_view name : engine_kept_variables)
        if (auto value = env.variable(name)) entries.push_back(fmt::format("{}={}", name, *value));
    return entries;
}

namespace {

// The last bytes the engine wrote to its standard error.
class Tail {
public:
    static constexpr std::size_t limit = 4096;

    void append(std::string_view bytes) {
        text_.append(bytes);
        if (text_.size() > 2 * limit) text_.erase(0, text_.size() - limit);
    }
    // Its last lines, at most `limit` bytes, starting at a line.
    std::string lines() const {
        std::string_view view = text_;
        if (view.size() > limit) {
            view.remove_prefix(view.size() - limit);
            if (auto newline = view.find('\n'); newline != std::string_view::npos)
                view.remove_prefix(newline + 1);
        }
        while (!view.empty() && (view.back() == '\n' || view.back() == '\r')) view.remove_suffix(1);
        return std::string(view);
    }

private:
    std::string text_;
};

// Reads what is there without blocking; false at end of file or on an error.
bool drain(int fd, Tail& tail) {
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            tail.append(std::string_view(buffer, static_cast<std::size_t>(got)));
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

// A descriptor for the child's exit, numbered 3 or above so that it never
// stands in for a closed standard stream.
UniqueFd exit_descriptor(pid_t pid) {
    const int raw = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (raw < 0) return {};
    UniqueFd pidfd(raw);
    if (raw <= 2) {
        UniqueFd moved(::fcntl(raw, F_DUPFD_CLOEXEC, 3));
        return moved;
    }
    ::fcntl(raw, F_SETFD, FD_CLOEXEC);
    return pidfd;
}

bool coin() {
    unsigned char byte = 0;
    if (::getrandom(&byte, 1, GRND_NONBLOCK) != 1) return false;
    return (byte & 1) != 0;
}

}  // namespace

void run_engine_owner(const Env& env, std::string engine, std::vector<std::string> arguments) {
    const bool debug = env.non_empty("BRUND_AI_DEBUG").has_value();
    SpawnOptions options;
    options.program = engine;
    options.arguments = std::move(arguments);
    options.environment = engine_environment(env);
    options.input = Stdio::null();
    options.output = Stdio::null();
    options.error_output = debug ? Stdio::pipe() : Stdio::null();
    // Without it a killed owner would leave the engine (and its gigabytes) running.
    options.death_signal = SIGKILL;
    auto started = env.spawn(options);
    if (!started) {
        engine_debug_log(env, fmt::format("engine owner: {}", started.error().message()));
        std::_Exit(1);
    }
    Child engine_process = std::move(*started);
    UniqueFd errors = std::move(engine_process.error_output());
    if (errors) ::fcntl(errors.get(), F_SETFL, ::fcntl(errors.get(), F_GETFL) | O_NONBLOCK);
    Tail tail;
    UniqueFd exited = exit_descriptor(engine_process.pid());

    for (;;) {
        pollfd fds[3] = {{0, POLLIN, 0}, {exited.get(), POLLIN, 0}, {errors ? errors.get() : -1, POLLIN, 0}};
        // Without a process descriptor the exit is polled every 50 ms.
        const int ready = ::poll(fds, 3, exited ? -1 : 50);
        if (ready < 0 && errno != EINTR) std::_Exit(1);
        if (fds[2].revents != 0 && !drain(errors.get(), tail)) errors.reset();
        const bool lifeline = fds[0].revents != 0;
        bool engine_ended = fds[1].revents != 0;
        if (!exited) {
            auto polled = engine_process.try_wait();
            engine_ended = !polled || polled->has_value();
        }
        if (!lifeline && !engine_ended) continue;
        // Neither event has priority when both are there.
        const bool take_lifeline = lifeline && (!engine_ended || coin());
        if (take_lifeline) {
            if (!engine_process.kill(SIGKILL)) std::_Exit(1);
            if (!engine_process.wait()) std::_Exit(1);
            std::_Exit(0);
        }
        auto status = engine_process.wait();
        if (!status) std::_Exit(1);
        if (debug) {
            if (errors) drain(errors.get(), tail);
            engine_debug_log(
                env, fmt::format("engine owner: {} {} by itself; the end of its standard error:\n{}", engine,
                                 status->text(), tail.lines()));
        }
        std::_Exit(0);
    }
}

}  // namespace brund::ai
