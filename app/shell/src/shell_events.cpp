#include "norv-shell/shell_events.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "brund-json/json.h"
#include "brund-support/thread_annotations.h"
#include "norv-shell/main_thread.h"
#include "norv-shell/page_view.h"

namespace norv::shell {

namespace {

struct QueuedEvent {
    std::optional<std::string> label;  // none: every window
    std::string name;
    std::string payload;
};

// Name and payload go in as string literals, never as script: the page's
// dispatcher parses the payload itself.
std::string dispatch_script(std::string_view name, std::string_view payload) {
    std::string script;
    script.reserve(payload.size() + payload.size() / 8 + name.size() + 40);
    script.append(page_dispatch_function);
    script.push_back('(');
    brund::json::append_quoted(script, name);
    script.push_back(',');
    brund::json::append_quoted(script, payload);
    script.push_back(')');
    return script;
}

struct Target {
    std::string label;
    WebKitWebView* view = nullptr;  // no reference: the target goes when the view does
    bool ready = false;
    std::vector<std::string> held;    // scripts, in the order emitted
    std::uint64_t snapshot_seen = 0;  // the number of the last snapshot it got
};

}  // namespace

struct ShellEvents::State : std::enable_shared_from_this<State> {
    brund::Mutex mutex;
    std::vector<QueuedEvent> queue BRUND_GUARDED_BY(mutex);
    bool drain_posted BRUND_GUARDED_BY(mutex) = false;

    // Main thread only.
    std::vector<std::unique_ptr<Target>> targets;
    std::string latest_snapshot;  // its script
    std::uint64_t snapshot_count = 0;

    ~State() {
        for (auto& target : targets) g_signal_handlers_disconnect_by_data(target->view, target.get());
    }

    void push(QueuedEvent event) {
        bool post = false;
        {
            brund::MutexLock lock(mutex);
            queue.push_back(std::move(event));
            post = !std::exchange(drain_posted, true);
        }
        if (post) {
            post_to_main([weak = weak_from_this()] {
                if (auto self = weak.lock()) self->drain();
            });
        }
    }

    void drain() {
        std::vector<QueuedEvent> events;
        {
            brund::MutexLock lock(mutex);
            events.swap(queue);
            drain_posted = false;
        }
        for (QueuedEvent& event : events) {
            std::string script = dispatch_script(event.name, event.payload);
            const bool snapshot = !event.label && event.name == snapshot_event;
            if (snapshot) ++snapshot_count;
            for (auto& target : targets) {
                if (event.label && *event.label != target->label) continue;
                if (snapshot) target->snapshot_seen = snapshot_count;
                if (target->ready) {
                    run(*target, script);
                } else {
                    target->held.push_back(script);
                }
            }
            if (snapshot) latest_snapshot = std::move(script);
        }
    }

    static void run(Target& target, const std::string& script) {
        webkit_web_view_evaluate_javascript(target.view, script.data(), static_cast<gssize>(script.size()),
                                            nullptr, nullptr, nullptr, nullptr, nullptr);
    }

    void became_ready(Target& target) {
        if (target.ready) return;
        // What was emitted before this call is still queued or already held.
        drain();
        target.ready = true;
        // A snapshot this document has not had is older than every held
        // event (one emitted while it loaded is among them), so it goes first.
        if (snapshot_count > target.snapshot_seen) {
            target.snapshot_seen = snapshot_count;
            run(target, latest_snapshot);
        }
        std::vector<std::string> held = std::exchange(target.held, {});
        for (const std::string& script : held) run(target, script);
    }

    void began_loading(Target& target) {
        target.ready = false;
        // A new document gets the latest snapshot when it is ready.
        target.snapshot_seen = 0;
    }

    void forget(WebKitWebView* view) {
        std::erase_if(targets, [view](const auto& target) { return target->view == view; });
    }
};

namespace {

struct Signals {
    static void destroyed(GtkWidget* view, gpointer) {
        auto* state = static_cast<ShellEvents::State*>(g_object_get_data(G_OBJECT(view), "norv-events"));
        if (state) state->forget(WEBKIT_WEB_VIEW(view));
        g_object_set_data(G_OBJECT(view), "norv-events", nullptr);
    }
};

}  // namespace

ShellEvents::ShellEvents() : state_(std::make_shared<State>()) {}

ShellEvents::~ShellEvents() {
    for (auto& target : state_->targets) g_object_set_data(G_OBJECT(target->view), "norv-events", nullptr);
}

std::expected<void, std::string> ShellEvents::emit(std::string_view name, std::string_view payload) {
    state_->push({std::nullopt, std::string(name), std::string(payload)});
    return {};
}

std::expected<void, std::string> ShellEvents::emit_to(std::string_view label, std::string_view name,
                                                      std::string_view payload) {
    state_->push({std::string(label), std::string(name), std::string(payload)});
    return {};
}

void ShellEvents::page_loading(WebKitWebView* view) {
    // Still queued: held for this document, whose listeners are not there yet.
    for (auto& target : state_->targets) {
        if (target->view == view) state_->began_loading(*target);
    }
}

void ShellEvents::page_ready(WebKitWebView* view) {
    for (auto& target : state_->targets) {
        if (target->view == view) state_->became_ready(*target);
    }
}

void ShellEvents::attach(std::string label, WebKitWebView* view) {
    // Earlier events are not this view's.
    state_->drain();
    auto target = std::make_unique<Target>();
    target->label = std::move(label);
    target->view = view;
    g_object_set_data(G_OBJECT(view), "norv-events", state_.get());
    g_signal_connect(view, "destroy", G_CALLBACK(Signals::destroyed), nullptr);
    state_->targets.push_back(std::move(target));
}

}  // namespace norv::shell
