// Files dragged onto a page view through the X server: a window of the
// test's own offers a URI list as a drag source, and XTEST moves the pointer
// and presses its button as a person's mouse would.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "brund-test/child_process.h"
#include "brund-test/temp_dir.h"
#include "norv-app/shell/file_drops.h"
#include "norv-web/asset_table.h"
#include "page_test_support.h"
#include "window_test_desktop.h"

// Last: Xlib's macros.
#include <X11/extensions/XTest.h>

namespace norv::shell {
namespace {

// A small window whose drags offer `uris` as text/uri-list and, as file
// managers do, as plain text too.
class DragSourceWindow {
public:
    explicit DragSourceWindow(std::vector<std::string> uris, int x = 700, int y = 100)
        : uris_(std::move(uris)) {
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window_), 120, 120);
        // Beside the page window, which sits at the top left.
        gtk_window_move(GTK_WINDOW(window_), x, y);
        box_ = gtk_event_box_new();
        gtk_drag_source_set(box_, GDK_BUTTON1_MASK, nullptr, 0, GDK_ACTION_COPY);
        gtk_drag_source_add_uri_targets(box_);
        gtk_drag_source_add_text_targets(box_);
        gtk_widget_add_events(box_, GDK_ENTER_NOTIFY_MASK);
        g_signal_connect(box_, "enter-notify-event",
                         G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                             ++static_cast<DragSourceWindow*>(self)->entered;
                             return FALSE;
                         }),
                         this);
        g_signal_connect(box_, "button-press-event",
                         G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                             ++static_cast<DragSourceWindow*>(self)->presses;
                             return FALSE;
                         }),
                         this);
        g_signal_connect(box_, "drag-begin", G_CALLBACK(+[](GtkWidget*, GdkDragContext* drag, gpointer self) {
                             static_cast<DragSourceWindow*>(self)->drag = drag;
                         }),
                         this);
        g_signal_connect(
            box_, "drag-data-get",
            G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer self) {
                auto& source = *static_cast<DragSourceWindow*>(self);
                std::vector<gchar*> list;
                std::string text;
                for (std::string& uri : source.uris_) {
                    list.push_back(uri.data());
                    text += uri + "\n";
                }
                list.push_back(nullptr);
                if (!gtk_selection_data_set_uris(data, list.data()))
                    gtk_selection_data_set_text(data, text.c_str(), -1);
            }),
            this);
        // No snap-back animation after a drag nobody took.
        g_signal_connect(
            box_, "drag-failed",
            G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkDragResult) -> gboolean { return TRUE; }),
            nullptr);
        g_signal_connect(box_, "drag-end", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer self) {
                             auto& source = *static_cast<DragSourceWindow*>(self);
                             source.drag = nullptr;
                             source.ended = true;
                         }),
                         this);
        gtk_container_add(GTK_CONTAINER(window_), box_);
        gtk_widget_show_all(window_);
    }
    ~DragSourceWindow() { gtk_widget_destroy(window_); }
    DragSourceWindow(const DragSourceWindow&) = delete;
    DragSourceWindow& operator=(const DragSourceWindow&) = delete;

    GtkWidget* box() const { return box_; }

    int entered = 0;
    int presses = 0;
    GdkDragContext* drag = nullptr;  // while a drag from it runs
    bool ended = false;

private:
    std::vector<std::string> uris_;
    GtkWidget* window_ = nullptr;
    GtkWidget* box_ = nullptr;
};

// The centre of the widget in root window coordinates, in the screen's
// pixels (which the pointer moves in).
std::pair<int, int> screen_centre(GtkWidget* widget) {
    GtkWidget* top = gtk_widget_get_toplevel(widget);
    int x = 0;
    int y = 0;
    gdk_window_get_origin(gtk_widget_get_window(top), &x, &y);
    int inside_x = 0;
    int inside_y = 0;
    gtk_widget_translate_coordinates(widget, top, 0, 0, &inside_x, &inside_y);
    const int scale = gtk_widget_get_scale_factor(widget);
    return {(x + inside_x + gtk_widget_get_allocated_width(widget) / 2) * scale,
            (y + inside_y + gtk_widget_get_allocated_height(widget) / 2) * scale};
}

