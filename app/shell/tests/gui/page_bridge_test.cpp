// Real web views on a virtual display: the fixture page (pages/) is served
// from the page scheme, calls commands and listens for events, and the
// tests read back what it saw.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "page_test_support.h"

namespace norv::shell {
namespace {

using test::json_of;

TEST(PageBridge, APageCallReachesTheHandlerAndGetsItsValueOrBytes) {
    test::Shell shell;
    WebKitWebView* view = shell.open("main");
    // The page's own script called first, with what it found on its global object.
    ASSERT_TRUE(shell.wait([&] { return shell.handler.count("loaded") == 1; }));
    EXPECT_EQ(shell.handler.args_of("loaded"),
              R"({"label":"main","marker":true,"labelGlobal":"main","rounded":true})");
    EXPECT_EQ(shell.handler.label_of("loaded"), "main");

    // Stringified in the page: the way back to the test keeps no key order.
    EXPECT_EQ(
        shell.js(
            view,
            R"(return JSON.stringify(await window.__NORV__.invoke("echo", {a: [1, "x\u2028"], b: null}));)"),
        test::quoted("{\"a\":[1,\"x\u2028\"],\"b\":null}"));
    EXPECT_EQ(shell.js(view, R"(return await window.__NORV__.invoke("echo");)"), "{}");
    EXPECT_EQ(shell.js(view, R"(return Array.from(new Uint8Array(await window.__NORV__.invoke("bytes")));)"),
              "[0,1,255]");

    // Only the main and onboarding pages are told to draw a rounded frame.
    WebKitWebView* tray = shell.open("tray");
    ASSERT_TRUE(shell.wait([&] { return shell.handler.count("loaded") == 2; }));
    EXPECT_EQ(shell.js(tray, "return [window.__NORV__.label, window.__NORV_ROUNDED_WINDOW__ === undefined];"),
              R"(["tray",true])");
}

TEST(PageBridge, EveryCallIsAnsweredOnceAlsoWhenItsHandlerThrowsOrDropsItsReply) {
    test::Shell shell;
    WebKitWebView* view = shell.open_loaded("main");
    const std::string settle = R"(
        const settle = (p) => p.then((v) => ({ok: v}), (e) => ({error: e}));
        return await Promise.all([settle(window.__NORV__.invoke("throws")),
                                  settle(window.__NORV__.invoke("drops")),
                                  settle(window.__NORV__.invoke("twice"))]);)";
    EXPECT_EQ(shell.js(view, settle),
              json_of({R"({"error":")" + internal_error_text("throws") + R"("})",
                       R"({"error":")" + internal_error_text("drops") + R"("})", R"({"ok":1})"}));
    EXPECT_EQ(shell.handler.count("throws"), 1);

    // Answered from another thread, out of order.
    shell.js(view, R"(window.late = []; for (const n of [1, 2, 3]) {
        window.__NORV__.invoke("later", {n}).then((v) => window.late.push(v)); } return 0;)");
    ASSERT_TRUE(shell.wait([&] { return shell.handler.parked() == 3; }));
    std::vector<Reply> replies = shell.handler.take_parked();
    std::thread worker([&] {
        for (int i = 2; i >= 0; --i) replies[static_cast<std::size_t>(i)].value(std::to_string(i + 1));
        replies.clear();
    });
    worker.join();
    ASSERT_TRUE(shell.wait([&] { return shell.js(view, "return window.late.length;") == "3"; }));
    EXPECT_EQ(shell.js(view, "return window.late;"), "[3,2,1]");
}

TEST(PageBridge, AReplyAfterItsViewClosedIsDroppedSafely) {
    test::Shell shell;
    WebKitWebView* view = shell.open_loaded("main");
    shell.js(view, R"(window.__NORV__.invoke("later", {}); window.__NORV__.invoke("later", {}); return 0;)");
    ASSERT_TRUE(shell.wait([&] { return shell.handler.parked() == 2; }));
    std::vector<Reply> replies = shell.handler.take_parked();
    shell.close("main");
    std::thread worker([&] {
        replies[0].value("1");
        replies.clear();  // the second one unanswered
    });
    worker.join();
    // Both answers were posted before this marker; the sanitizers catch a
    // use of the gone view.
    bool marker = false;
    post_to_main([&] { marker = true; });
    ASSERT_TRUE(shell.wait([&] { return marker; }));
}

