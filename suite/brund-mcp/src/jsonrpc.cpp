/*
 * Speaks JSON-RPC 2.0 over a pair of file descriptors, one message per line. The serve loop takes
 * a line, parses it, runs the handler registered for its method and streams the reply out. A
 * handler may itself ask the client something through client_request, which reads from the same
 * LineReader while it waits. Messages it can't deal with there are queued in pending_, and the
 * loop takes them up before it reads on. An I/O failure during that wait is kept in parked_error_
 * and ends the loop once the handler has returned.
 */
#include "brund-mcp/jsonrpc.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "brund-json/escape.h"
#include "brund-support/text.h"

namespace brund::mcp {

using json::Value;
using Clock = std::chrono::steady_clock;

namespace {

// Both places that parse incoming lines use these options, so a line parked during a wait meets
// the same depth limit later.
json::ParseOptions wire_options() {
    json::ParseOptions options;
    options.max_depth = max_message_depth;
    return options;
}

// Every line written goes through here. Texts from outside (a file name,
// a library's message) can hold bytes that are no UTF-8, which a client
// cannot read: they go out as U+FFFD. Such bytes stand only inside strings,
// and the replacement never takes an ASCII byte, so the JSON stays whole.
std::string compact(const Value& value) {
    std::string text = json::dump(value);
    if (!is_utf8(text)) text = to_valid_utf8(text);
    return text;
}

bool is_blank(std::string_view line) {
    return trim(line).empty();
}

// A reply goes out as compact() would write it, straight to the output in
// pieces: a transcript is longer than the pipe holds, and a whole line would
// first be another copy of it. Long texts are escaped in slices, each in one
// pass; ill-formed UTF-8 is replaced text by text, which gives what
// compact() gives, as the replacement never takes an ASCII byte.
class ReplyWriter {
public:
    explicit ReplyWriter(int fd) : fd_(fd) {}

    // Sends one whole reply with its newline. The stored error is moved out, so a writer serves
    // for one reply, as serve() uses it.
    std::expected<void, IoError> line(const Value& value) {
        put(value);
        buffer_.push_back('\n');
        flush();
        if (error_) return std::unexpected(std::move(*error_));
        return {};
    }

private:
    // A threshold, not a cap: the buffer is flushed once it has reached this size, so it can run
    // somewhat over.
    static constexpr std::size_t piece_bytes = 64 * 1024;
    static constexpr std::size_t slice_bytes = 8 * 1024;

    // Walks the tree recursively and checks the buffer after each value. A flush can therefore
    // fall in the middle of an open array or object, and writer_ must keep its nesting state apart
    // from the buffer's contents.
    void put(const Value& v) {
        switch (v.type()) {
            case Value::value_t::string:
                text(v.get_ref<const std::string&>());
                break;
            case Value::value_t::array:
                writer_.begin_array();
                for (const auto& element : v) put(element);
                writer_.end_array();
                break;
            case Value::value_t::object:
                writer_.begin_object();
                for (const auto& [name, member] : v.items()) {
                    if (is_utf8(name)) {
                        writer_.key(name);
                    } else {
                        writer_.key(to_valid_utf8(name));
                    }
                    put(member);
                }
                writer_.end_object();
                break;
            default:
                writer_.value(v);
                break;
        }
        if (buffer_.size() >= piece_bytes) flush();
    }

    void text(std::string_view t) {
        // The repaired copy lives until valid_text returns, which is long enough for the view
        // passed to it.
        if (!is_utf8(t)) return valid_text(to_valid_utf8(t));
        valid_text(t);
    }

    void valid_text(std::string_view t) {
        if (t.size() <= slice_bytes) {
            writer_.value(t);
            return;
        }
        // The opening quote goes through writer_, so that the string takes its place as a value
        // there. The slices and the closing quote are then appended straight to the shared buffer.
        writer_.raw("\"");
        // A text of 20000 bytes goes out as slices of 8192, 8192 and 3616. A cut may fall inside a
        // multi-byte character, so the escaping must pass non-ASCII bytes through unchanged.
        for (std::size_t at = 0; at < t.size(); at += slice_bytes) {
            json::append_escaped(buffer_, t.substr(at, slice_bytes));
            if (buffer_.size() >= piece_bytes) flush();
        }
        buffer_.push_back('"');
    }

