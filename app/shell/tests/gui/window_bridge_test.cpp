// The page's own window through the bridge, on a display with a window
// manager: maximising, full screen and closing are the manager's to grant.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>

#include "norv-web/asset_table.h"
#include "page_test_support.h"
#include "window_test_desktop.h"

// Last: Xlib's macros.
#include <X11/extensions/XTest.h>

namespace norv::shell {
namespace {

// Looked up from the view at each call. It needs a view already packed into its window: for a
// widget without a parent GTK returns the widget itself, and the cast would then complain.
GtkWindow* window_of(WebKitWebView* view) {
    return GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view)));
}

struct WindowBridge : ::testing::Test {
    // The constructor runs before the test body, so the desktop is asked for before a test makes
    // its Shell.
    WindowBridge() { window_test::desktop(); }
};

TEST_F(WindowBridge, ThePageMaximisesItsWindowAndHearsTheResize) {
    test::Shell shell;
    WebKitWebView* view = shell.open_loaded("main");
    ASSERT_TRUE(shell.wait([&] { return gtk_widget_get_mapped(GTK_WIDGET(window_of(view))); }));
    // Awaiting the subscription before the return puts the listener in place before the first
    // toggle. The function that ends it is kept on the page's window object because locals of one
    // script are gone by the next. Results come back as JSON text, hence the array without spaces.
    EXPECT_EQ(shell.js(view, R"(
        window.resizes = 0;
        window.stopResizes = await window.__NORV__.window.onResized(() => ++window.resizes);
        return [window.__NORV__.window.label, await window.__NORV__.window.isMaximized(),
                await window.__NORV__.window.isFullscreen()];)"),
              R"(["main",false,false])");

    // The promise resolves with nothing and says nothing about the outcome: the manager maximises
    // later, so the state is waited for separately.
    EXPECT_EQ(shell.js(view, "return await window.__NORV__.window.toggleMaximize();"), "undefined");
    ASSERT_TRUE(shell.wait([&] { return gtk_window_is_maximized(window_of(view)); }));
    ASSERT_TRUE(shell.wait([&] { return shell.js(view, "return window.resizes > 0;") == "true"; }));
    EXPECT_EQ(shell.js(view, "return await window.__NORV__.window.isMaximized();"), "true");

    // Unsubscribed, the page hears no more; the second toggle restores.
    shell.js(view, "window.stopResizes(); window.resizes = 0; return 0;");
    // The count was set to zero after unsubscribing and before this toggle, so a listener still
    // attached would leave it above zero.
    shell.js(view, "return await window.__NORV__.window.toggleMaximize();");
    ASSERT_TRUE(shell.wait([&] { return !gtk_window_is_maximized(window_of(view)); }));
    // The page has to have taken its restored width first. A count of zero read before that would
    // prove nothing, as the resize might still be on its way.
    ASSERT_TRUE(shell.wait([&] { return shell.js(view, "return innerWidth;") == "400"; }));
    EXPECT_EQ(shell.js(view, "return [await window.__NORV__.window.isMaximized(), window.resizes];"),
              "[false,0]");

    // GTK asks for full screen here, not the page, so the page's answer has to follow the window's
    // real state rather than a record of its own calls.
    gtk_window_fullscreen(window_of(view));
    ASSERT_TRUE(shell.wait(
        [&] { return shell.js(view, "return await window.__NORV__.window.isFullscreen();") == "true"; }));
}

TEST_F(WindowBridge, CloseAsksTheWindowAsItsCloseButtonWouldAndMinimizeIconifiesIt) {
    test::Shell shell;
    WebKitWebView* view = shell.open_loaded("main");
    GtkWindow* window = window_of(view);
    ASSERT_TRUE(shell.wait([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }));
    // Passed to the handler as its user data, because a lambda turned into a plain C callback by
    // the unary plus can capture nothing.
    int asked = 0;
    // Kept open, as the main window that hides to the tray keeps itself.
    g_signal_connect(window, "delete-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer count) -> gboolean {
                         ++*static_cast<int*>(count);
                         // TRUE ends the handling of the event. With FALSE, GTK's default would
                         // destroy the window, and the minimising below still needs it.
                         return TRUE;
                     }),
                     &asked);
    EXPECT_EQ(shell.js(view, "return await window.__NORV__.window.close();"), "undefined");
    ASSERT_TRUE(shell.wait([&] { return asked == 1; }));

    shell.js(view, "return await window.__NORV__.window.minimize();");
    ASSERT_TRUE(shell.wait([&] {
        // The surface is null until the widget is realized, so it is checked before its state is
        // read. The iconified bit appears once the display reports it, which is why the condition
        // is polled.
        GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
        return surface && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_ICONIFIED) != 0;
    }));
}

