/*
 * Checks the HTML views at three levels: the assembled documents, the resource list and read
 * answers, and what the view scripts draw. The first tests call the C++ functions directly and
 * compare with golden files and fixed JSON. The script tests write a document and a list of host
 * messages into a temporary directory, run both through a Node program, and compare the page it
 * reports as an indented text outline. The helpers tool_result() and initialized() build those
 * messages, and draw() does the round trip.
 */
#include "brund-mcp/views.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <fstream>

#include "brund-mcp/assets.h"
#include "brund-support/atomic_file.h"
#include "brund-support/unique_fd.h"
#include "brund-test/golden.h"
#include "brund-test/program.h"
#include "brund-test/temp_dir.h"

namespace brund::mcp {
namespace {

namespace fs = std::filesystem;
using json::Value;

// The position in this array is shared: the goldens, scripts and titles in the next test follow
// the same order, and view_resource_list() must return its entries in it too. A new view has to be
// added at the same index everywhere, and the loops that count to 3 have to be raised.
const char* const view_uris[] = {"ui://brund/time-entries.html", "ui://brund/meeting-recap.html",
                                 "ui://brund/search-results.html"};

TEST(Views, DocumentsAreTheLayoutFilledWithTheBuiltInTexts) {
    const char* const goldens[] = {"views/time-entries.html", "views/meeting-recap.html",
                                   "views/search-results.html"};
    const std::string_view scripts[] = {assets::view_time_entries_js, assets::view_meeting_recap_js,
                                        assets::view_search_results_js};
    const char* const titles[] = {"brund time entries", "brund meeting recap", "brund search"};
    for (int i = 0; i < 3; ++i) {
        auto document = view_document(view_uris[i]);
        ASSERT_TRUE(document) << view_uris[i];
        norv::test::expect_golden(goldens[i], *document);
        // Markers that begin with this text are places to be filled in the layout; one left over
        // means that a text was not inserted.
        EXPECT_EQ(document->find("/*BRUND_"), std::string::npos);
        EXPECT_NE(document->find("<title>" + std::string(titles[i]) + "</title>\n"), std::string::npos);
        // The common script must come before the view's own script, in the same script element,
        // and nothing may follow but the closing tags. The search reaches to the final newline, so
        // a change in the layout's ending fails here as well as in the golden file.
        EXPECT_NE(document->find("<script>\n" + std::string(assets::view_common_js) + "\n" +
                                 std::string(scripts[i]) + "\n</script>\n</body>\n</html>\n"),
                  std::string::npos)
            << view_uris[i];
        EXPECT_NE(document->find("<style>" + std::string(assets::view_common_css) + "</style>"),
                  std::string::npos);
    }
}

TEST(Views, ListAndReadAnswerWithTheViewMeta) {
    auto list = view_resource_list();
    // Stops the test on a different count, because the loop below indexes the list.
    ASSERT_EQ(list.size(), 3u);
    // The four domain lists must be present and empty; leaving one out would not compare equal.
    const Value meta = Value::parse(
        R"({"ui":{"csp":{"baseUriDomains":[],"connectDomains":[],"frameDomains":[],"resourceDomains":[]},"prefersBorder":true}})");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(list[i]["uri"], view_uris[i]);
        EXPECT_EQ(list[i]["mimeType"], "text/html;profile=mcp-app");
        EXPECT_EQ(list[i]["_meta"], meta);
    }
    EXPECT_EQ(list[2]["name"], "Suite search results");
    auto read = mcp_resource_read({{"uri", "ui://brund/search-results.html"}});
    ASSERT_TRUE(read);
    ASSERT_EQ(read->at("contents").size(), 1u);
    const auto& contents = read->at("contents")[0];
    EXPECT_EQ(contents["uri"], "ui://brund/search-results.html");
    EXPECT_EQ(contents["mimeType"], "text/html;profile=mcp-app");
    EXPECT_EQ(contents["_meta"], meta);
    // Reading a resource must give the same text as view_document(), so both ways to a view stay
    // in step.
    EXPECT_EQ(contents["text"], *view_document("ui://brund/search-results.html"));
}

TEST(Views, ReadErrors) {
    struct Case {
        Value params;
        std::int64_t code;
        std::string message;
    };
    // There are two kinds of failure. A uri that is absent or not a string, including null
    // parameters, gives -32602. A string that matches no view gives -32002 with the uri repeated
    // unchanged. The match is exact: upper case letters or one trailing space are enough to miss.
    const Case cases[] = {
        {Value(), -32602, "Invalid params: missing uri"},
        {{{"uri", 5}}, -32602, "Invalid params: missing uri"},
        {{{"url", "ui://brund/search-results.html"}}, -32602, "Invalid params: missing uri"},
        {{{"uri", "UI://BRUND/SEARCH-RESULTS.HTML"}},
         -32002,
         "Resource not found: UI://BRUND/SEARCH-RESULTS.HTML"},
        {{{"uri", "ui://brund/search-results.html "}},
         -32002,
         "Resource not found: ui://brund/search-results.html "},
    };
    for (const auto& c : cases) {
        auto answer = mcp_resource_read(c.params);
        ASSERT_FALSE(answer) << c.params.dump();
        EXPECT_EQ(answer.error().code, c.code);
        EXPECT_EQ(answer.error().message, c.message);
    }
}

// ---- the view scripts, run by Node against a stand-in DOM ---------------------------

struct Drawn {
    // The drawn elements as an outline, two spaces deeper per level, with element names and
    // classes bare and texts in quotes.
    std::string page;
    // The whole report of the runner, from which tests read further keys such as "sent", "lang",
    // "theme" and "styles".
    Value all;
};

struct ViewScripts : ::testing::Test {
    brund::test::TempDir dir;

