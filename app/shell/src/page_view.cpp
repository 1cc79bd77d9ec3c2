/*
 * Builds the WebKit view that shows a window's page and carries calls, events and file drags
 * between page and program. A script injected at document start gives the page a bridge object;
 * its calls carry the run's key, are checked in on_message, pass the gate in invoke_command and
 * are answered from the main thread by a string whose first letter tells its kind. The drag
 * handlers turn GTK's signals into notices on the events' channel, with their state in the
 * PageView that the view owns. Views point back into the PageContext that made them, so it has to
 * outlive them.
 */
#include "norv-shell/page_view.h"

#include <fmt/format.h>
#include <sys/random.h>

#include <array>
#include <exception>
#include <utility>

#include "brund-json/json.h"
#include "norv-app/shell/file_drops.h"
#include "norv-shell/gobject_ptr.h"
#include "norv-shell/main_thread.h"
#include "scheme_handlers.h"

namespace norv::shell {

namespace {

// The page's side of the bridge. The run's key stays inside the closure; a
// call's answer comes back as a string: "j" + JSON text, "e" + error text,
// or "b" + the Base64 of bytes (the reply channel carries no ArrayBuffer).
constexpr std::string_view shim_source = R"JS((() => {
  const key = @KEY@;
  const label = @LABEL@;
  const channel = window.webkit.messageHandlers.@HANDLER@;
  const post = channel.postMessage.bind(channel);
  const listeners = new Map();
  let nextId = 1;
  const invoke = (command, args) => {
    let text;
    try {
      text = JSON.stringify(args === undefined ? {} : args);
    } catch (error) {
      return Promise.reject(String(error));
    }
    return post({ key, command: String(command), args: text }).then(
      (answer) => {
        if (typeof answer !== "string") return answer;
        const kind = answer.charAt(0);
        if (kind === "j") return JSON.parse(answer.slice(1));
        if (kind === "b") {
          const raw = atob(answer.slice(1));
          const bytes = new Uint8Array(raw.length);
          for (let i = 0; i < raw.length; ++i) bytes[i] = raw.charCodeAt(i);
          return bytes.buffer;
        }
        throw answer.slice(1);
      },
      (error) => {
        throw error && error.message !== undefined ? error.message : String(error);
      });
  };
  const listen = (event, callback) => {
    const id = nextId++;
    const name = String(event);
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(id, callback);
    return Promise.resolve(() => {
      const set = listeners.get(name);
      if (set) set.delete(id);
    });
  };
  const dragHandlers = new Set();
  const dispatch = (event, payloadText) => {
    if (event === @DRAG_NOTICE@) {
      const notice = JSON.parse(payloadText);
      for (const handler of [...dragHandlers]) {
        try {
          handler(notice);
        } catch (error) {
          console.error(error);
        }
      }
      return;
    }
    const set = listeners.get(event);
    if (!set || set.size === 0) return;
    const payload = JSON.parse(payloadText);
    for (const [id, callback] of [...set]) {
      try {
        callback({ event, id, payload });
      } catch (error) {
        console.error(error);
      }
    }
  };
  // The calling window: its operations go through the same gate as the
  // commands; its size and focus notices are the document's own, since the
  // view fills the window.
  const notice = (events, read) => (handler) => {
    const forward = () => handler(read());
    for (const name of events) window.addEventListener(name, forward);
    return Promise.resolve(() => {
      for (const name of events) window.removeEventListener(name, forward);
    });
  };
  const act = (operation) => () => invoke("window." + operation).then(() => undefined);
  const ask = (operation) => () => invoke("window." + operation).then((answer) => answer === true);
  const currentWindow = Object.freeze({
    label,
    close: act("close"),
    minimize: act("minimize"),
    toggleMaximize: act("toggle_maximize"),
    startDragging: act("start_dragging"),
    isMaximized: ask("is_maximized"),
    isFullscreen: ask("is_fullscreen"),
    onResized: notice(["resize"], () => undefined),
    onFocusChanged: notice(["focus", "blur"], () => document.hasFocus()),
    // The shell's notices of a file drag over the view: enter (with the
    // dragged paths), over, drop and leave.
    onDragDropEvent: (handler) => {
      const forward = (notice) => handler(notice);
      dragHandlers.add(forward);
      return Promise.resolve(() => {
        dragHandlers.delete(forward);
      });
    },
  });
  const fixed = (value) => ({ value, writable: false, configurable: false, enumerable: false });
  Object.defineProperty(window, "__norvDispatch", fixed(dispatch));
  Object.defineProperty(window, "@BRIDGE@", fixed(Object.freeze({ label, invoke, listen, window: currentWindow })));
  Object.defineProperty(window, "@LABEL_GLOBAL@", fixed(label));
  Object.defineProperty(window, "@MARKER@", fixed(true));
  // Events wait from here until the load event, when the document's scripts
  // have all run.
  post({ key, loading: true }).catch(() => {});
  window.addEventListener("load", () => post({ key, ready: true }).catch(() => {}), { once: true });
})();
)JS";

