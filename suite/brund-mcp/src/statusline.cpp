/*
 * Prints a status line from the JSON that arrives on standard input. statusline_command takes the
 * session id from it, reads that session's live file, and with --chain also runs another command
 * on the same input, then joins both texts. A part that cannot be produced is left out without a
 * message, and the exit status is 0 on every path. The chained command is served by one thread for
 * its input and one for its output, which share a deadline with the wait for its end.
 */
#include "brund-mcp/statusline.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <memory>
#include <thread>

#include "brund-graph/container.h"
#include "brund-json/json.h"
#include "brund-support/atomic_file.h"
#include "brund-support/fd_io.h"
#include "brund-support/spawn.h"
#include "brund-support/text.h"

namespace brund::mcp {
namespace {

namespace fs = std::filesystem;
using json::Value;
using Clock = std::chrono::steady_clock;

// Limited to 0 to 1000, which fits poll's int argument. A passed deadline gives 0 and not a
// negative number, which poll would take as waiting without limit.
int millis_until(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1000));
}

// Waits in slices of at most one second until the descriptor is ready or the deadline has passed.
// poll also counts a hang-up or an error as ready, so true can mean that the next read or write
// reports the end or a failure.
bool wait_ready(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd entry{fd, events, 0};
        int ready = ::poll(&entry, 1, millis_until(deadline));
        if (ready > 0) return true;
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0 || Clock::now() >= deadline) return false;
    }
}

