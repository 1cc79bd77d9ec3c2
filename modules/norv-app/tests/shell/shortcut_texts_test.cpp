// Shortcut texts, the display session, the portal's list and the decisions
// over it, and the attempt numbers that keep late results out.
#include "norv-app/shell/shortcut_texts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../app_test_state.h"
#include "brund-test/log_capture.h"
#include "norv-app/shell/portal_shortcut_list.h"
#include "norv-app/state/localize.h"

namespace norv {
namespace {

using PortalEntry = brund::desktop::PortalShortcut;

// Each text goes through three functions that must agree on how it splits at the plus signs.
// Spaces around a piece go, modifier aliases match in any case, and a single-letter key becomes
// upper case in the canonical form but lower case in the trigger. So "Strg+Umschalt+x" becomes
// "Ctrl+Shift+X" and then "CTRL+SHIFT+x".
TEST(ShortcutTexts, CanonicalFormValidityAndTrigger) {
    struct Case {
        std::string text;
        std::string canonical;
        bool valid;
        std::optional<std::string> trigger;
    };
    // Longer key names keep their spelling in the canonical form ("ESC", "backspace") and are only
    // mapped for the trigger. "KeyA" shortens to "a" and "Digit1" to "1", while "Keyboard" passes
    // through whole, so the "Key" prefix alone must not cause a cut. Repeated modifiers are not
    // merged. Empty pieces are dropped, which leaves "Ctrl" from "Ctrl++". A valid text needs at
    // least one modifier and then exactly one key in last place; an invalid one has no trigger.
    const std::vector<Case> cases = {
        {"ctrl+alt+n", "Ctrl+Alt+N", true, "CTRL+ALT+n"},
        {"  Ctrl + Alt + N  ", "Ctrl+Alt+N", true, "CTRL+ALT+n"},
        {"control+option+N", "Ctrl+Alt+N", true, "CTRL+ALT+n"},
        {"Strg+Umschalt+x", "Ctrl+Shift+X", true, "CTRL+SHIFT+x"},
        {"Super+Shift+KeyA", "Super+Shift+KeyA", true, "LOGO+SHIFT+a"},
        {"win+cmd+meta+logo+command+K", "Super+Super+Super+Super+Super+K", true,
         "LOGO+LOGO+LOGO+LOGO+LOGO+k"},
        {"CmdOrCtrl+Digit1", "CommandOrControl+Digit1", true, "CTRL+1"},
        {"Ctrl+Enter", "Ctrl+Enter", true, "CTRL+Return"},
        {"alt+ESC", "Alt+ESC", true, "ALT+Escape"},
        {"Ctrl+backspace", "Ctrl+backspace", true, "CTRL+BackSpace"},
        {"Ctrl+Space", "Ctrl+Space", true, "CTRL+space"},
        {"Ctrl+Tab", "Ctrl+Tab", true, "CTRL+Tab"},
        {"Ctrl+F5", "Ctrl+F5", true, "CTRL+F5"},
        {"Ctrl+Keyboard", "Ctrl+Keyboard", true, "CTRL+Keyboard"},
        {"Ctrl++", "Ctrl", false, std::nullopt},
        {"Ctrl", "Ctrl", false, std::nullopt},
        {"N", "N", false, std::nullopt},
        {"Ctrl+N+M", "Ctrl+N+M", false, std::nullopt},
        {"N+Ctrl", "N+Ctrl", false, std::nullopt},
        {"Ctrl+Shift", "Ctrl+Shift", false, std::nullopt},
        {"", "", false, std::nullopt},
        {" + ", "", false, std::nullopt},
    };
    // The raw text, not the canonical one, is passed to all three, so the validity check and the
    // trigger have to cope with aliases and spaces themselves.
    for (const Case& c : cases) {
        EXPECT_EQ(normalize_shortcut(c.text), c.canonical) << c.text;
        EXPECT_EQ(is_valid_shortcut(c.text), c.valid) << c.text;
        EXPECT_EQ(portal_trigger(c.text), c.trigger) << c.text;
    }
}

// Shift goes directly in front of the last piece and the rest keeps the user's spelling and
// spacing: "ctrl + alt+n" becomes "ctrl + alt+Shift+n", not a canonical text. There is no result
// when Shift is already there, in any case, or when the last piece is empty or blank and there is
// no key to put it before.
TEST(ShortcutTexts, ShiftIsAddedBeforeTheKeyOnlyWhenMissing) {
    EXPECT_EQ(with_shift("Ctrl+Alt+N"), "Ctrl+Alt+Shift+N");
    EXPECT_EQ(with_shift("ctrl + alt+n"), "ctrl + alt+Shift+n");
    EXPECT_EQ(with_shift("Ctrl+shift+N"), std::nullopt);
    EXPECT_EQ(with_shift("Ctrl+"), std::nullopt);
    EXPECT_EQ(with_shift("Ctrl+ "), std::nullopt);
    // The second argument is a canonical modifier name, and the pieces of the text are matched
    // through their aliases, so "umschalt" counts as Shift.
    EXPECT_TRUE(shortcut_has_modifier("umschalt+Alt+N", "Shift"));
    // Pieces are compared one at a time, so a joined name such as "Alt+Shift" matches nothing.
    EXPECT_FALSE(shortcut_has_modifier("Alt+Shift", "Alt+Shift"));
    EXPECT_FALSE(shortcut_has_modifier("Ctrl+Shift", "Shift"));  // the last piece is the key
    EXPECT_FALSE(shortcut_has_modifier("Shift", "Shift"));
}

// A usable WAYLAND_DISPLAY decides first, even when DISPLAY is set too, as under a Wayland desktop
// that also serves X11 programs. An empty value counts as not set, and so does the single byte
// 0xff, which is not valid UTF-8; the decision then falls through to the other variables. The
// session type is compared without regard to case. With nothing usable left the answer is
// NoDisplay.
TEST(ShortcutTexts, DisplaySessionByTheEnvironment) {
    struct Case {
        brund::Env::Variables vars;
        DisplaySession session;
    };
    const std::vector<Case> cases = {
        {{{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}}, DisplaySession::Wayland},
        {{{"WAYLAND_DISPLAY", ""}, {"XDG_SESSION_TYPE", "Wayland"}}, DisplaySession::Wayland},
        {{{"XDG_SESSION_TYPE", "x11"}, {"DISPLAY", ":1"}}, DisplaySession::X11},
        {{{"WAYLAND_DISPLAY", "\xff"}, {"DISPLAY", ":1"}}, DisplaySession::X11},
        {{{"DISPLAY", ""}}, DisplaySession::NoDisplay},
        {{}, DisplaySession::NoDisplay},
    };
    for (const Case& c : cases)
        EXPECT_EQ(detect_display_session(brund::Env::for_test(c.vars)), c.session) << c.vars.size();
}

// The four settings take one route each: an enabled but empty text, a valid one, a blank one and
// one with two keys. Only the valid one may reach the portal; the other three get their final
// status at once, in the order of the entries.
TEST(ShortcutTexts, EntriesSplitIntoThePortalListAndEarlyResults) {
    AppSettings settings;
    settings.enable_quick_notes = true;
    settings.quick_note_shortcut = "";
    settings.enable_dictation = true;
    settings.dictation_shortcut = "ctrl+alt+x";
    settings.record_meeting_shortcut = "  ";
    settings.panel_shortcut = "Ctrl+N+M";
    const SplitShortcutEntries split = split_shortcut_entries(shortcut_entries(settings));
    // The portal list keeps the text as the user wrote it. Normalizing happens later, when the
    // trigger is built from it.
    EXPECT_EQ(split.portal, (std::vector<ShortcutSpec>{{ShortcutKind::Dictation, "ctrl+alt+x"}}));
    // This has to be an ASSERT, because the lines below index the three elements.
    ASSERT_EQ(split.early.size(), 3u);
    EXPECT_EQ(split.early[0].first, ShortcutKind::QuickNote);
    EXPECT_EQ(split.early[0].second.status, ShortcutState::Rejected);  // enabled with an empty text
    EXPECT_EQ(split.early[0].second.message, "invalid shortcut: ");
    EXPECT_EQ(split.early[1].first, ShortcutKind::RecordMeeting);
    // A blank text for the meeting shortcut means that it is switched off, so it is no error and
    // carries no message. That differs from the quick note above, whose own enable switch is on
    // while its text is empty.
    EXPECT_EQ(split.early[1].second.status, ShortcutState::Disabled);
    // The accelerator is stored untrimmed, so the status still shows exactly what the settings
    // hold.
    EXPECT_EQ(split.early[1].second.accelerator, "  ");
    EXPECT_EQ(split.early[1].second.message, std::nullopt);
    EXPECT_EQ(split.early[2].second.status, ShortcutState::Rejected);
    EXPECT_EQ(split.early[2].second.message, "invalid shortcut: Ctrl+N+M");
    // Early results name the portal as their path although they were never sent to it, because the
    // split belongs to the portal route.
    for (const auto& [kind, status] : split.early) EXPECT_EQ(status.path, ShortcutPath::Portal);
}

// The command lets the user bind the action outside norv, so it is filled in only when no path
// works. A rejected text has no command, since there the text itself has to be changed.
TEST(ShortcutTexts, AnUnavailableStatusCarriesTheLaunchCommandOfItsKind) {
    const brund::Env env = brund::Env::for_test();
    const ShortcutStatus unavailable = new_shortcut_status(
        env, ShortcutKind::Dictation, ShortcutPath::None, "Ctrl+Alt+X", ShortcutState::Unavailable, "no way");
    ASSERT_TRUE(unavailable.command);
    // Only the end is compared: the argument must fit the kind, while the program part in front of
    // it is left open.
    EXPECT_TRUE(unavailable.command->ends_with(" --dictate")) << *unavailable.command;
    EXPECT_FALSE(new_shortcut_status(env, ShortcutKind::Dictation, ShortcutPath::None, "x",
                                     ShortcutState::Rejected, std::nullopt)
                     .command);
}

std::vector<PortalEntry> list_of(std::vector<ShortcutSpec> specs) {
    return build_portal_shortcut_list(specs);
}

// A hands-free entry takes the trigger of its hold entry plus Shift, so "ctrl + alt + n" yields
// "CTRL+ALT+n" and "CTRL+ALT+SHIFT+n". Dictation is bound to "Ctrl+Shift+D" here, which already
// has Shift, so there is no second trigger to derive and its hands-free entry is left out. The
// meeting and panel shortcuts get none even though theirs lack Shift. Four specs therefore make
// five entries.
TEST(PortalShortcutList, HandsFreeEntriesFollowQuickNoteAndDictationOnly) {
    // The descriptions are fixed while the list is built, so the language has to be set before
    // that.
    set_ui_language(brund::Env::for_test(), "en");
    const auto list = list_of({{ShortcutKind::QuickNote, "ctrl + alt + n"},
                               {ShortcutKind::Dictation, "Ctrl+Shift+D"},
                               {ShortcutKind::RecordMeeting, "Strg+Alt+R"},
                               {ShortcutKind::Panel, "Ctrl+Alt+P"}});
    const std::vector<PortalEntry> expected = {
        {"quick-note", "Hold to dictate a quick note", "CTRL+ALT+n"},
        {"quick-note-hands-free", "Dictate a quick note hands-free", "CTRL+ALT+SHIFT+n"},
        {"dictation", "Hold to dictate into the current app", "CTRL+SHIFT+d"},
        {"record-meeting", "Record or stop a meeting", "CTRL+ALT+r"},
        {"open-panel", "Open the norv panel", "CTRL+ALT+p"},
    };
    ASSERT_EQ(list.size(), expected.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i].id, expected[i].id);
        EXPECT_EQ(list[i].description, expected[i].description);
        EXPECT_EQ(list[i].preferred_trigger, expected[i].preferred_trigger) << list[i].id;
    }
}

