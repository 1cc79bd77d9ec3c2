// Child processes through brund::spawn. The children are this test program in a child mode.
#include "brund-support/spawn.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "brund-test/child_process.h"
#include "brund-test/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using brund::ExitStatus;
using brund::SpawnError;
using brund::SpawnOptions;
using brund::Stdio;
using brund::test::start_child;
using Step = SpawnError::Step;

// A write may take fewer bytes than offered, so the remainder is offered again until none is left.
// A failed write ends the whole process with code 90, whether it runs as a child mode or as the
// test itself.
void write_out(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n <= 0) std::exit(90);
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Returns only at end of file, which a pipe reaches once each copy of its write end is closed. A
// caller that still holds such a copy, or whose child waits for more input, would block here.
std::string read_all(int fd) {
    std::string out;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // An error other than an interruption ends the text just as end of file does, so callers
        // see only what had arrived by then.
        if (n <= 0) return out;
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

// Reads single bytes so that nothing behind the line feed is taken out of the pipe. The line feed
// is not returned, and end of file also ends the line.
std::string read_line(int fd) {
    std::string out;
    char c;
    while (::read(fd, &c, 1) == 1 && c != '\n') out += c;
    return out;
}

// Copies stdin to stdout and writes its arguments to stderr.
NORV_TEST_CHILD_MODE(echo) {
    // Nothing is written before stdin reaches its end, so a test that feeds this mode through a
    // pipe has to close its own end before it waits for output.
    write_out(1, read_all(0));
    std::string joined = "arguments:";
    for (std::size_t i = 0; i < arguments.size(); ++i) joined += (i ? "|" : "") + arguments[i];
    write_out(2, joined);
    return 0;
}

// "code N" exits with N; "signal N" raises N.
NORV_TEST_CHILD_MODE(end) {
    const int value = std::stoi(arguments.at(1));
    if (arguments.at(0) == "signal") {
        ::raise(value);
        // Reached only if the signal did not end the process; the test then sees an exit code
        // where it expects a death by signal.
        return 99;
    }
    return value;
}

NORV_TEST_CHILD_MODE(environment) {
    for (const std::string& entry : brund::current_environment()) write_out(1, entry + "\n");
    return 0;
}

NORV_TEST_CHILD_MODE(folder) {
    write_out(1, std::filesystem::current_path().string());
    return 0;
}

// The open descriptors, but for the one the listing itself uses.
NORV_TEST_CHILD_MODE(descriptors) {
    DIR* listing = ::opendir("/proc/self/fd");
    if (listing == nullptr) return 3;
    std::vector<int> fds;
    while (dirent* entry = ::readdir(listing)) {
        // Leaves out "." and "..", which atoi would turn into a false descriptor 0.
        if (entry->d_name[0] == '.') continue;
        int fd = std::atoi(entry->d_name);
        if (fd != ::dirfd(listing)) fds.push_back(fd);
    }
    ::closedir(listing);
    // readdir promises no order, and the tests compare the text as a whole.
    std::sort(fds.begin(), fds.end());
    std::string text;
    // GCC 12 at -O3 takes the text put before a number for an overlapping copy: a false positive.
#ifndef __clang__
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
    for (int fd : fds) text += (text.empty() ? "" : " ") + std::to_string(fd);
#ifndef __clang__
#pragma GCC diagnostic pop
#endif
    write_out(1, text);
    return 0;
}

// Long enough for any test; bounded, so that a fault in the library leaves no process behind for long.
NORV_TEST_CHILD_MODE(sleep) {
    std::this_thread::sleep_for(120s);
    return 0;
}

// The signals that start blocked or ignored, by number.
NORV_TEST_CHILD_MODE(signals) {
    // With a null new set the call below changes nothing and only reports the current mask.
    sigset_t blocked;
    ::sigprocmask(SIG_SETMASK, nullptr, &blocked);
    std::string text = "blocked:";
    // GCC 12 at -O3 takes the text put before a number for an overlapping copy: a false positive.
#ifndef __clang__
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
    // Stops before the real-time signals, so only the classic ones are listed.
    for (int signal = 1; signal < SIGRTMIN; ++signal) {
        if (::sigismember(&blocked, signal)) text += " " + std::to_string(signal);
    }
    text += " ignored:";
    for (int signal = 1; signal < SIGRTMIN; ++signal) {
        struct sigaction action {};
        // Numbers whose action can't be queried are passed over rather than reported as ignored.
        if (::sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) {
            text += " " + std::to_string(signal);
        }
    }
#ifndef __clang__
#pragma GCC diagnostic pop
#endif
    write_out(1, text);
    return 0;
}

NORV_TEST_CHILD_MODE(sleep_then_exit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(arguments.at(0))));
    return 0;
}

