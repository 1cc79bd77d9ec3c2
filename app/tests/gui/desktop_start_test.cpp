// The norv program itself on a desktop of the test's own (Xvfb and a
// private session bus): the onboarding or the main window opens, a second
// start hands its command line to the running one and ends, a link opened
// twice at once is handled once, a termination signal quits it cleanly, and
// a start-up failure reaches the start-failure handling. Killed in the
// middle of a recording or of processing and started again, norv recovers
// the recording and processes it, and resumes only what its quit
// interrupted, with the spoken test model and a summary stand-in.
#include <gtest/gtest.h>
#include <poll.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "brund-ai/local_connection.h"
#include "brund-ai/local_model_store.h"
#include "brund-ai/runtime_install.h"
#include "brund-graph/action_worker.h"
#include "brund-graph/actions.h"
#include "brund-graph/reader.h"
#include "brund-graph/store.h"
#include "brund-json/json.h"
#include "brund-support/lock_file.h"
#include "brund-support/spawn.h"
#include "brund-test/desktop_session.h"
#include "brund-test/loopback_http_server.h"
#include "brund-test/scripted_http_server.h"
#include "brund-test/temp_dir.h"
#include "brund-test/wait.h"
#include "drive_probe/page_driver.h"
#include "norv-app/shell/window_profiles.h"
#include "norv-app/state/app_state.h"
#include "norv-asr/model_catalog.h"
#include "norv-storage/open.h"
#include "pulse_daemon.h"
#include "spoken_sentences.h"
#include "stand_in_runtime.h"

// Last: Xlib defines macros (None, Status, Bool) that other headers use as names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Starting norv under the sanitizers on a busy machine takes a while.
constexpr auto start_limit = 90s;
// Loading the speech model and transcribing under the sanitizers take
// longer still (half a minute on an idle machine).
constexpr auto processing_limit = 300s;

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

    // The top left corner of a window on the screen.
    std::pair<int, int> origin(unsigned long window) {
        int x = 0;
        int y = 0;
        ::Window child = 0;
        XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
        return {x, y};
    }

    // The user's mouse: moved to (x, y) on the screen; its first button
    // pressed or let go.
    void move_pointer(int x, int y) {
        XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
        XSync(display_, False);
    }
    void primary_button(bool down) {
        XTestFakeButtonEvent(display_, 1, down ? True : False, CurrentTime);
        XSync(display_, False);
    }

    // The user's keys: pressed in order, let go in reverse order.
    void chord(std::initializer_list<KeySym> keys) {
        for (KeySym key : keys)
            XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, key), True, CurrentTime);
        for (auto key = std::rbegin(keys); key != std::rend(keys); ++key)
            XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, *key), False, CurrentTime);
        XSync(display_, False);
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

void place_speech_models(const fs::path& data);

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
            std::string("DISPLAY=") + std::getenv("DISPLAY"),
            "GDK_BACKEND=x11",
            "DBUS_SESSION_BUS_ADDRESS=" + session_.bus.address(),
        };
        if (hermetic_) variables.push_back("BRUND_HERMETIC=1");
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
                       std::string program = NORV_PROGRAM, brund::Stdio output = brund::Stdio::null(),
                       brund::Stdio input = brund::Stdio::null()) {
        brund::SpawnOptions options;
        options.input = input;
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
    // Off only where the test itself keeps the run from every download it
    // does not serve.
    bool hermetic_ = true;

    // A private sound server the program started next records from, and
    // the spoken test models in its data folder.
    void start_sound_server() {
        auto started = norv::test::PulseDaemon::start();
        ASSERT_TRUE(started) << started.error();
        pulse_ = std::move(*started);
        extra_environment_.push_back("PULSE_SERVER=" + pulse_->server());
        place_speech_models(data());
    }
    std::unique_ptr<norv::test::PulseDaemon> pulse_;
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
TEST_F(NorvOnTheDesktop, on_x11_the_panel_shortcut_opens_and_closes_the_tray_panel) {
    // A probe build applies shortcuts only when opted in; the program is none, but a test
    // build must not skip the grab unseen.
    extra_environment_.push_back("NORV_PROBE_OPT_IN=shortcuts");
    onboarded(R"(, "panelShortcut": "Ctrl+Alt+P")");
    // No main window: the only window titled norv is the tray panel.
    brund::Child norv = start({"--background"});
    ASSERT_TRUE(log_holds("panel shortcut: Active via Plugin")) << log_text();
    EXPECT_FALSE(x_.viewable_window("norv"));
    x_.chord({XK_Control_L, XK_Alt_L, XK_p});
    EXPECT_TRUE(brund::test::wait_until([&] { return x_.viewable_window("norv").has_value(); }, start_limit))
        << log_text();
    EXPECT_TRUE(log_holds("panel shortcut pressed"));
    x_.chord({XK_Control_L, XK_Alt_L, XK_p});
    EXPECT_TRUE(brund::test::wait_until([&] { return !x_.viewable_window("norv").has_value(); }, start_limit))
        << log_text();
    EXPECT_EQ(terminate(norv), brund::ExitStatus::exited_with(0));
}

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
    EXPECT_EQ(log_text().find("the phone companion"), std::string::npos) << "the background services started";
    EXPECT_EQ(terminate(norv), brund::ExitStatus::exited_with(0));
}

