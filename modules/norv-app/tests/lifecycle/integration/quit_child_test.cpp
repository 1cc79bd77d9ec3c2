// The quit as a whole process sees it: the norv-like program of
// quit_program.h runs as a child, and the test watches how and when it ends,
// what it logged, and what it started for a restart.
#include <gtest/gtest.h>
#include <signal.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../quit_program.h"
#include "brund-test/child_process.h"
#include "brund-test/temp_dir.h"

namespace norv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The mode the quit program's restart starts (NORV_TEST_CHILD_MODE of the
// restarted process), when the parent asks for one.
constexpr const char* next_mode_variable = "NORV_QUIT_TEST_NEXT_MODE";

NORV_TEST_CHILD_MODE(quit_program) {
    brund::Env::Variables variables = brund::Env::from_process().variables();
    if (auto next = variables.find(next_mode_variable); next != variables.end()) {
        variables[std::string(brund::test::child_mode_variable)] = next->second;
    }
    return test::run_quit_program(arguments, std::move(variables));
}

// As nohup starts a program: SIGHUP ignored, then the program itself.
NORV_TEST_CHILD_MODE(quit_program_nohup) {
    ::signal(SIGHUP, SIG_IGN);
    ::setenv(std::string(brund::test::child_mode_variable).c_str(), "quit_program", 1);
    std::vector<std::string> all = {"/proc/self/exe"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv("/proc/self/exe", argv.data());
    return 9;
}

// What a restarted process got: its argv[0], its arguments, and whether its
// standard input is the null device.
NORV_TEST_CHILD_MODE(restart_recorder) {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    struct stat input {};
    struct stat null {};
    const bool is_null = ::fstat(STDIN_FILENO, &input) == 0 && ::stat("/dev/null", &null) == 0 &&
                         S_ISCHR(input.st_mode) && input.st_rdev == null.st_rdev;
    std::string report = "argv0=" + std::string(cmdline.c_str()) + "\n";
    for (const auto& argument : arguments) report += "arg=" + argument + "\n";
    report += std::string("stdin=") + (is_null ? "null" : "other") + "\n";
    test::quit_program_detail::write_all(STDOUT_FILENO, report);
    return 0;
}

// Writes to standard output, to a buffered file and to a file logger, none of
// them flushed, then ends through exit_now: everything must be written.
NORV_TEST_CHILD_MODE(exit_now_unflushed) {
    if (arguments.size() != 2) return 2;
    auto logger = spdlog::basic_logger_mt("quit-test", arguments[1], true);
    logger->flush_on(spdlog::level::off);
    spdlog::set_default_logger(logger);
    spdlog::info("the last log line");
    std::FILE* file = std::fopen(arguments[0].c_str(), "w");
    if (!file) return 2;
    std::fputs("the last file line", file);
    std::fputs("the last output line", stdout);
    exit_now(3);
}

// Lines from one of the child's pipes, as they come.
class LineReader {
public:
    explicit LineReader(brund::UniqueFd fd) : fd_(std::move(fd)) {}
    std::optional<std::string> next() {
        for (;;) {
            if (auto end = buffer_.find('\n'); end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                all_ += line + "\n";
                return line;
            }
            char chunk[4096];
            const ssize_t n = ::read(fd_.get(), chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    // The first line that contains `part`, reading on; none at end of file.
    std::optional<std::string> until(std::string_view part) {
        while (auto line = next()) {
            if (line->find(part) != std::string::npos) return line;
        }
        return std::nullopt;
    }
    // Everything read so far and the rest up to end of file.
    std::string rest() {
        while (next()) {
        }
        // A last line without its line end.
        return all_ + std::exchange(buffer_, {});
    }

private:
    brund::UniqueFd fd_;
    std::string buffer_;
    std::string all_;
};

int count(const std::string& text, std::string_view part) {
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

std::vector<std::string> own_environment_with(std::vector<std::string> extra,
                                              const std::vector<std::string_view>& without) {
    std::vector<std::string> entries;
    for (const auto& entry : brund::Env::from_process().environment_entries()) {
        bool dropped = false;
        for (auto name : without) {
            if (entry.starts_with(std::string(name) + "=")) dropped = true;
        }
        if (!dropped) entries.push_back(entry);
    }
    entries.insert(entries.end(), extra.begin(), extra.end());
    return entries;
}

struct Started {
    brund::Child child;
    LineReader out;
    LineReader log;
};

Started start_program(const std::filesystem::path& data, std::string_view which,
                      std::vector<std::string> more = {}, std::vector<std::string> environment = {},
                      std::string_view mode = "quit_program") {
    brund::SpawnOptions options;
    options.input = brund::Stdio::pipe();
    options.output = brund::Stdio::pipe();
    options.error_output = brund::Stdio::pipe();
    options.environment = std::move(environment);
    std::vector<std::string> arguments = {data.string(), std::string(which)};
    arguments.insert(arguments.end(), more.begin(), more.end());
    auto child = brund::test::start_child(mode, std::move(arguments), std::move(options));
    if (!child) throw std::runtime_error("quit program: " + child.error().message());
    LineReader out(std::move(child->output()));
    LineReader log(std::move(child->error_output()));
    return Started{std::move(*child), std::move(out), std::move(log)};
}

// The steady time on the program's line "<word> <ns>".
Clock::time_point read_moment(LineReader& out, const std::string& word) {
    auto line = out.until(word + " ");
    if (!line) throw std::runtime_error("the quit program never wrote " + word + ":\n" + out.rest());
    return Clock::time_point(
        std::chrono::nanoseconds(std::stoll(line->substr(line->find(word) + word.size() + 1))));
}

Clock::time_point read_requested(LineReader& out) {
    return read_moment(out, "requested");
}

brund::ExitStatus wait_exit(brund::Child& child) {
    auto status = child.wait();
    if (!status) throw std::runtime_error("wait: " + status.error().message());
    return *status;
}

std::int64_t ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

// Each part of the program hung in turn: the process still ends when the
// quit's limits say, with the status they give, and the line that says why.
TEST(QuitDeadline, AHangingPartIsLeftBehindAtItsLimit) {
    struct Case {
        const char* which;
        std::int64_t exit_after_ms;  // after request_quit, at most 100 ms later
        int status;
        const char* line;  // logged on the way out
    };
    const Case cases[] = {
        {"companion", 4000, 1, "quit: steps did not finish within 4000 ms — exiting"},
        {"actions", 4000, 1, "quit: steps did not finish within 4000 ms — exiting"},
        {"recorder", 2000, 0,
         "quit: the recorder did not stop within 2000 ms — the next start recovers the recording"},
        {"database", 4000, 1, "quit: steps did not finish within 4000 ms — exiting"},
        {"processing", 3500, 0, "quit: the processing queue did not wind down in time"},
        {"inference", 3500, 0, "1 native inference calls still running"},
        {"tray", 4000, 1, "quit: steps did not finish within 4000 ms — exiting"},
        {"loop", 4000, 0, "quit: the event loop did not exit within 4000 ms — exiting"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.which);
        brund::test::TempDir dir;
        Started program = start_program(dir.path(), c.which);
        Clock::time_point requested;
        Clock::time_point exiting;
        try {
            requested = read_requested(program.out);
            exiting = read_moment(program.out, "exiting");
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what() << program.log.rest();
            continue;
        }
        const brund::ExitStatus status = wait_exit(program.child);
        const Clock::time_point ended = Clock::now();
        const std::string log = program.log.rest();
        EXPECT_EQ(status, brund::ExitStatus::exited_with(c.status)) << log;
        // The quit ends the process at its limit...
        EXPECT_GE(ms_between(requested, exiting), c.exit_after_ms) << log;
        EXPECT_LE(ms_between(requested, exiting), c.exit_after_ms + 100) << log;
        // ...and the process is gone soon after: only the kernel's clean-up
        // of its memory is left, slow for a sanitizer build on a busy machine.
        EXPECT_LE(ms_between(exiting, ended), 500) << log;
        EXPECT_EQ(count(log, c.line), 1) << log;
        EXPECT_EQ(count(log, "quit: Menu — finishing recordings and releasing the tray"), 1) << log;
    }
}

// The event loop ends by itself: the quit runs as LoopExit, and the session
// end waits 3.5 s for its steps.
TEST(QuitDeadline, TheSessionEndWaitsForTheSteps) {
    struct Case {
        const char* which;
        std::int64_t exit_before_ms;
        std::int64_t exit_after_ms;
        int status;
        const char* line;
    };
    const Case cases[] = {
        {"session-end", 1000, 0, 0, "quit: done in "},
        {"session-end-companion", 3600, 3500, 1,
         "quit: steps still running after 3500 ms — leaving them to the process exit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.which);
        brund::test::TempDir dir;
        Started program = start_program(dir.path(), c.which);
        const Clock::time_point requested = read_requested(program.out);
        const Clock::time_point exiting = read_moment(program.out, "exiting");
        const brund::ExitStatus status = wait_exit(program.child);
        const std::string log = program.log.rest();
        EXPECT_EQ(status, brund::ExitStatus::exited_with(c.status)) << log;
        EXPECT_GE(ms_between(requested, exiting), c.exit_after_ms) << log;
        EXPECT_LE(ms_between(requested, exiting), c.exit_before_ms) << log;
        EXPECT_EQ(count(log, "quit: the event loop ended without a quit (session end) — finishing the quit"),
                  1)
            << log;
        EXPECT_EQ(count(log, "quit: LoopExit — finishing recordings and releasing the tray"), 1) << log;
        EXPECT_EQ(count(log, c.line), 1) << log;
    }
}

TEST(QuitDeadline, NothingHangingEndsAtOnceWithEveryStepLogged) {
    brund::test::TempDir dir;
    Started program = start_program(dir.path(), "nothing");
    const Clock::time_point requested = read_requested(program.out);
    const brund::ExitStatus status = wait_exit(program.child);
    const std::int64_t after = ms_between(requested, Clock::now());
    const std::string log = program.log.rest();
    EXPECT_EQ(status, brund::ExitStatus::exited_with(0)) << log;
    EXPECT_LT(after, 1000) << log;
    // Every step's time line, in the order the steps run.
    std::vector<std::size_t> positions;
    for (const char* name : {"stop transcription", "companion", "actions", "recording", "quick note",
                             "processing", "helpers", "tray"}) {
        const auto at = log.find(std::string("quit: ") + name + " ");
        ASSERT_NE(at, std::string::npos) << name << "\n" << log;
        positions.push_back(at);
    }
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end())) << log;
    EXPECT_EQ(count(log, "quit: done in "), 1) << log;
}

// A step that fails unexpectedly does not end the quit thread: the steps
// after it run and the process ends at once with 0, not by the watchdog.
TEST(QuitDeadline, AFailingStepLeavesTheRestRunning) {
    brund::test::TempDir dir;
    Started program = start_program(dir.path(), "throws");
    const Clock::time_point requested = read_requested(program.out);
    const brund::ExitStatus status = wait_exit(program.child);
    const std::int64_t after = ms_between(requested, Clock::now());
    const std::string log = program.log.rest();
    EXPECT_EQ(status, brund::ExitStatus::exited_with(0)) << log;
    EXPECT_LT(after, 1000) << log;
    EXPECT_EQ(count(log, "quit: meeting detector failed unexpectedly - the quit goes on"), 1) << log;
    EXPECT_EQ(count(log, "quit: processing "), 1) << log;
    EXPECT_EQ(count(log, "quit: tray "), 1) << log;
}

// What was on disk before the quit is still there after a quit that could
// not finish the recording: the next start recovers it.
TEST(QuitDeadline, AnUnfinishedRecordingStaysOnDisk) {
    for (const char* which : {"recorder", "database"}) {
        SCOPED_TRACE(which);
        brund::test::TempDir dir;
        Started program = start_program(dir.path(), which);
        (void)read_requested(program.out);
        (void)wait_exit(program.child);
        EXPECT_TRUE(std::filesystem::exists(test::quit_program_recording(dir.path()) / "me.wav"));
    }
}

TEST(QuitSignals, EachSignalStartsTheQuitOnce) {
    for (int number : {SIGTERM, SIGINT, SIGHUP}) {
        const std::string name = sigabbrev_np(number);
        SCOPED_TRACE(name);
        brund::test::TempDir dir;
        Started program = start_program(dir.path(), "signal");
        ASSERT_TRUE(program.out.until("ready"));
        ASSERT_TRUE(program.child.kill(number));
        const brund::ExitStatus status = wait_exit(program.child);
        const std::string log = program.log.rest();
        EXPECT_EQ(status, brund::ExitStatus::exited_with(0)) << log;
        EXPECT_EQ(count(log, "quit: received SIG" + name + "\n"), 1) << log;
        EXPECT_EQ(
            count(log, "quit: Signal(\"SIG" + name + "\") — finishing recordings and releasing the tray"), 1)
            << log;
        EXPECT_LT(log.find("quit: received"), log.find("quit: Signal(")) << log;
    }
}

// A second Ctrl+C while the quit runs is refused; the process still ends
// when the quit's limits say, not sooner.
TEST(QuitSignals, ASecondSignalDuringTheQuitIsRefused) {
    brund::test::TempDir dir;
    Started program = start_program(dir.path(), "signal-tray");
    ASSERT_TRUE(program.out.until("ready"));
    const Clock::time_point first = Clock::now();
    ASSERT_TRUE(program.child.kill(SIGINT));
    ASSERT_TRUE(program.log.until("quit: Signal(\"SIGINT\") — finishing"));
    ASSERT_TRUE(program.child.kill(SIGINT));
    ASSERT_TRUE(program.log.until("quit: Signal(\"SIGINT\") ignored — already quitting"));
    const brund::ExitStatus status = wait_exit(program.child);
    const std::int64_t after = ms_between(first, Clock::now());
    const std::string log = program.log.rest();
    EXPECT_EQ(status, brund::ExitStatus::exited_with(1)) << log;
    EXPECT_GE(after, 4000) << log;
    EXPECT_EQ(count(log, "quit: received SIGINT"), 2) << log;
    EXPECT_EQ(count(log, "— finishing recordings and releasing the tray"), 1) << log;
}

// Started under nohup: SIGHUP stays ignored and does nothing; SIGTERM still quits.
TEST(QuitSignals, ASignalIgnoredAtStartStaysIgnored) {
    brund::test::TempDir dir;
    Started program = start_program(dir.path(), "signal", {}, {}, "quit_program_nohup");
    ASSERT_TRUE(program.out.until("ready"));
    ASSERT_TRUE(program.child.kill(SIGHUP));
    ASSERT_TRUE(program.child.kill(SIGTERM));
    const brund::ExitStatus status = wait_exit(program.child);
    const std::string log = program.log.rest();
    EXPECT_EQ(status, brund::ExitStatus::exited_with(0)) << log;
    EXPECT_EQ(count(log, "quit: SIGHUP was ignored at start — left ignored"), 1) << log;
    EXPECT_EQ(count(log, "quit: received SIGHUP"), 0) << log;
    EXPECT_EQ(count(log, "quit: received SIGTERM"), 1) << log;
}

struct RestartRun {
    brund::ExitStatus status;
    std::string out;  // the quit program's, then the restarted process's
    std::string log;
};

RestartRun run_restart(const std::filesystem::path& data, std::string_view which,
                       std::vector<std::string> more, std::vector<std::string> extra_environment,
                       bool hermetic) {
    extra_environment.push_back(std::string(next_mode_variable) + "=restart_recorder");
    std::vector<std::string_view> without = {"APPIMAGE"};
    if (!hermetic) {
        without.push_back("BRUND_HERMETIC");
        without.push_back("NORV_CTEST_SOURCE_DIR");
    }
    Started program =
        start_program(data, which, std::move(more), own_environment_with(extra_environment, without));
    (void)read_requested(program.out);
    const brund::ExitStatus status = wait_exit(program.child);
    // The restarted process shares the pipes: their end is its end too.
    return RestartRun{status, program.out.rest(), program.log.rest()};
}

TEST(Restart, StartsTheProgramAgainWithTheSameArgumentsAndNoInput) {
    brund::test::TempDir dir;
    const std::vector<std::string> more = {"norv://meeting/12", "two words", ""};
    const RestartRun run = run_restart(dir.path(), "restart", more, {}, false);
    EXPECT_EQ(run.status, brund::ExitStatus::exited_with(0)) << run.log;
    std::string expected = "argv0=" + std::filesystem::read_symlink("/proc/self/exe").string() + "\n";
    for (const auto& argument : std::vector<std::string>{dir.path().string(), "restart"}) {
        expected += "arg=" + argument + "\n";
    }
    for (const auto& argument : more) expected += "arg=" + argument + "\n";
    expected += "stdin=null\n";
    EXPECT_NE(run.out.find(expected), std::string::npos) << run.out << run.log;
    EXPECT_EQ(count(run.log, "quit: Restart — finishing recordings and releasing the tray"), 1) << run.log;
    EXPECT_EQ(count(run.log, "restart: the new version was started"), 1) << run.log;
}

// In an AppImage run the image is started again, not the binary inside the
// old image's mount, which goes away with the old process.
TEST(Restart, AnAppImageRunStartsTheImage) {
    brund::test::TempDir dir;
    const std::filesystem::path image = dir.path() / "norv.AppImage";
    std::filesystem::create_symlink(std::filesystem::read_symlink("/proc/self/exe"), image);
    const RestartRun run = run_restart(dir.path(), "restart", {}, {"APPIMAGE=" + image.string()}, false);
    EXPECT_EQ(run.status, brund::ExitStatus::exited_with(0)) << run.log;
    EXPECT_NE(run.out.find("argv0=" + image.string() + "\n"), std::string::npos) << run.out << run.log;
}

TEST(Restart, NoNewProcessWhenRefusedOrTheStepsOverrun) {
    struct Case {
        const char* which;
        bool hermetic;
        int status;
        const char* line;
    };
    const Case cases[] = {
        {"restart", true, 0, "restart: not starting the new version (refused: "},
        {"restart-tray", false, 1, "quit: steps did not finish within 4000 ms"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.which);
        brund::test::TempDir dir;
        const RestartRun run = run_restart(dir.path(), c.which, {}, {}, c.hermetic);
        EXPECT_EQ(run.status, brund::ExitStatus::exited_with(c.status)) << run.log;
        EXPECT_EQ(run.out.find("argv0="), std::string::npos) << run.out;
        EXPECT_EQ(count(run.log, c.line), 1) << run.log;
    }
}

TEST(QuitExit, ExitNowWritesOutWhatWasBuffered) {
    brund::test::TempDir dir;
    brund::SpawnOptions options;
    options.output = brund::Stdio::pipe();
    auto child = brund::test::start_child(
        "exit_now_unflushed", {(dir.path() / "file.txt").string(), (dir.path() / "log.txt").string()},
        std::move(options));
    ASSERT_TRUE(child);
    LineReader out(std::move(child->output()));
    const std::string written = out.rest();
    EXPECT_EQ(wait_exit(*child), brund::ExitStatus::exited_with(3));
    EXPECT_EQ(written, "the last output line");
    EXPECT_EQ(brund::test::read_file(dir.path() / "file.txt"), "the last file line");
    EXPECT_NE(brund::test::read_file(dir.path() / "log.txt").find("the last log line"), std::string::npos);
}

}  // namespace
}  // namespace norv
