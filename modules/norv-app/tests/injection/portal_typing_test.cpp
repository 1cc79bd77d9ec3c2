// Dictated text on Wayland: the choice opens the RemoteDesktop portal (a
// portal of the test's own on a private bus), the preparation closes its
// session again, and a run types every piece as keysyms.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_test_state.h"
#include "brund-test/log_capture.h"
#include "brund-test/temp_dir.h"
#include "fake_portal.h"
#include "norv-app/injection/injection.h"
#include "norv-app/injection/remote_desktop_injector.h"
#include "norv-app/injection/session_injector.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/dictation_state.h"

namespace norv {
namespace {

using brund::desktop::test::FakePortal;
using Keys = std::vector<std::pair<std::int32_t, std::uint32_t>>;

// Runs dictations through the RemoteDesktop backend against a fake portal and checks the keys it
// received, the clipboard and the recorded injection status. SetUp points the app's environment at
// a private bus and installs a probe that opens the portal; dictate() then chooses a backend,
// prepares it, types two pieces and finishes. The expected keys come from typed(), which writes a
// press (1) and a release (0) for each keysym in order, so 'H', 'i' becomes (H,1), (H,0), (i,1),
// (i,0).
Keys typed(std::initializer_list<std::int32_t> keysyms) {
    Keys keys;
    for (auto keysym : keysyms) {
        keys.emplace_back(keysym, 1u);
        keys.emplace_back(keysym, 0u);
    }
    return keys;
}

class PortalTypingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The bus has to run first, because its address goes into the environment the app is built
        // with.
        bus_ = brund::desktop::test::start_private_bus();
        // No wtype on this PATH: a refused portal leaves the clipboard.
        log_.emplace(brund::Env::Variables{{"WAYLAND_DISPLAY", "wayland-0"},
                                           {"PATH", empty_.path().string()},
                                           {"DBUS_SESSION_BUS_ADDRESS", bus_->address()}});
        app_.emplace(test::AppTestOptions{.env = log_->env});
        AppState& state = *app_->state;
        // The probe holds its own executor and config, as it is called long after the local
        // reference to the state is gone. The second probe stays empty.
        InjectorProbes probes{
            [executor = state.executor, config = remote_desktop_config(state.env, state.folders.data_dir)] {
                return open_remote_desktop_injector(executor, config);
            },
            {}};
        install_desktop_hooks(state, {clipboard_, session_injector_factory(std::move(probes))});
    }
    void TearDown() override {
        // Closing the session needs the app's executor, so it is waited for before the app is
        // destroyed.
        brund::block_on(app_->state->executor, brund::desktop::close_remote_desktop_session());
        app_.reset();
    }

    InjectionStatus status() { return app_->state->lock_status()->dictation.injection; }

    // One dictation's run: the chosen backend, prepared, then two pieces.
    InjectionSummary dictate() {
        std::shared_ptr<TextInjector> injector = choose_injection_backend(*app_->state);
        injector->prepare();
        InjectionContext context(app_->state, std::move(injector));
        type_text(context, "Hi", TextPiece::Chunk);
        type_text(context, " yo", TextPiece::Final);
        return finish_injection(std::move(context), TextKept::Nowhere);
    }

    std::optional<brund::test::EnvLog> log_;
    brund::test::TempDir empty_;
    std::unique_ptr<brund::test::PrivateBus> bus_;
    std::shared_ptr<MemoryClipboard> clipboard_ = std::make_shared<MemoryClipboard>();
    // Declared last and so destroyed first, while the bus, the clipboard and the log that the app
    // uses still exist.
    std::optional<test::AppTestState> app_;
};

TEST_F(PortalTypingTest, ThePreparedPortalTypesEachDictationAndClosesItsSession) {
    FakePortal portal(bus_->address());
    retry_text_injection(app_->state);
    // The preparation runs on a dictation thread, so the status and the portal's counts mean
    // something only once that thread has ended.
    ASSERT_TRUE(wait_dictation_threads(*app_->state, std::chrono::seconds(20)));
    const InjectionStatus prepared = status();
    EXPECT_EQ(prepared.method, InjectMethod::RemoteDesktopPortal);
    EXPECT_TRUE(prepared.ready);
    EXPECT_EQ(prepared.message, std::nullopt);
    EXPECT_EQ(portal.calls("Start").size(), 1u);
    EXPECT_EQ(portal.closed_sessions().size(), 1u) << "no session stays open after the preparation";

    for (int run = 1; run <= 2; ++run) {
        const InjectionSummary summary = dictate();
        EXPECT_TRUE(summary.inserted) << run;
        EXPECT_EQ(summary.method, InjectMethod::RemoteDesktopPortal) << run;
        // One session was closed by the preparation and one by each run so far: 2 after the first
        // run, 3 after the second.
        EXPECT_EQ(portal.closed_sessions().size(), 1u + run) << "each run closes its session";
    }
    // Both runs type five characters, so the log holds ten keysyms with a press and a release
    // each, and no key from the preparation.
    EXPECT_EQ(portal.keys(), typed({'H', 'i', ' ', 'y', 'o', 'H', 'i', ' ', 'y', 'o'}));
    EXPECT_EQ(clipboard_->text(), std::nullopt) << "typed text never touches the clipboard";
}

TEST_F(PortalTypingTest, ADeclinedPortalLeavesTheTextOnTheClipboardWithItsReason) {
    FakePortal portal(bus_->address());
    // Response 1 is the portal's code for a request the user cancelled; the injector turns it into
    // the "declined" message.
    portal.script("CreateSession", brund::desktop::test::answer(1));
    const std::string declined = "typing permission was declined in the system dialog";
    const InjectionSummary summary = dictate();
    EXPECT_FALSE(summary.inserted);
    EXPECT_TRUE(summary.on_clipboard);
    EXPECT_EQ(summary.error, declined);
    // No piece was typed, so both pieces end up on the clipboard, joined in order.
    EXPECT_EQ(clipboard_->text(), "Hi yo");
    EXPECT_TRUE(portal.keys().empty());
    const InjectionStatus chosen = status();
    EXPECT_EQ(chosen.method, InjectMethod::Clipboard);
    EXPECT_FALSE(chosen.ready);
    EXPECT_EQ(chosen.message, declined);
    EXPECT_EQ(log_->count("dictation: RemoteDesktop portal unusable: " + declined), 1);
    EXPECT_EQ(log_->count("dictation: typing via Clipboard failed: " + declined), 1);
}

TEST_F(PortalTypingTest, WithoutThePortalAWtypeOnPathIsChosenEvenWhenItCannotRun) {
    FakePortal portal(bus_->address());
    portal.script("CreateSession", brund::desktop::test::answer(1));
    // This directory is the only entry on PATH, so wtype is found there by name. The choice does
    // not try to run it: the status says ready, and the failure shows up only when the first piece
    // is typed.
    brund::test::write_file(empty_ / "wtype", "not a program");  // no execute permission
    const InjectionSummary summary = dictate();
    const InjectionStatus chosen = status();
    EXPECT_EQ(chosen.method, InjectMethod::Wtype);
    EXPECT_TRUE(chosen.ready);
    // The message still carries the reason the portal was passed over, although another backend
    // was chosen.
    EXPECT_EQ(chosen.message, "typing permission was declined in the system dialog");
    ASSERT_TRUE(summary.error.has_value());
    EXPECT_TRUE(summary.error->starts_with("wtype: ")) << *summary.error;
    EXPECT_EQ(clipboard_->text(), "Hi yo");
}

}  // namespace
}  // namespace norv