// The placeholders filled through this stand bare in the shim, so the surrounding quotes have to
// come from here; a JSON string is a valid JavaScript literal as well.
std::string quoted(std::string_view text) {
    std::string out;
    brund::json::append_quoted(out, text);
    return out;
}

// The search goes on behind the inserted text, so a replacement that contains the pattern is not
// expanded again: a match at 10 replaced by 4 characters resumes at 14. The pattern must not be
// empty, since it would match at every position and the loop would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// Carries the drag notices on the events' channel, so that they keep their
// order with the file drop that follows; only the window's drag-and-drop
// subscription receives it.
constexpr std::string_view drag_notice_event = "norv-shell:drag-drop";

// The key, the label and the drag event's name go in as quoted literals; the other names go in
// bare, because the shim uses them as a property name or already has quotes around them. The
// closing @ keeps @LABEL@ from matching inside @LABEL_GLOBAL@.
std::string shim_for(std::string_view label, std::string_view key) {
    std::string source(shim_source);
    replace_all(source, "@KEY@", quoted(key));
    replace_all(source, "@LABEL@", quoted(label));
    replace_all(source, "@HANDLER@", page_message_handler);
    replace_all(source, "@BRIDGE@", page_bridge_global);
    replace_all(source, "@LABEL_GLOBAL@", page_label_global);
    replace_all(source, "@MARKER@", page_marker_global);
    replace_all(source, "@DRAG_NOTICE@", quoted(drag_notice_event));
    return source;
}

// 128 random bits as hex, new for every run.
std::string fresh_key() {
    std::array<unsigned char, 16> bits{};
    std::size_t got = 0;
    while (got < bits.size()) {
        // The kernel may give fewer bytes than asked, or -1 when a signal interrupts the call.
        // Only what arrived is counted: after 10 bytes the next round asks for 6 at offset 10.
        ssize_t n = ::getrandom(bits.data() + got, bits.size() - got, 0);
        if (n > 0) got += static_cast<std::size_t>(n);
    }
    std::string key;
    // Two digits with a leading zero, so that byte 10 gives 0a and the key has 32 characters
    // whatever the bits are.
    for (unsigned char b : bits) key += fmt::format("{:02x}", b);
    return key;
}

// Decides whether make_page_view injects the rounded-window flag; the labels are compared whole
// and with their case.
bool rounded_window(std::string_view label) {
    return label == "main" || label == "onboarding";
}

// A property that is absent reads as undefined, which is no string, so an absent value, one of
// another type and an empty string all come back as empty text. Callers cannot tell them apart.
std::string string_property(JSCValue* object, const char* name) {
    auto value = GObjectPtr<JSCValue>(jsc_value_object_get_property(object, name));
    if (!value || !jsc_value_is_string(value.get())) return {};
    GCharPtr text(jsc_value_to_string(value.get()));
    return text ? std::string(text.get()) : std::string();
}

// Only a real boolean true counts; a 1 or the text "true" gives false.
bool flag_property(JSCValue* object, const char* name) {
    auto value = GObjectPtr<JSCValue>(jsc_value_object_get_property(object, name));
    return value && jsc_value_is_boolean(value.get()) && jsc_value_to_boolean(value.get());
}

// Holds what an answer needs until it is sent, on the main thread.
struct PendingAnswer {
    WebKitScriptMessageReply* reply = nullptr;
    GObjectPtr<JSCContext> context;
    // Weak, so that a slow call does not keep a closed view alive. GLib remembers the address of a
    // GWeakRef, so this object must not be copied or moved and lives on the heap.
    GWeakRef view;