// A child that stops reading makes a write fail with EPIPE; the signal that
// comes with it is blocked on this thread and taken back, so it cannot end
// the process.
void feed(UniqueFd input, std::string text, Clock::time_point deadline) {
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    std::string_view rest = text;
    while (!rest.empty() && wait_ready(input.get(), POLLOUT, deadline)) {
        auto written = ::write(input.get(), rest.data(), std::min<std::size_t>(rest.size(), 65536));
        if (written < 0) {
            // EAGAIN means the pipe is full at the moment, so the loop goes back to waiting for
            // room.
            if (errno == EINTR || errno == EAGAIN) continue;
            break;
        }
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
    // Closing the pipe gives the child its end of input. A command that reads to the end, such as
    // cat, would otherwise not finish.
    input.reset();
    timespec zero{0, 0};
    // The zero timeout makes this a check without waiting: it takes a pending SIGPIPE and stops
    // when none is left.
    while (sigtimedwait(&pipe_signal, nullptr, &zero) == SIGPIPE) {
    }
}

// Appends to the caller's string without a lock, so the caller must not touch that string before
// this thread is joined.
void collect(UniqueFd output, std::string& out, Clock::time_point deadline) {
    char buffer[16384];
    while (wait_ready(output.get(), POLLIN, deadline)) {
        auto got = ::read(output.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        out.append(buffer, static_cast<std::size_t>(got));
    }
}

// Error output is discarded, so messages of the command cannot reach the status line. Input and
// output are pipes for feed and collect.
std::expected<Child, SpawnError> start_shell(const Env& env, const std::string& program,
                                             const std::string& command) {
    SpawnOptions options;
    options.program = program;
    options.lookup = ProgramLookup::SearchPath;
    options.arguments = {"-c", command};
    options.environment = env.environment_entries();
    options.input = Stdio::pipe();
    options.output = Stdio::pipe();
    options.error_output = Stdio::null();
    return env.spawn(options);
}

// Reads up to the end of input. A read error drops what was read so far.
std::expected<std::string, IoError> read_all(int fd) {
    std::string text;
    char buffer[16384];
    for (;;) {
        auto got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::unexpected(IoError::from_errno(errno, "read standard input"));
        if (got == 0) return text;
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

// Under an hour the form is "59m"; from 60 on it is hours and two-digit minutes, so 60 gives
// "1:00h" and 65 gives "1:05h".
std::string time_part(std::int64_t minutes) {
    if (minutes < 60) return std::to_string(minutes) + "m";
    auto rest = minutes % 60;
    return std::to_string(minutes / 60) + ":" + (rest < 10 ? "0" : "") + std::to_string(rest) + "h";
}

}  // namespace

// The keys are tried in this order and the first non-empty string wins. An empty or non-string
// value does not end the search.
std::optional<std::string> status_session_id(std::string_view input) {
    auto value = json::parse(input);
    if (!value || !value->is_object()) return std::nullopt;
    for (std::string_view key : {"session_id", "sessionId", "thread-id", "conversation_id"}) {
        auto found = value->find(key);
        if (found != value->end() && found->is_string() && !found->get_ref<const std::string&>().empty()) {
            return found->get<std::string>();
        }
    }
    return std::nullopt;
}

// The id becomes a file name in live_status_read, so a slash must not get through, and neither may
// a name made only of dots, such as "..". An id like "a.b" is accepted.
bool status_session_id_usable(std::string_view id) {
    if (id.empty()) return false;
    bool only_dots = true;
    for (char c : id) {
        bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_';
        if (!allowed) return false;
        if (c != '.') only_dots = false;
    }
    return !only_dots;
}

std::optional<LiveStatus> live_status_decode(std::string_view text) {
    // Duplicate keys are refused here, so a file with two values for one field counts as
    // unreadable.
    auto value = json::parse(text, {.duplicates = json::Duplicates::Refuse});
    if (!value || !value->is_object()) return std::nullopt;
    auto project = value->find("project");
    auto minutes = value->find("activeMinutes");
    auto updated = value->find("updatedAt");
    if (project == value->end() || !project->is_string()) return std::nullopt;
    if (minutes == value->end() || !json::is_i64(*minutes)) return std::nullopt;
    if (updated == value->end() || !updated->is_string()) return std::nullopt;
    auto when = parse_rfc3339(updated->get_ref<const std::string&>());
    if (!when) return std::nullopt;
    return LiveStatus{project->get<std::string>(), minutes->get<std::int64_t>(), *when};
}

std::optional<std::string> live_status_text(const LiveStatus& status, UtcTime now,
                                            std::chrono::seconds max_age) {
    // The division drops the fraction: with a limit of 60 seconds, an age of 60.9 seconds counts
    // as 60 and is still shown, and 61 is not.
    auto age_seconds = millis_between(status.updated_at, now) / 1000;
    if (age_seconds > max_age.count()) return std::nullopt;
    auto timer = "\u23F1 " + time_part(status.active_minutes);
    if (status.project.empty()) return timer;
    return timer + " \u00B7 " + status.project;
}

// The id is checked before it is joined to the folder. An unusable id, an unreadable file, a
// decoding failure and a status that is too old all give nullopt, so the caller simply has no text
// of its own to show.
std::optional<std::string> live_status_read(std::string_view session_id, const fs::path& live_folder,
                                            UtcTime now) {
    if (!status_session_id_usable(session_id)) return std::nullopt;
    auto text = read_file(live_folder / (std::string(session_id) + ".json"), 1 << 20);
    if (!text || !is_utf8(*text)) return std::nullopt;
    auto status = live_status_decode(*text);
    if (!status) return std::nullopt;
    return live_status_text(*status, now);
}

// Expects an object "original" with a string "command". A missing "type" is accepted, any value
// other than "command" is not. A blank command counts as none, but a usable one is returned
// untrimmed.
std::optional<std::string> chained_command_read(std::string_view text) {
    auto value = json::parse(text);
    if (!value || !value->is_object()) return std::nullopt;
    auto original = value->find("original");
    if (original == value->end() || !original->is_object()) return std::nullopt;
    if (auto type = original->find("type"); type != original->end() && *type != "command")
        return std::nullopt;
    auto command = original->find("command");
    if (command == original->end() || !command->is_string()) return std::nullopt;
    const auto& text_of = command->get_ref<const std::string&>();
    if (trim(text_of).empty()) return std::nullopt;
    return text_of;
}

// Gives the output only if the command ended in time and both threads could be started; partial
// output is dropped. The exit status of the command is not considered.
std::optional<std::string> chained_command_run(const Env& env, const std::string& command,
                                               std::string_view input, std::chrono::milliseconds limit) {
    // Fixed before the shell starts, so the start also uses up part of the limit.
    auto deadline = Clock::now() + limit;
    auto child = start_shell(env, "bash", command);
    // sh is the fallback for systems where bash cannot be started.
    if (!child) child = start_shell(env, "sh", command);
    if (!child) return std::nullopt;

    std::string output;
    // Each thread owns its end of the pipes (shared only to fit in a
    // copyable function).
    auto input_end = std::make_shared<UniqueFd>(std::move(child->input()));
    auto output_end = std::make_shared<UniqueFd>(std::move(child->output()));
    // Input and output need separate threads: a command may fill its output pipe before it has
    // read all input, and serving one after the other could then block both sides. The input is
    // copied into the closure, while the output string is shared by reference.
    auto writer = env.start_thread("statusline-in", [input_end, text = std::string(input), deadline] {
        feed(std::move(*input_end), text, deadline);
    });
    auto reader = env.start_thread("statusline-out", [output_end, &output, deadline] {
        collect(std::move(*output_end), output, deadline);
    });
    // Both threads end by the deadline on their own, so joining is bounded
    // even when the command left a background process holding the pipes.
    auto ended =
        child->wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
    // An error while waiting and a timeout both count as not finished. The shell is then killed,
    // and the second wait collects it so that no zombie remains.
    bool finished = ended && ended->has_value();
    if (!finished) {
        (void)child->kill(SIGKILL);
        (void)child->wait();
    }
    if (writer) writer->join();
    // Needed on the failure path too, because the reader writes to the local string output until
    // it ends.
    if (reader) reader->join();
    if (!finished || !writer || !reader) return std::nullopt;
    return output;
}

// Without own text the chained output passes through unchanged, line ends included. With both, its
// trailing line ends are removed so that they share a line: "abc\n" and "X" give "abc  X".
std::string status_line_join(const std::optional<std::string>& chained,
                             const std::optional<std::string>& own) {
    if (!own) return chained.value_or("");
    std::string_view kept = chained ? std::string_view(*chained) : std::string_view();
    while (!kept.empty() && (kept.back() == '\n' || kept.back() == '\r')) kept.remove_suffix(1);
    if (kept.empty()) return *own;
    return std::string(kept) + "  " + *own;
}

int statusline_command(const Env& env, const CommandStreams& streams, std::span<const std::string> args) {
    auto input = read_all(streams.in);
    // Input that cannot be read or is not UTF-8 gives no output at all, and the chained command
    // does not run either.
    if (!input || !is_utf8(*input)) return 0;

    std::optional<std::string> own;
    if (auto id = status_session_id(*input)) {
        if (auto container = graph::container_dir(env)) {
            own = live_status_read(*id, *container / "ai-sessions" / "_live", env.now());
        }
    }
    std::optional<std::string> chained;
    if (args.size() == 2 && args[0] == "--chain") {
        auto chain = read_file(fs::path(args[1]), 1 << 20);
        if (chain && is_utf8(*chain)) {
            if (auto command = chained_command_read(*chain))
                chained = chained_command_run(env, *command, *input);
        }
    }
    (void)write_all(streams.out, status_line_join(chained, own));
    return 0;
}

}  // namespace brund::mcp