TEST_F(NorvOnTheDesktop, a_second_start_hands_its_command_line_to_the_first_and_ends) {
    const norv::WindowProfile main = norv::main_window_profile();
    onboarded();
    // The first keeps its main window closed, so only the hand-over can open it.
    brund::Child first = start({"--background"});
    session_.bus.wait_for_owner(norv::app_identifier_for(norv::RunVariant::Normal).c_str());
    ASSERT_TRUE(log_holds("tray backend: AppIndicator")) << log_text();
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

// What the meeting database holds of the meeting of a recording folder.
struct StoredMeeting {
    std::int64_t id = 0;
    std::string status;
    std::optional<std::string> processing_error;
    int segments = 0;
    std::string transcript{};  // the segments' texts in time order
    std::optional<std::string> summary{};
};

std::optional<std::string> column_text(sqlite3_stmt* statement, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    if (!text) return std::nullopt;
    return std::string(text);
}

// The meeting of `folder`, or none when no meeting has it (or the database
// cannot be read yet).
std::optional<StoredMeeting> meeting_for(const fs::path& database, const fs::path& folder) {
    sqlite3* connection = nullptr;
    if (sqlite3_open_v2(database.c_str(), &connection, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(connection);
        return std::nullopt;
    }
    sqlite3_busy_timeout(connection, 5000);
    std::optional<StoredMeeting> found;
    sqlite3_stmt* statement = nullptr;
    // Stored paths may be absolute or relative to the recordings folder.
    if (sqlite3_prepare_v2(connection, "SELECT id, status, processing_error, recording_path FROM meetings",
                           -1, &statement, nullptr) == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW) {
            const auto path = column_text(statement, 3);
            if (path && fs::path(*path).filename() == folder.filename()) {
                found = StoredMeeting{};
                found->id = sqlite3_column_int64(statement, 0);
                found->status = column_text(statement, 1).value_or("");
                found->processing_error = column_text(statement, 2);
            }
        }
    }
    sqlite3_finalize(statement);
    if (found) {
        if (sqlite3_prepare_v2(connection,
                               "SELECT text FROM transcript_segments WHERE meeting_id = ? ORDER BY start_ms",
                               -1, &statement, nullptr) == SQLITE_OK) {
            sqlite3_bind_int64(statement, 1, found->id);
            while (sqlite3_step(statement) == SQLITE_ROW) {
                ++found->segments;
                found->transcript += column_text(statement, 0).value_or("") + " ";
            }
        }
        sqlite3_finalize(statement);
        if (sqlite3_prepare_v2(connection,
                               "SELECT markdown FROM summaries WHERE meeting_id = ? ORDER BY id DESC LIMIT 1",
                               -1, &statement, nullptr) == SQLITE_OK) {
            sqlite3_bind_int64(statement, 1, found->id);
            if (sqlite3_step(statement) == SQLITE_ROW) found->summary = column_text(statement, 0);
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(connection);
    return found;
}

// The spoken test model and the voice detector where the program's own
// download leaves them, so it transcribes with them and fetches nothing.
void place_speech_models(const fs::path& data) {
    const norv::ModelFolders folders(data / "models");
    const fs::path parakeet = folders.model_dir_path(norv::ModelId::ParakeetTdtV3);
    fs::create_directories(parakeet);
    for (const auto& entry : fs::directory_iterator(NORV_TEST_SPOKEN_MODEL_DIR)) {
        fs::create_symlink(entry.path(), parakeet / entry.path().filename());
    }
    const fs::path vad = folders.model_file_path(norv::ModelId::SileroVad, "silero_vad.onnx");
    fs::create_directories(vad.parent_path());
    fs::create_symlink(NORV_TEST_SILERO_VAD_MODEL, vad);
}

// Settings for a run that records and processes with the spoken test model
// and summarises with the test's Ollama stand-in at `ollama`: no speaker
// separation and no clean-up of the microphone track in place, so the
// recorded file stays as it was written.
std::string processing_settings(const std::string& ollama) {
    return R"(, "transcriptionEngine": "parakeet", "enableDiarization": false, )"
           R"("enableVoiceActivityFilter": false, "enableEchoCancellation": false, )"
           R"("enableNoiseSuppression": false, "backend": "local", "ollamaModel": "qwen3.5:9b", )"
           R"("ollamaBaseUrl": ")" +
           ollama + "\"";
}

constexpr const char* summary_payload =
    R"({"summary_markdown":"## Summary\nThe numbers in the table are checked again.","action_items":[]})";

// A loopback stand-in of an Ollama server: the installed models, the
// summary, speaker names and a title. While held, a summary request waits
// in the server until the test releases it, as a slow model would.
class OllamaStandIn {
public:
    OllamaStandIn()
        : server_(std::make_unique<brund::test::ScriptedHttpServer>(
              [this](const brund::test::ScriptedHttpServer::Received& request) { return answer(request); })) {
    }
    ~OllamaStandIn() {
        release();
        server_.reset();
    }
    OllamaStandIn(const OllamaStandIn&) = delete;
    OllamaStandIn& operator=(const OllamaStandIn&) = delete;

    std::string origin() const { return server_->origin(); }
    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        released_.notify_all();
    }
    // Summary requests received, the held one among them.
    int summary_requests() const { return summaries_.load(); }

private:
    static std::string chat(std::string_view content) {
        return brund::json::dump(brund::json::Value{
            {"message", brund::json::Value{{"role", "assistant"}, {"content", std::string(content)}}},
            {"done", true}});
    }

    brund::test::ScriptedHttpServer::Answer answer(const brund::test::ScriptedHttpServer::Received& request) {
        using Server = brund::test::ScriptedHttpServer;
        if (request.target.ends_with("/api/tags"))
            return Server::reply(200, R"({"models":[{"name":"qwen3.5:9b"}]})");
        if (request.body.find("summary_markdown") != std::string::npos) {
            summaries_.fetch_add(1);
            std::unique_lock lock(mutex_);
            released_.wait(lock, [this] { return !held_; });
            return Server::reply(200, chat(summary_payload));
        }
        if (request.body.find("names") != std::string::npos)
            return Server::reply(200, chat(R"({"names":{}})"));
        return Server::reply(200, chat("Table numbers check"));
    }

    std::mutex mutex_;
    std::condition_variable released_;
    bool held_ = false;  // guarded by mutex_
    std::atomic<int> summaries_{0};
    std::unique_ptr<brund::test::ScriptedHttpServer> server_;
};

// A WAV file's samples, as many as its header counts.
struct TrackOnDisk {
    std::vector<std::int16_t> counted;
};

TrackOnDisk read_track(const fs::path& wav) {
    std::ifstream in(wav, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string text = bytes.str();
    TrackOnDisk track;
    if (text.size() < 44) return track;
    std::uint32_t counted = 0;
    std::memcpy(&counted, text.data() + 40, 4);
    const std::size_t samples = std::min<std::size_t>(counted, text.size() - 44) / 2;
    track.counted.resize(samples);
    if (samples > 0) std::memcpy(track.counted.data(), text.data() + 44, samples * 2);
    return track;
}

// Whether `samples` hold `speech` as one unbroken run.
bool holds_run(const std::vector<std::int16_t>& samples, const std::vector<std::int16_t>& speech) {
    return std::search(samples.begin(), samples.end(), speech.begin(), speech.end()) != samples.end();
}

// The voiced part of a spoken track as the microphone's 16-bit samples.
std::vector<std::int16_t> voiced_pcm(const std::vector<float>& samples) {
    std::vector<std::int16_t> pcm;
    for (float x : samples) pcm.push_back(static_cast<std::int16_t>(std::lround(x * 32767.0F)));
    const auto first = std::find_if(pcm.begin(), pcm.end(), [](std::int16_t x) { return x != 0; });
    const auto last = std::find_if(pcm.rbegin(), pcm.rend(), [](std::int16_t x) { return x != 0; }).base();
    if (first >= last) return {};
    return {first, last};
}

// What the page probe reports: each change of the meeting list or of the
// meeting being processed, and each navigation request, one line each on
// its standard output.
class ProbeReports {
public:
    explicit ProbeReports(int fd) : fd_(fd) {}

    // Reads what has arrived, waiting at most `limit` for more; false once
    // the stream ended.
    bool read_some(std::chrono::milliseconds limit) {
        pollfd ready{fd_, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(limit.count())) <= 0) return true;
        char buffer[4096];
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n <= 0) return false;
        pending_.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t end = 0; (end = pending_.find('\n')) != std::string::npos;
             pending_.erase(0, end + 1)) {
            take(pending_.substr(0, end));
        }
        return true;
    }

    // Waits until `done(latest meeting list)` holds.
    template <class Done>
    bool wait_for(Done&& done, std::chrono::steady_clock::duration limit) {
        return brund::test::wait_until(
            [&] {
                (void)read_some(std::chrono::milliseconds(50));
                return done(meetings_);
            },
            limit);
    }

    // Reads to the end of the stream (the probe has ended).
    void read_to_end() {
        while (read_some(std::chrono::milliseconds(1000))) {
        }
    }

    const brund::json::Value& meetings() const { return meetings_; }
    // The meeting being processed and its stage text, as last reported.
    const brund::json::Value& processing() const { return processing_; }
    // Every meeting list reported, in order.
    const std::vector<brund::json::Value>& history() const { return history_; }
    const std::vector<brund::json::Value>& navigations() const { return navigations_; }

