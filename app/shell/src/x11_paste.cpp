/*
 * Pastes text into the active X11 window: the text goes on the clipboard, then a synthetic Ctrl+V
 * is sent, or Ctrl+Shift+V to a terminal. Chunks and final text take the same path, and the first
 * paste of a run saves the clipboard's earlier text, which finish puts back after the last one.
 * Around this stand a wait for released modifier keys, which a held key would otherwise add to the
 * shortcut, and a probe that tries to grab a shortcut to see whether it is taken. Wait, paste and
 * probe each open an X connection of their own; the saved clipboard lasts between calls, under a
 * mutex.
 */
#include "norv-shell/x11_paste.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <thread>
#include <vector>

#include "brund-support/spawn.h"
#include "brund-support/text.h"
#include "norv-app/injection/injection.h"
#include "norv-app/state/app_state.h"
#include "norv-shell/x11_typing.h"

namespace norv::shell {
namespace {

constexpr std::uint32_t keysym_control_l = 0xFFE3;
constexpr std::uint32_t keysym_shift_l = 0xFFE1;
constexpr std::uint32_t keysym_v = 0x76;
// The keys the wait looks at. One of them still held would join the synthetic Ctrl+V and make
// another shortcut of it.
constexpr std::array<std::uint32_t, 9> modifier_keysyms = {0xFFE3, 0xFFE4, 0xFFE1, 0xFFE2, 0xFFE9,
                                                           0xFFEA, 0xFFEB, 0xFFEC, 0xFE03};
// Atoms predefined by the X protocol: their numbers are fixed, so they need no lookup by name,
// unlike _NET_ACTIVE_WINDOW.
constexpr xcb_atom_t atom_window = 33;
constexpr xcb_atom_t atom_string = 31;
constexpr xcb_atom_t atom_wm_class = 67;
// Bounds the climb to 8 windows, since each step costs up to two round trips to the server.
constexpr int class_walk_limit = 8;

InjectError unavailable(std::string message) {
    return InjectError{InjectError::Kind::Failed, std::move(message)};
}
// Gives the kind TypingFailed; Kind::Failed comes from unavailable above and stands for an X
// server that cannot be used.
InjectError failed(std::string message) {
    return InjectError{InjectError::Kind::TypingFailed, std::move(message)};
}

// The connection for the paste and the key wait: no screen is an X11
// failure, the rest means no X server here.
std::expected<X11Connection, InjectError> connect_screen(const brund::Env& env) {
    auto connection = X11Connection::open(env);
    if (connection) return std::move(*connection);
    // Told apart by the exact text, so the wording must stay equal to the error
    // X11Connection::open gives.
    if (connection.error() == "no screen") return std::unexpected(failed("X11: no screen"));
    return std::unexpected(unavailable(std::move(connection.error())));
}

// A property's value, or nothing when the request or its reply failed.
std::optional<std::string> read_property(X11Connection& x, xcb_window_t window, xcb_atom_t property,
                                         xcb_atom_t type, std::uint32_t length, std::uint8_t* format) {
    // The length counts units of 4 bytes: 1 asks for at most 4 bytes, 256 for at most 1024. A
    // missing property or one of another type still gets a reply, with no bytes in it, so the
    // caller sees an empty string and not nullopt.
    const auto cookie = xcb_get_property(x.get(), 0, window, property, type, 0, length);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(x.get(), cookie, nullptr);
    if (!reply) return std::nullopt;
    const auto* bytes = static_cast<const char*>(xcb_get_property_value(reply));
    // Copied out before the free below, because the bytes lie inside the reply.
    std::string value(bytes, static_cast<std::size_t>(xcb_get_property_value_length(reply)));
    if (format) *format = reply->format;
    std::free(reply);
    return value;
}

// Asks the window manager's _NET_ACTIVE_WINDOW first and falls back to the input focus when that
// is missing, malformed or 0. Returns 0 when neither names a window.
xcb_window_t active_window(X11Connection& x) {
    static constexpr std::string_view name = "_NET_ACTIVE_WINDOW";
    const auto cookie = xcb_intern_atom(x.get(), 0, name.size(), name.data());
    if (xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(x.get(), cookie, nullptr)) {
        std::uint8_t format = 0;
        auto value = read_property(x, x.root(), atom->atom, atom_window, 1, &format);
        std::free(atom);
        // A window id is one 32-bit item. The server sends such items in the client's byte order,
        // so the 4 bytes can be copied as they are.
        if (value && format == 32 && value->size() >= 4) {
            std::uint32_t window = 0;
            std::copy_n(value->data(), 4, reinterpret_cast<char*>(&window));
            if (window != 0) return window;
        }
    }
    const auto focus_cookie = xcb_get_input_focus(x.get());
    if (xcb_get_input_focus_reply_t* focus = xcb_get_input_focus_reply(x.get(), focus_cookie, nullptr)) {
        const xcb_window_t window = focus->focus;
        std::free(focus);
        if (window >= 2) return window;  // 0 is None, 1 PointerRoot
    }
    return 0;
}

// The first window class up the tree decides; a window without one asks its parent.
bool target_is_terminal(X11Connection& x, xcb_window_t window) {
    for (int step = 0; step < class_walk_limit && window != 0; ++step) {
        auto value = read_property(x, window, atom_wm_class, atom_string, 256, nullptr);
        if (value && !value->empty()) return is_terminal_class(wm_class_text(*value));
        const auto cookie = xcb_query_tree(x.get(), window);
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(x.get(), cookie, nullptr);
        if (!tree) return false;
        const xcb_window_t parent = tree->parent;
        std::free(tree);
        // The climb ends below the root window, whose class would say nothing about the target.
        if (parent == 0 || parent == x.root()) return false;
        window = parent;
    }
    return false;
}

// Changes A to Z and leaves other bytes alone, so UTF-8 text stays whole and the locale has no
// say.
std::string ascii_lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

}  // namespace

// Joins the NUL-separated parts of WM_CLASS with spaces and drops empty ones: "xterm", NUL,
// "XTerm", NUL becomes "xterm XTerm".
std::string wm_class_text(std::string_view raw) {
    const std::string valid = brund::to_valid_utf8(raw);
    std::string joined;
    std::size_t start = 0;
    // With start equal to the size the loop runs once more on an empty piece, which is skipped;
    // the next start lies past the end and stops it.
    while (start <= valid.size()) {
        std::size_t end = valid.find('\0', start);
        if (end == std::string::npos) end = valid.size();
        if (end > start) {
            if (!joined.empty()) joined += ' ';
            joined.append(valid, start, end - start);
        }
        start = end + 1;
    }
    return joined;
}

// Compares whole words, not parts of them: "st" matches the word st but not "test". Hyphens do not
// split, so "gnome-terminal-server" has to be listed in full.
bool is_terminal_class(std::string_view class_text) {
    // Entries must be lower case, because the text is lowered before it is compared.
    static constexpr std::array<std::string_view, 30> terminals = {"terminal",
                                                                   "gnome-terminal",
                                                                   "gnome-terminal-server",
                                                                   "konsole",
                                                                   "xterm",
                                                                   "uxterm",
                                                                   "urxvt",
                                                                   "rxvt",
                                                                   "alacritty",
                                                                   "kitty",
                                                                   "terminator",
                                                                   "tilix",
                                                                   "xfce4-terminal",
                                                                   "lxterminal",
                                                                   "mate-terminal",
                                                                   "st",
                                                                   "st-256color",
                                                                   "foot",
                                                                   "footclient",
                                                                   "wezterm",
                                                                   "org.wezfurlong.wezterm",
                                                                   "terminology",
                                                                   "sakura",
                                                                   "guake",
                                                                   "tilda",
                                                                   "qterminal",
                                                                   "yakuake",
                                                                   "cool-retro-term",
                                                                   "ptyxis",
                                                                   "ghostty"};
    const std::string lower = ascii_lower(class_text);
    std::size_t start = 0;
    while (start < lower.size()) {
        // The length of 3 keeps the NUL among the separators; without it the literal would end
        // there.
        const std::size_t end =
            std::min(lower.find_first_of(std::string_view(" ,\0", 3), start), lower.size());
        const std::string_view word(lower.data() + start, end - start);
        if (!word.empty() && std::ranges::find(terminals, word) != terminals.end()) return true;
        start = end + 1;
    }
    return false;
}

// Names are matched exactly, case included, and a piece that is no known modifier adds nothing, so
// the whole shortcut can be passed with its key. "Ctrl+Shift+KeyV" gives control 4 and shift 1,
// together 5.
std::uint16_t shortcut_modifier_mask(std::string_view shortcut) {
    std::uint16_t mask = 0;
    std::size_t start = 0;
    while (start <= shortcut.size()) {
        // After the last plus, find returns npos; cut to the size, it makes the next start size +
        // 1, which ends the loop.
        const std::size_t end = std::min(shortcut.find('+', start), shortcut.size());
        const std::string_view piece = shortcut.substr(start, end - start);
        if (piece == "Alt") mask |= XCB_MOD_MASK_1;
        if (piece == "Ctrl" || piece == "CommandOrControl") mask |= XCB_MOD_MASK_CONTROL;
        if (piece == "Shift") mask |= XCB_MOD_MASK_SHIFT;
        if (piece == "Super") mask |= XCB_MOD_MASK_4;
        start = end + 1;
    }
    return mask;
}

// Takes names such as "KeyV" and "Digit7" as well as bare characters. Digits and small letters
// have their ASCII code as keysym, so "KeyV" becomes V and then 0x76. An unknown name gives
// nullopt.
std::optional<std::uint32_t> key_name_to_keysym(std::string_view name) {
    if (name.size() == 4 && name.starts_with("Key")) name.remove_prefix(3);
    if (name.size() == 6 && name.starts_with("Digit")) name.remove_prefix(5);
    if (name.empty()) return std::nullopt;
    if (name.size() == 1) {
        const char c = name[0];
        if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c);
        if (c >= 'a' && c <= 'z') return static_cast<std::uint32_t>(c);
        // Capitals give the small letter's keysym: a shortcut names the key, and Shift is a
        // modifier of its own.
        if (c >= 'A' && c <= 'Z') return static_cast<std::uint32_t>(c - 'A' + 'a');
        return std::nullopt;
    }
    if (name[0] == 'F') {
        std::string_view digits = name.substr(1);
        // from_chars accepts no plus sign, so one is dropped by hand.
        if (digits.starts_with('+')) digits.remove_prefix(1);
        unsigned number = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
        // The whole rest must be a number from 1 to 24: F1 gives 0xFFBE and F24 gives 0xFFD5.
        // Names such as "F5x" or "F25" go on to the names below and match none.
        if (!digits.empty() && error == std::errc() && end == digits.data() + digits.size() && number >= 1 &&
            number <= 24)
            return 0xFFBD + number;
    }
    const std::string lower = ascii_lower(name);
    if (lower == "tab") return 0xFF09;
    if (lower == "esc" || lower == "escape") return 0xFF1B;
    if (lower == "space") return 0x20;
    if (lower == "enter" || lower == "return") return 0xFF0D;
    if (lower == "backspace") return 0xFF08;
    return std::nullopt;
}

