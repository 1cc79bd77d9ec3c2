// The desktop's shortcut dialog opened on the GlobalShortcuts session the
// shortcut service holds, against a portal of the test's own on a private
// bus: what the portal was asked, and the command's answer.
#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>

#include "../../../../suite/brund-desktop/tests/integration/fake_portal.h"
#include "../commands/dispatch_fixture.h"
#include "brund-test/log_capture.h"
#include "norv-app/shell/portal_shortcut_service.h"
#include "norv-app/shell/shortcut_apply.h"
#include "norv-app/state/app_state.h"

namespace norv {
namespace {

using brund::desktop::test::FakePortal;
using brund::desktop::test::PortalAnswer;
using test::error_of;

// Calls the configure_system_shortcuts command against a fake portal and checks what the portal
// was asked and which error the page gets. The slot is the shared state: open_session() binds a
// shortcut into it, and the installed apply host lets the command find the session there. A test
// starts the portal, opens a session, sets the activation token and then calls configure(). Use of
// the slot goes through its lock, which the last test holds to make the command give up.
constexpr const char* configure_call = "GlobalShortcuts.ConfigureShortcuts";

class ConfigureShortcuts : public test::Dispatch {
protected:
    ConfigureShortcuts() : bus(brund::desktop::test::start_private_bus()) {
        auto made = std::make_shared<ShortcutApplyHost>();
        // A plain pointer to the fixture's slot, so the host has to be uninstalled before the slot
        // is destroyed.
        made->slot = &slot;
        made->applied = applied;
        install_shortcut_apply_host(made);
    }
    ~ConfigureShortcuts() override {
        // The order matters: first no command can reach the slot any more, then the session is
        // closed while the portal can still answer, and the portal goes last.
        install_shortcut_apply_host(nullptr);
        app.runtime->block_on(stop_portal_shortcuts(slot, *applied));
        portal.reset();
    }
    void start_portal(FakePortal::Settings settings = {}) {
        portal = std::make_unique<FakePortal>(bus->address(), settings);
    }
    void token_is(std::optional<std::string> token) {
        AppServicesHost host;
        host.activation_token = [token] {
            std::promise<std::optional<std::string>> promise;
            // The promise is fulfilled before its future is returned, so the command gets the
            // token, or nullopt for none, without waiting.
            promise.set_value(token);
            return promise.get_future();
        };
        services.services = std::make_shared<AppServices>(std::move(host));
    }
    // A session with the record shortcut bound, as the shortcut service opens it.
    void open_session() {
        auto context = std::make_shared<PortalServiceContext>();
        context->env = app.state->env;
        ShortcutBindRequest request;
        request.specs = {{ShortcutKind::RecordMeeting, "Ctrl+Alt+R"}};
        request.portal_shortcuts = build_portal_shortcut_list(request.specs);
        request.context = context;
        // The guard lives in the coroutine's frame, so the slot stays locked until the bind has
        // finished. The lambda captures nothing; all it needs comes in as parameters, which the
        // frame keeps.
        auto bind = [](PortalShortcutSlot& s, ShortcutBindRequest r) -> brund::Task<PortalStep> {
            auto guard = co_await s.lock.lock();
            co_return co_await portal_shortcuts_session(s, std::move(r));
        };
        // A failed ASSERT leaves only this helper, and the calling test goes on.
        ASSERT_TRUE(app.runtime->block_on(bind(slot, std::move(request))));
        ASSERT_TRUE(slot.connection && slot.connection->client.session);
        handle = *slot.connection->client.session;
    }
    // Gives an empty string when the command succeeded.
    std::string configure() { return error_of(call("configure_system_shortcuts").answer()); }