void move_pointer(int x, int y) {
    XTestFakeMotionEvent(window_test::x_display(), -1, x, y, CurrentTime);
    XFlush(window_test::x_display());
}

void set_button(bool down) {
    XTestFakeButtonEvent(window_test::x_display(), 1, down ? True : False, CurrentTime);
    XFlush(window_test::x_display());
}

// Where the target last saw the drag's pointer, in its own coordinates.
struct LastMotion {
    int x = -1;
    int y = -1;
};

gboolean note_motion(GtkWidget*, GdkDragContext*, gint x, gint y, guint, gpointer data) {
    auto* last = static_cast<LastMotion*>(data);
    last->x = x;
    last->y = y;
    return FALSE;  // the view's own handler still runs
}

// Presses on the source and carries the drag across onto `target` until the
// target has said it takes it. The step that never happened, or an empty
// text.
std::string carry_onto(test::Shell& shell, DragSourceWindow& source, GtkWidget* target) {
    if (!shell.wait([&] { return gtk_widget_get_mapped(source.box()) && gtk_widget_get_mapped(target); }))
        return "the windows were not shown";
    window_test::settle();
    const auto [from_x, from_y] = screen_centre(source.box());
    const auto [to_x, to_y] = screen_centre(target);
    std::string failed;
    auto step = [&](const char* what, auto done) {
        if (failed.empty() && !shell.wait(done)) failed = what;
        return failed.empty();
    };
    // In from outside, so that the press goes to a window that knows the
    // pointer is in it.
    move_pointer(from_x, from_y - 100);
    window_test::settle();
    move_pointer(from_x, from_y);
    if (step("the pointer did not reach the source", [&] { return source.entered > 0; })) set_button(true);
    if (step("the source saw no press", [&] { return source.presses > 0; })) {
        // Past the drag threshold, then across in steps, each one a position
        // message to whatever window is under the pointer.
        for (int n = 1; n <= 3; ++n) move_pointer(from_x - 10 * n, from_y);
    }
    if (step("no drag began", [&] { return source.drag != nullptr; })) {
        for (int n = 1; n <= 8; ++n) {
            move_pointer(from_x + (to_x - from_x) * n / 8, from_y + (to_y - from_y) * n / 8);
            window_test::settle();
        }
    }
    // The target answers a position once it has the drag's data and its
    // page has answered; a nudge now and then asks again (one on every turn
    // would keep a slow page from ever answering).
    int nudge = 0;
    auto nudged_at = std::chrono::steady_clock::now();
    step("the target did not take the drag", [&] {
        if (!source.drag) return true;
        if (gdk_drag_context_get_dest_window(source.drag) &&
            gdk_drag_context_get_selected_action(source.drag))
            return true;
        if (std::chrono::steady_clock::now() - nudged_at > std::chrono::milliseconds(200)) {
            move_pointer(to_x + (++nudge % 2), to_y);
            nudged_at = std::chrono::steady_clock::now();
        }
        return false;
    });
    if (failed.empty() && !source.drag) failed = "the drag ended on the way";
    return failed;
}

// Lets go of a carried drag and waits for its end.
std::string let_go(test::Shell& shell, DragSourceWindow& source) {
    window_test::settle();
    set_button(false);
    return shell.wait([&] { return source.ended; }) ? "" : "the drag did not end";
}

