#include "brund-support/spawn.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <ostream>
#include <string_view>
#include <thread>
#include <utility>

extern char** environ;

namespace brund {

std::string ExitStatus::text() const {
    if (kind == Kind::Exited) {
        return "exited with code " + std::to_string(value);
    }
    if (const char* name = ::sigabbrev_np(value)) {
        return std::string("killed by SIG") + name;
    }
    return "killed by signal " + std::to_string(value);
}

std::ostream& operator<<(std::ostream& out, const ExitStatus& status) {
    return out << status.text();
}

std::string SpawnError::message() const {
    if (step == Step::WorkingFolder) {
        return "could not start " + program + " in " + working_folder + ": " + io.message();
    }
    return "could not start " + program + ": " + io.message();
}

std::vector<std::string> current_environment() {
    std::vector<std::string> out;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        out.emplace_back(*entry);
    }
    return out;
}

namespace {

std::unexpected<IoError> errno_error() {
    return std::unexpected(IoError::from_errno(errno));
}

ExitStatus decode(int status) {
    if (WIFSIGNALED(status)) {
        return ExitStatus::killed_by(WTERMSIG(status));
    }
    return ExitStatus::exited_with(WEXITSTATUS(status));
}

// Descriptors 0–2 are the child's stdio targets. A source that sits on one of them (possible when
// this process runs with a standard stream closed) would be overwritten by an earlier dup2 before
// its own turn, so every source is kept at 3 or above. So is every descriptor the Child keeps: code
// that puts a standard stream back with dup2 must not close one of ours.
std::expected<UniqueFd, IoError> above_stdio(UniqueFd fd) {
    if (fd.get() > 2) {
        return fd;
    }
    int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) {
        return errno_error();
    }
    return UniqueFd(moved);
}

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

std::expected<Pipe, IoError> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return errno_error();
    }
    UniqueFd read(fds[0]);
    UniqueFd write(fds[1]);
    auto high_read = above_stdio(std::move(read));
    if (!high_read) return std::unexpected(high_read.error());
    auto high_write = above_stdio(std::move(write));
    if (!high_write) return std::unexpected(high_write.error());
    return Pipe{std::move(*high_read), std::move(*high_write)};
}

