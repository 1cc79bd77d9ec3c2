// Arguments of a second start and links opened while norv runs.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app_test_state.h"
#include "brund-test/stepped_clock.h"
#include "brund-test/wait.h"
#include "meeting_rows.h"
#include "norv-app/shell/app_services.h"
#include "norv-app/state/localize.h"
#include "norv-storage/repo_meetings.h"
#include "session_fakes.h"

namespace norv {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What the host callbacks saw. It is held through a shared_ptr that the callbacks copy, and the
// counter is atomic and the list locked because an import can finish on another thread while the
// test waits.
struct OpenedWindows {
    std::atomic<int> main_window{0};
    std::mutex mutex;
    std::vector<fs::path> imported;
};

// A running norv (services started) over a session test state whose steady
// clock the test steps.
class OpenFixture {
public:
    OpenFixture() : session(test::AppTestOptions{}, clock) {
        AppServicesHost host;
        host.show_main_window = [seen = seen] {
            ++seen->main_window;
            return std::expected<void, std::string>{};
        };
        // Captures the fixture itself, so imported_id is read when an import runs and a test may
        // set it after construction. The fixture must therefore stay in place for as long as the
        // host can be called.
        host.import_meeting_package = [seen = seen, this](
                                          const std::shared_ptr<AppState>&,
                                          const fs::path& path) -> std::expected<std::int64_t, std::string> {
            std::lock_guard lock(seen->mutex);
            // The path is noted before the outcome is chosen, so failed imports appear in the list
            // too.
            seen->imported.push_back(path);
            if (path.filename() == "broken.norv") {
                return std::unexpected(localize("Could not import Norv meeting: %@", {"not a package"}));
            }
            return imported_id;
        };
        handle = AppHandle{session.app.state, std::make_shared<AppServices>(std::move(host))};
        handle.services->background_started = true;
    }

    void args(std::vector<std::string> list, std::optional<std::string> cwd = std::nullopt) {
        // Puts the program name first, so the handler gets a list shaped like argv and the test
        // passes only the real arguments.
        list.insert(list.begin(), "norv");
        handle_cli_args(handle, list, cwd);
    }
    std::vector<std::string> navigations() const { return session.app.events->payloads("norv://navigate"); }

    // Members are built in this order: the clock must exist before the session that takes it, and
    // seen before the constructor body copies it into the callbacks.
    brund::test::SteppedClock clock;
    test::SessionTestState session;
    std::shared_ptr<OpenedWindows> seen = std::make_shared<OpenedWindows>();
    std::int64_t imported_id = 0;
    AppHandle handle;
};

TEST(OpenRequests, MeetingLinksResolveByUuidInAnyCaseOrById) {
    OpenFixture f;
    const Database& db = f.session.app.state->db;
    const auto id = test::store_meeting(db, {.uuid = std::string("5f0c9a3e-7d1b-4c1e-9a51-3b8e2f6c0d42")});
    struct Case {
        std::string link;
        bool opens;
    };
    const std::string n = std::to_string(id);
    // The uuid parameter also takes a row id. "%2B" decodes to "+", so a signed number works while
    // a sign alone does not. The twenty-digit value is too large for a 64-bit id, and 4242 is a
    // well-formed number with no meeting behind it.
    const std::vector<Case> cases = {
        {"norv://meeting?uuid=5f0c9a3e-7d1b-4c1e-9a51-3b8e2f6c0d42", true},
        {"NORV://MEETING?UUID=5F0C9A3E-7D1B-4C1E-9A51-3B8E2F6C0D42", true},
        {"norv://meeting?uuid=" + n, true},
        {"norv://meeting?uuid=%2B" + n, true},
        {"norv://meeting?uuid=%2B", false},
        {"norv://meeting?uuid=-", false},
        {"norv://meeting?uuid=" + n + "x", false},
        {"norv://meeting?uuid=99999999999999999999", false},
        {"norv://meeting?uuid=4242", false},
        {"norv://meeting?uuid=no-such-meeting", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        f.session.app.events->clear();
        // Cleared for each case, so the count of 1 below belongs to this link alone.
        f.session.log.clear();
        f.clock.step(5s);  // each case outside the memory of the one before
        f.args({c.link});
        const auto sent = f.navigations();
        if (c.opens) {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0], R"({"meetingId":)" + n + R"(,"view":"meetings"})");
        } else {
            EXPECT_TRUE(sent.empty());
            EXPECT_EQ(f.session.log.count("norv:// link: no meeting for this value"), 1);
        }
    }
}

// Follows one link over time: opened at 0 s, dropped at 2.9 s, opened again at 3.1 s. The last
// opening comes only 0.2 s after the dropped repeat, which shows that a repeat does not extend the
// memory.
TEST(OpenRequests, ALinkArrivingTwiceWithinTwoSecondsOpensOnce) {
    OpenFixture f;
    const auto id = test::store_meeting(f.session.app.state->db, {.uuid = std::string("abc")});
    const std::string link = "norv://meeting?uuid=abc";
    // From the desktop, then as a second start's argument.
    open_app_link(f.handle, *parse_app_link(link));
    // Still a repeat at 2900 ms, because only two whole seconds have passed.
    f.clock.step(2900ms);
    f.args({link});
    EXPECT_EQ(f.navigations().size(), 1u);
    EXPECT_EQ(f.session.log.count("open request delivered twice — handled once"), 1);
    // Another link in between does not reset the first one's memory.
    f.args({"norv://tasks/new"});
    f.clock.step(200ms);  // three whole seconds after the first
    f.args({link});
    const auto sent = f.navigations();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1], R"({"view":"newTask"})");
    EXPECT_EQ(sent[2], R"({"meetingId":)" + std::to_string(id) + R"(,"view":"meetings"})");
    // One for each request that was carried out: the link, the new task and the link again. The
    // dropped repeat does not raise the window.
    EXPECT_EQ(f.seen->main_window.load(), 3);
}