// The injector made by x11_injector_new serves as a check that X11 can be used here and is dropped
// on return. The paste injector gets the environment and connects again for each paste.
std::expected<std::unique_ptr<TextInjector>, InjectError> x11_paste_injector(const brund::Env& env) {
    auto checked = x11_injector_new(env);
    if (!checked) {
        if (checked.error() == "no screen") return std::unexpected(failed("X11: no screen"));
        return std::unexpected(unavailable(std::move(checked.error())));
    }
    return std::make_unique<X11PasteInjector>(env);
}

// Polls every 20 ms until none of the modifiers is down or the time is up. It also returns when X
// fails, and the caller is not told which of these ended the wait.
void x11_wait_keys_released(const brund::Env& env, std::chrono::milliseconds timeout) {
    auto connection = connect_screen(env);
    if (!connection) return;
    brund::PipeSignalBlock no_sigpipe;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto keycodes = x11_keycodes_for(*connection, modifier_keysyms);
        if (!keycodes) return;
        const auto cookie = xcb_query_keymap(connection->get());
        xcb_query_keymap_reply_t* keymap = xcb_query_keymap_reply(connection->get(), cookie, nullptr);
        if (!keymap) return;
        bool down = false;
        // The keymap has one bit for each keycode: keycode 50 is bit 2 of byte 6. Keysyms the
        // keyboard does not have are passed over.
        for (const KeycodeFound& key : *keycodes)
            if (key.found && (keymap->keys[key.keycode / 8] & (1u << (key.keycode % 8))) != 0) down = true;
        std::free(keymap);
        // The deadline is tested after the look at the keys, so a timeout of zero still gets one
        // look.
        if (!down || std::chrono::steady_clock::now() >= deadline) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void X11PasteInjector::wait_keys_released(std::chrono::milliseconds timeout, std::uint64_t) {
    x11_wait_keys_released(env_, timeout);
}

// The text plays no part: what is sent is the paste shortcut, which a held modifier would change
// whatever the text is.
KeyReleaseNeed X11PasteInjector::needs_key_release(std::string_view) {
    return {true, 0};
}

std::expected<void, InjectError> X11PasteInjector::type_chunk(InjectionContext& context,
                                                              std::string_view text) {
    return paste(desktop_hooks(context.state()).clipboard, text);
}

std::expected<void, InjectError> X11PasteInjector::type_final(InjectionContext& context,
                                                              std::string_view text) {
    return paste(desktop_hooks(context.state()).clipboard, text);
}

// Without an X connection or a clipboard it fails before the clipboard is changed. A failure after
// the text is set leaves it there until finish restores the earlier one.
std::expected<void, InjectError> X11PasteInjector::paste(const std::shared_ptr<Clipboard>& clipboard,
                                                         std::string_view text) {
    auto connection = connect_screen(env_);
    if (!connection) return std::unexpected(std::move(connection.error()));
    brund::PipeSignalBlock no_sigpipe;
    const xcb_window_t target = active_window(*connection);
    const bool terminal = target != 0 && target_is_terminal(*connection, target);

    if (!clipboard) return std::unexpected(failed("clipboard: no clipboard is available"));
    {
        std::lock_guard lock(saved_mutex_);
        // Saved by the first paste of a run only: a later one would find the run's own text. With
        // "old" on the clipboard, pasting "a" and then "b" keeps "old". A clipboard without
        // readable text is remembered too, as nullopt, so the next paste does not look again.
        if (!saved_) {
            auto before = clipboard->get_text();
            saved_ = Saved{clipboard, before ? std::optional<std::string>(std::move(*before)) : std::nullopt};
        }
    }
    if (auto written = clipboard->set_text(text); !written)
        return std::unexpected(failed("clipboard: " + written.error()));
    // Leaves the new text a moment to become available before the keys make the target ask for it.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));

    // The keycodes are read back by position below, so this order must match the indexes 0, 1 and
    // 2.
    const std::array<std::uint32_t, 3> keysyms = {keysym_control_l, keysym_shift_l, keysym_v};
    auto keycodes = x11_keycodes_for(*connection, keysyms);
    if (!keycodes) return std::unexpected(std::move(keycodes.error()));
    if (!std::ranges::all_of(*keycodes, &KeycodeFound::found))
        return std::unexpected(failed("X11: Ctrl/Shift/V are not in the keyboard mapping"));
    const std::uint8_t control = (*keycodes)[0].keycode;
    const std::uint8_t shift = (*keycodes)[1].keycode;
    const std::uint8_t v = (*keycodes)[2].keycode;

    // Keys are released in the reverse order of their presses, so V goes down and up while its
    // modifiers are held. A terminal gets 6 events, another window 4.
    std::vector<std::pair<std::uint8_t, bool>> events = {{control, true}};
    if (terminal) events.emplace_back(shift, true);
    events.insert(events.end(), {{v, true}, {v, false}});
    if (terminal) events.emplace_back(shift, false);
    events.emplace_back(control, false);
    for (const auto& [keycode, pressed] : events)
        if (auto sent = x11_fake_key(*connection, keycode, pressed); !sent)
            return std::unexpected(sent.error());

    // A round trip: the server has handled the keys once it answers.
    const auto cookie = xcb_get_input_focus(connection->get());
    xcb_generic_error_t* error = nullptr;
    xcb_get_input_focus_reply_t* reply = xcb_get_input_focus_reply(connection->get(), cookie, &error);
    // No reply and no X error means the connection itself broke, so the reason then comes from the
    // connection.
    if (!reply) {
        std::string reason =
            error ? "X error " + std::to_string(error->error_code) : connection->error_text();
        std::free(error);
        return std::unexpected(failed("X11: " + (reason.empty() ? std::string("no reply") : reason)));
    }
    std::free(reply);
    // The server's answer does not show that the target has read the clipboard, which it does in
    // its own time. Without this pause the next chunk could replace the text first.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    return {};
}

// Takes the saved text out under the lock, so a second call does nothing and the next run saves
// afresh. The wait and the clipboard write happen outside the lock.
InjectFinish X11PasteInjector::finish() {
    std::optional<Saved> saved;
    {
        std::lock_guard lock(saved_mutex_);
        saved = std::exchange(saved_, std::nullopt);
    }
    // Without text before the run the last pasted text stays.
    if (!saved || !saved->text) return {};
    // Restoring at once could hand the old text to a target that has yet to read the last paste.
    std::this_thread::sleep_for(restore_delay);
    // A failed restore is logged and not returned, as the text itself was already sent.
    if (auto written = saved->clipboard->set_text(*saved->text); !written)
        env_.log(brund::LogEvent{
            brund::LogLevel::Warn, "dictation: clipboard not restored: " + written.error(), {}, {}});
    return {};
}

// Tries to grab the shortcut and gives it back at once. It is free only if every lock variant is
// granted; the first refusal makes it taken. A key without a known name or keycode, or a display
// without a screen, gives GrabUnknown, and a broken connection GrabFailed.
ShortcutGrabProbe x11_probe_shortcut_grab(const brund::Env& env, std::string_view shortcut) {
    // The key is what follows the last plus, or the whole text when there is none.
    const std::size_t plus = shortcut.rfind('+');
    const std::string_view key = plus == std::string_view::npos ? shortcut : shortcut.substr(plus + 1);
    const auto keysym = key_name_to_keysym(key);
    if (!keysym) return GrabUnknown{};
    auto connection = X11Connection::open(env);
    if (!connection) {
        if (connection.error() == "no screen") return GrabUnknown{};
        return GrabFailed{connection.error()};
    }
    brund::PipeSignalBlock no_sigpipe;
    const std::array<std::uint32_t, 1> wanted = {*keysym};
    auto keycodes = x11_keycodes_for(*connection, wanted);
    if (!keycodes || !(*keycodes)[0].found) return GrabUnknown{};
    const std::uint8_t keycode = (*keycodes)[0].keycode;
    const std::uint16_t mask = shortcut_modifier_mask(shortcut);
    // A grab matches the modifier state exactly, and Caps Lock and usually Num Lock count in it,
    // so each combination needs its own grab. A mask of 5 is tried as 5, 7, 21 and 23.
    const std::array<std::uint16_t, 4> masks = {
        mask, static_cast<std::uint16_t>(mask | XCB_MOD_MASK_LOCK),
        static_cast<std::uint16_t>(mask | XCB_MOD_MASK_2),
        static_cast<std::uint16_t>(mask | XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2)};
    std::vector<std::uint16_t> grabbed;
    ShortcutGrabProbe answer = GrabFree{};
    for (const std::uint16_t m : masks) {
        const auto cookie = xcb_grab_key_checked(connection->get(), 1, connection->root(), m, keycode,
                                                 XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        xcb_generic_error_t* error = xcb_request_check(connection->get(), cookie);
        // Looked at before the error, because a lost connection can also leave the error null,
        // which would pass for a granted grab.
        if (std::string lost = connection->error_text(); !lost.empty()) {
            std::free(error);
            // Closing the connection ends whatever it grabbed.
            return GrabFailed{"X connection failed: " + lost};
        }
        if (error) {
            std::free(error);
            answer = GrabTaken{};
            break;
        }
        grabbed.push_back(m);
    }
    // After a refusal too, the variants granted before it are released.
    for (const std::uint16_t m : grabbed) xcb_ungrab_key(connection->get(), keycode, connection->root(), m);
    // The releases wait in the output buffer until they are flushed.
    xcb_flush(connection->get());
    return answer;
}

}  // namespace norv::shell
