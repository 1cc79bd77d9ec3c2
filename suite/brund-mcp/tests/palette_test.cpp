/*
 * Checks the command palette from both ends: running a chosen action, and filling the list of
 * commands and search hits. The invoke tests use a recording dispatch in place of the real one, so
 * they see both the outcome and whether the call got that far. The row tests feed single records
 * through predicates that log each question. The PaletteStore tests use real stores in a temporary
 * folder, which must be filled before the palette functions read them. Outcomes and rows are
 * flattened to one line of text so that a table of cases can hold the expected result.
 */
#include "brund-mcp/palette.h"

#include <gtest/gtest.h>

#include "brund-graph/actions.h"
#include "brund-graph/app_registry.h"
#include "brund-graph/nodes.h"
#include "brund-graph/store.h"
#include "brund-sqlite/sqlite.h"
#include "brund-support/text.h"
#include "brund-test/log_capture.h"
#include "brund-test/temp_dir.h"

namespace brund::mcp {
namespace {

using namespace std::chrono_literals;
using json::Value;

// The outcome as the front end gets it.
std::string outcome_text(const PaletteOutcome& o) {
    // The optional line is quoted when present, so a missing line (null) can't be mistaken for a
    // line whose text is null.
    return std::string(palette_outcome_text(o.outcome)) + " " + std::string(suite_app_text(o.app)) + " " +
           (o.line ? "\"" + *o.line + "\"" : "null");
}

// Records what reached the dispatch and answers as told.
struct StandInDispatch {
    std::expected<DispatchOutcome, graph::GraphError> answer = DispatchOutcome{dispatch::Queued{"r1"}};
    struct Call {
        std::filesystem::path folder;
        SuiteApp own_app;
        std::string action_id;
        std::string params;
    };
    std::vector<Call> calls;
    PaletteDispatch function() {
        return [this](const std::filesystem::path& folder, SuiteApp own, std::string_view id,
                      std::string_view params) {
            // Copies the views into strings, because the caller's text may be gone by the time the
            // test looks at the record.
            calls.push_back({folder, own, std::string(id), std::string(params)});
            return answer;
        };
    }
};

TEST(PaletteInvoke, TheIdAndTheSizeAreCheckedBeforeTheFolderAndTheDispatch) {
    const std::filesystem::path folder = "/suite";
    // Exactly as long as the limit allows, so adding one space gives the smallest oversized input.
    // Being all blanks, it also shows that the content isn't judged before dispatch: with a folder
    // present it is queued.
    const std::string limit(palette_params_limit, ' ');
    struct Case {
        std::string action_id;
        std::string params;
        bool has_folder;
        std::string outcome;  // or "error: ..."
    };
    // The cases without a folder pin the order of the checks. ".log" reports unknownAction and the
    // oversized params report invalidParams, although the folder is missing in both; only input
    // that passes those two checks gets the folder error. An unknown id is reported under core,
    // whatever its prefix, while "sorle." passes with nothing after the dot.
    const Case cases[] = {
        {"nodot", "{}", true, "unknownAction core null"},
        {"norv.export", "{}", true, "unknownAction core null"},
        {"core.sync", "{}", true, "unknownAction core null"},
        {"zeta.run", "{}", true, "unknownAction core null"},
        {"Wesk.log", "{}", true, "unknownAction core null"},
        {".log", "{}", false, "unknownAction core null"},
        {"wesk.log", limit + " ", false, "invalidParams wesk \"params too large\""},
        {"wesk.log", "{}", false, "error: The shared brund folder is not available."},
        {"wesk.log", limit, false, "error: The shared brund folder is not available."},
        {"wesk.log", limit, true, "queued wesk null"},
        {"sorle.", "{}", true, "queued sorle null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action_id + " " + std::to_string(c.params.size()));
        StandInDispatch stand_in;
        const auto outcome = palette_invoke_action(
            c.has_folder ? std::optional(folder) : std::nullopt, SuiteApp::Norv, c.action_id, c.params,
            "The shared brund folder is not available.", stand_in.function());
        EXPECT_EQ(outcome ? outcome_text(*outcome) : "error: " + outcome.error(), c.outcome);
        const bool dispatched = c.outcome.starts_with("queued");
        // Rejected input must never reach the dispatch. This is an ASSERT because calls[0] is read
        // below and would be out of range on an empty list.
        ASSERT_EQ(stand_in.calls.size(), dispatched ? 1u : 0u);
        if (dispatched) {
            EXPECT_EQ(stand_in.calls[0].folder, folder);
            EXPECT_EQ(stand_in.calls[0].own_app, SuiteApp::Norv);
            EXPECT_EQ(stand_in.calls[0].action_id, c.action_id);
            EXPECT_EQ(stand_in.calls[0].params, c.params);
        }
    }
}

TEST(PaletteInvoke, TheOutcomeNamesTheAppOfTheIdAndStoreFailuresAreErrors) {
    StandInDispatch stand_in;
    // The answer names Wesk while the id begins with sorle, so the expected text shows which of
    // the two wins: the app comes from the id.
    stand_in.answer = DispatchOutcome{dispatch::AppUnavailable{SuiteApp::Wesk}};
    auto outcome = palette_invoke_action(std::filesystem::path("/suite"), SuiteApp::Norv, "sorle.send", "{}",
                                         "", stand_in.function());
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome_text(*outcome), "notInstalled sorle null");

    // A store failure isn't an outcome: it comes back as the error side of the result, already
    // turned into text.
    stand_in.answer = std::unexpected(graph::GraphError::lock_timeout("core.oslock"));
    outcome = palette_invoke_action(std::filesystem::path("/suite"), SuiteApp::Norv, "sorle.send", "{}", "",
                                    stand_in.function());
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "lock timeout: core.oslock");
}

TEST(PaletteInvoke, EveryDispatchResultMapsToOneLine) {
    const auto done = [](std::string reply) {
        return DispatchOutcome{dispatch::Done{"r1", json::parse(reply).value()}};
    };
    struct Case {
        DispatchOutcome dispatched;
        std::string outcome;
    };
    // A finished action becomes timerRunning only if asking is the boolean true and reason matches
    // exactly, case included; the string "true" or "TimerRunning" gives plain done. The line then
    // comes from running, and a value that isn't a string gives null without falling back to
    // dialog, as with running 5 and dialog "x". In the other finished cases the line is dialog, if
    // that is a string. Replies that aren't objects, such as "ok", count as done without a line.
    const Case cases[] = {
        {done(R"({"asking":true,"reason":"timerRunning","running":"Acme · Website"})"),
         "timerRunning wesk \"Acme · Website\""},
        {done(R"({"asking":true,"reason":"timerRunning"})"), "timerRunning wesk null"},
        {done(R"({"asking":true,"reason":"timerRunning","running":5,"dialog":"x"})"),
         "timerRunning wesk null"},
        {done(R"({"asking":true,"reason":"other","dialog":"Opened"})"), "done wesk \"Opened\""},
        {done(R"({"asking":"true","reason":"timerRunning","dialog":"Started"})"), "done wesk \"Started\""},
        {done(R"({"asking":false,"reason":"timerRunning"})"), "done wesk null"},
        {done(R"({"asking":true,"reason":"TimerRunning"})"), "done wesk null"},
        {done(R"("ok")"), "done wesk null"},
        {done("{}"), "done wesk null"},
        {done(R"({"dialog":7})"), "done wesk null"},
        {done(R"({"dialog":"Timer started"})"), "done wesk \"Timer started\""},
        {DispatchOutcome{dispatch::Failed{"r1", "action failed"}}, "failed wesk \"action failed\""},
        {DispatchOutcome{dispatch::Queued{"r1"}}, "queued wesk null"},
        {DispatchOutcome{dispatch::AppUnavailable{SuiteApp::Sorle}}, "notInstalled wesk null"},
        {DispatchOutcome{dispatch::UnknownAction{}}, "unknownAction wesk null"},
        {DispatchOutcome{dispatch::NotAllowed{}}, "notOffered wesk null"},
        {DispatchOutcome{dispatch::InvalidParams{"missing required param 'projectId'"}},
         "invalidParams wesk \"missing required param 'projectId'\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome_text(palette_outcome_from_dispatch(c.dispatched, SuiteApp::Wesk)), c.outcome);
    }
}

// The predicates of one listing, recording what was asked.
struct Probes {
    std::vector<SuiteApp> available_apps;
    std::vector<SuiteApp> running_apps;
    std::vector<SuiteApp> registered_apps;
    std::vector<std::string> asked;
    PaletteAppPredicate available() {
        return [this](SuiteApp app) { return ask("available", available_apps, app); };
    }
    PaletteAppPredicate running() {
        return [this](SuiteApp app) { return ask("running", running_apps, app); };
    }
    PaletteAppPredicate registered() {
        return [this](SuiteApp app) { return ask("registered", registered_apps, app); };
    }
    bool ask(std::string what, const std::vector<SuiteApp>& yes, SuiteApp app) {
        asked.push_back(what + " " + std::string(suite_app_text(app)));
        return std::find(yes.begin(), yes.end(), app) != yes.end();
    }
};

graph::PaletteCommand palette_record(std::string id, SuiteApp app) {
    graph::PaletteCommand r;
    r.id = id;
    // Everything before the @ is the action: "wesk.timer@p1" gives "wesk.timer". Without an @,
    // find returns npos and substr keeps the whole id.
    r.action_id = id.substr(0, id.find('@'));
    r.label = "Registry";
    r.app = app;
    return r;
}

// The row as "title | client | params | asks running background".
std::string row_text(const PaletteCommand& row) {
    return row.title + " | " + row.client.value_or("null") + " | " + row.params_json + " | " +
           (row.asks ? "asks " : "") + (row.running ? "running " : "") +
           (row.starts_in_background ? "background" : "");
}

TEST(PaletteRows, TitlesClientsParametersAndFlags) {
    graph::PaletteCommand both = palette_record("wesk.timer", SuiteApp::Wesk);
    both.label_de = "Timer starten";
    both.label_en = "Start timer";
    graph::PaletteCommand english = palette_record("wesk.timer", SuiteApp::Wesk);
    english.label_en = "Start timer";
    graph::PaletteCommand german = palette_record("wesk.timer", SuiteApp::Wesk);
    german.label_de = "Timer starten";
    graph::PaletteCommand project = palette_record("wesk.timer@p1", SuiteApp::Wesk);
    project.project = graph::ProjectChoice{"p1", "Website", "Acme"};
    // The keys are deliberately out of order, on both levels, since the row is expected to print
    // them sorted.
    project.params =
        json::parse(R"({"projectName":"Website","b":{"z":[1,2.5,"a b"],"a":null},"a":true})").value();
    graph::PaletteCommand no_client = palette_record("wesk.timer@p2", SuiteApp::Wesk);
    no_client.project = graph::ProjectChoice{"p2", "Intern", std::nullopt};
    graph::PaletteCommand ask = palette_record("wesk.timer@ask", SuiteApp::Wesk);
    ask.ask_link = "wesk://timer/new";

    struct Case {
        graph::PaletteCommand record;
        std::string language;
        std::vector<SuiteApp> running;
        std::vector<SuiteApp> registered;
        std::string row;
    };
    // The title follows the language if that label exists, then falls back to the other language
    // and last to the registry label; an odd language such as "Deutsch" still finds the German
    // one. Background start needs a program that is registered, not running, and a record without
    // an ask link: the project row has it, while the ask row with the same registration doesn't.
    const std::vector<Case> cases{
        {both, "de", {}, {}, "Timer starten | null | {} | "},
        {both, "en", {}, {}, "Start timer | null | {} | "},
        {english, "de", {}, {}, "Start timer | null | {} | "},
        {german, "en", {}, {}, "Timer starten | null | {} | "},
        {german, "Deutsch", {}, {}, "Timer starten | null | {} | "},
        {palette_record("wesk.timer", SuiteApp::Wesk), "de", {}, {}, "Registry | null | {} | "},
        {project,
         "de",
         {},
         {SuiteApp::Wesk},
         R"(Registry | Acme | {"a":true,"b":{"a":null,"z":[1,2.5,"a b"]},"projectName":"Website"} | background)"},
        {no_client, "de", {SuiteApp::Wesk}, {SuiteApp::Wesk}, "Registry | null | {} | running "},
        {ask, "de", {}, {SuiteApp::Wesk}, "Registry | null | {} | asks "},
        {ask, "de", {SuiteApp::Wesk}, {SuiteApp::Wesk}, "Registry | null | {} | asks running "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        Probes probes{{SuiteApp::Wesk}, c.running, c.registered, {}};
        const auto row = palette_command_from_record(c.record, c.language, probes.available(),
                                                     probes.running(), probes.registered());
        ASSERT_TRUE(row);
        EXPECT_EQ(row_text(*row), c.row);
        EXPECT_EQ(row->id, c.record.id);
        EXPECT_EQ(row->action_id, "wesk.timer");
        EXPECT_EQ(row->app, SuiteApp::Wesk);
    }
}

TEST(PaletteRows, AnUnavailableProgramsRecordIsLeftOutWithoutFurtherProbes) {
    Probes probes{{}, {SuiteApp::Quav}, {SuiteApp::Quav}, {}};
    EXPECT_FALSE(palette_command_from_record(palette_record("quav.call", SuiteApp::Quav), "de",
                                             probes.available(), probes.running(), probes.registered()));
    // Running and registered would both say yes here, so a single recorded question proves that
    // the listing stops at the first no.
    EXPECT_EQ(probes.asked, (std::vector<std::string>{"available quav"}));
}

struct PaletteStore : ::testing::Test {
    brund::test::TempDir dir;
    brund::test::EnvLog log;
    // Declared after dir and log because its initializer uses both. Members are built in
    // declaration order and destroyed in reverse, so the store is also gone before the folder and
    // the environment it was opened with.
    graph::CoreStore core = graph::CoreStore::open(log.env, dir.path()).value();

    void action(std::string id, SuiteApp app, std::string dispatch, std::string schema = "{}") {
        ASSERT_TRUE(graph::action_registry_upsert(
            core, 1s,
            {graph::RegisteredAction{
                std::move(id), app, "Title", std::move(schema), std::move(dispatch), {1, 0}}}));
    }
    // Creates the executable first, so that the registration points to an existing file. The
    // caller must hold on to the returned presence for as long as the app is to count as running.
    graph::AppPresence registered(SuiteApp app) {
        const auto executable = dir / std::string(suite_app_text(app));
        brund::test::write_file(executable, "#!/bin/sh\n");
        return graph::app_registry_register(log.env, dir.path(), app, executable, "1.0").value();
    }
    // Provokes a store failure by removing a table through a separate connection, behind the back
    // of the code under test.
    void drop_table(const std::filesystem::path& store, std::string_view table) {
        auto plain = sqlite::Connection::open(store.string()).value();
        ASSERT_TRUE(plain.execute_batch("DROP TABLE " + std::string(table)));
    }
};

TEST_F(PaletteStore, ListsTheCommandsOfAvailableProgramsAndFindsAskLinksOfAll) {
    action("wesk.timer", SuiteApp::Wesk, R"({"safe":true,"title":{"de":"Timer starten"}})");
    action("sorle.invoice", SuiteApp::Sorle, R"({"safe":true})");
    action("quav.call", SuiteApp::Quav, R"({"safe":true,"askLink":"quav://call/new"})",
           R"({"required":["who"],"properties":{"who":{"type":"string"}}})");
    action("norv.record", SuiteApp::Norv, R"({"safe":true})");
    action("wesk.purge", SuiteApp::Wesk, R"({"safe":false})");
    // Never read again, but it has to stay in scope: the running flag expected for wesk.timer
    // depends on it.
    const auto wesk = registered(SuiteApp::Wesk);  // runs
    auto sorle = registered(SuiteApp::Sorle);
    sorle.release();  // registered, not running

    const auto rows = palette_commands(log.env, dir.path(), SuiteApp::Norv, "de");
    ASSERT_TRUE(rows) << rows.error();
    std::vector<std::string> listed;
    for (const auto& row : *rows) listed.push_back(row.id + ": " + row_text(row));
    // Two of the five actions remain: quav has no registration, wesk.purge is marked unsafe, and
    // norv.record belongs to the asking app, which isn't registered either. The order follows
    // neither insertion nor title. The extra parentheses keep the preprocessor from splitting the
    // braced list at its comma.
    EXPECT_EQ(listed, (std::vector<std::string>{"sorle.invoice: Title | null | {} | background",
                                                "wesk.timer: Timer starten | null | {} | running "}));

    const auto link = [&](std::string_view row) {
        auto found = palette_ask_link(log.env, dir.path(), SuiteApp::Norv, row);
        EXPECT_TRUE(found) << found.error();
        // Two layers are unwrapped: a failed lookup and a row without a link both end as "none",
        // so the check above is what tells them apart.
        return found.value_or(std::nullopt).value_or("none");
    };
    // Quav isn't in the list above, yet its link is found, so this lookup doesn't depend on
    // registration. Row ids are compared with case, as the QUAV variant shows.
    EXPECT_EQ(link("quav.call@ask"), "quav://call/new");
    EXPECT_EQ(link("wesk.timer"), "none");
    EXPECT_EQ(link("QUAV.call@ask"), "none");
    EXPECT_EQ(link("norv.record"), "none");
}

TEST_F(PaletteStore, StoreFailuresAreTheStoresText) {
    drop_table(core.path, "action_registry");
    const auto rows = palette_commands(log.env, dir.path(), SuiteApp::Norv, "en");
    ASSERT_FALSE(rows);
    // The error must name the missing table, and the link lookup below must return the very same
    // text.
    EXPECT_NE(rows.error().find("action_registry"), std::string::npos) << rows.error();
    const auto link = palette_ask_link(log.env, dir.path(), SuiteApp::Norv, "x");
    ASSERT_FALSE(link);
    EXPECT_EQ(link.error(), rows.error());
}

TEST_F(PaletteStore, SearchesUpTo500CharactersAndListsRecentItemsForABlankQuery) {
    const std::string word(70, 'x');
    {
        auto wesk = graph::ProjectionStore::open(log.env, dir.path(), SuiteApp::Wesk).value();
        // The name Review is spelled as a std::string so that both tuples deduce the same type,
        // which a braced list in a range-for needs. The times 200 and 100 make t1 the newer item.
        for (const auto& [id, title, at] :
             {std::tuple{"t1", "ä" + word, 200}, std::tuple{"t2", std::string("Review"), 100}}) {
            graph::GraphNode node{Urn::make(SuiteApp::Wesk, "timeentry", id),
                                  "timeentry",
                                  SuiteApp::Wesk,
                                  title,
                                  std::nullopt,
                                  UtcTime{at, 0},
                                  "{}",
                                  title,
                                  UtcTime{at, 0}};
            ASSERT_TRUE(graph::nodes_publish_checked(wesk, node));
        }
    }
    const auto titles = [&](std::string_view query) {
        std::vector<std::string> out;
        const auto hits = palette_search(log.env, dir.path(), SuiteApp::Norv, query);
        EXPECT_TRUE(hits) << hits.error();
        if (hits) {
            for (const auto& hit : *hits) out.push_back(hit.title);
        }
        return out;
    };
    // 500 characters, 570 bytes: one word that begins the first title.
    const std::string longest = "ä" + word + std::string(429, 'x');
    // The limit counts characters, not bytes: 1 + 70 + 429 gives 500, although ä takes two bytes
    // in UTF-8. One more x and the search returns nothing.
    ASSERT_EQ(char_count(longest), 500u);
    EXPECT_EQ(titles(longest), (std::vector<std::string>{"ä" + word}));
    EXPECT_TRUE(titles(longest + "x").empty());
    // Surrounding blanks and case are ignored. A query of nothing but blanks or tabs lists the
    // items instead, newest first.
    EXPECT_EQ(titles("  review  "), (std::vector<std::string>{"Review"}));
    EXPECT_EQ(titles(" \t "), (std::vector<std::string>{"ä" + word, "Review"}));
    // Length is measured before trimming: 500 spaces still count as a blank query and list both
    // items, while 501 are too long and give none.
    EXPECT_EQ(titles(std::string(500, ' ')).size(), 2u);
    EXPECT_TRUE(titles(std::string(501, ' ')).empty());

    // An overlong query is an empty success, not an error, even when the folder doesn't exist, and
    // it must not create that folder as a side effect.
    const auto nowhere = palette_search(log.env, dir / "missing", SuiteApp::Norv, std::string(501, 'a'));
    ASSERT_TRUE(nowhere);
    EXPECT_TRUE(nowhere->empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));

    // A damaged projection store must surface as an error, so that it can't pass for a search
    // without hits.
    drop_table(graph::projection_store_path(dir.path(), SuiteApp::Wesk), "nodes");
    const auto broken = palette_search(log.env, dir.path(), SuiteApp::Norv, "review");
    EXPECT_FALSE(broken);
}

}  // namespace
}  // namespace brund::mcp
