// The front end as the program embeds it, in a real web view: it boots by
// the window's label, asks norv for its snapshot over the bridge and draws
// it, under the production policy.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>

#include "norv-web/asset_table.h"
#include "page_test_support.h"

namespace norv::shell {
namespace {

// The theme, the language and the platform are values the test later reads back from the document,
// which shows that the page applied this answer. The ids 1 and 2 come back as row keys in the
// meetings list.
constexpr const char* bundle_snapshot = R"({
  "meetings": [
    {"id": 1, "title": "Quarterly planning", "kind": "meeting", "status": "ready",
     "startedAt": "2026-03-04T10:00:00Z", "endedAt": "2026-03-04T10:30:00Z", "durationSeconds": 1800},
    {"id": 2, "title": "Design crit", "kind": "meeting", "status": "ready",
     "startedAt": "2026-03-03T10:00:00Z", "endedAt": "2026-03-03T10:30:00Z", "durationSeconds": 1800}],
  "settings": {"appearance": "dark", "uiLanguage": "de"},
  "recording": {"state": "idle", "startedAt": null},
  "capabilities": {"platform": "linux"}
})";

// The result of `js` is JSON text, so callers compare it with the string "true", not with a bool.
constexpr const char* drawn = "return document.querySelector('[data-testid=main-window]') !== null;";

TEST(EmbeddedBundle, TheMainWindowDrawsTheSnapshotNorvAnswers) {
    test::Shell shell(test::Shell::Gate::Test, &web::embedded_asset_table());
    // Answered before the window opens, because the page asks for its snapshot while it boots.
    shell.handler.answer("get_snapshot", bundle_snapshot);
    WebKitWebView* view = shell.open_loaded("main");
    ASSERT_TRUE(shell.wait([&] { return shell.js(view, drawn) == "true"; }))
        << shell.js(view, "return document.body.innerText;");
    EXPECT_EQ(shell.handler.count("get_snapshot"), 1);
    EXPECT_EQ(shell.handler.args_of("get_snapshot"), "{}");
    // The document marks of the window, the snapshot's theme and language.
    EXPECT_EQ(shell.js(view, R"(const root = document.documentElement;
        return [root.dataset.window, root.dataset.platform, root.dataset.theme, root.lang,
                root.classList.contains("rounded-window")];)"),
              R"(["main","linux","dark","de",true])");
    // Ctrl+3 opens the meetings list: the snapshot's meetings, newest first.
    shell.js(view,
             "window.dispatchEvent(new KeyboardEvent('keydown', {key: '3', code: 'Digit3', ctrlKey: true, "
             "bubbles: true})); return true;");
    // Gives the row keys in document order, so one comparison checks both which meetings are
    // listed and their order.
    const std::string rows =
        "return [...document.querySelectorAll('[data-row-key]')].map((row) => row.dataset.rowKey);";
    // The list is drawn some time after the key event, hence the wait. Meeting 1 started on 4
    // March and meeting 2 on 3 March, so newest first is 1, 2.
    ASSERT_TRUE(shell.wait([&] { return shell.js(view, rows) == R"(["1","2"])"; }))
        << shell.js(view, "return document.body.innerText;");
    const std::string text = shell.js(
        view,
        "return [...document.querySelectorAll('[data-row-key]')].map((row) => row.textContent).join('|');");
    EXPECT_NE(text.find("Quarterly planning"), std::string::npos) << text;
    EXPECT_NE(text.find("Design crit"), std::string::npos) << text;
}