// Starts a sleeping grandchild (with the death signal given, or "none"), reports its pid, waits for
// end of file on stdin and ends, leaving the grandchild behind.
NORV_TEST_CHILD_MODE(orphan) {
    // The grandchild must not inherit this process's output pipe: it would keep the write end
    // open, and a reader waiting for end of file would hang until the sleep is over.
    SpawnOptions options{.output = Stdio::null(), .error_output = Stdio::null()};
    if (arguments.at(0) != "none") options.death_signal = std::stoi(arguments.at(0));
    auto grandchild = start_child("sleep", {}, options);
    if (!grandchild) return 3;
    write_out(1, std::to_string(grandchild->pid()) + "\n");
    // Lets the test choose the moment at which this parent ends, by closing its end of the pipe.
    read_all(0);
    // A Child that still owns its process kills it when destroyed. Without letting go here, the
    // grandchild would die of that and not of the death signal under test.
    grandchild->detach();
    return 0;
}

// Every behaviour of spawn holds on both ways of starting: posix_spawn, and the fork-and-exec path
// that sets a death signal.
struct Launch {
    const char* name;
    // Picks the way of starting: no value leaves spawn on posix_spawn, a value forces the
    // fork-and-exec path.
    std::optional<int> death_signal;
};

class Spawn : public testing::TestWithParam<Launch> {
protected:
    // Puts the signal of the current launch over the options a test asks for. A test that passes
    // its options on without this call would run the same path twice.
    SpawnOptions options(SpawnOptions base = {}) const {
        base.death_signal = GetParam().death_signal;
        return base;
    }
};

void PrintTo(const Launch& launch, std::ostream* out) {
    *out << launch.name;
}

