// The one dispatcher of the pages' commands. The window shell hands every
// call that passed the window's permissions to dispatch_command, which knows
// the fixed table of commands: a synchronous one runs and answers before
// dispatch_command returns, an asynchronous one runs as a task on the
// state's runtime and answers when done. Every call of a known command is
// answered exactly once, by the command; an unknown name is left to the
// shell.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "norv-core/command_args.h"

namespace norv {

class AppState;
class AppServices;
class DropRegistry;

// A command's answer: the JSON text of its result ("null" for none), or the
// text the page's call is rejected with.
using CommandAnswer = std::expected<std::string, std::string>;

// The one answer of one invocation. Movable, not copyable; it may be moved
// to and completed on any thread. The first answer counts, later ones are
// ignored; one destroyed without an answer answers dropped_answer_text.
class CommandResponder {
public:
    using Sink = std::move_only_function<void(CommandAnswer)>;

    CommandResponder() = default;
    CommandResponder(Sink sink, std::string command);
    CommandResponder(CommandResponder&& other) noexcept;
    CommandResponder& operator=(CommandResponder&& other) noexcept;
    CommandResponder(const CommandResponder&) = delete;
    CommandResponder& operator=(const CommandResponder&) = delete;
    ~CommandResponder();

    void answer(CommandAnswer answer);
    bool pending() const { return static_cast<bool>(sink_); }

private:
    Sink sink_;
    std::string command_;
};

// "command {} ended without an answer": what a call gets whose command threw
// or lost its responder.
std::string dropped_answer_text(std::string_view command);

// What the program registered for the commands to take. Empty members are
// not registered: a command that takes one answers the not-managed error.
struct CommandServices {
    std::shared_ptr<AppState> state;
    // The application handle's own part; commands that change settings or
    // windows reach the program through it.
    std::shared_ptr<AppServices> services;
    std::shared_ptr<DropRegistry> drops;
};

struct CommandInvocation {
    std::string command;
    InvocationPayload payload;
    // The label of the calling window; none when the calling page is not
    // a window's.
    std::optional<std::string> window;
    CommandResponder responder;
};

// True for every name of the command table: the invocation is taken and
// answered by the command, now or later. False for any other name: the
// invocation is left as it was, for the shell to answer. On the main thread.
bool dispatch_command(const CommandServices& services, CommandInvocation&& invocation);

enum class CommandKind { Sync, Async };

// What a command extracts besides its JSON arguments, in its order.
enum class CommandSource { State, App, Window, Drops };

struct CommandEntry {
    std::string_view name;
    CommandKind kind = CommandKind::Async;
    std::span<const CommandSource> sources;
    // Whether this version has the command's body; without one the command
    // answers command_unavailable_text after its parameters were read.
    bool built = false;
};

// The table, ordered by name length, then by name.
std::span<const CommandEntry> command_entries();
const CommandEntry* find_command_entry(std::string_view name);

// "command {} is not available in this version"
std::string command_unavailable_text(std::string_view command);

}  // namespace norv