TEST(PageBridge, UnknownRefusedAndKeylessCallsGetTheirTexts) {
    test::Shell shell;
    WebKitWebView* view = shell.open_loaded("tray");
    const std::string calls = R"(
        const settle = (p) => p.then((v) => ({ok: v}), (e) => ({error: e}));
        return await Promise.all([settle(window.__NORV__.invoke("no_such_command")),
                                  settle(window.__NORV__.invoke("main_only"))]);)";
    EXPECT_EQ(shell.js(view, calls), json_of({R"({"error":"Command no_such_command not found"})",
                                              R"({"error":"Command main_only not allowed by ACL"})"}));
    EXPECT_EQ(shell.handler.count("main_only"), 0);

    // Calls without the run's key, or with another, are dropped before any check.
    shell.js(view, R"(const h = window.webkit.messageHandlers.norv;
        h.postMessage({command: "echo", args: "{}"});
        h.postMessage({key: "0123", command: "echo", args: "{}"});
        h.postMessage("echo"); return 0;)");
    EXPECT_EQ(shell.js(view, R"(return await window.__NORV__.invoke("echo", {n: 1});)"), R"({"n":1})");
    EXPECT_EQ(shell.handler.count("echo"), 1);
    EXPECT_EQ(shell.logs.count("without this run's key was dropped"), 3);
    EXPECT_EQ(shell.logs.count("0123"), 0);
}

TEST(PageContext, RelativeAddressesGoBelowThePageOriginOrTheDevelopmentServer) {
    test::Shell shell;
    PageSettings development;
    development.source = web::PageSource::DevelopmentServer;
    development.development_url = "http://localhost:1420";
    ShellEvents events;
    PageContext served(std::move(development), events);
    struct Case {
        const char* url;
        std::string embedded;
        std::string from_server;
    };
    const Case cases[] = {
        {"index.html", "norv-page://localhost/index.html", "http://localhost:1420/index.html"},
        {"/index.html?settings=general", "norv-page://localhost/index.html?settings=general",
         "http://localhost:1420/index.html?settings=general"},
        {"https://example.com/a", "https://example.com/a", "https://example.com/a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(shell.page_url(c.url), c.embedded);
        EXPECT_EQ(served.page_url(c.url), c.from_server);
    }
}

TEST(PageBridge, TheShellsAccessTableDecidesByWindowAndByWhereThePageCameFrom) {
    test::Shell shell(test::Shell::Gate::AccessTable);
    WebKitWebView* main = shell.open_loaded("main");
    WebKitWebView* detection = shell.open_loaded("detection");
    const std::string settle = R"(
        const settle = (p) => p.then((v) => ({ok: v}), (e) => ({error: e}));
        return await Promise.all(["get_snapshot", "accept_detection_prompt", "no_such_command"].map(
            (c) => settle(window.__NORV__.invoke(c, {}))));)";
    // A call that passes reaches the recording handler, which knows none of
    // these names and answers "not found" itself (counted below); the others
    // are the table's refusals.
    EXPECT_EQ(shell.js(main, settle),
              json_of({R"({"error":"Command get_snapshot not found"})",
                       R"({"error":"Command accept_detection_prompt not allowed by ACL"})",
                       R"({"error":"Command no_such_command not found"})"}));
    EXPECT_EQ(shell.handler.count("get_snapshot"), 1);
    EXPECT_EQ(shell.handler.count("accept_detection_prompt"), 0);
    EXPECT_EQ(shell.js(detection, settle),
              json_of({R"({"error":"Command get_snapshot not found"})",
                       R"({"error":"Command accept_detection_prompt not found"})",
                       R"({"error":"Command no_such_command not found"})"}));
    EXPECT_EQ(shell.handler.count("accept_detection_prompt"), 1);
    EXPECT_EQ(shell.handler.count("no_such_command"), 0);

    // A document from elsewhere in the same view has the bridge but no grant.
    const std::filesystem::path page = shell.data_folder() / "elsewhere.html";
    brund::test::write_file(page, "<!doctype html><title>elsewhere</title>");
    webkit_web_view_load_uri(main, asset_url(page).c_str());
    ASSERT_TRUE(shell.wait([&] { return shell.loads(main) == 2; }));
    ASSERT_EQ(shell.js(main, "return document.title;"), R"("elsewhere")");
    EXPECT_EQ(shell.js(main, settle),
              json_of({R"({"error":"Command get_snapshot not allowed by ACL"})",
                       R"({"error":"Command accept_detection_prompt not allowed by ACL"})",
                       R"({"error":"Command no_such_command not found"})"}));
    EXPECT_EQ(shell.handler.count("get_snapshot"), 2);
}