// The names become part of the test names, where GoogleTest accepts only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Launches, Spawn,
                         testing::Values(Launch{"posix_spawn", std::nullopt},
                                         Launch{"death_signal", SIGTERM}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(Spawn, PipesCarryInputOutputAndErrors) {
    auto child = start_child(
        "echo", {"one two", "three"},
        options({.input = Stdio::pipe(), .output = Stdio::pipe(), .error_output = Stdio::pipe()}));
    ASSERT_TRUE(child) << child.error().message();
    write_out(child->input().get(), "first line\nsecond line\n");
    // echo reads until end of file, so without this close both sides would wait for each other.
    child->input().reset();
    // stdout is read to its end before stderr is touched. That works because the argument text is
    // short enough for the pipe's buffer; a text too long for it would block the child before it
    // could end and close stdout.
    EXPECT_EQ(read_all(child->output().get()), "first line\nsecond line\n");
    EXPECT_EQ(read_all(child->error_output().get()), "arguments:one two|three");
    EXPECT_EQ(child->wait(), ExitStatus::exited_with(0));
}

TEST_P(Spawn, ReportsExitCodesAndSignals) {
    struct Case {
        std::vector<std::string> arguments;
        ExitStatus status;
        std::string text;
    };
    // An exit code has eight bits, which makes 255 the largest one a parent can see. Signals 15
    // and 9 are SIGTERM and SIGKILL, and the text must show their names.
    const Case cases[] = {
        {{"code", "0"}, ExitStatus::exited_with(0), "exited with code 0"},
        {{"code", "3"}, ExitStatus::exited_with(3), "exited with code 3"},
        {{"code", "255"}, ExitStatus::exited_with(255), "exited with code 255"},
        {{"signal", "15"}, ExitStatus::killed_by(SIGTERM), "killed by SIGTERM"},
        {{"signal", "9"}, ExitStatus::killed_by(SIGKILL), "killed by SIGKILL"},
    };
    for (const Case& c : cases) {
        auto child = start_child("end", c.arguments, options());
        ASSERT_TRUE(child) << child.error().message();
        auto status = child->wait();
        ASSERT_TRUE(status) << status.error().message();
        EXPECT_EQ(*status, c.status) << c.arguments[0] << " " << c.arguments[1];
        EXPECT_EQ(status->text(), c.text);
        EXPECT_EQ(status->success(), c.text == "exited with code 0");
    }
}

TEST_P(Spawn, FailuresNameTheStepTheProgramAndTheCause) {
    brund::test::TempDir dir;
    const std::string d = dir.path().string();
    brund::test::write_file(dir / "not-executable", "#!/bin/sh\n");
    // step tells how far the start got. FindProgram covers names that are refused or not found
    // before anything is run, Start covers a failing exec, and WorkingFolder covers a folder that
    // can't be entered; only then does the message name the folder too.
    struct Case {
        std::string program;
        brund::ProgramLookup lookup;
        std::vector<std::string> environment;
        std::string working_folder;
        Step step;
        std::string message;
    };
    using enum brund::ProgramLookup;
    // Exact demands an absolute path, and SearchPath refuses a relative name that contains a
    // slash. The search uses PATH from the given environment: with an empty one the program is not
    // found, whatever this process has in its own PATH. A file that is there but not executable is
    // reported as "Permission denied" and not as missing.
    const Case cases[] = {
        {"/nonexistent/norv-program",
         Exact,
         {},
         "",
         Step::Start,
         "could not start /nonexistent/norv-program: No such file or directory"},
        {d + "/not-executable",
         Exact,
         {},
         "",
         Step::Start,
         "could not start " + d + "/not-executable: Permission denied"},
        {d, Exact, {}, "", Step::Start, "could not start " + d + ": Permission denied"},
        {"norv-program",
         Exact,
         {"PATH=/usr/bin"},
         "",
         Step::FindProgram,
         "could not start norv-program: not an absolute path"},
        {"./norv-program",
         SearchPath,
         {"PATH=/usr/bin"},
         "",
         Step::FindProgram,
         "could not start ./norv-program: not an absolute path"},
        {"norv-missing-program",
         SearchPath,
         {"PATH=/nonexistent:" + d},
         "",
         Step::FindProgram,
         "could not start norv-missing-program: No such file or directory"},
        {"norv-missing-program",
         SearchPath,
         {},
         "",
         Step::FindProgram,
         "could not start norv-missing-program: No such file or directory"},
        {"not-executable",
         SearchPath,
         {"PATH=" + d},
         "",
         Step::FindProgram,
         "could not start not-executable: Permission denied"},
        {"/proc/self/exe",
         Exact,
         {},
         d + "/missing",
         Step::WorkingFolder,
         "could not start /proc/self/exe in " + d + "/missing: No such file or directory"},
        {"/proc/self/exe",
         Exact,
         {},
         d + "/not-executable",
         Step::WorkingFolder,
         "could not start /proc/self/exe in " + d + "/not-executable: Not a directory"},
    };
    for (const Case& c : cases) {
        auto child = brund::spawn(options({.program = c.program,
                                           .lookup = c.lookup,
                                           .environment = c.environment,
                                           .working_folder = c.working_folder}));
        ASSERT_FALSE(child) << c.program << " started";
        EXPECT_EQ(child.error().step, c.step) << c.message;
        EXPECT_EQ(child.error().message(), c.message);
    }
}

TEST_P(Spawn, FindsTheProgramInTheGivenPath) {
    brund::test::TempDir dir;
    // Earlier entries hold a relative folder, a missing one, an unexecutable file and a folder of the
    // same name: all are passed over.
    brund::test::write_file(dir / "unexecutable" / "norv-helper", "#!/bin/sh\n");
    std::filesystem::create_directories(dir / "folder" / "norv-helper");
    std::filesystem::create_directories(dir / "good");
    // The link leads to this test program, so the name that is searched for runs one of the child
    // modes above.
    std::filesystem::create_symlink(std::filesystem::read_symlink("/proc/self/exe"),
                                    dir / "good" / "norv-helper");
    // The last entry ends in a slash, which must not spoil the joined path. Because the usable
    // folder comes last, each entry before it has to be skipped for the start to succeed.
    const std::string path = "PATH=good:/nonexistent:" + (dir / "unexecutable").string() + ":" +
                             (dir / "folder").string() + ":" + (dir / "good").string() + "/";
    // Calls spawn directly, so the variable that selects the child mode has to be given by hand
    // next to PATH. Exit code 7 then proves that the linked program ran.
    auto child = brund::spawn(options({.program = "norv-helper",
                                       .lookup = brund::ProgramLookup::SearchPath,
                                       .arguments = {"code", "7"},
                                       .environment = {path, "NORV_TEST_CHILD_MODE=end"}}));
    ASSERT_TRUE(child) << child.error().message();
    EXPECT_EQ(child->wait(), ExitStatus::exited_with(7));
}

TEST_P(Spawn, TheChildSeesExactlyTheGivenEnvironment) {
    // Covers a value with a space, an empty value and a value that itself holds an equals sign;
    // the entries must arrive unchanged and in this order.
    const std::vector<std::string> given{"ALPHA=1", "BETA=two words", "EMPTY=", "GAMMA=a=b"};
    ASSERT_NE(std::getenv("HOME"), nullptr);  // this process's environment is not empty, and stays out
    auto child = start_child("environment", {}, options({.environment = given, .output = Stdio::pipe()}));
    ASSERT_TRUE(child) << child.error().message();
    EXPECT_EQ(read_all(child->output().get()), "ALPHA=1\nBETA=two words\nEMPTY=\nGAMMA=a=b\n");
    EXPECT_EQ(child->wait(), ExitStatus::exited_with(0));
}

TEST_P(Spawn, TheChildRunsInTheGivenWorkingFolder) {
    brund::test::TempDir dir;
    std::filesystem::create_directories(dir / "work place");
    auto child =
        start_child("folder", {}, options({.working_folder = dir / "work place", .output = Stdio::pipe()}));
    ASSERT_TRUE(child) << child.error().message();
    // The child reports its folder with links resolved, so the expected path has to be resolved as
    // well.
    EXPECT_EQ(read_all(child->output().get()), std::filesystem::canonical(dir / "work place").string());
    EXPECT_EQ(child->wait(), ExitStatus::exited_with(0));
}

TEST_P(Spawn, TheChildGetsOnlyItsStandardStreams) {
    // A descriptor some other code left inheritable stays out of the child too.
    brund::UniqueFd careless(::open("/dev/null", O_RDONLY));
    ASSERT_TRUE(careless);
    auto child = start_child(
        "descriptors", {},
        options({.input = Stdio::pipe(), .output = Stdio::pipe(), .error_output = Stdio::null()}));
    ASSERT_TRUE(child) << child.error().message();
    // The ends kept by this process must be close-on-exec, or any other program started from here
    // would inherit them and could hold the pipes open.
    for (const brund::UniqueFd* end : {&child->input(), &child->output()}) {
        EXPECT_NE(::fcntl(end->get(), F_GETFD) & FD_CLOEXEC, 0) << "fd " << end->get();
    }
    // The descriptor opened above without close-on-exec would appear here as a further number if
    // it had leaked.
    EXPECT_EQ(read_all(child->output().get()), "0 1 2");
    EXPECT_EQ(child->wait(), ExitStatus::exited_with(0));
}

TEST_P(Spawn, AStreamCanGoToADescriptorTheCallerOwns) {
    brund::test::TempDir dir;
    // Opened close-on-exec, as all of ours are: the child still gets it as its stdout.
    brund::UniqueFd file(::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(file);
    auto child =
        start_child("echo", {}, options({.input = Stdio::pipe(), .output = Stdio::from_fd(file.get())}));
    ASSERT_TRUE(child) << child.error().message();
    // The child has its own copy by now, so the caller may close the file at once without cutting
    // off the output.
    file.reset();
    write_out(child->input().get(), "into the file");
    child->input().reset();
    EXPECT_EQ(child->wait(), ExitStatus::exited_with(0));
    EXPECT_EQ(brund::test::read_file(dir / "out"), "into the file");
}

TEST_P(Spawn, AStreamCanBeTheCallersDescriptorOfTheSameNumber) {
    // Even close-on-exec, the caller's own stderr handed on as the child's stderr stays open in it.
    const int flags = ::fcntl(2, F_GETFD);
    ASSERT_NE(flags, -1);
    // dup2 from a descriptor onto itself does nothing and leaves close-on-exec set, so spawn must
    // clear the flag in another way; otherwise the child would list only "0 1". The old flags are
    // put back before an assertion can leave the test.
    ASSERT_EQ(::fcntl(2, F_SETFD, flags | FD_CLOEXEC), 0);
    auto child =
        start_child("descriptors", {}, options({.output = Stdio::pipe(), .error_output = Stdio::from_fd(2)}));
    ::fcntl(2, F_SETFD, flags);
    ASSERT_TRUE(child) << child.error().message();
    EXPECT_EQ(read_all(child->output().get()), "0 1 2");
    EXPECT_EQ(child->wait(), ExitStatus::exited_with(0));
}

TEST_P(Spawn, ANewProcessGroupIsLedByTheChild) {
    using enum brund::ProcessGroup;
    for (brund::ProcessGroup group : {Same, NewGroup}) {
        auto child = start_child("sleep", {}, options({.group = group}));
        ASSERT_TRUE(child) << child.error().message();
        // The child is still asleep, so its pid is sure to name it. A new group has the pid of its
        // leader as its id.
        EXPECT_EQ(::getpgid(child->pid()), group == Same ? ::getpgrp() : child->pid());
    }
}

TEST_P(Spawn, KillGroupReachesWhatTheChildLeftRunning) {
    const brund::test::OrphanCatcher orphans;
    // The shell puts sleep in the background, prints its pid and ends. That leaves a group whose
    // leader is gone while another member runs on.
    auto child = brund::spawn(options({.program = "/bin/sh",
                                       .arguments = {"-c", "sleep 1000 & echo $!"},
                                       .output = Stdio::pipe(),
                                       .group = brund::ProcessGroup::NewGroup}));
    ASSERT_TRUE(child) << child.error().message();
    // Only the line may be read here: the background sleep inherited the pipe, so waiting for end
    // of file would take as long as the sleep does.
    const pid_t left = std::stoi(read_line(child->output().get()));
    EXPECT_EQ(::getpgid(left), child->pid());
    // Ended and not yet reaped, the leader still holds the group's id.
    siginfo_t ended{};
    // WNOWAIT waits for the shell to end but leaves it unreaped. That keeps its pid, and so the
    // group id, from being reused before the group is signalled.
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child->pid()), &ended, WEXITED | WNOWAIT), 0);
    EXPECT_TRUE(child->kill_group(SIGKILL));
    ASSERT_TRUE(child->wait());
    // The killed sleep disappears a little after the signal is sent, hence the time allowed. Once
    // the shell is reaped as well, kill_group must answer ESRCH.
    EXPECT_TRUE(brund::test::group_is_gone(child->pid(), 10s));
    EXPECT_EQ(child->kill_group(SIGKILL).error().code, ESRCH);
}

