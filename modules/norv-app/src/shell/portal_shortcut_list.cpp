/*
 * Works out what to ask of the desktop's GlobalShortcuts portal and interprets what comes back,
 * without talking to the bus itself. build_portal_shortcut_list turns configured shortcuts into
 * portal entries, and decide_portal_action compares such a list with the bound one. Other
 * functions map ids to kinds, pull trigger texts out of a reply and recognise signals that end a
 * session. The fixed ids tie these together: the id sent in a request is the one parsed when a
 * signal arrives.
 */
#include "norv-app/shell/portal_shortcut_list.h"

#include <algorithm>
#include <set>

#include "norv-app/state/localize.h"

namespace norv {
namespace {

struct Descriptions {
    std::string_view main;
    std::string_view hands_free;  // empty: the kind has no hands-free entry
};

Descriptions descriptions_of(ShortcutKind kind) {
    switch (kind) {
        case ShortcutKind::QuickNote:
            return {"Hold to dictate a quick note", "Dictate a quick note hands-free"};
        case ShortcutKind::Dictation:
            return {"Hold to dictate into the current app", "Dictate into the current app hands-free"};
        case ShortcutKind::RecordMeeting:
            return {"Record or stop a meeting", {}};
        case ShortcutKind::Panel:
            return {"Open the norv panel", {}};
    }
    return {"Hold to dictate a quick note", "Dictate a quick note hands-free"};
}

// The views point into the strings of shortcuts, so that vector must outlive the set and stay
// unmodified. Duplicate ids collapse into one.
std::set<std::string_view> id_set(const std::vector<brund::desktop::PortalShortcut>& shortcuts) {
    std::set<std::string_view> ids;
    for (const brund::desktop::PortalShortcut& shortcut : shortcuts) ids.insert(shortcut.id);
    return ids;
}

bool same_entry(const brund::desktop::PortalShortcut& a, const brund::desktop::PortalShortcut& b) {
    return a.id == b.id && a.description == b.description && a.preferred_trigger == b.preferred_trigger;
}

}  // namespace

std::string_view shortcut_main_id(ShortcutKind kind) {
    switch (kind) {
        case ShortcutKind::QuickNote:
            return "quick-note";
        case ShortcutKind::Dictation:
            return "dictation";
        case ShortcutKind::RecordMeeting:
            return "record-meeting";
        case ShortcutKind::Panel:
            return "open-panel";
    }
    return "quick-note";
}

// The "-no-toggle" ids belong to kinds without a hands-free entry: build_portal_shortcut_list does
// not send them and parse_portal_shortcut_id does not accept them. They give callers an id to look
// up that has no trigger.
std::string_view shortcut_second_id(ShortcutKind kind) {
    switch (kind) {
        case ShortcutKind::QuickNote:
            return "quick-note-hands-free";
        case ShortcutKind::Dictation:
            return "dictation-hands-free";
        case ShortcutKind::RecordMeeting:
            return "record-meeting-no-toggle";
        case ShortcutKind::Panel:
            return "open-panel-no-toggle";
    }
    return "quick-note-hands-free";
}

// "dictation-hands-free" gives {Dictation, true}, while "open-panel-no-toggle" and unknown ids
// give nullopt.
std::optional<PortalShortcutId> parse_portal_shortcut_id(std::string_view id) {
    for (ShortcutKind kind : {ShortcutKind::QuickNote, ShortcutKind::Dictation, ShortcutKind::RecordMeeting,
                              ShortcutKind::Panel}) {
        if (id == shortcut_main_id(kind)) return PortalShortcutId{kind, false};
        const bool has_hands_free = kind == ShortcutKind::QuickNote || kind == ShortcutKind::Dictation;
        if (has_hands_free && id == shortcut_second_id(kind)) return PortalShortcutId{kind, true};
    }
    return std::nullopt;
}

// A spec gives one or two entries, in spec order. The second is added only when the kind has a
// hands-free description and with_shift yields a combination.
std::vector<brund::desktop::PortalShortcut> build_portal_shortcut_list(
    const std::vector<ShortcutSpec>& specs) {
    std::vector<brund::desktop::PortalShortcut> list;
    for (const auto& [kind, text] : specs) {
        const std::string accelerator = normalize_shortcut(text);
        const Descriptions descriptions = descriptions_of(kind);
        list.push_back(
            {std::string(shortcut_main_id(kind)), localize(descriptions.main), portal_trigger(accelerator)});
        if (descriptions.hands_free.empty()) continue;
        const std::optional<std::string> hands_free = with_shift(accelerator);
        if (!hands_free) continue;
        list.push_back({std::string(shortcut_second_id(kind)), localize(descriptions.hands_free),
                        portal_trigger(*hands_free)});
    }
    return list;
}

std::string_view portal_action_name(PortalAction action) {
    switch (action) {
        case PortalAction::Keep:
            return "Keep";
        case PortalAction::Rebind:
            return "Rebind";
        case PortalAction::NewSession:
            return "NewSession";
        case PortalAction::Close:
            return "Close";
    }
    return "Keep";
}

// Keep needs the same entries in the same order. With quick-note and dictation bound, a changed
// trigger leaves the id set equal and gives Rebind; dropping dictation alters the set and gives
// NewSession. The empty request is tested first, so it gives Close even when nothing is bound.
PortalAction decide_portal_action(const std::optional<BoundPortalList>& bound,
                                  const std::vector<brund::desktop::PortalShortcut>& requested) {
    if (requested.empty()) return PortalAction::Close;
    if (!bound) return PortalAction::NewSession;
    const std::vector<brund::desktop::PortalShortcut>& held = bound->portal_shortcuts;
    if (held.size() == requested.size() &&
        std::equal(held.begin(), held.end(), requested.begin(), same_entry))
        return PortalAction::Keep;
    return id_set(held) == id_set(requested) ? PortalAction::Rebind : PortalAction::NewSession;
}

// Ids come out sorted and without repeats: quick-note followed by dictation gives {"dictation",
// "quick-note"}, and an empty list gives {}.
std::string portal_id_set_text(const std::vector<brund::desktop::PortalShortcut>& shortcuts) {
    std::string out = "{";
    bool first = true;
    for (std::string_view id : id_set(shortcuts)) {
        if (!first) out += ", ";
        first = false;
        out += '"';
        out += id;
        out += '"';
    }
    out += '}';
    return out;
}

// Takes the first entry with this id; if its description is missing, empty or not a string, the
// result is nullopt and later entries are not looked at. The type is checked up front because the
// format string below must match it.
std::optional<std::string> trigger_of(GVariant* shortcuts, std::string_view id) {
    if (!shortcuts || !g_variant_is_of_type(shortcuts, G_VARIANT_TYPE("a(sa{sv})"))) return std::nullopt;
    const gsize count = g_variant_n_children(shortcuts);
    for (gsize i = 0; i < count; ++i) {
        GVariant* entry = g_variant_get_child_value(shortcuts, i);
        // entry_id is borrowed from entry while properties is a new reference, so the id is
        // compared before entry is released, and both are unreferenced on each pass.
        const gchar* entry_id = nullptr;
        GVariant* properties = nullptr;
        g_variant_get(entry, "(&s@a{sv})", &entry_id, &properties);
        const bool match = entry_id && id == entry_id;
        std::optional<std::string> found;
        if (match) {
            GVariant* value =
                g_variant_lookup_value(properties, "trigger_description", G_VARIANT_TYPE_STRING);
            if (value) {
                gsize length = 0;
                const gchar* text = g_variant_get_string(value, &length);
                if (length > 0) found = std::string(text, length);
                g_variant_unref(value);
            }
        }
        g_variant_unref(properties);
        g_variant_unref(entry);
        if (match) return found;
    }
    return std::nullopt;
}

// The path test keeps the closing of another session from counting. For the portal's bus name, an
// owner change from ":1.5" to "" means it went away, ":1.5" to ":1.9" a restart, and "" to ":1.9"
// a start, which is no loss.
std::optional<std::string> classify_session_loss(std::string_view member,
                                                 std::optional<std::string_view> path,
                                                 const std::optional<std::string>& session,
                                                 const std::optional<NameOwnerChange>& owner_change) {
    if (member == "Closed") {
        if (path && session && *path == *session) return std::string("the portal closed the session");
        return std::nullopt;
    }
    if (member == "NameOwnerChanged" && owner_change &&
        owner_change->name == "org.freedesktop.portal.Desktop" && !owner_change->old_owner.empty())
        return std::string(owner_change->new_owner.empty() ? "the portal went away" : "the portal restarted");
    return std::nullopt;
}

}  // namespace norv