TEST(ShellEvents, EventsFromSeveralThreadsReachEveryPageInTheirOrder) {
    test::Shell shell;
    WebKitWebView* main = shell.open("main");
    WebKitWebView* tray = shell.open("tray");
    ASSERT_TRUE(shell.wait([&] { return shell.handler.count("loaded") == 2; }));
    constexpr int threads = 4;
    constexpr int each = 150;
    std::vector<std::thread> emitters;
    for (int t = 0; t < threads; ++t) {
        emitters.emplace_back([&, t] {
            for (int n = 0; n < each; ++n) {
                ASSERT_TRUE(
                    shell.events.emit("test://tick", json_of({std::to_string(t), std::to_string(n)})));
            }
        });
    }
    for (auto& e : emitters) e.join();
    ASSERT_TRUE(shell.events.emit_to("tray", "test://tick", R"(["tray only"])"));
    ASSERT_TRUE(shell.events.emit_to("nobody", "test://tick", R"(["lost"])"));
    const std::string count = "return window.probe.events.length;";
    ASSERT_TRUE(shell.wait([&] { return shell.js(tray, count) == std::to_string(threads * each + 1); }));
    ASSERT_TRUE(shell.wait([&] { return shell.js(main, count) == std::to_string(threads * each); }));
    // Per thread, the numbers come in the order emitted, and everything once.
    const std::string in_order = R"(
        const last = new Map(); let ok = true;
        for (const e of window.probe.events.slice(0, 600)) {
            const [t, n] = e; if ((last.has(t) ? last.get(t) + 1 : 0) !== n) ok = false; last.set(t, n); }
        return ok && [...last.values()].every((n) => n === 149);)";
    EXPECT_EQ(shell.js(main, in_order), "true");
    EXPECT_EQ(shell.js(tray, in_order), "true");
    EXPECT_EQ(shell.js(tray, "return window.probe.events[600];"), R"(["tray only"])");
}

TEST(ShellEvents, AListenerGetsTheEventWithItsIdUntilItUnlistens) {
    test::Shell shell;
    WebKitWebView* view = shell.open_loaded("main");
    shell.js(view, R"(window.other = [];
        window.off = await window.__NORV__.listen("test://other", (e) => window.other.push(e));
        return 0;)");
    ASSERT_TRUE(shell.events.emit("test://other", R"({"n":1})"));
    ASSERT_TRUE(shell.wait([&] { return shell.js(view, "return window.other.length;") == "1"; }));
    EXPECT_EQ(shell.js(view, "const e = window.other[0]; return [e.event, typeof e.id, e.payload];"),
              R"(["test://other","number",{"n":1}])");
    shell.js(view, "window.off(); return 0;");
    // The tick after it shows the second one was delivered, to nobody.
    ASSERT_TRUE(shell.events.emit("test://other", R"({"n":2})"));
    ASSERT_TRUE(shell.events.emit("test://tick", "[9]"));
    ASSERT_TRUE(shell.wait([&] { return shell.js(view, "return window.probe.events.length;") == "1"; }));
    EXPECT_EQ(shell.js(view, "return window.other.length;"), "1");
}

// A payload reaches the listeners as the value its JSON encodes, whatever
// its characters; bytes that are not UTF-8 arrive as U+FFFD rather than the
// event being lost.
TEST(ShellEvents, APayloadArrivesAsTheValueItsJsonEncodes) {
    test::Shell shell;
    WebKitWebView* view = shell.open_loaded("main");
    struct Case {
        std::string payload;
        std::string seen;  // as the page's JSON.stringify writes it back
    };
    const std::string same;
    const std::vector<Case> cases = {
        {R"(["plain"])", same},
        {"[\"Bjørn Olsen — Chen Wei \xf0\x9f\x98\x80\"]", same},
        {R"(["quote \" backslash \\ newline \n tab \t"])", same},
        {"[\"\xe2\x80\xa8 and \xe2\x80\xa9 end lines in script, not in JSON </script><!--\"]", same},
        {R"(["\u00e9\ud83d\ude00"])", "[\"\xc3\xa9\xf0\x9f\x98\x80\"]"},
        {"[\"bad \xff byte\"]", "[\"bad \xef\xbf\xbd byte\"]"},
        {R"({"nested":{"list":[1,2.5,null,true],"text":"ü"}})", same},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        ASSERT_TRUE(shell.events.emit("test://tick", cases[i].payload));
        ASSERT_TRUE(shell.wait([&] {
            return shell.js(view, "return window.probe.events.length;") == std::to_string(i + 1);
        })) << cases[i].payload;
        // Written back in the page: the copy of an object handed out of it
        // keeps its members but not always their order.
        const auto written =
            brund::json::parse(shell.js(view, "return JSON.stringify(window.probe.events.at(-1));"));
        ASSERT_TRUE(written && written->is_string());
        EXPECT_EQ(written->get<std::string>(), cases[i].seen.empty() ? cases[i].payload : cases[i].seen);
    }
}