TEST_P(Spawn, SignalsStartAtTheirDefaults) {
    // This thread blocks one signal and this process ignores another; the child does neither.
    sigset_t block;
    sigset_t old_mask;
    ::sigemptyset(&block);
    ::sigaddset(&block, SIGUSR1);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &block, &old_mask), 0);
    struct sigaction ignore {};
    struct sigaction old_action {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old_action), 0);
    // A blocked mask and an ignored signal both survive exec, so spawn itself has to reset them.
    // The two calls after this one restore the test process before an assertion can return early.
    auto child = start_child("signals", {}, options({.output = Stdio::pipe()}));
    ::sigaction(SIGPIPE, &old_action, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    ASSERT_TRUE(child) << child.error().message();
    EXPECT_EQ(read_all(child->output().get()), "blocked: ignored:");
    EXPECT_EQ(child->wait(), ExitStatus::exited_with(0));
}

TEST_P(Spawn, WorksWhileThisProcessHasStandardStreamsClosed) {
    // With 0 and 1 closed, the new stderr pipe takes those numbers; its child end must not be lost
    // when the child's stdout is put in place first.
    brund::test::TempDir dir;
    brund::UniqueFd file(::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(file);
    // The minimum of 3 keeps the saved copies off the standard numbers that are about to be
    // closed.
    brund::UniqueFd saved_input(::fcntl(0, F_DUPFD_CLOEXEC, 3));
    brund::UniqueFd saved_output(::fcntl(1, F_DUPFD_CLOEXEC, 3));
    ASSERT_TRUE(saved_input && saved_output);
    ::close(0);
    ::close(1);
    {
        // The result is not checked until both streams are back, since a failed assertion would
        // otherwise leave the test program without them.
        auto child =
            start_child("echo", {"to stderr"},
                        options({.output = Stdio::from_fd(file.get()), .error_output = Stdio::pipe()}));
        // Put back while the Child lives: none of its descriptors may sit on 0 or 1.
        ::dup2(saved_input.get(), 0);
        ::dup2(saved_output.get(), 1);
        ASSERT_TRUE(child) << child.error().message();
        EXPECT_EQ(read_all(child->error_output().get()), "arguments:to stderr");
        EXPECT_EQ(child->wait(), ExitStatus::exited_with(0));
    }
    // No input was given, so echo copies nothing. Any text in this file would be the child's
    // stderr gone to the wrong place.
    EXPECT_EQ(brund::test::read_file(dir / "out"), "");
    // Had the Child kept a descriptor on number 0, its destructor would have closed the restored
    // stdin.
    EXPECT_NE(::fcntl(0, F_GETFD), -1) << "the Child closed this process's stdin";
}

TEST(SpawnedChild, KillEndsAndWaitReapsIt) {
    auto child = start_child("sleep");
    ASSERT_TRUE(child) << child.error().message();
    auto running = child->try_wait();
    ASSERT_TRUE(running);
    EXPECT_EQ(*running, std::nullopt);
    ASSERT_TRUE(child->kill(SIGTERM));
    EXPECT_EQ(child->wait(), ExitStatus::killed_by(SIGTERM));
    // Asks the kernel directly: -1 with ECHILD means that wait left no zombie behind.
    EXPECT_EQ(::waitpid(child->pid(), nullptr, WNOHANG), -1) << "not reaped";
    EXPECT_EQ(errno, ECHILD);
    // Once reaped, the status stays and no signal goes to a pid that may be reused.
    auto later = child->try_wait();
    ASSERT_TRUE(later);
    EXPECT_EQ(*later, std::optional(ExitStatus::killed_by(SIGTERM)));
    EXPECT_EQ(child->wait(), ExitStatus::killed_by(SIGTERM));
    auto again = child->kill(SIGTERM);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, ESRCH);
}

