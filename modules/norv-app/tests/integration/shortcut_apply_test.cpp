// Applying the shortcut settings on a Wayland session against a portal of
// the test's own, and the cases without a portal: the results each
// application leaves in the state, and what the portal was asked.
#include "norv-app/shell/shortcut_apply.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../../../suite/brund-desktop/tests/integration/fake_portal.h"
#include "../app_test_state.h"
#include "brund-test/log_capture.h"
#include "brund-test/wait.h"
#include "norv-app/state/app_state.h"

namespace norv {
namespace {

using brund::desktop::test::answer;
using brund::desktop::test::FakePortal;
using brund::desktop::test::parse_value;

// Each test gets a private bus, a state of its own and a host that points to the fixture's
// attempts, registry and slot. A test starts a portal on that bus or leaves it without one,
// applies the settings, then reads the results from the state, the log, the slot and the calls the
// portal received. What runs in the background uses the fixture's members, so the destructor must
// end it before they go.
class ShortcutApply : public ::testing::Test {
protected:
    explicit ShortcutApply(brund::Env::Variables vars = {{"WAYLAND_DISPLAY", "wayland-0"}},
                           RunVariant variant = RunVariant::Normal)
        : log(std::move(vars)),
          bus(brund::desktop::test::start_private_bus()),
          app(options(log.env, variant)) {
        // The host holds plain pointers to members of this fixture, so no task may use it after
        // the fixture is gone. The applied configuration is shared instead.
        auto made = std::make_shared<ShortcutApplyHost>();
        made->attempts = &attempts;
        made->registry = &registry;
        made->slot = &slot;
        made->applied = applied;
        // Both pauses are cut to 10 ms, so that repeated binding fits within the tests' waits.
        made->reapply_delay = std::chrono::milliseconds(10);
        made->new_session_pause = std::chrono::milliseconds(10);
        host = made;
    }
    ~ShortcutApply() override {
        // Stopping comes first and is run to its end, while the bus, the portal and the runtime
        // are all still there.
        auto stop = stop_portal_shortcuts(slot, *applied);
        app.runtime->block_on(std::move(stop));
        // Only now: its leaving would be a loss to a listener still running.
        portal.reset();
        // A task still reporting holds the state.
        EXPECT_TRUE(brund::test::wait_until([&] { return app.state.use_count() == 1; }));
    }
    // Static because it runs while the members are being initialised, before app exists. Quick
    // notes and meeting recording are on; dictation is switched off and the panel has no trigger,
    // so both count as disabled. The tests' expected bindings follow from this choice.
    static test::AppTestOptions options(brund::Env env, RunVariant variant) {
        test::AppTestOptions o;
        o.env = std::move(env);
        o.run_variant = variant;
        o.settings.enable_quick_notes = true;
        o.settings.quick_note_shortcut = "Ctrl+Alt+N";
        o.settings.enable_dictation = false;
        o.settings.record_meeting_shortcut = "Ctrl+Alt+R";
        o.settings.panel_shortcut = "";
        return o;
    }
    // Edits a copy and stores it whole. Storing applies nothing by itself here; the tests apply
    // afterwards.
    void change(const std::function<void(AppSettings&)>& edit) {
        AppSettings settings = app.state->current_settings();
        edit(settings);
        app.state->store_settings(std::move(settings));
    }
    // Returns a copy, and the lock ends with this statement, so it can be called repeatedly in a
    // wait without holding up the reporting task.
    ShortcutStatus status(ShortcutKind kind) { return app.state->lock_status()->shortcuts.of(kind); }
    // Applies and waits until the re-bind task has reported the record-meeting shortcut.
    void apply_and_wait(ShortcutState record_state) {
        // Taken before applying, because the status may already show the wanted state from an
        // earlier application; only a higher number proves a new attempt. Settings that are
        // unchanged start no attempt, so this helper would fail on them and such tests call
        // shortcuts_apply directly.
        const std::uint64_t before = attempts.current();
        shortcuts_apply(app.state, host);
        ASSERT_TRUE(brund::test::wait_until([&] {
            return attempts.current() > before && status(ShortcutKind::RecordMeeting).status == record_state;
        }));
        // The status alone does not show that the task is done with the slot. With attempt 2
        // current, this waits until the slot names 2 as well, and only then may a test read the
        // connection or the applied configuration.
        ASSERT_TRUE(brund::test::wait_until([&] { return slot.last_rebind_attempt == attempts.current(); }));
    }