    // The signal only lends the reply for the length of its handler; the reference taken here lets
    // the answer come after on_message has returned.
    PendingAnswer(WebKitScriptMessageReply* r, JSCContext* c, WebKitWebView* v)
        : reply(webkit_script_message_reply_ref(r)), context(share(c)) {
        g_weak_ref_init(&view, v);
    }
    ~PendingAnswer() {
        g_weak_ref_clear(&view);
        webkit_script_message_reply_unref(reply);
    }
    PendingAnswer(const PendingAnswer&) = delete;
    PendingAnswer& operator=(const PendingAnswer&) = delete;

    void send(InvokeAnswer& answer) {
        // A view closed meanwhile takes no answer.
        auto alive = GObjectPtr<GObject>(static_cast<GObject*>(g_weak_ref_get(&view)));
        // The strong reference just taken also keeps the view alive until this method returns.
        if (!alive) return;
        std::string text;
        switch (answer.kind) {
            case InvokeAnswer::Kind::Json:
                // The letter in front is what the shim's invoke branches on: the JSON text true
                // travels as jtrue, and the page parses what follows the first character.
                text = "j" + answer.data;
                break;
            case InvokeAnswer::Kind::Error:
                text = "e" + answer.data;
                break;
            case InvokeAnswer::Kind::Bytes: {
                // Base64 turns every 3 bytes into 4 characters, so 3000 bytes travel as 4000.
                // Empty bytes encode to an empty text, and the page then gets an ArrayBuffer of
                // length 0.
                GCharPtr encoded(
                    g_base64_encode(reinterpret_cast<const guchar*>(answer.data.data()), answer.data.size()));
                text = std::string("b") + encoded.get();
                break;
            }
        }
        // The length comes from the GBytes, so a zero byte inside the text does not cut it short.
        // The temporary GBytes lives until the end of this statement, which covers the call.
        GObjectPtr<JSCValue> value(
            jsc_value_new_string_from_bytes(context.get(), adopt_bytes(std::move(text)).get()));
        webkit_script_message_reply_return_value(reply, value.get());
    }

    struct BytesUnref {
        void operator()(GBytes* b) const { g_bytes_unref(b); }
    };
    // Lets the GBytes point at the string's own characters instead of copying them; the string is
    // deleted with the last reference. It moves to the heap before its data is asked for, because
    // a short string keeps its characters inside the object and moving it later would change their
    // address.
    static std::unique_ptr<GBytes, BytesUnref> adopt_bytes(std::string text) {
        auto* owned = new std::string(std::move(text));
        return std::unique_ptr<GBytes, BytesUnref>(g_bytes_new_with_free_func(
            owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned));
    }
};

// The sink of one call's Reply: the answer goes to the main thread, which
// sends it (or drops it when the view is gone) and frees what it held.
Reply::Sink answer_sink(std::unique_ptr<PendingAnswer> pending) {
    // A bare pointer, because post_to_main takes a std::function, which needs a callable that can
    // be copied, and a captured unique_ptr forbids that. Nobody owns the pointer until the posted
    // work takes it back, so the sink has to be called exactly once: a second call would free it
    // twice, and no call would leave it unfreed.
    return [held = pending.release()](InvokeAnswer answer) {
        post_to_main([held, answer = std::move(answer)]() mutable {
            std::unique_ptr<PendingAnswer> own(held);
            own->send(answer);
        });
    };
}

}  // namespace

// What the views of one context share. The views and the scheme callbacks keep plain pointers into
// it, so it must stay at one address for as long as they live.
struct PageContext::Impl {
    PageSettings settings;
    ShellEvents& events;
    // Made once per context: the shim of each view gets this same key, and on_message compares
    // against it.
    std::string key = fresh_key();
    GObjectPtr<WebKitWebContext> context;
    detail::SchemeServing serving;

    // The settings are declared before the serving data, so they are already filled when its
    // environment is taken from them. The parameter has been moved from by then, which is why the
    // rest reads the member.
    Impl(PageSettings s, ShellEvents& e)
        : settings(std::move(s)), events(e), serving{settings.env, nullptr, {}, {}} {
        // The default has to be set before the table is copied into the serving data, or that copy
        // would stay null when the caller gave none.
        if (!settings.table) settings.table = &web::embedded_asset_table();
        serving.table = settings.table;
        serving.policy = web::page_policy(settings.source);
        serving.scope = settings.asset_scope;
    }
};

