// A window shell of the tests' own: one desktop session per test process,
// a page context serving the fixture pages, a command handler that records
// its calls, and ways to wait for the pages and to run script in them.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "brund-json/json.h"
#include "brund-test/desktop_session.h"
#include "brund-test/log_capture.h"
#include "brund-test/temp_dir.h"
#include "brund-test/wait.h"
#include "norv-app/shell/file_drops.h"
#include "norv-shell/bridge.h"
#include "norv-shell/gobject_ptr.h"
#include "norv-shell/main_thread.h"
#include "norv-shell/page_view.h"
#include "norv-shell/shell_events.h"
#include "norv-web/page_scheme.h"

namespace norv::web {
const EmbeddedAssetTable& shell_test_pages();
}

namespace norv::shell::test {

// "[a,b,…]" of JSON texts.
inline std::string json_of(std::initializer_list<std::string> items) {
    std::string out = "[";
    for (const std::string& item : items) {
        if (out.size() > 1) out += ',';
        out += item;
    }
    return out + "]";
}

inline std::string quoted(std::string_view text) {
    std::string out;
    brund::json::append_quoted(out, text);
    return out;
}

// The policy header the web library serves with `key`.
inline std::string served_policy(std::string_view key) {
    web::PageServing serving;
    auto response = web::serve_page(web::shell_test_pages(), key, serving, brund::Env::for_test());
    auto header = response.header("Content-Security-Policy");
    return header ? std::string(*header) : std::string();
}

// The desktop of this test process, made once, before GTK starts; a test
// that started GTK on a desktop of its own (with a window manager) keeps it.
inline void start_desktop() {
    if (gdk_display_get_default() != nullptr) return;
    static brund::test::TempDir folder;
    static brund::test::DesktopSession session(folder.path());
    static bool started = gtk_init_check(nullptr, nullptr) != FALSE;
    if (!started) throw std::runtime_error("GTK did not start on the test display");
}

// Records every call. Commands: "echo" (its arguments back), "bytes",
// "throws", "drops" (lets its Reply go), "twice" (answers two times),
// "later" (keeps the Reply for the test), "loaded"; "main_only" is refused
// to other windows by the gate; any other name is unknown, or handed on
// once the test gave a handler for the rest.
class RecordingHandler {
public:
    using Rest = std::function<void(std::string_view, std::string_view, std::string_view, Reply)>;

    void operator()(std::string_view label, std::string_view command, std::string_view args, Reply reply) {
        std::string name(command);
        {
            std::lock_guard lock(mutex_);
            ++counts_[name];
            args_[name] = std::string(args);
            labels_[name] = std::string(label);
        }
        std::optional<std::string> answer;
        {
            std::lock_guard lock(mutex_);
            if (auto it = answers_.find(name); it != answers_.end()) answer = it->second;
        }
        Rest rest;
        {
            std::lock_guard lock(mutex_);
            rest = rest_;
        }
        if (answer) {
            reply.value(*answer);
        } else if (rest) {
            rest(label, command, args, std::move(reply));
        } else if (name == "echo" || name == "loaded" || name == "main_only") {
            reply.value(std::string(args));
        } else if (name == "bytes") {
            reply.bytes(std::string("\x00\x01\xff", 3));
        } else if (name == "throws") {
            throw std::runtime_error("a handler failed");
        } else if (name == "drops") {
            return;
        } else if (name == "twice") {
            reply.value("1");
            reply.error("a second answer");
        } else if (name == "later") {
            std::lock_guard lock(mutex_);
            parked_.push_back(std::move(reply));
        } else {
            reply.error(unknown_command_text(command));
        }
    }

    // From now on every name without an answer of its own goes to `handler`.
    void hand_on(Rest handler) {
        std::lock_guard lock(mutex_);
        rest_ = std::move(handler);
    }

    // From now on `name` is answered with the JSON text `value`.
    void answer(const std::string& name, std::string value) {
        std::lock_guard lock(mutex_);
        answers_[name] = std::move(value);
    }

    int count(const std::string& name) const {
        std::lock_guard lock(mutex_);
        auto it = counts_.find(name);
        return it == counts_.end() ? 0 : it->second;
    }
    void reset(const std::string& name) {
        std::lock_guard lock(mutex_);
        counts_.erase(name);
    }
    std::string args_of(const std::string& name) const {
        std::lock_guard lock(mutex_);
        return args_.at(name);
    }
    std::string label_of(const std::string& name) const {
        std::lock_guard lock(mutex_);
        return labels_.at(name);
    }
    std::size_t parked() const {
        std::lock_guard lock(mutex_);
        return parked_.size();
    }
    std::vector<Reply> take_parked() {
        std::lock_guard lock(mutex_);
        return std::exchange(parked_, {});
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, int> counts_;
    std::map<std::string, std::string> args_;
    std::map<std::string, std::string> labels_;
    std::map<std::string, std::string> answers_;
    std::vector<Reply> parked_;
    Rest rest_;
};

class Shell {
public:
    // Test: the gate refuses "main_only" outside main and everything to a
    // page not served from the page scheme; AccessTable: the shell's own.
    enum class Gate { Test, AccessTable };