    void SetUp() override {
        // A skip in SetUp() keeps the test body from running, so a machine without Node reports
        // these tests as skipped instead of failed.
        if (!fs::exists("/usr/bin/node")) GTEST_SKIP() << "node is not installed";
    }

    // Wraps data as the text of a tool result notification. A string goes in as it is, which lets
    // a test send broken JSON such as "not json"; any other value is dumped first, so the script
    // has to parse it again.
    static Value tool_result(const Value& data, bool is_error = false) {
        return {{"data",
                 {{"jsonrpc", "2.0"},
                  {"method", "ui/notifications/tool-result"},
                  {"params",
                   {{"content", Value::array({{{"type", "text"},
                                               {"text", data.is_string() ? data : Value(data.dump())}}})},
                    {"isError", is_error}}}}}};
    }
    // Supplies the host's answer to the view's ui/initialize request. The fixed locale and time
    // zone in the default keep expected dates and amounts independent of the machine; a test that
    // passes its own context replaces both.
    static Value initialized(Value host_context = {{"locale", "en-US"}, {"timeZone", "UTC"}}) {
        return {{"answerInitialize", {{"hostContext", std::move(host_context)}}}};
    }

    // Runs one view from start to end: document and messages go into files, Node runs with both
    // paths, and its standard output comes back through out.json. The messages are an array, and
    // an empty one means that the host never answers.
    Drawn draw(std::string_view uri, Value messages) {
        auto document = view_document(uri);
        EXPECT_TRUE(document);
        // The stream is a temporary that closes at the end of the statement, so the file is
        // complete before Node reads it.
        std::ofstream(dir / "view.html", std::ios::binary) << document.value_or("");
        std::ofstream(dir / "messages.json", std::ios::binary) << messages.dump();
        // Tests call draw() several times in one directory, and truncating keeps the end of a
        // longer earlier report out of a shorter new one. The descriptor stays owned by this
        // variable, which outlives the run.
        UniqueFd out(::open((dir / "out.json").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        brund::test::ProgramOptions options;
        options.output = Stdio::from_fd(out.get());
        auto ran = brund::test::run_program(
            {"node", BRUND_MCP_VIEW_RUNNER, (dir / "view.html").string(), (dir / "messages.json").string()},
            options);
        EXPECT_TRUE(ran) << ran.error();
        auto all = json::parse(read_file(dir / "out.json").value_or("null")).value_or(Value());
        return {all.value("page", ""), all};
    }
};

TEST_F(ViewScripts, BeforeAnyResultTheLoadingTextShowsInTheHostsLanguage) {
    auto english = draw("ui://brund/search-results.html", Value::array());
    // With no message at all, not even an answer to the initialize request, the view already shows
    // its text in English.
    EXPECT_EQ(english.page, "main\n  p.empty\n    \"Waiting for the result\u2026\"");
    Value first;
    for (const auto& message : english.all["sent"]) {
        if (message.value("method", "") == "ui/initialize") first = message;
    }
    ASSERT_TRUE(first.is_object());
    EXPECT_EQ(first["params"]["protocolVersion"], "2026-01-26");
    EXPECT_EQ(first["params"]["appInfo"], (Value{{"name", "brund-search-results"}, {"version", "1"}}));

    // A regional locale is reduced to its language: "de-AT" selects the German texts and sets the
    // page language to "de".
    auto german = draw("ui://brund/search-results.html", Value::array({initialized({{"locale", "de-AT"}})}));
    EXPECT_EQ(german.page, "main\n  p.empty\n    \"Warte auf das Ergebnis \u2026\"");
    EXPECT_EQ(german.all["lang"], "de");
    auto sent = german.all["sent"];
    // The initialized notification must be the last message sent, so the size notification
    // required below has to come before it.
    EXPECT_EQ(sent.back()["method"], "ui/notifications/initialized");
    bool sized = false;
    for (const auto& message : sent) {
        if (message.value("method", "") == "ui/notifications/size-changed") {
            sized = true;
            EXPECT_EQ(message["params"], (Value{{"width", 321}, {"height", 201}}));
        }
    }
    EXPECT_TRUE(sized);
}

TEST_F(ViewScripts, ErrorsShowTheirTextUnparsed) {
    struct Case {
        Value message;
        std::string page;
    };
    // The error flag decides how the text is read. With it set, JSON is shown raw, braces and
    // quotes included. Without it, an object with an "error" key shows just that value, and text
    // that does not parse is shown as it came. A notification without params shows "No data.".
    const Case cases[] = {
        {tool_result(Value("{\"error\":\"x\"}"), true), "main\n  p.empty\n    \"{\\\"error\\\":\\\"x\\\"}\""},
        {tool_result(Value("{\"error\":\"Not found.\"}")), "main\n  p.empty\n    \"Not found.\""},
        {tool_result(Value("not json")), "main\n  p.empty\n    \"not json\""},
        {{{"data", {{"jsonrpc", "2.0"}, {"method", "ui/notifications/tool-result"}}}},
         "main\n  p.empty\n    \"No data.\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(draw("ui://brund/search-results.html", Value::array({initialized(), c.message})).page,
                  c.page)
            << c.message.dump();
    }
}

TEST_F(ViewScripts, SearchResultsAreGroupedByKindInOrderOfFirstNode) {
    // The two meetings stand apart in the input but share the first group, because the kind met
    // first comes first. The other values cover fallbacks: an empty title becomes "Untitled", and
    // an app without its own dot keeps its name beside the "other" dot. The invoice gets its
    // "Details hidden" badge although redacted is false, while the meetings, which lack the key,
    // get none.
    Value nodes = Value::parse(R"([
        {"type": "meeting", "title": "Kickoff", "subtitle": "Acme", "app": "norv", "timestamp": "2026-03-02T10:00:00Z"},
        {"type": "invoice", "title": "", "app": "sorle", "redacted": false},
        {"type": "meeting", "title": "Review", "app": "elsewhere"}])");
    auto drawn = draw("ui://brund/search-results.html", Value::array({initialized(), tool_result(nodes)}));
    EXPECT_EQ(drawn.page,
              "main\n  h1\n    \"Search results\"\n  p.meta\n    \"3 results\"\n"
              "  h2\n    \"Meetings\"\n    \" \"\n    span.meta\n      \"(2)\"\n"
              "  ul.rows\n"
              "    li\n      span.grow\n        \"Kickoff\"\n        span.meta\n          \" · Acme\"\n"
              "      span.meta.num\n        \"Mar 2, 2026\"\n"
              "      span.meta\n        span.dot.norv\n        \"norv\"\n"
              "    li\n      span.grow\n        \"Review\"\n"
              "      span.meta\n        span.dot.other\n        \"elsewhere\"\n"
              "  h2\n    \"Invoices\"\n    \" \"\n    span.meta\n      \"(1)\"\n"
              "  ul.rows\n"
              "    li\n      span.grow\n        \"Untitled\"\n        \" \"\n        span.badge\n          "
              "\"Details hidden\"\n"
              "      span.meta\n        span.dot.sorle\n        \"sorle\"");
    // An empty object instead of an array counts as zero results, not as an error.
    auto none =
        draw("ui://brund/search-results.html", Value::array({initialized(), tool_result(Value::object())}));
    EXPECT_NE(none.page.find("\"0 results\"\n  p.empty\n    \"Nothing found.\""), std::string::npos)
        << none.page;
}

TEST_F(ViewScripts, TimeEntriesCountTheirMinutesAndDays) {
    // The entries differ in where their values come from. The first has a duration of 0, which
    // counts as 0 and is not replaced by its 30 billed minutes; the second has no duration, so its
    // 65 billed minutes are used. The third has no start time and is dated by its timestamp. The
    // total is 170 minutes, shown as 2:50.
    Value nodes = Value::parse(R"([
        {"type": "timeentry", "title": "t1", "projectName": "Site", "client": "Acme",
         "props": {"startTime": "2026-03-02T09:00:00Z", "durationMinutes": 0, "billedMinutes": 30, "billable": true}},
        {"type": "timeentry", "title": "t2",
         "props": {"startTime": "2026-03-02T11:00:00Z", "billedMinutes": 65, "billable": 1, "invoiceRef": "R-1",
                   "engagementId": "\u2014"}},
        {"type": "timeentry", "title": "t3", "timestamp": "2026-03-03T08:00:00Z",
         "props": {"durationMinutes": 90, "billable": true, "description": "Design"}},
        {"type": "timeentry", "props": {"durationMinutes": 15}}])");
    auto page = draw("ui://brund/time-entries.html", Value::array({initialized(), tool_result(nodes)})).page;
    // Tracked 0 + 65 + 90 + 15 minutes; unbilled only the first and third.
    EXPECT_NE(page.find("dt\n        \"Tracked\"\n      dd\n        \"2:50 h\""), std::string::npos) << page;
    // The first and third entries give 0 + 90 minutes. The second is left out because it has an
    // invoice reference, the fourth because it is not marked billable.
    EXPECT_NE(page.find("dt\n        \"Unbilled\"\n      dd\n        \"1:30 h\""), std::string::npos) << page;
    EXPECT_NE(page.find("dt\n        \"Entries\"\n      dd\n        \"4\""), std::string::npos) << page;
    // Newest day first; the entry without a date in a group of its own, last.
    auto tuesday = page.find("\"Tuesday, March 3, 2026\"");
    auto monday = page.find("\"Monday, March 2, 2026\"");
    auto undated = page.find("\"Without date\"");
    EXPECT_LT(tuesday, monday);
    EXPECT_LT(monday, undated);
    EXPECT_NE(page.find("\"No description\""), std::string::npos);
    EXPECT_NE(page.find("\"No project\""), std::string::npos);
    // Comes from the second entry, the one with an invoice reference.
    EXPECT_NE(page.find("span.badge.done\n            \"✓ Billed\""), std::string::npos) << page;
    EXPECT_NE(page.find("\"Not billable\""), std::string::npos);
    EXPECT_NE(page.find("\"Site\"\n          div.meta\n            \"Acme\""), std::string::npos) << page;

