/*
 * Runs the setup of the app against a fake shell and recording services, and checks which steps
 * happen, in which order, and where a failure stops them. SetupRig holds the test state, the
 * shell, the services and the failure flag; a test changes these first, then calls run(), which
 * hands them to setup_app. Shell calls and service calls land in one list, which the tables
 * compare whole. The later tests cover the handling of a second start, which reads the same
 * failure flag, and the notice shown when norv keeps running.
 */
#include "norv-app/shell/setup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../app_test_state.h"
#include "brund-test/case_name.h"
#include "brund-test/log_capture.h"
#include "fake_shell.h"
#include "norv-app/lifecycle/quit.h"
#include "norv-app/shell/run_app.h"

namespace norv {
namespace {

// The services record their calls into the shell's list, so one list shows
// the whole order.
struct SetupRig {
    test::AppTestState state;
    std::shared_ptr<test::FakeShell> shell = std::make_shared<test::FakeShell>();
    SetupServices services;
    bool state_fails = false;
    // The rig's own, so that no test sees another's failure.
    DatabaseDialogFlag start_failed;

    SetupRig() {
        // The name is captured by copy because the returned callback outlives this parameter. The
        // callbacks also hold the rig's address, which is why the rig can be neither copied nor
        // moved.
        auto record = [this](std::string name) {
            return [this, name](const std::shared_ptr<AppState>&) { shell->record(name); };
        };
        services.build_app_state =
            [this](const AppFolders&) -> std::expected<std::shared_ptr<AppState>, StartError> {
            // Recorded before the failure is decided, so a failed build still appears in the list.
            shell->record("build_app_state");
            if (state_fails) return std::unexpected(StartError::message("disk on fire"));
            return state.state;
        };
        services.link_companion = record("link_companion");
        services.watch_quit_signals = record("watch_quit_signals");
        services.start_app_services = record("start_app_services");
        services.start_health_watch = record("start_health_watch");
        services.start_update_schedule = record("start_update_schedule");
        services.open_link = [this](const std::shared_ptr<AppState>&, const std::string& link) {
            shell->record("open_link " + link);
        };
    }

    // The shell still holds the managed state and the link handler after a run. This body runs
    // before the members are destroyed, so release() finds them all alive.
    ~SetupRig() { shell->release(); }
    SetupRig(const SetupRig&) = delete;
    SetupRig& operator=(const SetupRig&) = delete;

    // Handed over in run(), so a test that needs a real one must set it before that call.
    QuitApp quit;