TEST_F(WindowBridge, AWindowOperationIsGatedLikeACommandAndAnUnknownOneIsRefused) {
    {
        // This shell checks calls against the access table. The inner block ends its life before
        // the second shell, with the default gate, is made.
        test::Shell shell(test::Shell::Gate::AccessTable);
        WebKitWebView* view = shell.open_loaded("tray");
        // Granted to every window, and answered by the shell, not the handler.
        EXPECT_EQ(shell.js(view, R"(return await window.__NORV__.invoke("window.is_maximized");)"), "false");
        EXPECT_EQ(shell.handler.count("window.is_maximized"), 0);
        // The script returns "ran" if the call is let through, so a missing rejection shows up as
        // a wrong text and not as an empty result.
        const std::string refused = shell.js(view, R"(
            try { await window.__NORV__.invoke("window.set_title", {title: "x"}); return "ran"; }
            catch (e) { return e; })");
        // The expected text is taken from the same label and command, so the page must receive the
        // gate's own refusal word for word. The dereference relies on that refusal existing.
        EXPECT_EQ(refused, test::quoted(*command_refusal("tray", "window.set_title")));
        // GTK gives null for a window that was never titled, so the refused call left no trace on
        // it.
        EXPECT_STREQ(gtk_window_get_title(window_of(view)), nullptr);
    }
    test::Shell shell;
    WebKitWebView* view = shell.open_loaded("main");
    // With the default gate the call gets past the access check and fails on the operation itself.
    // The message names it without its "window." prefix.
    EXPECT_EQ(shell.js(view, R"(
        try { await window.__NORV__.invoke("window.set_title"); return "ran"; } catch (e) { return e; })"),
              R"("the window operation set_title is not available")");
}

TEST_F(WindowBridge, APageHearsItsWindowLoseAndRegainTheFocus) {
    test::Shell shell;
    WebKitWebView* first = shell.open_loaded("main");
    // The first window holds the focus before the page subscribes, so what is recorded afterwards
    // starts from the focused state.
    ASSERT_TRUE(shell.wait([&] { return gtk_window_is_active(window_of(first)); }));
    shell.js(first, R"(window.focusSeen = [];
        await window.__NORV__.window.onFocusChanged((focused) => window.focusSeen.push(focused)); return 0;)");
    WebKitWebView* second = shell.open_loaded("tray");
    ASSERT_TRUE(shell.wait([&] { return gtk_window_is_active(window_of(second)); }));
    ASSERT_TRUE(
        shell.wait([&] { return shell.js(first, "return window.focusSeen.includes(false);") == "true"; }));
    // Activation is the manager's to grant, so this only asks, and the page is polled for the
    // result.
    gtk_window_present(window_of(first));
    // The earlier false stays in the list, so only the last entry tells the present state: [false,
    // true] passes, [true, false] does not.
    ASSERT_TRUE(shell.wait([&] { return shell.js(first, "return window.focusSeen.at(-1);") == "true"; }));
}

// The tray panel as embedded hides itself when another window takes the
// focus from it.
TEST_F(WindowBridge, TheTrayPanelAsksToBeHiddenWhenItLosesTheFocus) {
    test::Shell shell(test::Shell::Gate::Test, &web::embedded_asset_table());
    // The embedded page calls these commands by itself while it loads and afterwards, so the
    // answers are set before the window is opened.
    shell.handler.answer("get_snapshot", R"({"meetings": [], "settings": {"uiLanguage": "en"},
        "recording": {"state": "idle"}, "capabilities": {"platform": "linux", "systemAudio": true}})");
    shell.handler.answer("resize_overlay", "null");
    shell.handler.answer("hide_tray_panel", "null");
    WebKitWebView* tray = shell.open_loaded("tray");
    ASSERT_TRUE(shell.wait([&] { return gtk_window_is_active(window_of(tray)); }));
    // Once this call has come in, the page's own code is running, and the zero checked next means
    // it chose not to hide rather than had not started.
    ASSERT_TRUE(shell.wait([&] { return shell.handler.count("resize_overlay") > 0; }));
    EXPECT_EQ(shell.handler.count("hide_tray_panel"), 0);
    WebKitWebView* other = shell.open_loaded("main");
    ASSERT_TRUE(shell.wait([&] { return gtk_window_is_active(window_of(other)); }));
    // At least once, not exactly once: the handler only answers "null", so the panel stays on
    // screen and may ask again.
    ASSERT_TRUE(shell.wait([&] { return shell.handler.count("hide_tray_panel") >= 1; }));
    // Both windows load the embedded assets, so the label is what ties the request to the panel
    // that lost the focus.
    EXPECT_EQ(shell.handler.label_of("hide_tray_panel"), "tray");
}