    // `table`: the pages served; none: the fixture pages.
    explicit Shell(Gate gate = Gate::Test, const web::EmbeddedAssetTable* table = nullptr)
        : gate_(gate), table_(table ? table : &web::shell_test_pages()), pages_(settings(), events) {}
    ~Shell() {
        for (auto& [label, window] : windows_) gtk_widget_destroy(window);
    }
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    // A shown window of `label` with its page view loading `url`.
    WebKitWebView* open(const std::string& label, const std::string& url = "index.html") {
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
        GtkWidget* view = pages_.make_page_view(label, url);
        loads_[WEBKIT_WEB_VIEW(view)] = 0;
        g_signal_connect(view, "load-changed",
                         G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer count) {
                             if (event == WEBKIT_LOAD_FINISHED) ++*static_cast<int*>(count);
                         }),
                         &loads_[WEBKIT_WEB_VIEW(view)]);
        gtk_container_add(GTK_CONTAINER(window), view);
        gtk_widget_show_all(window);
        windows_[label] = window;
        return WEBKIT_WEB_VIEW(view);
    }

    // The same, once its page has loaded.
    WebKitWebView* open_loaded(const std::string& label, const std::string& url = "index.html") {
        WebKitWebView* view = open(label, url);
        if (!wait([&] { return loads(view) > 0; }))
            throw std::runtime_error("the page of " + label + " did not load");
        return view;
    }

    std::string page_url(std::string_view url) const { return pages_.page_url(url); }

    // How many loads of the view have finished.
    int loads(WebKitWebView* view) const { return loads_.at(view); }

    void close(const std::string& label) {
        loads_.erase(WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(windows_.at(label)))));
        gtk_widget_destroy(windows_.at(label));
        windows_.erase(label);
    }

    // norv's folder in the data folder of the test's home (inside the asset
    // scheme's scope), made when missing.
    static std::filesystem::path data_folder() {
        const char* data = std::getenv("XDG_DATA_HOME");
        std::filesystem::path folder = (data ? std::filesystem::path(data)
                                             : std::filesystem::path(std::getenv("HOME")) / ".local/share") /
                                       "norv";
        std::filesystem::create_directories(folder);
        return folder;
    }

    // Runs the main loop until `done` holds or a generous deadline passes.
    template <class Done>
    bool wait(Done done) {
        const auto deadline = std::chrono::steady_clock::now() + brund::test::generous_deadline;
        // Wakes the loop now and then, so that the deadline is seen.
        guint tick = g_timeout_add(
            20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
        bool held = done();
        while (!held && std::chrono::steady_clock::now() < deadline) {
            g_main_context_iteration(nullptr, TRUE);
            held = done();
        }
        g_source_remove(tick);
        return held;
    }

    // Runs `body` as an async function in the page; the JSON of its result,
    // or "error: …" when it threw.
    std::string js(WebKitWebView* view, const std::string& body) {
        struct Outcome {
            bool done = false;
            std::string text;
        } outcome;
        webkit_web_view_call_async_javascript_function(
            view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* out = static_cast<Outcome*>(data);
                GError* error = nullptr;
                JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                    WEBKIT_WEB_VIEW(source), result, &error);
                if (error) {
                    out->text = std::string("error: ") + error->message;
                    g_error_free(error);
                } else {
                    GCharPtr json(jsc_value_to_json(value, 0));
                    out->text = json ? json.get() : "undefined";
                    g_object_unref(value);
                }
                out->done = true;
            },
            &outcome);
        if (!wait([&] { return outcome.done; })) throw std::runtime_error("the page did not answer: " + body);
        return outcome.text;
    }

    brund::test::EnvLog logs;
    RecordingHandler handler;
    ShellEvents events;
    DropRegistry drops;

private:
    PageSettings settings() {
        start_desktop();
        PageSettings s;
        s.env = logs.env;
        s.table = table_;
        s.asset_scope = web::default_asset_scope(brund::Env::from_process());
        s.drops = &drops;
        if (gate_ == Gate::Test) {
            s.gate = [](std::string_view label, std::string_view command,
                        ExecutionContext context) -> std::optional<std::string> {
                if (context != ExecutionContext::Local) return "a remote page";
                if (command == "main_only" && label != "main") return "Command main_only not allowed by ACL";
                return std::nullopt;
            };
        }
        s.handler = [this](std::string_view label, std::string_view command, std::string_view args,
                           Reply reply) { handler(label, command, args, std::move(reply)); };
        return s;
    }

    Gate gate_;
    const web::EmbeddedAssetTable* table_;
    std::map<WebKitWebView*, int> loads_;
    PageContext pages_;
    std::map<std::string, GtkWidget*> windows_;
};

}  // namespace norv::shell::test
