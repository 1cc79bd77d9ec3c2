// The page bridge's command side: what a page's invoke(name, args) reaches.
// Every call passes the window's permission check, then goes to one command
// handler, which answers it exactly once through a Reply.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "norv-app/shell/command_access.h"

namespace norv::shell {

// Nothing when the page of the window `label`, served from `context`, may
// call `command`, else the text the page's call is refused with. The
// shell's is command_refusal, over the access table of this build.
using CommandGate = std::function<std::optional<std::string>(std::string_view label, std::string_view command,
                                                             ExecutionContext context)>;

// "Command {} not found": what a handler answers for a name nobody knows.
std::string unknown_command_text(std::string_view command);
// What a page gets for a call whose handler threw or dropped its Reply.
std::string internal_error_text(std::string_view command);

// One answer to a call.
struct InvokeAnswer {
    enum class Kind { Json, Bytes, Error };
    Kind kind = Kind::Json;
    std::string data;          // the JSON text, the bytes or the error text
    std::string content_type;  // of bytes
};

// The one answer of one call. Movable, not copyable; may be moved to and
// completed on any thread, but one Reply object is completed by one thread.
// The first completion counts and later ones are ignored; a Reply destroyed
// without one answers the call with internal_error_text.
class Reply {
public:
    using Sink = std::function<void(InvokeAnswer)>;

    Reply() = default;
    // `sink` gets the answer once; `command` names the call in the text a
    // dropped Reply answers with.
    Reply(Sink sink, std::string command);
    Reply(Reply&& other) noexcept;
    Reply& operator=(Reply&& other) noexcept;
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    ~Reply();

    // A JSON value, as JSON text (the page gets it parsed).
    void value(std::string json);
    // Raw bytes (the page gets an ArrayBuffer).
    void bytes(std::string data, std::string content_type = "application/octet-stream");
    // A failure: the page's promise is rejected with `text`.
    void error(std::string text);

    // Whether the call still waits for this Reply's answer.
    bool pending() const { return static_cast<bool>(sink_); }

private:
    void finish(InvokeAnswer answer);

    Sink sink_;
    std::string command_;
};

// Called on the main thread for every call that passed the gate, with the
// window's label, the command's name, its argument object as JSON text and
// the Reply to answer it with (now or later, from any thread).
using CommandHandler = std::function<void(std::string_view label, std::string_view command,
                                          std::string_view args_json, Reply reply)>;

}  // namespace norv::shell