    // A write may take fewer bytes than offered, hence the loop. After the first error nothing
    // more is written, but the buffer is still emptied, so it doesn't grow while the rest of the
    // tree is walked.
    void flush() {
        std::string_view rest = buffer_;
        while (!rest.empty() && !error_) {
            const ssize_t n = ::write(fd_, rest.data(), rest.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                error_ = IoError::from_errno(errno, "write standard output");
                break;
            }
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        buffer_.clear();
    }

    int fd_;
    std::string buffer_;
    // Bound to buffer_, which must be declared first so that it exists by then.
    json::Writer writer_{buffer_};
    std::optional<IoError> error_;
};

}  // namespace

// The id is null where the request's own id could not be read, as after a parse error.
Value rpc_error_reply(const Value& id, std::int64_t code, std::string message) {
    return Value{
        {"error", Value{{"code", code}, {"message", std::move(message)}}}, {"id", id}, {"jsonrpc", "2.0"}};
}

// Gives a line, an error, or an empty optional when the input has ended or the deadline has
// passed; timed_out_ tells these two apart. Bytes beyond the returned line, and an unfinished line
// at a timeout, stay in buffer_ for the next call.
std::expected<std::optional<LineReader::Line>, IoError> LineReader::next(
    std::optional<Clock::time_point> deadline) {
    timed_out_ = false;
    Line line;
    for (;;) {
        // searched_ marks how much of the buffer is known to hold no newline, so a long line
        // arriving in chunks isn't scanned from its start each time.
        if (auto end = buffer_.find('\n', searched_); end != std::string::npos) {
            searched_ = 0;
            // Either the start of this line was dropped earlier, or its newline came in the same
            // chunk that took it over the limit. Its text is not handed out in either case.
            if (skipping_ || end > max_line_bytes) {
                buffer_.erase(0, end + 1);
                skipping_ = false;
                line.too_long = true;
                return std::optional<Line>(std::move(line));
            }
            line.text = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            if (!line.text.empty() && line.text.back() == '\r') line.text.pop_back();
            // This is an error of the stream and not a parse error reply: serve() ends on it.
            if (!is_utf8(line.text))
                return std::unexpected(IoError::other("stream did not contain valid UTF-8"));
            return std::optional<Line>(std::move(line));
        }
        searched_ = buffer_.size();
        // A line of exactly max_line_bytes still passes; a trailing carriage return counts toward
        // the limit.
        if (buffer_.size() > max_line_bytes) {
            // Drop what is held and the rest of the line as it comes.
            buffer_.clear();
            searched_ = 0;
            skipping_ = true;
        }
        if (eof_) {
            if (skipping_) {
                skipping_ = false;
                line.too_long = true;
                return std::optional<Line>(std::move(line));
            }
            if (buffer_.empty()) return std::optional<Line>();
            // A last line without a newline still counts as a line.
            line.text = std::move(buffer_);
            buffer_.clear();
            searched_ = 0;
            if (!line.text.empty() && line.text.back() == '\r') line.text.pop_back();
            if (!is_utf8(line.text))
                return std::unexpected(IoError::other("stream did not contain valid UTF-8"));
            return std::optional<Line>(std::move(line));
        }
        // Checked after the buffer, so a complete line already held is delivered even when the
        // deadline has passed.
        if (deadline) {
            // Rounded up, so that 0.4 ms left polls for 1 ms instead of counting as expired.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
            if (left.count() <= 0) {
                timed_out_ = true;
                return std::optional<Line>();
            }
            pollfd p{fd_, POLLIN, 0};
            // The cap keeps the value within poll's int. A wait of 90 seconds polls for up to 60,
            // then loops and polls for the rest.
            const int ready = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60'000)));
            if (ready < 0 && errno != EINTR)
                return std::unexpected(IoError::from_errno(errno, "poll standard input"));
            if (ready <= 0) continue;
        }
        char chunk[65536];
        const ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(IoError::from_errno(errno, "read standard input"));
        }
        if (n == 0) {
            // The loop runs once more, so that what is left in the buffer is handed out before the
            // end is reported.
            eof_ = true;
            continue;
        }
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

// Used for messages sent while a handler is still running; replies from serve() go through
// ReplyWriter.
std::expected<void, IoError> McpSession::write_line(const std::string& text) {
    std::string line = text + "\n";
    std::string_view rest = line;
    while (!rest.empty()) {
        const ssize_t n = ::write(output_fd_, rest.data(), rest.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(IoError::from_errno(errno, "write standard output"));
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// Runs until the input ends, which is success, or until reading or writing fails.
std::expected<void, IoError> McpSession::serve() {
    for (;;) {
        LineReader::Line taken;
        // Parked lines arrived before whatever reader_ still holds, so taking them first keeps the
        // client's order.
        if (!pending_.empty()) {
            taken = std::move(pending_.front());
            pending_.pop_front();
        } else {
            auto next = reader_.next();
            if (!next) return std::unexpected(std::move(next).error());
            if (!*next) return {};
            taken = std::move(**next);
        }
        const std::string& line = taken.text;
        const bool too_long = taken.too_long;
        std::optional<Value> reply;
        if (too_long) {
            reply =
                rpc_error_reply(nullptr, -32700,
                                "Parse error: line longer than " + std::to_string(max_line_bytes) + " bytes");
        } else if (!is_blank(line)) {
            reply = reply_to(line);
        }
        // Comes before the reply is written: the handler ran on after its stream had failed, and
        // its result is dropped.
        if (parked_error_) {
            auto error = std::move(*parked_error_);
            parked_error_.reset();
            return std::unexpected(std::move(error));
        }
        if (reply) {
            if (auto written = ReplyWriter(output_fd_).line(*reply); !written) return written;
        }
    }
}

// Same path as serve() takes for a line, but the reply comes back as text instead of being
// written.
std::optional<std::string> McpSession::handle_line(std::string_view line) {
    auto reply = reply_to(line);
    if (!reply) return std::nullopt;
    return compact(*reply);
}

// The elements of a batch are dispatched one after another and their replies gathered in one
// array. If none of them calls for a reply, nothing is sent.
std::optional<Value> McpSession::reply_to(std::string_view line) {
    auto parsed = json::parse(line, wire_options());
    if (!parsed) return rpc_error_reply(nullptr, -32700, "Parse error: " + parsed.error().message());
    if (parsed->is_array()) {
        Value replies = Value::array();
        for (const auto& element : *parsed) {
            if (auto reply = dispatch(element)) replies.push_back(std::move(*reply));
        }
        if (replies.empty()) return std::nullopt;
        return replies;
    }
    return dispatch(*parsed);
}

// Returns nothing for messages that get no answer. A message with a method but no id is a
// notification and reaches no handler.
std::optional<Value> McpSession::dispatch(const Value& message) {
    if (!message.is_object()) return rpc_error_reply(nullptr, -32600, "Invalid Request");
    auto id_it = message.find("id");
    auto method_it = message.find("method");
    std::optional<Value> id;
    if (id_it != message.end()) id = *id_it;
    if (method_it == message.end() || !method_it->is_string()) {
        // A response of the client that came after its wait ended: JSON-RPC
        // answers no response, not even with an error.
        const bool response =
            method_it == message.end() && (message.contains("result") || message.contains("error"));
        if (!id || response) return std::nullopt;
        return rpc_error_reply(*id, -32600, "Invalid Request");
    }
    if (!id) return std::nullopt;
    const std::string& method = method_it->get_ref<const std::string&>();
    auto params_it = message.find("params");
    // A handler sees missing params as null.
    const Value params = params_it == message.end() ? Value() : *params_it;
    if (method == "ping") return Value{{"id", *id}, {"jsonrpc", "2.0"}, {"result", Value::object()}};
    auto handler = methods_.find(method);
    if (handler == methods_.end()) return rpc_error_reply(*id, -32601, "Method not found: " + method);
    // Set just for the duration of the handler call, so code running inside it can tell which
    // request it serves.
    current_id_ = id;
    auto outcome = handler->second(*this, params);
    current_id_.reset();
    if (!outcome) return rpc_error_reply(*id, outcome.error().code, std::move(outcome.error().message));
    return Value{{"id", *id}, {"jsonrpc", "2.0"}, {"result", std::move(*outcome)}};
}

// Sends a request from within a handler and reads on until its answer comes. Nothing is returned
// on timeout, end of input, cancellation of most methods, an error answer or an I/O failure; the
// last also sets parked_error_.
std::optional<Value> McpSession::client_request(std::string_view method, Value params,
                                                std::chrono::milliseconds wait) {
    // Numbered "brund-1", "brund-2" and so on, so a late answer to an earlier request doesn't
    // match this one.
    const std::string id = "brund-" + std::to_string(++request_count_);
    const Value request{
        {"id", id}, {"jsonrpc", "2.0"}, {"method", std::string(method)}, {"params", std::move(params)}};
    if (auto written = write_line(compact(request)); !written) {
        parked_error_ = std::move(written).error();
        return std::nullopt;
    }
    // One deadline covers the whole wait; unrelated messages don't extend it.
    const auto deadline = Clock::now() + wait;
    for (;;) {
        auto next = reader_.next(deadline);
        if (!next) {
            parked_error_ = std::move(next).error();
            return std::nullopt;
        }
        if (!*next) return std::nullopt;  // end of input, or the wait is over
        if ((*next)->too_long) {
            // Parked so that serve() answers it with the parse error for long lines.
            pending_.push_back(std::move(**next));
            continue;
        }
        const std::string& line = (*next)->text;
        auto parsed = json::parse(line, wire_options());
        // Broken lines and batches are left to reply_to, which has the error replies and the batch
        // handling.
        if (!parsed || parsed->is_array()) {
            pending_.push_back(std::move(**next));
            continue;
        }
        if (!parsed->is_object() || parsed->empty()) continue;
        auto method_it = parsed->find("method");
        auto id_it = parsed->find("id");
        if (method_it != parsed->end()) {
            if (!method_it->is_string()) {
                pending_.push_back(std::move(**next));
                continue;
            }
            const auto& name = method_it->get_ref<const std::string&>();
            if (id_it != parsed->end()) {
                // A ping is answered at once, since the wait may be long. Other requests are
                // parked, because running them here would start a handler inside a handler.
                if (name == "ping") {
                    if (auto written = write_line(
                            compact(Value{{"id", *id_it}, {"jsonrpc", "2.0"}, {"result", Value::object()}}));
                        !written) {
                        parked_error_ = std::move(written).error();
                        return std::nullopt;
                    }
                } else {
                    pending_.push_back(std::move(**next));
                }
                continue;
            }
            if (name == "notifications/cancelled") {
                // Only the cancellation of this request ends its wait.
                auto p = parsed->find("params");
                if (p != parsed->end() && p->is_object()) {
                    auto rid = p->find("requestId");
                    if (rid != p->end() && rid->is_string() && rid->get_ref<const std::string&>() == id) {
                        // A question withdrawn is answered as dismissed.
                        if (method == "elicitation/create") return Value{{"action", "cancel"}};
                        return std::nullopt;
                    }
                }
            }
            // Other notifications are dropped, as dispatch would not act on them either.
            continue;
        }
        // Answers with another id fall through and are ignored, and the wait goes on.
        if (id_it != parsed->end() && id_it->is_string() && id_it->get_ref<const std::string&>() == id) {
            auto result = parsed->find("result");
            // An error answer carries no result, so the caller sees it the same way as no answer.
            if (result == parsed->end()) return std::nullopt;
            return *result;
        }
    }
}

}  // namespace brund::mcp