namespace {

// One window's page view; lives as long as the view.
struct PageView {
    PageContext::Impl* impl = nullptr;
    std::string label;
    WebKitWebView* view = nullptr;
    // A reference of its own, so that the destructor can still disconnect from the manager after
    // the view has let go of it.
    GObjectPtr<WebKitUserContentManager> content;
    gulong message_handler = 0;
    // The drag now over the view, by its drag context: its files, whether
    // the page was told it entered, and where it was last, in device pixels.
    GdkDragContext* drag = nullptr;
    std::vector<std::filesystem::path> drag_paths;
    bool drag_entered = false;
    double drag_x = 0;
    double drag_y = 0;
    // GTK leaves before every drop too: a leave waits for the next turn of
    // the loop, and a drop in between takes its place.
    guint pending_leave = 0;

    // The waiting idle source and the message handler both hold this object's address, so they
    // have to go before its memory does.
    ~PageView() {
        if (pending_leave) g_source_remove(pending_leave);
        if (message_handler) g_signal_handler_disconnect(content.get(), message_handler);
    }
};

// Local when the view shows norv's own pages (or the development server's in
// a development build); any other document the view navigated to is Remote.
ExecutionContext page_context(const PageContext::Impl& impl, WebKitWebView* view) {
    // The address is null until something is loaded, and a string_view must not be made from null.
    // It is read anew for each call, so a page that navigated elsewhere is judged by where it is
    // now.
    const char* shown = webkit_web_view_get_uri(view);
    std::string_view uri = shown ? shown : "";
    // A bare prefix is not enough: with an origin that ends in :5173, an address going on as
    // :5173/a is below it, while :51730 is not. A slash at the origin's end is cut first, so that
    // both spellings of a configured address work.
    auto below = [uri](std::string_view origin) {
        if (origin.ends_with('/')) origin.remove_suffix(1);
        return uri.starts_with(origin) && (uri.size() == origin.size() || uri[origin.size()] == '/');
    };
    if (below(page_origin)) return ExecutionContext::Local;
    if (impl.settings.source == web::PageSource::DevelopmentServer && below(impl.settings.development_url)) {
        return ExecutionContext::Local;
    }
    return ExecutionContext::Remote;
}

// The operations of the window that holds the view ("window.close" and the
// like), answered here on the main thread; false for any other command.
bool window_operation(PageView& page, std::string_view command, Reply& reply) {
    constexpr std::string_view prefix = "window.";
    if (!command.starts_with(prefix)) return false;
    // What follows the prefix: "window.close" leaves "close".
    const std::string_view operation = command.substr(prefix.size());
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(page.view));
    // GTK returns the topmost ancestor whatever it is, which is the view itself while it has no
    // parent, so the type has to be checked before the cast.
    if (!GTK_IS_WINDOW(top)) {
        reply.error("the page is not shown in a window");
        return true;
    }
    GtkWindow* window = GTK_WINDOW(top);
    GdkWindow* surface = gtk_widget_get_window(top);
    // A window that is not realized has no surface; the state 0 then answers that it is not
    // fullscreen.
    const int state = surface ? gdk_window_get_state(surface) : 0;
    if (operation == "is_maximized") {
        // The answer is JSON text, so the page gets a boolean; the shim's ask compares it with
        // true strictly and would take a string for false.
        reply.value(gtk_window_is_maximized(window) ? "true" : "false");
    } else if (operation == "is_fullscreen") {
        reply.value((state & GDK_WINDOW_STATE_FULLSCREEN) != 0 ? "true" : "false");
    } else if (operation == "is_focused") {
        reply.value(gtk_window_is_active(window) ? "true" : "false");
    } else if (operation == "close") {
        // Asks as the window manager's close button does, so the window's own
        // close handling (hiding to the tray, say) decides; GTK sends it later.
        gtk_window_close(window);
        reply.value("null");
    } else if (operation == "minimize") {
        gtk_window_iconify(window);
        reply.value("null");
    } else if (operation == "maximize") {
        gtk_window_maximize(window);
        reply.value("null");
    } else if (operation == "unmaximize") {
        gtk_window_unmaximize(window);
        reply.value("null");
    } else if (operation == "toggle_maximize" || operation == "internal_toggle_maximize") {
        // This is the state GTK last heard from the window system. Maximizing is only a request to
        // it, so the answer below does not mean that the window has changed already.
        if (gtk_window_is_maximized(window)) {
            gtk_window_unmaximize(window);
        } else {
            gtk_window_maximize(window);
        }
        reply.value("null");
    } else if (operation == "start_dragging") {
        // The page asks on a press of the primary button; the move follows
        // the pointer from where it is now.
        GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(top));
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!pointer) {
            reply.error("the display has no pointer");
            return true;
        }
        gint x = 0;
        gint y = 0;
        // Without a window to relate to, the position is in root coordinates, which is what the
        // move expects; coordinates within the view would start it from the wrong place.
        gdk_device_get_position(pointer, nullptr, &x, &y);
        gtk_window_begin_move_drag(window, GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
        reply.value("null");
    } else {
        // The prefix belongs to the shell: an unknown operation is answered here, and the true
        // returned below keeps it from reaching the application's handler.
        reply.error(fmt::format("the window operation {} is not available", operation));
    }
    return true;
}

