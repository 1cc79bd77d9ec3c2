// What the window shell's benchmarks share: folders and a desktop session of
// their own (a private bus and a virtual display, as the gui tests run), the
// main loop pumped until something holds, script run in a page view, the
// 2,000 meetings of the snapshot benchmarks and an application state holding
// them, and the CPU time of the process and its WebKit helpers.
#pragma once

#include <dirent.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brund-support/runtime.h"
#include "brund-support/time.h"
#include "brund-test/desktop_session.h"
#include "brund-test/runtime.h"
#include "brund-test/temp_dir.h"
#include "norv-app/shell/run_app.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/events.h"
#include "norv-core/records.h"
#include "norv-core/settings.h"
#include "norv-core/snapshot.h"
#include "norv-shell/bridge.h"
#include "norv-shell/gobject_ptr.h"
#include "norv-shell/page_view.h"
#include "norv-shell/shell_events.h"
#include "norv-storage/open.h"
#include "norv-web/asset_access.h"
#include "norv-web/asset_table.h"
#include "sample_meetings.h"

namespace norv::web {
// The benchmarks' own pages (bench/shell-pages), embedded at build time.
const EmbeddedAssetTable& shell_bench_pages();
}  // namespace norv::web

namespace norv::bench {

// HOME and the data, config and cache folders under a folder of the
// benchmark's own, so WebKit and norv write nothing into the user's.
class BenchFolders {
public:
    BenchFolders() {
        const std::pair<const char*, const char*> variables[] = {
            {"HOME", "home"},
            {"XDG_DATA_HOME", "xdg-data"},
            {"XDG_CONFIG_HOME", "xdg-config"},
            {"XDG_CACHE_HOME", "xdg-cache"},
            {"NORV_DATA_DIR", "data"},
            {"NORV_CONFIG_DIR", "config"},
        };
        for (const auto& [name, folder] : variables) {
            std::filesystem::create_directories(root_ / folder);
            ::setenv(name, (root_ / folder).c_str(), 1);
        }
    }
    const std::filesystem::path& path() const { return root_.path(); }

private:
    brund::test::TempDir root_;
};

// The folders, the private bus and the virtual display of this process,
// and GTK started on them; once, before any GTK call. WebKit composites or
// not as in the program (WEBKIT_DISABLE_COMPOSITING_MODE=0 or 1 chooses).
inline void start_desktop() {
    static BenchFolders folders;
    static brund::test::DesktopSession session(folders.path() / "session");
    [[maybe_unused]] static const bool painting =
        (apply_webkit_compositing_fallback(brund::Env::from_process()), true);
    static const bool started = gtk_init_check(nullptr, nullptr) != FALSE;
    if (!started) throw std::runtime_error("GTK did not start on the benchmark's display");
}

// The settings of a page of the built front end whose `get_snapshot` is
// answered with `snapshot`; the views' other calls fail as unknown
// commands, which the main window shows as it shows any failure.
inline shell::PageSettings snapshot_page_settings(const std::string& snapshot) {
    shell::PageSettings settings;
    settings.env = brund::Env::for_test();
    settings.table = &web::embedded_asset_table();
    settings.asset_scope = web::default_asset_scope(brund::Env::from_process());
    settings.handler = [&snapshot](std::string_view, std::string_view command, std::string_view,
                                   shell::Reply reply) {
        if (command == "get_snapshot")
            reply.value(snapshot);
        else
            reply.error(shell::unknown_command_text(command));
    };
    return settings;
}

// Runs the main loop until `done` holds; false when `limit` passed first.
template <class Done>
bool pump_until(Done&& done, std::chrono::steady_clock::duration limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Wakes the loop now and then, so that the deadline is seen.
    const guint tick = g_timeout_add(
        20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool held = done();
    while (!held && std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(nullptr, TRUE);
        held = done();
    }
    g_source_remove(tick);
    return held;
}

// Runs the main loop for `wall` of wall time.
inline void pump_for(std::chrono::steady_clock::duration wall) {
    const auto until = std::chrono::steady_clock::now() + wall;
    pump_until([&] { return std::chrono::steady_clock::now() >= until; }, wall + std::chrono::seconds(1));
}

// Runs `body` as an async function in the page; the JSON of its result.
// Throws when it threw or did not answer in time.
inline std::string run_js(WebKitWebView* view, const std::string& body, GVariant* arguments = nullptr) {
    struct Outcome {
        bool done = false;
        std::string text;
        std::string error;
    } outcome;
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), static_cast<gssize>(body.size()), arguments, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* out = static_cast<Outcome*>(data);
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                                    result, &error);
            if (error) {
                out->error = error->message;
                g_error_free(error);
            } else {
                shell::GCharPtr json(jsc_value_to_json(value, 0));
                out->text = json ? json.get() : "undefined";
                g_object_unref(value);
            }
            out->done = true;
        },
        &outcome);
    if (!pump_until([&] { return outcome.done; }))
        throw std::runtime_error("the page did not answer: " + body);
    if (!outcome.error.empty()) throw std::runtime_error("the page's script failed: " + outcome.error);
    return outcome.text;
}