    std::unique_ptr<brund::test::PrivateBus> bus;
    PortalShortcutSlot slot;
    std::shared_ptr<AppliedShortcutConfig> applied = std::make_shared<AppliedShortcutConfig>();
    std::unique_ptr<FakePortal> portal;
    std::string handle;
};

TEST_F(ConfigureShortcuts, TheDialogOpensOnTheServicesSessionWithTheTokenWhenThereIsOne) {
    brund::test::LogCapture log;
    start_portal();
    open_session();
    token_is("wayland-token-1");
    EXPECT_EQ(configure(), "");
    token_is(std::nullopt);
    EXPECT_EQ(configure(), "");

    const auto calls = portal->calls(configure_call);
    ASSERT_EQ(calls.size(), 2u);
    // g_variant_print returns a new string that the caller frees; it is copied for the comparison
    // first. FALSE leaves out the type annotations.
    gchar* sent = g_variant_print(calls[0].parameters.get(), FALSE);
    EXPECT_EQ(std::string(sent), "('" + handle + "', '', {'activation_token': <'wayland-token-1'>})");
    g_free(sent);
    // Without a token the option is left out altogether, not sent as an empty string.
    EXPECT_TRUE(calls[1].option_keys().empty());
    EXPECT_TRUE(log.contains("GlobalShortcuts: ConfigureShortcuts on " + handle + " (activation token: no)"))
        << log.text();
}

TEST_F(ConfigureShortcuts, WithoutAUsableSessionNothingIsCalled) {
    const std::string none = "no shortcuts are bound through the system portal";
    start_portal();
    token_is("t");
    EXPECT_EQ(configure(), none);  // an X11 session: the service opened none

    open_session();
    auto close = [](PortalShortcutSlot& s) -> brund::Task<void> {
        auto guard = co_await s.lock.lock();
        (void)co_await shutdown_portal_session(*s.connection);
    };
    // Ends the session but leaves the connection in the slot, so the command has to look at the
    // session and not just at the connection.
    app.runtime->block_on(close(slot));
    EXPECT_EQ(configure(), none);  // the session was ended, the connection kept

    // Empties the slot, so that the next session gets a connection of its own for the third case.
    app.runtime->block_on(stop_portal_shortcuts(slot, *applied));
    open_session();
    portal.reset();
    // The loss is noticed on the runtime some time after the portal is gone, so the test waits for
    // it before calling.
    ASSERT_TRUE(brund::test::wait_until([&] { return connection_is_lost(*slot.connection); }));
    EXPECT_EQ(configure(), none);  // the portal went away
}

TEST_F(ConfigureShortcuts, APortalThatCannotOrWillNotOpenTheDialogIsReported) {
    FakePortal::Settings old_portal;
    // ConfigureShortcuts exists from version 2 of the interface on. The version alone decides
    // here, and the portal receives no call.
    old_portal.shortcuts_version = 1;
    start_portal(old_portal);
    open_session();
    token_is(std::nullopt);
    EXPECT_EQ(configure(), "the GlobalShortcuts portal (version 1) does not offer this call");
    EXPECT_TRUE(portal->calls(configure_call).empty());

    // The old session is closed while its portal still runs; only then is the portal replaced by
    // one with the default version.
    app.runtime->block_on(stop_portal_shortcuts(slot, *applied));
    portal.reset();
    start_portal();
    open_session();
    PortalAnswer refused;
    refused.error_name = "org.freedesktop.portal.Error.NotAllowed";
    portal->script(configure_call, refused);
    // NotAllowed has a message of its own that names the app id, while the general D-Bus error
    // below is passed on with a plain prefix.
    EXPECT_TRUE(configure().starts_with("not allowed by the portal: refused (app id app.norv.Norv"));
    refused.error_name = "org.freedesktop.DBus.Error.Failed";
    portal->script(configure_call, refused);
    EXPECT_EQ(configure(), "D-Bus: refused");
}

TEST_F(ConfigureShortcuts, ASlotHeldByTheShortcutServiceTimesOutAfterTwoSeconds) {
    start_portal();
    open_session();
    token_is(std::nullopt);
    // Holding the lock stands for a bind that still waits for the user. After the release the same
    // session works again, so the timeout did no damage to the slot.
    auto held = app.runtime->block_on(slot.lock.lock());
    EXPECT_EQ(configure(), "the system is still confirming the shortcuts");
    EXPECT_TRUE(portal->calls(configure_call).empty());
    held.release();
    EXPECT_EQ(configure(), "");
}

}  // namespace
}  // namespace norv
