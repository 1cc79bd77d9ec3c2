// The norv program itself on a desktop of the test's own (Xvfb and a
// private session bus): the onboarding or the main window opens, a second
// start hands its command line to the running one and ends, a recording
// killed mid-way is a meeting at the next start, a termination signal quits
// it cleanly, and a start-up failure reaches the start-failure handling.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "brund-json/json.h"
#include "brund-support/spawn.h"
#include "brund-test/desktop_session.h"
#include "brund-test/temp_dir.h"
#include "brund-test/wait.h"
#include "norv-app/shell/window_profiles.h"
#include "norv-app/state/app_state.h"
#include "norv-storage/open.h"
#include "pulse_daemon.h"

// Last: Xlib defines macros (None, Status, Bool) that other headers use as names.
#include <X11/Xlib.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Starting norv under the sanitizers on a busy machine takes a while.
constexpr auto start_limit = 90s;

struct WindowSeen {
    unsigned long id = 0;
    int width = 0;
    int height = 0;
};

// What the X server holds: the viewable window titled `title` (its
// _NET_WM_NAME), searched through the whole tree.
class XServer {
public:
    XServer() : display_(XOpenDisplay(nullptr)) {
        if (!display_) throw std::runtime_error("cannot open the test display");
        // norv makes and destroys windows while the tree is read: a window
        // gone between the query and the read is no error of the test
        // (Xlib's own handler would end the process).
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    ~XServer() { XCloseDisplay(display_); }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    std::optional<WindowSeen> viewable_window(const std::string& title) {
        return search(DefaultRootWindow(display_), title);
    }

    // What a window manager's close button sends.
    void ask_to_close(unsigned long window) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display_, window, False, NoEventMask, &event);
        XFlush(display_);
    }

private:
    std::optional<std::string> name_of(::Window window) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        const Atom name = XInternAtom(display_, "_NET_WM_NAME", False);
        const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
        if (XGetWindowProperty(display_, window, name, 0, 1024, False, utf8, &type, &format, &count, &after,
                               &data) != Success ||
            !data) {
            return std::nullopt;
        }
        std::string text(reinterpret_cast<const char*>(data), count);
        XFree(data);
        return text;
    }

    std::optional<WindowSeen> search(::Window window, const std::string& title) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display_, window, &attributes) && attributes.map_state == IsViewable &&
            name_of(window) == title) {
            return WindowSeen{window, attributes.width, attributes.height};
        }
        ::Window root = 0;
        ::Window parent = 0;
        ::Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display_, window, &root, &parent, &children, &count)) return std::nullopt;
        std::optional<WindowSeen> found;
        for (unsigned int i = 0; i < count && !found; ++i) found = search(children[i], title);
        if (children) XFree(children);
        return found;
    }

    Display* display_;
};

class NorvOnTheDesktop : public ::testing::Test {
protected:
    fs::path data() const { return home_ / "data"; }
    fs::path log_file() const { return data() / "logs" / "norv.log"; }

    // A user who has been through onboarding: norv starts with its main window.
    void onboarded(std::string_view more = "") const {
        fs::create_directories(home_ / "config");
        std::ofstream(home_ / "config" / "settings.json")
            << "{\"hasCompletedOnboarding\": true" << more << "}";
    }

    std::vector<std::string> environment() const {
        std::vector<std::string> variables = {
            "PATH=/usr/bin:/bin",
            "HOME=" + (home_ / "home").string(),
            "XDG_DATA_HOME=" + (home_ / "xdg-data").string(),
            "XDG_CONFIG_HOME=" + (home_ / "xdg-config").string(),
            "XDG_RUNTIME_DIR=" + runtime_.string(),
            "NORV_DATA_DIR=" + data().string(),
            "NORV_CONFIG_DIR=" + (home_ / "config").string(),
            "BRUND_CONTAINER_DIR=" + (home_ / "container").string(),
            "NORV_SECRET_STORE=memory",
            "BRUND_HERMETIC=1",
            std::string("DISPLAY=") + std::getenv("DISPLAY"),
            "GDK_BACKEND=x11",
            "DBUS_SESSION_BUS_ADDRESS=" + session_.bus.address(),
        };
        variables.insert(variables.end(), extra_environment_.begin(), extra_environment_.end());
        if (const char* value = std::getenv("ASAN_OPTIONS"))
            variables.push_back(std::string("ASAN_OPTIONS=") + value);
        // In a sanitizer build: the shell tests' suppression of the type
        // check JavaScriptCore's shared pointers fail in this program's copy
        // of the release code; without it a started norv may end at any
        // collection of the page's objects.
        const char* ubsan = std::getenv("UBSAN_OPTIONS");
        variables.push_back(std::string("UBSAN_OPTIONS=") + (ubsan ? ubsan : "print_stacktrace=1") +
                            ":suppressions=" + NORV_UBSAN_SUPPRESSIONS);
        variables.push_back("LSAN_OPTIONS=fast_unwind_on_malloc=0:suppressions=" +
                            leak_suppressions_.string());
        return variables;
    }