// The front end as embedded drops its rounded frame while its window is
// maximised, and takes it back when restored.
TEST_F(WindowBridge, TheEmbeddedPageSquaresItsFrameWhileTheWindowIsMaximised) {
    test::Shell shell(test::Shell::Gate::Test, &web::embedded_asset_table());
    shell.handler.answer("get_snapshot",
                         R"({"meetings": [], "settings": {}, "capabilities": {"platform": "linux"}})");
    WebKitWebView* view = shell.open_loaded("main");
    GtkWindow* window = window_of(view);
    // The two classes are read separately because the rounded one stays throughout: maximising
    // adds the square one beside it, giving [true,true], and restoring removes only that one.
    const std::string marks =
        R"(const c = document.documentElement.classList; return [c.contains("rounded-window"), c.contains("square-window")];)";
    ASSERT_TRUE(shell.wait([&] { return shell.handler.count("get_snapshot") == 1; }));
    EXPECT_EQ(shell.js(view, marks), "[true,false]");
    // Maximised from outside the page, which must therefore learn of the change from its window
    // and not from a button of its own.
    gtk_window_maximize(window);
    ASSERT_TRUE(shell.wait([&] { return shell.js(view, marks) == "[true,true]"; }));
    gtk_window_unmaximize(window);
    ASSERT_TRUE(shell.wait([&] { return shell.js(view, marks) == "[true,false]"; }));
}

// A frameless window moves with the pointer once its page asks on a press.
TEST_F(WindowBridge, StartDraggingMovesTheWindowWithThePointer) {
    test::Shell shell;
    WebKitWebView* view = shell.open_loaded("main");
    GtkWindow* window = window_of(view);
    // Keeps the window away from the screen's corner.
    gtk_window_move(window, 100, 100);
    ASSERT_TRUE(shell.wait([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }));
    // The drag is asked for inside the press handler, while the button is still held. The promise
    // is discarded so the listener returns at once, and the two globals let later scripts see what
    // arrived.
    shell.js(view, R"(window.pressed = 0;
        window.hovered = false;
        addEventListener("mousemove", () => { window.hovered = true; });
        addEventListener("mousedown", () => { ++window.pressed; void window.__NORV__.window.startDragging(); });
        return 0;)");
    // The page's top left corner in screen coordinates. Adding a point inside the page to it gives
    // the place to which the pointer must go.
    auto origin = [&] {
        gint x = 0;
        gint y = 0;
        gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(view)), &x, &y);
        return std::pair{x, y};
    };
    Display* x11 = window_test::x_display();
    // The window may still be placed after it is mapped, so the pointer is
    // moved to where the page is now until the page has seen it.
    int x = 0;
    int y = 0;
    ASSERT_TRUE(shell.wait([&] {
        std::tie(x, y) = origin();
        // Screen -1 means the one the pointer is on. With the page at 100,100 the pointer goes to
        // 300,250, well inside it.
        XTestFakeMotionEvent(x11, -1, x + 200, y + 150, CurrentTime);
        // Xlib buffers requests, and nothing else here is sure to send them, so each group of fake
        // events is flushed before waiting for its effect.
        XFlush(x11);
        // The origin is read again because the window may have moved while the script ran. Only an
        // unchanged one makes x and y a valid base for the drag.
        return shell.js(view, "return window.hovered;") == "true" && origin() == std::pair{x, y};
    }));
    XTestFakeButtonEvent(x11, 1, True, CurrentTime);
    XFlush(x11);
    // The page must have seen the press before the pointer moves on, since its press handler is
    // what starts the drag.
    ASSERT_TRUE(shell.wait([&] { return shell.js(view, "return window.pressed;") == "1"; }));
    // Moved in steps, as a hand would, until the window follows.
    int step = 0;
    // One step for each poll, 5 pixels right and 3 down, so 30 steps end at 150 and 90 from the
    // press. The window needs to follow for 100 pixels, which leaves some slack for a drag that
    // starts late. After the last step the loop only waits.
    const bool moved = shell.wait([&] {
        if (step < 30) {
            ++step;
            XTestFakeMotionEvent(x11, -1, x + 200 + 5 * step, y + 150 + 3 * step, CurrentTime);
            XFlush(x11);
        }
        return origin().first >= x + 100;
    });
    // Released before the result is asserted: a failed assertion leaves the test at once, and the
    // button would stay held on the display.
    XTestFakeButtonEvent(x11, 1, False, CurrentTime);
    XFlush(x11);
    ASSERT_TRUE(moved);
    EXPECT_GT(origin().second, y);
}

