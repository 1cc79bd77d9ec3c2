/*
 * Loads a small page into real web views and asks the page itself what it saw. The page factory
 * starts the load, the registry puts the view into a window, and the page's first script stores
 * whether the rounded-window flag was already there. Once loading ends, page_value reads that
 * result back through the main loop.
 */
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>

#include "norv-shell/windows.h"
#include "window_test_desktop.h"

namespace norv::shell {
namespace {

// What a script evaluated in the view's page gives, as JSON text.
std::optional<std::string> page_value(WebKitWebView* view, const char* script) {
    struct Answer {
        bool done = false;
        std::optional<std::string> json;
    } answer;
    webkit_web_view_evaluate_javascript(
        view, script, -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* answer = static_cast<Answer*>(data);
            JSCValue* value =
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            if (value) {
                // jsc_value_to_json gives null for a value JSON cannot express, such as undefined,
                // and the text below then stands for it.
                char* json = jsc_value_to_json(value, 0);
                answer->json = json ? json : "undefined";
                g_free(json);
                g_object_unref(value);
            }
            answer->done = true;
        },
        &answer);
    // The callback arrives through the main loop, so the loop has to run here. No answer in time
    // and a script that failed both come back as an empty optional.
    if (!window_test::pump_until([&] { return answer.done; })) return std::nullopt;
    return answer.json;
}

TEST(WindowPage, a_rounded_window_tells_its_page_so_at_document_start_and_every_page_is_see_through) {
    window_test::desktop();
    WindowRegistry registry(
        [](std::string_view, const std::string&) -> GtkWidget* {
            // The factory sets no flag itself, so a true in the page can only come from what the
            // registry adds to the view.
            GtkWidget* view = webkit_web_view_new();
            // The flag has to be there before the page's own first script.
            webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                                      "<!doctype html><script>window.seenAtStart = "
                                      "window.__NORV_ROUNDED_WINDOW__ === true;</script>",
                                      "http://127.0.0.1/");
            return view;
        },
        {});
    auto main = registry.show_main_window();
    ASSERT_TRUE(main);
    ASSERT_TRUE(registry.create_overlay_window("detection", 300, 120));

    auto view_of = [](GtkWindow* window) { return WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window))); };
    auto loaded = [&](GtkWindow* window) {
        return window_test::pump_until([&] { return !webkit_web_view_is_loading(view_of(window)); });
    };
    ASSERT_TRUE(loaded(*main));
    ASSERT_TRUE(loaded(registry.find("detection")));
    EXPECT_EQ(page_value(view_of(*main), "window.seenAtStart"), "true");
    // The strict comparison in the page turns a missing flag into false, so this differs from a
    // script that never ran, which would leave undefined.
    EXPECT_EQ(page_value(view_of(registry.find("detection")), "window.seenAtStart"), "false");

    for (GtkWindow* window : {*main, registry.find("detection")}) {
        GdkRGBA background{};
        webkit_web_view_get_background_color(view_of(window), &background);
        EXPECT_EQ(background.alpha, 0.0);
    }
}

}  // namespace
}  // namespace norv::shell