    // In a sanitizer build: what GTK allocates once for the process's life
    // (its accessibility bridge without an accessibility bus among them) is
    // not norv's leak. Found only by the slow unwinder: the libraries have no
    // frame pointers.
    fs::path write_leak_suppressions() const {
        const fs::path file = folder_ / "leak-suppressions.txt";
        std::ofstream(file) << "leak:libatk-bridge-2.0.so\n"
                               "leak:libgtk-3.so\n"
                               "leak:libgdk-3.so\n"
                               "leak:libfontconfig.so\n";
        return file;
    }

    brund::Child start(std::vector<std::string> arguments, const fs::path& folder = {},
                       brund::Stdio error_output = brund::Stdio::inherit(), std::string display = {},
                       std::string program = NORV_PROGRAM, brund::Stdio output = brund::Stdio::null()) {
        brund::SpawnOptions options;
        options.program = std::move(program);
        options.arguments = std::move(arguments);
        options.environment = environment();
        if (!display.empty()) {
            for (auto& variable : options.environment) {
                if (variable.starts_with("DISPLAY=")) variable = "DISPLAY=" + display;
            }
        }
        options.working_folder = folder;
        options.output = output;
        options.error_output = error_output;
        options.death_signal = SIGKILL;
        auto child = brund::spawn(options);
        if (!child) throw std::runtime_error(child.error().message());
        return std::move(*child);
    }

    std::string log_text() const {
        std::ifstream in(log_file());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    bool log_holds(const std::string& line) {
        return brund::test::wait_until([&] { return log_text().find(line) != std::string::npos; },
                                       start_limit);
    }

    // Runs norv to its end; how it ended and what it wrote on standard error.
    std::pair<brund::ExitStatus, std::string> run_to_end(std::vector<std::string> arguments,
                                                         std::string display = {}) {
        brund::Child norv = start(std::move(arguments), {}, brund::Stdio::pipe(), std::move(display));
        std::string errors;
        char buffer[4096];
        for (ssize_t n = 0; (n = ::read(norv.error_output().get(), buffer, sizeof buffer)) > 0;) {
            errors.append(buffer, static_cast<std::size_t>(n));
        }
        auto ended = norv.wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(start_limit));
        if (!ended || !*ended) {
            (void)norv.kill(SIGKILL);
            (void)norv.wait();
            ADD_FAILURE() << "norv did not end";
            return {brund::ExitStatus::exited_with(-1), errors};
        }
        return {**ended, errors};
    }

    // Ends the running norv as a kill would, and gives how it ended.
    brund::ExitStatus terminate(brund::Child& norv) {
        EXPECT_TRUE(norv.kill(SIGTERM).has_value());
        auto ended = norv.wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(start_limit));
        if (!ended || !*ended) {
            (void)norv.kill(SIGKILL);
            (void)norv.wait();
            ADD_FAILURE() << "norv did not end after SIGTERM";
            return brund::ExitStatus::exited_with(-1);
        }
        return **ended;
    }

    brund::test::TempDir folder_;
    std::vector<std::string> extra_environment_;
    fs::path home_ = folder_ / "home";
    fs::path runtime_ = [this] {
        fs::create_directories(folder_ / "runtime");
        fs::permissions(folder_ / "runtime", fs::perms::owner_all);
        return folder_ / "runtime";
    }();
    fs::path leak_suppressions_ = write_leak_suppressions();
    brund::test::DesktopSession session_{folder_ / "desktop"};
    XServer x_;
};