// The recorder overlay as the program embeds it: dragged by its content, the
// window follows through the shell's start-dragging call, and the first
// click afterwards still presses the button under it.
TEST_F(WindowBridge, TheRecorderOverlayMovesByItsContentAndItsStopButtonClicksAfterwards) {
    test::Shell shell(test::Shell::Gate::Test, &web::embedded_asset_table());
    shell.handler.answer("get_snapshot", R"({"settings": {"uiLanguage": "en"},
        "recording": {"state": "recording", "startedAt": null}, "capabilities": {"platform": "linux"}})");
    shell.handler.answer("resize_overlay", "null");
    shell.handler.answer("stop_recording", "null");
    shell.handler.answer("toggle_recap", "null");
    WebKitWebView* view = shell.open_loaded("recorder");
    GtkWindow* window = window_of(view);
    gtk_window_move(window, 100, 100);
    ASSERT_TRUE(shell.wait([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }));
    ASSERT_TRUE(shell.wait([&] { return shell.handler.count("resize_overlay") > 0; }));
    // Gives the middle of an element in page coordinates. Both numbers travel in one integer: 120
    // and 35 become 1200035, which splits back by division and remainder. That holds for y from 0
    // to 9999 and x not negative. The selector lands between single quotes, so it may contain only
    // double ones.
    auto centre = [&](const std::string& selector) {
        const std::string at = shell.js(view, "const box = document.querySelector('" + selector +
                                                  "').getBoundingClientRect();"
                                                  "return Math.round(box.x + box.width / 2) * 10000 + "
                                                  "Math.round(box.y + box.height / 2);");
        const int packed = std::stoi(at);
        return std::pair{packed / 10000, packed % 10000};
    };
    auto origin = [&] {
        gint x = 0;
        gint y = 0;
        gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(view)), &x, &y);
        return std::pair{x, y};
    };
    Display* x11 = window_test::x_display();
    const auto [timer_x, timer_y] = centre("[role=timer]");
    // Read once, before the drag, as the fixed base for the pointer's path and for the distance
    // the window has moved.
    const auto [x, y] = origin();
    // The page's own count of moves with the button held: once it saw one
    // 10 pixels away, it has asked the shell to drag.
    shell.js(view, R"(window.heldMoves = 0;
        addEventListener("pointermove", (event) => { if (event.buttons === 1) ++window.heldMoves; }, true);
        return 0;)");
    // The pointer reaches the timer before the button goes down, and the third event moves it 10
    // pixels with the button held.
    XTestFakeMotionEvent(x11, -1, x + timer_x, y + timer_y, CurrentTime);
    XTestFakeButtonEvent(x11, 1, True, CurrentTime);
    XTestFakeMotionEvent(x11, -1, x + timer_x + 10, y + timer_y, CurrentTime);
    XFlush(x11);
    ASSERT_TRUE(shell.wait([&] { return shell.js(view, "return window.heldMoves;") != "0"; }));
    int step = 0;
    const bool moved = shell.wait([&] {
        if (step < 30) {
            ++step;
            // The steps go on from the 10 pixels already made, so the pointer never jumps back:
            // the first is at 15 and 3 from the timer's centre, the thirtieth at 160 and 90.
            XTestFakeMotionEvent(x11, -1, x + timer_x + 10 + 5 * step, y + timer_y + 3 * step, CurrentTime);
            XFlush(x11);
        }
        return origin().first >= x + 100;
    });
    // As in the plain drag, the button is let go before anything can end the test.
    XTestFakeButtonEvent(x11, 1, False, CurrentTime);
    XFlush(x11);
    ASSERT_TRUE(moved);
    EXPECT_GT(origin().second, y);

    // The window may still be settling after the drag, so the pointer is
    // moved to where the button is now until the page has it under the pointer.
    const std::string stop = R"(button[aria-label="Stop recording"])";
    ASSERT_TRUE(shell.wait([&] {
        // Measured again on each turn, together with the origin, so a window still moving is
        // followed instead of missed.
        const auto [stop_x, stop_y] = centre(stop);
        const auto [moved_x, moved_y] = origin();
        XTestFakeMotionEvent(x11, -1, moved_x + stop_x, moved_y + stop_y, CurrentTime);
        XFlush(x11);
        return shell.js(view, "return document.querySelector('" + stop + "').matches(':hover');") == "true" &&
               origin() == std::pair{moved_x, moved_y};
    }));
    // Press and release go out together without a pointer move between them, so the page has no
    // reason to take this for another drag.
    XTestFakeButtonEvent(x11, 1, True, CurrentTime);
    XTestFakeButtonEvent(x11, 1, False, CurrentTime);
    XFlush(x11);
    ASSERT_TRUE(shell.wait([&] { return shell.handler.count("stop_recording") == 1; }));
    // The drag began on the overlay's content and its release must not have counted as a click
    // there.
    EXPECT_EQ(shell.handler.count("toggle_recap"), 0);
}