    // Gives back what setup_app returns: null when the state could not be built, otherwise the
    // state, even if a later step failed.
    std::shared_ptr<AppState> run(brund::Env::Variables variables = {}) {
        // The plan is worked out here, not in the constructor, so files that a test puts into the
        // data folder before run() are seen. logging_started tells setup that the start line has
        // been written already.
        SetupContext context{
            .plan = check_data_migration(state.state->folders.data_dir, state.state->folders.config_dir),
            .folders = state.state->folders,
            .start_warning = std::nullopt,
            .logging_started = true};
        const StartupApp app{.env = brund::Env::for_test(std::move(variables)),
                             .shell = shell,
                             .quit = quit,
                             .start_failed = &start_failed};
        return setup_app(std::move(context), app, services, RunVariant::Normal);
    }
};

// The list of calls is complete: a step too many fails the case just like a missing one or a wrong
// order.
struct SetupCase {
    std::string name;
    std::string failing;  // "state", or a shell call that fails
    std::vector<std::string> calls;
};
void PrintTo(const SetupCase& c, std::ostream* out) {
    *out << c.name;
}

class SetupOrder : public ::testing::TestWithParam<SetupCase> {};

TEST_P(SetupOrder, StepsRunInOrderAndAFailureStopsAtTheDialog) {
    const auto& c = GetParam();
    SetupRig rig;
    // Two links, so that the order in which they are opened shows as well.
    rig.shell->start_link_list = {"norv://meeting?uuid=a", "norv://tasks/new"};
    if (c.failing == "state") {
        // Building the state is a service and not a shell call, so it has its own switch instead
        // of an entry in the failing map.
        rig.state_fails = true;
    } else if (!c.failing.empty()) {
        rig.shell->failing[c.failing] = "no " + c.failing;
    }
    auto registered = rig.run();
    EXPECT_EQ(rig.shell->calls(), c.calls);
    // A tray failure still returns the state, because manage_state came before the tray; only a
    // state that was never built gives null.
    EXPECT_EQ(registered != nullptr, c.failing != "state");
    // A later second start reads this to hand over only its links.
    EXPECT_EQ(rig.start_failed.is_set(), c.failing == "state" || c.failing == "setup_tray");
}

// The steps shared by each case that gets past building the state. The link handler is set
// (on_links) before the start links are read. "data" is the argument of the call; a test makes it
// fail by the bare name "allow_asset_folder".
const std::vector<std::string> setup_until_links = {"build_app_state", "link_companion",
                                                    "manage_state",    "allow_asset_folder data",
                                                    "on_links",        "start_links"};

// Takes the first list by value, so the shared prefix is not changed from one case to the next.
std::vector<std::string> joined(std::vector<std::string> first, const std::vector<std::string>& rest) {
    first.insert(first.end(), rest.begin(), rest.end());
    return first;
}

// Start links are read early but opened only after start_app_services. So when the tray fails,
// both links have been read and neither is opened, and the dialog is the last call. A failing
// allow_asset_folder changes nothing: its list equals that of a full start. No case has
// register_link_scheme, because run() gets no APPIMAGE here.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetupOrder,
    ::testing::Values(
        SetupCase{"everything starts", "",
                  joined(setup_until_links, {"setup_tray", "watch_quit_signals", "start_app_services",
                                             "open_link norv://meeting?uuid=a", "open_link norv://tasks/new",
                                             "start_health_watch", "start_update_schedule"})},
        SetupCase{"the state cannot be built", "state", {"build_app_state", "dialog norv could not start"}},
        SetupCase{"the tray cannot be made", "setup_tray",
                  joined(setup_until_links, {"setup_tray", "dialog norv could not start"})},
        SetupCase{"the asset scope and start links fail quietly", "allow_asset_folder",
                  joined(setup_until_links, {"setup_tray", "watch_quit_signals", "start_app_services",
                                             "open_link norv://meeting?uuid=a", "open_link norv://tasks/new",
                                             "start_health_watch", "start_update_schedule"})}),
    brund::test::CaseName());

TEST(SetupStep, TheGuardsNotesAreLoggedWithoutASecondStartLine) {
    SetupRig rig;
    // The date in the folder name lies far more than 14 days back, so the folder counts as held
    // too long whenever the test runs.
    const auto held = rig.state.state->folders.data_dir / "recordings" / ".verworfen-2000-01-01" /
                      "rec-0b4f6d2e-1c3a-4e5f-8a9b-0c1d2e3f4a5b";
    std::filesystem::create_directories(held);
    // The stream is a temporary and closes at the end of this statement, so the 5 bytes of "audio"
    // are on disk before the run measures them.
    std::ofstream(held / "audio.opus") << "audio";
    brund::test::LogCapture log;
    rig.run();
    EXPECT_TRUE(log.contains("[info] quarantine: 1 folder(s), 5 bytes, 1 held for 14 days or more"))
        << log.text();
    EXPECT_FALSE(log.contains("starting (data: ")) << "the start wrote its line already";

    SetupRig nothing_held;
    // A fresh capture is needed: the first one already contains a quarantine line.
    brund::test::LogCapture quiet;
    nothing_held.run();
    EXPECT_FALSE(quiet.contains("quarantine")) << quiet.text();
}

TEST(SetupStep, ATrayFailureShowsItsCauseUnderTheGenericText) {
    SetupRig rig;
    // The value in the failing map is the error text the shell call returns; it must turn up in
    // the dialog unchanged.
    rig.shell->failing["setup_tray"] = "no status notifier host";
    rig.run();
    ASSERT_EQ(rig.shell->dialogs().size(), 1u);
    // The blank lines are part of the check: the cause stands as a paragraph of its own between
    // the generic texts.
    EXPECT_NE(rig.shell->dialogs()[0].text.message.find(
                  "\n\nthe tray icon could not be created: no status notifier host\n\n"),
              std::string::npos)
        << rig.shell->dialogs()[0].text.message;
    // The answer arrives after run() has returned, so setup does not wait for it. Answering false
    // ends the app with exit code 1.
    rig.shell->answer(false);
    EXPECT_EQ(rig.shell->exit_code, 1);
}

// A quit asked for while the services start must reach what they started.
TEST(SetupStep, TheQuitKnowsTheStateBeforeTheServicesStart) {
    SetupRig rig;
    rig.quit = make_quit_app(rig.state.state->env, rig.state.state->shared_quit, QuitShell{});
    bool known_at_start = false;
    // Looks at the state at the very moment the services start. A check after run() would also
    // pass if the quit were handed over too late.
    rig.services.start_app_services = [&](const std::shared_ptr<AppState>& state) {
        known_at_start = state->quit_control() == rig.quit;
    };
    rig.run();
    EXPECT_TRUE(known_at_start);
}

TEST(SetupStep, LinksOpenedWhileRunningReachTheLinkHandling) {
    SetupRig rig;
    rig.run();
    // The handler is called directly below, so the test must stop here if setup did not set one.
    ASSERT_TRUE(rig.shell->link_handler);
    rig.shell->link_handler("norv://tasks/new");
    // Only the last call counts, since the list already holds all the steps of setup.
    EXPECT_EQ(rig.shell->calls().back(), "open_link norv://tasks/new");
    EXPECT_EQ(rig.shell->managed, rig.state.state);
}

TEST(SetupStep, TheSchemeIsRegisteredOnlyByAnAppImageUserRunOutsideHermeticRuns) {
    SetupRig rig;
    // First the whole setup, to show that the step is wired in; the conditions are then checked on
    // the function alone.
    rig.run({{"APPIMAGE", "/opt/norv.AppImage"}});
    const auto calls = rig.shell->calls();
    EXPECT_NE(std::ranges::find(calls, "register_link_scheme"), calls.end());

    const auto env = [](brund::Env::Variables v) { return brund::Env::for_test(std::move(v)); };
    // Being set is what counts, not the value: an empty APPIMAGE registers, and an empty
    // BRUND_HERMETIC below prevents it.
    EXPECT_TRUE(registers_link_scheme(env({{"APPIMAGE", ""}}), RunVariant::Normal));
    EXPECT_FALSE(
        registers_link_scheme(env({{"APPIMAGE", "/a"}, {"BRUND_HERMETIC", ""}}), RunVariant::Normal));
    EXPECT_FALSE(registers_link_scheme(env({{"APPIMAGE", "/a"}}), RunVariant::Probe));
    EXPECT_FALSE(registers_link_scheme(env({}), RunVariant::Normal));
}

TEST(SetupStep, AFailedSchemeRegistrationIsLoggedAndTheStartGoesOn) {
    SetupRig rig;
    rig.shell->failing["register_link_scheme"] = "xdg-mime is missing";
    brund::test::LogCapture log;
    // Without APPIMAGE the registration would not be tried and the failure set above would never
    // happen.
    rig.run({{"APPIMAGE", "/opt/norv.AppImage"}});
    EXPECT_TRUE(log.contains("[warning] norv:// scheme registration failed: xdg-mime is missing"))
        << log.text();
    // This is the last step of a full start, so reaching it shows that nothing after the failure
    // was skipped.
    EXPECT_EQ(rig.shell->calls().back(), "start_update_schedule");
}

struct SecondStartCase {
    std::string name;
    bool with_state;
    bool start_failed;
    std::vector<std::string> args;
    std::vector<std::string> calls;
};
void PrintTo(const SecondStartCase& c, std::ostream* out) {
    *out << c.name;
}

class SecondStart : public ::testing::TestWithParam<SecondStartCase> {};

TEST_P(SecondStart, LinksFirstThenArgumentsThenTheMainWindowUnlessAFlagSaysOtherwise) {
    const auto& c = GetParam();
    SetupRig rig;
    rig.services.handle_cli_args = [&](const std::shared_ptr<AppState>&, std::span<const std::string> args,
                                       std::string_view cwd) {
        rig.shell->record("handle_cli_args " + std::to_string(args.size()) + " " + std::string(cwd));
    };
    if (c.start_failed) rig.start_failed.mark();
    // Called without run(), so the list holds only what the second start did. A null state stands
    // for a second start that arrives before the state is built.
    handle_second_start(*rig.shell, c.with_state ? rig.state.state : nullptr, rig.services, c.args,
                        "/home/ann", rig.start_failed);
    EXPECT_EQ(rig.shell->calls(), c.calls);
}

// The failure flag outweighs a state that exists: with both set, only the links are handed over.
// "--quick-note" keeps the main window back, but "--panel=1" does not match a flag, so the window
// is shown as for a plain start.
INSTANTIATE_TEST_SUITE_P(
    Cases, SecondStart,
    ::testing::Values(SecondStartCase{"a link brings the main window forward",
                                      true,
                                      false,
                                      {"norv", "norv://tasks/new"},
                                      {"hand_links norv norv://tasks/new", "handle_cli_args 2 /home/ann",
                                       "show_main_window"}},
                      SecondStartCase{"a quick note leaves it alone",
                                      true,
                                      false,
                                      {"norv", "--quick-note"},
                                      {"hand_links norv --quick-note", "handle_cli_args 2 /home/ann"}},
                      SecondStartCase{"before the state only links and the window",
                                      false,
                                      false,
                                      {"norv"},
                                      {"hand_links norv", "show_main_window"}},
                      SecondStartCase{"after a start failure only the links",
                                      true,
                                      true,
                                      {"norv", "norv://tasks/new"},
                                      {"hand_links norv norv://tasks/new"}},
                      SecondStartCase{
                          "a flag must be the whole argument",
                          true,
                          false,
                          {"norv", "--panel=1"},
                          {"hand_links norv --panel=1", "handle_cli_args 2 /home/ann", "show_main_window"}}),
    brund::test::CaseName());

TEST(KeepRunningNotice, TheFirstCloseTellsAndStoresTheHintLaterOnesDoNot) {
    test::AppTestState state;
    keep_running_notice(state.state);
    keep_running_notice(state.state);
    // The stored setting is what keeps the second call silent, so one notification is expected
    // from two calls.
    EXPECT_TRUE(state.state->current_settings().close_hint_shown);
    ASSERT_EQ(state.desktop->notifications().size(), 1u);
    EXPECT_EQ(state.desktop->notifications()[0].title, "norv");
    EXPECT_EQ(
        state.desktop->notifications()[0].body,
        "norv keeps running in the notification area and records when needed. Quit from its icon › Quit.");
    // With no state there is nothing to read or store; the call must simply return, and a crash
    // would fail the test.
    keep_running_notice(nullptr);
}

}  // namespace
}  // namespace norv