TEST_F(NorvOnTheDesktop, opens_the_main_window_at_its_size_and_quits_on_sigterm) {
    const norv::WindowProfile main = norv::main_window_profile();
    onboarded();
    brund::Child norv = start({});
    std::optional<WindowSeen> seen;
    ASSERT_TRUE(brund::test::wait_until([&] { return (seen = x_.viewable_window(main.title)).has_value(); },
                                        start_limit))
        << "no window titled " << main.title;
    EXPECT_EQ(seen->width, main.size.width);
    EXPECT_EQ(seen->height, main.size.height);
    const brund::ExitStatus ended = terminate(norv);
    EXPECT_EQ(ended, brund::ExitStatus::exited_with(0));
    EXPECT_NE(log_text().find("quit: received SIGTERM"), std::string::npos);
}

TEST_F(NorvOnTheDesktop, closing_the_main_window_hides_it_and_norv_runs_on_with_the_hint_noted) {
    const norv::WindowProfile main = norv::main_window_profile();
    onboarded();
    brund::Child norv = start({});
    std::optional<WindowSeen> seen;
    ASSERT_TRUE(brund::test::wait_until([&] { return (seen = x_.viewable_window(main.title)).has_value(); },
                                        start_limit));
    const fs::path settings = home_ / "config" / "settings.json";
    auto hint_noted = [&] {
        std::ifstream in(settings);
        std::stringstream text;
        text << in.rdbuf();
        return text.str().find("\"closeHintShown\": true") != std::string::npos;
    };
    EXPECT_FALSE(hint_noted());

    x_.ask_to_close(seen->id);
    EXPECT_TRUE(
        brund::test::wait_until([&] { return !x_.viewable_window(main.title).has_value(); }, start_limit));
    EXPECT_TRUE(brund::test::wait_until(hint_noted, start_limit)) << "settings.json does not note the hint";
    auto still = norv.try_wait();
    ASSERT_TRUE(still.has_value());
    EXPECT_FALSE(still->has_value()) << "norv ended when its main window was closed";
    EXPECT_EQ(terminate(norv), brund::ExitStatus::exited_with(0));
}

// Before onboarding only the onboarding window opens, and the background
// services wait for it: a recording flag is not acted on.
TEST_F(NorvOnTheDesktop, a_first_start_opens_only_the_onboarding_window) {
    const norv::WindowProfile onboarding = norv::onboarding_window_profile();
    brund::Child norv = start({"--toggle-recording"});
    std::optional<WindowSeen> seen;
    ASSERT_TRUE(brund::test::wait_until(
        [&] { return (seen = x_.viewable_window(onboarding.title)).has_value(); }, start_limit))
        << "no window titled " << onboarding.title << "\n"
        << log_text();
    EXPECT_EQ(seen->width, onboarding.size.width);
    EXPECT_FALSE(x_.viewable_window(norv::main_window_profile().title).has_value());
    EXPECT_TRUE(log_holds("--toggle-recording ignored — norv is still starting up / onboarding"));
    EXPECT_EQ(log_text().find("webhook retries"), std::string::npos) << "the background services started";
    EXPECT_EQ(terminate(norv), brund::ExitStatus::exited_with(0));
}

TEST_F(NorvOnTheDesktop, a_second_start_hands_its_command_line_to_the_first_and_ends) {
    const norv::WindowProfile main = norv::main_window_profile();
    onboarded();
    // The first keeps its main window closed, so only the hand-over can open it.
    brund::Child first = start({"--background"});
    session_.bus.wait_for_owner(norv::app_identifier_for(norv::RunVariant::Normal).c_str());
    ASSERT_TRUE(log_holds("tray icon: not part of this version")) << log_text();
    EXPECT_FALSE(x_.viewable_window(main.title).has_value());

    const fs::path elsewhere = folder_ / "elsewhere";
    fs::create_directories(elsewhere);
    brund::Child second = start({"norv://tasks/new"}, elsewhere);
    auto second_ended = second.wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(start_limit));
    ASSERT_TRUE(second_ended && *second_ended) << "the second start did not end";
    EXPECT_EQ(**second_ended, brund::ExitStatus::exited_with(0));

    EXPECT_TRUE(log_holds("a second start was handed over: 2 arguments, working folder " +
                          fs::canonical(elsewhere).string()))
        << log_text();
    EXPECT_TRUE(
        brund::test::wait_until([&] { return x_.viewable_window(main.title).has_value(); }, start_limit));
    auto still = first.try_wait();
    ASSERT_TRUE(still.has_value());
    EXPECT_FALSE(still->has_value()) << "the first norv ended";
    EXPECT_EQ(terminate(first), brund::ExitStatus::exited_with(0));
}

