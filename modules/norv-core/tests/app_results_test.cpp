/*
 * Pins the JSON text of the command results, character by character, so key order, null members
 * and omitted members are all part of what is tested. Each test builds its records, lets the
 * writers run while a table of cases is filled, and then compares every row with its expected
 * text. Both tests unwrap results through text_of.
 */
#include "norv-core/app_results.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using namespace norv;
using brund::SuiteApp;

// A failed result is reported here and then becomes an empty string. The test goes on, and the
// comparison in the caller fails as well, since no expected text is empty.
std::string text_of(const ResultText& result) {
    EXPECT_TRUE(result.has_value());
    return result.value_or("");
}

// Kind, urn and title are the same whatever facts are passed. That is why the expected rows for
// contacts, tasks and invoices still say "meeting" outside and carry their own "type" only inside
// "facts".
SuiteSearchHit hit(HitFacts facts) {
    return SuiteSearchHit{"meeting", SuiteApp::Norv, "brund:norv/meeting/7", "Sync", std::move(facts), {},
                          {}};
}

TEST(AppResults, Forms) {
    // The three facts cover the forms of a choice. This one has none, so the "choice" key is left
    // out altogether rather than written as null.
    IntentFact said{"project", "Project", "Website", false, std::nullopt};
    // A choice with options but no note: the "note" key is missing from the expected text.
    IntentFact assumed{"hours", "Hours", "2", true,
                       IntentChoice{{{"1", "One"}, {"2", "Two"}}, "2", std::nullopt}};
    // A choice with a note but no options: the list is still written, as [].
    IntentFact noted{"day", "Day", "today", true, IntentChoice{{}, "today", "from the sentence"}};
    // The params are given out of order at both levels, z before a and y before b. The expected
    // text has them sorted, {"a":{"b":null,"y":true},"z":1}, while the candidate's own members
    // keep the writer's order.
    IntentCandidate candidate{
        "c1",      SuiteApp::Wesk,         "wesk.log_time",
        "Log 2 h", {said, assumed, noted}, brund::json::Value{{"z", 1}, {"a", {{"y", true}, {"b", nullptr}}}},
        true};

    // The counterpart to the plain hits in the table. Those have no deep link and no actions, and
    // show that a missing link is written as null while an empty action list drops its key.
    SuiteSearchHit with_actions = hit(MeetingHitFacts{"2026-01-01T10:00:00Z", 1800, 3});
    with_actions.deep_link = "norv://meeting/7";
    // The English title is left unset and is expected as null, not omitted. The params go in as b,
    // a and must come out as a, b.
    with_actions.actions = {HitAction{"norv.open", "Open", "Öffnen", std::nullopt, {{"b", 2}, {"a", 1}}}};

    // Only enabled is set, so the row "companion without port" also pins the defaults of the
    // record: not listening, null port and error, no pairings and a count of 0.
    CompanionStatus companion;
    companion.enabled = true;

    // The initialisers call the writers, so all results exist before the first comparison. Some
    // rows come in pairs to show one difference: availability leaves out "reason" when there is
    // none but writes missing host and settings as null. In the self test a NaN peak becomes null,
    // and 0.5 is used because a float holds it exactly. The event times are Unix seconds:
    // 1767261600 is 10:00:00 UTC on 1 January 2026, and 900 seconds more gives 10:15:00.
    struct {
        const char* label;
        ResultText result;
        const char* expected;
    } cases[] = {
        {"candidate", write_intent_candidates(std::span(&candidate, 1)),
         R"([{"id":"c1","app":"wesk","actionId":"wesk.log_time","title":"Log 2 h","facts":[)"
         R"({"id":"project","label":"Project","value":"Website","assumed":false},)"
         R"({"id":"hours","label":"Hours","value":"2","assumed":true,"choice":{"options":[{"value":"1","label":"One"},)"
         R"({"value":"2","label":"Two"}],"value":"2"}},)"
         R"({"id":"day","label":"Day","value":"today","assumed":true,"choice":{"options":[],"value":"today",)"
         R"("note":"from the sentence"}}],"params":{"a":{"b":null,"y":true},"z":1},"adjustInApp":true}])"},
        {"nothing matched", write_intent_candidates({}), "[]"},
        {"hit without actions", write_suite_search_hits(std::vector{hit(ContactHitFacts{})}),
         R"([{"kind":"meeting","app":"norv","urn":"brund:norv/meeting/7","title":"Sync",)"
         R"("facts":{"type":"contact","status":null,"observedAt":null,"quavRunning":false},"deepLink":null}])"},
        {"hit with actions", write_suite_search_hits(std::span(&with_actions, 1)),
         R"([{"kind":"meeting","app":"norv","urn":"brund:norv/meeting/7","title":"Sync",)"
         R"("facts":{"type":"meeting","start":"2026-01-01T10:00:00Z","durationSeconds":1800,"attendeeCount":3},)"
         R"("deepLink":"norv://meeting/7","actions":[{"actionId":"norv.open","title":"Open","titleDe":"Öffnen",)"
         R"("titleEn":null,"params":{"a":1,"b":2}}]}])"},
        {"task of no meeting",
         write_suite_search_hits(std::vector{hit(TaskHitFacts{true, "Ana", std::nullopt})}),
         R"([{"kind":"meeting","app":"norv","urn":"brund:norv/meeting/7","title":"Sync",)"
         R"("facts":{"type":"task","done":true,"assignee":"Ana","meeting":null},"deepLink":null}])"},
        {"invoice facts",
         write_suite_search_hits(std::vector{hit(InvoiceHitFacts{"R-1", {}, 11900, "EUR", {}, {}})}),
         R"([{"kind":"meeting","app":"norv","urn":"brund:norv/meeting/7","title":"Sync",)"
         R"("facts":{"type":"invoice","number":"R-1","customer":null,"grossCents":11900,"currencyCode":"EUR",)"
         R"("issueDate":null,"state":null},"deepLink":null}])"},
        {"outcome", write_suite_action_outcome({SuiteOutcome::TimerRunning, SuiteApp::Wesk, std::nullopt}),
         R"({"outcome":"timerRunning","app":"wesk","line":null})"},
        {"availability without reason", write_intent_availability({IntentState::Ready, {}, {}, {}}),
         R"({"state":"ready","host":null,"settings":null})"},
        {"availability with reason",
         write_intent_availability({IntentState::NeedsModel, {}, "ai", "no model"}),
         R"({"state":"needsModel","host":null,"settings":"ai","reason":"no model"})"},
        {"suite status", write_suite_status({std::nullopt, false, 3}),
         R"({"weskInstalled":null,"sorleInstalled":false,"missingRecaps":3})"},
        {"model storage",
         write_model_storage({{{ModelId::WhisperTurbo, "Whisper", 1600000000, true}}, 1600000000, 0, "/m"}),
         R"({"speech":[{"id":"whisperTurbo","title":"Whisper","bytes":1600000000,"downloaded":true}],)"
         R"("speechBytes":1600000000,"builtinBytes":0,"speechFolder":"/m"})"},
        {"mcp",
         write_mcp_status(std::vector{
             McpClientStatus{McpClient::ClaudeCode, "Claude Code", true, true, "~/.claude.json"}}),
         R"([{"client":"claudeCode","displayName":"Claude Code","installed":true,"available":true,)"
         R"("configPath":"~/.claude.json"}])"},
        {"updater",
         write_updater_status({UpdateChannel::NotConfigured, false, {}, {}, "norv does not update itself."}),
         R"({"channel":"notConfigured","canCheckForUpdates":false,"updateAvailable":null,"updateNotes":null,)"
         R"("notice":"norv does not update itself."})"},
        {"companion without port", write_companion_status(companion),
         R"({"enabled":true,"listening":false,"port":null,"error":null,"pairings":[],"receivedThisSession":0})"},
        {"companion",
         write_companion_status(
             {true, true, 48123, {}, {{"p1", PairingState::Active, "Pixel", 100, 400, 150, {}, "12-34"}}, 7}),
         R"({"enabled":true,"listening":true,"port":48123,"error":null,"pairings":[{"id":"p1","state":"active",)"
         R"("deviceName":"Pixel","createdAt":100,"expiresAt":400,"claimedAt":150,"lastSeenAt":null,)"
         R"("claimCode":"12-34"}],"receivedThisSession":7})"},
        {"self test", write_self_test_result({true, false, 0.5f, std::nanf(""), "No system sound"}),
         R"({"micOk":true,"systemOk":false,"micPeak":0.5,"systemPeak":null,"message":"No system sound"})"},
        {"retention", write_retention_preview({2, 1024, 0}),
         R"({"audioMeetings":2,"audioBytes":1024,"dictations":0})"},
        {"upcoming",
         write_upcoming_events(
             std::vector{UpcomingEvent{"Standup", {1767261600, 0}, {1767262500, 0}, 4, "meet"}}),
         R"([{"title":"Standup","start":"2026-01-01T10:00:00Z","end":"2026-01-01T10:15:00Z","attendeeCount":4,)"
         R"("provider":"meet"}])"},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the label says
    // which row failed.
    for (const auto& c : cases) EXPECT_EQ(text_of(c.result), c.expected) << c.label;
}

}  // namespace