// The clipboard's operations ("clipboard.write_text" {text}), answered here
// on the main thread, where GTK's clipboard lives; false for any other
// command.
bool clipboard_operation(std::string_view command, std::string_view args, Reply& reply) {
    constexpr std::string_view prefix = "clipboard.";
    if (!command.starts_with(prefix)) return false;
    const std::string_view operation = command.substr(prefix.size());
    if (operation != "write_text") {
        reply.error(fmt::format("the clipboard operation {} is not available", operation));
        return true;
    }
    // The text found below points into this value, so it has to stay alive until the clipboard is
    // set. Arguments that do not parse, are no object or have no text member leave that pointer
    // null and get the same error.
    auto parsed = brund::json::parse(args);
    const auto* text =
        parsed && parsed->is_object() && parsed->contains("text") ? &(*parsed)["text"] : nullptr;
    if (!text || !text->is_string()) {
        reply.error("the clipboard takes a text");
        return true;
    }
    const std::string& value = text->get_ref<const std::string&>();
    // The length is in bytes, not characters: "é" counts as 2 in UTF-8. GTK keeps its own copy, so
    // the parsed arguments may go afterwards.
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), value.data(),
                           static_cast<gint>(value.size()));
    reply.value("null");
    return true;
}

// The gate comes first, so the window and clipboard operations pass it just as the application's
// commands do. After it, the first taker answers: the window, the clipboard, then the handler,
// which gets the Reply by move and may answer after this returns.
void invoke_command(PageView& page, const std::string& command, const std::string& args, Reply reply) {
    PageContext::Impl& impl = *page.impl;
    const ExecutionContext context = page_context(impl, page.view);
    // A gate in the settings replaces the built-in check rather than adding to it. An empty result
    // lets the command through; a text is the reason sent to the page.
    auto refusal = impl.settings.gate ? impl.settings.gate(page.label, command, context)
                                      : command_refusal(page.label, command, context);
    if (refusal) {
        reply.error(std::move(*refusal));
        return;
    }
    if (window_operation(page, command, reply)) return;
    if (clipboard_operation(command, args, reply)) return;
    // Without a handler, a command is answered as an unknown one, so the page's promise does not
    // stay open.
    if (!impl.settings.handler) {
        reply.error(unknown_command_text(command));
        return;
    }
    // No exception may leave here: the caller is a signal handler reached through GLib's C code,
    // which cannot be unwound.
    try {
        // A handler that throws drops its Reply, which answers for it.
        impl.settings.handler(page.label, command, args, std::move(reply));
    } catch (const std::exception& error) {
        impl.settings.env.log(
            {brund::LogLevel::Error, fmt::format("command {} failed: {}", command, error.what()), "", ""});
    } catch (...) {
        impl.settings.env.log({brund::LogLevel::Error, fmt::format("command {} failed", command), "", ""});
    }
}

// Returns TRUE on every path, which ends the signal's emission. A message is taken as a loading
// notice, a ready notice or a command, in that order, so one with either flag set is not run as a
// command.
gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer data) {
    auto& page = *static_cast<PageView*>(data);
    // Checked before anything else; the values are never logged.
    const bool object = jsc_value_is_object(message);
    // A missing key, or one that is no string, reads as empty and so cannot equal the 32-character
    // key.
    if (!object || string_property(message, "key") != page.impl->key) {
        page.impl->settings.env.log(
            {brund::LogLevel::Warn,
             fmt::format("a call from the page of window {} without this run's key was dropped", page.label),
             "", ""});
        return TRUE;
    }
    // The shim ignores the outcome of its loading and ready posts, so neither gets an answer.
    if (flag_property(message, "loading")) {
        page.impl->events.page_loading(page.view);
        return TRUE;
    }
    if (flag_property(message, "ready")) {
        page.impl->events.page_ready(page.view);
        return TRUE;
    }
    std::string command = string_property(message, "command");
    std::string args = string_property(message, "args");
    // JSON.stringify gives undefined for a function, say, and the message then carries no args
    // string. The command sees an empty object, as it does when the page passes nothing.
    if (args.empty()) args = "{}";
    auto pending = std::make_unique<PendingAnswer>(reply, jsc_value_get_context(message), page.view);
    invoke_command(page, command, args, Reply(answer_sink(std::move(pending)), command));
    return TRUE;
}

