/*
 * Maps shortcut identifiers to bindings and builds the handlers that run when a shortcut fires. A
 * handler holds a shared reference to the app state plus the one action its kind needs, so it can
 * outlive the code that made it. Quick note and dictation presses go through a detached thread,
 * while the other kinds call the pressed action directly on the caller's thread.
 */
#include "norv-app/shell/shortcut_kinds.h"

#include <array>
#include <string>
#include <utility>

#include "norv-app/sessions/dictation.h"
#include "norv-app/sessions/quick_note.h"
#include "norv-app/state/app_state.h"

namespace norv {
namespace {

struct ShortcutId {
    std::string_view identifier;
    ShortcutBinding binding;
};

// The identifiers must be unique, because the lookup returns the first match. The hands-free
// identifiers share a kind with the plain ones and differ just in the flag, so
// "dictation-hands-free" gives Dictation with true.
constexpr std::array<ShortcutId, 6> shortcut_ids = {{
    {"quick-note", {ShortcutKind::QuickNote, false}},
    {"dictation", {ShortcutKind::Dictation, false}},
    {"record-meeting", {ShortcutKind::RecordMeeting, false}},
    {"open-panel", {ShortcutKind::Panel, false}},
    {"quick-note-hands-free", {ShortcutKind::QuickNote, true}},
    {"dictation-hands-free", {ShortcutKind::Dictation, true}},
}};

// An enum can hold a value outside its enumerators, for example after a cast from an integer. Such
// a value becomes QuickNote here. With no default label, a compiler that checks switches can point
// out a newly added enumerator.
ShortcutKind known_kind(ShortcutKind kind) {
    switch (kind) {
        case ShortcutKind::QuickNote:
        case ShortcutKind::Dictation:
        case ShortcutKind::RecordMeeting:
        case ShortcutKind::Panel:
            return kind;
    }
    return ShortcutKind::QuickNote;
}

// The toggle on a thread of its own, let go at once.
void run_detached(const std::shared_ptr<AppState>& app, std::string_view name,
                  const std::function<void(const std::shared_ptr<AppState>&)>& toggle) {
    // An empty toggle ends here, before a thread is started for nothing.
    if (!toggle) return;
    // The thread owns copies of app and toggle. Once detached, nobody waits for it, so references
    // to the caller's objects could dangle.
    auto thread = app->env.start_thread(name, [app, toggle] { toggle(app); });
    if (thread) {
        thread->detach();
        return;
    }
    app->env.log({brund::LogLevel::Error,
                  std::string(name) + ": the shortcut's thread did not start: " + thread.error().message(),
                  {},
                  {}});
}

}  // namespace

// The match is exact and case-sensitive; an unknown identifier gives nullopt.
std::optional<ShortcutBinding> shortcut_kind_from_id(std::string_view identifier) {
    for (const ShortcutId& id : shortcut_ids)
        if (id.identifier == identifier) return id.binding;
    return std::nullopt;
}

// Fills in the two toggles and leaves pressed as ShortcutActions initialises it. A caller that
// wants to react to RecordMeeting or Panel sets pressed itself.
ShortcutActions default_shortcut_actions() {
    ShortcutActions actions;
    actions.quick_note_toggle = [](const std::shared_ptr<AppState>& app) { request_quick_note_toggle(app); };
    // What the toggle did reaches the user through its own events.
    actions.dictation_toggle = [](const std::shared_ptr<AppState>& app) {
        (void)request_dictation_toggle(app);
    };
    return actions;
}

// The kind is cleaned first, so the switch and the captured copy both see a known value. Each
// branch moves out just the action it needs.
ShortcutHandler make_kind_handler(ShortcutKind kind, std::shared_ptr<AppState> app, ShortcutActions actions) {
    kind = known_kind(kind);
    switch (kind) {
        case ShortcutKind::QuickNote:
            return std::make_shared<const std::function<void()>>(
                [app = std::move(app), toggle = std::move(actions.quick_note_toggle)] {
                    run_detached(app, "norv-qnote-key", toggle);
                });
        case ShortcutKind::Dictation:
            return std::make_shared<const std::function<void()>>(
                [app = std::move(app), toggle = std::move(actions.dictation_toggle)] {
                    run_detached(app, "norv-dict-key", toggle);
                });
        case ShortcutKind::RecordMeeting:
        case ShortcutKind::Panel:
            break;
    }
    return std::make_shared<const std::function<void()>>(
        [app = std::move(app), kind, pressed = std::move(actions.pressed)] {
            // Runs on the thread that invokes the handler, so a slow action holds up that caller.
            // An empty action makes the press a no-op.
            if (pressed) pressed(app, kind);
        });
}

}  // namespace norv
