/*
 * Turns starting at login on and off through an autostart entry in the user's configuration
 * folder, and reports whether it is on. XdgAutostart works out the entry's path once, then reads,
 * writes or removes that file; the file itself is the only record of the setting. The functions
 * taking an AppState sit on top and first ask whether a test build must refuse, so in that case
 * the entry is neither read nor changed.
 */
#include "norv-app/lifecycle/launch_at_login.h"

#include <cerrno>
#include <string_view>

#include "brund-json/json.h"
#include "brund-support/atomic_file.h"
#include "norv-app/shell/run_variant.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/localize.h"
#include "norv-app/state/status.h"
#include "norv-app/state/test_build.h"

namespace norv {

namespace {

constexpr std::string_view entry_name = "norv.desktop";
// An autostart entry is a few hundred bytes; anything far larger is not one.
constexpr std::size_t entry_limit = 1 << 20;

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    // '\r' is trimmed only at the end, where a file with CRLF line ends leaves it.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// The entry's own group decides; keys of other groups (actions) do not.
bool entry_enabled(std::string_view text) {
    bool in_entry = false;
    bool seen_entry = false;
    // An entry is on unless a key turns it off: a bare "[Desktop Entry]" line gives true, and
    // adding "Hidden=true" gives false.
    bool enabled = true;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = trimmed(text.substr(0, end));
        // The last line may lack a line break; the rest is then set empty, which ends the loop.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            in_entry = line == "[Desktop Entry]";
            // Stays true once set, so a later group does not undo it.
            seen_entry = seen_entry || in_entry;
            continue;
        }
        if (!in_entry) continue;
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view key = trimmed(line.substr(0, equals));
        const std::string_view value = trimmed(line.substr(equals + 1));
        // Either key is enough to turn the entry off, and no later line turns it on again. The
        // values are compared exactly, so "True" has no effect.
        if (key == "Hidden" && value == "true") enabled = false;
        if (key == "X-GNOME-Autostart-enabled" && value == "false") enabled = false;
    }
    // A file without the main group, such as an empty one, counts as off.
    return seen_entry && enabled;
}

}  // namespace

std::string write_launch_at_login_status(const LaunchAtLoginStatus& status) {
    std::string out;
    brund::json::Writer writer(out);
    writer.begin_object();
    writer.field("enabled", status.enabled);
    writer.field("requiresApproval", status.requires_approval);
    writer.end_object();
    return out;
}

XdgAutostart::XdgAutostart(const brund::Env& env) {
    std::filesystem::path config_home;
    // A relative XDG_CONFIG_HOME is passed over in favour of HOME.
    if (auto xdg = env.non_empty("XDG_CONFIG_HOME"); xdg && std::filesystem::path(*xdg).is_absolute()) {
        config_home = *xdg;
    } else if (auto home = env.non_empty("HOME")) {
        config_home = std::filesystem::path(*home) / ".config";
    }
    // If neither variable gives a folder, entry_ stays empty, and both registered() and
    // set_registered() answer with an error.
    if (!config_home.empty()) entry_ = config_home / "autostart" / entry_name;
}

std::expected<bool, std::string> XdgAutostart::registered() const {
    if (entry_.empty()) return std::unexpected(std::string("no configuration folder is known"));
    auto text = brund::read_file(entry_, entry_limit);
    if (!text) {
        // A missing file is the normal "off" state; other read failures are passed on as errors.
        if (text.error().code == ENOENT) return false;
        return std::unexpected(text.error().display_text());
    }
    return entry_enabled(*text);
}

namespace {

// A desktop entry's Exec value: the program quoted as one argument, then
// the value's own escapes.
std::string exec_value(const std::filesystem::path& program) {
    std::string quoted = "\"";
    for (const char c : program.string()) {
        // First layer, for the quoted argument: a backslash goes before characters that are
        // special inside quotes. '%' is doubled because a single one would begin a field code.
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    std::string value;
    // Second layer, for the value as a whole: each backslash is doubled again. A '$' in the path
    // ends up as two backslashes and '$', and a single backslash as four.
    for (const char c : quoted) {
        if (c == '\\') value += '\\';
        value += c;
    }
    // The option stays outside the quotes, so it is an argument of its own.
    return value + " --background";
}

}  // namespace

std::expected<void, std::string> XdgAutostart::set_registered(bool enabled,
                                                              const std::filesystem::path& program) const {
    if (entry_.empty()) return std::unexpected(std::string("no configuration folder is known"));
    if (!enabled) {
        std::error_code ec;
        // Removing a file that is not there sets no error, so turning the setting off twice
        // succeeds.
        std::filesystem::remove(entry_, ec);
        if (ec) return std::unexpected(ec.message());
        return {};
    }
    // A line break would end the Exec line and start keys of its own.
    if (program.string().find_first_of("\r\n") != std::string::npos)
        return std::unexpected(std::string("the program's path holds a line break"));
    std::error_code ec;
    // The autostart folder may not exist yet; one that is already there is no error.
    std::filesystem::create_directories(entry_.parent_path(), ec);
    if (ec) return std::unexpected(ec.message());
    const std::string text = "[Desktop Entry]\nType=Application\nName=norv\nExec=" + exec_value(program) +
                             "\nX-GNOME-Autostart-enabled=true\n";
    // The atomic write keeps a reader from seeing half an entry.
    auto written = brund::write_file_atomic(entry_, text);
    if (!written) return std::unexpected(written.error().display_text());
    return {};
}

LaunchAtLoginStatus launch_at_login_status(const AppState& state, const StartAtLoginService& service) {
    LaunchAtLoginStatus status;
    // The refusal's text is for commands that change something; a query
    // only answers "not enabled".
    if (refuse_in_test_build(state, side_effect::launch_at_login)) return status;
    // A failed lookup also reads as "not enabled"; its text is dropped.
    status.enabled = service.registered().value_or(false);
    return status;
}

LaunchAtLoginStatus launch_at_login_status(const AppState& state) {
    return launch_at_login_status(state, XdgAutostart(state.env));
}

std::expected<void, std::string> apply_launch_at_login(AppState& state, bool enabled) {
    if (auto refusal = refuse_in_test_build(state, side_effect::launch_at_login))
        return std::unexpected(std::move(*refusal));
    std::error_code ec;
    // The link names the running program's own file, so the entry starts the same program that
    // made it.
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
    // If the link cannot be read, its error becomes the result and set_registered() is not called.
    auto changed = ec ? std::expected<void, std::string>(std::unexpected(ec.message()))
                      : XdgAutostart(state.env).set_registered(enabled, program);
    if (changed) return {};
    std::string message = localize("Could not change launch-at-login: %@", {changed.error()});
    // The user and the caller get the same localized text; it is reported before the move below
    // empties it.
    report_user_error(state, message);
    return std::unexpected(std::move(message));
}

}  // namespace norv