// Carries the drag onto the middle of `target` and lets go there.
std::string drag_onto(test::Shell& shell, DragSourceWindow& source, GtkWidget* target) {
    LastMotion last;
    const gulong watching = g_signal_connect(target, "drag-motion", G_CALLBACK(note_motion), &last);
    std::string failed = carry_onto(shell, source, target);
    // The drop lands where the target last saw the pointer, which a loaded
    // machine may not have told it yet: let go only once that is the middle,
    // seen after the target took the drag.
    const auto [to_x, to_y] = screen_centre(target);
    const int middle_x = gtk_widget_get_allocated_width(target) / 2;
    const int middle_y = gtk_widget_get_allocated_height(target) / 2;
    last = {};
    move_pointer(to_x + 1, to_y);
    window_test::settle();
    move_pointer(to_x, to_y);
    auto moved_at = std::chrono::steady_clock::now();
    int wiggle = 0;
    if (failed.empty() && !shell.wait([&] {
            if (!source.drag || (last.x == middle_x && last.y == middle_y)) return true;
            if (std::chrono::steady_clock::now() - moved_at > std::chrono::milliseconds(200)) {
                move_pointer(to_x + (++wiggle % 2), to_y);
                moved_at = std::chrono::steady_clock::now();
            }
            return false;
        }))
        failed = "the target did not see the pointer at its middle";
    if (failed.empty() && !source.drag) failed = "the drag ended before the button was let go";
    g_signal_handler_disconnect(target, watching);
    std::string ended = let_go(shell, source);
    return failed.empty() ? ended : failed;
}

std::string file_uri(const std::filesystem::path& path) {
    GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
    return uri ? uri.get() : "";
}

// The page keeps the payloads of the file drops it is sent.
void listen_for_file_drops(test::Shell& shell, WebKitWebView* view) {
    ASSERT_EQ(shell.js(view, R"(window.fileDrops = [];
        await window.__NORV__.listen("norv://file-drop", (e) => window.fileDrops.push(e.payload));
        return 0;)"),
              "0");
}

// The page keeps the shell's drag notices of its window and, in the same
// list, its file drops.
void listen_for_drags(test::Shell& shell, WebKitWebView* view) {
    ASSERT_EQ(shell.js(view, R"(window.drags = [];
        await window.__NORV__.window.onDragDropEvent((notice) => window.drags.push(notice));
        await window.__NORV__.listen("norv://file-drop", (e) => window.drags.push({ type: "file-drop" }));
        return 0;)"),
              "0");
}

// The kinds of the notices so far, a run of "over" told once.
std::string drag_kinds(test::Shell& shell, WebKitWebView* view) {
    return shell.js(view, R"(return window.drags.map((d) => d.type)
        .filter((type, i, all) => type !== "over" || all[i - 1] !== "over");)");
}

TEST(FileDrop, FilesDraggedOntoAViewReachItsPageAsADropIdWhosePathsTheRegistryKeeps) {
    test::Shell shell;
    WebKitWebView* view = shell.open_loaded("main");
    listen_for_file_drops(shell, view);
    brund::test::TempDir folder;
    const std::vector<std::filesystem::path> files = {folder / "minutes.M4A", folder / "Bjørn notes 2.txt"};
    std::vector<std::filesystem::path> canonical;
    std::vector<std::string> uris;
    for (const auto& file : files) {
        brund::test::write_file(file, "x");
        canonical.push_back(std::filesystem::canonical(file));
        uris.push_back(file_uri(canonical.back()));
    }
    // The space and the non-ASCII letter travel percent-encoded.
    ASSERT_NE(uris[1].find("Bj%C3%B8rn%20notes"), std::string::npos) << uris[1];
    DragSourceWindow source(uris);
    listen_for_drags(shell, view);

    ASSERT_EQ(drag_onto(shell, source, GTK_WIDGET(view)), "");
    ASSERT_TRUE(shell.wait([&] { return shell.js(view, "return window.fileDrops.length;") == "1"; }));
    // The page was told of the drag as it came, with its paths, and of the
    // drop before the file drop itself; GTK's leave before a drop is none.
    EXPECT_EQ(drag_kinds(shell, view), R"(["enter","over","drop","file-drop"])");
    std::string paths = "[";
    for (const auto& path : canonical) paths += (paths.size() > 1 ? "," : "") + test::quoted(path.string());
    EXPECT_EQ(shell.js(view, "return window.drags[0].paths;"), paths + "]");
    EXPECT_EQ(shell.js(view, "const d = window.drags.at(-2); return [d.position.x, d.position.y];"),
              fmt::format("[{},{}]", gtk_widget_get_allocated_width(GTK_WIDGET(view)) / 2,
                          gtk_widget_get_allocated_height(GTK_WIDGET(view)) / 2));
    // As the page got them, in their order.
    EXPECT_EQ(
        shell.js(view, "return JSON.stringify(window.fileDrops[0].files);"),
        test::quoted(R"([{"name":"minutes.M4A","ext":"m4a"},{"name":"Bjørn notes 2.txt","ext":"txt"}])"));
    // Where the pointer let go, in the view's own coordinates.
    EXPECT_EQ(shell.js(view, "const d = window.fileDrops[0]; return [d.x, d.y];"),
              fmt::format("[{},{}]", gtk_widget_get_allocated_width(GTK_WIDGET(view)) / 2,
                          gtk_widget_get_allocated_height(GTK_WIDGET(view)) / 2));
    std::string id = shell.js(view, "return window.fileDrops[0].dropId;");
    ASSERT_GE(id.size(), 2u);
    id = id.substr(1, id.size() - 2);
    auto kept = dropped_files(shell.drops, id);
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(*kept, canonical);
    // The shell took the drop: the view did not go off to show the file.
    EXPECT_EQ(shell.loads(view), 1);
}

