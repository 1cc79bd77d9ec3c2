/*
 * Carries the answer of one command from its handler to a sink, at most once. A Reply owns the
 * sink; value, bytes and error all pass through finish, which empties it. A Reply that is
 * destroyed or overwritten while it still holds its sink answers with an internal error.
 */
#include "norv-shell/bridge.h"

#include <fmt/format.h>

#include <utility>

namespace norv::shell {

std::string unknown_command_text(std::string_view command) {
    return fmt::format("Command {} not found", command);
}

std::string internal_error_text(std::string_view command) {
    return fmt::format("Internal error: the command {} ended without an answer", command);
}

Reply::Reply(Sink sink, std::string command) : sink_(std::move(sink)), command_(std::move(command)) {}

// The exchange leaves the source without a sink, so its destructor sends no second answer.
Reply::Reply(Reply&& other) noexcept
    : sink_(std::exchange(other.sink_, nullptr)), command_(std::move(other.command_)) {}

Reply& Reply::operator=(Reply&& other) noexcept {
    if (this != &other) {
        // The answer this one still owes comes first.
        if (sink_) finish({InvokeAnswer::Kind::Error, internal_error_text(command_), {}});
        sink_ = std::exchange(other.sink_, nullptr);
        command_ = std::move(other.command_);
    }
    return *this;
}

Reply::~Reply() {
    if (sink_) finish({InvokeAnswer::Kind::Error, internal_error_text(command_), {}});
}

void Reply::value(std::string json) {
    finish({InvokeAnswer::Kind::Json, std::move(json), {}});
}

void Reply::bytes(std::string data, std::string content_type) {
    finish({InvokeAnswer::Kind::Bytes, std::move(data), std::move(content_type)});
}

void Reply::error(std::string text) {
    finish({InvokeAnswer::Kind::Error, std::move(text), {}});
}

void Reply::finish(InvokeAnswer answer) {
    // Emptied before the call, so a further answer, even one made from inside the sink, is
    // dropped.
    Sink sink = std::exchange(sink_, nullptr);
    if (sink) sink(std::move(answer));
}

}  // namespace norv::shell
