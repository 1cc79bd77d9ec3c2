/*
 * Parses shortcut texts, translates them into portal triggers, and turns settings into shortcut
 * statuses that are stored and logged. Normalizing comes first: validation, modifier lookup and
 * trigger building work on the canonical form, so they agree on aliases and spacing. Entries from
 * the settings are split into those fit for the portal and those whose status is already decided.
 * Results of registration attempts end in one function, which drops outdated ones before it
 * touches the stored status and the process-wide working flag.
 */
#include "norv-app/shell/shortcut_texts.h"

#include <fmt/format.h>

#include <array>
#include <cctype>

#include "brund-support/text.h"
#include "norv-app/processing/launch_command.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/events.h"
#include "norv-app/state/status.h"

namespace norv {
namespace {

// These are the canonical spellings produced by canonical_piece, and the comparison is exact. A
// new modifier has to be added in both places, and in trigger_modifier if it should not become
// LOGO.
constexpr std::array<std::string_view, 5> modifier_names = {"Alt", "Ctrl", "Shift", "Super",
                                                            "CommandOrControl"};

bool is_modifier(std::string_view piece) {
    for (std::string_view name : modifier_names)
        if (piece == name) return true;
    return false;
}

// Splits at every "+", keeping empty pieces.
std::vector<std::string_view> split_plus(std::string_view text) {
    // The pieces are views into the argument, so its text must outlive them. That is why callers
    // keep the canonical string in a local variable. Empty input still gives one empty piece, so
    // the result has at least one element.
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t plus = text.find('+', start);
        if (plus == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, plus - start));
        start = plus + 1;
    }
}

// Aliases are matched without regard to ASCII case, including the German "strg" and "umschalt". A
// single character is uppercased, so "n" becomes "N"; longer key names such as "F5" or "KeyN" keep
// their spelling.
std::string canonical_piece(std::string_view piece) {
    const std::string lower = brund::ascii_lower(piece);
    if (lower == "ctrl" || lower == "strg" || lower == "control") return "Ctrl";
    if (lower == "alt" || lower == "opt" || lower == "option") return "Alt";
    if (lower == "shift" || lower == "umschalt") return "Shift";
    if (lower == "super" || lower == "win" || lower == "cmd" || lower == "meta" || lower == "logo" ||
        lower == "command")
        return "Super";
    if (lower == "cmdorctrl" || lower == "commandorcontrol") return "CommandOrControl";
    // The cast to unsigned char is needed because toupper has undefined behaviour for negative
    // values other than EOF.
    if (piece.size() == 1)
        return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(piece[0]))));
    return std::string(piece);
}

// Expects a canonical modifier. CommandOrControl is treated as Ctrl, and what is left over, which
// is Super for a valid shortcut, becomes LOGO.
std::string trigger_modifier(std::string_view piece) {
    if (piece == "Ctrl" || piece == "CommandOrControl") return "CTRL";
    if (piece == "Alt") return "ALT";
    if (piece == "Shift") return "SHIFT";
    return "LOGO";
}

// The length checks limit the prefix removal to one trailing character: "KeyN" becomes "N" and
// then "n", and "Digit5" becomes "5". Names that are not listed, such as "F5", pass through
// unchanged because the trigger syntax is case-sensitive.
std::string trigger_key(std::string_view piece) {
    if (piece.size() == 4 && piece.starts_with("Key")) piece.remove_prefix(3);
    if (piece.size() == 6 && piece.starts_with("Digit")) piece.remove_prefix(5);
    const std::string lower = brund::ascii_lower(piece);
    if (lower.size() == 1) return lower;
    if (lower == "tab") return "Tab";
    if (lower == "esc" || lower == "escape") return "Escape";
    if (lower == "enter" || lower == "return") return "Return";
    if (lower == "backspace") return "BackSpace";
    if (lower == "space" || lower == "comma" || lower == "minus" || lower == "equal" || lower == "slash" ||
        lower == "period")
        return lower;
    return std::string(piece);
}

// False means unset or not valid UTF-8, and out then keeps its earlier content. Callers must test
// the result before they read out.
bool env_text(const brund::Env& env, std::string_view name, std::string_view& out) {
    auto value = env.variable(name);
    if (!value || !brund::is_utf8(*value)) return false;
    out = *value;
    return true;
}

}  // namespace

// Blank pieces are dropped, so " strg + alt++n" becomes "Ctrl+Alt+N". A plus sign is purely a
// separator: "Ctrl++" shrinks to "Ctrl".
std::string normalize_shortcut(std::string_view text) {
    std::string out;
    for (std::string_view piece : split_plus(text)) {
        piece = brund::trim(piece);
        if (piece.empty()) continue;
        if (!out.empty()) out += '+';
        out += canonical_piece(piece);
    }
    return out;
}