// ECHILD alone would also hold for a living process that is not a child of this one, so signal 0
// must fail as well. errno is read before kill can change it.
bool reaped(pid_t pid) {
    return ::waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD && ::kill(pid, 0) != 0;
}

TEST(SpawnedChild, TheOwnerKillsAndReapsARunningChildWhenItGoes) {
    pid_t first = -1;
    pid_t second = -1;
    {
        auto child = start_child("sleep");
        ASSERT_TRUE(child) << child.error().message();
        first = child->pid();
        auto replacement = start_child("sleep");
        ASSERT_TRUE(replacement) << replacement.error().message();
        second = replacement->pid();
        *child = std::move(*replacement);  // the first child goes here
        EXPECT_TRUE(reaped(first));
        // The assignment must end only the old process; the new one changes owner and goes on
        // running. Signal 0 sends nothing and merely asks whether the pid exists.
        EXPECT_EQ(child->pid(), second);
        EXPECT_EQ(::kill(second, 0), 0);
    }
    EXPECT_TRUE(reaped(second));
}

TEST(SpawnedChild, ADetachedChildRunsOn) {
    pid_t pid = -1;
    {
        auto child = start_child("sleep");
        ASSERT_TRUE(child) << child.error().message();
        pid = child->detach();
        // After detach the Child no longer stands for the process, so it refuses to signal it, and
        // leaving the scope must not end it either.
        EXPECT_FALSE(child->kill(SIGKILL));
    }
    ASSERT_EQ(::kill(pid, 0), 0) << "the detached child was ended";
    // Nothing owns the process any more, so the test has to end and reap it by hand.
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status));
}

