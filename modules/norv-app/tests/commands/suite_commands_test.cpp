// The command palette's commands over a temporary suite container: norv's
// own actions, other programs' actions, the search, the ask links, the
// contacts' refresh and the typed sentence.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <string>
#include <vector>

#include "../meeting_rows.h"
#include "brund-ai/provider.h"
#include "brund-graph/actions.h"
#include "brund-graph/app_registry.h"
#include "brund-graph/nodes.h"
#include "brund-graph/store.h"
#include "brund-test/temp_dir.h"
#include "dispatch_fixture.h"
#include "norv-storage/repo_read.h"

namespace norv {
namespace suite_commands_test {

using namespace std::chrono_literals;
namespace graph = brund::graph;
using brund::SuiteApp;
using test::error_of;
using test::json;

// Runs the palette's commands through the dispatcher against a fresh app, with a chat provider
// that counts requests in place of a model. The fixtures differ in what options() gives them: a
// suite folder or none, and a backend that passes validation or not. Tests put actions and call
// nodes straight into the graph stores, then call a command by name and compare its JSON answer or
// error. The folder error is shared here because commands also give it for links they refuse while
// the folder exists.
constexpr std::string_view folder_missing = "The shared brund folder is not available.";

// Counts the requests and answers each with one text.
class CountingChat : public brund::ai::ChatProvider {
public:
    explicit CountingChat(std::string answer) : answer_(std::move(answer)) {}
    std::string display_name() const override { return "counting"; }
    std::size_t context_char_budget() const override { return 100000; }
    brund::Task<brund::ai::AiResult<std::string>> complete(brund::ai::ChatRequest request) const override {
        // The method is const, so the counter and the text are mutable members. A test reads them
        // after the command has answered.
        ++requests;
        std::string text = request.system;
        // System text and turns are joined, so a test can search what the model was given without
        // knowing which part held it.
        for (const auto& turn : request.turns) text += turn.content;
        last_text = text;
        co_return answer_;
    }
    mutable std::atomic<int> requests{0};
    mutable std::string last_text;

private:
    std::string answer_;
};

// Hands out the same chat for whatever configuration and purpose is asked for, so no real backend
// is built. With valid false the check returns a reason, which stands for a backend that is not
// set up.
AiServices chat_ai(std::shared_ptr<const brund::ai::ChatProvider> chat, bool valid) {
    AiServices services;
    services.chat_provider = [chat](const ai::AiBackendConfig&, ai::ChatPurpose)
        -> brund::ai::AiResult<std::shared_ptr<const brund::ai::ChatProvider>> { return chat; };
    services.validate = [valid](const ai::AiBackendConfig&) -> std::optional<std::string> {
        if (valid) return std::nullopt;
        return std::string("not configured");
    };
    return services;
}

test::AppTestOptions options(bool container, std::shared_ptr<const brund::ai::ChatProvider> chat,
                             bool valid = true) {
    test::AppTestOptions made;
    made.with_suite_container = container;
    made.ai = chat_ai(std::move(chat), valid);
    return made;
}

class SuiteCommands : public test::Dispatch {
protected:
    // Delegates so that one chat object goes both into the app and into the fixture's own pointer;
    // a test then counts the requests of the very chat that the app uses. The base is built first
    // from a copy of the pointer, and only then is the pointer moved into the member.
    SuiteCommands() : SuiteCommands(std::make_shared<CountingChat>("not json at all")) {}
    explicit SuiteCommands(std::shared_ptr<CountingChat> made)
        : Dispatch(options(true, made)), chat(std::move(made)) {}