// On a page that takes drops itself, a drag of files still goes to the
// shell alone; links and other URIs are no file drop and go on to the page.
TEST(FileDrop, OnAPageThatTakesDropsFilesStillGoToTheShellAndOtherUrisToThePage) {
    test::Shell shell;
    WebKitWebView* view = shell.open_loaded("main");
    listen_for_file_drops(shell, view);
    ASSERT_EQ(shell.js(view, R"(window.pageDrops = [];
        document.addEventListener("dragover", (e) => e.preventDefault());
        document.addEventListener("drop", (e) => {
          e.preventDefault();
          window.pageDrops.push(e.dataTransfer.getData("text/uri-list").trim());
        });
        return 0;)"),
              "0");
    brund::test::TempDir folder;
    brund::test::write_file(folder / "agenda.pdf", "x");
    {
        DragSourceWindow source({file_uri(std::filesystem::canonical(folder / "agenda.pdf"))});
        ASSERT_EQ(drag_onto(shell, source, GTK_WIDGET(view)), "");
        ASSERT_TRUE(shell.wait([&] { return shell.js(view, "return window.fileDrops.length;") == "1"; }));
    }
    DragSourceWindow source({"http://127.0.0.1:9/agenda"});
    ASSERT_EQ(drag_onto(shell, source, GTK_WIDGET(view)), "");
    ASSERT_TRUE(shell.wait([&] { return shell.js(view, "return window.pageDrops.length;") != "0"; }));
    // The page saw the second drop only, and it was no file drop.
    EXPECT_EQ(shell.js(view, "return window.pageDrops;"), R"(["http://127.0.0.1:9/agenda"])");
    EXPECT_EQ(shell.js(view, "return window.fileDrops.length;"), "1");
    EXPECT_EQ(shell.loads(view), 1);
}

// A drag carried over the view and back out is told as entered and left;
// a drag of a link enters with no paths, and its drop is the page's.
TEST(FileDrop, ADragThatLeavesAgainIsToldAsLeftAndALinkEntersWithoutPaths) {
    test::Shell shell;
    WebKitWebView* view = shell.open_loaded("main");
    listen_for_drags(shell, view);
    brund::test::TempDir folder;
    brund::test::write_file(folder / "talk.wav", "x");
    {
        DragSourceWindow source({file_uri(std::filesystem::canonical(folder / "talk.wav"))});
        ASSERT_EQ(carry_onto(shell, source, GTK_WIDGET(view)), "");
        const auto [back_x, back_y] = screen_centre(source.box());
        move_pointer(back_x, back_y);
        ASSERT_TRUE(shell.wait([&] {
            return shell.js(view, "return window.drags.at(-1)?.type;") == R"("leave")";
        })) << drag_kinds(shell, view);
        ASSERT_EQ(let_go(shell, source), "");
    }
    EXPECT_EQ(shell.js(view, "return [window.drags[0].type, window.drags[0].paths];"),
              fmt::format(R"(["enter",[{}]])",
                          test::quoted(std::filesystem::canonical(folder / "talk.wav").string())));
    EXPECT_EQ(shell.js(view, R"(return window.drags.filter((d) => d.type !== "over").map((d) => d.type);)"),
              R"(["enter","leave"])");
    EXPECT_EQ(shell.js(view, "return window.drags.at(-1);"), R"({"type":"leave"})");

    ASSERT_EQ(shell.js(view, R"(window.drags = [];
        document.addEventListener("dragover", (e) => e.preventDefault());
        document.addEventListener("drop", (e) => e.preventDefault());
        return 0;)"),
              "0");
    DragSourceWindow link({"http://127.0.0.1:9/agenda"});
    ASSERT_EQ(drag_onto(shell, link, GTK_WIDGET(view)), "");
    ASSERT_TRUE(shell.wait([&] {
        return shell.js(view, "return window.drags.at(-1)?.type;") == R"("drop")";
    })) << drag_kinds(shell, view);
    EXPECT_EQ(drag_kinds(shell, view), R"(["enter","over","drop"])");
    EXPECT_EQ(shell.js(view, "return window.drags[0].paths;"), "[]");
    EXPECT_EQ(shell.loads(view), 1);
}

// The program's own pages: a file dragged over the rail of an open meeting
// shows the rail's hint, and let go there is added to that meeting by the
// drop's id; the main window imports nothing.
TEST(FileDrop, AFileLetGoOverAMeetingsRailIsAddedToThatMeeting) {
    test::Shell shell(test::Shell::Gate::Test, &web::embedded_asset_table());
    shell.handler.answer("get_snapshot", R"({
      "meetings": [{"id": 1, "title": "Quarterly planning", "kind": "meeting", "status": "ready",
                    "startedAt": "2026-03-04T10:00:00Z", "endedAt": "2026-03-04T10:30:00Z"}],
      "settings": {"uiLanguage": "en"}, "recording": {"state": "idle", "startedAt": null},
      "capabilities": {"platform": "linux"}})");
    shell.handler.answer("get_meeting_detail", R"({"meeting": {"id": 1, "title": "Quarterly planning"},
      "segments": [], "speakers": [], "actionItems": [], "screenshots": [], "contextItems": [],
      "summary": null, "recordingDirectory": null, "hasAudio": false, "brund": null})");
    shell.handler.answer("list_templates", "[]");
    shell.handler.answer("add_finished_meeting_context_files", "true");
    WebKitWebView* view = shell.open_loaded("main");
    // Wide enough for the rail, and clear of the source at the right.
    gtk_window_resize(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view))), 1100, 700);
    ASSERT_TRUE(shell.wait([&] { return gtk_widget_get_allocated_width(GTK_WIDGET(view)) == 1100; }));
    ASSERT_TRUE(shell.wait([&] {
        return shell.js(view, "return document.querySelector('[data-testid=main-window]') !== null;") ==
               "true";
    }));
    ASSERT_TRUE(shell.events.emit_to("main", "norv://navigate", R"({"meetingId":1})"));
    const std::string rail_middle =
        R"(const rail = document.querySelector('[aria-label="Tasks, decisions and attachments"]');
        if (!rail) return null;
        const box = rail.getBoundingClientRect();
        return box.width > 0 ? [Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2)] : null;)";
    ASSERT_TRUE(shell.wait([&] { return shell.js(view, rail_middle) != "null"; }))
        << shell.js(view, "return document.body.innerText;");

    brund::test::TempDir folder;
    brund::test::write_file(folder / "agenda.pdf", "x");
    DragSourceWindow source({file_uri(std::filesystem::canonical(folder / "agenda.pdf"))}, 1140, 20);
    ASSERT_EQ(carry_onto(shell, source, GTK_WIDGET(view)), "");
    const std::string hint = "return document.body.innerText.includes('Drop to add to this meeting');";
    // The detail may still be settling, so the rail is found afresh each time
    // the pointer is moved onto it.
    std::string middle;
    ASSERT_TRUE(shell.wait([&] {
        middle = shell.js(view, rail_middle);
        int rail_x = 0;
        int rail_y = 0;
        if (std::sscanf(middle.c_str(), "[%d,%d]", &rail_x, &rail_y) != 2) return false;
        int view_x = 0;
        int view_y = 0;
        gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(view)), &view_x, &view_y);
        move_pointer(view_x + rail_x, view_y + rail_y);
        return shell.js(view, hint) == "true";
    })) << "no hint over the rail at "
        << middle;
    ASSERT_EQ(let_go(shell, source), "");

    ASSERT_TRUE(shell.wait([&] { return shell.handler.count("add_finished_meeting_context_files") == 1; }));
    const auto kept = shell.handler.args_of("add_finished_meeting_context_files");
    auto args = brund::json::parse(kept);
    ASSERT_TRUE(args && args->is_object()) << kept;
    EXPECT_EQ((*args)["meetingId"], 1) << kept;
    auto paths = dropped_files(shell.drops, (*args)["dropId"].get<std::string>());
    ASSERT_TRUE(paths) << kept;
    EXPECT_EQ(*paths, std::vector<std::filesystem::path>{std::filesystem::canonical(folder / "agenda.pdf")});
    EXPECT_TRUE(shell.wait([&] { return shell.js(view, hint) == "false"; }));
    EXPECT_EQ(shell.handler.count("import_audio_file"), 0);
    EXPECT_EQ(shell.handler.count("import_meeting_package"), 0);
}

