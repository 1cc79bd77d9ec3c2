/*
 * Checks how a tool call is judged and answered: its name and arguments first, then the user's
 * consent to sensitive data, then what the tool finds in the stores. Tests fill a temporary
 * container and, where needed, norv's own database, then make a call whose client answers are
 * already written, and look at the result text, its error flag and the questions sent. Consent
 * comes from a sharing switch of the app that owns the data or from the user's answer to a
 * question, and a tool also wants sensitive_data_confirmed in its arguments. Later tests cover
 * actions, broken stores and registered handlers.
 */
#include "brund-mcp/tool_call.h"

#include <gtest/gtest.h>

#include "brund-graph/actions.h"
#include "brund-graph/ai_sharing.h"
#include "brund-graph/catalog.h"
#include "brund-graph/nodes.h"
#include "brund-graph/store.h"
#include "brund-mcp/node_object.h"
#include "brund-test/log_capture.h"
#include "norv-core/time_text.h"
#include "norv-storage/open.h"
#include "norv-storage/repo_meetings.h"
#include "wire.h"

namespace brund::mcp {
namespace {

using graph::GraphNode;
using json::Value;
using test::Wire;

// The id has to equal the one the session gives its question. Each call runs in a new session, so
// the first question has the same id each time and one constant fits them all. The line break ends
// the message.
constexpr std::string_view accept = R"({"id":"brund-1","result":{"action":"accept"}})"
                                    "\n";
constexpr std::string_view decline = R"({"id":"brund-1","result":{"action":"decline"}})"
                                     "\n";

// A suite container with a few nodes, a session whose client's answers are
// written beforehand, and the questions the server put recorded.
struct ToolCalls : ::testing::Test {
    brund::test::TempDir dir;
    brund::test::EnvLog log;
    // norv's data folder, empty until a test writes a meeting into it.
    std::filesystem::path norv_data = dir / "norv-data";
    // The tools see an environment with nothing but norv's folder in it, while the helpers below
    // write through log.env. norv_data and dir are declared above because this initializer reads
    // both.
    McpServerState state{.env = Env::for_test({{"NORV_DATA_DIR", norv_data.string()}}),
                         .container = dir.path(),
                         .container_is_default = false};
    McpExtensions extensions;
    // Replaced by each raw_call, so it shows the messages of the latest call alone; check it
    // before calling again.
    std::vector<Value> questions;
    // Goes up by one before each published node, so a later node has a later time: the first gets
    // 1001, the second 1002.
    std::int64_t clock = 1000;

    // Writes into the projection store of the given app, which is opened anew for each node. Props
    // are JSON text, and the type goes into the URN as well as into the node.
    void publish(SuiteApp app, std::string type, std::string id, std::string title,
                 std::optional<std::string> subtitle = std::nullopt, std::string props = "{}") {
        auto store = graph::ProjectionStore::open(log.env, dir.path(), app).value();
        ++clock;
        GraphNode node{Urn::make(app, type, id),
                       type,
                       app,
                       title,
                       std::move(subtitle),
                       UtcTime{clock, 0},
                       std::move(props),
                       title,
                       UtcTime{clock, 0}};
        ASSERT_TRUE(graph::nodes_publish_checked(store, node));
    }
    // A meeting in norv's own database; its uuid.
    std::string norv_meeting(std::string title) {
        std::filesystem::create_directories(norv_data);
        auto db =
            norv::open_database((norv_data / "norv.sqlite").string(),
                                norv::BackupSettings{norv_data / "backups", norv::pre_migration_stem, 2},
                                "segments_fts")
                .value();
        db.wait_integrity_result();
        norv::Meeting m;
        m.title = std::move(title);
        m.started_at = *norv::parse_db_timestamp("2025-03-01 10:00:00.000");
        m.created_at = m.started_at;
        m.template_id = "general";
        const auto id = norv::insert_meeting(db, m).value();
        return norv::ensure_meeting_uuid(db, id).value();
    }
    // Turns the app's sharing switch on in this container, which answers the consent question in
    // advance: sorle's covers financial data, norv's covers meeting content.
    void share(SuiteApp app) { ASSERT_TRUE(graph::ai_sharing_switch_write(log.env, dir.path(), app, true)); }