// Only an enter carries the paths. The position is the last one noted, so a leave reports where
// the drag was last seen over the view.
void tell_drag(PageView& page, DragDropKind kind) {
    DragDropEvent notice{kind, {}, page.drag_x, page.drag_y};
    if (kind == DragDropKind::Enter) notice.paths = page.drag_paths;
    (void)page.impl->events.emit_to(page.label, drag_notice_event, write_drag_drop_notice(notice));
}

// The position stays, since the next motion overwrites it. A waiting leave is not touched either:
// callers have cleared it before they come here.
void forget_drag(PageView& page) {
    page.drag = nullptr;
    page.drag_paths.clear();
    page.drag_entered = false;
}

// The leave of the drag that went away, told now.
void leave_now(PageView& page) {
    // Nothing waits when the drag is still over the view or its leave was told already, so the
    // page does not hear of one leave twice.
    if (!page.pending_leave) return;
    g_source_remove(page.pending_leave);
    page.pending_leave = 0;
    if (page.drag_entered) tell_drag(page, DragDropKind::Leave);
    forget_drag(page);
}

// Atoms are interned, so equal names are equal pointers and need no string comparison. The list
// belongs to the drag context and is not freed here.
bool offers_uri_list(GdkDragContext* drag) {
    const GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
    for (GList* target = gdk_drag_context_list_targets(drag); target; target = target->next) {
        if (GDK_POINTER_TO_ATOM(target->data) == uri_list) return true;
    }
    return false;
}

// GTK reports positions in application pixels, while the notices use device pixels: at a scale of
// 2, x 100 becomes 200.
void note_position(PageView& page, GtkWidget* widget, gint x, gint y) {
    const int scale = gtk_widget_get_scale_factor(widget);
    page.drag_x = static_cast<double>(x) * scale;
    page.drag_y = static_cast<double>(y) * scale;
}

// A drag that offers files tells nothing on its first motions, because the paths are unknown until
// on_drag_data has them; once entered, each motion tells an over. A drag without files enters at
// once.
gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* drag, gint x, gint y, guint, gpointer user) {
    auto& page = *static_cast<PageView*>(user);
    if (page.drag == drag && page.pending_leave) {
        // Back over the view before the leave was told: it never left.
        g_source_remove(page.pending_leave);
        page.pending_leave = 0;
    }
    if (page.drag != drag) {
        // A new drag began: the old one's waiting leave must reach the page before the new enter
        // does. The reset after it also covers an old drag with no leave waiting, so that its
        // paths do not carry over.
        leave_now(page);
        forget_drag(page);
        page.drag = drag;
    }
    note_position(page, widget, x, y);
    if (page.drag_entered) {
        tell_drag(page, DragDropKind::Over);
    } else if (!offers_uri_list(drag)) {
        // No files will come: the drag enters with none.
        page.drag_entered = true;
        tell_drag(page, DragDropKind::Enter);
    }
    return FALSE;  // the view's own handling goes on
}

void on_drag_data(GtkWidget*, GdkDragContext* drag, gint, gint, GtkSelectionData* data, guint, guint,
                  gpointer user) {
    auto& page = *static_cast<PageView*>(user);
    std::vector<std::string> uris;
    // Null for data that holds no URIs. The array is the caller's to free, so its texts are copied
    // out first.
    if (gchar** list = gtk_selection_data_get_uris(data)) {
        for (gchar** u = list; *u; ++u) uris.emplace_back(*u);
        g_strfreev(list);
    }
    // An empty result means "no files" only if the URI list was what arrived; for another target
    // it says nothing about the files.
    const bool uri_list =
        gtk_selection_data_get_target(data) == gdk_atom_intern_static_string("text/uri-list");
    // Data of a drag no longer over the view, or another target of this one.
    if (page.drag != drag || (uris.empty() && !uri_list)) return;
    // Replaced as a whole, so data that arrives twice for one drag does not double the paths. An
    // empty list gets here too, and that drag enters with no paths.
    page.drag_paths = dropped_paths(uris);
    // The page hears of the drag once its files are known.
    if (!page.drag_entered) {
        page.drag_entered = true;
        tell_drag(page, DragDropKind::Enter);
    }
}