TEST(PortalShortcutList, GermanDescriptionsKeepIdsAndTriggers) {
    set_ui_language(brund::Env::for_test(), "de");
    const auto list = list_of({{ShortcutKind::Dictation, "Ctrl+Alt+X"}});
    // English comes back before the first check, because a failing ASSERT leaves the test at once
    // and would otherwise leave German set for the tests after it.
    set_ui_language(brund::Env::for_test(), "en");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].description, "Gedrückt halten, um in die aktuelle App zu diktieren");
    EXPECT_EQ(list[1].description, "Freihändig in die aktuelle App diktieren");
    // Ids are matched against the portal's signals and therefore stay the same in every language;
    // only the descriptions are translated.
    EXPECT_EQ(list[1].id, "dictation-hands-free");
    EXPECT_EQ(list[1].preferred_trigger, "CTRL+ALT+SHIFT+x");
}

// Ids must match to the letter: another case, a trailing space or a suffix on a kind without a
// hands-free form gives no result. The panel's id is "open-panel", so "panel" alone is unknown.
TEST(PortalShortcutList, SignalIdsAreReadExactly) {
    using Id = std::optional<PortalShortcutId>;
    const std::vector<std::pair<std::string, Id>> cases = {
        {"quick-note", PortalShortcutId{ShortcutKind::QuickNote, false}},
        {"quick-note-hands-free", PortalShortcutId{ShortcutKind::QuickNote, true}},
        {"dictation", PortalShortcutId{ShortcutKind::Dictation, false}},
        {"dictation-hands-free", PortalShortcutId{ShortcutKind::Dictation, true}},
        {"record-meeting", PortalShortcutId{ShortcutKind::RecordMeeting, false}},
        {"open-panel", PortalShortcutId{ShortcutKind::Panel, false}},
        {"record-meeting-no-toggle", std::nullopt},
        {"open-panel-no-toggle", std::nullopt},
        {"panel", std::nullopt},
        {"Dictation", std::nullopt},
        {"dictation ", std::nullopt},
    };
    for (const auto& [id, parsed] : cases) EXPECT_EQ(parse_portal_shortcut_id(id), parsed) << id;
}

