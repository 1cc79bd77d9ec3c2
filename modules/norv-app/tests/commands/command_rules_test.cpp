// The rules several command families share: feedback reports, where
// brund-mcp is looked for, AI hosts and intent availability, the webhook
// delivery log.
#include "norv-app/shell/command_rules.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../app_test_state.h"
#include "brund-support/atomic_file.h"
#include "brund-test/temp_dir.h"
#include "norv-app/state/localize.h"

namespace norv {
namespace {

namespace fs = std::filesystem;

TEST(FeedbackReport, KindAndMessageAreCheckedAndTheOptionalPartsTrimmed) {
    // The kind must match exactly: an unknown word and a capital letter are both refused.
    EXPECT_EQ(build_feedback_report("1.0", "feature", "hi", {}, {}, {}).error(),
              "Unknown feedback kind: feature");
    EXPECT_EQ(build_feedback_report("1.0", "Bug", "hi", {}, {}, {}).error(), "Unknown feedback kind: Bug");
    // A message of nothing but white space counts as empty.
    EXPECT_EQ(build_feedback_report("1.0", "bug", " \n ", {}, {}, {}).error(), "Write a message first.");
    // The arguments after the message are the address, the system description and the logs.
    auto report = build_feedback_report("0.19.5", "idea", "  Dark mode  ", "  ada@example.org ", " \t ",
                                        "  line one\n");
    ASSERT_TRUE(report);
    EXPECT_EQ(report->kind, FeedbackKind::Idea);
    EXPECT_EQ(report->version, "0.19.5");
    EXPECT_EQ(report->message, "Dark mode");
    EXPECT_EQ(report->email, "ada@example.org");
    EXPECT_EQ(report->system, std::nullopt);
    // Logs are kept as they are, since leading spaces can matter there, but logs of only white
    // space are left out, as the last check shows.
    EXPECT_EQ(report->logs, "  line one\n");
    EXPECT_EQ(build_feedback_report("1", "other", "x", {}, {}, " \n")->logs, std::nullopt);
}

TEST(McpServerProgram, AnInstalledProgramLooksOnlyBesideItself) {
    brund::test::TempDir dir;
    const fs::path bin = dir.path() / "bin";
    fs::create_directories(bin);
    fs::create_directories(dir.path() / "release");
    // At first the program exists only in the neighbouring release folder, which tells the two
    // build kinds apart.
    ASSERT_TRUE(brund::write_file_atomic(dir.path() / "release" / "brund-mcp", "#!"));
    const fs::path norv = bin / "norv";

    EXPECT_EQ(mcp_server_program(norv, BuildKind::Installed), std::nullopt);
    // The path is compared as it was put together, with the ".." still in it.
    EXPECT_EQ(mcp_server_program(norv, BuildKind::Development), bin / ".." / "release" / "brund-mcp");
    // A folder of that name is no program; the next candidate counts.
    fs::create_directories(bin / "brund-mcp");
    EXPECT_EQ(mcp_server_program(norv, BuildKind::Development), bin / ".." / "release" / "brund-mcp");
    fs::remove(bin / "brund-mcp");
    ASSERT_TRUE(brund::write_file_atomic(bin / "brund-mcp", "#!"));
    // Once the file lies beside the program, the installed build finds it too.
    EXPECT_EQ(mcp_server_program(norv, BuildKind::Installed), bin / "brund-mcp");
    // A bare program name has no folder to start from, so nothing is found even in development.
    EXPECT_EQ(mcp_server_program("norv", BuildKind::Development), std::nullopt);
}

TEST(SiblingLinks, OnlyTheSuitesSchemesOpenAndNeverInATestBuild) {
    test::AppTestState normal;
    // The scheme is accepted in any mix of capitals and small letters.
    for (const char* link : {"wesk://task/1", "SORLE://note", "Wesk://x"}) {
        EXPECT_TRUE(is_openable_sibling_link(*normal.state, link)) << link;
    }
    // Each differs in one respect: no slashes, a leading space, a foreign scheme that only has the
    // name in its host, and a single slash.
    for (const char* link : {"wesk:task", " wesk://x", "https://wesk.example", "sorle:/x"}) {
        EXPECT_FALSE(is_openable_sibling_link(*normal.state, link)) << link;
    }
    test::AppTestOptions probe;
    // The link refused below is one that the normal run accepts, so only the run variant makes the
    // difference.
    probe.run_variant = RunVariant::Probe;
    test::AppTestState probe_run(probe);
    EXPECT_FALSE(is_openable_sibling_link(*probe_run.state, "wesk://task/1"));
}

TEST(RemoteAiHost, LocalHostsAreNotRemote) {
    struct Case {
        const char* base_url;
        std::optional<std::string> host;
    };
    // No value means local or unreadable. All of 127.x.x.x, ::1 and names ending in localhost are
    // local, but "127.example.org" is an ordinary name and so remote. Remote hosts come back
    // trimmed, in small letters and without the brackets of an IPv6 address.
    const Case cases[] = {
        {"http://127.0.0.2:11434", std::nullopt},
        {"http://[::1]:1234/v1", std::nullopt},
        {"http://localhost:11434", std::nullopt},
        {"http://models.LOCALHOST/", std::nullopt},
        {"not a url", std::nullopt},
        {"  http://10.1.2.3:11434  ", "10.1.2.3"},
        {"https://LLM.Example.org/v1", "llm.example.org"},
        {"http://127.example.org", "127.example.org"},
        {"http://[2001:db8::1]/", "2001:db8::1"},
    };
    for (const auto& c : cases) EXPECT_EQ(remote_ai_host(c.base_url), c.host) << c.base_url;
}

// state, host, settings place and reason in one line.
std::string shown(const IntentAvailability& a) {
    // Indexed by the number of the state, so the names must stay in the order of IntentState.
    const char* states[] = {"ready", "cloud", "needsModel", "needsConsent"};
    return fmt::format("{} {} {} {}", states[static_cast<int>(a.state)], a.host.value_or("-"),
                       a.settings.value_or("-"), a.reason.value_or("-"));
}

TEST(IntentAvailability, TheBackendDecidesWhereASentenceGoes) {
    const std::string place = ai_settings_place();
    EXPECT_EQ(place, "Settings \u203a AI");
    AppSettings s;
    // This backend is refused even with the flag set to true, and it is the only case here that
    // gives a reason.
    s.backend = AiBackendKind::CodexCli;
    EXPECT_EQ(shown(intent_availability(s, true, place)),
              "needsModel - Settings › AI The Codex backend can only summarize");
    s.backend = AiBackendKind::Cloud;
    EXPECT_EQ(shown(intent_availability(s, false, place)), "needsModel - Settings › AI -");
    EXPECT_EQ(shown(intent_availability(s, true, place)), "cloud api.anthropic.com - -");
    s.backend = AiBackendKind::ClaudeCode;
    EXPECT_EQ(shown(intent_availability(s, true, place)), "cloud api.anthropic.com - -");
    s.backend = AiBackendKind::Local;
    // No host can be read from this text, so it is not taken for a remote one.
    s.ollama_base_url = "no url at all";
    EXPECT_EQ(intent_availability(s, true, place).state, IntentState::Ready);
    s.ollama_base_url = "http://gpu-box.lan:11434";
    // The backend is called local, but the address is on another machine, so the sentence leaves
    // this one and the host is shown.
    EXPECT_EQ(shown(intent_availability(s, true, place)), "cloud gpu-box.lan - -");
    s.backend = AiBackendKind::OpenAiCompatible;
    EXPECT_EQ(intent_availability(s, true, place).state, IntentState::Ready) << "its default is loopback";
    s.backend = AiBackendKind::Integrated;
    EXPECT_EQ(intent_availability(s, true, place).state, IntentState::Ready);
}

TEST(WebhookDeliveryLog, TheLastWeekAtMostFiftyWithReadablePayloads) {
    const brund::UtcTime now{1'800'000'000, 0};
    std::vector<WebhookDeliveryEntry> rows;
    for (int i = 0; i < 80; ++i) {
        WebhookDeliveryEntry row;
        row.id = std::to_string(i);
        // Each row is a minute older than the one before, so all 80 lie within the week until two
        // of them are changed below.
        row.created_at = {now.seconds - 60 * i, 0};
        row.payload = i == 1 ? R"({"b":1,"a":[true]})" : "not json";
        rows.push_back(row);
    }
    // One second older than seven days and therefore dropped; row 2 is exactly seven days old and
    // stays.
    rows[0].created_at = {now.seconds - 7 * 86'400 - 1, 0};
    rows[2].created_at = {now.seconds - 7 * 86'400, 0};
    const auto shown = recent_webhook_deliveries(rows, now);
    // 79 rows are recent enough and the first 50 are kept, which are the ids 1 to 50. Row 2 keeps
    // its place although it is now the oldest, so the rows are not sorted again.
    ASSERT_EQ(shown.size(), 50u);
    EXPECT_EQ(shown.front().id, "1");
    EXPECT_EQ(shown[1].id, "2");
    EXPECT_EQ(shown.back().id, "50");
    // Valid JSON is indented, with its keys in alphabetical order; anything else is shown
    // unchanged, as the next line checks.
    EXPECT_EQ(shown.front().payload, "{\n  \"a\": [\n    true\n  ],\n  \"b\": 1\n}");
    EXPECT_EQ(shown[1].payload, "not json");
}

}  // namespace
}  // namespace norv