// Keeps the text of the snapshot the state emits; passes nothing on.
class SnapshotKeeper : public norv::EventSink {
public:
    std::expected<void, std::string> emit(std::string_view name, std::string_view payload) override {
        if (name == norv::shell::snapshot_event) kept.assign(payload);
        return {};
    }
    std::string kept;
};

// Pumps until the main window's page shows its sidebar; throws when it never does.
inline void wait_for_main_window(WebKitWebView* view) {
    constexpr const char* ready_js = R"(
  return [...document.querySelectorAll("button")].some((b) => b.textContent.trim().startsWith("Meetings"));)";
    const bool ready = pump_until([&] {
        try {
            return run_js(view, ready_js) == "true";
        } catch (const std::exception&) {
            return false;  // Not loaded yet.
        }
    });
    if (!ready) throw std::runtime_error("the main window was not drawn");
}

// A shown window holding `view`.
inline GtkWidget* show_in_window(GtkWidget* view) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);
    return window;
}

// An application state showing `meetings` (the 2,000 unless told; in its
// status, as the program's meeting list holds them), its events going to
// `events`.
class AppWithMeetings {
public:
    explicit AppWithMeetings(std::shared_ptr<EventSink> events,
                             std::vector<Meeting> meetings = sample_meetings()) {
        auto db = open_database_with_backups((dir_ / "norv.sqlite").string());
        if (!db) throw std::runtime_error("database: " + db.error().message());
        AppStateOptions options;
        options.executor = runtime_->executor();
        options.folders = AppFolders{dir_ / "data", dir_ / "config"};
        options.events = std::move(events);
        options.settings = default_settings();
        options.settings.has_completed_onboarding = true;
        state_ = std::make_shared<AppState>(brund::Env::for_test(), std::move(*db), std::move(options));
        state_->lock_status()->meetings = share_list(std::move(meetings));
    }
    ~AppWithMeetings() {
        state_.reset();
        runtime_->shutdown();
        wait_for_integrity_checks(std::chrono::seconds(10));
    }
    AppWithMeetings(const AppWithMeetings&) = delete;
    AppWithMeetings& operator=(const AppWithMeetings&) = delete;

    AppState& state() { return *state_; }
    const std::shared_ptr<AppState>& shared() { return state_; }

private:
    brund::test::TempDir dir_;
    std::unique_ptr<brund::Runtime> runtime_ = brund::test::start_runtime(1, 1);
    std::shared_ptr<AppState> state_;
};

// The small synchronous command of the round-trip benchmark: the main
// window may call it, and its answer is one JSON value.
inline constexpr std::string_view small_command = "get_launch_at_login_status";

// The window shell as the program makes it (its events, the page context
// with the access table as the gate, a handler answering through Reply)
// over the benchmarks' pages. Each page view also gets two bare script
// message handlers of WebKit's own, beside the bridge's: "benchEcho"
// answers every message at once with itself, and "benchParsed" counts the
// snapshots the page says it parsed.
class BenchShell {
public:
    BenchShell() : events_(std::make_shared<shell::ShellEvents>()), pages_(settings(), *events_) {}
    ~BenchShell() {
        for (GtkWidget* window : windows_) gtk_widget_destroy(window);
    }
    BenchShell(const BenchShell&) = delete;
    BenchShell& operator=(const BenchShell&) = delete;

    const std::shared_ptr<shell::ShellEvents>& events() const { return events_; }