// Valid means at least one modifier followed by exactly one key. "Ctrl+N" passes; "N", "Ctrl+Alt"
// and "N+Ctrl" do not. The key name itself is not checked against a list.
bool is_valid_shortcut(std::string_view text) {
    const std::string canonical = normalize_shortcut(text);
    const auto pieces = split_plus(canonical);
    if (canonical.empty() || pieces.size() < 2) return false;
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i)
        if (!is_modifier(pieces[i])) return false;
    return !is_modifier(pieces.back());
}

// The modifier must be given in canonical spelling, such as "Ctrl", since just the text is
// normalized. The last piece is the key position and is not looked at.
bool shortcut_has_modifier(std::string_view text, std::string_view modifier) {
    const std::string canonical = normalize_shortcut(text);
    const auto pieces = split_plus(canonical);
    if (canonical.empty() || pieces.size() < 2) return false;
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i)
        if (pieces[i] == modifier) return true;
    return false;
}

// The pieces before the last become trigger modifiers and the last becomes the key. For example,
// "cmdorctrl+shift+KeyN" gives "CTRL+SHIFT+n". Checking validity first guarantees that
// trigger_modifier sees nothing but modifiers.
std::optional<std::string> portal_trigger(std::string_view text) {
    if (!is_valid_shortcut(text)) return std::nullopt;
    const std::string canonical = normalize_shortcut(text);
    const auto pieces = split_plus(canonical);
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) out += '+';
        out += i + 1 < pieces.size() ? trigger_modifier(pieces[i]) : trigger_key(pieces[i]);
    }
    return out;
}

// Works on the raw text, so the user's own spelling survives: "strg+n" becomes "strg+Shift+n".
// Shift goes directly before the key, because the key has to stay last to be valid. Nothing is
// returned when Shift is already there as a modifier or the last piece is blank.
std::optional<std::string> with_shift(std::string_view text) {
    if (shortcut_has_modifier(text, "Shift")) return std::nullopt;
    const auto pieces = split_plus(text);
    if (pieces.empty() || brund::trim(pieces.back()).empty()) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
        out += pieces[i];
        out += '+';
    }
    out += "Shift+";
    out += pieces.back();
    return out;
}

// The order matters: Wayland sessions commonly set DISPLAY too, for XWayland, so testing it first
// would report X11. With WAYLAND_DISPLAY=wayland-0 and DISPLAY=:0 the answer is Wayland. A
// variable that is set but empty does not count.
DisplaySession detect_display_session(const brund::Env& env) {
    std::string_view value;
    if (env_text(env, "WAYLAND_DISPLAY", value) && !value.empty()) return DisplaySession::Wayland;
    if (env_text(env, "XDG_SESSION_TYPE", value) && brund::equals_ignore_ascii_case(value, "wayland"))
        return DisplaySession::Wayland;
    if (env_text(env, "DISPLAY", value) && !value.empty()) return DisplaySession::X11;
    return DisplaySession::NoDisplay;
}

// These names are used in log lines and are not the identifiers that shortcut_kind_from_id reads:
// Panel is "panel" here but "open-panel" there.
std::string_view shortcut_kind_name(ShortcutKind kind) {
    switch (kind) {
        case ShortcutKind::QuickNote:
            return "quick-note";
        case ShortcutKind::Dictation:
            return "dictation";
        case ShortcutKind::RecordMeeting:
            return "record-meeting";
        case ShortcutKind::Panel:
            return "panel";
    }
    return "quick-note";
}

std::string_view shortcut_kind_argument(ShortcutKind kind) {
    switch (kind) {
        case ShortcutKind::QuickNote:
            return "--quick-note";
        case ShortcutKind::Dictation:
            return "--dictate";
        case ShortcutKind::RecordMeeting:
            return "--toggle-recording";
        case ShortcutKind::Panel:
            return "--panel";
    }
    return "--quick-note";
}

std::string_view shortcut_state_name(ShortcutState state) {
    switch (state) {
        case ShortcutState::Active:
            return "Active";
        case ShortcutState::ActivePortal:
            return "ActivePortal";
        case ShortcutState::Pending:
            return "Pending";
        case ShortcutState::Rejected:
            return "Rejected";
        case ShortcutState::Unavailable:
            return "Unavailable";
        case ShortcutState::Disabled:
            return "Disabled";
    }
    return "Disabled";
}