    // Declared before app, whose options take their environment from it.
    brund::test::EnvLog log;
    std::unique_ptr<brund::test::PrivateBus> bus;
    test::AppTestState app;
    ShortcutAttempts attempts;
    PluginShortcutRegistry registry;
    PortalShortcutSlot slot;
    // Remembers the last configuration that was applied with success; the tests expect it empty
    // after a failed or cancelled binding, so the same settings are then tried again.
    std::shared_ptr<AppliedShortcutConfig> applied = std::make_shared<AppliedShortcutConfig>();
    std::shared_ptr<const ShortcutApplyHost> host;
    // Stays null in tests without a portal.
    std::unique_ptr<FakePortal> portal;
};

TEST_F(ShortcutApply, OnWaylandTheEnabledShortcutsAreBoundOnceAndLeftAloneWhenUnchanged) {
    portal = std::make_unique<FakePortal>(bus->address());
    // The scripted answer serves one call. It reports a trigger for record-meeting only, yet the
    // quick note must become active too: a shortcut the portal does not mention is still bound.
    portal->script(
        "GlobalShortcuts.BindShortcuts",
        answer(0, {{"shortcuts",
                    parse_value("[<('record-meeting', {'trigger_description': <'Ctrl+Alt+R'>})>]")}}));
    apply_and_wait(ShortcutState::ActivePortal);
    EXPECT_EQ(log.count("record-meeting shortcut: Pending via Portal"), 1);
    const ShortcutStatus record = status(ShortcutKind::RecordMeeting);
    EXPECT_EQ(record.path, ShortcutPath::Portal);
    EXPECT_EQ(record.trigger, "Ctrl+Alt+R");
    EXPECT_TRUE(record.configurable);
    EXPECT_EQ(status(ShortcutKind::QuickNote).status, ShortcutState::ActivePortal);
    EXPECT_EQ(status(ShortcutKind::Dictation).status, ShortcutState::Disabled);
    // A disabled shortcut still names the portal as its path, since the path belongs to the
    // session and not to the single shortcut.
    EXPECT_EQ(status(ShortcutKind::Dictation).path, ShortcutPath::Portal);
    const auto binds = portal->calls("GlobalShortcuts.BindShortcuts");
    ASSERT_EQ(binds.size(), 1u);
    // Child 1 of the call's parameters is the list of shortcuts, after the session handle.
    // Printing without type annotations gives the plain text compared below, which the caller must
    // free.
    gchar* sent = g_variant_print(g_variant_get_child_value(binds[0].parameters.get(), 1), FALSE);
    // Quick notes take two ids, the second with SHIFT added to the same trigger. "Ctrl+Alt+N" is
    // sent as "CTRL+ALT+n", with the modifiers in capitals and the key in lower case. Dictation
    // and the panel are disabled and therefore absent.
    EXPECT_STREQ(sent,
                 "[('quick-note', {'description': <'Hold to dictate a quick note'>, 'preferred_trigger': "
                 "<'CTRL+ALT+n'>}), "
                 "('quick-note-hands-free', {'description': <'Dictate a quick note hands-free'>, "
                 "'preferred_trigger': <'CTRL+ALT+SHIFT+n'>}), "
                 "('record-meeting', {'description': <'Record or stop a meeting'>, 'preferred_trigger': "
                 "<'CTRL+ALT+r'>})]");
    g_free(sent);
    EXPECT_EQ(log.count("GlobalShortcuts: NewSession for {\"quick-note\", \"quick-note-hands-free\", "
                        "\"record-meeting\"} (attempt 1)"),
              1);

    const std::uint64_t attempt = attempts.current();
    // The same settings a second time. The results are checked without a wait, as the decision to
    // leave the session alone falls within the call itself.
    shortcuts_apply(app.state, host);
    EXPECT_EQ(log.count("shortcuts unchanged — GlobalShortcuts session left alone"), 1);
    EXPECT_EQ(attempts.current(), attempt);
    EXPECT_EQ(portal->calls("GlobalShortcuts.CreateSession").size(), 1u);
    EXPECT_EQ(portal->calls("GlobalShortcuts.BindShortcuts").size(), 1u);
}

TEST_F(ShortcutApply, AChangedTriggerRebindsOnTheSessionAndANewIdOpensANewSession) {
    portal = std::make_unique<FakePortal>(bus->address());
    apply_and_wait(ShortcutState::ActivePortal);
    // Kept as a copy, because the slot will hold another connection by the time the closed session
    // is compared.
    const std::string first_session = slot.connection->client.session.value();

    // The ids stay the same and only a trigger differs, so the open session is kept: still one
    // CreateSession, but a second BindShortcuts.
    change([](AppSettings& s) { s.record_meeting_shortcut = "Ctrl+Alt+M"; });
    apply_and_wait(ShortcutState::ActivePortal);
    EXPECT_EQ(status(ShortcutKind::RecordMeeting).accelerator, "Ctrl+Alt+M");
    EXPECT_EQ(portal->calls("GlobalShortcuts.CreateSession").size(), 1u);
    EXPECT_EQ(portal->calls("GlobalShortcuts.BindShortcuts").size(), 2u);
    EXPECT_EQ(log.count("GlobalShortcuts: Rebind for"), 1);

    // Dictation brings an id the session was not opened with, which calls for a new session; the
    // old one must be closed.
    change([](AppSettings& s) { s.enable_dictation = true; });
    apply_and_wait(ShortcutState::ActivePortal);
    // The helper waits for the record-meeting shortcut only, so dictation is awaited separately.
    ASSERT_TRUE(brund::test::wait_until(
        [&] { return status(ShortcutKind::Dictation).status == ShortcutState::ActivePortal; }));
    EXPECT_EQ(portal->calls("GlobalShortcuts.CreateSession").size(), 2u);
    EXPECT_EQ(portal->closed_sessions(), std::vector<std::string>{first_session});
    // One for the first application and one for the added id; the re-bind between them is logged
    // under its own name.
    EXPECT_EQ(log.count("GlobalShortcuts: NewSession for"), 2);

    // Everything off: the connection goes, the switched-off shortcuts keep the portal's path.
    change([](AppSettings& s) {
        s.enable_dictation = false;
        s.enable_quick_notes = false;
        s.record_meeting_shortcut = "";
    });
    apply_and_wait(ShortcutState::Disabled);
    EXPECT_FALSE(slot.connection.has_value());
    // The session opened for dictation is closed now, after the first one.
    EXPECT_EQ(portal->closed_sessions().size(), 2u);
    EXPECT_EQ(status(ShortcutKind::RecordMeeting).path, ShortcutPath::Portal);
    EXPECT_EQ(log.count("GlobalShortcuts: Close for {}"), 1);
}

TEST_F(ShortcutApply, AFailedRebindTriesOneFreshConnection) {
    portal = std::make_unique<FakePortal>(bus->address());
    apply_and_wait(ShortcutState::ActivePortal);
    // One failure is scripted. It meets the re-bind on the open session, and the bind on the fresh
    // connection then gets the portal's default answer and succeeds.
    portal->script("GlobalShortcuts.BindShortcuts", answer(2));
    change([](AppSettings& s) { s.record_meeting_shortcut = "Ctrl+Alt+M"; });
    apply_and_wait(ShortcutState::ActivePortal);
    EXPECT_EQ(
        log.count("GlobalShortcuts: re-bind on the open session failed (portal request failed (response 2)) "
                  "— new connection"),
        1);
    // The second session is the fresh connection's; a re-bind alone would have left the count at
    // one.
    EXPECT_EQ(portal->calls("GlobalShortcuts.CreateSession").size(), 2u);
    EXPECT_EQ(status(ShortcutKind::RecordMeeting).accelerator, "Ctrl+Alt+M");

    // Both attempts failing: the second error is the one reported.
    portal->script("GlobalShortcuts.BindShortcuts", answer(2));
    // Scripted answers are used in order: response 2 goes to the open session, response 3 to the
    // fresh connection.
    portal->script("GlobalShortcuts.BindShortcuts", answer(3));
    change([](AppSettings& s) { s.record_meeting_shortcut = "Ctrl+Alt+K"; });
    apply_and_wait(ShortcutState::Unavailable);
    EXPECT_EQ(status(ShortcutKind::RecordMeeting).message, "portal request failed (response 3)");
    EXPECT_EQ(log.count("GlobalShortcuts portal: portal request failed (response 3)"), 1);
    // Nothing is remembered as applied, so applying the same settings again would not be taken for
    // unchanged.
    EXPECT_FALSE(applied->get().has_value());
}

TEST_F(ShortcutApply, ACancelledDialogRejectsEveryShortcutAndTheNextApplicationAsksAgain) {
    portal = std::make_unique<FakePortal>(bus->address());
    // In the portal's protocol response 1 means that the user cancelled, unlike the response 2
    // used for failures above.
    portal->script("GlobalShortcuts.BindShortcuts", answer(1));
    apply_and_wait(ShortcutState::Rejected);
    EXPECT_EQ(status(ShortcutKind::RecordMeeting).message, "cancelled in the system dialog");
    EXPECT_EQ(status(ShortcutKind::QuickNote).message, "cancelled in the system dialog");
    EXPECT_FALSE(applied->get().has_value());

    apply_and_wait(ShortcutState::ActivePortal);
    // One call for each application: the cancelled dialog was not followed by a retry of its own,
    // which would have asked the user again at once.
    EXPECT_EQ(portal->calls("GlobalShortcuts.BindShortcuts").size(), 2u);
}

TEST_F(ShortcutApply, WithoutAPortalEveryShortcutIsUnavailableWithItsCommandLine) {
    // No portal was started on the private bus, so the environment promises Wayland but nothing
    // answers there.
    apply_and_wait(ShortcutState::Unavailable);
    const ShortcutStatus record = status(ShortcutKind::RecordMeeting);
    EXPECT_EQ(record.message, "no GlobalShortcuts portal on this session");
    ASSERT_TRUE(record.command);
    // Only the ending is compared, as the program's path before it depends on where the test runs.
    EXPECT_TRUE(record.command->ends_with(" --toggle-recording")) << *record.command;
    ASSERT_TRUE(status(ShortcutKind::QuickNote).command);
    EXPECT_TRUE(status(ShortcutKind::QuickNote).command->ends_with(" --quick-note"));
    EXPECT_TRUE(app.state->lock_status()->quick_note.hotkey_failed);
}

TEST_F(ShortcutApply, APortalThatClosesTheSessionGetsTheShortcutsBoundAgain) {
    portal = std::make_unique<FakePortal>(bus->address());
    apply_and_wait(ShortcutState::ActivePortal);
    const std::uint64_t attempt = attempts.current();
    // Sent from the session's own object path. The null stands for an empty dictionary of details.
    portal->emit(slot.connection->client.session.value(), "org.freedesktop.portal.Session", "Closed",
                 brund::desktop::VariantRef(g_variant_new("(a{sv})", nullptr)));
    // The test applies nothing here, so a higher attempt number can only come from the listener's
    // own reaction. The other two conditions are those of apply_and_wait.
    ASSERT_TRUE(brund::test::wait_until([&] {
        return attempts.current() > attempt && slot.last_rebind_attempt == attempts.current() &&
               status(ShortcutKind::RecordMeeting).status == ShortcutState::ActivePortal;
    }));
    EXPECT_EQ(portal->calls("GlobalShortcuts.CreateSession").size(), 2u);
    // The line says 2 s although this host sets both of its pauses to 10 ms, so the text must not
    // be read as the time waited here.
    EXPECT_EQ(log.count("GlobalShortcuts: the portal closed the session — binding again in 2 s"), 1);
}

TEST_F(ShortcutApply, TriggersTheDesktopRebindsReachTheShownStatus) {
    portal = std::make_unique<FakePortal>(bus->address());
    apply_and_wait(ShortcutState::ActivePortal);
    // The signal names the session it concerns, so the handle must be that of the open connection.
    // It lists the hands-free id and record-meeting but leaves out quick-note itself.
    portal->emit("/org/freedesktop/portal/desktop", "org.freedesktop.portal.GlobalShortcuts",
                 "ShortcutsChanged",
                 brund::desktop::VariantRef(g_variant_new_parsed(
                     "(%o, [('quick-note-hands-free', {'trigger_description': <'Super+Shift+N'>}), "
                     "('record-meeting', {'trigger_description': <'Super+R'>})])",
                     slot.connection->client.session.value().c_str())));
    ASSERT_TRUE(brund::test::wait_until([&] {
        return status(ShortcutKind::RecordMeeting).trigger == std::optional<std::string>("Super+R");
    }));
    // The hands-free id has no status of its own: its trigger appears as the quick note's toggle
    // trigger, while the hold trigger stays empty because the signal did not mention it.
    EXPECT_EQ(status(ShortcutKind::QuickNote).trigger, std::nullopt);
    EXPECT_EQ(status(ShortcutKind::QuickNote).toggle_trigger, "Super+Shift+N");
    EXPECT_EQ(status(ShortcutKind::RecordMeeting).status, ShortcutState::ActivePortal);
}

class ShortcutApplyWithoutDisplay : public ShortcutApply {
protected:
    // An empty environment names neither a Wayland display nor an X one.
    ShortcutApplyWithoutDisplay() : ShortcutApply({}) {}
};

TEST_F(ShortcutApplyWithoutDisplay, EnabledShortcutsAreUnavailableAndTheOthersDisabled) {
    // Called without the waiting helper: with no path to bind on, the results are in the state
    // when the call returns.
    shortcuts_apply(app.state, host);
    const ShortcutStatus record = status(ShortcutKind::RecordMeeting);
    EXPECT_EQ(record.status, ShortcutState::Unavailable);
    EXPECT_EQ(record.path, ShortcutPath::None);
    EXPECT_EQ(record.message, "no X server and no Wayland portal");
    ASSERT_TRUE(record.command);
    EXPECT_EQ(status(ShortcutKind::Dictation).status, ShortcutState::Disabled);
    // A command line is offered in place of a shortcut that was wanted but cannot work, not for
    // one that is switched off.
    EXPECT_EQ(status(ShortcutKind::Dictation).command, std::nullopt);
    EXPECT_FALSE(shortcut_paths_working().get());
}

class ShortcutApplyInCi : public ShortcutApply {
protected:
    // The Wayland variable stays set and the test starts a portal, so it is the run variant alone
    // that keeps the shortcuts from being bound.
    ShortcutApplyInCi() : ShortcutApply({{"WAYLAND_DISPLAY", "wayland-0"}}, RunVariant::Ci) {}
};

TEST_F(ShortcutApplyInCi, NothingOutsideIsTouched) {
    portal = std::make_unique<FakePortal>(bus->address());
    shortcuts_apply(app.state, host);
    // Quick notes and meeting recording are enabled in the settings, yet they too must read as
    // disabled, with the same message as the rest.
    for (ShortcutKind kind : {ShortcutKind::QuickNote, ShortcutKind::Dictation, ShortcutKind::RecordMeeting,
                              ShortcutKind::Panel}) {
        EXPECT_EQ(status(kind).status, ShortcutState::Disabled);
        EXPECT_EQ(status(kind).path, ShortcutPath::None);
        EXPECT_EQ(status(kind).message,
                  "Not available in this test build: it never changes external services, other apps or "
                  "AI-client settings.");
    }
    // Not a single call reached the portal, not even one to ask what it offers.
    EXPECT_TRUE(portal->methods().empty());
}

}  // namespace
}  // namespace norv