TEST(ShellEvents, ALoadingPageKeepsItsEventsAndGetsTheLatestSnapshotWhenReady) {
    test::Shell shell;
    ASSERT_TRUE(shell.events.emit("norv://snapshot", R"({"v":1})"));
    ASSERT_TRUE(shell.events.emit("norv://snapshot", R"({"v":2})"));
    WebKitWebView* view = shell.open("main");
    // Still loading: nothing of the page has run yet.
    ASSERT_TRUE(shell.events.emit("test://tick", "[0]"));
    ASSERT_TRUE(shell.events.emit("test://tick", "[1]"));
    const std::string events = "return window.probe.events;";
    ASSERT_TRUE(shell.wait([&] { return shell.js(view, "return window.probe.events.length;") == "3"; }))
        << shell.js(view, events);
    // In the order emitted: the snapshot came before the ticks.
    EXPECT_EQ(shell.js(view, events), R"([{"snapshot":{"v":2}},[0],[1]])");

    // A snapshot emitted while loading is not sent twice.
    shell.handler.reset("loaded");
    webkit_web_view_reload(view);
    ASSERT_TRUE(shell.events.emit("norv://snapshot", R"({"v":3})"));
    ASSERT_TRUE(shell.wait([&] { return shell.handler.count("loaded") == 1; }));
    ASSERT_TRUE(shell.events.emit("test://tick", "[2]"));
    ASSERT_TRUE(shell.wait([&] { return shell.js(view, "return window.probe.events.at(-1);") == "[2]"; }))
        << shell.js(view, events);
    EXPECT_EQ(shell.js(view, events), R"([{"snapshot":{"v":3}},[2]])");
}

TEST(PageScheme, ThePolicyHeaderIsSentAndRefusesInlineScriptsAndEval) {
    test::Shell shell;
    WebKitWebView* view = shell.open_loaded("main");
    ASSERT_TRUE(shell.wait([&] { return shell.js(view, "return window.probe.violations.length;") == "2"; }));
    EXPECT_EQ(
        shell.js(view, "return [window.probe.inlineRan, window.probe.evalRan, window.probe.evalError];"),
        R"([false,false,"EvalError"])");
    // Eval counts against script-src, an inline element against script-src-elem.
    EXPECT_EQ(shell.js(view, "return window.probe.violations.slice().sort();"),
              R"(["script-src","script-src-elem"])");
    // The header is the policy the web library makes for the page, and an
    // unknown in-page path falls back to the page.
    const std::string header = test::served_policy("/index.html");
    ASSERT_FALSE(header.empty());
    EXPECT_EQ(shell.js(view, R"(const r = await fetch("/settings/general");
        return [r.status, r.headers.get("content-security-policy"), (await r.text()).includes("probe.js")];)"),
              json_of({"200", test::quoted(header), "true"}));
}

}  // namespace
}  // namespace norv::shell