private:
    void take(const std::string& line) {
        constexpr std::string_view head = "main get_snapshot ";
        if (!line.starts_with(head)) return;
        auto arguments = brund::json::parse(std::string_view(line).substr(head.size()));
        if (!arguments || !arguments->is_object()) return;
        if (auto found = arguments->find("meetings"); found != arguments->end()) {
            meetings_ = *found;
            history_.push_back(*found);
        }
        if (auto found = arguments->find("processing"); found != arguments->end()) processing_ = *found;
        if (auto found = arguments->find("navigate"); found != arguments->end())
            navigations_.push_back(*found);
    }

    int fd_;
    std::string pending_;
    brund::json::Value meetings_ = brund::json::Value::array();
    brund::json::Value processing_ = brund::json::Value::object();
    std::vector<brund::json::Value> history_;
    std::vector<brund::json::Value> navigations_;
};

// The reported meeting of a recording folder, or null.
const brund::json::Value* reported_meeting(const brund::json::Value& meetings, const fs::path& folder) {
    for (const auto& meeting : meetings) {
        const auto path = meeting.find("recordingPath");
        if (path != meeting.end() && path->is_string() &&
            fs::path(path->get<std::string>()).filename() == folder.filename()) {
            return &meeting;
        }
    }
    return nullptr;
}

std::string text_of(const brund::json::Value& meeting, const char* key) {
    const auto found = meeting.find(key);
    return found != meeting.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The meeting's status and error in every reported list that shows it, as
// "status" or "status: error".
std::vector<std::string> states_shown(const std::vector<brund::json::Value>& history,
                                      const fs::path& folder) {
    std::vector<std::string> states;
    for (const auto& meetings : history) {
        const auto* shown = reported_meeting(meetings, folder);
        if (!shown) continue;
        std::string state = text_of(*shown, "status");
        if (const std::string error = text_of(*shown, "processingError"); !error.empty())
            state += ": " + error;
        states.push_back(std::move(state));
    }
    return states;
}

std::string joined(const std::vector<std::string>& texts) {
    std::string all;
    for (const auto& text : texts) all += text + "\n";
    return all;
}

constexpr const char* ended_text = "norv ended while this meeting was being processed. Retry to continue.";
constexpr const char* quit_text =
    "norv quit while this meeting was being processed. Processing continues on the next start.";
const std::vector<std::string> spoken = {"please check the numbers in the table again",
                                         "our sales grew seven percent last month"};

// The whole program killed and started again, with a private sound server,
// the spoken test model and the Ollama stand-in; its state read through the
// page probe (the program with a page that reports it).
class NorvKilledAndRestarted : public NorvOnTheDesktop {
protected:
    void SetUp() override {
        start_sound_server();
        if (HasFatalFailure()) return;
        onboarded(processing_settings(ollama_.origin()));
    }

    fs::path database() const { return data() / "norv.sqlite"; }

    // The program with the probe page and its main window.
    brund::Child start_probed() {
        return start({}, {}, brund::Stdio::inherit(), {}, NORV_PAGE_PROBE, brund::Stdio::pipe());
    }
    // Waits until the running norv has started its services.
    void wait_until_started(std::size_t starts) {
        session_.bus.wait_for_owner(norv::app_identifier_for(norv::RunVariant::Normal).c_str());
        ASSERT_TRUE(brund::test::wait_until(
            [&] { return occurrences("tray backend: AppIndicator") >= starts; }, start_limit))
            << log_text();
    }
    std::size_t occurrences(const std::string& line) const {
        const std::string text = log_text();
        std::size_t count = 0;
        for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + line.size()))
            ++count;
        return count;
    }

    // A second start with `--toggle-recording`, which must end with 0.
    void toggle_recording() {
        brund::Child toggle = start({"--toggle-recording"});
        auto toggled = toggle.wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(start_limit));
        ASSERT_TRUE(toggled && *toggled) << "the second start did not end";
        EXPECT_EQ(**toggled, brund::ExitStatus::exited_with(0));
    }

    // After a toggle began the recording: a tone until the recording holds
    // audio, then `sentences` spoken, then silence until the microphone
    // track's header counts every spoken sample. Gives the recording folder.
    fs::path speak_into_recording(const std::vector<std::string>& sentences) {
        const fs::path recordings = data() / "recordings";
        fs::path folder;
        const std::vector<std::int16_t> tone(1600, 3000);  // 100 ms
        const bool began = brund::test::wait_until(
            [&] {
                (void)pulse_->write_microphone(tone);
                const auto folders = journaled_recordings(recordings);
                if (folders.size() != 1) return false;
                folder = folders[0];
                return read_track(folder / "me.wav").counted.size() > 8000;
            },
            start_limit);
        EXPECT_TRUE(began) << "no recording with audio began\n" << log_text();
        if (!began) return {};

        const norv::test::SpokenTrack track =
            norv::test::spoken_sentences(speech_dir_, sentences, "en-us-nyc+f5");
        speech_ = voiced_pcm(track.samples);
        spoken_words_ = track.words;
        EXPECT_FALSE(speech_.empty()) << "espeak-ng spoke nothing";
        if (speech_.empty()) return {};
        EXPECT_TRUE(pulse_->write_microphone(speech_).has_value());
        const std::vector<std::int16_t> silence(1600, 0);
        const bool counted = brund::test::wait_until(
            [&] {
                (void)pulse_->write_microphone(silence);
                return holds_run(read_track(folder / "me.wav").counted, speech_);
            },
            start_limit);
        EXPECT_TRUE(counted) << "the recorded track does not hold what the microphone got";
        return folder;
    }

    brund::test::TempDir speech_dir_;
    OllamaStandIn ollama_;
    std::vector<std::int16_t> speech_;
    std::vector<norv::test::PlacedWord> spoken_words_;
};

// Killed in the middle of a recording that a second start began, norv finds
// the recording at its next start, registers it as a meeting once and
// processes it to the end; what the track's header counted survives whole.
TEST_F(NorvKilledAndRestarted, a_recording_killed_mid_way_becomes_a_meeting_at_the_next_start) {
    brund::Child first = start({"--background"});
    wait_until_started(1);
    toggle_recording();
    const fs::path folder = speak_into_recording(spoken);
    ASSERT_FALSE(folder.empty());
    ASSERT_TRUE(first.kill(SIGKILL).has_value());
    (void)first.wait();
    ASSERT_FALSE(meeting_for(database(), folder).has_value());
    // What the header counted when norv died: the samples up to its last update.
    const TrackOnDisk killed = read_track(folder / "me.wav");
    ASSERT_TRUE(holds_run(killed.counted, speech_));

    brund::Child again = start_probed();
    ProbeReports reports(again.output().get());
    wait_until_started(2);
    EXPECT_TRUE(log_holds("Found 1 orphaned recording(s) — attempting recovery")) << log_text();
    std::optional<StoredMeeting> stored;
    const bool processed = reports.wait_for(
        [&](const brund::json::Value& meetings) {
            const auto* shown = reported_meeting(meetings, folder);
            if (!shown || text_of(*shown, "status") != "ready" || !(*shown)["processingStage"].is_null())
                return false;
            stored = meeting_for(database(), folder);
            return stored && stored->summary && stored->segments > 0;
        },
        processing_limit);
    ASSERT_TRUE(processed) << "the recovered recording was not processed\n" << log_text();
    EXPECT_EQ(reports.meetings().size(), 1u);
    EXPECT_NE(stored->summary->find("checked again"), std::string::npos) << *stored->summary;
    const auto score = norv::test::score_words(spoken_words_, norv::test::text_words(stored->transcript));
    EXPECT_LE(score.error_rate(), norv::test::word_error_bound) << stored->transcript;

    // The recovered track begins with every sample the header counted.
    const TrackOnDisk recovered = read_track(folder / "me.wav");
    ASSERT_GE(recovered.counted.size(), killed.counted.size());
    EXPECT_TRUE(std::equal(killed.counted.begin(), killed.counted.end(), recovered.counted.begin()));
    EXPECT_EQ(log_text().find("model download started"), std::string::npos) << "the test reached for a model";
    EXPECT_EQ(terminate(again), brund::ExitStatus::exited_with(0));
    // Registered, processed, ready: never shown as failed on the way.
    const auto states = states_shown(reports.history(), folder);
    for (const auto& state : states) EXPECT_TRUE(state == "processing" || state == "ready") << joined(states);
}