// Another client of the display asks for the clipboard as UTF-8 text, as a
// paste into another program does.
class ClipboardReader {
public:
    // A connection of its own makes this a separate client to the X server. Null takes the display
    // named in the environment.
    ClipboardReader() : x_(XOpenDisplay(nullptr)) {
        // Throwing here skips the destructor, which is right as there is no connection to close.
        if (!x_) throw std::runtime_error("cannot open the test display");
        // Never mapped: the window only serves as the address for the answer and as the holder of
        // the property.
        window_ = XCreateSimpleWindow(x_, DefaultRootWindow(x_), 0, 0, 1, 1, 0, 0, 0);
        clipboard_ = XInternAtom(x_, "CLIPBOARD", False);
        utf8_ = XInternAtom(x_, "UTF8_STRING", False);
        // The owner of the clipboard writes the converted text into this property of the window.
        property_ = XInternAtom(x_, "NORV_TEST_PASTE", False);
    }
    // Closing the connection also frees the window made through it.
    ~ClipboardReader() { XCloseDisplay(x_); }
    // A copy would close the same connection twice.
    ClipboardReader(const ClipboardReader&) = delete;
    ClipboardReader& operator=(const ClipboardReader&) = delete;

    // Asks again once the last answer came; the text of that answer, empty
    // when the owner had none.
    std::optional<std::string> poll() {
        // At most one request is open at a time. The first call only sends it and returns no
        // value, and later calls look for the answer.
        if (!asked_) {
            XConvertSelection(x_, clipboard_, utf8_, property_, window_, CurrentTime);
            XFlush(x_);
            asked_ = true;
            return std::nullopt;
        }
        XEvent event{};
        // Checks without blocking. The shell that owns the clipboard runs in this same process, so
        // waiting here would keep it from ever answering.
        if (!XCheckTypedWindowEvent(x_, window_, SelectionNotify, &event)) return std::nullopt;
        asked_ = false;
        // A property of zero is the owner's refusal. It gives an empty text, distinct from the
        // missing value that means no answer yet.
        if (event.xselection.property == 0) return std::string();
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        std::string text;
        // The length is counted in units of four bytes, so up to 262144 bytes are read. True
        // deletes the property once it has been read to its end, leaving it clear for the next
        // answer.
        if (XGetWindowProperty(x_, window_, property_, 0, 1 << 16, True, AnyPropertyType, &type, &format,
                               &count, &after, &data) == Success &&
            data) {
            // For text in 8-bit format the count is the number of bytes, so the length does not
            // depend on a closing zero.
            text.assign(reinterpret_cast<const char*>(data), count);
            XFree(data);
        }
        return text;
    }

private:
    Display* x_;
    ::Window window_ = 0;
    Atom clipboard_ = 0;
    Atom utf8_ = 0;
    Atom property_ = 0;
    bool asked_ = false;
};

// Keeps asking until the answer equals the expected text or the wait gives up, because the write
// may reach the display later than the page's call returns. A poll without an answer leaves the
// last text standing. As that starts empty, only a non-empty expected text tests anything.
bool clipboard_holds(test::Shell& shell, const std::string& expected) {
    ClipboardReader reader;
    std::string last;
    return shell.wait([&] {
        if (auto text = reader.poll()) last = *text;
        return last == expected;
    });
}