TEST(OpenRequests, PackagesAreImportedFromTheSecondStartsFolderOrReported) {
    OpenFixture f;
    const fs::path folder = f.session.app.dir.path() / "downloads";
    fs::create_directories(folder);
    brund::test::write_file(folder / "recap.norv", "package");
    brund::test::write_file(folder / "broken.norv", "package");
    // The fake import returns the id of a meeting that is really stored, so the navigation leads
    // to an existing row.
    f.imported_id = test::store_meeting(f.session.app.state->db, {});

    // A bare file name is resolved against the folder passed along with the arguments, here the
    // one holding recap.norv.
    f.args({"recap.norv"}, folder.string());
    // The import completes in the background, so the test waits for its navigation before checking
    // anything else.
    ASSERT_TRUE(brund::test::wait_until([&] { return f.navigations().size() == 1; }));
    EXPECT_EQ(f.navigations()[0],
              R"({"meetingId":)" + std::to_string(f.imported_id) + R"(,"view":"meetings"})");
    EXPECT_EQ(f.seen->main_window.load(), 1);

    f.args({"missing.norv"}, folder.string());
    // No wait here: the missing file is reported before the call returns.
    EXPECT_EQ(f.session.log.count("package to open does not exist."), 1);

    // A file link carries an absolute path, so no working folder is passed. The file exists, and
    // the fake host refuses it by its name.
    f.args({"file://" + (folder / "broken.norv").string()});
    ASSERT_TRUE(brund::test::wait_until([&] { return f.session.last_error().has_value(); }));
    EXPECT_EQ(*f.session.last_error(), "Could not import Norv meeting: not a package");
    std::lock_guard lock(f.seen->mutex);
    // Both paths arrive in full, and missing.norv never reached the import.
    EXPECT_EQ(f.seen->imported, (std::vector<fs::path>{folder / "recap.norv", folder / "broken.norv"}));
    // Still the one navigation from recap.norv: a failed import shows an error and opens no
    // meeting.
    EXPECT_EQ(f.navigations().size(), 1u);
}

TEST(OpenRequests, ThePanelFlagShowsTheTrayPanelWhereThereIsOne) {
    OpenFixture f;
    f.args({"--panel"});
    // The fixture's host sets no tray callback, so the flag ends in a log line.
    EXPECT_EQ(f.session.log.count("the tray panel: not part of this version"), 1);
    std::atomic<int> shown{0};
    // A copy of the host with the tray callback added. It goes into new services over the same
    // state, and its main window callback still counts into the same seen.
    AppServicesHost host = f.handle.services->host;
    host.show_tray_panel = [&] { ++shown; };
    AppHandle with_tray{f.session.app.state, std::make_shared<AppServices>(std::move(host))};
    with_tray.services->background_started = true;
    const std::vector<std::string> args = {"norv", "--panel"};
    handle_cli_args(with_tray, args, std::nullopt);
    EXPECT_EQ(shown.load(), 1);
    // Covers both calls: the flag does not fall back to the main window, with or without a tray.
    EXPECT_EQ(f.seen->main_window.load(), 0);
}

TEST(OpenRequests, TextThatIsNoLinkIsIgnored) {
    OpenFixture f;
    // Near misses on purpose: a file without the package extension, a package name under a foreign
    // scheme, the valid new-task link with an added query, an unknown norv link and an empty
    // argument.
    f.args({"notes.txt", "sftp://host/x.norv", "norv://tasks/new?x=1", "norv://settings", ""});
    EXPECT_TRUE(f.navigations().empty());
    EXPECT_EQ(f.seen->main_window.load(), 0);
}

TEST(OpenRequests, TheRecordingToggleStartsStopsAndLeavesAStopAlone) {
    OpenFixture f;
    f.args({"--toggle-recording"});
    // Starting runs in the background, so the test waits first for the session to fill its slot
    // and then for the state to reach Recording. A toggle sent earlier would not meet a running
    // recording.
    ASSERT_TRUE(brund::test::wait_until([&] { return f.session.slot_filled(); }));
    ASSERT_TRUE(
        brund::test::wait_until([&] { return f.session.recording_state() == RecordingState::Recording; }));
    EXPECT_EQ(f.session.starter.request_count(), 1u);

    f.args({"--toggle-recording"});
    // The second toggle is a stop: the recording is handed on once, and then the state returns to
    // Idle.
    ASSERT_TRUE(brund::test::wait_until([&] { return f.session.handed_count() == 1; }));
    ASSERT_TRUE(brund::test::wait_until([&] { return f.session.recording_state() == RecordingState::Idle; }));

    // While a stop is still under way, the toggle does nothing.
    f.session.app.state->lock_status()->recording.state = RecordingState::Stopping;
    // Taken before the toggle, so an unchanged value together with the same request count shows
    // that no new recording was begun.
    const auto generation = f.session.state().recording_generation.load();
    toggle_meeting_recording(f.session.app.state);
    EXPECT_EQ(f.session.starter.request_count(), 1u);
    EXPECT_EQ(f.session.state().recording_generation.load(), generation);
    // Stopping was set by hand with no real stop behind it, so the test itself puts the state back
    // before the fixture is torn down.
    f.session.app.state->lock_status()->recording.state = RecordingState::Idle;
}

}  // namespace
}  // namespace norv