// The executable regular file `name` in the absolute entries of the environment's PATH. EACCES when
// only unexecutable candidates were found, as execvp reports it.
std::expected<std::string, IoError> find_in_path(const std::string& name,
                                                 const std::vector<std::string>& environment) {
    std::string_view search;
    for (const std::string& entry : environment) {
        if (entry.starts_with("PATH=")) {
            search = std::string_view(entry).substr(5);
            break;
        }
    }
    int error = ENOENT;
    while (!search.empty()) {
        std::size_t colon = search.find(':');
        std::string_view folder = search.substr(0, colon);
        search = colon == std::string_view::npos ? std::string_view() : search.substr(colon + 1);
        // Empty and relative entries would depend on the working folder: never searched.
        if (folder.empty() || folder.front() != '/') {
            continue;
        }
        std::string candidate(folder);
        if (candidate.back() != '/') candidate += '/';
        candidate += name;
        struct stat info;
        if (::stat(candidate.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
            continue;
        }
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        error = EACCES;
    }
    return std::unexpected(IoError::from_errno(error));
}

// Everything the child needs, prepared before it starts: between fork and exec no allocation may
// happen.
struct Plan {
    std::string path;
    std::vector<char*> argv;
    std::vector<char*> envp;
    const char* working_folder = nullptr;
    std::array<int, 3> sources{-1, -1, -1};  // -1: inherit
    bool new_group = false;
};

std::expected<pid_t, IoError> start_with_posix_spawn(const Plan& plan) {
    posix_spawn_file_actions_t actions;
    if (int rc = ::posix_spawn_file_actions_init(&actions); rc != 0) {
        return std::unexpected(IoError::from_errno(rc));
    }
    posix_spawnattr_t attributes;
    if (int rc = ::posix_spawnattr_init(&attributes); rc != 0) {
        ::posix_spawn_file_actions_destroy(&actions);
        return std::unexpected(IoError::from_errno(rc));
    }
    int rc = 0;
    auto step = [&rc](int result) {
        if (rc == 0) rc = result;
    };
    sigset_t none;
    sigset_t all;
    ::sigemptyset(&none);
    ::sigfillset(&all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (plan.new_group) flags |= POSIX_SPAWN_SETPGROUP;
    step(::posix_spawnattr_setflags(&attributes, flags));
    step(::posix_spawnattr_setsigmask(&attributes, &none));
    step(::posix_spawnattr_setsigdefault(&attributes, &all));
    step(::posix_spawnattr_setpgroup(&attributes, 0));
    for (int target = 0; target < 3; ++target) {
        // A source equal to its target is dup2'ed onto itself, which clears its close-on-exec flag.
        if (plan.sources[target] >= 0)
            step(::posix_spawn_file_actions_adddup2(&actions, plan.sources[target], target));
    }
    step(::posix_spawn_file_actions_addclosefrom_np(&actions, 3));
    if (plan.working_folder != nullptr)
        step(::posix_spawn_file_actions_addchdir_np(&actions, plan.working_folder));
    pid_t pid = -1;
    if (rc == 0) {
        rc =
            ::posix_spawn(&pid, plan.path.c_str(), &actions, &attributes, plan.argv.data(), plan.envp.data());
    }
    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        return std::unexpected(IoError::from_errno(rc));
    }
    return pid;
}

// The child side of start_with_death_signal. Only async-signal-safe system calls on memory the
// parent prepared: see there.
[[noreturn]] void exec_child(const Plan& plan, int death_signal, pid_t parent, int report_fd, int max_fd) {
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) {
        ::sigaction(signal, &default_action, nullptr);  // fails harmlessly for KILL, STOP and libc's own
    }
    if (::prctl(PR_SET_PDEATHSIG, death_signal) != 0) goto fail;
    // The parent may have ended before prctl: then the signal is due now. It stays pending until the
    // mask is cleared below.
    if (::getppid() != parent) ::kill(::getpid(), death_signal);
    if (plan.new_group && ::setpgid(0, 0) != 0) goto fail;
    for (int target = 0; target < 3; ++target) {
        int source = plan.sources[target];
        if (source == target) {
            if (::fcntl(target, F_SETFD, 0) != 0) goto fail;
        } else if (source >= 0 && ::dup2(source, target) < 0) {
            goto fail;
        }
    }
    // Every descriptor but stdio and the report pipe; that one closes on exec.
    if (report_fd > 3 && ::close_range(3, report_fd - 1, 0) != 0) {
        for (int fd = 3; fd < report_fd; ++fd) ::close(fd);
    }
    if (::close_range(report_fd + 1, ~0U, 0) != 0) {
        for (int fd = report_fd + 1; fd < max_fd; ++fd) ::close(fd);
    }
    if (plan.working_folder != nullptr && ::chdir(plan.working_folder) != 0) goto fail;
    {
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
    }
    ::execve(plan.path.c_str(), plan.argv.data(), plan.envp.data());
fail:
    int error = errno;
    (void)!::write(report_fd, &error, sizeof error);
    ::_exit(127);
}

// posix_spawn cannot set the parent-death signal, and no process can set it for another, so the
// child sets it itself between fork and exec. This process may have other threads, and the child
// inherits their locks (malloc's among them) in whatever state they were at the fork. So the child
// makes only async-signal-safe system calls, on memory prepared before the fork, and _Fork (not
// fork) skips the atfork handlers that would run library code in it. All signals stay blocked
// across the fork so that no handler of this process runs in the child before it resets them.
std::expected<pid_t, IoError> start_with_death_signal(const Plan& plan, int death_signal) {
    auto report = make_pipe();
    if (!report) return std::unexpected(report.error());
    rlimit limit{};
    int max_fd = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                     ? static_cast<int>(limit.rlim_cur)
                     : 65536;
    const pid_t parent = ::getpid();

    sigset_t all;
    sigset_t old;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    pid_t pid = ::_Fork();
    if (pid == 0) {
        exec_child(plan, death_signal, parent, report->write.get(), max_fd);
    }
    int fork_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (pid < 0) {
        return std::unexpected(IoError::from_errno(fork_error));
    }

    report->write.reset();
    int child_error = 0;
    ssize_t n;
    do {
        n = ::read(report->read.get(), &child_error, sizeof child_error);
    } while (n < 0 && errno == EINTR);
    if (n != sizeof child_error) {
        return pid;  // end of file: the exec happened
    }
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(IoError::from_errno(child_error));
}

}  // namespace

