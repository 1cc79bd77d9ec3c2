// Child processes: an explicit program, arguments and environment, no shell.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "brund-support/io_error.h"
#include "brund-support/unique_fd.h"

namespace brund {

// Where one of the child's standard streams (stdin, stdout, stderr) goes.
struct Stdio {
    enum class Kind { Inherit, Null, Pipe, Fd };
    Kind kind = Kind::Inherit;
    int fd = -1;  // for Kind::Fd

    // The parent's own descriptor of the same number, as it is.
    static Stdio inherit() { return {Kind::Inherit, -1}; }
    // /dev/null, open for reading and writing.
    static Stdio null() { return {Kind::Null, -1}; }
    // A new pipe; the parent's end is on the Child (input(), output(), error_output()).
    static Stdio pipe() { return {Kind::Pipe, -1}; }
    // A copy of `fd` in the child. The caller keeps owning `fd` and may close it once spawn returned.
    static Stdio from_fd(int fd) { return {Kind::Fd, fd}; }
};

enum class ProgramLookup { Exact, SearchPath };
enum class ProcessGroup { Same, NewGroup };

struct SpawnOptions {
    // An absolute path. With ProgramLookup::SearchPath, a name without '/' is looked up in the PATH
    // of `environment` (its absolute entries, in order; the first executable regular file wins).
    std::string program{};
    ProgramLookup lookup = ProgramLookup::Exact;
    // The arguments after the program name; the child's argv[0] is `program` as written above.
    std::vector<std::string> arguments{};
    // Exactly the child's environment, one "NAME=value" each. Nothing is inherited: pass the
    // environment snapshot (current_environment() at start) to hand on the parent's.
    std::vector<std::string> environment{};
    // The child's working folder; empty keeps the parent's.
    std::filesystem::path working_folder{};
    Stdio input = Stdio::null();
    Stdio output = Stdio::inherit();
    Stdio error_output = Stdio::inherit();
    // Linux's parent-death signal. The kernel sends it when the *thread* that called spawn ends, not
    // the process: spawn such children from a thread that lives as long as they should (the main
    // thread, or a long-lived worker; never a pooled thread that may be retired).
    std::optional<int> death_signal{};
    // NewGroup makes the child the leader of a new process group (its pid), so that a terminal's
    // signals for the parent's group do not reach it.
    ProcessGroup group = ProcessGroup::Same;
};

// How a child ended.
struct ExitStatus {
    enum class Kind { Exited, Killed };
    Kind kind = Kind::Exited;
    int value = 0;  // the exit code (0–255), or the number of the signal that ended it

    static ExitStatus exited_with(int code) { return {Kind::Exited, code}; }
    static ExitStatus killed_by(int signal) { return {Kind::Killed, signal}; }

    bool success() const { return kind == Kind::Exited && value == 0; }
    // "exited with code 3", "killed by SIGKILL".
    std::string text() const;

    friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
    friend std::ostream& operator<<(std::ostream& out, const ExitStatus& status);
};

struct SpawnError {
    enum class Step { FindProgram, WorkingFolder, OpenStdio, Start };
    Step step = Step::Start;
    std::string program;         // as SpawnOptions named it
    std::string working_folder;  // for Step::WorkingFolder
    IoError io;

    // "could not start {program}: {io}", e.g. "could not start /usr/bin/ffmpeg: No such file or
    // directory"; "could not start {program} in {working_folder}: {io}" for Step::WorkingFolder.
    std::string message() const;
};

// A started child process, owned: move-only. Unless detached, the destructor of a child that is
// still running (or ended, and not yet waited for) sends it SIGKILL and reaps it, so no zombie stays
// behind; it blocks until the child is gone, so drop a running one only off the runtime's io
// threads (on a blocking-pool thread or after it was waited for). Only this object reaps the child: a process
// that ignores SIGCHLD (whose children the kernel reaps itself) cannot wait for it. A Child may move between
// threads but is not for use from two threads at once.
class Child {
public:
    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    // The child's pid, also once it was reaped; -1 once moved from or detached.
    pid_t pid() const { return pid_; }

    // The parent's ends of the pipes asked for with Stdio::pipe(); empty otherwise. They are
    // close-on-exec. Reset input() to give the child end of file; move an end out to keep it
    // beyond the Child. Writing to input() after the child closed its stdin raises SIGPIPE in this
    // process unless that signal is ignored or blocked.
    UniqueFd& input() { return input_; }
    UniqueFd& output() { return output_; }
    UniqueFd& error_output() { return error_output_; }

    // Blocks until the child ends and reaps it. Once reaped, every wait returns the same status.
    // Reading the child's pipes is the caller's business: a child blocked on a full pipe never ends.
    std::expected<ExitStatus, IoError> wait();
    // The status if the child has ended (and reaps it), nullopt while it runs. Never blocks.
    std::expected<std::optional<ExitStatus>, IoError> try_wait();
    // As wait(), but gives up after `timeout` on the monotonic clock: nullopt while it still runs.
    std::expected<std::optional<ExitStatus>, IoError> wait_for(std::chrono::milliseconds timeout);

    // Sends `signal` to the child (not to its process group). ESRCH once it was reaped or detached.
    std::expected<void, IoError> kill(int signal);
    // Sends `signal` to the process group the child leads (ProcessGroup::NewGroup): the child and
    // whatever it started that stayed in the group, also once the child itself has ended. ESRCH once
    // it was reaped or detached: only the unreaped leader keeps its pid, the group's id, from reuse.
    std::expected<void, IoError> kill_group(int signal);

    // Readable once the child has ended, for poll beside its pipes; -1 once reaped or detached, and
    // where the kernel has no pidfd_open. Owned by the Child.
    int exit_fd() const { return pidfd_.get(); }

    // Gives up ownership: the child runs on and is neither killed nor reaped here; the caller reaps
    // the returned pid or leaves it to be reaped when this process ends. The pipe ends stay here.
    pid_t detach();

private:
    friend std::expected<Child, SpawnError> spawn(const SpawnOptions& options);
    Child(pid_t pid, UniqueFd pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}
    void end();

    pid_t pid_ = -1;
    UniqueFd pidfd_;  // for waiting with a deadline; empty where the kernel has no pidfd_open
    UniqueFd input_;
    UniqueFd output_;
    UniqueFd error_output_;
    std::optional<ExitStatus> status_;  // once reaped
};

// Starts a child process as `options` describe, without a shell. It returns once the program runs
// (its exec succeeded) or failed to start: a missing or unexecutable program, a working folder that
// is not there, are errors here, not exit codes. Every descriptor this opens is close-on-exec and
// numbered 3 or above (also while this process has 0–2 closed), and the child gets only its three
// standard streams: every other descriptor is closed in it, also those other code in this process
// left inheritable. Signals start at their defaults in the child, none blocked. Safe to call from
// any thread.
std::expected<Child, SpawnError> spawn(const SpawnOptions& options);

// This process's environment, "NAME=value" each: for the snapshot taken at start and for tests.
// Library code gets its environment passed down instead. Not while another thread changes the
// environment.
std::vector<std::string> current_environment();

// Blocks SIGPIPE on this thread while it writes to a child that may close its
// input early, so the write fails with EPIPE instead of ending the process;
// a SIGPIPE that came meanwhile is taken off before the old mask returns.
class PipeSignalBlock {
public:
    PipeSignalBlock();
    ~PipeSignalBlock();
    PipeSignalBlock(const PipeSignalBlock&) = delete;
    PipeSignalBlock& operator=(const PipeSignalBlock&) = delete;

private:
    sigset_t pipe_{};
    sigset_t old_{};
};

}  // namespace brund