// A recording is stopped and processed until the summary, which the
// stand-in holds; the test then ends norv. Gives the recording folder.
class NorvKilledWhileProcessing : public NorvKilledAndRestarted {
protected:
    fs::path process_until_the_summary_is_held(ProbeReports& reports) {
        wait_until_started(1);
        ollama_.hold();
        toggle_recording();
        const fs::path folder = speak_into_recording({spoken[0]});
        if (folder.empty()) return {};
        toggle_recording();
        // The microphone sends nothing more: the stop must not wait on it.
        EXPECT_TRUE(brund::test::wait_until(
            [&] { return log_text().find("Recording stopped (") != std::string::npos; }, start_limit))
            << log_text();
        EXPECT_EQ(log_text().find("capture thread did not stop"), std::string::npos);
        EXPECT_TRUE(
            brund::test::wait_until([&] { return ollama_.summary_requests() == 1; }, processing_limit))
            << "no summary was asked for\n"
            << log_text();
        // The list shows it in processing; the status record names it and its stage.
        const bool summarizing = reports.wait_for(
            [&](const brund::json::Value& meetings) {
                const auto* shown = reported_meeting(meetings, folder);
                return shown && text_of(*shown, "status") == "processing" &&
                       reports.processing().value("meetingId", std::int64_t{0}) ==
                           (*shown)["id"].get<std::int64_t>() &&
                       text_of(reports.processing(), "stage") == "Summarizing…";
            },
            start_limit);
        EXPECT_TRUE(summarizing) << "the meeting is not shown as being summarised\n"
                                 << reports.meetings().dump() << "\n"
                                 << reports.processing().dump();
        return folder;
    }
};

// A run SIGKILL ended is not resumed: the next start marks it failed with
// the ended-run text and asks for no summary again.
TEST_F(NorvKilledWhileProcessing, a_run_killed_with_sigkill_is_failed_at_the_next_start_and_not_resumed) {
    brund::Child first = start_probed();
    ProbeReports first_reports(first.output().get());
    const fs::path folder = process_until_the_summary_is_held(first_reports);
    ASSERT_FALSE(folder.empty());
    ASSERT_TRUE(first.kill(SIGKILL).has_value());
    (void)first.wait();
    const auto killed = meeting_for(database(), folder);
    ASSERT_TRUE(killed.has_value());
    EXPECT_EQ(killed->status, "processing");
    ollama_.release();

    brund::Child again = start_probed();
    ProbeReports reports(again.output().get());
    wait_until_started(2);
    const bool failed = reports.wait_for(
        [&](const brund::json::Value& meetings) {
            const auto* shown = reported_meeting(meetings, folder);
            return shown && text_of(*shown, "status") == "failed" &&
                   text_of(*shown, "processingError") == ended_text;
        },
        start_limit);
    EXPECT_TRUE(failed) << reports.meetings().dump();
    EXPECT_EQ(occurrences("1 interrupted meeting(s) marked as failed (retryable)"), 1u) << log_text();
    EXPECT_EQ(terminate(again), brund::ExitStatus::exited_with(0));
    reports.read_to_end();
    // Never shown as anything but failed after the start, and never asked again.
    for (const auto& meetings : reports.history()) {
        if (const auto* shown = reported_meeting(meetings, folder)) {
            EXPECT_EQ(text_of(*shown, "status"), "failed");
        }
    }
    EXPECT_EQ(ollama_.summary_requests(), 1);
    EXPECT_EQ(log_text().find("Resuming processing of meeting"), std::string::npos);
    const auto stored = meeting_for(database(), folder);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->status, "failed");
    EXPECT_EQ(stored->processing_error, std::optional<std::string>(ended_text));
    EXPECT_FALSE(stored->summary.has_value());
}

// A run the quit cut short is marked retryable and resumes once at the next
// start: one more summary request, and the meeting is ready.
TEST_F(NorvKilledWhileProcessing, a_run_the_quit_interrupted_resumes_once_at_the_next_start) {
    brund::Child first = start_probed();
    ProbeReports first_reports(first.output().get());
    const fs::path folder = process_until_the_summary_is_held(first_reports);
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(terminate(first), brund::ExitStatus::exited_with(0));
    const auto quit = meeting_for(database(), folder);
    ASSERT_TRUE(quit.has_value());
    EXPECT_EQ(quit->status, "failed");
    EXPECT_EQ(quit->processing_error, std::optional<std::string>(quit_text));
    ollama_.release();

    brund::Child again = start_probed();
    ProbeReports reports(again.output().get());
    wait_until_started(2);
    std::optional<StoredMeeting> stored;
    const bool ready = reports.wait_for(
        [&](const brund::json::Value& meetings) {
            const auto* shown = reported_meeting(meetings, folder);
            if (!shown || text_of(*shown, "status") != "ready" || !(*shown)["processingStage"].is_null())
                return false;
            stored = meeting_for(database(), folder);
            return stored && stored->summary;
        },
        processing_limit);
    ASSERT_TRUE(ready) << reports.meetings().dump() << "\n" << log_text();
    EXPECT_EQ(ollama_.summary_requests(), 2);
    EXPECT_EQ(occurrences("(interrupted by quit)"), 1u) << log_text();
    EXPECT_EQ(terminate(again), brund::ExitStatus::exited_with(0));
    EXPECT_EQ(ollama_.summary_requests(), 2) << "the run was resumed more than once";
    EXPECT_NE(stored->summary->find("checked again"), std::string::npos);
    // Interrupted, resumed, ready: never failed as an ended run, and ready once it got there.
    reports.read_to_end();
    const auto states = states_shown(reports.history(), folder);
    ASSERT_FALSE(states.empty());
    for (const auto& state : states) {
        EXPECT_TRUE(state == std::string("failed: ") + quit_text || state == "processing" || state == "ready")
            << joined(states);
    }
    EXPECT_EQ(states.back(), "ready") << joined(states);
}

// The same link from two second starts at once opens once.
TEST_F(NorvOnTheDesktop, a_link_opened_twice_at_once_is_handled_once) {
    onboarded();
    extra_environment_.push_back("NORV_LOG=debug");
    brund::Child first = start({}, {}, brund::Stdio::inherit(), {}, NORV_PAGE_PROBE, brund::Stdio::pipe());
    ProbeReports reports(first.output().get());
    session_.bus.wait_for_owner(norv::app_identifier_for(norv::RunVariant::Normal).c_str());
    ASSERT_TRUE(log_holds("tray backend: AppIndicator")) << log_text();

    brund::Child one = start({"norv://tasks/new"});
    brund::Child two = start({"norv://tasks/new"});
    for (brund::Child* second : {&one, &two}) {
        auto ended = second->wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(start_limit));
        ASSERT_TRUE(ended && *ended) << "a second start did not end";
        EXPECT_EQ(**ended, brund::ExitStatus::exited_with(0));
    }
    EXPECT_TRUE(log_holds("open request delivered twice — handled once")) << log_text();
    EXPECT_TRUE(reports.wait_for([&](const brund::json::Value&) { return !reports.navigations().empty(); },
                                 start_limit));
    EXPECT_EQ(terminate(first), brund::ExitStatus::exited_with(0));
    reports.read_to_end();
    ASSERT_EQ(reports.navigations().size(), 1u);
    EXPECT_EQ(reports.navigations()[0].dump(), R"({"view":"newTask"})");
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
    ASSERT_EQ(calls.size(), 10u) << line;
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
    EXPECT_EQ(calls[6]["error"], "Only files in norv's data folder can be opened here.");
    EXPECT_EQ(calls[7]["error"], "Unknown secret: OpenAI");
    EXPECT_EQ(calls[8]["value"],
              brund::json::parse(R"({"audioMeetings":0,"audioBytes":0,"dictations":0})").value());
    EXPECT_EQ(calls[9]["error"], "This meeting no longer exists.");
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