TEST(EmbeddedBundle, AFailedSnapshotShowsItsTextAndRetryDrawsTheNextAnswer) {
    test::Shell shell(test::Shell::Gate::Test, &web::embedded_asset_table());
    WebKitWebView* view = shell.open_loaded("main");
    // Without an alert this gives an empty string, so the wait below can poll before the page has
    // drawn anything.
    const std::string alert = "return document.querySelector('[role=alert]')?.textContent ?? '';";
    // The handler does not know get_snapshot yet: the page shows the
    // unknown-command text norv answers.
    ASSERT_TRUE(shell.wait([&] { return shell.js(view, alert).find("get_snapshot") != std::string::npos; }))
        << shell.js(view, "return document.body.innerText;");
    // The answer has to be in place before the click, or the retry would meet the same unknown
    // command again.
    shell.handler.answer("get_snapshot", bundle_snapshot);
    // Takes the first button that is not inside a details element, so a control belonging to the
    // folded error details is not clicked by mistake.
    shell.js(view, "[...document.querySelectorAll('button')].find((b) => !b.closest('details')).click();");
    ASSERT_TRUE(shell.wait([&] { return shell.js(view, drawn) == "true"; }))
        << shell.js(view, "return document.body.innerText;");
    // The handler also counts the request it could not answer: one failed ask at boot and one from
    // the retry.
    EXPECT_EQ(shell.handler.count("get_snapshot"), 2);
}

// The state is recording but the start time is still null, which is the moment the recorder test
// looks at. `consentReminder` is on, so the missing consent line in that test is not due to the
// setting.
constexpr const char* recording_snapshot = R"({
  "settings": {"uiLanguage": "en", "consentReminder": true},
  "recording": {"state": "recording", "startedAt": null, "capturedContextCount": 0},
  "recap": {"expanded": false, "content": null, "liveTranscript": "", "placeholder": ""},
  "capabilities": {"platform": "linux", "screenshots": true}
})";

// The overlays measure themselves in the web view and ask norv for that
// size; their buttons reach norv over the bridge.
TEST(EmbeddedBundle, TheRecorderOverlayAsksForItsSizeAndItsStopButtonStopsOnly) {
    test::Shell shell(test::Shell::Gate::Test, &web::embedded_asset_table());
    shell.handler.answer("get_snapshot", recording_snapshot);
    // JSON null is the answer for a command that succeeds without a result.
    shell.handler.answer("resize_overlay", "null");
    shell.handler.answer("stop_recording", "null");
    WebKitWebView* view = shell.open_loaded("recorder");
    ASSERT_TRUE(shell.wait([&] { return shell.handler.count("resize_overlay") > 0; }))
        << shell.js(view, "return document.body.innerText;");
    // Rounded up like the height the page asks for, so that a fractional height is not cut off:
    // 51.2 would become 52. `js` returns the number as plain digits, which can go straight into
    // the expected JSON below.
    const std::string height =
        shell.js(view, "return Math.ceil(document.querySelector('section').getBoundingClientRect().height);");
    // The arguments are compared as text, so the order of the members counts as well as their
    // values.
    EXPECT_EQ(shell.handler.args_of("resize_overlay"),
              R"({"label":"recorder","width":232,"height":)" + height + "}");
    // No start time yet: the bubble says so, and the consent line waits for one.
    EXPECT_EQ(shell.js(view, "return document.querySelector('[role=timer]').textContent.trim();"),
              R"("Recording")");
    EXPECT_EQ(shell.js(view, "return document.body.innerText.includes('know you are recording');"), "false");
    EXPECT_EQ(shell.js(view, "return document.documentElement.classList.contains('transparent');"), "true");
    shell.js(view, "document.querySelector('button[aria-label=\"Stop recording\"]').click(); return true;");
    ASSERT_TRUE(shell.wait([&] { return shell.handler.count("stop_recording") == 1; }));
    // Checked only after the stop has arrived, so the click has had its effect by then.
    EXPECT_EQ(shell.handler.count("toggle_recap"), 0);
}

