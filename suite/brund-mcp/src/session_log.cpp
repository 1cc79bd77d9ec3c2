/*
 * Records agent session events as JSON lines in files below "ai-sessions" in the container.
 * agent_hook_emit turns its arguments into an event and passes it to agent_event_append, which
 * derives the file name from tool and session id and appends the line built by agent_event_line.
 * Keys and values all pass through json_quote_ascii, so a line is plain ASCII and holds no raw
 * line break. Wrong usage returns 2, a failed step returns 1.
 */
#include "brund-mcp/session_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "brund-graph/container.h"
#include "brund-support/fd_io.h"
#include "brund-support/text.h"
#include "brund-support/unique_fd.h"

namespace brund::mcp {

namespace {

constexpr char hex_digits[] = "0123456789abcdef";

void append_unit(std::string& out, std::uint32_t unit) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(hex_digits[(unit >> shift) & 0xF]);
}

// The comma test relies on out starting as a lone "{": a size above 1 means that a pair is already
// there.
void append_pair(std::string& out, std::string_view key, std::string_view value) {
    if (out.size() > 1) out += ", ";
    out += json_quote_ascii(key);
    out += ": ";
    out += json_quote_ascii(value);
}

void write_error(const CommandStreams& streams, std::string_view text) {
    (void)write_all(streams.err, "brund-mcp agent-hook-emit: " + std::string(text) + "\n");
}

}  // namespace

std::string json_quote_ascii(std::string_view text) {
    std::string out = "\"";
    for (std::size_t offset = 0; offset < text.size();) {
        const auto decoded = decode_utf8(text, offset);
        // Advanced before the switch, because its cases leave by continue and the for loop has no
        // step of its own.
        offset += decoded.size;
        const char32_t c = decoded.value;
        switch (c) {
            case U'"':
                out += "\\\"";
                continue;
            case U'\\':
                out += "\\\\";
                continue;
            case U'\b':
                out += "\\b";
                continue;
            case U'\t':
                out += "\\t";
                continue;
            case U'\n':
                out += "\\n";
                continue;
            case U'\f':
                out += "\\f";
                continue;
            case U'\r':
                out += "\\r";
                continue;
            default:
                break;
        }
        if (c >= 0x20 && c <= 0x7E) {
            out.push_back(static_cast<char>(c));
        } else if (c > 0xFFFF) {
            // Code points above 0xFFFF need a UTF-16 surrogate pair. For U+1F600, v is 0xF600, the
            // upper bits give 0xD800 + 0x3D = 0xD83D and the lower ten give 0xDC00 + 0x200 =
            // 0xDE00.
            const std::uint32_t v = static_cast<std::uint32_t>(c) - 0x10000;
            append_unit(out, 0xD800 + (v >> 10));
            append_unit(out, 0xDC00 + (v & 0x3FF));
        } else {
            append_unit(out, static_cast<std::uint32_t>(c));
        }
    }
    out += "\"";
    return out;
}

// Turns free text into part of a file name. Each code point gives one character, so "a/é" becomes
// "a__", and reading stops after 128 of them. A slash cannot survive, so the text cannot add a
// folder level. The mapping is not unique: "a/b" and "a_b" give the same name.
std::string log_name_part(std::string_view text) {
    std::string out;
    std::size_t count = 0;
    for (std::size_t offset = 0; offset < text.size() && count < 128; ++count) {
        const auto decoded = decode_utf8(text, offset);
        const std::size_t length = decoded.size;
        const char c = text[offset];
        const bool keep = length == 1 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                          (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_');
        out.push_back(keep ? c : '_');
        offset += length;
    }
    return out;
}

// The project and transcriptPath keys are left out when empty; the other keys are written even
// with an empty value.
std::string agent_event_line(const AgentSessionEvent& event, std::string_view timestamp) {
    std::string out = "{";
    append_pair(out, "tool", event.tool);
    append_pair(out, "sessionId", event.session_id);
    append_pair(out, "cwd", event.cwd);
    if (!event.project.empty()) append_pair(out, "project", event.project);
    if (!event.transcript_path.empty()) append_pair(out, "transcriptPath", event.transcript_path);
    append_pair(out, "kind", event.kind);
    append_pair(out, "timestamp", timestamp);
    out += "}";
    return out;
}

// Events with the same tool and session names share one file, which grows by one line per call. An
// "ai-sessions" folder that already exists is no error for create_directories.
std::expected<void, IoError> agent_event_append(const std::filesystem::path& container,
                                                const AgentSessionEvent& event, UtcTime time) {
    const auto folder = container / "ai-sessions";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(IoError::from_error_code(ec, "create folder " + folder.string()));
    const auto file = folder / (log_name_part(event.tool) + "-" + log_name_part(event.session_id) + ".jsonl");
    const std::string line = agent_event_line(event, format_rfc3339_seconds(time)) + "\n";
    // O_APPEND places each write at the current end of the file, even when other processes have
    // extended it since the open. The umask narrows the mode 0666.
    UniqueFd fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
    if (fd.get() < 0) return std::unexpected(IoError::from_errno(errno, "open " + file.string()));
    // One write of the whole line, so that appends of concurrent hooks do
    // not interleave within a line.
    std::string_view rest = line;
    // Normally one pass. After a short write the loop goes on with the remaining bytes.
    while (!rest.empty()) {
        const ssize_t n = ::write(fd.get(), rest.data(), rest.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(IoError::from_errno(errno, "append " + file.string()));
        }
        // A write of zero bytes makes no progress, so going on could loop forever.
        if (n == 0) return std::unexpected(IoError::other("failed to write whole buffer"));
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

int agent_hook_emit(const Env& env, const CommandStreams& streams, std::span<const std::string> args) {
    if (args.size() < 4 || args.size() > 6) {
        (void)write_all(streams.err,
                        "usage: brund-mcp agent-hook-emit <tool> <kind> <session> <cwd> [<project> "
                        "[<transcript>]]\n");
        return 2;
    }
    // A left-out optional argument becomes an empty string, which agent_event_line then omits for
    // project and transcript.
    auto operand = [&](std::size_t i) { return i < args.size() ? to_valid_utf8(args[i]) : std::string(); };
    // Filled by position, so the argument order in the usage text and the field order of the
    // struct must stay in step.
    const AgentSessionEvent event{operand(0), operand(1), operand(2), operand(3), operand(4), operand(5)};
    auto container = graph::container_dir(env);
    if (!container) {
        write_error(streams, container.error().message());
        return 1;
    }
    if (auto appended = agent_event_append(*container, event, env.now()); !appended) {
        write_error(streams, appended.error().display_text());
        return 1;
    }
    return 0;
}

}  // namespace brund::mcp