    // A shown window of `label` whose page has loaded and set up its part.
    WebKitWebView* open(const std::string& label) {
        GtkWidget* widget = pages_.make_page_view(label, "index.html");
        auto* view = WEBKIT_WEB_VIEW(widget);
        WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
        webkit_user_content_manager_register_script_message_handler_with_reply(content, "benchEcho", nullptr);
        g_signal_connect(content, "script-message-with-reply-received::benchEcho",
                         G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* message,
                                        WebKitScriptMessageReply* reply, gpointer arrivals) -> gboolean {
                             static_cast<Arrivals*>(arrivals)->push_back(std::chrono::steady_clock::now());
                             webkit_script_message_reply_return_value(reply, message);
                             return TRUE;
                         }),
                         &echo_arrivals_);
        webkit_user_content_manager_register_script_message_handler(content, "benchParsed");
        g_signal_connect(content, "script-message-received::benchParsed",
                         G_CALLBACK(+[](WebKitUserContentManager*, JSCValue*, gpointer count) {
                             ++*static_cast<int*>(count);
                         }),
                         &parsed_);
        windows_.push_back(show_in_window(widget));
        if (!pump_until([&] { return run_js(view, "return typeof window.bench;") == "\"object\""; }))
            throw std::runtime_error("the page of " + label + " did not load");
        return view;
    }

    // Snapshots the pages said they parsed (those with bench.notify set).
    int parsed() const { return parsed_; }

    // When each call of the small command and each bare message reached
    // this process, in order. A page makes its calls one after the other,
    // so the time between two arrivals is one whole round trip, timed with
    // this process's clock (a page's performance.now() counts whole
    // milliseconds in WebKitGTK).
    using Arrivals = std::vector<std::chrono::steady_clock::time_point>;
    Arrivals& command_arrivals() { return *command_arrivals_; }
    Arrivals& echo_arrivals() { return echo_arrivals_; }

private:
    shell::PageSettings settings() {
        start_desktop();
        shell::PageSettings s;
        s.env = brund::Env::for_test();
        s.table = &web::shell_bench_pages();
        s.asset_scope = web::default_asset_scope(brund::Env::from_process());
        // No gate: the program's own, over the access table of this build.
        s.handler = [arrivals = command_arrivals_](std::string_view, std::string_view command,
                                                   std::string_view, shell::Reply reply) {
            if (command == small_command) {
                arrivals->push_back(std::chrono::steady_clock::now());
                reply.value("false");
            } else {
                reply.error(shell::unknown_command_text(command));
            }
        };
        return s;
    }

    std::shared_ptr<Arrivals> command_arrivals_ = std::make_shared<Arrivals>();
    Arrivals echo_arrivals_;
    std::shared_ptr<shell::ShellEvents> events_;
    shell::PageContext pages_;
    std::vector<GtkWidget*> windows_;
    int parsed_ = 0;
};

// The numbers of a JSON array the page returned.
inline std::vector<double> numbers_of(const std::string& json_array) {
    std::vector<double> values;
    std::size_t at = json_array.find('[');
    if (at == std::string::npos) throw std::runtime_error("not an array: " + json_array.substr(0, 80));
    ++at;
    while (at < json_array.size() && json_array[at] != ']') {
        std::size_t used = 0;
        values.push_back(std::stod(json_array.substr(at, 32), &used));
        at += used;
        if (at < json_array.size() && json_array[at] == ',') ++at;
    }
    return values;
}

// The value below which `share` (0..1) of `values` lie (nearest rank);
// sorts `values`.
inline double percentile(std::vector<double>& values, double share) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(std::ceil(share * static_cast<double>(values.size())));
    return values[std::min(values.size() - 1, rank == 0 ? 0 : rank - 1)];
}

// CPU time (user + system, every thread) of a process, from the scheduler's
// ticks in /proc/<pid>/stat; none when the process is gone.
inline std::optional<double> process_cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    // The name in parentheses may hold spaces; the fields after it are fixed.
    const auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    double utime = 0;
    double stime = 0;
    // State is field 3; utime and stime are fields 14 and 15.
    for (int number = 3; number <= 15 && fields >> field; ++number) {
        if (number == 14) utime = std::stod(field);
        if (number == 15) stime = std::stod(field);
    }
    return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The short name the kernel keeps for a process (15 characters at most).
inline std::string process_name(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// Every process below `pid`, children first found through the kernel's
// children lists of each thread.
inline std::vector<pid_t> descendants(pid_t pid) {
    std::vector<pid_t> found;
    std::vector<pid_t> pending{pid};
    for (std::size_t next = 0; next < pending.size(); ++next) {
        const std::string tasks = "/proc/" + std::to_string(pending[next]) + "/task";
        DIR* folder = ::opendir(tasks.c_str());
        if (!folder) continue;
        std::vector<pid_t> children;
        while (const dirent* entry = ::readdir(folder)) {
            if (entry->d_name[0] == '.') continue;
            std::ifstream list(tasks + "/" + entry->d_name + "/children");
            for (pid_t child = 0; list >> child;) children.push_back(child);
        }
        ::closedir(folder);
        found.insert(found.end(), children.begin(), children.end());
        pending.insert(pending.end(), children.begin(), children.end());
    }
    return found;
}

// This process and its WebKit web and network processes.
inline std::vector<pid_t> self_and_web_processes() {
    std::vector<pid_t> pids{::getpid()};
    for (pid_t child : descendants(::getpid())) {
        const std::string name = process_name(child);
        if (name.starts_with("WebKitWebProces") || name.starts_with("WebKitNetworkP")) pids.push_back(child);
    }
    return pids;
}

}  // namespace norv::bench
