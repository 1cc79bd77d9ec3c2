// The RemoteDesktop backend's blocking calls, on a session bus that is not
// there: opening only warns, typing gives the session's own error.
#include "norv-app/injection/remote_desktop_injector.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "brund-test/log_capture.h"
#include "brund-test/test_folders.h"

namespace norv {
namespace {

// Points the session bus address at a socket path with nothing behind it for the length of each
// test, then puts the old value back. An address that was unset before is unset again, not left
// empty.
class RemoteDesktopInjectorTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* before = ::getenv("DBUS_SESSION_BUS_ADDRESS")) saved_ = before;
        const auto socket = brund::test::test_folders_root() / "no-bus";
        ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket.string()).c_str(), 1);
        // Started only after the address is changed, because changing the environment while other
        // threads may read it is a race.
        runtime_ = std::move(brund::Runtime::start(log_.env).value());
    }
    void TearDown() override {
        // The runtime ends before the environment is restored, for the same reason as the order in
        // SetUp.
        runtime_->shutdown();
        if (saved_) {
            ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_->c_str(), 1);
        } else {
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        }
    }

    brund::desktop::RemoteDesktopConfig config() {
        return {"app.norv.Norv", brund::test::test_folders_root() / "remote-desktop.token", log_.env};
    }

    std::optional<std::string> saved_;
    // Declared before runtime_, so it is destroyed after it and outlives the work that logs
    // through its environment.
    brund::test::EnvLog log_;
    std::unique_ptr<brund::Runtime> runtime_;
};

TEST_F(RemoteDesktopInjectorTest, WithoutAPortalPrepareWarnsOnceAndTypingFails) {
    RemoteDesktopInjector injector(runtime_->executor(), config());
    EXPECT_EQ(injector.method(), InjectMethod::RemoteDesktopPortal);
    EXPECT_FALSE(injector.needs_key_release("text").needed);

    injector.prepare();
    const auto messages = log_.messages();
    ASSERT_EQ(messages.size(), 1u) << ::testing::PrintToString(messages);
    // rfind with position 0 can match only at the start, so this is a prefix test; the rest of the
    // message is left open.
    EXPECT_EQ(messages[0].rfind("RemoteDesktop session not opened: RemoteDesktop portal: ", 0), 0u)
        << messages[0];

    // The typing task's own result, unchanged.
    const auto direct = runtime_->block_on(brund::desktop::portal_type_text(config(), "abc"));
    ASSERT_FALSE(direct.has_value());
    // The same request as the direct call above: the injector must pass the portal's message on as
    // it is, adding only its own error kind.
    const auto typed = injector.portal_inject_type("abc");
    ASSERT_FALSE(typed.has_value());
    EXPECT_EQ(typed.error().kind, InjectError::Kind::Failed);
    EXPECT_EQ(typed.error().message, direct.error().message);

    EXPECT_EQ(injector.finish().delivered_by, std::nullopt);
}

}  // namespace
}  // namespace norv
