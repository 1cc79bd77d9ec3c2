// The MCP server's transport: JSON-RPC 2.0, one message (or batch) a line on
// standard input, one reply a line on standard output, and the few requests
// the server itself sends to the client, whose answers it waits for on the
// same input while it puts other lines aside for later. One thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "brund-json/json.h"
#include "brund-support/io_error.h"

namespace brund::mcp {

// Lines longer than this are answered as a parse error and skipped unread,
// so that one client cannot make the server hold unbounded input.
inline constexpr std::size_t max_line_bytes = 8 * 1024 * 1024;
// Replies never nest deeper than requests may.
inline constexpr int max_message_depth = 128;
// How long the server waits for the client to answer one of its requests.
inline constexpr std::chrono::milliseconds default_client_wait = std::chrono::minutes(10);

struct RpcError {
    std::int64_t code = 0;
    std::string message;
};

// Reads lines from a descriptor through a buffer, waiting at most until a
// deadline.
class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd) {}
    struct Line {
        std::string text;
        bool too_long = false;  // its bytes beyond the limit were dropped
    };
    // A line without its line feed (and a carriage return before it), none at
    // the end of input; a read error, or invalid UTF-8 ("stream did not
    // contain valid UTF-8"). With a deadline, none also when it passed first
    // (timed_out() then tells).
    std::expected<std::optional<Line>, IoError> next(
        std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);
    bool timed_out() const { return timed_out_; }

private:
    int fd_;
    std::string buffer_;
    std::size_t searched_ = 0;  // bytes of buffer_ known to hold no line feed
    bool eof_ = false;
    bool timed_out_ = false;
    bool skipping_ = false;
};

class McpSession;
using MethodHandler =
    std::function<std::expected<json::Value, RpcError>(McpSession&, const json::Value& params)>;

class McpSession {
public:
    McpSession(int input_fd, int output_fd, std::map<std::string, MethodHandler, std::less<>> methods)
        : reader_(input_fd), output_fd_(output_fd), methods_(std::move(methods)) {}

    // Serves until the end of input (success) or the first I/O error.
    std::expected<void, IoError> serve();

    // One input line to its reply text, none for notifications and batches
    // without replies.
    std::optional<std::string> handle_line(std::string_view line);

    // Sends `method` to the client and waits (at most `wait`) for the answer
    // with its id: its result, or none for an error answer, no answer, the end
    // of input, or a cancellation naming this request (for a question,
    // "elicitation/create", that is {"action": "cancel"}). Meanwhile pings
    // are answered and other messages kept for the loop.
    std::optional<json::Value> client_request(std::string_view method, json::Value params,
                                              std::chrono::milliseconds wait = default_client_wait);

    // The id of the request being handled, for handlers that need it.
    const std::optional<json::Value>& current_id() const { return current_id_; }

private:
    std::optional<json::Value> reply_to(std::string_view line);
    std::optional<json::Value> dispatch(const json::Value& message);
    std::expected<void, IoError> write_line(const std::string& text);

    LineReader reader_;
    int output_fd_;
    std::map<std::string, MethodHandler, std::less<>> methods_;
    std::deque<LineReader::Line> pending_;
    std::uint64_t request_count_ = 0;
    std::optional<IoError> parked_error_;
    std::optional<json::Value> current_id_;
};

// {"error": {"code", "message"}, "id", "jsonrpc": "2.0"} written compactly.
json::Value rpc_error_reply(const json::Value& id, std::int64_t code, std::string message);

}  // namespace brund::mcp
