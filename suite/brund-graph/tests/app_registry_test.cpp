/*
 * Exercises the records that apps keep under runtime/apps: a lock that shows an app is running, a
 * JSON file with its executable and version, and a marker that limits how often it is launched.
 * Registering takes the lock first and then writes the record; the returned presence holds the
 * lock until it is released or destroyed. Launch claims and availability checks both consult that
 * lock, and availability also looks at the record and the usual install folders. The tests work on
 * real files in a temporary folder and move time by a replaced clock or by file dates.
 */
#include "brund-graph/app_registry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "brund-support/time.h"
#include "brund-test/log_capture.h"
#include "brund-test/temp_dir.h"

namespace brund::graph {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using brund::test::EnvLog;
using brund::test::names_in;
using brund::test::read_file;
using brund::test::TempDir;
using brund::test::write_file;

// Sets access and modification time to a whole second, which keeps age comparisons against a clock
// without milliseconds exact.
void set_mtime(const fs::path& p, UtcTime when) {
    const timespec times[2] = {{when.seconds, 0}, {when.seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

TEST(AppRegistry, RegistrationHoldsPresenceAndWritesThePrettyRecord) {
    TempDir dir;
    EnvLog log;
    // A marker left from a launch: registering must clear it, which the folder listing below
    // confirms by its absence.
    write_file(launch_marker_path(dir.path(), SuiteApp::Norv), "123");

    auto presence = app_registry_register(log.env, dir.path(), SuiteApp::Norv, "/opt/my apps/norv", "1.4.0");
    ASSERT_TRUE(presence) << presence.error().message();
    EXPECT_EQ(presence->app(), SuiteApp::Norv);
    EXPECT_EQ(read_file(dir / "runtime/apps/norv.json"),
              "{\n  \"executable\": \"/opt/my apps/norv\",\n  \"version\": \"1.4.0\"\n}");
    EXPECT_EQ(names_in(apps_dir(dir.path())), (std::vector<std::string>{"norv.alive", "norv.json"}));
    EXPECT_EQ(app_registration_read(dir.path(), SuiteApp::Norv),
              (AppRegistration{"/opt/my apps/norv", "1.4.0"}));
    EXPECT_TRUE(app_presence_probe(log.env, dir.path(), SuiteApp::Norv));
    EXPECT_FALSE(app_presence_probe(log.env, dir.path(), SuiteApp::Wesk));

    // The file stays behind after release. Presence is the lock on it, not its existence, so a
    // leftover file does not make an app look alive.
    presence->release();
    EXPECT_FALSE(app_presence_probe(log.env, dir.path(), SuiteApp::Norv));
    EXPECT_TRUE(fs::exists(alive_path(dir.path(), SuiteApp::Norv)));
    EXPECT_EQ(log.size(), 0u);
}

// Both registrations come from one process and still conflict, so the lock belongs to the holder
// and not to the process. The lock is taken before the record is written, which is why the first
// app's path and version survive.
TEST(AppRegistry, SecondInstanceTimesOutAndLeavesTheFirstAsItWas) {
    TempDir dir;
    const Env env = Env::for_test();
    auto first = app_registry_register(env, dir.path(), SuiteApp::Norv, "/usr/bin/norv", "1");
    ASSERT_TRUE(first);

    const auto started = std::chrono::steady_clock::now();
    auto second = app_registry_register(env, dir.path(), SuiteApp::Norv, "/tmp/other", "2");
    const auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind(), GraphErrorKind::LockTimeout);
    EXPECT_EQ(second.error().message(), "lock timeout: norv.alive");
    // The lower bound shows that the call keeps trying for about half a second before it gives up;
    // the upper one is wide to allow for a slow machine.
    EXPECT_GE(waited, 450ms);
    EXPECT_LT(waited, 5s);
    EXPECT_EQ(app_registration_read(dir.path(), SuiteApp::Norv), (AppRegistration{"/usr/bin/norv", "1"}));
    EXPECT_TRUE(app_presence_probe(env, dir.path(), SuiteApp::Norv));
}

// The path is checked before any folder is made, so the container does not exist afterwards. An
// empty path counts as relative.
TEST(AppRegistry, RelativeExecutableIsRefusedBeforeAnythingIsMade) {
    TempDir dir;
    for (const char* executable : {"norv", ""}) {
        auto presence =
            app_registry_register(Env::for_test(), dir / "suite", SuiteApp::Norv, executable, "1");
        ASSERT_FALSE(presence);
        EXPECT_EQ(presence.error().message(),
                  std::string("I/O error: app executable must be an absolute path: ") + executable);
    }
    EXPECT_FALSE(fs::exists(dir / "suite"));
}

// The record is secondary to the lock: if it cannot be written, the app gets a warning in the log
// under its own name and still counts as running.
TEST(AppRegistry, FailedRegistrationWriteIsLoggedAndPresenceStillHeld) {
    TempDir dir;
    EnvLog log;
    // A folder in the registration's place cannot be renamed over.
    fs::create_directories(registration_path(dir.path(), SuiteApp::Sorle) / "x");
    auto presence = app_registry_register(log.env, dir.path(), SuiteApp::Sorle, "/usr/bin/sorle", "2");
    ASSERT_TRUE(presence);
    EXPECT_TRUE(app_presence_probe(log.env, dir.path(), SuiteApp::Sorle));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log.events()[0].level, LogLevel::Warn);
    EXPECT_EQ(log.events()[0].app, "sorle");
    EXPECT_EQ(log.count("AppRegistry: could not write the registration: I/O error: "), 1);
    EXPECT_EQ(names_in(apps_dir(dir.path())), (std::vector<std::string>{"sorle.alive", "sorle.json"}));
}

// Both members must be present and be strings, though they may be empty. Extra members are
// ignored, while a numeric version, a null or text after the object makes the whole record
// unreadable.
TEST(AppRegistry, RegistrationReadNeedsOneObjectWithBothTexts) {
    struct Case {
        const char* bytes;
        bool readable;
    };
    const Case cases[] = {
        {R"({"executable":"/a","version":"1","extra":[1]})", true},
        {" {\"version\":\"\",\"executable\":\"\"}\n", true},
        {R"({"executable":"/a"})", false},
        {R"({"executable":"/a","version":1})", false},
        {R"({"executable":null,"version":"1"})", false},
        {R"(["/a","1"])", false},
        {R"({"executable":"/a","version":"1"} x)", false},
        {"", false},
    };
    TempDir dir;
    fs::create_directories(apps_dir(dir.path()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        write_file(registration_path(dir.path(), SuiteApp::Quav), c.bytes);
        EXPECT_EQ(app_registration_read(dir.path(), SuiteApp::Quav).has_value(), c.readable);
    }
}

TEST(AppLaunchClaim, OneClaimPerWindowAndNoneWhileRunning) {
    TempDir dir;
    // Whole seconds, so that the marker dates set below differ from the clock by exact amounts.
    // The clock reads this variable by reference, and changing it moves time for the code under
    // test.
    UtcTime now{utc_now().seconds, 0};
    const Env env = Env::for_test().with_clock([&now] { return now; });
    const fs::path marker = launch_marker_path(dir.path(), SuiteApp::Wesk);

    auto first = app_launch_claim(env, dir.path(), SuiteApp::Wesk, 30s);
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_TRUE(*first);
    EXPECT_EQ(read_file(marker), std::to_string(::getpid()));
    // The file system dated the marker by the real clock; this ties it to the test's clock, so its
    // age is exactly 0.
    set_mtime(marker, now);
    // Comparing the result itself with false also fails on an error, so a refused claim is told
    // apart from a broken one.
    EXPECT_EQ(app_launch_claim(env, dir.path(), SuiteApp::Wesk, 30s), false);

    // At an age of exactly 30 seconds the window is over and the claim is granted again.
    now.seconds += 30;
    EXPECT_EQ(app_launch_claim(env, dir.path(), SuiteApp::Wesk, 30s), true);

    // A marker dated ahead counts by its distance from now.
    set_mtime(marker, UtcTime{now.seconds + 10, 0});
    EXPECT_EQ(app_launch_claim(env, dir.path(), SuiteApp::Wesk, 30s), false);
    set_mtime(marker, UtcTime{now.seconds + 30, 0});
    EXPECT_EQ(app_launch_claim(env, dir.path(), SuiteApp::Wesk, 30s), true);

    app_launch_marker_clear(dir.path(), SuiteApp::Wesk);
    EXPECT_FALSE(fs::exists(marker));
    auto running = app_registry_register(env, dir.path(), SuiteApp::Wesk, "/usr/bin/wesk", "1");
    ASSERT_TRUE(running);
    // A running app needs no launch: the claim is refused without an error and leaves no marker.
    EXPECT_EQ(app_launch_claim(env, dir.path(), SuiteApp::Wesk, 30s), false);
    EXPECT_FALSE(fs::exists(marker));
}

// The claim is serialised by a lock file of its own. When another holder keeps it, the call ends
// in an error rather than false, and no marker is written.
TEST(AppLaunchClaim, BusyClaimLockTimesOutNamingTheLockFile) {
    TempDir dir;
    fs::create_directories(apps_dir(dir.path()));
    const fs::path lock_file = apps_dir(dir.path()) / "quav.launch.oslock";
    auto other = LockFile::try_acquire(lock_file);
    // Two checks: that the attempt itself worked, and that it got the lock. `other` holds it until
    // the end of the test.
    ASSERT_TRUE(other && *other);
    auto claim = app_launch_claim(Env::for_test(), dir.path(), SuiteApp::Quav, 30s);
    ASSERT_FALSE(claim);
    EXPECT_EQ(claim.error().message(), "lock timeout: " + lock_file.string());
    EXPECT_FALSE(fs::exists(launch_marker_path(dir.path(), SuiteApp::Quav)));
}

// HOME is used unless it is missing or empty, and then USERPROFILE is. A HOME that is not valid
// UTF-8 gives no home at all here, which leaves the two system paths.
TEST(AppRegistry, InstallCandidatesFollowHomeThenUserProfile) {
    const fs::path local = fs::path(".local") / "bin" / "quav";
    struct Case {
        Env::Variables variables;
        std::optional<fs::path> home;
    };
    const Case cases[] = {
        {{{"HOME", "/h"}, {"USERPROFILE", "/u"}}, fs::path("/h")},
        {{{"HOME", ""}, {"USERPROFILE", "/u"}}, fs::path("/u")},
        {{{"USERPROFILE", "/u"}}, fs::path("/u")},
        {{{"HOME", "\xff"}}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto dirs = platform_dirs_read(Env::for_test(c.variables));
        EXPECT_EQ(dirs.home, c.home);
        std::vector<fs::path> expected{"/usr/bin/quav", "/usr/local/bin/quav"};
        if (c.home) expected.push_back(*c.home / local);
        EXPECT_EQ(install_candidates(SuiteApp::Quav, dirs), expected);
        // Core has no install paths, with or without a home.
        EXPECT_EQ(install_candidates(SuiteApp::Core, dirs), std::vector<fs::path>{});
    }
}

TEST(AppRegistry, AvailableWhenRunningRegisteredOrInstalled) {
    // The system paths are fixed and cannot be pointed at the temporary folder, so a real
    // installation would make the first check below fail.
    for (const char* name : {"/usr/bin/quav", "/usr/local/bin/quav"}) {
        if (fs::exists(name)) GTEST_SKIP() << name << " is installed on this machine";
    }
    TempDir dir;
    const fs::path container = dir / "suite";
    // HOME leads into the temporary folder, which keeps the user's own programs out of the search.
    const Env env = Env::for_test({{"HOME", (dir / "home").string()}});
    EXPECT_FALSE(app_available(env, container, SuiteApp::Quav));

    fs::create_directories(dir / "home/.local/bin");
    write_file(dir / "home/.local/bin/quav", "");
    EXPECT_TRUE(app_available(env, container, SuiteApp::Quav));
    // The store itself is never looked for among installed programs.
    write_file(dir / "home/.local/bin/core", "");
    EXPECT_FALSE(app_available(env, container, SuiteApp::Core));

    fs::create_directories(apps_dir(container));
    write_file(dir / "core-exe", "");
    // A relative path in the record does not count. The same record with the absolute path of the
    // existing file does, until that file is deleted.
    write_file(registration_path(container, SuiteApp::Core), R"({"executable":"core-exe","version":"1"})");
    EXPECT_FALSE(app_available(env, container, SuiteApp::Core));
    write_file(registration_path(container, SuiteApp::Core),
               R"({"executable":")" + (dir / "core-exe").string() + R"(","version":"1"})");
    EXPECT_TRUE(app_available(env, container, SuiteApp::Core));
    fs::remove(dir / "core-exe");
    EXPECT_FALSE(app_available(env, container, SuiteApp::Core));

    // A held presence is enough by itself: the executable named here does not exist, yet the app
    // is available.
    auto running = app_registry_register(env, container, SuiteApp::Core, "/nowhere/core", "1");
    ASSERT_TRUE(running);
    EXPECT_TRUE(app_available(env, container, SuiteApp::Core));
}

// A program started from an AppImage inherits APPIMAGE and APPDIR, so the variables alone do not
// prove that this process is the image. The image path is used only if the running executable lies
// under APPDIR and the image is an absolute path to an existing regular file.
TEST(AppRegistry, RegistrationExecutableIsTheAppImageOnlyWhenRunningInsideIt) {
    TempDir dir;
    const fs::path running = fs::read_symlink("/proc/self/exe");
    const fs::path image = dir / "norv.AppImage";
    write_file(image, "");
    struct Case {
        const char* name;
        Env::Variables variables;
        fs::path expected;
    };
    // The partial component is the first three characters of the folder's path, such as "/ho" for
    // "/home/x": a prefix as text but not a parent folder. The last three cases use "/" as APPDIR,
    // which contains every executable, so only the image path can make them fall back.
    const Case cases[] = {
        {"inside", {{"APPIMAGE", image.string()}, {"APPDIR", running.parent_path().string()}}, image},
        {"inside_trailing_slash",
         {{"APPIMAGE", image.string()}, {"APPDIR", running.parent_path().string() + "/"}},
         image},
        {"outside", {{"APPIMAGE", image.string()}, {"APPDIR", dir.path().string()}}, running},
        {"partial_component",
         {{"APPIMAGE", image.string()}, {"APPDIR", running.parent_path().string().substr(0, 3)}},
         running},
        {"no_appdir", {{"APPIMAGE", image.string()}}, running},
        {"relative_image", {{"APPIMAGE", "norv.AppImage"}, {"APPDIR", "/"}}, running},
        {"image_is_a_folder", {{"APPIMAGE", dir.path().string()}, {"APPDIR", "/"}}, running},
        {"image_missing", {{"APPIMAGE", (dir / "gone").string()}, {"APPDIR", "/"}}, running},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto executable = registration_executable(Env::for_test(c.variables));
        ASSERT_TRUE(executable);
        EXPECT_EQ(*executable, c.expected);
    }
}

}  // namespace
}  // namespace brund::graph