// A 200 x 100 picture, grey, as Base64 PNG.
std::string grey_png_base64() {
    auto image = adopt(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 200, 100));
    // The fill colour is read as red, green, blue, alpha: 0x80 is 128 in each channel, the
    // "128,128,128" that the pixel checks expect where no mark was drawn.
    gdk_pixbuf_fill(image.get(), 0x808080FF);
    gchar* buffer = nullptr;
    gsize size = 0;
    EXPECT_TRUE(gdk_pixbuf_save_to_buffer(image.get(), &buffer, &size, "png", nullptr, nullptr));
    gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(buffer), size);
    // Copied before the two GLib buffers are freed; both belong to the caller.
    std::string encoded(text);
    g_free(text);
    g_free(buffer);
    return encoded;
}

// The pixel at (x, y) of the Base64 PNG `encoded` as "r,g,b", read back by
// gdk-pixbuf; with its size as "w x h" under "size".
std::map<std::string, std::string> png_pixels(const std::string& encoded,
                                              std::initializer_list<std::pair<int, int>> at) {
    std::map<std::string, std::string> out;
    gsize length = 0;
    guchar* bytes = g_base64_decode(encoded.c_str(), &length);
    auto loader = adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
    const bool written = gdk_pixbuf_loader_write(loader.get(), bytes, length, nullptr);
    g_free(bytes);
    // The close stands first in the condition so that it runs even when the write failed, as a
    // loader has to be closed before it is released. Closing also reports a truncated picture.
    // Either failure returns an empty map, which cannot equal the expected pixels.
    if (!gdk_pixbuf_loader_close(loader.get(), nullptr) || !written) return out;
    // Borrowed from the loader: it is not released here and is valid only as long as `loader`
    // lives.
    GdkPixbuf* picture = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (!picture) return out;
    const int width = gdk_pixbuf_get_width(picture);
    const int height = gdk_pixbuf_get_height(picture);
    out["size"] = std::to_string(width) + " x " + std::to_string(height);
    const int channels = gdk_pixbuf_get_n_channels(picture);
    const guchar* pixels = gdk_pixbuf_get_pixels(picture);
    // Rows may be padded, so a row's start comes from the stride and not from width times
    // channels. With three channels and a stride of 600, the pixel (100, 50) starts at byte 50 *
    // 600 + 100 * 3 = 30300.
    const int stride = gdk_pixbuf_get_rowstride(picture);
    for (auto [x, y] : at) {
        // A point beyond the picture is left out of the map, so a comparison fails on the missing
        // key and nothing is read past the pixels.
        if (x >= width || y >= height) continue;
        const guchar* p = pixels + y * stride + x * channels;
        out[std::to_string(x) + "," + std::to_string(y)] =
            std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
    }
    return out;
}

// A pen stroke across the middle of the editor's picture, from 20 % to 80 %
// of its width, then Save.
constexpr const char* stroke_and_save =
    R"(const canvas = document.querySelector("[data-testid=markup-canvas]");
    const box = canvas.getBoundingClientRect();
    const at = (type, fx) => canvas.dispatchEvent(new PointerEvent(type, {bubbles: true, button: 0, pointerId: 7,
        clientX: box.left + box.width * fx, clientY: box.top + box.height * 0.5}));
    at("pointerdown", 0.2);
    for (const fx of [0.3, 0.5, 0.7, 0.8]) at("pointermove", fx);
    at("pointerup", 0.8);
    [...document.querySelectorAll("button")].find((button) => button.textContent.trim() === "Save").click();
    return true;)";

// The mark colour on the stroke, the grey untouched beside it and past its end.
const std::map<std::string, std::string> marked_grey = {
    {"size", "200 x 100"}, {"100,50", "255,77,46"}, {"100,40", "128,128,128"}, {"190,50", "128,128,128"}};