// The recording folders under the data folder that hold a journal.
std::vector<fs::path> journaled_recordings(const fs::path& recordings) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(recordings, ec)) {
        if (fs::exists(entry.path() / "recording.json")) found.push_back(entry.path());
    }
    return found;
}

// What the meeting database holds for a recording folder: its status, or
// none when no meeting has it.
std::optional<std::string> meeting_status_for(const fs::path& database, const fs::path& folder) {
    sqlite3* connection = nullptr;
    if (sqlite3_open_v2(database.c_str(), &connection, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(connection);
        return std::nullopt;
    }
    std::optional<std::string> status;
    sqlite3_stmt* statement = nullptr;
    // Stored paths may be absolute or relative to the recordings folder.
    if (sqlite3_prepare_v2(connection, "SELECT status, recording_path FROM meetings", -1, &statement,
                           nullptr) == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW) {
            const auto* path = reinterpret_cast<const char*>(sqlite3_column_text(statement, 1));
            if (path && fs::path(path).filename() == folder.filename()) {
                status = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
            }
        }
    }
    sqlite3_finalize(statement);
    sqlite3_close(connection);
    return status;
}

// Killed in the middle of a recording that a second start began, norv finds
// the recording at its next start and registers it as a meeting once.
TEST_F(NorvOnTheDesktop, a_recording_killed_mid_way_becomes_a_meeting_at_the_next_start) {
    auto pulse = norv::test::PulseDaemon::start();
    ASSERT_TRUE(pulse) << pulse.error();
    extra_environment_.push_back("PULSE_SERVER=" + (*pulse)->server());
    // A cloud engine and no speaker separation or voice filter: no model to
    // download; without a key the processing fails, after the registration.
    onboarded(R"(, "transcriptionEngine": "openAI", "enableDiarization": false, )"
              R"("enableVoiceActivityFilter": false)");
    brund::Child first = start({"--background"});
    session_.bus.wait_for_owner(norv::app_identifier_for(norv::RunVariant::Normal).c_str());
    ASSERT_TRUE(log_holds("tray icon: not part of this version")) << log_text();
    brund::Child toggle = start({"--toggle-recording"});
    auto toggled = toggle.wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(start_limit));
    ASSERT_TRUE(toggled && *toggled);
    EXPECT_EQ(**toggled, brund::ExitStatus::exited_with(0));

    const fs::path recordings = data() / "recordings";
    std::vector<fs::path> folders;
    const std::vector<std::int16_t> tone(1600, 3000);  // 100 ms
    ASSERT_TRUE(brund::test::wait_until(
        [&] {
            (void)(*pulse)->write_microphone(tone);
            folders = journaled_recordings(recordings);
            if (folders.size() != 1) return false;
            std::error_code ec;
            return fs::file_size(folders[0] / "me.wav", ec) > 16000 && !ec;
        },
        start_limit))
        << "no recording with audio began\n"
        << log_text();
    ASSERT_TRUE(first.kill(SIGKILL).has_value());
    (void)first.wait();
    ASSERT_FALSE(meeting_status_for(data() / "norv.sqlite", folders[0]).has_value());

    brund::Child again = start({"--background"});
    session_.bus.wait_for_owner(norv::app_identifier_for(norv::RunVariant::Normal).c_str());
    EXPECT_TRUE(log_holds("Found 1 orphaned recording(s) — attempting recovery")) << log_text();
    std::optional<std::string> status;
    EXPECT_TRUE(brund::test::wait_until(
        [&] { return (status = meeting_status_for(data() / "norv.sqlite", folders[0])).has_value(); },
        start_limit))
        << "the recovered recording was not registered\n"
        << log_text();
    EXPECT_EQ(log_text().find("model download started"), std::string::npos) << "the test reached for a model";
    EXPECT_EQ(terminate(again), brund::ExitStatus::exited_with(0));
}