    // The view also receives nodes that are not time entries; it then changes its heading to
    // "Items" and groups them by kind.
    auto invoices = draw(
        "ui://brund/time-entries.html",
        Value::array({initialized(), tool_result(Value::parse(R"([{"type": "invoice", "title": "I"}])"))}));
    EXPECT_TRUE(invoices.page.starts_with("main\n  h1\n    \"Items\"\n  h2\n    \"Invoices\""))
        << invoices.page;
    // With no nodes there is no kind to judge by, and the page keeps its time entries heading.
    auto empty =
        draw("ui://brund/time-entries.html", Value::array({initialized(), tool_result(Value::array())}));
    EXPECT_TRUE(empty.page.starts_with("main\n  h1\n    \"Time entries\"")) << empty.page;
    EXPECT_TRUE(empty.page.ends_with("p.empty\n    \"No time entries.\"")) << empty.page;
}

TEST_F(ViewScripts, ReadinessShowsOneAmountPerCurrency) {
    // This object goes to the same view as the entry arrays above, so the shape of the data
    // selects the page. Amounts are added per currency: 15000 + 100 cents make €151.00, and 5000
    // make CHF 50.00. Minutes are added across currencies: 90 + 30 + 60 = 180, shown as 3:00.
    Value summary = Value::parse(R"({
        "ready": [{"projectName": "Site", "readyMinutes": 90, "readyCents": 15000, "currency": "EUR", "entryCount": 2},
                  {"engagementId": "\u2014", "readyMinutes": 30, "readyCents": 5000, "currency": "CHF"},
                  {"projectName": "App", "readyMinutes": 60, "readyCents": 100, "currency": "EUR"}],
        "rateMissing": [1, 2], "unassigned": [], "scanned": 1})");
    auto page =
        draw("ui://brund/time-entries.html", Value::array({initialized(), tool_result(summary)})).page;
    auto eur = page.find("\"€151.00\"");
    auto chf = page.find("\"CHF 50.00\"");
    EXPECT_NE(eur, std::string::npos) << page;
    // EUR comes first in the input and must come first on the page.
    EXPECT_LT(eur, chf);
    EXPECT_NE(page.find("dt\n        \"Ready\"\n      dd\n        \"3:00 h\""), std::string::npos) << page;
    // Belongs to the CHF row, which has no project name; the dash in its engagementId is not shown
    // as one.
    EXPECT_NE(page.find("\"No project\""), std::string::npos);
    // The number comes from the length of the rateMissing array. The empty unassigned array must
    // produce no line, which the next check covers.
    EXPECT_NE(page.find("\"⚠ 2 entries without a rate\""), std::string::npos);
    EXPECT_EQ(page.find("without a client"), std::string::npos);
    // A count of one takes the singular "entry".
    EXPECT_TRUE(page.ends_with("p.meta\n    \"1 entry checked.\"")) << page;
}

