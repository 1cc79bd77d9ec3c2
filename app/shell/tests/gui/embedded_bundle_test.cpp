// The front end as the program embeds it, in a real web view: it boots by
// the window's label, asks norv for its snapshot over the bridge and draws
// it, under the production policy.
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

}  // namespace
}  // namespace norv::shell