// An empty request closes, and a request with nothing bound needs a new session. Otherwise the ids
// are compared as a set: if one is added or missing, a new session is needed, and if the set is
// equal, any difference in description, trigger or order leads to a rebind. Only an identical list
// is kept.
TEST(PortalShortcutList, TheActionFollowsWhatChanged) {
    const std::vector<PortalEntry> bound_list = {{"quick-note", "Q", "CTRL+n"},
                                                 {"dictation", "D", std::nullopt}};
    const std::optional<BoundPortalList> bound = BoundPortalList{{}, bound_list};
    struct Case {
        std::string name;
        std::optional<BoundPortalList> bound;
        std::vector<PortalEntry> requested;
        PortalAction action;
    };
    const std::vector<Case> cases = {
        {"nothing requested", bound, {}, PortalAction::Close},
        {"nothing bound", std::nullopt, bound_list, PortalAction::NewSession},
        {"the same", bound, bound_list, PortalAction::Keep},
        {"another description",
         bound,
         {{"quick-note", "Q2", "CTRL+n"}, {"dictation", "D", std::nullopt}},
         PortalAction::Rebind},
        {"a trigger appears",
         bound,
         {{"quick-note", "Q", "CTRL+n"}, {"dictation", "D", "CTRL+d"}},
         PortalAction::Rebind},
        {"another order", bound, {bound_list[1], bound_list[0]}, PortalAction::Rebind},
        {"an id less", bound, {bound_list[0]}, PortalAction::NewSession},
        {"an id more",
         bound,
         {bound_list[0], bound_list[1], {"open-panel", "P", std::nullopt}},
         PortalAction::NewSession},
    };
    for (const Case& c : cases) EXPECT_EQ(decide_portal_action(c.bound, c.requested), c.action) << c.name;
    // The set text names each id once: dictation, quick-note and dictation again give two quoted
    // ids.
    EXPECT_EQ(portal_id_set_text({bound_list[1], bound_list[0], bound_list[1]}),
              "{\"dictation\", \"quick-note\"}");
    EXPECT_EQ(portal_id_set_text({}), "{}");
}