TEST_F(ViewScripts, MeetingRecap) {
    // Packs the edge cases into one meeting: a zero duration, attendees that are empty or not
    // strings, both bullet signs, a hash without a space after it, and a done value of 1 instead
    // of true.
    Value meeting =
        Value::parse(R"({"title": "Weekly", "startedAt": "2026-03-02T10:00:00Z", "durationSeconds": 0,
        "attendees": ["Ana", "", 3], "summary": {"markdown": "# Top\n* one\n- two\n#not a heading\n\n### Next steps\nplain"},
        "actionItems": [{"text": "Send notes", "assignee": "Ana", "done": true}, {"text": "Book room", "done": 1}],
        "transcriptSegments": [{"startMs": 83000, "speaker": "Ana", "text": "Hi"},
                               {"startMs": 3723000, "speaker": "Ben", "text": "Bye"}]})");
    auto page =
        draw("ui://brund/meeting-recap.html", Value::array({initialized(), tool_result(meeting)})).page;
    // The heading follows the date directly, so a duration of 0 leaves no trace in that line.
    EXPECT_NE(page.find("\"Monday, March 2, 2026 at 10:00 AM\"\n  h2"), std::string::npos) << page;
    EXPECT_EQ(page.find(" min"), std::string::npos);
    // Only "Ana" remains of the three attendees, since the summary heading comes right after her.
    EXPECT_NE(page.find("ul.rows\n    li\n      \"Ana\"\n  h2\n    \"Summary\""), std::string::npos) << page;
    EXPECT_NE(
        page.find("div.read\n    h3\n      \"Top\"\n    ul.bullets\n      li\n        \"one\"\n      li\n"
                  "        \"two\"\n    p\n      \"#not a heading\"\n    h3\n      \"Next steps\"\n    p\n"
                  "      \"plain\""),
        std::string::npos)
        << page;
    EXPECT_NE(page.find("span.badge.done\n        \"✓ Done\""), std::string::npos);
    // Only a true boolean counts as done here, so the value 1 leaves the item open.
    EXPECT_NE(page.find("\"Book room\"\n      span.badge\n        \"Open\""), std::string::npos) << page;
    EXPECT_NE(page.find("span.meta\n        \"2 segments\""), std::string::npos) << page;
    // 83000 ms are 83 seconds, shown as 01:23. From one hour on, the hours are put in front:
    // 3723000 ms are 3723 seconds, shown as 1:02:03.
    EXPECT_NE(page.find("\"01:23\""), std::string::npos);
    EXPECT_NE(page.find("\"1:02:03\""), std::string::npos);

    auto bare = draw("ui://brund/meeting-recap.html",
                     Value::array({initialized(), tool_result(Value{{"durationSeconds", 1530}})}))
                    .page;
    // 1530 seconds are 25.5 minutes, rounded up to 26.
    EXPECT_NE(bare.find("\" · \"\n    \"26 min\""), std::string::npos) << bare;
    // Without transcript segments the page must not contain the details element at all.
    EXPECT_EQ(bare.find("details"), std::string::npos);
    EXPECT_NE(bare.find("\"No attendees recorded.\""), std::string::npos);
    EXPECT_NE(bare.find("\"No summary yet.\""), std::string::npos);
    EXPECT_NE(bare.find("\"No action items.\""), std::string::npos);
    EXPECT_TRUE(bare.starts_with("main\n  h1\n    \"Untitled\"")) << bare;
}

