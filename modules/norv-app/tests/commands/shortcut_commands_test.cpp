// The desktop's shortcut dialog opened on the portal session of the
// shortcut service, over a stand-in of the session's connection.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "brund-test/log_capture.h"
#include "dispatch_fixture.h"
#include "norv-app/shell/shortcut_portal.h"
#include "norv-app/shell/task_panel_shortcut.h"
#include "norv-app/state/app_state.h"

namespace norv {
namespace {

using test::error_of;
using test::json;

// Answers the version it was given and records the calls.
class FakePortal final : public PortalConnection {
public:
    std::expected<std::uint32_t, GlobalShortcutsError> version = 2;
    std::expected<void, GlobalShortcutsError> reply;

    std::expected<std::uint32_t, GlobalShortcutsError> global_shortcuts_version() override { return version; }
    std::expected<void, GlobalShortcutsError> configure_shortcuts(
        const std::string& handle, const std::string& parent,
        const std::optional<std::string>& token) override {
        std::lock_guard lock(mutex);
        calls.push_back(handle + "|" + parent + "|" + token.value_or("<none>"));
        return reply;
    }
    std::vector<std::string> recorded() {
        std::lock_guard lock(mutex);
        return calls;
    }

    std::mutex mutex;
    std::vector<std::string> calls;
};

class Shortcuts : public test::Dispatch {
protected:
    void host_with(std::optional<std::string> token, bool with_slot = true) {
        AppServicesHost host;
        if (with_slot) host.portal_session = slot;
        host.activation_token = [token] {
            std::promise<std::optional<std::string>> promise;
            promise.set_value(token);
            return promise.get_future();
        };
        services.services = std::make_shared<AppServices>(std::move(host));
    }
    void open_session(std::optional<std::string> handle = "/org/freedesktop/portal/desktop/session/1/norv",
                      bool usable = true) {
        slot->session = OpenPortalSession{portal, std::move(handle), usable};
    }
    std::string configure() { return error_of(call("configure_system_shortcuts").answer()); }

    std::shared_ptr<PortalSessionSlot> slot = std::make_shared<PortalSessionSlot>();
    std::shared_ptr<FakePortal> portal = std::make_shared<FakePortal>();
};

TEST_F(Shortcuts, TheDialogOpensOnTheOpenSessionWithTheTokenWhenThereIsOne) {
    brund::test::LogCapture log;
    open_session();
    host_with("wayland-token-1");
    EXPECT_EQ(configure(), "");
    host_with(std::nullopt);
    EXPECT_EQ(configure(), "");
    EXPECT_EQ(portal->recorded(),
              (std::vector<std::string>{"/org/freedesktop/portal/desktop/session/1/norv||wayland-token-1",
                                        "/org/freedesktop/portal/desktop/session/1/norv||<none>"}));
    EXPECT_TRUE(
        log.contains("GlobalShortcuts: ConfigureShortcuts on /org/freedesktop/portal/desktop/session/1/norv "
                     "(activation token: no)"))
        << log.text();
}

TEST_F(Shortcuts, WithoutAUsableSessionOrAFitPortalNothingIsCalled) {
    const std::string none = "no shortcuts are bound through the system portal";
    host_with("t", false);
    EXPECT_EQ(configure(), none);  // an X11 session: no slot at all
    host_with("t");
    EXPECT_EQ(configure(), none);  // the slot is empty
    open_session(std::nullopt);
    EXPECT_EQ(configure(), none);
    open_session("/s", false);
    EXPECT_EQ(configure(), none);
    open_session("/s");
    portal->version = 1;
    EXPECT_EQ(configure(), "the GlobalShortcuts portal (version 1) does not offer this call");
    portal->version = std::unexpected(GlobalShortcutsError{});
    EXPECT_EQ(configure(), "GlobalShortcuts portal not available");
    EXPECT_TRUE(portal->recorded().empty());

    portal->version = 2;
    portal->reply = std::unexpected(
        GlobalShortcutsError{GlobalShortcutsError::Kind::NotAllowed, "denied (no app id registered)", 0});
    EXPECT_EQ(configure(), "not allowed by the portal: denied (no app id registered)");
}

TEST_F(Shortcuts, ASlotHeldByTheShortcutServiceTimesOutAfterTwoSeconds) {
    open_session("/s");
    host_with(std::nullopt);
    auto held = app.runtime->block_on(slot->lock.lock());
    EXPECT_EQ(configure(), "the system is still confirming the shortcuts");
    EXPECT_TRUE(portal->recorded().empty());
    held.release();
    EXPECT_EQ(configure(), "");
}

TEST_F(Shortcuts, TheRetryAppliesTheShortcutSettingsAgain) {
    // The test's environment has no display: every enabled shortcut gets the command line to bind by hand.
    EXPECT_EQ(call("retry_quick_note_shortcut").answer(), CommandAnswer("null"));
    const ShortcutStatus record = app.state->lock_status()->shortcuts.record_meeting;
    EXPECT_EQ(record.status, ShortcutState::Unavailable);
    EXPECT_EQ(record.message, "no X server and no Wayland portal");
    EXPECT_TRUE(record.command.has_value());
}

TEST_F(Shortcuts, TheTaskPanelShortcutStateIsTheLastAttemptsRecord) {
    // Before any attempt the slot is empty and the answer is the disabled record.
    EXPECT_FALSE(TaskPanelShortcutSlots{}.state().has_value());
    task_panel_shortcut_slots().set_state(
        {TaskPanelShortcutStatus::Rejected, "Ctrl+Shift", std::nullopt, "invalid shortcut: Ctrl+Shift"});
    EXPECT_EQ(call("task_panel_shortcut_state").answer(),
              CommandAnswer(R"({"status":"rejected","accelerator":"Ctrl+Shift","command":null,)"
                            R"("message":"invalid shortcut: Ctrl+Shift"})"));
    task_panel_shortcut_slots().set_state(
        {TaskPanelShortcutStatus::Unavailable, "Super+T", "norv --task-panel", std::nullopt});
    EXPECT_EQ(
        call("task_panel_shortcut_state").answer(),
        CommandAnswer(R"({"status":"unavailable","accelerator":"Super+T","command":"norv --task-panel",)"
                      R"("message":null})"));
}

}  // namespace
}  // namespace norv
