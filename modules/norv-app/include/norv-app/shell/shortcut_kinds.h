// The system-wide shortcuts as the desktop knows them: the identifiers they
// are bound under, the action kind each triggers, and one handler per kind.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "norv-core/status_records.h"

namespace norv {

class AppState;

// The kind's number as the shortcut records store it (one byte, 0 to 3).
constexpr std::uint8_t shortcut_kind_byte(ShortcutKind kind) {
    return static_cast<std::uint8_t>(kind);
}

struct ShortcutBinding {
    ShortcutKind kind = ShortcutKind::QuickNote;
    bool hands_free = false;
    bool operator==(const ShortcutBinding&) const = default;
};

// "quick-note", "dictation", "record-meeting", "open-panel",
// "quick-note-hands-free" and "dictation-hands-free", compared exactly; none
// for anything else.
std::optional<ShortcutBinding> shortcut_kind_from_id(std::string_view identifier);

// What the handlers run. The toggles default to the quick-note and
// dictation toggles; `pressed` handles the record-meeting and panel kinds
// (the window shell's), and a handler of those kinds does nothing without it.
struct ShortcutActions {
    std::function<void(const std::shared_ptr<AppState>&)> quick_note_toggle;
    std::function<void(const std::shared_ptr<AppState>&)> dictation_toggle;
    std::function<void(const std::shared_ptr<AppState>&, ShortcutKind)> pressed;
};
ShortcutActions default_shortcut_actions();

using ShortcutHandler = std::shared_ptr<const std::function<void()>>;

// The handler of `kind`, holding its own reference to `app`. Quick note and
// dictation run their toggle on a new detached thread, so the shortcut
// listener never waits for it (each press its own thread: the toggles
// serialise themselves); record meeting and panel run `pressed` on the
// caller's thread. A kind outside the four is taken as quick note.
ShortcutHandler make_kind_handler(ShortcutKind kind, std::shared_ptr<AppState> app,
                                  ShortcutActions actions = default_shortcut_actions());

}  // namespace norv