// The program library's start with pages and a handler of its own: the
// main window's page gets the snapshot sent at start, and its call reaches
// the given handler, past the main window's permissions.
TEST_F(NorvOnTheDesktop,
       the_main_windows_page_gets_the_start_snapshot_and_its_call_reaches_the_given_handler) {
    onboarded();
    brund::Child probe = start({}, {}, brund::Stdio::inherit(), {}, NORV_PAGE_PROBE, brund::Stdio::pipe());
    const std::string line = brund::test::read_line(
        probe.output().get(), std::chrono::duration_cast<std::chrono::milliseconds>(start_limit));
    EXPECT_EQ(line, std::string("main get_snapshot {\"appVersion\":\"") + NORV_VERSION + "\"}");
    EXPECT_EQ(terminate(probe), brund::ExitStatus::exited_with(0));
}

// The program's own dispatcher answers a real page's calls: values resolve
// the page's promise, a command's errors reject it with their text, and a
// name the program does not know is refused.
TEST_F(NorvOnTheDesktop, a_pages_calls_are_answered_by_the_programs_dispatcher) {
    onboarded();
    brund::Child probe = start({}, {}, brund::Stdio::inherit(), {}, NORV_COMMAND_PROBE, brund::Stdio::pipe());
    const std::string prefix = "main get_snapshot ";
    std::string line;
    const auto until = std::chrono::steady_clock::now() + start_limit;
    while (line.rfind(prefix + "{\"report\"", 0) != 0 && std::chrono::steady_clock::now() < until) {
        line = brund::test::read_line(
            probe.output().get(),
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()));
        if (line.empty()) break;
    }
    auto report = brund::json::parse(line.substr(std::min(line.size(), prefix.size())));
    ASSERT_TRUE(report) << line;
    const auto& calls = (*report)["report"];
    ASSERT_EQ(calls.size(), 6u) << line;
    EXPECT_EQ(calls[0]["value"],
              brund::json::parse(R"({"supported":false,"available":false,)"
                                 R"("microphone":"notDetermined","camera":"notDetermined",)"
                                 R"("accessibility":false})")
                  .value());
    EXPECT_EQ(calls[1]["value"], false);
    EXPECT_EQ(calls[2]["error"],
              "invalid args `meetingId` for command `get_meeting_detail`: command get_meeting_detail missing "
              "required key meetingId");
    EXPECT_EQ(calls[3]["error"], "This meeting no longer exists.");
    ASSERT_TRUE(calls[4]["error"].is_string()) << line;
    EXPECT_EQ(calls[4]["error"].get<std::string>().rfind(
                  "invalid args `meetingId` for command `rename_meeting`: invalid type:", 0),
              0u)
        << line;
    EXPECT_EQ(calls[5]["error"], "Command Get_snapshot not found");
    EXPECT_EQ(terminate(probe), brund::ExitStatus::exited_with(0));
}

// The database's own error must reach the start-failure handling: a
// database a newer norv wrote gets its own text, not the generic one.
TEST_F(NorvOnTheDesktop, a_database_of_a_newer_version_ends_the_start_with_its_own_text) {
    fs::create_directories(data());
    const fs::path database = data() / "norv.sqlite";
    {
        auto made = norv::open_database_with_backups(database.string());
        ASSERT_TRUE(made.has_value()) << made.error().message();
    }
    ASSERT_TRUE(norv::wait_for_integrity_checks(60s));
    sqlite3* connection = nullptr;
    ASSERT_EQ(sqlite3_open(database.c_str(), &connection), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(connection, "INSERT INTO grdb_migrations VALUES ('v99_from_the_future')", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(connection);

    const auto [status, errors] = run_to_end({});
    EXPECT_EQ(status, brund::ExitStatus::exited_with(1));
    EXPECT_NE(
        errors.find("norv: norv could not start\nYour norv data was last opened by a newer version of norv."),
        std::string::npos)
        << errors;
}

// A display that is named but cannot be opened is no graphical session either.
TEST_F(NorvOnTheDesktop, a_display_that_cannot_be_opened_ends_the_start_with_the_one_line) {
    const auto [status, errors] = run_to_end({}, ":4095");
    EXPECT_EQ(status, brund::ExitStatus::exited_with(1));
    EXPECT_NE(
        errors.find("norv: norv needs a graphical session (X11 or Wayland) and found none. Not started.\n"),
        std::string::npos)
        << errors;
    EXPECT_NE(log_text().find("no graphical session: the display :4095 could not be opened"),
              std::string::npos)
        << log_text();
}

}  // namespace