// Only the tracked drag counts, and only one leave may wait at a time; a second source would
// overwrite the first one's id, and that one could no longer be removed.
void on_drag_leave(GtkWidget*, GdkDragContext* drag, guint, gpointer user) {
    auto& page = *static_cast<PageView*>(user);
    if (page.drag != drag || page.pending_leave) return;
    // The source runs at idle priority, behind the events that are already waiting. The plus sign
    // turns the lambda into the plain function pointer that GLib takes.
    page.pending_leave = g_idle_add(
        +[](gpointer p) -> gboolean {
            auto& left = *static_cast<PageView*>(p);
            // The source ends with this call, so its id is cleared before anything else runs; a
            // stale id would have leave_now or the destructor remove a source that no longer
            // exists.
            left.pending_leave = 0;
            if (left.drag_entered) tell_drag(left, DragDropKind::Leave);
            forget_drag(left);
            return G_SOURCE_REMOVE;
        },
        &page);
}

// Ends the tracked drag in each case, but returns TRUE only when there were files and they were
// handed on; FALSE leaves the drop to the view's own handling.
gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* drag, gint x, gint y, guint time, gpointer user) {
    auto& page = *static_cast<PageView*>(user);
    if (page.drag != drag) return FALSE;  // the page handles it
    if (page.pending_leave) {
        g_source_remove(page.pending_leave);
        page.pending_leave = 0;
    }
    note_position(page, widget, x, y);
    // Told before the file drop below, so the page sees the drop notice first. A drag that never
    // entered gets no drop notice either.
    if (page.drag_entered) tell_drag(page, DragDropKind::Drop);
    // Taken out before forget_drag clears them, since the event needs them afterwards.
    std::vector<std::filesystem::path> paths = std::exchange(page.drag_paths, {});
    const DragDropEvent event{DragDropKind::Drop, std::move(paths), page.drag_x, page.drag_y};
    // Comes before the early return, so that a drop without files resets the state as well and the
    // next drag starts afresh.
    forget_drag(page);
    if (event.paths.empty()) return FALSE;  // no files: the page takes the drop itself
    ShellEvents& events = page.impl->events;
    // The callback gets its own copy of the label and refers to the events, not to this view's
    // state.
    std::string label = page.label;
    emit_file_drop(
        page.impl->settings.drops, event,
        [&events, label](std::string_view name, std::string payload) {
            return events.emit_to(label, name, payload);
        },
        page.impl->settings.env);
    // Reports success to the drag's source, and the FALSE tells it not to delete the originals:
    // the files are taken as copied, not moved.
    gtk_drag_finish(drag, TRUE, FALSE, time);
    return TRUE;
}

}  // namespace