// On a screen at twice the scale, where the page's CSS pixels are two of the
// screen's: a drop in the middle of the view, told in the screen's pixels
// to both the drag notice and the file drop, so that the page's division by
// its device pixel ratio lands on its own middle. 0 when so.
NORV_TEST_CHILD_MODE(drop_at_twice_the_scale) {
    ::setenv("GDK_SCALE", "2", 1);
    test::Shell shell;
    WebKitWebView* view = shell.open_loaded("main");
    if (gtk_widget_get_scale_factor(GTK_WIDGET(view)) != 2) return 3;
    listen_for_drags(shell, view);
    listen_for_file_drops(shell, view);
    brund::test::TempDir folder;
    brund::test::write_file(folder / "talk.wav", "x");
    // The screen is 640 by 400 of GTK's pixels now: the source to the right
    // of the 400 by 300 page window.
    DragSourceWindow source({file_uri(std::filesystem::canonical(folder / "talk.wav"))}, 480, 100);
    if (const std::string failed = drag_onto(shell, source, GTK_WIDGET(view)); !failed.empty()) {
        std::fprintf(stderr, "%s\n", failed.c_str());
        return 4;
    }
    if (!shell.wait([&] { return shell.js(view, "return window.fileDrops.length;") == "1"; })) return 5;
    const std::string seen = shell.js(view, R"(const drop = window.fileDrops[0];
        const told = window.drags.find((d) => d.type === "drop").position;
        const ratio = window.devicePixelRatio;
        return [ratio, drop.x / ratio, drop.y / ratio, told.x / ratio, told.y / ratio];)");
    const int middle_x = gtk_widget_get_allocated_width(GTK_WIDGET(view)) / 2;
    const int middle_y = gtk_widget_get_allocated_height(GTK_WIDGET(view)) / 2;
    const std::string wanted = fmt::format("[2,{0},{1},{0},{1}]", middle_x, middle_y);
    if (seen != wanted) {
        std::fprintf(stderr, "the page saw %s, not %s\n", seen.c_str(), wanted.c_str());
        return 6;
    }
    return 0;
}

TEST(FileDrop, AtTwiceTheScaleTheDropPointIsInTheScreensPixels) {
    auto ended = brund::test::run_child("drop_at_twice_the_scale");
    EXPECT_TRUE(ended) << ended.error();
}

}  // namespace
}  // namespace norv::shell
