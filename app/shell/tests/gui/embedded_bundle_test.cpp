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
  "meetings": [{"id": 1, "title": "Quarterly planning"}, {"id": 2, "title": "Design crit"}],
  "settings": {"appearance": "dark", "uiLanguage": "de"},
  "recording": {"state": "idle", "startedAt": null},
  "capabilities": {"platform": "linux"}
})";

TEST(EmbeddedBundle, TheMainWindowDrawsTheSnapshotNorvAnswers) {
    test::Shell shell(test::Shell::Gate::Test, &web::embedded_asset_table());
    shell.handler.answer("get_snapshot", bundle_snapshot);
    WebKitWebView* view = shell.open_loaded("main");
    // The titles as the list's items hold them, in order (the list's own
    // layout decides how its text would run together).
    const std::string list =
        "return [...document.querySelectorAll('[data-testid=meetings] li')].map((li) => "
        "li.textContent.trim());";
    ASSERT_TRUE(shell.wait([&] { return shell.js(view, list) == R"(["Quarterly planning","Design crit"])"; }))
        << shell.js(view, "return document.body.innerText;");
    EXPECT_EQ(shell.handler.count("get_snapshot"), 1);
    EXPECT_EQ(shell.handler.args_of("get_snapshot"), "{}");
    // The document marks of the window, the snapshot's theme and language.
    EXPECT_EQ(shell.js(view, R"(const root = document.documentElement;
        return [root.dataset.window, root.dataset.platform, root.dataset.theme, root.lang,
                root.classList.contains("rounded-window"),
                document.querySelector('[data-testid=meeting-count]').textContent];)"),
              R"(["main","linux","dark","de",true,"2 Meetings"])");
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
    ASSERT_TRUE(shell.wait([&] {
        return shell.js(view, "return document.querySelectorAll('[data-testid=meetings] li').length;") == "2";
    }));
    EXPECT_EQ(shell.handler.count("get_snapshot"), 2);
}

}  // namespace
}  // namespace norv::shell