TEST_F(ViewScripts, HostContextSetsOnlySafeStylesAndMessagesFromElsewhereAreIgnored) {
    // The raw string needs the delimiter j because the JSON contains a closing parenthesis
    // followed by a quote, in "URL (x)", which would end a plain raw string early.
    Value context =
        Value::parse(R"j({"theme": "dark", "styles": {"variables": {"--color-text-primary": "#111",
        "--Bad": "#222", "--bg-image": "URL (x)", "--font-sans": "@ import x", "--n": 5}}})j");
    Value stray = tool_result(Value::array());
    // Marks the message for the runner as not coming from the host. The result itself is well
    // formed, so the waiting text can stay only if the view ignores it because of its source.
    stray["fromElsewhere"] = true;
    auto drawn = draw("ui://brund/search-results.html", Value::array({initialized(context), stray}));
    EXPECT_EQ(drawn.all["theme"], "dark");
    // One of the five variables is applied. The others are dropped for an upper case letter in the
    // name, a url or import value written with unusual case or spacing, or a value that is not a
    // string.
    EXPECT_EQ(drawn.all["styles"], Value::array({"style:--color-text-primary"}));
    EXPECT_EQ(drawn.page, "main\n  p.empty\n    \"Waiting for the result\u2026\"");
}

}  // namespace
}  // namespace brund::mcp