// The marked-up screenshot leaves WebKitGTK's canvas as a PNG of the
// picture's own size with the mark burnt in.
TEST(EmbeddedBundle, TheScreenshotEditorSendsThePictureWithItsMarkAsPng) {
    test::Shell shell(test::Shell::Gate::Test, &web::embedded_asset_table());
    shell.handler.answer("get_snapshot",
                         R"({"settings": {"uiLanguage": "en"}, "capabilities": {"platform": "linux"}})");
    // The picture is sent as a JSON string. Base64 has no character that JSON must escape, so
    // adding the quotes is enough.
    shell.handler.answer("screenshot_edit_image", "\"" + grey_png_base64() + "\"");
    shell.handler.answer("finish_screenshot_edit", "null");
    WebKitWebView* view = shell.open_loaded("screenshot-editor");
    const std::string canvas = "document.querySelector('[data-testid=markup-canvas]')";
    ASSERT_TRUE(shell.wait([&] { return shell.js(view, "return " + canvas + " !== null;") == "true"; }))
        << shell.js(view, "return document.body.innerText;");
    // On the picture of 200 x 100 the stroke runs from x = 40 to x = 160 at y = 50. The checked
    // point (100, 50) lies on it, (100, 40) is 10 pixels above it and (190, 50) is 30 pixels past
    // its end.
    shell.js(view, stroke_and_save);
    ASSERT_TRUE(shell.wait([&] { return shell.handler.count("finish_screenshot_edit") == 1; }));
    const std::string args = shell.handler.args_of("finish_screenshot_edit");
    const std::string key = R"({"pngBase64":")";
    // The arguments hold the whole picture, so a failure prints only their first 80 characters.
    ASSERT_TRUE(args.starts_with(key)) << args.substr(0, 80);
    // The Base64 text is what remains between the key in front and the two closing characters, the
    // quote and the brace. This relies on `pngBase64` being the only member.
    EXPECT_EQ(
        png_pixels(args.substr(key.size(), args.size() - key.size() - 2), {{100, 50}, {100, 40}, {190, 50}}),
        marked_grey);
}

// What the web view shows at the centre of the first element `selector`
// matches, as "r,g,b" of its visible snapshot; the element is scrolled into
// view first.
std::string shown_centre(test::Shell& shell, WebKitWebView* view, const std::string& selector) {
    // The script gives null when nothing matches or when an image is still loading. Only images
    // have `complete`; on other elements it is undefined, which passes the test against false. The
    // centre is in CSS pixels, so the device pixel ratio is returned with it.
    const std::string where =
        shell.js(view, "const element = document.querySelector(" + test::quoted(selector) +
                           R"();
        if (!element || (element.complete === false)) return null;
        element.scrollIntoView({block: "center"});
        const box = element.getBoundingClientRect();
        return [Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2), devicePixelRatio];)");
    auto at = brund::json::parse(where);
    // Every failure in this function returns a text that is no colour, so a caller that polls for
    // a colour goes on waiting and can print the last reason.
    if (!at || !at->is_array()) return "not shown: " + where;
    struct Snapshot {
        bool done = false;
        cairo_surface_t* surface = nullptr;
    } snapshot;
    // The snapshot is taken asynchronously: the callback stores the surface and sets `done`, and
    // the wait below looks for that flag. A failed snapshot also sets `done` but leaves the
    // surface null.
    webkit_web_view_get_snapshot(
        view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* out = static_cast<Snapshot*>(data);
            out->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            out->done = true;
        },
        &snapshot);
    if (!shell.wait([&] { return snapshot.done; }) || !snapshot.surface) return "no snapshot";
    // Converts CSS pixels to the pixels of the snapshot: at a ratio of 2, a centre at 150 is read
    // at 300.
    const double scale = (*at)[2].get<double>();
    const int x = static_cast<int>((*at)[0].get<double>() * scale);
    const int y = static_cast<int>((*at)[1].get<double>() * scale);
    // Cairo requires the flush before the surface's memory is read directly, so that pending
    // drawing has reached it.
    cairo_surface_flush(snapshot.surface);
    std::string shown = "outside the snapshot";
    if (x < cairo_image_surface_get_width(snapshot.surface) &&
        y < cairo_image_surface_get_height(snapshot.surface)) {
        // Cairo's ARGB32 in memory order: blue, green, red, alpha.
        const unsigned char* pixel = cairo_image_surface_get_data(snapshot.surface) +
                                     y * cairo_image_surface_get_stride(snapshot.surface) + x * 4;
        shown = std::to_string(pixel[2]) + "," + std::to_string(pixel[1]) + "," + std::to_string(pixel[0]);
    }
    // The finish call handed the surface over to its caller, so it is released here, after the
    // last read of its pixels.
    cairo_surface_destroy(snapshot.surface);
    return shown;
}

