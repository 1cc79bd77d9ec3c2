// The front end as the program embeds it, in a real web view: it boots by
// the window's label, asks norv for its snapshot over the bridge and draws
// it, under the production policy.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <string>

#include "norv-web/asset_table.h"
#include "page_test_support.h"

namespace norv::shell {
namespace {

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

constexpr const char* drawn = "return document.querySelector('[data-testid=main-window]') !== null;";

TEST(EmbeddedBundle, TheMainWindowDrawsTheSnapshotNorvAnswers) {
    test::Shell shell(test::Shell::Gate::Test, &web::embedded_asset_table());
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
    const std::string rows =
        "return [...document.querySelectorAll('[data-row-key]')].map((row) => row.dataset.rowKey);";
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
    const std::string alert = "return document.querySelector('[role=alert]')?.textContent ?? '';";
    // The handler does not know get_snapshot yet: the page shows the
    // unknown-command text norv answers.
    ASSERT_TRUE(shell.wait([&] { return shell.js(view, alert).find("get_snapshot") != std::string::npos; }))
        << shell.js(view, "return document.body.innerText;");
    shell.handler.answer("get_snapshot", bundle_snapshot);
    shell.js(view, "[...document.querySelectorAll('button')].find((b) => !b.closest('details')).click();");
    ASSERT_TRUE(shell.wait([&] { return shell.js(view, drawn) == "true"; }))
        << shell.js(view, "return document.body.innerText;");
    EXPECT_EQ(shell.handler.count("get_snapshot"), 2);
}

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
    shell.handler.answer("resize_overlay", "null");
    shell.handler.answer("stop_recording", "null");
    WebKitWebView* view = shell.open_loaded("recorder");
    ASSERT_TRUE(shell.wait([&] { return shell.handler.count("resize_overlay") > 0; }))
        << shell.js(view, "return document.body.innerText;");
    const std::string height =
        shell.js(view, "return Math.ceil(document.querySelector('section').getBoundingClientRect().height);");
    EXPECT_EQ(shell.handler.args_of("resize_overlay"),
              R"({"label":"recorder","width":232,"height":)" + height + "}");
    // No start time yet: the bubble says so, and the consent line waits for one.
    EXPECT_EQ(shell.js(view, "return document.querySelector('[role=timer]').textContent.trim();"),
              R"("Recording")");
    EXPECT_EQ(shell.js(view, "return document.body.innerText.includes('know you are recording');"), "false");
    EXPECT_EQ(shell.js(view, "return document.documentElement.classList.contains('transparent');"), "true");
    shell.js(view, "document.querySelector('button[aria-label=\"Stop recording\"]').click(); return true;");
    ASSERT_TRUE(shell.wait([&] { return shell.handler.count("stop_recording") == 1; }));
    EXPECT_EQ(shell.handler.count("toggle_recap"), 0);
}

// A 200 x 100 picture, grey, as Base64 PNG.
std::string grey_png_base64() {
    auto image = adopt(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 200, 100));
    gdk_pixbuf_fill(image.get(), 0x808080FF);
    gchar* buffer = nullptr;
    gsize size = 0;
    EXPECT_TRUE(gdk_pixbuf_save_to_buffer(image.get(), &buffer, &size, "png", nullptr, nullptr));
    gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(buffer), size);
    std::string encoded(text);
    g_free(text);
    g_free(buffer);
    return encoded;
}

// The marked-up screenshot leaves WebKitGTK's canvas as a PNG of the
// picture's own size with the mark burnt in, read back here by gdk-pixbuf.
TEST(EmbeddedBundle, TheScreenshotEditorSendsThePictureWithItsMarkAsPng) {
    test::Shell shell(test::Shell::Gate::Test, &web::embedded_asset_table());
    shell.handler.answer("get_snapshot",
                         R"({"settings": {"uiLanguage": "en"}, "capabilities": {"platform": "linux"}})");
    shell.handler.answer("screenshot_edit_image", "\"" + grey_png_base64() + "\"");
    shell.handler.answer("finish_screenshot_edit", "null");
    WebKitWebView* view = shell.open_loaded("screenshot-editor");
    const std::string canvas = "document.querySelector('[data-testid=markup-canvas]')";
    ASSERT_TRUE(shell.wait([&] { return shell.js(view, "return " + canvas + " !== null;") == "true"; }))
        << shell.js(view, "return document.body.innerText;");
    // A pen stroke across the middle of the picture, from 20 % to 80 % of its width.
    shell.js(view, "const canvas = " + canvas + R"(;
        const box = canvas.getBoundingClientRect();
        const at = (type, fx) => canvas.dispatchEvent(new PointerEvent(type, {bubbles: true, button: 0, pointerId: 7,
            clientX: box.left + box.width * fx, clientY: box.top + box.height * 0.5}));
        at("pointerdown", 0.2);
        for (const fx of [0.3, 0.5, 0.7, 0.8]) at("pointermove", fx);
        at("pointerup", 0.8);
        [...document.querySelectorAll("button")].find((button) => button.textContent.trim() === "Save").click();
        return true;)");
    ASSERT_TRUE(shell.wait([&] { return shell.handler.count("finish_screenshot_edit") == 1; }));
    const std::string args = shell.handler.args_of("finish_screenshot_edit");
    const std::string key = R"({"pngBase64":")";
    ASSERT_TRUE(args.starts_with(key)) << args.substr(0, 80);
    const std::string encoded = args.substr(key.size(), args.size() - key.size() - 2);
    gsize length = 0;
    guchar* bytes = g_base64_decode(encoded.c_str(), &length);
    auto loader = adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
    ASSERT_TRUE(gdk_pixbuf_loader_write(loader.get(), bytes, length, nullptr));
    g_free(bytes);
    ASSERT_TRUE(gdk_pixbuf_loader_close(loader.get(), nullptr));
    GdkPixbuf* picture = gdk_pixbuf_loader_get_pixbuf(loader.get());
    ASSERT_NE(picture, nullptr);
    ASSERT_EQ(gdk_pixbuf_get_width(picture), 200);
    ASSERT_EQ(gdk_pixbuf_get_height(picture), 100);
    const int channels = gdk_pixbuf_get_n_channels(picture);
    const guchar* pixels = gdk_pixbuf_get_pixels(picture);
    const int stride = gdk_pixbuf_get_rowstride(picture);
    auto pixel = [&](int x, int y) {
        const guchar* at = pixels + y * stride + x * channels;
        return std::to_string(at[0]) + "," + std::to_string(at[1]) + "," + std::to_string(at[2]);
    };
    // The mark colour on the stroke, the grey untouched beside it and past its end.
    EXPECT_EQ(pixel(100, 50), "255,77,46");
    EXPECT_EQ(pixel(100, 40), "128,128,128");
    EXPECT_EQ(pixel(190, 50), "128,128,128");
}

}  // namespace
}  // namespace norv::shell
