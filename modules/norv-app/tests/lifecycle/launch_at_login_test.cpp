/*
 * Checks how the launch-at-login status is worked out, from the desktop entry on disk up to the
 * JSON text. The table runs the whole path: it puts an entry in a temporary config home, builds an
 * app state whose environment points there, and compares both the status and the warnings logged
 * on the way. Two further tests swap the autostart lookup for a counting service, which shows
 * whether the desktop was asked at all. The last two use XdgAutostart alone, for an entry that
 * can't be read and for the choice of its path.
 */
#include "norv-app/lifecycle/launch_at_login.h"

#include <gtest/gtest.h>

#include <atomic>
#include <expected>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "brund-test/log_capture.h"
#include "brund-test/temp_dir.h"
#include "brund-test/unprivileged.h"
#include "lifecycle_state.h"

namespace norv {
namespace {

namespace fs = std::filesystem;
using brund::test::write_file;

// An entry that counts as enabled in a normal run. The probe and ci rows use it too, so their
// "enabled":false can only come from the run variant, and the unreadable-entry test uses it so
// that its content can't be the cause of the failure.
constexpr std::string_view registered_entry =
    "[Desktop Entry]\nType=Application\nName=norv\nExec=norv --hidden\nX-GNOME-Autostart-enabled=true\n";

struct StatusCase {
    std::string name;
    RunVariant variant;
    std::optional<std::string> entry;  // none: no entry; "/": a folder in its place
    std::string json;
    // The exact warning and error messages expected, in order; an empty list means that the case
    // must log neither.
    std::vector<std::string> logged;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// StatusCase; without it a failure would print the struct's raw bytes.
void PrintTo(const StatusCase& c, std::ostream* out) {
    *out << c.name;
}

class LaunchAtLoginStatusTable : public testing::TestWithParam<StatusCase> {};

// Answers from the test's own autostart folder, never the user's.
TEST_P(LaunchAtLoginStatusTable, answers_the_autostart_entry) {
    const StatusCase& c = GetParam();
    brund::test::TempDir config_home;
    const fs::path entry = config_home / "autostart" / "norv.desktop";
    // Only the parent folder is made here, so that a case without an entry still has an autostart
    // folder, with nothing in it.
    fs::create_directories(entry.parent_path());
    // This has to be tested before the plain-text branch: "/" is also a present value and would
    // otherwise be written as the entry's text. An absent entry compares unequal to "/" and falls
    // through both branches.
    if (c.entry == "/") {
        fs::create_directories(entry);
    } else if (c.entry) {
        write_file(entry, *c.entry);
    }
    brund::test::EnvLog log;
    // HOME names a folder that shouldn't exist, so a lookup that passed over XDG_CONFIG_HOME would
    // find no entry and the "registered" row would fail. The sink is in place before the app state
    // is built, so warnings from building it through this environment count too.
    const brund::Env env =
        brund::Env::for_test({{"XDG_CONFIG_HOME", config_home.path().string()}, {"HOME", "/nonexistent"}})
            .with_log_sink([sink = log.env](const brund::LogEvent& e) { sink.log(e); });
    test::LifecycleState app(
        {.env = env, .run_variant = c.variant, .with_settings_file = false, .config_dir = {}});
    // Compared as text, so key order, spelling and spacing are all part of what is checked.
    EXPECT_EQ(write_launch_at_login_status(launch_at_login_status(*app.state)), c.json);
    std::vector<std::string> warnings;
    for (const auto& event : log.events()) {
        if (event.level == brund::LogLevel::Warn || event.level == brund::LogLevel::Error) {
            warnings.push_back(event.message);
        }
    }
    EXPECT_EQ(warnings, c.logged);
}

// The last argument turns each case's name into the test's suffix, so names must be unique and
// hold only ASCII letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(LaunchAtLogin, LaunchAtLoginStatusTable,
                         testing::Values(StatusCase{"registered",
                                                    RunVariant::Normal,
                                                    std::string(registered_entry),
                                                    R"({"enabled":true,"requiresApproval":false})",
                                                    {}},
                                         StatusCase{"no_entry",
                                                    RunVariant::Normal,
                                                    std::nullopt,
                                                    R"({"enabled":false,"requiresApproval":false})",
                                                    {}},
                                         StatusCase{"hidden_entry",
                                                    RunVariant::Normal,
                                                    "[Desktop Entry]\nExec=norv\nHidden=true\n",
                                                    R"({"enabled":false,"requiresApproval":false})",
                                                    {}},
                                         StatusCase{
                                             "switched_off_entry",
                                             RunVariant::Normal,
                                             "[Desktop Entry]\nExec=norv\nX-GNOME-Autostart-enabled=false\n",
                                             R"({"enabled":false,"requiresApproval":false})",
                                             {}},
                                         StatusCase{"not_a_desktop_entry",
                                                    RunVariant::Normal,
                                                    "Exec=norv\n",
                                                    R"({"enabled":false,"requiresApproval":false})",
                                                    {}},
                                         StatusCase{"a_folder_in_its_place",
                                                    RunVariant::Normal,
                                                    "/",
                                                    R"({"enabled":false,"requiresApproval":false})",
                                                    {}},
                                         StatusCase{"probe_build",
                                                    RunVariant::Probe,
                                                    std::string(registered_entry),
                                                    R"({"enabled":false,"requiresApproval":false})",
                                                    {"test build (probe): launch at login refused"}},
                                         StatusCase{"ci_build",
                                                    RunVariant::Ci,
                                                    std::string(registered_entry),
                                                    R"({"enabled":false,"requiresApproval":false})",
                                                    {"test build (ci): launch at login refused"}}),
                         [](const auto& info) { return info.param.name; });

// Always answers "registered", so a status that comes back disabled can't be due to the service's
// answer.
class CountingService : public StartAtLoginService {
public:
    std::expected<bool, std::string> registered() const override {
        ++asked;
        return true;
    }
    // Mutable because registered() is const and still has to count.
    mutable std::atomic<int> asked{0};
};

TEST(LaunchAtLogin, a_test_build_never_asks_the_desktop) {
    for (RunVariant variant : {RunVariant::Probe, RunVariant::Ci, RunVariant::Normal}) {
        test::LifecycleState app({.env = brund::Env::for_test(),
                                  .run_variant = variant,
                                  .with_settings_file = false,
                                  .config_dir = {}});
        CountingService service;
        const LaunchAtLoginStatus status = launch_at_login_status(*app.state, service);
        // Normal must give {true, false} after exactly one question; Probe and Ci must give
        // {false, false} after none.
        const bool normal = variant == RunVariant::Normal;
        EXPECT_EQ(status, (LaunchAtLoginStatus{normal, false})) << to_text(variant);
        EXPECT_EQ(service.asked.load(), normal ? 1 : 0) << to_text(variant);
    }
}

TEST(LaunchAtLogin, a_hermetic_run_is_refused_as_a_ci_build) {
    // The variant below stays Normal, which the test above shows as enabled with this same
    // service, so the refusal here has to come from this variable.
    const brund::Env hermetic = brund::Env::for_test({{"BRUND_HERMETIC", "1"}});
    test::LifecycleState contained(
        {.env = hermetic, .run_variant = RunVariant::Normal, .with_settings_file = false, .config_dir = {}});
    CountingService service;
    EXPECT_EQ(launch_at_login_status(*contained.state, service), LaunchAtLoginStatus{});
    EXPECT_EQ(service.asked.load(), 0);
}

TEST(LaunchAtLogin, an_entry_that_cannot_be_read_is_not_enabled) {
    brund::test::TempDir config_home;
    const fs::path entry = config_home / "autostart" / "norv.desktop";
    fs::create_directories(entry.parent_path());
    write_file(entry, registered_entry);
    // Taken away only after the write, which needs the permission. The check then runs
    // unprivileged because root may read a file whatever its mode bits say.
    fs::permissions(entry, fs::perms::none);
    brund::test::as_unprivileged(config_home.path(), [&] {
        const XdgAutostart autostart(
            brund::Env::for_test({{"XDG_CONFIG_HOME", config_home.path().string()}}));
        const auto registered = autostart.registered();
        // Stops the lambda if a value came back, since error() may only be called on a failed
        // result.
        ASSERT_FALSE(registered.has_value());
        EXPECT_EQ(registered.error(), "Permission denied (os error 13)");
    });
}

TEST(LaunchAtLogin, finds_the_entry_under_home_without_a_config_home) {
    // An unset, empty or relative XDG_CONFIG_HOME gives way to HOME's .config, while an absolute
    // one wins: "/cfg" leads to /cfg/autostart/norv.desktop although HOME is set. With neither
    // variable the path is empty.
    const struct {
        brund::Env::Variables variables;
        std::string entry;
    } cases[] = {
        {{{"HOME", "/home/u"}}, "/home/u/.config/autostart/norv.desktop"},
        {{{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", ""}}, "/home/u/.config/autostart/norv.desktop"},
        {{{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "relative"}}, "/home/u/.config/autostart/norv.desktop"},
        {{{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/cfg"}}, "/cfg/autostart/norv.desktop"},
        {{}, ""},
    };
    for (const auto& c : cases) {
        const XdgAutostart autostart(brund::Env::for_test(c.variables));
        EXPECT_EQ(autostart.entry(), fs::path(c.entry));
        // Without a path the lookup must report an error, not "not registered". The other rows
        // compare paths only, as asking them would read real folders of the machine running the
        // test.
        if (c.entry.empty()) {
            EXPECT_FALSE(autostart.registered().has_value());
        }
    }
}

}  // namespace
}  // namespace norv