std::string_view shortcut_path_name(ShortcutPath path) {
    switch (path) {
        case ShortcutPath::Plugin:
            return "Plugin";
        case ShortcutPath::Portal:
            return "Portal";
        case ShortcutPath::None:
            return "None";
    }
    return "None";
}

// Quick note and dictation follow their own switches, even when their text is blank. The other two
// have no switch, so a non-blank text is what enables them.
std::vector<ShortcutEntry> shortcut_entries(const AppSettings& settings) {
    const auto set = [](const std::string& text) { return !brund::trim(text).empty(); };
    return {
        {settings.quick_note_shortcut, ShortcutKind::QuickNote, settings.enable_quick_notes},
        {settings.dictation_shortcut, ShortcutKind::Dictation, settings.enable_dictation},
        {settings.record_meeting_shortcut, ShortcutKind::RecordMeeting,
         set(settings.record_meeting_shortcut)},
        {settings.panel_shortcut, ShortcutKind::Panel, set(settings.panel_shortcut)},
    };
}

// Each entry lands in exactly one list, with its text unchanged. The disabled state wins over a
// bad text: an invalid shortcut that is switched off is reported as Disabled, while an enabled one
// with blank text is Rejected.
SplitShortcutEntries split_shortcut_entries(const std::vector<ShortcutEntry>& entries) {
    SplitShortcutEntries split;
    for (const ShortcutEntry& entry : entries) {
        if (entry.enabled && is_valid_shortcut(entry.text)) {
            split.portal.emplace_back(entry.kind, entry.text);
            continue;
        }
        ShortcutStatus status;
        status.path = ShortcutPath::Portal;
        status.accelerator = entry.text;
        if (entry.enabled) {
            status.status = ShortcutState::Rejected;
            status.message = "invalid shortcut: " + entry.text;
        } else {
            status.status = ShortcutState::Disabled;
        }
        split.early.emplace_back(entry.kind, std::move(status));
    }
    return split;
}

ShortcutStatus new_shortcut_status(const brund::Env& env, ShortcutKind kind, ShortcutPath path,
                                   std::string accelerator, ShortcutState state,
                                   std::optional<std::string> message) {
    ShortcutStatus status;
    status.status = state;
    status.path = path;
    status.accelerator = std::move(accelerator);
    status.message = std::move(message);
    // The launch command is filled in for Unavailable alone; in other states the field keeps its
    // default.
    if (state == ShortcutState::Unavailable)
        status.command = own_launch_command(env, shortcut_kind_argument(kind));
    return status;
}

// Readers share the lock, so they do not block each other; set takes it exclusively.
bool ShortcutPathsWorking::get() const {
    std::shared_lock lock(mutex_);
    return working_;
}

void ShortcutPathsWorking::set(bool working) {
    std::unique_lock lock(mutex_);
    working_ = working;
}

// One flag for the whole process. The local static is created on first use, and C++ makes that
// initialisation thread-safe.
ShortcutPathsWorking& shortcut_paths_working() {
    static ShortcutPathsWorking flag;
    return flag;
}

ShortcutAttempts& shortcut_attempt_counter() {
    static ShortcutAttempts attempts;
    return attempts;
}

void log_shortcut_result(AppState& state, const ShortcutAttempts& attempts, std::uint64_t attempt,
                         ShortcutKind kind, ShortcutStatus status) {
    // A newer attempt may have started while this result was on its way. If attempt 3 reports when
    // 4 is current, storing it would overwrite newer information, so this check comes before
    // everything else.
    if (attempt != attempts.current()) {
        state.log_debug(fmt::format("{} shortcut: stale result of attempt {} dropped",
                                    shortcut_kind_name(kind), attempt));
        return;
    }
    // An unchanged status causes no log line, no store and no snapshot, which keeps repeated
    // identical results quiet.
    if (shortcut_status_unchanged(state, kind, status)) return;
    // Logged before the store because the status is moved away below. Optional parts vanish when
    // absent, so a bare result reads "dictation shortcut: Disabled via Portal".
    state.log_info(fmt::format("{} shortcut: {} via {}{}{}{}", shortcut_kind_name(kind),
                               shortcut_state_name(status.status), shortcut_path_name(status.path),
                               status.trigger ? " trigger=" + *status.trigger : std::string(),
                               status.configurable ? " configurable" : "",
                               status.message ? " (" + *status.message + ")" : std::string()));
    const bool working = store_shortcut_status(state, kind, std::move(status));
    shortcut_paths_working().set(working);
    // Sent last, so that the snapshot is taken after the new status and the flag are in place.
    emit_snapshot(state);
}

}  // namespace norv
