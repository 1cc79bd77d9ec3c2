/*
 * Adds and removes an MCP server's entry in the configuration files of AI clients, some of them
 * JSON and some TOML. Registering installs the server's runtime first, then refreshes entries with
 * stale commands, and last writes the chosen client's entry. An edit reads the whole file, builds
 * the new text in memory and passes both to config_write_atomic, which replaces the file only if
 * it still holds what was read. If it changed in between, the edit starts over from a new read.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "brund-graph/container.h"
#include "brund-graph/log.h"
#include "brund-json/json.h"
#include "brund-mcp/mcp_setup.h"
#include "brund-support/atomic_file.h"
#include "brund-support/text.h"
#include "brund-support/unique_fd.h"
#include "brund-support/uuid.h"

namespace brund::mcp {

namespace fs = std::filesystem;
using Kind = McpSetupError::Kind;
using json::Value;

namespace {

// Each entry write made by mcp_register or mcp_entries_refresh also drops these names from the
// client's file. An entry under one of them doesn't trigger a refresh, since mcp_entries_refresh
// looks up spec.name alone.
const std::vector<std::string> legacy_entry_names = {"norv"};

// A version 4 UUID has 36 characters, four of them hyphens, so 32 hex digits remain.
std::string hex_uuid() {
    std::string id = new_uuid_v4();
    std::erase(id, '-');
    return id;
}

// The pieces are views into text, which must outlive them. A final newline yields one more, empty
// piece: "a\nb\n" gives "a", "b" and "", and an empty text gives a single empty line. A "\r" stays
// on its line.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    for (;;) {
        auto end = text.find('\n');
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos) return lines;
        text.remove_prefix(end + 1);
    }
}

// The configuration as text: absent when the file does not exist; any other
// failure to read it, or bytes that are not UTF-8, is an error.
std::expected<std::optional<std::string>, McpSetupError> read_config(const fs::path& path) {
    auto text = read_file(path);
    if (!text) {
        // A client may have no configuration yet: entry_write_once then starts from an empty text,
        // and entry_remove_once reports that there was nothing to remove.
        if (text.error().code == ENOENT) return std::nullopt;
        return std::unexpected(McpSetupError::from_io(text.error()));
    }
    if (!is_utf8(*text)) {
        return std::unexpected(McpSetupError::from_io(
            IoError::with_text(EILSEQ, "stream did not contain valid UTF-8", path.string())));
    }
    return std::move(*text);
}

// Duplicate names are refused: keeping only the last would drop the user's
// other one. Numbers keep the text the user wrote.
std::expected<Value, McpSetupError> parse_config_object(std::string_view text) {
    if (trim(text).empty()) return Value::object();
    auto value = json::parse(text, {.duplicates = json::Duplicates::Refuse, .keep_number_text = true});
    if (!value || !value->is_object()) return std::unexpected(McpSetupError::of(Kind::ConfigMalformed));
    return std::move(*value);
}

// ---- the TOML lines a line edit may touch --------------------------------------
// Codex's config.toml is edited line by line, so that the user's comments,
// order and spelling stay byte for byte (a TOML library would write the
// file out again in its own form). The scan below knows just enough TOML to
// edit it safely: which lines are table headers and which start a key, with
// multi-line strings and values spanning lines told apart from them, so a
// line such as "[x]" inside a string is never taken for a header.

enum class LineKind { Blank, Header, Key, Continued, Unknown };

// What the scan found on one line. The path is filled for Header and Key lines and empty for the
// others; a line with just a comment counts as Blank.
struct TomlLine {
    LineKind kind = LineKind::Blank;
    std::vector<std::string> path;  // the header's or key's dotted path
    bool array_header = false;
};

bool bare_key_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

void skip_blanks(std::string_view line, std::size_t& i) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
}

// A dotted key from line[i]; none when it is not one.
std::optional<std::vector<std::string>> read_key_path(std::string_view line, std::size_t& i) {
    // On success i stands on the first non-blank after the path, where the caller expects "=" or
    // "]". For servers . "a.b" = 1 the segments are servers and a.b: a dot inside quotes belongs
    // to its segment, one outside separates.
    std::vector<std::string> path;
    for (;;) {
        skip_blanks(line, i);
        if (i >= line.size()) return std::nullopt;
        std::string segment;
        if (line[i] == '"' || line[i] == '\'') {
            const char quote = line[i++];
            for (;;) {
                if (i >= line.size()) return std::nullopt;
                char c = line[i++];
                if (c == quote) break;
                if (c == '\\' && quote == '"' && i < line.size()) c = line[i++];
                segment.push_back(c);
            }
        } else {
            while (i < line.size() && bare_key_char(line[i])) segment.push_back(line[i++]);
            // An empty bare segment, as in "a..b" or a line that opens with "=", isn't a key.
            if (segment.empty()) return std::nullopt;
        }
        path.push_back(std::move(segment));
        skip_blanks(line, i);
        if (i < line.size() && line[i] == '.') {
            ++i;
            continue;
        }
        return path;
    }
}

// Walks a value's text from line[i], keeping track of open brackets and a
// multi-line string that runs on past the line.
struct ValueScan {
    int depth = 0;                 // open [ and { of a value spanning lines
    std::string_view open_string;  // """ or ''' while a multi-line string runs on

    // False for a line that cannot be TOML (an unclosed one-line string).
    bool scan(std::string_view line, std::size_t i) {
        while (i < line.size()) {
            if (!open_string.empty()) {
                auto close = line.find(open_string, i);
                if (open_string == "\"\"\"") {
                    // An escaped quote does not close it.
                    while (close != std::string_view::npos && close > 0 && line[close - 1] == '\\') {
                        close = line.find(open_string, close + 1);
                    }
                }
                // The string runs on: open_string stays set, so inside() makes toml_scan treat the
                // next line as Continued.
                if (close == std::string_view::npos) return true;
                // TOML lets up to two quotes stand right before the closing three. In x""""" the
                // search finds the first three of the five, and the loop steps over the other two,
                // which would otherwise be read as a new string.
                i = close + 3;
                while (i < line.size() && line[i] == open_string[0]) ++i;
                open_string = {};
                continue;
            }
            const char c = line[i];
            if (c == '#') return true;
            // This test must precede the one for a single quote, or """ would pass for an empty
            // string followed by an unclosed one. open_string views a literal, so it stays valid
            // from line to line.
            if (line.substr(i, 3) == "\"\"\"" || line.substr(i, 3) == "'''") {
                open_string =
                    line.substr(i, 1) == "\"" ? std::string_view("\"\"\"") : std::string_view("'''");
                i += 3;
                continue;
            }
            if (c == '"' || c == '\'') {
                ++i;
                for (;;) {
                    if (i >= line.size()) return false;
                    // A backslash at the very end puts i past the line; the test at the top of the
                    // loop then refuses it.
                    if (line[i] == '\\' && c == '"') {
                        i += 2;
                        continue;
                    }
                    if (line[i++] == c) break;
                }
                continue;
            }
            // Both kinds of bracket share one count, which carries over between lines: "a = [1,"
            // leaves depth at 1 and a later "]" brings it back to 0. Below zero, as in "a = 1]",
            // the line is refused.
            if (c == '[' || c == '{') ++depth;
            if (c == ']' || c == '}') --depth;
            if (depth < 0) return false;
            ++i;
        }
        return true;
    }
    bool inside() const { return depth > 0 || !open_string.empty(); }
};

// One kind per line (split at "\n"), or none when some line is not TOML
// this scan understands.
std::optional<std::vector<TomlLine>> toml_scan(const std::vector<std::string_view>& lines) {
    std::vector<TomlLine> out;
    // One ValueScan serves the whole text. A value that has ended leaves depth at 0 and
    // open_string empty, so the next key needs no reset.
    ValueScan value;
    for (std::string_view raw : lines) {
        std::string_view line = raw;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        TomlLine kind;
        // This must come before the blank, comment and header tests: within a multi-line string
        // even an empty line, or one that begins with "#", is content.
        if (value.inside()) {
            if (!value.scan(line, 0)) return std::nullopt;
            kind.kind = LineKind::Continued;
            out.push_back(std::move(kind));
            continue;
        }
        std::size_t i = 0;
        skip_blanks(line, i);
        if (i >= line.size() || line[i] == '#') {
            out.push_back(std::move(kind));
            continue;
        }
        if (line[i] == '[') {
            kind.kind = LineKind::Header;
            kind.array_header = line.substr(i, 2) == "[[";
            i += kind.array_header ? 2 : 1;
            auto path = read_key_path(line, i);
            if (!path) return std::nullopt;
            // The closing form must match the opening one, so "[[a]" is refused. After it only
            // blanks or a comment may follow, which refuses "[a]]".
            if (line.substr(i, kind.array_header ? 2 : 1) != (kind.array_header ? "]]" : "]"))
                return std::nullopt;
            i += kind.array_header ? 2 : 1;
            skip_blanks(line, i);
            if (i < line.size() && line[i] != '#') return std::nullopt;
            kind.path = std::move(*path);
            out.push_back(std::move(kind));
            continue;
        }
        auto path = read_key_path(line, i);
        if (!path || i >= line.size() || line[i] != '=') return std::nullopt;
        kind.kind = LineKind::Key;
        kind.path = std::move(*path);
        if (!value.scan(line, i + 1)) return std::nullopt;
        out.push_back(std::move(kind));
    }
    // With a value still open at the end, it isn't certain which lines were headers, so no edit
    // may build on the result.
    if (value.inside()) return std::nullopt;
    return out;
}

// Matches one exact spelling, without quotes or spaces. For the name "brund", [mcp_servers.brund]
// and [mcp_servers.brund.env] match, while [mcp_servers.brund2] doesn't. [mcp_servers.brund] with
// a comment after it doesn't match either; entry_elsewhere then finds it by its path and the edit
// is refused.
bool our_header(std::string_view trimmed, const std::vector<std::string>& names) {
    for (const auto& name : names) {
        const std::string table = "[mcp_servers." + name;
        if (trimmed == table + "]" || trimmed.starts_with(table + ".")) return true;
    }
    return false;
}

// Works on parsed paths, so quotes and spacing make no difference. Deeper paths count as well,
// since just the first two segments are looked at.
bool names_entry(const std::vector<std::string>& path, const std::vector<std::string>& names) {
    if (path.empty() || path[0] != "mcp_servers") return false;
    // "mcp_servers = {...}" or [[mcp_servers]]: a table the edit cannot add to.
    if (path.size() == 1) return true;
    return std::ranges::find(names, path[1]) != names.end();
}

// Whether, once our own tables are gone, the file still holds the entry (or
// the servers table) in a form the line edit cannot replace: a quoted or
// spaced header, dotted keys, an inline table, an array of tables.
bool entry_elsewhere(const std::vector<TomlLine>& scan, const std::vector<std::string_view>& lines,
                     const std::vector<std::string>& names) {
    std::vector<std::string> table;
    bool dropping = false;
    for (std::size_t n = 0; n < scan.size(); ++n) {
        const TomlLine& line = scan[n];
        if (line.kind == LineKind::Header) {
            std::string_view trimmed = trim(lines[n]);
            // Uses the same header test as toml_tables_remove, so what is skipped here is what
            // that function drops. If the two differed, an old entry could remain beside the new
            // one.
            dropping = !line.array_header && our_header(trimmed, names);
            table = line.path;
            if (dropping) continue;
            // A plain [mcp_servers] header is fine; [[mcp_servers]] is not.
            const bool servers_table = line.path.size() == 1;
            if (names_entry(line.path, names) && (line.array_header || !servers_table)) return true;
        } else if (line.kind == LineKind::Key && !dropping) {
            // A key's full path is its table's path plus its own. Under [mcp_servers],
            // "brund.command" becomes mcp_servers, brund, command and is found; under [other] it
            // becomes other, brund, command and is not.
            std::vector<std::string> full = table;
            full.insert(full.end(), line.path.begin(), line.path.end());
            if (names_entry(full, names)) return true;
        }
    }
    return false;
}

// The check comes before the removal because TOML lets a table be defined just once: a new
// [mcp_servers.brund] beside another form of it would make the file invalid. On a refusal removed
// keeps its old value.
std::expected<std::vector<std::string>, McpSetupError> toml_without_tables(
    std::string_view text, const std::vector<std::string>& names, bool& removed) {
    const auto lines = split_lines(text);
    auto scan = toml_scan(lines);
    if (!scan || entry_elsewhere(*scan, lines, names))
        return std::unexpected(McpSetupError::of(Kind::ConfigMalformed));
    auto kept = toml_tables_remove(text, names);
    removed = kept.removed;
    return std::move(kept.lines);
}

// This also takes away the empty piece that split_lines yields after a final newline; otherwise
// join_lines would turn it into an extra blank line.
void drop_trailing_blank_lines(std::vector<std::string>& lines) {
    while (!lines.empty() && trim(lines.back()).empty()) lines.pop_back();
}

std::string join_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines) {
        out += line;
        out += '\n';
    }
    return out;
}

// The value of `command = …` as Codex reads it.
std::string toml_value_text(std::string_view value) {
    // Double-quoted text has its escapes resolved up to the closing quote, single-quoted text is
    // taken as written, and anything else comes back whole. "C:\\bin" in double quotes yields
    // C:\bin, the reverse of toml_string_quote.
    std::string out;
    if (value.starts_with('"')) {
        for (std::size_t i = 1; i < value.size(); ++i) {
            char c = value[i];
            if (c == '"') break;
            if (c != '\\' || i + 1 >= value.size()) {
                out.push_back(c);
                continue;
            }
            c = value[++i];
            switch (c) {
                case 'n':
                    out.push_back('\n');
                    break;
                case 'r':
                    out.push_back('\r');
                    break;
                case 't':
                    out.push_back('\t');
                    break;
                case 'u': {
                    std::uint32_t code = 0;
                    bool ok = i + 4 < value.size();
                    for (std::size_t k = 1; ok && k <= 4; ++k) {
                        char h = value[i + k];
                        int digit = h >= '0' && h <= '9'   ? h - '0'
                                    : h >= 'a' && h <= 'f' ? h - 'a' + 10
                                    : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                                           : -1;
                        if (digit < 0) ok = false;
                        code = code * 16 + static_cast<std::uint32_t>(digit);
                    }
                    if (ok) {
                        i += 4;
                        // D800 to DFFF are surrogates, which have no UTF-8 form, so they add
                        // nothing.
                        if (code < 0xD800 || code > 0xDFFF) append_utf8(out, static_cast<char32_t>(code));
                    }
                    break;
                }
                default:
                    out.push_back(c);  // \" \\ and any other character stand for themselves
            }
        }
        return out;
    }
    if (value.starts_with('\'')) {
        value.remove_prefix(1);
        return std::string(value.substr(0, value.find('\'')));
    }
    return std::string(value);
}

std::optional<std::string> codex_command(std::string_view text, std::string_view name) {
    const std::string header = "[mcp_servers." + std::string(name) + "]";
    // True from the entry's own header to the next line that opens with "[", so a command key in a
    // sub-table such as [mcp_servers.brund.env] isn't taken for the entry's.
    bool inside = false;
    for (std::string_view line : split_lines(text)) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::string_view trimmed = trim(line);
        if (trimmed.starts_with('[')) {
            inside = trimmed == header;
            continue;
        }
        if (!inside || !trimmed.starts_with("command")) continue;
        // Seven is the length of "command". Requiring "=" next rules out longer keys: "command_dir
        // = x" leaves "_dir = x" and is passed over.
        std::string_view rest = trim_start(trimmed.substr(7));
        if (!rest.starts_with('=')) continue;
        return toml_value_text(trim(rest.substr(1)));
    }
    return std::nullopt;
}

// Compares whole components: /a/runtime is a prefix of /a/runtime/x but not of /a/runtime2/x,
// which a plain text comparison would accept. An empty prefix matches every path, so callers must
// not pass one.
bool path_starts_with(const fs::path& path, const fs::path& prefix) {
    auto p = path.begin();
    for (auto q = prefix.begin(); q != prefix.end(); ++q, ++p) {
        if (q->empty() && std::next(q) == prefix.end()) return true;  // a trailing "/"
        if (p == path.end() || *p != *q) return false;
    }
    return true;
}

std::expected<std::optional<std::string>, McpSetupError> config_of(const AiClientDirs& dirs, AiClient client,
                                                                   fs::path& path) {
    path = ai_client_config_path(client, dirs);
    return read_config(path);
}

}  // namespace

// There is no default case, so a compiler's switch warning can point out a Kind added later. The
// last return covers a value outside the enumeration.
std::string McpSetupError::message() const {
    switch (kind) {
        case Kind::ConfigMalformed:
            return "Its config file is malformed \u2014 norv left it untouched.";
        case Kind::NotBundled:
            return "The MCP server isn't bundled in this build.";
        case Kind::InvalidRuntimeVersion:
            return "invalid runtime version";
        case Kind::RuntimeLocked:
            return "could not lock the MCP runtime directory";
        case Kind::ContainerUnavailable:
            return "brund container unavailable";
        case Kind::HomeUnavailable:
            return "home directory unavailable";
        case Kind::Io:
            return io.message();
    }
    return io.message();
}

// Both folders are looked up first, so mcp_register doesn't start unless the two are known.
std::expected<std::string, McpSetupError> mcp_install(const Env& env, AiClient client,
                                                      const fs::path& source) {
    auto container = graph::container_dir(env);
    if (!container) return std::unexpected(McpSetupError::of(Kind::ContainerUnavailable));
    auto dirs = ai_client_dirs(env);
    if (!dirs) return std::unexpected(McpSetupError::of(Kind::HomeUnavailable));
    return mcp_register(env, *container, *dirs, client, source, shipped_mcp_version);
}

// False without an error means that there was no entry to remove. The runtime folder isn't touched
// here, and other clients' entries may still point into it.
std::expected<bool, McpSetupError> mcp_uninstall(const Env& env, AiClient client) {
    auto dirs = ai_client_dirs(env);
    if (!dirs) return std::unexpected(McpSetupError::of(Kind::HomeUnavailable));
    return mcp_entry_remove(env, *dirs, "brund", client);
}

// The runtime comes first, so a failed installation doesn't leave a new entry with nothing to
// start. Preparing it may already have rewritten this client's stale entry; the write below then
// finds nothing to change.
std::expected<std::string, McpSetupError> mcp_register(const Env& env, const fs::path& container,
                                                       const AiClientDirs& dirs, AiClient client,
                                                       const fs::path& source, std::string_view version,
                                                       const RuntimeLockOptions& locks) {
    auto command = mcp_runtime_prepare(env, container, dirs, source, version, locks);
    if (!command) return command;
    if (auto written = mcp_entry_write(env, dirs, {"brund", *command}, client, legacy_entry_names);
        !written) {
        return std::unexpected(written.error());
    }
    graph::log_event(env, LogLevel::Info,
                     "MCP server registered for " + std::string(ai_client_display_name(client)));
    return command;
}

std::expected<std::string, McpSetupError> mcp_runtime_prepare(const Env& env, const fs::path& container,
                                                              const AiClientDirs& dirs,
                                                              const fs::path& source,
                                                              std::string_view version,
                                                              const RuntimeLockOptions& locks) {
    const fs::path runtime = container / "runtime";
    auto outcome = mcp_runtime_install(runtime, source, version, locks);
    if (!outcome) return std::unexpected(outcome.error());
    graph::log_event(env, LogLevel::Info,
                     "MCP runtime prepared result=" + std::string(runtime_outcome_name(*outcome)));
    // The command goes into JSON or TOML, which must be UTF-8, while a POSIX path may hold other
    // bytes; hence the conversion.
    McpServerSpec spec{"brund", to_valid_utf8((runtime / "brund-mcp").native())};
    // All clients are looked at, not just the one being registered. If a refresh fails, the call
    // fails too, although the runtime is installed by then.
    std::vector<AiClient> clients(all_ai_clients.begin(), all_ai_clients.end());
    if (auto refreshed = mcp_entries_refresh(env, dirs, spec, clients, source); !refreshed) {
        return std::unexpected(refreshed.error());
    }
    return spec.command;
}

std::expected<std::vector<AiClient>, McpSetupError> mcp_entries_refresh(
    const Env& env, const AiClientDirs& dirs, const McpServerSpec& spec, const std::vector<AiClient>& clients,
    const std::optional<fs::path>& source) {
    std::optional<fs::path> runtime;
    // A bare command such as "brund-mcp" has no parent folder. runtime then stays unset, because
    // an empty prefix would match every path and no entry would count as stale.
    if (fs::path parent = fs::path(spec.command).parent_path(); !parent.empty()) runtime = parent;
    std::vector<AiClient> rewritten;
    for (AiClient client : clients) {
        auto existing = mcp_entry_command(dirs, spec.name, client);
        // Clients without a readable command are skipped, so a refresh doesn't add the server to
        // new ones. A command that is neither current nor stale, such as the user's own build
        // elsewhere, is left alone.
        if (!existing || *existing == spec.command) continue;
        if (!mcp_command_is_stale(*existing, source, runtime)) continue;
        // The first failure ends the loop. Clients handled before it keep their new entries, but
        // the caller gets the error in place of the list.
        if (auto written = mcp_entry_write(env, dirs, spec, client, legacy_entry_names); !written) {
            return std::unexpected(written.error());
        }
        rewritten.push_back(client);
    }
    return rewritten;
}

bool mcp_command_is_stale(std::string_view command, const std::optional<fs::path>& source,
                          const std::optional<fs::path>& runtime) {
    const fs::path as_path(command);
    // This test outranks those below: a command inside the runtime folder is current even if its
    // ending or source would match.
    if (runtime && path_starts_with(as_path, *runtime)) return false;
    for (std::string_view bundle :
         {"/norv.app/Contents/Resources/brund-mcp", "/wesk.app/Contents/Resources/brund-mcp",
          "/sorle.app/Contents/Resources/brund-mcp", ".app/Contents/MacOS/brund-mcp"}) {
        // Comparing endings lets the app sit in any folder, and the last pattern, which opens with
        // ".app", fits any app name.
        if (command.ends_with(bundle)) return true;
    }
    if (source && (command == source->native() || as_path == *source)) return true;
    // Both separators count on every platform: "C:\bin\Norv-MCP.exe" gives "norv-mcp.exe" once
    // lowered and is stale. A command without a separator is its own last part.
    auto slash = command.find_last_of("/\\");
    std::string last(slash == std::string_view::npos ? command : command.substr(slash + 1));
    for (char& c : last) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (last == "norv-mcp" || last == "norv-mcp.exe") return true;
    // The current name isn't stale by itself, only below a folder whose name begins with
    // ".mount_".
    return last == "brund-mcp" && command.find("/.mount_") != std::string_view::npos;
}

// More lenient than the edits: a missing file, malformed content or an entry without a text
// command all give none, so mcp_entries_refresh skips the client instead of failing.
std::optional<std::string> mcp_entry_command(const AiClientDirs& dirs, std::string_view name,
                                             AiClient client) {
    auto text = read_file(ai_client_config_path(client, dirs));
    if (!text || !is_utf8(*text)) return std::nullopt;
    if (ai_client_uses_toml(client)) return codex_command(*text, name);
    auto value = json::parse(*text);
    if (!value || !value->is_object()) return std::nullopt;
    auto servers = value->find(ai_client_servers_key(client));
    if (servers == value->end() || !servers->is_object()) return std::nullopt;
    auto entry = servers->find(name);
    if (entry == servers->end() || !entry->is_object()) return std::nullopt;
    auto command = entry->find("command");
    if (command == entry->end() || !command->is_string()) return std::nullopt;
    return command->get<std::string>();
}

namespace {

// The client may rewrite its own file (Claude Code often does): a change
// seen just before the rename is read again and edited anew, a few times.
constexpr int edit_attempts = 3;

// EAGAIN is what config_write_atomic reports when the file no longer holds what was read. Other
// codes end the retry loops at once.
bool changed_meanwhile(const McpSetupError& error) {
    return error.kind == Kind::Io && error.io.code == EAGAIN;
}

// One round of read, edit and write. It keeps nothing between calls, so a repeated call works from
// the file's new content.
std::expected<void, McpSetupError> entry_write_once(const Env& env, const AiClientDirs& dirs,
                                                    const McpServerSpec& spec, AiClient client,
                                                    const std::vector<std::string>& legacy_names) {
    fs::path path;
    auto previous = config_of(dirs, client, path);
    if (!previous) return std::unexpected(previous.error());
    const std::string_view text = *previous ? std::string_view(**previous) : std::string_view();
    std::string content;
    if (ai_client_uses_toml(client)) {
        std::vector<std::string> names{spec.name};
        names.insert(names.end(), legacy_names.begin(), legacy_names.end());
        bool removed = false;
        auto lines = toml_without_tables(text, names, removed);
        if (!lines) return std::unexpected(lines.error());
        drop_trailing_blank_lines(*lines);
        // A blank line sets the table apart, unless it is the first thing in the file. As trailing
        // blanks were dropped before, a second run yields the same bytes, which the comparison at
        // the end relies on.
        if (!lines->empty()) lines->emplace_back();
        lines->push_back("[mcp_servers." + spec.name + "]");
        lines->push_back("command = " + toml_string_quote(spec.command));
        content = join_lines(*lines);
    } else {
        auto top = parse_config_object(text);
        if (!top) return std::unexpected(top.error());
        const std::string key(ai_client_servers_key(client));
        Value servers = Value::object();
        if (auto found = top->find(key); found != top->end() && found->is_object())
            servers = std::move(*found);
        for (const auto& legacy : legacy_names) {
            if (legacy != spec.name) servers.erase(legacy);
        }
        // The entry is built anew, so other fields of an earlier one, such as args or env, don't
        // carry over.
        Value entry = Value::object();
        entry["command"] = spec.command;
        if (ai_client_wants_stdio_type(client)) entry["type"] = "stdio";
        servers[spec.name] = std::move(entry);
        (*top)[key] = std::move(servers);
        content = config_json_text(*top);
    }
    // An install that changes nothing leaves the file as it is, times too.
    if (*previous && **previous == content) return {};
    return config_write_atomic(env, path, *previous, content);
}

std::expected<bool, McpSetupError> entry_remove_once(const Env& env, const AiClientDirs& dirs,
                                                     std::string_view name, AiClient client) {
    fs::path path;
    auto previous = config_of(dirs, client, path);
    if (!previous) return std::unexpected(previous.error());
    if (!*previous) return false;
    const std::string& text = **previous;
    std::string content;
    if (ai_client_uses_toml(client)) {
        bool removed = false;
        auto lines = toml_without_tables(text, {std::string(name)}, removed);
        if (!lines) return std::unexpected(lines.error());
        // Comparing texts wouldn't do here: joining the lines can change the end of the file even
        // when no table was dropped.
        if (!removed) return false;
        drop_trailing_blank_lines(*lines);
        content = join_lines(*lines);
    } else {
        if (trim(text).empty()) return false;
        auto top = parse_config_object(text);
        if (!top) return std::unexpected(top.error());
        auto servers = top->find(ai_client_servers_key(client));
        if (servers == top->end() || !servers->is_object() || servers->erase(std::string(name)) == 0)
            return false;
        content = config_json_text(*top);
    }
    if (auto written = config_write_atomic(env, path, *previous, content); !written) {
        return std::unexpected(written.error());
    }
    return true;
}

}  // namespace

// The third attempt's error is returned as it is, so a file that keeps changing shows up as an Io
// error with EAGAIN.
std::expected<void, McpSetupError> mcp_entry_write(const Env& env, const AiClientDirs& dirs,
                                                   const McpServerSpec& spec, AiClient client,
                                                   const std::vector<std::string>& legacy_names) {
    for (int attempt = 1;; ++attempt) {
        auto written = entry_write_once(env, dirs, spec, client, legacy_names);
        if (written || !changed_meanwhile(written.error()) || attempt == edit_attempts) return written;
    }
}

std::expected<bool, McpSetupError> mcp_entry_remove(const Env& env, const AiClientDirs& dirs,
                                                    std::string_view name, AiClient client) {
    for (int attempt = 1;; ++attempt) {
        auto removed = entry_remove_once(env, dirs, name, client);
        // This asks whether removed holds a value, not whether that value is true: a plain false,
        // for no entry, ends the loop too.
        if (removed || !changed_meanwhile(removed.error()) || attempt == edit_attempts) return removed;
    }
}

// O_EXCL makes the call fail if path exists. After a later error a partly written file stays
// behind, and removing it is up to the caller, as config_write_atomic does.
std::expected<void, IoError> file_write_synced(const fs::path& path, std::string_view bytes) {
    UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!file) return std::unexpected(IoError::from_errno(errno, "create " + path.string()));
    while (!bytes.empty()) {
        ssize_t n = ::write(file.get(), bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(IoError::from_errno(errno, "write " + path.string()));
        if (n == 0)
            return std::unexpected(
                IoError::with_text(EIO, "failed to write whole buffer", "write " + path.string()));
        // write may take fewer bytes than asked: with 10 left and a result of 4, the loop goes on
        // with the other 6.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    // The data must be on disk before the caller renames the file, or a crash could leave the
    // final name with missing content.
    while (::fsync(file.get()) != 0) {
        if (errno != EINTR) return std::unexpected(IoError::from_errno(errno, "flush " + path.string()));
    }
    // close can still report a failed write, so it is called by hand and its result checked, with
    // release giving up the descriptor first.
    if (::close(file.release()) != 0)
        return std::unexpected(IoError::from_errno(errno, "close " + path.string()));
    return {};
}

std::expected<void, McpSetupError> config_write_atomic(const Env& env, const fs::path& link_or_path,
                                                       const std::optional<std::string>& previous,
                                                       std::string_view content) {
    // A configuration kept as a symbolic link (into a dotfiles folder, say)
    // stays a link: its target is what gets replaced.
    std::error_code ec;
    fs::path path = link_or_path;
    if (fs::is_symlink(link_or_path, ec)) {
        fs::path target = fs::weakly_canonical(link_or_path, ec);
        if (!ec) path = target;
    }
    const fs::path folder = path.parent_path();
    // This sets ec anew, so an error left by the link checks above doesn't count. A folder that
    // already exists is no error.
    fs::create_directories(folder, ec);
    if (ec)
        return std::unexpected(
            McpSetupError::from_io(IoError::from_error_code(ec, "create " + folder.string())));
    const std::string name = path.filename().native();
    // Temporary files sit in the target's own folder, because a rename can't cross file systems.
    // For config.toml the name is ".config.toml.", 32 hex digits and ".tmp".
    auto temp_for = [&](std::string_view file_name) {
        return folder / ("." + std::string(file_name) + "." + hex_uuid() + ".tmp");
    };

    // The backup holds the text from before this edit, replaces an older backup and has mode 0600.
    // The edit doesn't depend on it: a failure is logged and the work goes on.
    if (previous && *previous != content) {
        const fs::path backup = folder / (name + ".brund-backup");
        const fs::path temp = temp_for(backup.filename().native());
        auto kept = file_write_synced(temp, *previous);
        if (kept) {
            fs::rename(temp, backup, ec);
            if (ec) kept = std::unexpected(IoError::from_error_code(ec, "replace " + backup.string()));
        }
        if (!kept) {
            fs::remove(temp, ec);
            graph::log_event(env, LogLevel::Warn, "MCP config backup not written: " + kept.error().message(),
                             {}, backup.string());
        }
    }

    const fs::path temp = temp_for(name);
    // The errors below all return through here, so that the temporary file is removed. A failed
    // removal is ignored and can't hide the first error.
    auto fail = [&](IoError error) -> std::expected<void, McpSetupError> {
        std::error_code ignored;
        fs::remove(temp, ignored);
        return std::unexpected(McpSetupError::from_io(std::move(error)));
    };
    if (auto written = file_write_synced(temp, content); !written) return fail(written.error());
    struct stat status {};
    // The new file takes over the old one's permission bits: mode 0100644 masked with 07777 gives
    // 0644. Without an old file it stays at 0600.
    if (::stat(path.c_str(), &status) == 0) {
        if (::chmod(temp.c_str(), status.st_mode & 07777) != 0) {
            return fail(IoError::from_errno(errno, "chmod " + temp.string()));
        }
    } else if (errno != ENOENT) {
        return fail(IoError::from_errno(errno, "stat " + path.string()));
    }
    // What was read must still be there, or the rename would drop a change
    // made in between.
    auto now = read_file(path);
    // Unchanged means the same bytes, or still no file where there was none. A file created or
    // deleted in the meantime counts as a change.
    const bool same = now ? previous && *now == *previous : now.error().code == ENOENT && !previous;
    if (!same) {
        return fail(IoError::with_text(EAGAIN, "the file changed while norv was writing it",
                                       "replace " + path.string()));
    }
    fs::rename(temp, path, ec);
    if (ec) return fail(IoError::from_error_code(ec, "replace " + path.string()));
    // The rename is a change to the folder, so the folder is flushed as well; otherwise a crash
    // could bring the old file back.
    fsync_dir(folder);
    return {};
}

TomlTablesRemoved toml_tables_remove(std::string_view text, const std::vector<std::string>& names) {
    // A table runs from its header to the next one, so comments and blank lines in between go with
    // it. From [a], x = 1, [mcp_servers.brund], command = "y", [b] the lines [a], x = 1 and [b]
    // remain.
    TomlTablesRemoved result;
    const auto lines = split_lines(text);
    // Lines inside a multi-line string or value are never headers; a text
    // the scan does not follow falls back to plain lines.
    auto scan = toml_scan(lines);
    bool dropping = false;
    for (std::size_t n = 0; n < lines.size(); ++n) {
        std::string_view trimmed = trim(lines[n]);
        // The scan has one entry per line, so n fits both lists.
        const bool header = scan ? (*scan)[n].kind == LineKind::Header : trimmed.starts_with('[');
        if (header) {
            dropping = our_header(trimmed, names);
            if (dropping) {
                result.removed = true;
                continue;
            }
        } else if (dropping) {
            continue;
        }
        result.lines.emplace_back(lines[n]);
    }
    return result;
}

std::string toml_string_quote(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            default: {
                // Other control characters are not allowed in a TOML string
                // as they are: Codex would refuse the whole file.
                auto byte = static_cast<unsigned char>(c);
                if (byte < 0x20 || byte == 0x7F) {
                    static constexpr char hex[] = "0123456789ABCDEF";
                    out += "\\u00";
                    out += hex[byte >> 4];
                    out += hex[byte & 0xF];
                } else {
                    out += c;
                }
            }
        }
    }
    out += '"';
    return out;
}

// Writing and removing both use this form, so a file written here dumps to the same text next time
// and entry_write_once can tell that nothing changed.
std::string config_json_text(const Value& object) {
    return json::dump(object, json::Style::Indented) + "\n";
}

}  // namespace brund::mcp