    const std::filesystem::path& folder() { return *app.state->suite_container; }
    // Registers an action directly in the core store, as if its owner had done so. The default
    // schema names no required details. A failed ASSERT in here leaves only this helper, not the
    // test that called it.
    void action(std::string id, SuiteApp owner, std::string dispatch, std::string schema = "{}") {
        auto core = graph::CoreStore::open(app.state->env, folder());
        ASSERT_TRUE(core);
        ASSERT_TRUE(graph::action_registry_upsert(
            *core, 1s,
            {graph::RegisteredAction{
                std::move(id), owner, "Title", std::move(schema), std::move(dispatch), {1, 0}}}));
    }
    // Publishes a call in Quav's own projection, where the search finds it. The id becomes part of
    // the node's URN, and the title serves as its search text too.
    void call_node(std::string id, std::string title) {
        auto quav = graph::ProjectionStore::open(app.state->env, folder(), SuiteApp::Quav);
        ASSERT_TRUE(quav);
        const graph::GraphNode node{brund::Urn::make(SuiteApp::Quav, "call", id),
                                    "call",
                                    SuiteApp::Quav,
                                    title,
                                    std::nullopt,
                                    brund::UtcTime{1'741'080'600, 0},
                                    "{}",
                                    title,
                                    brund::UtcTime{1'741'080'600, 0}};
        ASSERT_TRUE(graph::nodes_publish_checked(*quav, node));
    }
    std::vector<std::string> titles(const brund::json::Value& hits) {
        std::vector<std::string> out;
        for (const auto& hit : hits) out.push_back(hit["title"].get<std::string>());
        return out;
    }

    std::shared_ptr<CountingChat> chat;
};

TEST_F(SuiteCommands, OwnActionsRunHereWithinTheParameterLimit) {
    struct Case {
        const char* action;
        std::size_t params_bytes;  // a task text padded with blanks
        const char* error;         // "" when the action runs
    };
    // The limit counts the bytes of the parameter text and includes its last value: 16384 bytes
    // run, 16385 are refused. The two-byte rows carry an empty object and fail on the action's
    // name.
    const Case cases[] = {
        {"norv.createTask", 16384, ""},
        {"norv.createTask", 16385, "norv could not read the request."},
        {"norv.stopRecording", 2, "norv does not know this action."},
        {"norv.somethingElse", 2, "norv does not know this action."},
        {"wesk.startTimer", 2, "norv does not know this action."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} {}", c.action, c.params_bytes));
        std::string params = R"({"text":"Call the printer"})";
        // Cutting the task text down to two bytes would leave broken JSON, so the short rows get a
        // complete empty object instead.
        if (c.params_bytes == 2) params = "{}";
        // Blanks after the closing brace are valid JSON, so the size grows while the task stays
        // the same.
        params.resize(c.params_bytes, ' ');
        // The parameters travel as a JSON string inside the JSON arguments; dump() adds the quotes
        // and escapes that this needs.
        const std::string args = fmt::format(R"({{"actionId":"{}","paramsJson":{}}})", c.action,
                                             brund::json::Value(params).dump());
        const auto before = fetch_all_action_items(app.state->db);
        const auto answered = call("run_suite_own_action", json(args.c_str())).answer();
        const auto after = fetch_all_action_items(app.state->db);
        ASSERT_TRUE(before && after);
        EXPECT_EQ(error_of(answered), c.error);
        if (*c.error) {
            // A refused action must not leave a task behind.
            EXPECT_EQ(after->size(), before->size());
            continue;
        }
        // The reply line is the action's dialog text, as a JSON string.
        const auto reply = brund::json::parse(answered.value_or(""));
        ASSERT_TRUE(reply && reply->is_string());
        EXPECT_FALSE(reply->get<std::string>().empty());
        ASSERT_EQ(after->size(), before->size() + 1);
        EXPECT_TRUE(std::ranges::any_of(
            *after, [](const ActionItem& item) { return item.text == "Call the printer"; }));
    }
}

TEST_F(SuiteCommands, OtherProgramsActionsAreCheckedBeforeTheyAreQueued) {
    struct Case {
        const char* action;
        std::size_t params_bytes;
        const char* answer;
    };
    // An action of norv itself, a name without a dot, the core and an unknown program all get the
    // same answer, with "core" as the app. No action is registered in this test, yet the last row
    // reports the size: the parameters are measured before a missing registration matters.
    const Case cases[] = {
        {"norv.createTask", 2, R"({"outcome":"unknownAction","app":"core","line":null})"},
        {"nodot", 2, R"({"outcome":"unknownAction","app":"core","line":null})"},
        {"core.rebuild", 2, R"({"outcome":"unknownAction","app":"core","line":null})"},
        {"zork.run", 2, R"({"outcome":"unknownAction","app":"core","line":null})"},
        {"wesk.startTimer", 16385, R"({"outcome":"invalidParams","app":"wesk","line":"params too large"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        std::string params = "{}";
        params.resize(c.params_bytes, ' ');
        const std::string args = fmt::format(R"({{"actionId":"{}","paramsJson":{}}})", c.action,
                                             brund::json::Value(params).dump());
        EXPECT_EQ(call("invoke_suite_action", json(args.c_str())).answer(), c.answer);
    }
}

TEST_F(SuiteCommands, SearchLeavesOutCallsImportedAsMeetings) {
    const std::string imported = "5f0c3a2e-8b1d-4c6e-9a7f-2d4b6e8a0c1f";
    test::MeetingRow row;
    std::string upper = imported;
    // The meeting is stored with the id in capitals while the call node keeps small letters, so
    // the call is left out only if the comparison ignores case. The cast to unsigned char is
    // needed because toupper is undefined for negative values.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    row.uuid = upper;
    test::store_meeting(app.state->db, row);
    call_node(imported, "Imported call");
    call_node("7a1b2c3d-0000-4000-8000-000000000001", "Other call");
    // A blank query is not an error; it lists what there is, and the imported call is left out
    // there as well.
    EXPECT_EQ(titles(value_of("suite_search", json(R"({"query":"  "})"))),
              std::vector<std::string>{"Other call"});
    EXPECT_EQ(titles(value_of("suite_search", json(R"({"query":"call"})"))),
              std::vector<std::string>{"Other call"});
    const auto hit = value_of("suite_search", json(R"({"query":"other"})"));
    ASSERT_EQ(hit.size(), 1u);
    EXPECT_EQ(hit[0]["kind"], "call");
    EXPECT_EQ(hit[0]["app"], "quav");
    EXPECT_EQ(hit[0]["facts"]["type"], "call");

    // "other" and 495 blanks make 500 characters, the longest query that is still searched. The
    // blanks count towards the length but do not spoil the match.
    const std::string longest = fmt::format(R"({{"query":"other{}"}})", std::string(495, ' '));
    EXPECT_EQ(titles(value_of("suite_search", json(longest.c_str()))),
              std::vector<std::string>{"Other call"});
    // One character more, 501, gives an empty list and no error.
    const std::string too_long = fmt::format(R"({{"query":"other{}"}})", std::string(496, ' '));
    EXPECT_EQ(value_of("suite_search", json(too_long.c_str())), brund::json::Value::array());
}

TEST_F(SuiteCommands, AskLinksOpenOnlyTheTwoProgramsSchemes) {
    // A command that needs details is a row of its own that asks for them.
    const std::string asks = R"({"required":["who"],"properties":{"who":{"type":"string"}}})";
    // The required "who" gives each of these actions an ask row, whose id is the action's id
    // followed by "@ask".
    action("wesk.timer", SuiteApp::Wesk, R"({"safe":true,"askLink":"wesk://timer/new?x=1"})", asks);
    action("sorle.invoice", SuiteApp::Sorle, R"({"safe":true,"askLink":"sorle://invoice/new"})", asks);
    action("quav.call", SuiteApp::Quav, R"({"safe":true,"askLink":"quav://call/new"})", asks);
    action("sorle.bad", SuiteApp::Sorle, R"({"safe":true,"askLink":"https://example.com/"})", asks);
    struct Case {
        const char* row;
        const char* error;
    };
    // Only the wesk and sorle links open. A quav link, a web address and a row that does not exist
    // all answer with the folder's text, although the folder is there.
    const Case cases[] = {
        {"wesk.timer@ask", ""},
        {"sorle.invoice@ask", ""},
        {"quav.call@ask", folder_missing.data()},
        {"sorle.bad@ask", folder_missing.data()},
        {"no.such@ask", folder_missing.data()},
    };
    for (const Case& c : cases) {
        const std::string args = fmt::format(R"({{"rowId":"{}"}})", c.row);
        EXPECT_EQ(error_of(call("open_suite_ask_link", json(args.c_str())).answer()), c.error) << c.row;
    }
    // The refused links never reached the desktop, and the opened ones arrive unchanged, query
    // included.
    EXPECT_EQ(app.desktop->opened(),
              (std::vector<std::string>{"wesk://timer/new?x=1", "sorle://invoice/new"}));
}

TEST_F(SuiteCommands, ContactsAreNotRefreshedWhileQuavDoesNotRun) {
    EXPECT_EQ(value_of("refresh_suite_contacts"), false);
    action("quav.refreshContactStatus", SuiteApp::Quav, R"({"safe":true})");
    // Having the action registered is not enough; the answer stays false, and it is no error.
    EXPECT_EQ(value_of("refresh_suite_contacts"), false);
}

TEST_F(SuiteCommands, SentencesGoToTheModelOnlyWithTextAndCommands) {
    // No command registered: nothing is asked.
    EXPECT_EQ(value_of("resolve_sentence", json(R"({"sentence":"start a timer"})")),
              brund::json::Value::array());
    EXPECT_EQ(chat->requests, 0);
    action("wesk.timer", SuiteApp::Wesk, R"({"safe":true})");
    // The \t is a JSON escape, so the command receives a blank, a tab and a blank. A command is
    // registered by now, which leaves the empty sentence as the only reason not to ask.
    EXPECT_EQ(value_of("resolve_sentence", json(R"({"sentence":" \t "})")), brund::json::Value::array());
    EXPECT_EQ(chat->requests, 0);
}

TEST_F(SuiteCommands, OnlyTheFirst500CharactersGoToTheModelAndAnUnreadableAnswerProposesNothing) {
    action("wesk.timer", SuiteApp::Wesk, R"({"safe":true})");
    // Here the program is registered along with its action, under a file that exists in the
    // folder, and the sentence does reach the model.
    const auto executable = folder() / "wesk";
    brund::test::write_file(executable, "#!/bin/sh\n");
    auto wesk = graph::app_registry_register(app.state->env, folder(), SuiteApp::Wesk, executable, "1.0");
    ASSERT_TRUE(wesk);
    // 499 times "a" and one "Z" make exactly 500 characters; the 300 "Q" after them are what must
    // be cut off.
    const std::string kept = std::string(499, 'a') + "Z";
    const std::string args = fmt::format(R"({{"sentence":"{}{}"}})", kept, std::string(300, 'Q'));
    // The fixture's chat answers "not json at all", which turns into an empty list and not into an
    // error.
    EXPECT_EQ(value_of("resolve_sentence", json(args.c_str())), brund::json::Value::array());
    EXPECT_EQ(chat->requests, 1);
    EXPECT_NE(chat->last_text.find(kept), std::string::npos);
    // Together with the find above this pins the cut: all 500 characters arrived, and no "Q"
    // followed the "Z".
    EXPECT_EQ(chat->last_text.find("ZQ"), std::string::npos);
}

class SuiteWithoutFolder : public test::Dispatch {
protected:
    SuiteWithoutFolder() : Dispatch(options(false, std::make_shared<CountingChat>("[]"))) {}
};

TEST_F(SuiteWithoutFolder, ReadsAnswerEmptyAndActionsAnswerTheFolderError) {
    const std::pair<const char*, const char*> cases[] = {
        {"suite_search", R"({"query":"x"})"},
        {"suite_commands", "{}"},
        {"refresh_suite_contacts", "{}"},
        {"open_suite_ask_link", R"({"rowId":"wesk.timer@ask"})"},
        {"resolve_sentence", R"({"sentence":"start a timer"})"},
        {"invoke_suite_action", R"({"actionId":"wesk.startTimer","paramsJson":"{}"})"},
    };
    // Matched to the cases by position. A null pointer marks a command that must answer with the
    // folder error; the first three have an empty result to give instead.
    const char* answers[] = {"[]", "[]", "false", nullptr, nullptr, nullptr};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto answered = call(cases[i].first, json(cases[i].second)).answer();
        if (answers[i])
            EXPECT_EQ(answered, answers[i]) << cases[i].first;
        else
            EXPECT_EQ(error_of(answered), folder_missing) << cases[i].first;
    }
}

class SuiteWithoutModel : public test::Dispatch {
protected:
    // The folder exists here, so the refusal can only come from the failed validation.
    SuiteWithoutModel() : Dispatch(options(true, std::make_shared<CountingChat>("[]"), false)) {}
};

// The user sees the command's own sentence, not the "not configured" that the validation returned.
TEST_F(SuiteWithoutModel, SentencesNeedAModelFirst) {
    EXPECT_EQ(error_of(call("resolve_sentence", json(R"({"sentence":"start a timer"})")).answer()),
              "Set up an AI model in norv's settings first.");
}

TEST_F(SuiteWithoutFolder, IntentAvailabilityFollowsTheBackendAndWhetherItCanBeUsed) {
    const std::string settings = "\"settings\":\"Settings \u203A AI\"";
    struct Case {
        AiBackendKind backend;
        std::string base_url;  // the Ollama or OpenAI-compatible server
        bool usable;
        std::string answer;
    };
    const Case cases[] = {
        {AiBackendKind::CodexCli, "", true,
         R"({"state":"needsModel","host":null,)" + settings +
             R"(,"reason":"The Codex backend can only summarize"})"},
        {AiBackendKind::Integrated, "", false, R"({"state":"needsModel","host":null,)" + settings + "}"},
        {AiBackendKind::Integrated, "", true, R"({"state":"ready","host":null,"settings":null})"},
        {AiBackendKind::Cloud, "", true, R"({"state":"cloud","host":"api.anthropic.com","settings":null})"},
        {AiBackendKind::ClaudeCode, "", true,
         R"({"state":"cloud","host":"api.anthropic.com","settings":null})"},
        {AiBackendKind::Local, "http://127.0.0.1:11434", true,
         R"({"state":"ready","host":null,"settings":null})"},
        {AiBackendKind::Local, " http://[::1]:11434 ", true,
         R"({"state":"ready","host":null,"settings":null})"},
        {AiBackendKind::Local, "http://127.example.com:11434", true,
         R"({"state":"cloud","host":"127.example.com","settings":null})"},
        {AiBackendKind::OpenAiCompatible, "http://GPU-Box.lan:1234/v1", true,
         R"({"state":"cloud","host":"gpu-box.lan","settings":null})"},
        {AiBackendKind::OpenAiCompatible, "http://models.localhost:1234/v1", true,
         R"({"state":"ready","host":null,"settings":null})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base_url + " " + c.answer);
        // Each row builds an app of its own, because the settings are handed over when the state
        // is made.
        auto made = options(false, std::make_shared<CountingChat>("[]"), c.usable);
        made.settings.backend = c.backend;
        // Both addresses get the same value, so a row works whichever of the two its backend
        // reads.
        made.settings.ollama_base_url = c.base_url;
        made.settings.open_ai_compatible_base_url = c.base_url;
        test::AppTestState own(std::move(made));
        CommandServices services;
        services.state = own.state;
        test::Call answered = call_with(services, "suite_intent_availability", json("{}"));
        EXPECT_EQ(answered.answer(), c.answer);
        // Gives up this test's own reference first; otherwise the count below could never fall to
        // one. The wait then lets work that still holds the state finish before the app goes away
        // at the end of the row.
        services = {};
        EXPECT_TRUE(brund::test::wait_until([&] { return own.state.use_count() == 1; }));
    }
}

}  // namespace suite_commands_test
}  // namespace norv