// A stored meeting's screenshot, opened from its tile in the transcript: the
// editor draws the file the asset scheme serves into its canvas, which stays
// readable, and the save sends the marked picture for that screenshot.
TEST(EmbeddedBundle, AScreenshotTileOpensTheEditorOnTheStoredPictureAndSavesItsMarks) {
    // The meeting's detail names this folder as `recordingDirectory`, and the screenshot's
    // relative path leads from it to the file written here.
    const std::filesystem::path folder = test::Shell::data_folder() / "recordings" / "screenshot-tile";
    std::filesystem::create_directories(folder / "screenshots");
    gsize length = 0;
    guchar* png = g_base64_decode(grey_png_base64().c_str(), &length);
    // The length is passed explicitly because PNG data contains zero bytes, at which a plain C
    // string would end.
    brund::test::write_file(folder / "screenshots" / "9.png",
                            std::string(reinterpret_cast<char*>(png), length));
    g_free(png);
    test::Shell shell(test::Shell::Gate::Test, &web::embedded_asset_table());
    shell.handler.answer("get_snapshot", R"({
      "meetings": [{"id": 1, "title": "Design crit", "kind": "meeting", "status": "ready",
        "startedAt": "2026-03-04T10:00:00Z", "endedAt": "2026-03-04T10:30:00Z", "durationSeconds": 1800}],
      "settings": {"uiLanguage": "en"}, "recording": {"state": "idle", "startedAt": null},
      "capabilities": {"platform": "linux"}})");
    // The screenshot's time, 5000 ms, falls between the two segments, which end at 4000 and start
    // at 9000. Its id 9 is the one the save must name.
    shell.handler.answer(
        "get_meeting_detail", R"({"meeting": {"id": 1, "title": "Design crit", "kind": "meeting",
        "status": "ready", "startedAt": "2026-03-04T10:00:00Z", "durationSeconds": 1800}, "summary": null,
      "actionItems": [], "contextItems": [], "speakers": [], "hasAudio": false,
      "segments": [{"id": 3, "meetingId": 1, "speakerLabel": "me", "startMs": 0, "endMs": 4000, "text": "Look at this."},
                   {"id": 4, "meetingId": 1, "speakerLabel": "me", "startMs": 9000, "endMs": 12000, "text": "And that."}],
      "screenshots": [{"id": 9, "meetingId": 1, "timestampMs": 5000, "relativePath": "screenshots/9.png"}],
      "recordingDirectory": )" + test::quoted(folder.string()) +
                                  "}");
    // Stands in for the program's own saving of the picture. The handler uses `folder` and `shell`
    // by reference, so both have to outlive the page's calls.
    shell.handler.hand_on(
        [&](std::string_view, std::string_view command, std::string_view args, Reply reply) {
            if (command != "save_screenshot_annotation") return reply.error("unknown");
            auto sent = brund::json::parse(args);
            gsize length = 0;
            guchar* bytes = g_base64_decode((*sent)["pngBase64"].get<std::string>().c_str(), &length);
            // The marked picture replaces the file before the event goes out, so a page that
            // reloads the meeting on the event already finds the new content under the old name.
            // The reply comes last.
            brund::test::write_file(folder / "screenshots" / "9.png",
                                    std::string(reinterpret_cast<char*>(bytes), length));
            g_free(bytes);
            (void)shell.events.emit("norv://meeting-changed", R"({"meetingId":1})");
            reply.value("null");
        });
    WebKitWebView* view = shell.open_loaded("main");
    // The key is sent again at each poll, because a press that comes before the page listens for
    // keys would be lost.
    ASSERT_TRUE(shell.wait([&] {
        shell.js(
            view,
            R"(window.dispatchEvent(new KeyboardEvent("keydown", {key: "3", code: "Digit3", ctrlKey: true,
            bubbles: true})); return true;)");
        return shell.js(view, "return document.querySelector('[data-row-key=\"1\"]') !== null;") == "true";
    })) << shell.js(view, "return document.body.innerText;");
    shell.js(view, "document.querySelector('[data-row-key=\"1\"]').click(); return true;");
    // An expression without `return`, so that it can be used both in the wait's condition and with
    // a click appended. It is undefined while there is no such button.
    const std::string edit = R"([...document.querySelectorAll("button")].find((b) =>
        b.getAttribute("aria-label") === "Edit screenshot…"))";
    // Each poll selects the Transcript tab again if it is there, then looks for the tile.
    // `complete` is also true for an image that failed to load, so the natural width of 200 is
    // what shows that the stored picture was decoded.
    ASSERT_TRUE(shell.wait([&] {
        return shell.js(view, R"(const tab = [...document.querySelectorAll("[role=tab]")].find((t) =>
                t.textContent.trim() === "Transcript");
            tab?.click();
            const image = document.querySelector("[data-testid=screenshot-tile] img");
            return image !== null && image.complete && image.naturalWidth === 200 && )" +
                                  std::string(edit) + " !== undefined;") == "true";
    })) << shell.js(view, "return document.body.innerText;");
    shell.js(view, std::string(edit) + ".click(); return true;");
    ASSERT_TRUE(shell.wait([&] {
        return shell.js(view,
                        "const canvas = document.querySelector('[data-testid=markup-canvas]'); return canvas "
                        "!== null && canvas.width > 0;") == "true";
    })) << shell.js(view, "return document.body.innerText;");
    // Counted before the save, so the later wait can recognize a new load without knowing how many
    // came before it.
    const int loads = shell.handler.count("get_meeting_detail");
    shell.js(view, stroke_and_save);
    ASSERT_TRUE(shell.wait([&] { return shell.handler.count("save_screenshot_annotation") == 1; }))
        << shell.js(view, "return document.body.innerText;");
    // This command carries the ids as well as the picture, so its arguments are parsed and not cut
    // out of the text.
    auto args = brund::json::parse(shell.handler.args_of("save_screenshot_annotation"));
    ASSERT_TRUE(args);
    EXPECT_EQ((*args)["meetingId"], 1);
    EXPECT_EQ((*args)["screenshotId"], 9);
    EXPECT_EQ(png_pixels((*args)["pngBase64"].get<std::string>(), {{100, 50}, {100, 40}, {190, 50}}),
              marked_grey);
    // Saved: the editor closes.
    EXPECT_TRUE(shell.wait([&] {
        return shell.js(view, "return document.querySelector('[data-testid=markup-canvas]') === null;") ==
               "true";
    }));
    // The detail loaded again: the tile shows the marked picture, not the one
    // the web view loaded from the same file before.
    ASSERT_TRUE(shell.wait([&] { return shell.handler.count("get_meeting_detail") > loads; }));
    gtk_window_resize(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view))), 1200, 900);
    // Declared outside the wait so that the failure message can show the last value seen.
    std::string centre;
    // The stroke passes through the middle of the picture, so the centre of the tile has the
    // mark's colour once the new file is shown. Until then a poll may see the old grey or an image
    // that is still loading, and tries again.
    EXPECT_TRUE(shell.wait([&] {
        centre = shown_centre(shell, view, "[data-testid=screenshot-tile] img");
        return centre == "255,77,46";
    })) << centre
        << " " << shell.js(view, "return document.querySelector('[data-testid=screenshot-tile] img')?.src;");
}

}  // namespace
}  // namespace norv::shell
