// The shortcuts as the GlobalShortcuts portal binds them: their ids, the
// list sent with BindShortcuts (built from the enabled, valid settings), and
// the small decisions the shortcut service takes about a bound list and the
// portal's signals.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brund-desktop/global_shortcuts.h"
#include "norv-app/shell/shortcut_texts.h"

namespace norv {

// The kind's portal ids: its main id and its second (hands-free for the
// quick note and dictation, never bound for the other two).
std::string_view shortcut_main_id(ShortcutKind kind);
std::string_view shortcut_second_id(ShortcutKind kind);

struct PortalShortcutId {
    ShortcutKind kind = ShortcutKind::QuickNote;
    bool hands_free = false;
    friend bool operator==(const PortalShortcutId&, const PortalShortcutId&) = default;
};
// The six ids norv binds, compared exactly; none for any other text (the
// two no-toggle ids included).
std::optional<PortalShortcutId> parse_portal_shortcut_id(std::string_view id);

// One entry per requested shortcut, each quick-note and dictation entry followed by its
// hands-free entry unless the accelerator holds Shift already. Descriptions
// are in the interface language.
std::vector<brund::desktop::PortalShortcut> build_portal_shortcut_list(
    const std::vector<ShortcutSpec>& specs);

enum class PortalAction : std::uint8_t { Keep, Rebind, NewSession, Close };
std::string_view portal_action_name(PortalAction action);

struct BoundPortalList {
    std::vector<ShortcutSpec> specs;
    std::vector<brund::desktop::PortalShortcut> portal_shortcuts;
};

// Close for an empty request; NewSession without a bound list or when the
// set of ids changes; Keep for the same list; Rebind otherwise.
PortalAction decide_portal_action(const std::optional<BoundPortalList>& bound,
                                  const std::vector<brund::desktop::PortalShortcut>& requested);

// {"a", "b"}: the ids in sorted order, each quoted; "{}" for none.
std::string portal_id_set_text(const std::vector<brund::desktop::PortalShortcut>& shortcuts);

// The "trigger_description" of the first entry of a ShortcutsChanged list
// (a(sa{sv})) with `id`; none when missing, not a string or empty.
std::optional<std::string> trigger_of(GVariant* shortcuts, std::string_view id);

struct NameOwnerChange {
    std::string name;
    std::string old_owner;
    std::string new_owner;
};

// Why a signal means the session or the portal is lost; none when it does not.
std::optional<std::string> classify_session_loss(std::string_view member,
                                                 std::optional<std::string_view> path,
                                                 const std::optional<std::string>& session,
                                                 const std::optional<NameOwnerChange>& owner_change);

}  // namespace norv
