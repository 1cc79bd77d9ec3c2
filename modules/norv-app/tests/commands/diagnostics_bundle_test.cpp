// The diagnostics bundle: what the archive holds (read back with Debian's
// unzip), what is left out or replaced, and the save dialog around it.
#include "norv-app/shell/diagnostics_bundle.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "brund-json/json.h"
#include "brund-support/atomic_file.h"
#include "brund-support/text.h"
#include "dispatch_fixture.h"
#include "norv-app/state/app_state.h"
#include "norv-core/diagnostics.h"

namespace norv {
namespace {

namespace fs = std::filesystem;
using brund::json::Value;

constexpr std::string_view test_home = "/home/tester";

// What a command prints; the test fails when it does not run.
std::string unzip_output(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        ADD_FAILURE() << command;
        return out;
    }
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
    EXPECT_EQ(::pclose(pipe), 0) << command;
    return out;
}

std::string shell_quoted(const fs::path& path) {
    return brund::quoted_shell_word(path.string());
}

std::vector<std::string> zip_entries(const fs::path& zip) {
    std::vector<std::string> names;
    std::string listing = unzip_output("unzip -Z1 " + shell_quoted(zip));
    std::string_view rest = listing;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        names.emplace_back(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    return names;
}

std::string zip_entry(const fs::path& zip, std::string_view name) {
    return unzip_output(fmt::format("unzip -p {} {}", shell_quoted(zip), brund::quoted_shell_word(name)));
}

std::string log_stamp(brund::UtcTime now, std::int64_t seconds_ago) {
    return brund::format_rfc3339_seconds({now.seconds - seconds_ago, 0});
}

AppSettings personal_settings() {
    AppSettings s = test::AppTestOptions::default_test_settings();
    s.calendar_ics_urls = {"webcal://192.0.2.8/feed.ics?token=abc", "not a url", ""};
    s.custom_vocabulary = {};
    s.dismissed_vocabulary_suggestions = {"Anna", "Bernd"};
    s.ignored_app_ids = {"org.example.App"};
    s.dictation_custom_instruction = "Grüße";
    s.ollama_base_url = "http://user:hunter2@ollama.lan:11434/api?key=abc#top";
    s.microphone_device = "Desk microphone";
    return s;
}

class DiagnosticsBundle : public test::Dispatch {
protected:
    DiagnosticsBundle() : test::Dispatch(options()) {
        logs = app_log_folder(app.state->folders);
        fs::create_directories(logs);
    }
    static test::AppTestOptions options() {
        test::AppTestOptions o;
        o.env = brund::Env::for_test({{"HOME", std::string(test_home)}});
        o.settings = personal_settings();
        return o;
    }
    void log(const std::string& name, const std::string& text) {
        ASSERT_TRUE(brund::write_file_atomic(logs / name, text));
    }
    Value json_entry(const fs::path& zip, std::string_view name) {
        auto parsed = brund::json::parse(zip_entry(zip, name));
        EXPECT_TRUE(parsed) << name;
        return parsed.value_or(Value());
    }

    fs::path logs;
};

TEST_F(DiagnosticsBundle, TheArchiveHoldsItsEntriesInOrderWithPersonalValuesReplaced) {
    const brund::UtcTime now = brund::utc_now();
    log("norv.log", fmt::format("continuation before any stamp\n"
                                "{} INFO old line\n"
                                "    old continuation\n"
                                "{} INFO opened {}/Documents/plan.md\r\n"
                                "  recent continuation\n"
                                "\n",
                                log_stamp(now, 8 * 86'400), log_stamp(now, 3'600), test_home));
    log("norv.log.1", fmt::format("{} WARN rotated\n", log_stamp(now, 2 * 86'400)));
    log("norv.log.2", fmt::format("{} WARN older rotation\n", log_stamp(now, 60)));
    log("notes.txt", "not a log\n");
    fs::create_directories(logs / "folder.log");
    const fs::path zip = app.dir.path() / "bundle.zip";

    ASSERT_TRUE(diagnostics_folder(*app.state, zip, {app.dir.path() / "no-os-release"}));
    EXPECT_EQ(zip_entries(zip),
              (std::vector<std::string>{"norv-diagnostics/README.txt", "norv-diagnostics/system.json",
                                        "norv-diagnostics/settings.json", "norv-diagnostics/logs/norv.log",
                                        "norv-diagnostics/logs/norv.log.1"}));
    const std::string readme = zip_entry(zip, "norv-diagnostics/README.txt");
    EXPECT_TRUE(readme.starts_with("norv diagnostics\n=================\n\nThis folder was made by norv"));
    EXPECT_TRUE(
        readme.ends_with("\nNot included: meetings, transcripts, summaries, notes, dictations, audio, "
                         "API keys.\n"));
    EXPECT_NE(readme.find("\nlogs/          what norv noted"), std::string::npos);

    EXPECT_EQ(
        zip_entry(zip, "norv-diagnostics/logs/norv.log"),
        fmt::format("{} INFO opened ~/Documents/plan.md\n  recent continuation\n\n", log_stamp(now, 3'600)));
    EXPECT_EQ(zip_entry(zip, "norv-diagnostics/logs/norv.log.1"),
              fmt::format("{} WARN rotated\n", log_stamp(now, 2 * 86'400)));

    const Value system = json_entry(zip, "norv-diagnostics/system.json");
    EXPECT_EQ(system["app"], "norv");
    EXPECT_EQ(system["os"], "linux");
    EXPECT_EQ(system["arch"], "x86_64");
    EXPECT_TRUE(system["osVersion"].is_null());
    EXPECT_EQ(system["meetingCount"], 0);
    EXPECT_TRUE(system["shortcuts"].contains("quickNote"));
    EXPECT_TRUE(system["model"].contains("liveReady"));

    const std::string settings_text = zip_entry(zip, "norv-diagnostics/settings.json");
    EXPECT_NE(settings_text.find("\n  \"appearance\": "), std::string::npos) << "two-space indentation";
    const Value settings = json_entry(zip, "norv-diagnostics/settings.json");
    EXPECT_EQ(settings["calendarICSURLs"],
              Value::array({"192.0.2.8 (address removed)", "? (address removed)", "? (address removed)"}));
    EXPECT_EQ(settings["customVocabulary"], "0 entries (removed)");
    EXPECT_EQ(settings["dismissedVocabularySuggestions"], "2 entries (removed)");
    EXPECT_EQ(settings["ignoredAppIDs"], "1 entries (removed)");
    EXPECT_EQ(settings["dictationCustomInstruction"], "5 characters (removed)");
    EXPECT_EQ(settings["ollamaBaseUrl"], "http://ollama.lan:11434/api");
    EXPECT_EQ(settings["openAICompatibleBaseURL"], "http://127.0.0.1:1234/v1");
    EXPECT_EQ(settings["microphoneDevice"], "Desk microphone");
    for (const char* secret : {"hunter2", "token=abc", "Anna", "org.example.App", "Grüße"}) {
        EXPECT_EQ(settings_text.find(secret), std::string::npos) << secret;
    }
}

TEST_F(DiagnosticsBundle, AnExistingFileIsReplacedAndAnUnwritablePlaceIsTheError) {
    const fs::path zip = app.dir.path() / "again.zip";
    ASSERT_TRUE(brund::write_file_atomic(zip, std::string(100'000, 'x')));
    fs::path os_release = app.dir.path() / "os-release";
    ASSERT_TRUE(brund::write_file_atomic(os_release,
                                         "NAME=Debian\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"));
    ASSERT_TRUE(diagnostics_folder(*app.state, zip, {os_release}));
    EXPECT_EQ(json_entry(zip, "norv-diagnostics/system.json")["osVersion"], "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(zip_entries(zip).size(), 3u);
    EXPECT_FALSE(diagnostics_folder(*app.state, app.dir.path() / "missing" / "b.zip"));
}

TEST(DiagnosticsLogs, OnlyTheLastLinesOfALargeLogAreRead) {
    brund::test::TempDir dir;
    const fs::path file = dir.path() / "norv.log";
    // 3,000,000 bytes; within the last 2,000,000 the first line feed ends a cut line.
    std::string text(1'000'010, 'a');
    text += "cut line\nwhole line\n";
    text += std::string(3'000'000 - text.size() - 1, 'b');
    text += '\n';
    ASSERT_TRUE(brund::write_file_atomic(file, text));
    auto tail = read_log_tail(file);
    ASSERT_TRUE(tail);
    EXPECT_LE(tail->size(), log_tail_limit);
    EXPECT_TRUE(tail->starts_with("whole line\nbbb")) << tail->substr(0, 20);
    EXPECT_TRUE(tail->ends_with("b\n"));

    ASSERT_TRUE(brund::write_file_atomic(file, std::string(2'500'000, 'c')));
    EXPECT_EQ(read_log_tail(file), "") << "without a line feed a cut tail is empty";
    ASSERT_TRUE(brund::write_file_atomic(file, "ok \xff\n"));
    EXPECT_EQ(read_log_tail(file), "ok \xEF\xBF\xBD\n");
    EXPECT_EQ(read_log_tail(dir.path() / "gone.log"), std::nullopt);
}

TEST(DiagnosticsLogs, StampsDecideForTheirLineAndTheLinesAfterIt) {
    const brund::UtcTime now{1'800'000'000, 0};
    const std::string text =
        "2027-01-08T08:00:00Z early\n"  // 7 days and some minutes before
        "\tcontinued\n"
        "2027-01-08T08:00:01+00:00 on the cut-off\n"  // exactly 7 days before
        " 2027-01-14T13:00:00.5z late with a fraction\n"
        "2027-01-15 08:00:00Z a blank splits the stamp\n"
        "not stamped\n";
    ASSERT_EQ(brund::format_rfc3339_seconds({now.seconds - 7 * 86'400, 0}), "2027-01-08T08:00:00Z");
    EXPECT_EQ(filter_recent_log_lines(text, {now.seconds + 1, 0}, 7),
              "2027-01-08T08:00:01+00:00 on the cut-off\n"
              " 2027-01-14T13:00:00.5z late with a fraction\n"
              "2027-01-15 08:00:00Z a blank splits the stamp\n"
              "not stamped\n");
    EXPECT_EQ(filter_recent_log_lines("no stamp at all\n", now, 7), "");
}

TEST(DiagnosticsFiles, TheBundleIsAlwaysAZipFile) {
    struct Case {
        const char* chosen;
        const char* saved;
    };
    const Case cases[] = {
        {"/tmp/report", "/tmp/report.zip"},         {"/tmp/report.ZIP", "/tmp/report.ZIP"},
        {"/tmp/report.txt", "/tmp/report.zip"},     {"/tmp/.zip", "/tmp/.zip.zip"},
        {"/tmp/a.b/report", "/tmp/a.b/report.zip"},
    };
    for (const auto& c : cases) EXPECT_EQ(with_zip_extension(c.chosen), fs::path(c.saved)) << c.chosen;
    EXPECT_EQ(diagnostics_file_name({1'772'668'800, 0}), "norv-diagnostics-2026-03-05.zip");
    EXPECT_EQ(mask_home_folder("/home/a/x and /home/a", "/home/a"), "~/x and ~");
    EXPECT_EQ(mask_home_folder("/ stays", "/"), "/ stays");
}

// The command as the settings sheet calls it, with a dialog of the test's.
class DiagnosticsCommand : public DiagnosticsBundle {
protected:
    void choose(std::vector<fs::path> answer) {
        AppServicesHost host;
        host.choose_files = [this, answer](FileDialogRequest request) {
            std::lock_guard lock(mutex);
            requests.push_back(std::move(request));
            return answer;
        };
        services.services = std::make_shared<AppServices>(std::move(host));
    }
    std::mutex mutex;
    std::vector<FileDialogRequest> requests;
};

TEST_F(DiagnosticsCommand, TheChosenFileIsWrittenAsZipAndShown) {
    choose({app.dir.path() / "report.txt"});
    const fs::path saved = app.dir.path() / "report.zip";
    EXPECT_EQ(value_of("create_diagnostics_bundle"), saved.string());
    EXPECT_EQ(zip_entries(saved).size(), 3u);
    EXPECT_EQ(app.desktop->revealed(), std::vector<std::string>{saved.string()});
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].kind, FileDialogKind::SaveFile);
    EXPECT_EQ(requests[0].parent, "main");
    EXPECT_EQ(requests[0].filters, (std::vector<FileFilter>{{"Diagnostics package", {"zip"}}}));
    EXPECT_EQ(requests[0].default_name, diagnostics_file_name(brund::utc_now()));
}

TEST_F(DiagnosticsCommand, ACancelledDialogWritesNothing) {
    choose({});
    EXPECT_EQ(value_of("create_diagnostics_bundle"), nullptr);
    EXPECT_TRUE(app.desktop->revealed().empty());
    EXPECT_EQ(test::error_of(call("create_diagnostics_bundle", test::json("{}"), std::nullopt).answer()),
              "current webview is not a WebviewWindow");
}

}  // namespace
}  // namespace norv