    // Everything the client will say is in the input before the call starts, so a question is
    // answered at once without a second thread. With an empty client_says the session finds no
    // answer. A fresh session for each call means that no earlier answer carries over.
    std::expected<Value, RpcError> raw_call(const Value& params, std::string_view client_says = {}) {
        Wire wire{std::string(client_says)};
        McpSession session(wire.in.get(), wire.out.get(), {});
        auto result = mcp_tool_call(state, session, extensions, params);
        questions = wire.messages();
        return result;
    }
    // The result's text and error flag.
    std::pair<std::string, bool> call(std::string_view tool, std::string_view arguments,
                                      std::string_view client_says = {}) {
        const Value params{{"arguments", json::parse(arguments).value()}, {"name", std::string(tool)}};
        auto result = raw_call(params, client_says);
        EXPECT_TRUE(result);
        if (!result) return {};
        EXPECT_EQ((*result)["content"].size(), 1u);
        EXPECT_EQ((*result)["content"][0]["type"], "text");
        return {(*result)["content"][0]["text"], (*result)["isError"]};
    }
    // Text that is not JSON fails the test with the text shown, and a null value goes on, so the
    // caller's next lookups still have something to work on.
    static Value parsed(const std::pair<std::string, bool>& result) {
        auto value = json::parse(result.first);
        EXPECT_TRUE(value) << result.first;
        return value.value_or(Value());
    }
};

// Separates two kinds of failure. Without a usable tool name the call is no valid request and ends
// in the JSON-RPC error -32602; with a name, even an unknown one, the client gets an ordinary
// result with the error flag.
TEST_F(ToolCalls, ArgumentsAreCheckedBeforeAnythingRuns) {
    for (const char* params : {"null", "{}", R"({"name":5})", R"([{"name":"search"}])"}) {
        auto result = raw_call(json::parse(params).value());
        ASSERT_FALSE(result) << params;
        EXPECT_EQ(result.error().code, -32602);
        EXPECT_EQ(result.error().message, "Invalid params: missing tool name");
    }
    struct Case {
        const char* tool;
        const char* arguments;
        const char* text;
    };
    // Names compare exactly, so "Search" is unknown. Arguments given as a list count as having
    // none, and null counts as missing. The text "true" is no confirmation: the flag has to be the
    // JSON boolean. A missing node_type is told even when the call is confirmed.
    const Case cases[] = {
        {"Search", R"({"query":"x"})", "Unknown tool: Search"},
        {"search", R"([{"query":"x"}])", "Missing 'query'."},
        {"search", R"({"query":null})", "Missing 'query'."},
        {"get_node", R"({})", "Missing 'urn'."},
        {"traverse", R"({"urn":"brund:norv/meeting/x"})", "Missing 'from'."},
        {"invoke_action", R"({"params":{}})", "Missing 'action_id'."},
        {"list_nodes", R"({"sensitive_data_confirmed":true})", "Missing 'node_type'."},
        {"list_nodes", R"({"node_type":"invoice","sensitive_data_confirmed":"true"})",
         "Sensitive sorle financial data: ask the user for explicit confirmation, then retry with "
         "sensitive_data_confirmed: true."},
        {"list_nodes", R"({"node_type":"task"})",
         "Sensitive norv meeting content (tasks, decisions): ask the user for explicit confirmation, then "
         "retry "
         "with sensitive_data_confirmed: true."},
        {"get_meeting_transcript", R"({"uuid":"x"})",
         "Sensitive norv transcript: ask the user for explicit confirmation, then retry with "
         "sensitive_data_confirmed: true."},
        {"get_engagement_summary", R"({})",
         "Sensitive billing amounts: ask the user for explicit confirmation, then retry with "
         "sensitive_data_confirmed: true."},
    };
    // The client could be asked and would accept, so an empty list of questions shows that these
    // calls end before consent is looked at.
    state.elicitation = true;
    for (const auto& c : cases) {
        EXPECT_EQ(call(c.tool, c.arguments, accept), std::make_pair(std::string(c.text), true)) << c.tool;
        EXPECT_TRUE(questions.empty()) << c.tool;
    }
}

// A wrong argument is told as what it is: missing, of the wrong type, out
// of range or not one of the names the tool knows; nothing runs then.
TEST_F(ToolCalls, WrongArgumentsAreToldApart) {
    // A meeting exists and norv's switch is on, so neither a missing database nor a missing
    // consent can be what stops the transcript cases; the wrong argument is the one reason left.
    norv_meeting("Kickoff");
    share(SuiteApp::Norv);
    struct Case {
        const char* tool;
        const char* arguments;
        const char* text;
    };
    // A number of the right type but out of range is quoted back, a value of another type is named
    // by its type. The limits differ by tool: 200 for search, 1000 for list_nodes, 5000 for
    // transcript segments, 8 for depth. The largest unsigned 64-bit number must come back in full,
    // not wrapped to -1. Offsets start at 0 and have no upper limit in their text.
    const Case cases[] = {
        {"search", R"({"query":42})", "'query' must be a string, not a number."},
        {"search", R"({"query":["x"]})", "'query' must be a string, not an array."},
        {"search", R"({"query":"x","limit":-5})", "'limit' must be a whole number from 1 to 200, not -5."},
        {"search", R"({"query":"x","limit":201})", "'limit' must be a whole number from 1 to 200, not 201."},
        {"search", R"({"query":"x","limit":2.5})", "'limit' must be a whole number from 1 to 200, not 2.5."},
        {"search", R"({"query":"x","limit":"10"})",
         "'limit' must be a whole number from 1 to 200, not a string."},
        {"search", R"({"query":"x","limit":18446744073709551615})",
         "'limit' must be a whole number from 1 to 200, not 18446744073709551615."},
        {"get_node", R"({"urn":{}})", "'urn' must be a string, not an object."},
        {"traverse", R"({"from":"brund:norv/meeting/x","depth":"two"})",
         "'depth' must be a whole number from 1 to 8, not a string."},
        {"traverse", R"({"from":"brund:norv/meeting/x","depth":9})",
         "'depth' must be a whole number from 1 to 8, not 9."},
        {"traverse", R"({"from":"brund:norv/meeting/x","edge_types":"for"})",
         "'edge_types' must be an array of strings."},
        {"traverse", R"({"from":"brund:norv/meeting/x","edge_types":["for",3]})",
         "'edge_types' must be an array of strings."},
        {"list_nodes", R"({"node_type":"invoices"})",
         "Unknown node_type 'invoices': use one of meeting, timeentry, invoice, offer, expense, asset, "
         "contact, call, task, decision."},
        {"list_nodes", R"({"node_type":true})", "'node_type' must be a string, not a boolean."},
        {"list_nodes", R"({"node_type":"meeting","limit":1001})",
         "'limit' must be a whole number from 1 to 1000, not 1001."},
        {"list_projects", R"({"active_only":"yes"})", "'active_only' must be true or false, not a string."},
        {"list_actions", R"({"app":5})", "'app' must be a string, not a number."},
        {"invoke_action", R"({"action_id":7})", "'action_id' must be a string, not a number."},
        {"get_meeting_transcript", R"({"uuid":5,"sensitive_data_confirmed":true})",
         "'uuid' must be a string, not a number."},
        {"get_meeting_transcript", R"({"segment_limit":0,"sensitive_data_confirmed":true})",
         "'segment_limit' must be a whole number from 1 to 5000, not 0."},
        {"get_meeting_transcript", R"({"segment_offset":-1,"sensitive_data_confirmed":true})",
         "'segment_offset' must be a whole number, 0 or more, not -1."},
    };
    state.elicitation = true;
    for (const auto& c : cases) {
        EXPECT_EQ(call(c.tool, c.arguments, accept), std::make_pair(std::string(c.text), true))
            << c.tool << " " << c.arguments;
        EXPECT_TRUE(questions.empty()) << c.tool;
    }
    // JSON null is no value: the default stands.
    publish(SuiteApp::Norv, "meeting", "m1", "x");
    // The same calls with null in place of a wrong value succeed. For the transcript, a null uuid
    // leaves the choice of the meeting to the tool, which finds the one written above.
    EXPECT_FALSE(call("search", R"({"query":"x","limit":null})").second);
    EXPECT_FALSE(call("get_meeting_transcript", R"({"uuid":null,"sensitive_data_confirmed":true})").second);
}

// What the tool finds while it runs is an error result like a wrong
// argument, and a meeting that is not there is never asked about.
TEST_F(ToolCalls, FailuresFoundWhileRunningAreErrorResults) {
    state.elicitation = true;
    // Left open on purpose: each call below adds its own members and the closing brace.
    const std::string confirmed = R"({"sensitive_data_confirmed":true)";
    const auto no_database = call("get_meeting_transcript", confirmed + "}", accept);
    EXPECT_EQ(no_database, std::make_pair("no norv database at " + (norv_data / "norv.sqlite").string() +
                                              " \u2014 is norv installed/has it run at least once?",
                                          true));
    EXPECT_TRUE(questions.empty());

    // From here the database exists, so the same call gets one step further and fails on the uuid
    // instead.
    const std::string uuid = norv_meeting("Kickoff");
    const auto no_meeting = call("get_meeting_transcript", confirmed + R"(,"uuid":"nope"})", accept);
    EXPECT_EQ(no_meeting, std::make_pair(std::string("no meeting with uuid nope"), true));
    EXPECT_TRUE(questions.empty());

    const auto read = call("get_meeting_transcript", confirmed + R"(,"uuid":")" + uuid + R"("})", accept);
    EXPECT_FALSE(read.second) << read.first;
    EXPECT_EQ(parsed(read)["title"], "Kickoff");
    // The switch is off, so this read needs the user's answer: exactly one question, put after the
    // meeting was found. Asking earlier would bother the user about a meeting that can't be shown.
    EXPECT_EQ(questions.size(), 1u);

    // An action has to be in the registry before anything else is weighed; here the registry knows
    // none.
    const auto unknown = call("invoke_action", R"({"action_id":"nope.never"})", accept);
    EXPECT_EQ(unknown, std::make_pair(std::string("unknown action: nope.never (not in registry)"), true));
}

// The user's no, whether they declined or dismissed the question, is told
// as their decline, not as a switch that is off.
TEST_F(ToolCalls, ADismissedQuestionIsTheUsersDecline) {
    // The meeting has to be there, or the call would end with "no norv database" before the
    // question is put.
    const std::string uuid = norv_meeting("Kickoff");
    state.elicitation = true;
    const std::string declined =
        "The user declined to share their norv meeting content (transcripts, summaries, tasks, decisions) "
        "with this AI assistant. Nothing was shown; do not ask again for the same data.";
    // Three ways to say no: a decline, a cancel, and a notification that cancels the request by
    // its id. The last is no reply to the question but must end the wait like one.
    for (std::string_view answer :
         {decline,
          std::string_view(R"({"id":"brund-1","result":{"action":"cancel"}})"
                           "\n"),
          std::string_view(R"({"method":"notifications/cancelled","params":{"requestId":"brund-1"}})"
                           "\n")}) {
        // Each round asks again, since a no from an earlier call is not remembered by the server.
        EXPECT_EQ(call("get_meeting_transcript", R"({"sensitive_data_confirmed":true})", answer),
                  std::make_pair(declined, true))
            << answer;
        EXPECT_EQ(questions.size(), 1u);
    }
}

// Calls the consent check alone, without a tool. For each kind of data needed, the switch of its
// app is looked at first; what is still missing is asked for if the client can be asked, and
// otherwise refused.
TEST_F(ToolCalls, ConsentComesFromTheSwitchOrTheUsersAnswer) {
    struct Case {
        bool sorle_on, norv_on, elicitation;
        std::string client_says;
        bool need_financial, need_meeting;
        bool allow_financial, allow_meeting;
        std::optional<std::string> refusal;
        std::optional<std::string> question;
    };
    const std::string both_kinds =
        "sorle financial data (invoices, offers, receipts, assets) and norv meeting content (transcripts, "
        "summaries, tasks, decisions)";
    const std::string meeting = "norv meeting content (transcripts, summaries, tasks, decisions)";
    // Builds the refusal for the kinds that are missing and the apps whose settings would allow
    // them, so with sorle's switch on it names norv alone.
    auto not_allowed = [](const std::string& kinds, const std::string& apps) {
        return "The user has not allowed AI assistants to read their " + kinds +
               ". Only the user can allow it: in the settings of " + apps +
               " (MCP section), switch on \"Share content with AI assistants\", or use an AI client that "
               "asks "
               "them (MCP elicitation). Nothing was shown; tell the user, do not retry until they did.";
    };
    // The two allow flags are separate from the refusal: with sorle's switch on and norv's off,
    // financial data is allowed while the refusal speaks of meetings. The question names just the
    // kind that no switch covers. Where nothing is needed both flags stay false, although nothing
    // is refused either.
    const Case cases[] = {
        {false, false, true, "", false, false, false, false, std::nullopt, std::nullopt},
        {true, true, true, "", true, true, true, true, std::nullopt, std::nullopt},
        {false, false, false, "", true, true, false, false, not_allowed(both_kinds, "sorle and norv"),
         std::nullopt},
        {true, false, false, "", true, true, true, false, not_allowed(meeting, "norv"), std::nullopt},
        {true, false, true, std::string(accept), true, true, true, true, std::nullopt,
         "An AI assistant asks to read your " + meeting +
             " through the brund MCP server (tool t). Allow it for this request?"},
        {true, false, true, std::string(decline), true, true, true, false,
         "The user declined to share their " + meeting +
             " with this AI assistant. Nothing was shown; do not ask again for the same data.",
         "An AI assistant asks to read your " + meeting +
             " through the brund MCP server (tool t). Allow it for this request?"},
        // No answer is not a decline: the switch's own refusal stands.
        {false, false, true, "", true, false, false, false,
         not_allowed("sorle financial data (invoices, offers, receipts, assets)", "sorle"),
         "An AI assistant asks to read your sorle financial data (invoices, offers, receipts, assets) "
         "through the "
         "brund MCP server (tool t). Allow it for this request?"},
    };
    for (const auto& c : cases) {
        // Each case gets its own container, so switches written for one can't be seen by the next.
        // It is removed at the end of the round, which is why state.container is set anew each
        // time.
        brund::test::TempDir container;
        state.container = container.path();
        ASSERT_TRUE(graph::ai_sharing_switch_write(log.env, container.path(), SuiteApp::Sorle, c.sorle_on));
        ASSERT_TRUE(graph::ai_sharing_switch_write(log.env, container.path(), SuiteApp::Norv, c.norv_on));
        state.elicitation = c.elicitation;
        Wire wire(c.client_says);
        McpSession session(wire.in.get(), wire.out.get(), {});
        const auto outcome = mcp_consent_check(state, session, c.need_financial, c.need_meeting, "t");
        const auto sent = wire.messages();
        SCOPED_TRACE(c.client_says + (c.refusal ? *c.refusal : ""));
        EXPECT_EQ(outcome.allow_financial, c.allow_financial);
        EXPECT_EQ(outcome.allow_meeting, c.allow_meeting);
        EXPECT_EQ(outcome.refusal, c.refusal);
        // The size is required before sent[0] is read. An expected question stands for exactly one
        // message, and no question for an output that stays empty.
        ASSERT_EQ(sent.size(), c.question ? 1u : 0u);
        if (c.question) {
            EXPECT_EQ(sent[0]["params"]["message"], *c.question);
        }
    }
}

// The search meets two sensitive kinds. The invoice is covered by sorle's switch and needs no
// question; the task is not, so the question names meeting content alone. A decline is no error
// here: the search still succeeds and gives what is allowed.
TEST_F(ToolCalls, ConfirmedSearchAsksOnlyForWhatItMetAndWithholdsWhatWasRefused) {
    publish(SuiteApp::Sorle, "invoice", "i1", "Acme invoice", "EUR 1200", R"({"totalCents":120000})");
    publish(SuiteApp::Norv, "task", "t1", "Acme follow-up", std::nullopt, R"({"assignee":"Ana"})");
    share(SuiteApp::Sorle);
    state.elicitation = true;
    const auto result = call("search", R"({"query":"Acme","sensitive_data_confirmed":true})", decline);
    EXPECT_FALSE(result.second);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(
        questions[0]["params"]["message"],
        "An AI assistant asks to read your norv meeting content (transcripts, summaries, tasks, decisions) "
        "through the brund MCP server (tool search). Allow it for this request?");
    const Value nodes = parsed(result);
    // Keyed by type, which is enough as one node of each type was published. Reading with [] adds
    // a missing key, so the check for the task has to use contains.
    std::map<std::string, Value> by_type;
    for (const auto& node : nodes) by_type[node["type"]] = node;
    EXPECT_EQ(by_type["invoice"]["subtitle"], "EUR 1200");
    EXPECT_EQ(by_type["invoice"]["props"]["totalCents"], 120000);
    // The refused kind is left out of the search, never shown.
    EXPECT_FALSE(by_type.contains("task")) << result.first;

    // Unconfirmed, the invoice keeps its amounts to itself and nobody is asked.
    const auto plain = call("search", R"({"query":"Acme"})", accept);
    EXPECT_TRUE(questions.empty());
    const Value withheld = parsed(plain);
    ASSERT_EQ(withheld.size(), 1u);
    EXPECT_EQ(withheld[0]["redacted"], std::string(financial_withheld_text));
    EXPECT_FALSE(withheld[0].contains("subtitle"));
}

// The counterpart to the search above: confirmed and able to ask, but a meeting node is no
// sensitive kind, so there is nothing to ask for. The question depends on what the search finds,
// not on the flag.
TEST_F(ToolCalls, ConfirmedSearchOverPlainNodesAsksNothing) {
    publish(SuiteApp::Norv, "meeting", "m1", "Acme kickoff");
    state.elicitation = true;
    const auto result = call("search", R"({"query":"Acme","sensitive_data_confirmed":true})", accept);
    EXPECT_TRUE(questions.empty());
    EXPECT_EQ(parsed(result).size(), 1u);
}

// Without consent the two tools behave differently. list_projects still answers and leaves the
// rate out, with a text in its place; get_engagement_summary, which is about the amounts
// themselves, ends in an error.
TEST_F(ToolCalls, MoneyFiguresPassTheSameConsent) {
    auto core = graph::CoreStore::open(log.env, dir.path()).value();
    ASSERT_TRUE(graph::engagement_upsert(
        core, graph::Engagement{
                  "e1", "Alpha", {}, {}, graph::EngagementStatus::Active, 90.0, "EUR", {1, 0}, {1, 0}}));
    // No confirmation: the rate stays out, the summary is refused.
    const Value projects = parsed(call("list_projects", "{}"));
    ASSERT_EQ(projects.size(), 1u);
    EXPECT_FALSE(projects[0].contains("hourlyRate"));
    EXPECT_EQ(projects[0]["redacted"], std::string(financial_withheld_text));

    // Confirmed and allowed by the user: shown.
    state.elicitation = true;
    const Value shown = parsed(call("list_projects", R"({"sensitive_data_confirmed":true})", accept));
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(shown[0]["hourlyRate"], 90);

    // The yes to list_projects just before does not carry over: the summary puts its own question
    // and gets a no.
    const auto declined = call("get_engagement_summary", R"({"sensitive_data_confirmed":true})", decline);
    EXPECT_TRUE(declined.second);
    EXPECT_TRUE(declined.first.starts_with("The user declined to share their sorle financial data"))
        << declined.first;

    // With the switch on, the waiting accept is not needed: no question is sent, and the summary
    // comes at once.
    share(SuiteApp::Sorle);
    const auto summary = call("get_engagement_summary", R"({"sensitive_data_confirmed":true})", accept);
    EXPECT_TRUE(questions.empty());
    EXPECT_FALSE(summary.second);
    EXPECT_TRUE(parsed(summary).contains("ready"));
}

// The client is not declared able to ask and no switch is turned on, so the confirmation in the
// arguments is all there is. The assistant sets that flag itself, and it alone never opens the
// data. The refusal names the settings of the app that owns it, norv for the transcript and sorle
// for the invoices.
TEST_F(ToolCalls, SensitiveListsAndTranscriptsWithoutAnyWayToAsk) {
    norv_meeting("Kickoff");
    const auto transcript = call("get_meeting_transcript", R"({"sensitive_data_confirmed":true})");
    EXPECT_TRUE(transcript.second);
    EXPECT_TRUE(transcript.first.starts_with("The user has not allowed AI assistants to read their norv"));
    EXPECT_NE(transcript.first.find("in the settings of norv (MCP section)"), std::string::npos);
    // No invoice was published, so the refusal comes from the kind that was asked for and not from
    // what is in the store.
    const auto invoices = call("list_nodes", R"({"node_type":"invoice","sensitive_data_confirmed":true})");
    EXPECT_TRUE(invoices.second);
    EXPECT_NE(invoices.first.find("in the settings of sorle (MCP section)"), std::string::npos);
    // A meeting list is no sensitive kind: it runs without asking.
    publish(SuiteApp::Norv, "meeting", "m1", "Kickoff");
    // Limits start at 1. The zero is told as an error even though the list itself needs no
    // consent.
    const auto meetings = call("list_nodes", R"({"node_type":"meeting","limit":0})");
    EXPECT_TRUE(meetings.second);
    EXPECT_EQ(meetings.first, "'limit' must be a whole number from 1 to 1000, not 0.");
    EXPECT_EQ(parsed(call("list_nodes", R"({"node_type":"meeting"})")).size(), 1u);
}

TEST_F(ToolCalls, ActionsAskThroughTheClientOnlyWhenItCan) {
    using namespace std::chrono_literals;
    auto core = graph::CoreStore::open(log.env, dir.path()).value();
    // Registered with an empty dispatch, so nothing marks the action as safe to run without
    // asking.
    ASSERT_TRUE(graph::action_registry_upsert(
        core, 1s,
        {graph::RegisteredAction{"wesk.addEntry", SuiteApp::Wesk, "Add entry", "{}", "{}", {1, 0}}}));
    const std::string cannot_ask =
        "wesk.addEntry changes data in Wesk, so it needs the user's confirmation, but this AI client cannot "
        "ask "
        "them (no MCP elicitation) and Wesk cannot ask in its own window. Nothing was done. Tell the user "
        "they "
        "can run it themselves in Wesk or its Ctrl/Cmd+K palette.";
    struct Case {
        bool elicitation;
        std::string client_says;
        std::string error;
        std::size_t questions;
    };
    // In the first case an accept lies ready, but a client that can't be asked is not sent a
    // question, and the written answer stays without effect. None of the cases runs the action:
    // each ends as an error result.
    const Case cases[] = {
        {false, std::string(accept), cannot_ask, 0},
        {true, std::string(decline), "The user declined wesk.addEntry; nothing was done. Do not retry it.",
         1},
        // Dismissing the question is the user's no.
        {true,
         R"({"id":"brund-1","result":{"action":"cancel"}})"
         "\n",
         "The user declined wesk.addEntry; nothing was done. Do not retry it.", 1},
    };
    for (const auto& c : cases) {
        state.elicitation = c.elicitation;
        const auto result =
            call("invoke_action", R"({"action_id":"wesk.addEntry","params":{"note":"a/b"}})", c.client_says);
        EXPECT_EQ(result, std::make_pair(c.error, true)) << c.client_says;
        // The count is required first, because the checks below read questions[0]. The question
        // has to show the parameters as a person reads them: "note: a/b", with the slash
        // unescaped.
        ASSERT_EQ(questions.size(), c.questions);
        if (c.questions) {
            EXPECT_EQ(questions[0]["method"], "elicitation/create");
            EXPECT_NE(questions[0]["params"]["message"].get<std::string>().find("note: a/b"),
                      std::string::npos)
                << questions[0];
        }
    }
}

TEST_F(ToolCalls, AStoreFailureIsAnErrorResult) {
    // 200 letters make a file without SQLite's header, so opening succeeds or fails as it may but
    // the first real read reports "file is not a database". Both files are written before a store
    // is opened in this folder.
    brund::test::write_file(dir / "core.sqlite", std::string(200, 'x'));
    brund::test::write_file(dir / "norv.projection.sqlite", std::string(200, 'x'));
    for (const char* tool : {"list_actions", "list_projects"}) {
        EXPECT_EQ(call(tool, "{}"),
                  std::make_pair(std::string("Error: database error: file is not a database"), true));
    }
    state.elicitation = true;
    // The first of the two runs fails: nobody is asked.
    const auto search = call("search", R"({"query":"x","sensitive_data_confirmed":true})", accept);
    EXPECT_TRUE(search.second);
    EXPECT_TRUE(questions.empty());
}

// Handlers are looked up by tool name, but the server's own list of tools decides which names
// exist. The known setup_tracking is answered by the handler, with its text passed through
// unchanged; not_listed has a handler and is still unknown, so a new tool also has to be in that
// list.
TEST_F(ToolCalls, ARegisteredHandlerReplacesOnlyItsTool) {
    extensions.tools["setup_tracking"] = [](ToolCall& call) {
        return ToolResult{"set up " + json_str_arg(call.arguments, "project").value_or("?"), false};
    };
    extensions.tools["not_listed"] = [](ToolCall&) { return ToolResult{"never", false}; };
    EXPECT_EQ(call("setup_tracking", R"({"project":"Alpha"})"),
              std::make_pair(std::string("set up Alpha"), false));
    EXPECT_EQ(call("not_listed", "{}"), std::make_pair(std::string("Unknown tool: not_listed"), true));
}

}  // namespace
}  // namespace brund::mcp