TEST(SpawnedChild, WaitForGivesUpAtTheTimeoutAndWakesWhenTheChildEnds) {
    auto child = start_child("sleep");
    ASSERT_TRUE(child) << child.error().message();
    auto start = std::chrono::steady_clock::now();
    auto status = child->wait_for(200ms);
    auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, std::nullopt);
    EXPECT_GE(waited, 200ms);
    EXPECT_LT(waited, 5s);
    // A timeout of zero makes this a plain check that returns at once.
    auto at_once = child->wait_for(0ms);
    ASSERT_TRUE(at_once);
    EXPECT_EQ(*at_once, std::nullopt);

    auto ending = start_child("sleep_then_exit", {"300"});
    ASSERT_TRUE(ending) << ending.error().message();
    start = std::chrono::steady_clock::now();
    // The child ends after about 300 ms. Returning well within the 60 seconds shows that its end
    // woke the wait, and not the timeout.
    status = ending->wait_for(60s);
    waited = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, std::optional(ExitStatus::exited_with(0)));
    EXPECT_LT(waited, 30s) << "woke only at the timeout";
}

// A middle child starts a sleeping grandchild and ends. This test process adopts the orphan (as
// a subreaper) so that it can see how the grandchild ends.
TEST(SpawnedChild, TheDeathSignalEndsTheChildWhenItsParentEnds) {
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    struct Case {
        std::string death_signal;
        bool survives;
    };
    // SIGUSR2 ends a process by default and is used for nothing else here, so a death by it can
    // only come from the death signal. The "none" case shows that the parent's end alone does not
    // kill the grandchild.
    for (const Case& c : {Case{std::to_string(SIGUSR2), false}, Case{"none", true}}) {
        auto middle =
            start_child("orphan", {c.death_signal}, {.input = Stdio::pipe(), .output = Stdio::pipe()});
        ASSERT_TRUE(middle) << middle.error().message();
        const pid_t grandchild = std::stoi(read_line(middle->output().get()));
        ASSERT_GT(grandchild, 0);
        struct Cleanup {  // a grandchild left running when an assertion fails
            pid_t pid;
            bool reaped = false;
            // Kills only what has not been reaped yet, since a reaped pid may already belong to
            // another process.
            ~Cleanup() {
                if (!reaped && ::kill(pid, SIGKILL) == 0) ::waitpid(pid, nullptr, 0);
            }
        } cleanup{grandchild};
        // While the middle process lives, the grandchild is its child, so waitpid from here must
        // fail.
        EXPECT_EQ(::waitpid(grandchild, nullptr, WNOHANG), -1) << "the grandchild is not ours yet";
        // End of file on stdin is what the middle process waits for before it ends.
        middle->input().reset();
        EXPECT_EQ(middle->wait(), ExitStatus::exited_with(0));

        int status = 0;
        pid_t ended = 0;
        // The survivor has to be watched for the whole time, so its limit is short. The other case
        // leaves the loop as soon as the grandchild ends, so 20 seconds cost nothing unless it
        // fails.
        const auto deadline = std::chrono::steady_clock::now() + (c.survives ? 500ms : 20s);
        while (ended <= 0 && std::chrono::steady_clock::now() < deadline) {
            // The call gives 0 while the grandchild runs and -1 if it can't be waited for; both
            // are tried again until the deadline.
            ended = ::waitpid(grandchild, &status, WNOHANG);
            cleanup.reaped = ended == grandchild;
            if (ended <= 0) std::this_thread::sleep_for(10ms);
        }
        if (c.survives) {
            // The last call found it still running, and cleanup now ends and reaps it.
            EXPECT_EQ(ended, 0) << "the grandchild without a death signal ended";
        } else {
            ASSERT_EQ(ended, grandchild) << "the grandchild outlived its parent";
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGUSR2) << status;
        }
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}  // namespace