// A missing id, a missing trigger entry, an empty text, a value that is not a string and a null
// list all give the same answer, no trigger. For the repeated "dictation" the earlier text wins
// over "later".
TEST(PortalShortcutList, TriggerOfTakesTheFirstEntryWithANonEmptyText) {
    GVariant* list =
        g_variant_ref_sink(g_variant_new_parsed("[('dictation', {'trigger_description': <'Ctrl+Alt+D'>}), "
                                                "('dictation', {'trigger_description': <'later'>}), "
                                                "('quick-note', {'trigger_description': <''>}), "
                                                "('open-panel', {'trigger_description': <uint32 3>}), "
                                                "('record-meeting', @a{sv} {})]"));
    EXPECT_EQ(trigger_of(list, "dictation"), "Ctrl+Alt+D");
    EXPECT_EQ(trigger_of(list, "quick-note"), std::nullopt);
    EXPECT_EQ(trigger_of(list, "open-panel"), std::nullopt);
    EXPECT_EQ(trigger_of(list, "record-meeting"), std::nullopt);
    EXPECT_EQ(trigger_of(list, "dictation-hands-free"), std::nullopt);
    EXPECT_EQ(trigger_of(nullptr, "dictation"), std::nullopt);
    g_variant_unref(list);
}

// A Closed signal counts only when its path is the current session's, so a late one from an
// earlier session is ignored. An owner change counts only for the portal's name and only if there
// was an owner before: ":1.4" to ":1.9" is a restart, ":1.4" to nothing means it went away, and
// nothing to ":1.9" is just a first start.
TEST(PortalShortcutList, SessionLossReasons) {
    const std::optional<std::string> session = "/org/freedesktop/portal/desktop/session/1_1/norv_session1";
    const std::string portal = "org.freedesktop.portal.Desktop";
    struct Case {
        std::string name;
        std::string member;
        // A view, not a copy: it points at a literal or into the session string above, and both
        // outlive the table.
        std::optional<std::string_view> path;
        std::optional<std::string> session;
        std::optional<NameOwnerChange> change;
        std::optional<std::string> reason;
    };
    const std::vector<Case> cases = {
        {"closed, this session", "Closed", *session, session, std::nullopt, "the portal closed the session"},
        {"closed, an earlier session", "Closed", "/org/freedesktop/portal/desktop/session/1_1/old", session,
         std::nullopt, std::nullopt},
        {"closed without a session", "Closed", *session, std::nullopt, std::nullopt, std::nullopt},
        {"restarted", "NameOwnerChanged", std::nullopt, session, NameOwnerChange{portal, ":1.4", ":1.9"},
         "the portal restarted"},
        {"went away", "NameOwnerChanged", std::nullopt, std::nullopt, NameOwnerChange{portal, ":1.4", ""},
         "the portal went away"},
        {"first owner", "NameOwnerChanged", std::nullopt, session, NameOwnerChange{portal, "", ":1.9"},
         std::nullopt},
        {"another name", "NameOwnerChanged", std::nullopt, session, NameOwnerChange{"org.other", ":1.4", ""},
         std::nullopt},
        {"unreadable arguments", "NameOwnerChanged", std::nullopt, session, std::nullopt, std::nullopt},
        {"another member", "Activated", *session, session, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(classify_session_loss(c.member, c.path, c.session, c.change), c.reason) << c.name;
}

// A result passes two gates: its attempt number must be the current one, and it must differ from
// the status stored for its kind. Only then is it written to the app state and logged.
TEST(ShortcutResults, OnlyTheNewestAttemptsChangedResultIsStoredAndLogged) {
    brund::test::EnvLog log;
    test::AppTestOptions options;
    options.env = log.env;
    test::AppTestState app(std::move(options));
    ShortcutAttempts attempts;
    // Counting starts at zero, so four steps make 4 the current attempt and 3 an outdated one.
    for (int i = 0; i < 4; ++i) attempts.next();
    ASSERT_EQ(attempts.current(), 4u);

    ShortcutStatus active;
    active.status = ShortcutState::ActivePortal;
    active.path = ShortcutPath::Portal;
    active.accelerator = "Ctrl+Alt+R";
    active.trigger = "Ctrl+Alt+R";
    active.configurable = true;
    log_shortcut_result(*app.state, attempts, 3, ShortcutKind::RecordMeeting, active);
    EXPECT_EQ(log.count("record-meeting shortcut: stale result of attempt 3 dropped"), 1);
    // The late result leaves its log line but does not touch the status, which still has its
    // initial value.
    EXPECT_EQ(app.state->lock_status()->shortcuts.record_meeting.status, ShortcutState::Disabled);

    log_shortcut_result(*app.state, attempts, 4, ShortcutKind::RecordMeeting, active);
    EXPECT_EQ(log.count("record-meeting shortcut: ActivePortal via Portal trigger=Ctrl+Alt+R configurable"),
              1);
    EXPECT_EQ(app.state->lock_status()->shortcuts.record_meeting.trigger, "Ctrl+Alt+R");
    EXPECT_TRUE(shortcut_paths_working().get());

    log_shortcut_result(*app.state, attempts, 4, ShortcutKind::RecordMeeting, active);
    // The search text is a prefix of the line logged before, so a count of 1 means that the
    // second, equal result added nothing.
    EXPECT_EQ(log.count("record-meeting shortcut: ActivePortal"), 1);  // unchanged: dropped silently

    ShortcutStatus rejected = new_shortcut_status(log.env, ShortcutKind::QuickNote, ShortcutPath::Portal, "N",
                                                  ShortcutState::Rejected, "invalid shortcut: N");
    log_shortcut_result(*app.state, attempts, 4, ShortcutKind::QuickNote, rejected);
    EXPECT_EQ(log.count("quick-note shortcut: Rejected via Portal (invalid shortcut: N)"), 1);
    // A rejected quick note shortcut also raises the flag in the quick note's own state, apart
    // from the shortcut status.
    EXPECT_TRUE(app.state->lock_status()->quick_note.hotkey_failed);
}

}  // namespace
}  // namespace norv