std::expected<Child, SpawnError> spawn(const SpawnOptions& options) {
    auto fail = [&options](SpawnError::Step step, IoError io) {
        return std::unexpected(SpawnError{step, options.program, {}, std::move(io)});
    };

    Plan plan;
    if (options.lookup == ProgramLookup::SearchPath && !options.program.empty() &&
        options.program.find('/') == std::string::npos) {
        auto found = find_in_path(options.program, options.environment);
        if (!found) return fail(SpawnError::Step::FindProgram, found.error());
        plan.path = std::move(*found);
    } else if (options.program.starts_with('/')) {
        plan.path = options.program;
    } else {
        return fail(SpawnError::Step::FindProgram, IoError::other("not an absolute path"));
    }

    // Checked here because a failed chdir in the child would read as a missing program.
    const std::string folder = options.working_folder.string();
    if (!folder.empty()) {
        struct stat info;
        int error = ::stat(folder.c_str(), &info) != 0 ? errno : S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
        if (error != 0) {
            return std::unexpected(SpawnError{SpawnError::Step::WorkingFolder, options.program, folder,
                                              IoError::from_errno(error)});
        }
        plan.working_folder = folder.c_str();
    }

    // The child's ends live until the start; the parent's go to the Child.
    UniqueFd null;
    std::array<UniqueFd, 3> child_ends;
    std::array<UniqueFd, 3> parent_ends;
    const std::array<const Stdio*, 3> streams{&options.input, &options.output, &options.error_output};
    for (int target = 0; target < 3; ++target) {
        const Stdio& stdio = *streams[target];
        switch (stdio.kind) {
            case Stdio::Kind::Inherit:
                break;
            case Stdio::Kind::Null:
                if (!null) {
                    UniqueFd opened(::open("/dev/null", O_RDWR | O_CLOEXEC));
                    if (!opened) return fail(SpawnError::Step::OpenStdio, IoError::from_errno(errno));
                    auto high = above_stdio(std::move(opened));
                    if (!high) return fail(SpawnError::Step::OpenStdio, high.error());
                    null = std::move(*high);
                }
                plan.sources[target] = null.get();
                break;
            case Stdio::Kind::Pipe: {
                auto pipe = make_pipe();
                if (!pipe) return fail(SpawnError::Step::OpenStdio, pipe.error());
                child_ends[target] = std::move(target == 0 ? pipe->read : pipe->write);
                parent_ends[target] = std::move(target == 0 ? pipe->write : pipe->read);
                plan.sources[target] = child_ends[target].get();
                break;
            }
            case Stdio::Kind::Fd:
                if (stdio.fd < 0) return fail(SpawnError::Step::OpenStdio, IoError::from_errno(EBADF));
                if (stdio.fd != target && stdio.fd < 3) {
                    UniqueFd copy(::fcntl(stdio.fd, F_DUPFD_CLOEXEC, 3));
                    if (!copy) return fail(SpawnError::Step::OpenStdio, IoError::from_errno(errno));
                    child_ends[target] = std::move(copy);
                    plan.sources[target] = child_ends[target].get();
                } else {
                    plan.sources[target] = stdio.fd;
                }
                break;
        }
    }

    std::vector<std::string> argv_text;
    argv_text.reserve(options.arguments.size() + 1);
    argv_text.push_back(options.program);
    argv_text.insert(argv_text.end(), options.arguments.begin(), options.arguments.end());
    for (std::string& text : argv_text) plan.argv.push_back(text.data());
    plan.argv.push_back(nullptr);
    std::vector<std::string> envp_text = options.environment;
    for (std::string& text : envp_text) plan.envp.push_back(text.data());
    plan.envp.push_back(nullptr);
    plan.new_group = options.group == ProcessGroup::NewGroup;

    auto pid = options.death_signal ? start_with_death_signal(plan, *options.death_signal)
                                    : start_with_posix_spawn(plan);
    if (!pid) return fail(SpawnError::Step::Start, pid.error());

    // Without a pidfd (older kernels, some sandboxes) wait_for polls instead. The system call and not
    // glibc's wrapper: its header lacks C linkage in this glibc. A pidfd is always close-on-exec.
    UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, *pid, 0)));
    auto high_pidfd = pidfd ? above_stdio(std::move(pidfd)) : std::expected<UniqueFd, IoError>();
    Child child(*pid, high_pidfd ? std::move(*high_pidfd) : UniqueFd());
    child.input_ = std::move(parent_ends[0]);
    child.output_ = std::move(parent_ends[1]);
    child.error_output_ = std::move(parent_ends[2]);
    return child;
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::move(other.pidfd_)),
      input_(std::move(other.input_)),
      output_(std::move(other.output_)),
      error_output_(std::move(other.error_output_)),
      status_(std::exchange(other.status_, std::nullopt)) {}

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        end();
        pid_ = std::exchange(other.pid_, -1);
        pidfd_ = std::move(other.pidfd_);
        input_ = std::move(other.input_);
        output_ = std::move(other.output_);
        error_output_ = std::move(other.error_output_);
        status_ = std::exchange(other.status_, std::nullopt);
    }
    return *this;
}