// The script runs before the page's own scripts, so they find the bridge ready, and only in the
// top frame, so embedded frames get neither bridge nor key. The two nulls set no limit by address:
// it also runs in a remote document, whose calls page_context then marks as Remote. The manager
// keeps its own reference, so ours is dropped.
void add_document_start_script(WebKitUserContentManager* content, const std::string& source) {
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

// Sets up the web context that all views of this object share; the schemes are registered here,
// before a view can ask for an address in them.
PageContext::PageContext(PageSettings settings, ShellEvents& events)
    : impl_(std::make_unique<Impl>(std::move(settings), events)) {
    impl_->context = adopt(webkit_web_context_new());
    WebKitWebContext* context = impl_->context.get();
    // Both scheme callbacks get this address, with no function to free it: the data belongs to
    // Impl, which keeps it in place on the heap.
    auto* serving = &impl_->serving;
    // The scheme's name is a string_view, which need not end in a zero byte, so the C call gets it
    // through a temporary string.
    webkit_web_context_register_uri_scheme(
        context, std::string(page_scheme).c_str(),
        [](WebKitURISchemeRequest* request, gpointer data) {
            detail::answer_page_request(request, *static_cast<detail::SchemeServing*>(data));
        },
        serving, nullptr);
    webkit_web_context_register_uri_scheme(
        context, std::string(asset_scheme).c_str(),
        [](WebKitURISchemeRequest* request, gpointer data) {
            detail::answer_asset_request(request, *static_cast<detail::SchemeServing*>(data));
        },
        serving, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    for (std::string_view scheme : {page_scheme, asset_scheme}) {
        std::string name(scheme);
        // WebKit raises no mixed-content warnings for content from a scheme registered this way.
        webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
        // The page's module scripts and its fetches of local files are
        // requests in CORS mode.
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
    }
}

// Defined here because Impl is complete only in this place, and unique_ptr cannot delete an
// incomplete type.
PageContext::~PageContext() = default;

// The pointer is lent: no reference is added, and it is good only while this object lives.
WebKitWebContext* PageContext::web_context() const {
    return impl_->context.get();
}

// A full address is kept as it is. Anything else is a path below the page source, joined with
// exactly one slash on the development server: a base ending in :5173 and "//a.html" give
// :5173/a.html. An empty path gives the root.
std::string PageContext::page_url(std::string_view url) const {
    if (url.find("://") != std::string_view::npos) return std::string(url);
    while (!url.empty() && url.front() == '/') url.remove_prefix(1);
    if (impl_->settings.source == web::PageSource::DevelopmentServer) {
        std::string base = impl_->settings.development_url;
        if (base.empty() || base.back() != '/') base.push_back('/');
        return base + std::string(url);
    }
    return fmt::format("{}/{}", page_origin, url);
}

// The order counts: scripts, message handler, signals and event attachment are in place before
// loading starts, so the first document finds the bridge and its loading notice is heard.
GtkWidget* PageContext::make_page_view(std::string_view label, std::string_view url) {
    auto page = std::make_unique<PageView>();
    page->impl = impl_.get();
    page->label = std::string(label);
    page->content = adopt(webkit_user_content_manager_new());
    WebKitUserContentManager* content = page->content.get();
    add_document_start_script(content, shim_for(label, impl_->key));
    if (rounded_window(label)) add_document_start_script(content, "window.__NORV_ROUNDED_WINDOW__ = true;");
    // The same name appears in the shim's lookup of its channel and in the detail of the signal
    // below; if one differed, calls would not arrive. The null world is the page's own, where the
    // shim runs.
    webkit_user_content_manager_register_script_message_handler_with_reply(
        content, std::string(page_message_handler).c_str(), nullptr);

    // Both properties can be set only at construction, so the view is made with g_object_new and
    // cannot get them later.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl_->context.get(),
                                              "user-content-manager", content, nullptr));
    page->view = view;
    std::string signal = fmt::format("script-message-with-reply-received::{}", page_message_handler);
    page->message_handler = g_signal_connect(content, signal.c_str(), G_CALLBACK(on_message), page.get());
    // Every window and its page are transparent; the page paints what it shows.
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
    // These end with the view that emits them and that owns the PageView, so their ids are not
    // kept, unlike that of the handler on the content manager.
    g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), page.get());
    g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), page.get());
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data), page.get());
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), page.get());

    impl_->events.attach(page->label, view);
    // From here the view owns the PageView and deletes it when it goes. Releasing does not move
    // the object, so the address already given to the signals stays right.
    PageView* kept = page.release();
    g_object_set_data_full(G_OBJECT(view), "norv-page", kept,
                           [](gpointer p) { delete static_cast<PageView*>(p); });
    webkit_web_view_load_uri(view, page_url(url).c_str());
    return GTK_WIDGET(view);
}

// For example, /tmp/a b.png becomes %2Ftmp%2Fa%20b.png behind the host. Bytes outside ASCII are
// escaped too, so "é" in UTF-8 becomes %C3%A9.
std::string asset_url(const std::filesystem::path& path) {
    // The whole absolute path is one encoded segment, its slashes included.
    GCharPtr escaped(g_uri_escape_string(path.c_str(), nullptr, FALSE));
    return fmt::format("{}://localhost/{}", asset_scheme, escaped.get());
}

// Undoes the escaping, so %20 becomes a space. A URI that names no local file, such as a web
// address, is skipped: the result keeps the order but can be shorter than the input, or empty.
std::vector<std::filesystem::path> dropped_paths(const std::vector<std::string>& uris) {
    std::vector<std::filesystem::path> paths;
    for (const std::string& uri : uris) {
        GCharPtr path(g_filename_from_uri(uri.c_str(), nullptr, nullptr));
        if (path) paths.emplace_back(path.get());
    }
    return paths;
}

}  // namespace norv::shell
