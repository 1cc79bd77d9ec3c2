// What a shortcut setting means: the grammar of its text, its canonical form,
// the trigger form the GlobalShortcuts portal suggests to the user, the kind
// of display session that decides how shortcuts are bound, and the record of
// one binding attempt with the attempt numbers that keep late results from
// overwriting newer ones.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brund-support/env.h"
#include "norv-core/settings.h"
#include "norv-core/status_records.h"

namespace norv {

class AppState;

// Pieces split at "+", trimmed, empty ones dropped, modifier names made
// canonical ("Ctrl", "Alt", "Shift", "Super", "CommandOrControl") and
// one-character keys upper-cased, joined with "+".
std::string normalize_shortcut(std::string_view text);
// Modifiers and exactly one key, the key last (the key's name is not checked).
bool is_valid_shortcut(std::string_view text);
// True when a piece before the last of the canonical form is `modifier`.
bool shortcut_has_modifier(std::string_view text, std::string_view modifier);
// The portal's trigger form ("CTRL+ALT+n"); none for an invalid text.
std::optional<std::string> portal_trigger(std::string_view text);
// The text with "Shift" before its key; none when it has Shift already, has
// no pieces or its key piece is blank.
std::optional<std::string> with_shift(std::string_view text);

enum class DisplaySession { X11, Wayland, NoDisplay };
DisplaySession detect_display_session(const brund::Env& env);

// "quick-note", "dictation", "record-meeting", "panel".
std::string_view shortcut_kind_name(ShortcutKind kind);
// "--quick-note", "--dictate", "--toggle-recording", "--panel".
std::string_view shortcut_kind_argument(ShortcutKind kind);
std::string_view shortcut_state_name(ShortcutState state);
std::string_view shortcut_path_name(ShortcutPath path);

struct ShortcutEntry {
    std::string text;  // as written in the settings
    ShortcutKind kind = ShortcutKind::QuickNote;
    bool enabled = false;
};

// The four entries of the settings, in kind order.
std::vector<ShortcutEntry> shortcut_entries(const AppSettings& settings);

using ShortcutSpec = std::pair<ShortcutKind, std::string>;
using ShortcutResults = std::vector<std::pair<ShortcutKind, ShortcutStatus>>;

struct SplitShortcutEntries {
    std::vector<ShortcutSpec> portal;  // enabled and valid, in entry order
    ShortcutResults early;             // switched off (Disabled) or invalid (Rejected)
};
SplitShortcutEntries split_shortcut_entries(const std::vector<ShortcutEntry>& entries);

// A record without triggers, not configurable; an Unavailable one carries
// the program's launch command for the kind.
ShortcutStatus new_shortcut_status(const brund::Env& env, ShortcutKind kind, ShortcutPath path,
                                   std::string accelerator, ShortcutState state,
                                   std::optional<std::string> message);

// Counts the applications of the shortcut settings; only results of the
// newest are stored.
class ShortcutAttempts {
public:
    std::uint64_t next() { return counter_.fetch_add(1) + 1; }
    std::uint64_t current() const { return counter_.load(); }

private:
    std::atomic<std::uint64_t> counter_{0};
};
// The process's counter.
ShortcutAttempts& shortcut_attempt_counter();

// Whether at least one shortcut still has a working path, as the last stored
// result left it; behind a read-write lock of its own.
class ShortcutPathsWorking {
public:
    bool get() const;
    void set(bool working);

private:
    mutable std::shared_mutex mutex_;
    bool working_ = false;  // guarded by mutex_
};
ShortcutPathsWorking& shortcut_paths_working();

// Drops a result of an older attempt (with a debug line) or one that shows
// nothing new; otherwise logs it, stores it, refreshes whether any shortcut
// works and emits the snapshot.
void log_shortcut_result(AppState& state, const ShortcutAttempts& attempts, std::uint64_t attempt,
                         ShortcutKind kind, ShortcutStatus status);

}  // namespace norv
