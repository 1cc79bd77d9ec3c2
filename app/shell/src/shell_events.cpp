#include "norv-shell/shell_events.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brund-support/thread_annotations.h"
#include "norv-shell/gobject_ptr.h"
#include "norv-shell/main_thread.h"
#include "norv-shell/page_view.h"

namespace norv::shell {

namespace {

struct QueuedEvent {
    std::optional<std::string> label;  // none: every window
    std::string name;
    std::string payload;
};

// `text` with every character outside ASCII and NUL written as a \u escape
// (a surrogate pair above U+FFFF), and every byte that does not begin a
// UTF-8 character as U+FFFD; in one pass, as a snapshot is about a megabyte.
std::string ascii_escaped(std::string_view text) {
    // A NUL too: a string variant ends at it (no JSON writer lets one through).
    const auto beyond_ascii = [](char c) { return c == '\0' || (static_cast<unsigned char>(c) & 0x80) != 0; };
    const char* at = text.data();
    const char* const end = text.data() + text.size();
    const char* run = std::find_if(at, end, beyond_ascii);
    if (run == end) return std::string(text);
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    static constexpr char hex[] = "0123456789abcdef";
    auto escape = [&out](unsigned unit) {
        const char digits[] = {
            '\\',           'u', hex[(unit >> 12) & 0xF], hex[(unit >> 8) & 0xF], hex[(unit >> 4) & 0xF],
            hex[unit & 0xF]};
        out.append(digits, sizeof digits);
    };
    for (;;) {
        out.append(at, run);
        if (run == end) break;
        const gunichar c = *run == '\0' ? 0 : g_utf8_get_char_validated(run, end - run);
        if (c == 0 || c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
            escape(c == 0 ? 0 : 0xFFFD);
            at = run + 1;
        } else {
            if (c > 0xFFFF) {
                const unsigned v = c - 0x10000;
                escape(0xD800 + (v >> 10));
                escape(0xDC00 + (v & 0x3FF));
            } else {
                escape(c);
            }
            at = g_utf8_next_char(run);
        }
        run = std::find_if(at, end, beyond_ascii);
    }
    return out;
}

// One event as the pages get it: the dispatcher called with the name and the
// payload's text as the arguments of a function, never as script text, so
// the page's script parser never reads the payload (a snapshot is about a
// megabyte) and its dispatcher parses the JSON itself. Made once for every
// window the event goes to.
class Delivery {
public:
    Delivery(std::string_view name, std::string_view payload) {
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&builder, "{sv}", "name", text_variant(name, false));
        g_variant_builder_add(&builder, "{sv}", "payload", text_variant(payload, true));
        arguments_ = g_variant_ref_sink(g_variant_builder_end(&builder));
    }
    ~Delivery() { g_variant_unref(arguments_); }
    Delivery(const Delivery&) = delete;
    Delivery& operator=(const Delivery&) = delete;

    void run(WebKitWebView* view) const {
        static const std::string body = std::string(page_dispatch_function) + "(name, payload);";
        webkit_web_view_call_async_javascript_function(view, body.data(), static_cast<gssize>(body.size()),
                                                       arguments_, nullptr, nullptr, nullptr, nullptr,
                                                       nullptr);
    }

private:
    // A string variant of `text`; with `json`, its characters outside ASCII
    // written as \u escapes: in JSON they only occur inside strings, where
    // the escape parses to the same text, and an ASCII text stays a string
    // of one byte a character on the way to the page and in it (else WebKit
    // makes it two bytes a character: twice the copying, and a conversion).
    // Bytes that are not UTF-8 (which no writer of ours makes) become U+FFFD.
    static GVariant* text_variant(std::string_view text, bool json) {
        GCharPtr repaired;
        if (!json && !g_utf8_validate_len(text.data(), static_cast<gsize>(text.size()), nullptr)) {
            repaired.reset(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
            text = repaired.get();
        }
        // One copy, with its NUL, that the variant keeps.
        auto* owned = new std::string(json ? ascii_escaped(text) : std::string(text));
        GBytes* bytes = g_bytes_new_with_free_func(
            owned->c_str(), owned->size() + 1, [](gpointer p) { delete static_cast<std::string*>(p); },
            owned);
        GVariant* variant = g_variant_new_from_bytes(G_VARIANT_TYPE_STRING, bytes, TRUE);
        g_bytes_unref(bytes);
        return variant;
    }

    GVariant* arguments_ = nullptr;
};

using DeliveryPtr = std::shared_ptr<const Delivery>;

struct Target {
    std::string label;
    WebKitWebView* view = nullptr;  // no reference: the target goes when the view does
    bool ready = false;
    std::vector<DeliveryPtr> held;    // in the order emitted
    std::uint64_t snapshot_seen = 0;  // the number of the last snapshot it got
};

}  // namespace

struct ShellEvents::State : std::enable_shared_from_this<State> {
    brund::Mutex mutex;
    std::vector<QueuedEvent> queue BRUND_GUARDED_BY(mutex);
    bool drain_posted BRUND_GUARDED_BY(mutex) = false;

    // Main thread only.
    std::vector<std::unique_ptr<Target>> targets;
    DeliveryPtr latest_snapshot;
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
            auto delivery = std::make_shared<const Delivery>(event.name, event.payload);
            const bool snapshot = !event.label && event.name == snapshot_event;
            if (snapshot) ++snapshot_count;
            for (auto& target : targets) {
                if (event.label && *event.label != target->label) continue;
                if (snapshot) target->snapshot_seen = snapshot_count;
                if (target->ready) {
                    delivery->run(target->view);
                } else {
                    target->held.push_back(delivery);
                }
            }
            if (snapshot) latest_snapshot = std::move(delivery);
        }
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
            latest_snapshot->run(target.view);
        }
        std::vector<DeliveryPtr> held = std::exchange(target.held, {});
        for (const DeliveryPtr& delivery : held) delivery->run(target.view);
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