namespace {

using norv::ActionItemKind;

// Covers the shortcut states, each outcome of a template test and the storage figure. The template
// outcomes are separate types passed to one writer, and the "status" text tells them apart in the
// JSON.
TEST(CommandResultRecords, KeysInOrderAndNullsWritten) {
    using namespace norv;
    // Command and message are unset and must appear as null; the shortcut record leaves no key
    // out.
    TaskPanelShortcutState active{TaskPanelShortcutStatus::Active, "Ctrl+Shift+A", std::nullopt,
                                  std::nullopt};
    // The message contains double quotes, so this row also checks that they are escaped in the
    // output.
    TaskPanelShortcutState rejected{TaskPanelShortcutStatus::Rejected, "Super+T", "norv --task-panel",
                                    "The desktop refused \"Super+T\"."};
    // The markdown ends in a real line break. The expected text is a raw string, so its \n is a
    // backslash and a letter, the escaped form.
    TemplateTestDone done{"# Notes\n", {}, "qwen2.5:14b"};
    // One item has an assignee and one has none. The second must keep its "assignee" key with
    // null, and the items must stay in this order.
    TemplateTestDone with_items{
        "- a",
        {{ActionItemKind::Task, "Call Ana", "Ben"}, {ActionItemKind::Decision, "Ship in May", std::nullopt}},
        "llama"};
    // The last row uses 18446744073709551615, the largest unsigned 64-bit value. Passing it
    // through a signed 64-bit integer would turn it into -1, so the row guards against a writer
    // that narrows the byte count.
    const struct {
        const char* name;
        ResultText written;
        std::string expected;
    } cases[] = {
        {"shortcut before set-up", write_task_panel_shortcut_state({}),
         R"({"status":"disabled","accelerator":"","command":null,"message":null})"},
        {"active shortcut", write_task_panel_shortcut_state(active),
         R"({"status":"active","accelerator":"Ctrl+Shift+A","command":null,"message":null})"},
        {"rejected shortcut", write_task_panel_shortcut_state(rejected),
         R"({"status":"rejected","accelerator":"Super+T","command":"norv --task-panel",)"
         R"("message":"The desktop refused \"Super+T\"."})"},
        {"unavailable shortcut",
         write_task_panel_shortcut_state({TaskPanelShortcutStatus::Unavailable, "", std::nullopt, "x"}),
         R"({"status":"unavailable","accelerator":"","command":null,"message":"x"})"},
        {"done without items", write_template_test_result(done),
         R"({"status":"done","markdown":"# Notes\n","actionItems":[],"model":"qwen2.5:14b"})"},
        {"done with items", write_template_test_result(with_items),
         R"({"status":"done","markdown":"- a","actionItems":[{"kind":"task","text":"Call Ana","assignee":"Ben"},)"
         R"({"kind":"decision","text":"Ship in May","assignee":null}],"model":"llama"})"},
        {"no transcript", write_template_test_result(TemplateTestNoTranscript{"Nothing to test."}),
         R"({"status":"noTranscript","message":"Nothing to test."})"},
        {"AI not ready", write_template_test_result(TemplateTestAiNotReady{"Set up AI."}),
         R"({"status":"aiNotReady","message":"Set up AI."})"},
        {"failed", write_template_test_result(TemplateTestFailed{"boom"}),
         R"({"status":"failed","message":"boom"})"},
        {"no bytes", write_storage_usage(0), R"({"bytes":0})"},
        {"beyond the signed range", write_storage_usage(18'446'744'073'709'551'615ULL),
         R"({"bytes":18446744073709551615})"},
    };
    for (const auto& c : cases) {
        // The trace also covers the check inside text_of, so a writer that returns an error is
        // reported with the name of its row, not just a failed comparison.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text_of(c.written), c.expected);
    }
}

}  // namespace