// A request another suite program queued before norv ran is taken up once
// norv has registered its actions; one that waits for the user's answer is
// refused at once in this hermetic run, with no dialog.
TEST_F(NorvOnTheDesktop, queued_suite_actions_run_once_norv_has_started) {
    onboarded();
    const fs::path container = home_ / "container";
    const brund::Env env = brund::Env::for_test();
    std::string task;
    std::string confirmed;
    {
        auto core = brund::graph::CoreStore::open(env, container);
        ASSERT_TRUE(core.has_value()) << core.error().message();
        brund::graph::ActionQueue queue(*core);
        task = queue.enqueue("norv.createTask", R"({"text":"Queued before the start"})").value();
        confirmed = queue.enqueue_confirm("norv.createNote", R"({"text":"Needs an answer"})").value();
    }
    brund::Child norv = start({"--background"});
    auto finished = [&](const std::string& id) {
        auto request = brund::graph::SuiteReader::open(env, container).action_queue_get(id);
        return request && *request &&
               ((*request)->state == brund::graph::ActionState::Done ||
                (*request)->state == brund::graph::ActionState::Failed);
    };
    ASSERT_TRUE(brund::test::wait_until([&] { return finished(task); }, start_limit)) << log_text();
    auto done = brund::graph::SuiteReader::open(env, container).action_queue_get(task).value().value();
    EXPECT_EQ(done.state, brund::graph::ActionState::Done) << done.error_text.value_or("");
    EXPECT_TRUE(done.result_json.value_or("").starts_with(R"({"dialog":"Task added.","taskId":)"))
        << done.result_json.value_or("");
    ASSERT_TRUE(brund::test::wait_until([&] { return finished(confirmed); }, start_limit));
    auto refused =
        brund::graph::SuiteReader::open(env, container).action_queue_get(confirmed).value().value();
    EXPECT_EQ(refused.error_text, std::string(brund::graph::action_refused_text));
    EXPECT_TRUE(log_holds("brund: norv actions registered"));
    EXPECT_EQ(terminate(norv), brund::ExitStatus::exited_with(0));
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

// The steps the tests take on a running drive probe's pages.
using norv::test::click;
using norv::test::PageDriver;
using norv::test::shows;

brund::json::Value click_at(const std::string& selector, const std::string& text = {}) {
    brund::json::Value step{{"op", "click"}, {"selector", selector}};
    if (!text.empty()) step["text"] = text;
    return step;
}
brund::json::Value shows_in(const std::string& selector, const std::string& part) {
    brund::json::Value step = shows({part});
    step["selector"] = selector;
    return step;
}
brund::json::Value type_into(const std::string& selector, const std::string& value) {
    return {{"op", "type"}, {"selector", selector}, {"value", value}};
}
brund::json::Value press(const std::string& key, bool ctrl = false) {
    return {{"op", "key"}, {"key", key}, {"ctrl", ctrl}};
}

// The speakers the database holds for a meeting.
int speaker_count(const fs::path& database, std::int64_t meeting) {
    sqlite3* connection = nullptr;
    int count = -1;
    if (sqlite3_open_v2(database.c_str(), &connection, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(connection, 5000);
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(connection, "SELECT COUNT(*) FROM speakers WHERE meeting_id = ?", -1,
                               &statement, nullptr) == SQLITE_OK) {
            sqlite3_bind_int64(statement, 1, meeting);
            if (sqlite3_step(statement) == SQLITE_ROW) count = sqlite3_column_int(statement, 0);
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(connection);
    return count;
}

// The whole program as a user meets it, its pages driven through the drive
// probe: a private sound server, the spoken test model with the speaker
// models, and the Ollama stand-in for the summary, the title and answers.
class NorvEndToEnd : public NorvOnTheDesktop {
protected:
    void SetUp() override {
        start_sound_server();
        if (HasFatalFailure()) return;
        const norv::ModelFolders folders(data() / "models");
        for (auto [id, from, as] :
             {std::tuple{norv::ModelId::PyannoteSegmentation, NORV_TEST_SEGMENTATION_MODEL, "model.onnx"},
              std::tuple{norv::ModelId::SpeakerEmbedding, NORV_TEST_EMBEDDING_MODEL,
                         "3dspeaker_speech_eres2net_sv_en_voxceleb_16k.onnx"}}) {
            fs::create_directories(folders.model_dir_path(id));
            fs::create_symlink(from, folders.model_dir_path(id) / as);
        }
        // Not yet onboarded: the settings a user's choices would leave.
        fs::create_directories(home_ / "config");
        std::string settings = processing_settings(ollama_.origin());
        settings.replace(settings.find(R"("enableDiarization": false)"), 26, R"("enableDiarization": true)");
        std::ofstream(home_ / "config" / "settings.json")
            << "{\"language\": \"en\", \"consentReminder\": false" << settings << "}";
    }
    void TearDown() override {
        quiet_ = true;
        if (microphone_.joinable()) microphone_.join();
    }

    fs::path database() const { return data() / "norv.sqlite"; }
    brund::Child start_driven() {
        return start({}, {}, brund::Stdio::inherit(), {}, NORV_DRIVE_PROBE, brund::Stdio::pipe(),
                     brund::Stdio::pipe());
    }

    // The microphone at its own pace, 20 ms a block: silence, and `speech`
    // once given.
    void keep_microphone_running() {
        microphone_ = std::thread([this] {
            const std::vector<std::int16_t> silence(320, 0);
            auto next = std::chrono::steady_clock::now();
            std::size_t at = 0;
            while (!quiet_) {
                next += 20ms;
                std::this_thread::sleep_until(next);
                std::span<const std::int16_t> block = silence;
                {
                    std::lock_guard lock(mutex_);
                    if (at < speech_.size()) {
                        block = std::span<const std::int16_t>(speech_).subspan(
                            at, std::min<std::size_t>(320, speech_.size() - at));
                        at += block.size();
                    }
                }
                if (!pulse_->write_microphone(block)) return;
            }
        });
    }
    void speak(std::vector<std::int16_t> speech) {
        std::lock_guard lock(mutex_);
        speech_ = std::move(speech);
    }

    OllamaStandIn ollama_;
    brund::test::TempDir speech_dir_;
    std::mutex mutex_;
    std::vector<std::int16_t> speech_;  // guarded by mutex_
    std::atomic<bool> quiet_ = false;
    std::thread microphone_;
};

TEST_F(NorvEndToEnd, onboarded_recorded_processed_found_in_the_palette_and_there_again_after_a_quit) {
    brund::Child norv = start_driven();
    PageDriver pages(norv);
    keep_microphone_running();

    // 1. Onboarding, skipped; the main window shows Today.
    ASSERT_TRUE(pages.step("onboarding", click("Skip"), 120000ms)) << pages.last_error();
    ASSERT_TRUE(pages.step("main", shows({"Record meeting"}), 120000ms)) << pages.last_error();

    // 2. A recording with both sides speaking; the recorder's meter follows
    // the microphone, and its stop button ends the recording.
    ASSERT_TRUE(pages.step("main", click("Record meeting"))) << pages.last_error();
    const brund::json::Value meter{{"op", "html"}, {"selector", "[data-testid=level-wave]"}};
    const auto quiet_meter = pages.step("recorder", meter, 120000ms);
    ASSERT_TRUE(quiet_meter) << pages.last_error();
    const norv::test::SpokenTrack mine = norv::test::spoken_sentences(
        speech_dir_, {"please check the numbers in the table again"}, "en-us-nyc+f5");
    const norv::test::SpokenTrack theirs = norv::test::spoken_sentences(
        speech_dir_, {"we should hire two more engineers this year"}, "en-gb-x-gbclan+m6");
    speak(voiced_pcm(mine.samples));
    std::optional<std::string> moving;
    EXPECT_TRUE(brund::test::wait_until(
        [&] { return (moving = pages.step("recorder", meter)) && *moving != *quiet_meter; }, 20s))
        << "the level meter did not move";
    std::this_thread::sleep_for(std::chrono::milliseconds(mine.samples.size() / 16));
    auto player = pulse_->play(theirs.samples, 16000, 1);
    ASSERT_TRUE(player) << player.error();
    (void)player->wait();
    ASSERT_TRUE(pages.step("recorder", click("Stop recording"))) << pages.last_error();
    const auto stopped_at = std::chrono::steady_clock::now();
    // While the server still reads the microphone: once nobody records, a
    // write into its full pipe would wait for ever.
    quiet_ = true;
    microphone_.join();

    // 3. Processed to its end; the detail shows the summary, the spoken words
    // and both speakers.
    std::optional<StoredMeeting> stored;
    const fs::path recordings = data() / "recordings";
    ASSERT_TRUE(brund::test::wait_until(
        [&] {
            for (const auto& entry : fs::directory_iterator(recordings)) {
                stored = meeting_for(database(), entry.path());
                if (stored && stored->status == "ready" && stored->summary) return true;
            }
            return false;
        },
        processing_limit))
        << log_text();
    EXPECT_GE(speaker_count(database(), stored->id), 2) << stored->transcript;
    // The main window shows the stopped recording's meeting.
    const auto summary = pages.step("main", shows({"checked again"}));
    ASSERT_TRUE(summary) << pages.last_error();
    std::cout << "from the stop to the summary shown: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                       stopped_at)
                     .count()
              << " ms\n";
    ASSERT_TRUE(pages.step("main", click("Transcript"))) << pages.last_error();
    EXPECT_TRUE(pages.step("main", shows({"numbers", "engineers"}))) << pages.last_error();

    // 4. A word only the transcript holds, typed into the palette: its
    // question across all meetings names the meeting among the sources.
    ASSERT_TRUE(pages.step("main", press("k", true))) << pages.last_error();
    ASSERT_TRUE(pages.step("main", type_into("input[role=combobox]", "engineers"))) << pages.last_error();
    ASSERT_TRUE(pages.step("main", click_at("[role=option]", "Ask norv: engineers"))) << pages.last_error();
    EXPECT_TRUE(
        pages.step("main", shows({"[1]", "Table numbers check", "hire two more engineers"}), 120000ms))
        << pages.last_error();

    // 5. A quit (the session's end); the next start shows the meeting.
    // Under the sanitizers on a loaded machine the quit's own 4 s watchdog is
    // not what bounds the wait here.
    ASSERT_EQ(terminate(norv), brund::ExitStatus::exited_with(0));

    brund::Child again = start_driven();
    PageDriver pages_again(again);
    // Today lists it among what was captured recently.
    EXPECT_TRUE(pages_again.step("main", shows({"Recently", "Table numbers check"}), 120000ms))
        << pages_again.last_error();
    EXPECT_EQ(terminate(again), brund::ExitStatus::exited_with(0));
}

// The task panel as the program opens it with its shortcut on a screen of
// 1280 by 800 with no desktop bars: 300 wide, 16 pixels in from the right
// edge and from the top and bottom; its page's collapse makes it the 26 by 40
// tab flush at the right edge at the middle, and its tab expands it again.
TEST_F(NorvOnTheDesktop, the_task_panel_stands_at_the_right_edge_and_collapses_to_its_tab) {
    extra_environment_.push_back("NORV_PROBE_OPT_IN=shortcuts");
    onboarded();
    // No main window: the only window titled norv is the task panel.
    brund::Child norv = start({"--background"}, {}, brund::Stdio::inherit(), {}, NORV_DRIVE_PROBE,
                              brund::Stdio::pipe(), brund::Stdio::pipe());
    PageDriver pages(norv);
    ASSERT_TRUE(log_holds("task-panel shortcut Ctrl+Shift+A: Active")) << log_text();
    struct Frame {
        int x, y, width, height;
        bool operator==(const Frame&) const = default;
    };
    std::optional<Frame> last;
    auto shown_at = [&](Frame wanted) {
        return brund::test::wait_until(
            [&] {
                const auto seen = x_.viewable_window("norv");
                if (!seen) return false;
                const auto [x, y] = x_.origin(seen->id);
                last = Frame{x, y, seen->width, seen->height};
                return *last == wanted;
            },
            start_limit);
    };
    auto text = [&] {
        return last ? std::to_string(last->width) + "x" + std::to_string(last->height) + " at " +
                          std::to_string(last->x) + "," + std::to_string(last->y)
                    : std::string("none");
    };
    x_.chord({XK_Control_L, XK_Shift_L, XK_a});
    EXPECT_TRUE(shown_at({1280 - 316, 16, 300, 800 - 32})) << text();

    ASSERT_TRUE(pages.step("taskpanel", click("Collapse to the screen edge"), 120000ms))
        << pages.last_error();
    EXPECT_TRUE(shown_at({1280 - 26, (800 - 40) / 2, 26, 40})) << text();
    ASSERT_TRUE(pages.step("taskpanel", click("Expand norv tasks"))) << pages.last_error();
    EXPECT_TRUE(shown_at({1280 - 316, 16, 300, 800 - 32})) << text();

    x_.chord({XK_Control_L, XK_Shift_L, XK_a});
    EXPECT_TRUE(
        brund::test::wait_until([&] { return !x_.viewable_window("norv").has_value(); }, start_limit));
    EXPECT_EQ(terminate(norv), brund::ExitStatus::exited_with(0));
}

// The window of the test's own that offers files to drag, and the lines it
// writes of what happens to it.
class DragSource {
public:
    explicit DragSource(brund::Child child) : child_(std::move(child)) {}
    ~DragSource() {
        (void)child_.kill(SIGKILL);
        (void)child_.wait();
    }
    DragSource(const DragSource&) = delete;
    DragSource& operator=(const DragSource&) = delete;

    // Whether a line starting with `start` came (among those not yet waited
    // for) while `meanwhile` is called now and then; the line.
    template <class Meanwhile>
    std::optional<std::string> wait_for(const std::string& start, Meanwhile&& meanwhile) {
        std::optional<std::string> found;
        brund::test::wait_until(
            [&] {
                read_some();
                for (; next_ < lines_.size() && !found; ++next_) {
                    if (lines_[next_].starts_with(start)) found = lines_[next_];
                }
                if (!found) meanwhile();
                return found.has_value();
            },
            start_limit);
        return found;
    }
    std::optional<std::string> wait_for(const std::string& start) {
        return wait_for(start, [] {});
    }
    std::string seen() const {
        std::string all;
        for (const auto& line : lines_) all += line + "; ";
        return all;
    }

private:
    void read_some() {
        pollfd ready{child_.output().get(), POLLIN, 0};
        if (::poll(&ready, 1, 20) <= 0) return;
        char buffer[1024];
        const ssize_t n = ::read(child_.output().get(), buffer, sizeof buffer);
        if (n <= 0) return;
        pending_.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t end = 0; (end = pending_.find('\n')) != std::string::npos;
             pending_.erase(0, end + 1))
            lines_.push_back(pending_.substr(0, end));
    }

    brund::Child child_;
    std::string pending_;
    std::vector<std::string> lines_;
    std::size_t next_ = 0;
};

// One second of silence as a 16-bit mono WAV file.
void write_silent_wav(const fs::path& file) {
    const std::uint32_t rate = 16000;
    const std::uint32_t bytes = rate * 2;
    std::string wav = "RIFF";
    auto put = [&wav](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i) wav.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    };
    put(36 + bytes, 4);
    wav += "WAVEfmt ";
    put(16, 4);
    put(1, 2);
    put(1, 2);
    put(rate, 4);
    put(rate * 2, 4);
    put(2, 2);
    put(16, 2);
    wav += "data";
    put(bytes, 4);
    wav.append(bytes, '\0');
    std::ofstream(file, std::ios::binary) << wav;
}

// A file dragged from another program onto the main window, through the X
// server's drag protocol with the pointer and button a person would use:
// the page shows its drop target while the drag is over the window and
// hides it when the drag leaves, and the file let go there is imported as
// a meeting that the main window opens.
TEST_F(NorvOnTheDesktop, a_file_dragged_onto_the_main_window_is_imported_and_opened) {
    onboarded();
    brund::Child norv = start({}, {}, brund::Stdio::inherit(), {}, NORV_DRIVE_PROBE, brund::Stdio::pipe(),
                              brund::Stdio::pipe());
    PageDriver pages(norv);
    ASSERT_TRUE(pages.step("main", shows({"Record meeting"}), 120000ms)) << pages.last_error();
    std::optional<WindowSeen> main;
    ASSERT_TRUE(brund::test::wait_until(
        [&] { return (main = x_.viewable_window(norv::main_window_profile().title)).has_value(); }));
    const auto [main_x, main_y] = x_.origin(main->id);
    const int to_x = main_x + main->width / 2;
    const int to_y = main_y + main->height / 2;

    const fs::path file = folder_ / "drops" / "Board call.wav";
    fs::create_directories(file.parent_path());
    write_silent_wav(file);
    const std::string uri = "file://" + fs::canonical(file.parent_path()).string() + "/Board%20call.wav";
    DragSource source(start({uri}, {}, brund::Stdio::inherit(), {}, NORV_DRAG_SOURCE, brund::Stdio::pipe()));
    const auto at = source.wait_for("at ");
    ASSERT_TRUE(at) << source.seen();
    int from_x = 0;
    int from_y = 0;
    ASSERT_EQ(std::sscanf(at->c_str(), "at %d %d", &from_x, &from_y), 2) << *at;

    // In from outside the source, pressed, and past the drag threshold.
    x_.move_pointer(from_x, from_y - 100);
    x_.move_pointer(from_x, from_y);
    ASSERT_TRUE(source.wait_for("entered")) << source.seen();
    x_.primary_button(true);
    ASSERT_TRUE(source.wait_for("pressed")) << source.seen();
    for (int n = 1; n <= 3; ++n) x_.move_pointer(from_x - 10 * n, from_y);
    ASSERT_TRUE(source.wait_for("began")) << source.seen();
    // Across onto the main window in steps, each a position message to the
    // window under the pointer; the window takes the drag once it has seen
    // its files, and a nudge asks again.
    auto carry = [&](int x0, int y0, int x1, int y1) {
        for (int n = 1; n <= 8; ++n) x_.move_pointer(x0 + (x1 - x0) * n / 8, y0 + (y1 - y0) * n / 8);
    };
    int nudge = 0;
    auto nudged_at = std::chrono::steady_clock::now();
    auto nudging = [&] {
        // Not on every turn: a page busy answering the last position would
        // never catch up.
        if (std::chrono::steady_clock::now() - nudged_at < 200ms) return;
        x_.move_pointer(to_x + (++nudge % 2), to_y);
        nudged_at = std::chrono::steady_clock::now();
    };
    carry(from_x - 30, from_y, to_x, to_y);
    ASSERT_TRUE(source.wait_for("taken", nudging)) << source.seen();
    const brund::json::Value drop_target{{"op", "html"}, {"selector", "[data-testid=drop-target]"}};
    EXPECT_TRUE(pages.step("main", drop_target)) << pages.last_error();

    // Out again over the source: the drop target goes.
    carry(to_x, to_y, from_x, from_y);
    ASSERT_TRUE(source.wait_for("untaken")) << source.seen();
    EXPECT_TRUE(pages.step("main", {{"op", "gone"}, {"selector", "[data-testid=drop-target]"}}))
        << pages.last_error();

    // Back, and let go over the main window.
    carry(from_x, from_y, to_x, to_y);
    ASSERT_TRUE(source.wait_for("taken", nudging)) << source.seen();
    EXPECT_TRUE(pages.step("main", drop_target)) << pages.last_error();
    x_.primary_button(false);
    ASSERT_TRUE(source.wait_for("ended")) << source.seen();

    // Imported: a meeting folder with a copy of the file and its meeting in
    // the database, which the main window shows; the drop target gone.
    const auto opened = pages.step("main", shows({"Imported audio"}));
    EXPECT_TRUE(opened) << pages.last_error();
    EXPECT_TRUE(pages.called("main import_audio_file"));
    EXPECT_FALSE(pages.called("main import_meeting_package"));
    std::vector<fs::path> imports;
    for (const auto& entry : fs::directory_iterator(data() / "recordings")) {
        if (entry.path().filename().string().starts_with("import-")) imports.push_back(entry.path());
    }
    ASSERT_EQ(imports.size(), 1u);
    std::vector<fs::path> copies;
    for (const auto& entry : fs::directory_iterator(imports[0])) {
        if (entry.is_regular_file() && fs::file_size(entry.path()) == fs::file_size(file))
            copies.push_back(entry.path());
    }
    EXPECT_EQ(copies.size(), 1u) << "no copy of the dropped file in " << imports[0];
    const auto stored = meeting_for(data() / "norv.sqlite", imports[0]);
    EXPECT_TRUE(stored.has_value());
    EXPECT_TRUE(pages.step("main", {{"op", "gone"}, {"selector", "[data-testid=drop-target]"}}))
        << pages.last_error();
    EXPECT_EQ(terminate(norv), brund::ExitStatus::exited_with(0));
}

// The Models pane against the program's own commands: the built-in models
// come from a loopback server of the test's own, through a stand-in for the
// local AI runtime registered in their folder. A download shows its
// progress, a cancel mid-way leaves no file that looks installed, and a
// download that does not match the catalogue shows the failure's text.
class NorvModelsPane : public NorvOnTheDesktop {
protected:
    void SetUp() override {
        // Every other download stays off: the speech models are in place and
        // no update is looked for.
        hermetic_ = false;
        place_speech_models(data());
        onboarded(R"(, "automaticUpdateChecks": false)");
        const fs::path list = folder_ / "local-models.txt";
        std::ofstream out(list);
        out << "hub " << server_.url("") << "\nruntime " << runtime_program().string() << "\n";
        for (auto [id, file, seed] :
             {std::tuple{"qwen3.5-2b-q4", "small.gguf", 1u}, std::tuple{"qwen3.5-4b-q4", "medium.gguf", 2u},
              std::tuple{"qwen3-embedding-0.6b-q8", "embed.gguf", 3u}}) {
            const std::string content = brund::test::random_bytes(400'000, seed);
            brund::test::write_file(folder_ / file, content);
            Model& m = models_.emplace_back();
            m.id = id;
            m.route = "/org/tiny-GGUF/resolve/0123abcd/" + std::string(file);
            m.content = content;
            m.digest = *brund::ai::sha256_file_hex_blocking(folder_ / file);
            m.entry = {m.id, m.id, "org/tiny-GGUF", "0123abcd", file, m.digest, "MIT", content.size()};
            out << "model " << id << ' ' << m.digest << ' ' << content.size() << ' ' << file << "\n";
        }
        out.close();
        extra_environment_.push_back("BRUND_AI_DIR=" + ai_dir().string());
        extra_environment_.push_back("NORV_DRIVE_LOCAL_MODELS=" + list.string());
        // Present, as delivered programs are; the stand-in registered in the
        // folder is found first, so it is never started.
        brund::test::write_file(runtime_program(), "#!/bin/sh\nexit 1\n");
        fs::permissions(runtime_program(), fs::perms::owner_all);
        const fs::path runtime = brund::ai::runtime_dir(ai_dir());
        fs::create_directories(runtime);
        auto lock = brund::LockFile::try_acquire(runtime / "runtime.oslock", {brund::FileAccess::OwnerOnly});
        ASSERT_TRUE(lock && *lock);
        life_ = std::move(**lock);
        brund::test::write_file(runtime / "runtime.json",
                                runtime_.registration_json(static_cast<std::uint32_t>(::getpid())));
    }

    // The catalogue entry holds views of the texts beside it.
    struct Model {
        std::string id;
        std::string route;
        std::string content;
        std::string digest;
        brund::ai::LocalModel entry;
    };
    const Model& model(std::string_view id) const {
        for (const auto& m : models_)
            if (m.id == id) return m;
        throw std::logic_error("no such model");
    }
    fs::path ai_dir() const { return folder_ / "ai"; }
    fs::path runtime_program() const { return folder_ / "brund-ai-runtime"; }
    fs::path installed(const Model& m) const { return brund::ai::local_model_path(ai_dir(), m.entry); }
    fs::path partial(const Model& m) const {
        return brund::ai::local_model_sibling(ai_dir(), m.entry, "part");
    }

    brund::Child start_driven() {
        return start({}, {}, brund::Stdio::inherit(), {}, NORV_DRIVE_PROBE, brund::Stdio::pipe(),
                     brund::Stdio::pipe());
    }
    // As a user gets there: the sidebar's Settings, then the Models pane.
    void open_models_pane(PageDriver& pages) {
        ASSERT_TRUE(pages.step("main", click("Settings"), 120000ms)) << pages.last_error();
        ASSERT_TRUE(pages.step("main", click("Models"))) << pages.last_error();
    }

    brund::test::LoopbackHttpServer server_;
    brund::ai::test::StandInRuntime runtime_{
        [](const brund::json::Value&) { return brund::ai::test::StandInRuntime::Answer{}; }};
    std::optional<brund::LockFile> life_;
    std::deque<Model> models_;  // never moved once made
};

TEST_F(NorvModelsPane, a_download_shows_its_progress_stops_on_cancel_and_shows_a_wrong_file_as_failed) {
    const Model& small = model("qwen3.5-2b-q4");
    std::string wrong = small.content;
    wrong[1000] = static_cast<char>(wrong[1000] ^ 0x5a);
    server_.serve_bytes(small.route, wrong);

    brund::Child norv = start_driven();
    PageDriver pages(norv);
    open_models_pane(pages);
    if (HasFatalFailure()) return;
    const std::string row = "[data-settings-row=builtin-model]";
    ASSERT_TRUE(pages.step("main", shows_in(row, "qwen3.5-2b-q4"))) << pages.last_error();

    // A file whose digest differs from the catalogue's: the pane shows why,
    // and nothing is installed.
    ASSERT_TRUE(pages.step("main", click_at(row + " button", "Download"))) << pages.last_error();
    EXPECT_TRUE(pages.step("main", shows({"qwen3.5-2b-q4: download or repair the model in Settings"})))
        << pages.last_error();
    EXPECT_TRUE(pages.step("main", shows_in(row + " button", "Download"))) << pages.last_error();
    EXPECT_FALSE(fs::exists(installed(small)));

    // The right file, slowly: the row shows how far it got, and a cancel
    // ends it there, with the partial file kept for a resume.
    server_.serve(small.route, brund::test::LoopbackHttpServer::Route{
                                   .body = small.content, .piece_delay = 40ms, .piece_size = 4000});
    ASSERT_TRUE(pages.step("main", click_at(row + " button", "Download"))) << pages.last_error();
    std::optional<std::string> shown;
    ASSERT_TRUE(brund::test::wait_until(
        [&] {
            shown = pages.step("main", shows_in(row, "Loading … "));
            return shown && shown->find("Loading … 0 %") == std::string::npos;
        },
        60s))
        << (shown ? *shown : pages.last_error());
    EXPECT_NE(shown->find(" %"), std::string::npos) << *shown;
    ASSERT_TRUE(pages.step("main", click_at(row + " button", "Cancel"))) << pages.last_error();
    EXPECT_TRUE(pages.step("main", shows_in(row, "Partial downloads resume when you retry.")))
        << pages.last_error();
    EXPECT_FALSE(fs::exists(installed(small)));
    ASSERT_TRUE(fs::exists(partial(small)));
    EXPECT_LT(fs::file_size(partial(small)), small.content.size());

    // Retried, it resumes where it stopped and the model is ready.
    server_.serve_bytes(small.route, small.content);
    ASSERT_TRUE(pages.step("main", click_at(row + " button", "Download"))) << pages.last_error();
    EXPECT_TRUE(pages.step("main", shows_in(row, "Ready"))) << pages.last_error();
    EXPECT_TRUE(fs::exists(installed(small)));
    EXPECT_FALSE(fs::exists(partial(small)));
    EXPECT_TRUE(server_.requests().back().range.starts_with("bytes=")) << server_.requests().back().range;
    EXPECT_EQ(terminate(norv), brund::ExitStatus::exited_with(0));
}

TEST_F(NorvModelsPane, a_download_longer_than_the_model_is_refused_with_its_text_and_nothing_installed) {
    const Model& small = model("qwen3.5-2b-q4");
    server_.serve_bytes(small.route, small.content + "tail");
    brund::Child norv = start_driven();
    PageDriver pages(norv);
    open_models_pane(pages);
    if (HasFatalFailure()) return;
    const std::string row = "[data-settings-row=builtin-model]";
    ASSERT_TRUE(pages.step("main", click_at(row + " button", "Download"))) << pages.last_error();
    EXPECT_TRUE(pages.step("main", shows({"Model download exceeds its expected size."})))
        << pages.last_error();
    EXPECT_FALSE(fs::exists(installed(small)));
    // No partial file beyond the model's size either (the answer's length
    // refuses it before a byte is kept).
    std::error_code missing;
    const auto kept = fs::file_size(partial(small), missing);
    if (!missing) {
        EXPECT_LE(kept, small.content.size());
    }
    EXPECT_EQ(terminate(norv), brund::ExitStatus::exited_with(0));
}

}  // namespace