// The tray panel as embedded copies a recent dictation through the shell,
// with a click as the user's: another program then pastes its text.
TEST_F(WindowBridge, TheTrayPanelCopiesARecentDictationOntoTheDesktopsClipboard) {
    test::Shell shell(test::Shell::Gate::AccessTable, &web::embedded_asset_table());
    // The dictation mixes characters of two, three and four bytes in UTF-8, so a wrong conversion
    // on the way to the clipboard would show.
    shell.handler.answer("get_snapshot", R"({"meetings": [], "recording": {"state": "idle"},
        "settings": {"uiLanguage": "en", "enableDictation": true, "keepDictationHistory": true},
        "dictation": {"history": [{"id": "d-1", "text": "Grüße an „alle“ 👋", "startedAt": "2026-01-05T09:00:00Z"}]},
        "capabilities": {"platform": "linux", "systemAudio": true}})");
    shell.handler.answer("resize_overlay", "null");
    shell.handler.answer("hide_tray_panel", "null");
    WebKitWebView* view = shell.open_loaded("tray");
    ASSERT_TRUE(shell.wait([&] { return gtk_window_is_active(window_of(view)); }));
    // An expression without a semicolon, so it fits into both scripts below.
    const std::string copy = R"(document.querySelector('button[aria-label="Copy"]'))";
    // The button appears only once the page has drawn the history, and measuring it earlier would
    // fail on null.
    ASSERT_TRUE(shell.wait([&] { return shell.js(view, "return " + copy + " !== null;") == "true"; }));
    // Both coordinates in one number, x times 10000 plus y, taken apart again for the pointer
    // below.
    const int packed = std::stoi(shell.js(view, "const box = " + copy + R"(.getBoundingClientRect();
        return Math.round(box.x + box.width / 2) * 10000 + Math.round(box.y + box.height / 2);)"));
    gint x = 0;
    gint y = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(view)), &x, &y);
    Display* x11 = window_test::x_display();
    // Real pointer events, so the copy passes through the same click handling as a user's.
    XTestFakeMotionEvent(x11, -1, x + packed / 10000, y + packed % 10000, CurrentTime);
    XTestFakeButtonEvent(x11, 1, True, CurrentTime);
    XTestFakeButtonEvent(x11, 1, False, CurrentTime);
    XFlush(x11);
    EXPECT_TRUE(clipboard_holds(shell, "Grüße an „alle“ 👋"));
    // The shell wrote it; norv's commands never saw the call.
    EXPECT_EQ(shell.handler.count("clipboard.write_text"), 0);
}

TEST_F(WindowBridge, TheClipboardTakesOnlyATextAndOnlyTheOperationsTheShellCarries) {
    test::Shell shell;
    WebKitWebView* view = shell.open_loaded("main");
    EXPECT_EQ(
        shell.js(view, R"(return await window.__NORV__.invoke("clipboard.write_text", {text: "first"});)"),
        "null");
    // Sets the known content against which the refused calls are checked at the end.
    EXPECT_TRUE(clipboard_holds(shell, "first"));
    // The call is pasted as the arguments of invoke. The answer keeps its quotes because a
    // script's result is compared as JSON.
    struct Case {
        const char* call;
        const char* answer;
    };
    for (const Case& c : {
             Case{R"("clipboard.write_text", {text: 5})", R"("the clipboard takes a text")"},
             Case{R"("clipboard.write_text", {})", R"("the clipboard takes a text")"},
             Case{R"("clipboard.write_html", {text: "<b>x</b>"})",
                  R"("the clipboard operation write_html is not available")"},
         }) {
        // A call that is wrongly accepted yields "ran", which matches none of the answers. The
        // call is streamed to name the failing case.
        EXPECT_EQ(shell.js(view, std::string("try { await window.__NORV__.invoke(") + c.call +
                                     R"(); return "ran"; } catch (e) { return e; })"),
                  c.answer)
            << c.call;
    }
    // What the refused calls would have written never arrived.
    EXPECT_TRUE(clipboard_holds(shell, "first"));
    // Covers the accepted write and the refused ones alike: none of them was passed on to the
    // handler.
    EXPECT_EQ(shell.handler.count("clipboard.write_text"), 0);
}

}  // namespace
}  // namespace norv::shell