Child::~Child() {
    end();
}

void Child::end() {
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        (void)wait();
    }
}

std::expected<ExitStatus, IoError> Child::wait() {
    if (status_) return *status_;
    if (pid_ <= 0) return std::unexpected(IoError::from_errno(ECHILD));
    int status = 0;
    pid_t rc;
    do {
        rc = ::waitpid(pid_, &status, 0);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) return errno_error();
    status_ = decode(status);
    pidfd_.reset();
    return *status_;
}

std::expected<std::optional<ExitStatus>, IoError> Child::try_wait() {
    if (status_) return status_;
    if (pid_ <= 0) return std::unexpected(IoError::from_errno(ECHILD));
    int status = 0;
    pid_t rc;
    do {
        rc = ::waitpid(pid_, &status, WNOHANG);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) return errno_error();
    if (rc == 0) return std::nullopt;
    status_ = decode(status);
    pidfd_.reset();
    return status_;
}

std::expected<std::optional<ExitStatus>, IoError> Child::wait_for(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto status = try_wait();
        if (!status || *status) return status;
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return std::nullopt;
        if (!pidfd_) {
            std::this_thread::sleep_for(
                std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(5)));
            continue;
        }
        // A pidfd becomes readable when its process ends.
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
        const timespec span{
            static_cast<time_t>(seconds.count()),
            static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count())};
        pollfd watch{pidfd_.get(), POLLIN, 0};
        if (::ppoll(&watch, 1, &span, nullptr) < 0 && errno != EINTR) return errno_error();
    }
}

std::expected<void, IoError> Child::kill(int signal) {
    // Until this object reaps it, the pid cannot belong to another process, not even once the child
    // has ended: the zombie holds it.
    if (pid_ <= 0 || status_) return std::unexpected(IoError::from_errno(ESRCH));
    if (::kill(pid_, signal) != 0) return errno_error();
    return {};
}

std::expected<void, IoError> Child::kill_group(int signal) {
    if (pid_ <= 0 || status_) return std::unexpected(IoError::from_errno(ESRCH));
    if (::kill(-pid_, signal) != 0) return errno_error();
    return {};
}

pid_t Child::detach() {
    pidfd_.reset();
    return std::exchange(pid_, -1);
}

PipeSignalBlock::PipeSignalBlock() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
}

PipeSignalBlock::~PipeSignalBlock() {
    const timespec now{0, 0};
    while (sigtimedwait(&pipe_, nullptr, &now) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

}  // namespace brund
