/*
 * Checks the setup of automatic tracking in a project folder and then the hook script that the
 * setup installs. The first part calls hook_install on temporary folders and compares the script,
 * the merged Claude Code settings, the .wesk marker and the answer text, including refusals that
 * must leave the disk untouched. The second part runs the built-in script under sh with a JSON
 * payload on standard input and reads its exit status, its output and the session log in the
 * container. The parts meet in the marker file, which the setup writes and the script reads to
 * name the project.
 */
#include "brund-mcp/hook_install.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "brund-graph/container.h"
#include "brund-mcp/assets.h"
#include "brund-support/atomic_file.h"
#include "brund-support/lock_file.h"
#include "brund-support/unique_fd.h"
#include "brund-test/program.h"
#include "brund-test/temp_dir.h"

namespace brund::mcp {
namespace {

namespace fs = std::filesystem;
using brund::test::TempDir;
using json::Value;
using namespace std::chrono_literals;

// Creates missing parent folders first. The temporary stream closes at the end of the statement,
// so the bytes are in the file before the caller goes on.
void put(const fs::path& file, std::string_view bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

// A file that cannot be read becomes a visible placeholder, so a comparison fails with a clear
// text.
std::string get(const fs::path& file) {
    return read_file(file).value_or("<missing>");
}

// The mask keeps the permission and special bits and drops the file type, so the result compares
// directly with 0755.
unsigned mode_of(const fs::path& file) {
    struct stat status {};
    EXPECT_EQ(::stat(file.c_str(), &status), 0) << file;
    return status.st_mode & 07777;
}

// The paths are derived from dir and from each other in declaration order. Only the project folder
// exists at the start; home, container and settings are left for the setup to create.
struct HookInstall : ::testing::Test {
    TempDir dir;
    fs::path home = dir / "home";
    fs::path folder = dir / "work" / "site";
    fs::path container = dir / "container";
    fs::path settings = folder / ".claude" / "settings.local.json";
    fs::path script = home / ".wesk" / "wesk-agent-hook.sh";
    Env env = Env::for_test({{"HOME", home.string()}});

    void SetUp() override { fs::create_directories(folder); }

    // default_container says whether container is the standard place. When it is false, the hook
    // commands must name the container themselves.
    std::expected<std::string, TrackingSetupError> install(std::string project = "Website",
                                                           std::optional<std::string> client = std::nullopt,
                                                           bool default_container = true) {
        return hook_install(env,
                            {std::move(project), std::move(client), folder, container, default_container});
    }
    // Unparsable settings become JSON null, so the comparison that follows fails without an
    // exception.
    Value settings_value() { return json::parse(get(settings)).value_or(Value()); }
    // Written without shell quotes, so it matches the installed command only while the temporary
    // path needs none.
    std::string command(std::string_view kind) {
        return script.string() + " --tool claude " + std::string(kind);
    }
    // The settings entry that the setup writes for one event. Tests compare with it whole, so an
    // extra key would fail them.
    Value own_entry(std::string_view kind) {
        return {{"hooks", Value::array({{{"command", command(kind)}, {"type", "command"}}})}};
    }
};

// The spaces around the project name are trimmed and the client is put in front with " / ", giving
// "Acme / Website" in both the answer and the marker.
TEST_F(HookInstall, FreshFolderGetsScriptHooksAndMarker) {
    auto answer = install("  Website ", "Acme");
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(*answer,
              "Tracking set up for project \"Acme / Website\" in " + folder.string() +
                  "\n\u2022 Hook script " + script.string() + ": installed (executable, 0o755)\n\u2022 " +
                  settings.string() +
                  ": Claude Code hooks merged (SessionStart, Stop, SessionEnd, PostToolUse, "
                  "UserPromptSubmit)\n\u2022 " +
                  (folder / ".wesk").string() +
                  ": written\nEvery Claude Code session in this folder will now be tracked in Wesk.");
    EXPECT_EQ(get(script), assets::hook_script);
    EXPECT_EQ(mode_of(script), 0755u);
    EXPECT_EQ(get(folder / ".wesk"), "Acme / Website\n");
    // Five events map to three kinds: Stop, PostToolUse and UserPromptSubmit all report activity.
    Value expected = {{"hooks",
                       {{"SessionStart", Value::array({own_entry("start")})},
                        {"Stop", Value::array({own_entry("activity")})},
                        {"SessionEnd", Value::array({own_entry("end")})},
                        {"PostToolUse", Value::array({own_entry("activity")})},
                        {"UserPromptSubmit", Value::array({own_entry("activity")})}}}};
    EXPECT_EQ(settings_value(), expected);
    auto text = get(settings);
    // The bytes are checked as well as the value: keys are sorted, so PostToolUse comes first, the
    // indent is two spaces and there is no final line feed.
    EXPECT_TRUE(
        text.starts_with("{\n  \"hooks\": {\n    \"PostToolUse\": [\n      {\n        \"hooks\": [\n"))
        << text;
    EXPECT_FALSE(text.ends_with("\n"));
    EXPECT_NE(text.find("\"command\": \"" + command("activity") + "\",\n"), std::string::npos) << text;
}

TEST_F(HookInstall, RepeatedSetupKeepsForeignSettingsAndReplacesOwnEntries) {
    // The old Stop entry has another path but names wesk-agent-hook.sh, so it counts as the
    // setup's own and must be replaced. The notify entry, the number 7 and the entry with no hooks
    // are foreign. SessionStart is no array and cannot be merged.
    put(settings, R"j({"permissions": {"allow": ["Bash(ls)"]},
        "hooks": {"PreToolUse": [{"matcher": "x", "hooks": [{"type": "command", "command": "lint"}]}],
                  "Stop": [{"hooks": [{"type": "command", "command": "/old/wesk-agent-hook.sh --tool claude x"}]},
                           {"hooks": [{"type": "command", "command": "notify"}]}, 7, {"hooks": []}],
                  "SessionStart": {"not": "an array"}}})j");
    ASSERT_TRUE(install());
    // A second run over the first result finds the script unchanged and must not add its entries
    // again.
    auto second = install("Website");
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_NE(second->find(": up-to-date (executable, 0o755)"), std::string::npos);
    auto value = settings_value();
    EXPECT_EQ(value["permissions"], Value::parse(R"j({"allow": ["Bash(ls)"]})j"));
    EXPECT_EQ(value["hooks"]["PreToolUse"],
              Value::parse(R"([{"matcher": "x", "hooks": [{"type": "command", "command": "lint"}]}])"));
    // Foreign entries keep their order, odd ones included, and the setup's own entry is added once
    // at the end.
    EXPECT_EQ(value["hooks"]["Stop"],
              Value::array({Value::parse(R"({"hooks": [{"type": "command", "command": "notify"}]})"), 7,
                            Value::parse(R"({"hooks": []})"), own_entry("activity")}));
    // The object that stood here is replaced by a fresh array.
    EXPECT_EQ(value["hooks"]["SessionStart"], Value::array({own_entry("start")}));
    EXPECT_EQ(value["hooks"]["UserPromptSubmit"], Value::array({own_entry("activity")}));
    EXPECT_EQ(get(folder / ".wesk"), "Website\n");
}

// The five cases are an array, an object cut short, an object with text after it, a plain string
// and a string holding a byte that is not UTF-8. Each must be refused with the file's bytes
// unchanged, because merging would lose what the user had there.
TEST_F(HookInstall, SettingsThatAreNoObjectStopBeforeAnythingIsWritten) {
    const std::string cases[] = {"[1, 2]", "{\"a\": ", "{\"a\": 1} x", "\"text\"",
                                 std::string("{\"a\": \"\xff\"}")};
    for (const auto& bytes : cases) {
        put(settings, bytes);
        auto answer = install();
        ASSERT_FALSE(answer) << bytes;
        EXPECT_EQ(answer.error().message(), settings.string() +
                                                " is not a valid JSON object; fix or remove it, then run "
                                                "setup_tracking again");
        EXPECT_EQ(get(settings), bytes);
        // The settings are read before the script or the marker is written, so a refusal leaves no
        // half-finished setup.
        EXPECT_FALSE(fs::exists(script));
        EXPECT_FALSE(fs::exists(folder / ".wesk"));
    }
}

TEST_F(HookInstall, BlankSettingsAndOddHooksValuesStartAfresh) {
    // A file of white space counts as empty settings, not as broken JSON. A hooks value that is no
    // object is replaced, while other keys such as model stay.
    for (std::string_view bytes : {" \n\t", R"({"hooks": "none", "model": "m"})", R"({"hooks": [1]})"}) {
        put(settings, bytes);
        ASSERT_TRUE(install()) << bytes;
        auto value = settings_value();
        EXPECT_EQ(value["hooks"].size(), 5u) << bytes;
        EXPECT_EQ(value["hooks"]["SessionEnd"], Value::array({own_entry("end")}));
        if (bytes.find("model") != std::string_view::npos) {
            EXPECT_EQ(value["model"], "m");
        }
    }
}

TEST_F(HookInstall, ChangedScriptIsRewrittenAndModeAlwaysRestored) {
    ASSERT_TRUE(install());
    auto changed = std::string(assets::hook_script);
    // Changing the last byte keeps the length the same, so only a comparison of the contents can
    // notice it.
    changed.back() = ' ';
    put(script, changed);
    ASSERT_EQ(::chmod(script.c_str(), 0600), 0);
    EXPECT_NE(install()->find(": installed (executable"), std::string::npos);
    EXPECT_EQ(get(script), assets::hook_script);
    // Here the contents are right and only the mode is wrong. The answer says up-to-date, yet the
    // mode must return to 0755.
    ASSERT_EQ(::chmod(script.c_str(), 0644), 0);
    EXPECT_NE(install()->find(": up-to-date (executable"), std::string::npos);
    EXPECT_EQ(mode_of(script), 0755u);
}

// The name consists of white space and is empty after trimming, so it is refused.
TEST_F(HookInstall, EmptyProjectIsRefusedBeforeAnythingIsWritten) {
    EXPECT_EQ(install(" \t ").error().message(), "project name must not be empty");
    EXPECT_FALSE(fs::exists(settings));
    EXPECT_FALSE(fs::exists(script));
}

// Another program changes the settings between the setup's reading and its rename. The test holds
// the setup-tracking lock to stop the setup at that point, edits the file and then lets it finish.
TEST_F(HookInstall, ChangeMadeByAnotherProgramDuringTheMergeIsKept) {
    put(settings, R"({"first": 1})");
    // The container must exist before the lock is taken, since the lock file's path is derived
    // from it.
    ASSERT_TRUE(graph::container_prepare(env, container));
    auto lock = LockFile::acquire(graph::lock_file_path(container, "setup-tracking"), 1s);
    ASSERT_TRUE(lock);
    // Filled by the setup thread and read only after join, so it needs no lock of its own.
    std::optional<std::expected<std::string, TrackingSetupError>> answer;
    std::thread setup([&] { answer = install(); });
    // Wait until the merged file is prepared beside the target, then edit the
    // target as another program would before the rename.
    bool prepared = false;
    // Polls for at most 500 times 10 ms, about five seconds, so a setup that never prepares its
    // file fails the test without hanging it.
    for (int i = 0; i < 500 && !prepared; ++i) {
        for (const auto& entry : fs::directory_iterator(settings.parent_path())) {
            if (entry.path().extension() == ".tmp") prepared = true;
        }
        if (!prepared) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(prepared);
    ASSERT_TRUE(write_file_atomic(settings, R"({"first": 1, "second": 2})"));
    // Released only after the edit is on disk; otherwise the setup could rename its older merge
    // first and the case would not be tested.
    lock->release();
    setup.join();
    ASSERT_TRUE(answer && *answer);
    auto value = settings_value();
    EXPECT_EQ(value["first"], 1);
    // The key "second" was not in the file the setup first read. Its presence together with the
    // five hooks shows that the merge was made again from the newer bytes.
    EXPECT_EQ(value["second"], 2);
    EXPECT_EQ(value["hooks"].size(), 5u);
    // The temporary file of the abandoned merge must be gone as well as that of the final one.
    for (const auto& entry : fs::directory_iterator(settings.parent_path())) {
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
    }
}

// A word is put in single quotes when it holds a character the shell would act on. A single quote
// inside closes the quoting, adds \' and opens it again, so o'hara becomes 'o'\''hara'. An empty
// word becomes '' so that it still counts as an argument. With a container in front, the script
// path is quoted even when it is plain.
TEST_F(HookInstall, CommandLinesQuoteWhatTheShellWouldSplit) {
    struct Case {
        fs::path script;
        std::optional<fs::path> container;
        std::string_view kind;
        std::string expected;
    };
    const Case cases[] = {
        {"/home/ana/.wesk/wesk-agent-hook.sh", std::nullopt, "start",
         "/home/ana/.wesk/wesk-agent-hook.sh --tool claude start"},
        {"/home/an a/.wesk/h.sh", std::nullopt, "end", "'/home/an a/.wesk/h.sh' --tool claude end"},
        {"/home/o'hara/h.sh", std::nullopt, "end", "'/home/o'\\''hara/h.sh' --tool claude end"},
        {"/h/h.sh", fs::path("/data/my box"), "activity",
         "BRUND_CONTAINER_DIR='/data/my box' '/h/h.sh' --tool claude activity"},
        {"/h/h.sh", std::nullopt, "", "/h/h.sh --tool claude ''"},
        {"/h/h.sh", std::nullopt, "a;b", "/h/h.sh --tool claude 'a;b'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hook_command_line(c.script, "claude", c.kind, c.container), c.expected);
    }
    // These characters need no quotes. A tilde does, because the shell would expand it to a home
    // folder.
    EXPECT_EQ(shell_word("%+,-./:=@_aZ9"), "%+,-./:=@_aZ9");
    EXPECT_EQ(shell_word("~x"), "'~x'");
}

// The hook runs later in a shell that may not have the variable set, so each of the commands has
// to carry the container itself.
TEST_F(HookInstall, NonDefaultContainerIsNamedInEveryCommand) {
    ASSERT_TRUE(install("Website", std::nullopt, false));
    auto value = settings_value();
    for (const auto& [event, entries] : value["hooks"].items()) {
        // The setup started without settings, so the first entry of each event is its own.
        auto line = entries[0]["hooks"][0]["command"].get<std::string>();
        EXPECT_TRUE(
            line.starts_with("BRUND_CONTAINER_DIR='" + container.string() + "' '" + script.string() + "' "))
            << event << ": " << line;
    }
}

// One command naming the script makes the whole entry the setup's own, even beside a foreign
// command such as lint. The name counts only as a string command of an object in a hooks array;
// anywhere else the entry is foreign and must be kept.
TEST(HookEntries, OnlyEntriesRunningTheHookScriptAreOwn) {
    struct Case {
        const char* entry;
        bool foreign;
    };
    const Case cases[] = {
        {R"({"hooks": [{"command": "/x/wesk-agent-hook.sh --tool claude start"}]})", false},
        {R"({"hooks": [{"command": "lint"}, {"command": "sh wesk-agent-hook.sh"}]})", false},
        {R"({"hooks": [{"command": "lint"}]})", true},
        {R"({"hooks": []})", true},
        {R"({"hooks": {"command": "wesk-agent-hook.sh"}})", true},
        {R"({"hooks": [{"command": 5}, "wesk-agent-hook.sh"]})", true},
        {R"("wesk-agent-hook.sh")", true},
        {R"({})", true},
    };
    for (const auto& c : cases) EXPECT_EQ(hook_entry_is_foreign(Value::parse(c.entry)), c.foreign) << c.entry;
}

// ---- the hook script itself, run by the system's shell -----------------------------

struct ScriptRun {
    // Stays -1 when the program could not be started or gave no exit status.
    int status = -1;
    std::string out;
};

// Puts the built-in script into a temporary folder and runs it there, so these tests do not depend
// on the installer.
struct HookScript : ::testing::Test {
    TempDir dir;
    fs::path script = dir / "wesk-agent-hook.sh";
    fs::path container = dir / "container";
    fs::path logs = container / "ai-sessions";

    void SetUp() override { put(script, assets::hook_script); }

    // Runs the script once and waits for it. Input and output go through files, so a large payload
    // or output cannot block the way a full pipe would. Without a working folder the script runs
    // in the temporary one.
    ScriptRun run(std::vector<std::string> arguments, std::string_view input, const fs::path& working = {}) {
        put(dir / "stdin", input);
        UniqueFd in(::open((dir / "stdin").c_str(), O_RDONLY | O_CLOEXEC));
        UniqueFd out(::open((dir / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        // The script is passed to sh as an argument, so it runs without its executable bit.
        arguments.insert(arguments.begin(), {"sh", script.string()});
        brund::test::ProgramOptions options;
        options.working_folder = working.empty() ? dir.path() : working;
        options.input = Stdio::from_fd(in.get());
        options.output = Stdio::from_fd(out.get());
        options.environment = {"PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8", "HOME=" + (dir / "home").string(),
                               "BRUND_CONTAINER_DIR=" + container.string()};
        auto child = brund::test::start_program(arguments, options);
        EXPECT_TRUE(child) << child.error().message();
        if (!child) return {};
        // The output file is read only after the wait, when the script has written all of it.
        auto status = child->wait();
        ScriptRun result;
        result.status = status ? status->value : -1;
        result.out = get(dir / "stdout");
        return result;
    }
    // Requires exactly one line ending in a line feed, so both a cut line and a second event in
    // the same log fail here.
    Value log_line(const std::string& name) {
        auto text = get(logs / name);
        EXPECT_TRUE(text.ends_with("\n")) << text;
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
        return json::parse(text.substr(0, text.find('\n'))).value_or(Value());
    }
};

TEST_F(HookScript, SelftestPasses) {
    auto result = run({"--selftest"}, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "selftest ok\n");
}

// The session runs in site/src while the marker lies in site, so the script has to look in the
// parent folders. Only the first line of the marker is the project name.
TEST_F(HookScript, StartEventLogsTheMarkedProjectAndTellsTheAgent) {
    put(dir / "site" / ".wesk", "Acme / Website\nsecond line\n");
    fs::create_directories(dir / "site" / "src");
    auto cwd = (dir / "site" / "src").string();
    auto result = run({"--tool", "claude", "start"},
                      R"({"session_id": "abc", "cwd": ")" + cwd + R"(", "transcript_path": "/t/x.jsonl"})");
    EXPECT_EQ(result.status, 0);
    // The note is compared byte for byte; the quotes around the name have to be escaped because it
    // stands inside a JSON string.
    EXPECT_EQ(result.out,
              R"({"hookSpecificOutput": {"hookEventName": "SessionStart", "additionalContext": "Wesk is )"
              R"(tracking this session on the project named \"Acme / Website\" (from the .wesk file of )"
              R"(this folder)."}})");
    auto line = log_line("claude-abc.jsonl");
    // The timestamp differs on each run, so it is taken from the line itself here and only its
    // length is checked below.
    EXPECT_EQ(line, (Value{{"tool", "claude"},
                           {"sessionId", "abc"},
                           {"cwd", cwd},
                           {"project", "Acme / Website"},
                           {"transcriptPath", "/t/x.jsonl"},
                           {"kind", "start"},
                           {"timestamp", line.value("timestamp", "")}}));
    auto text = get(logs / "claude-abc.jsonl");
    // Compared as text because comparing JSON values does not show the order of the keys.
    EXPECT_TRUE(text.starts_with(R"({"tool": "claude", "sessionId": "abc", "cwd": ")")) << text;
    EXPECT_EQ(line.value("timestamp", "").size(), 20u);
}

// The tools name the session and the folder by different keys, yet the log lines use the same
// ones. A payload without a session id or without valid JSON writes and prints nothing, but the
// status is still 0.
TEST_F(HookScript, PayloadsOfTheOtherToolsAndOddProjects) {
    fs::create_directories(dir / "plain");
    // The name has 13 characters and then 200 x's. The log keeps all 213, while the note drops the
    // quotes and angle brackets and cuts the rest to "Big Deal " and 70 x's, 79 characters in all.
    put(dir / "odd" / ".wesk", "\"Big\" <Deal> " + std::string(200, 'x') + "\n");
    struct Case {
        std::vector<std::string> arguments;
        std::string payload;
        std::string file;       // the log file written, empty for none
        std::string project;    // in the log line, empty for none
        std::string note_part;  // in standard output, empty for silence
    };
    // The second case puts the event before --tool, so the order of the arguments does not matter.
    // The id "a/b" becomes a_b in the file name, since a slash would name a subfolder. Only start
    // events print a note.
    const Case cases[] = {
        {{"--tool", "claude", "start"},
         R"({"session_id": "n1", "cwd": ")" + (dir / "plain").string() + "\"}",
         "claude-n1.jsonl",
         "",
         "No .wesk file names a Wesk project for this folder;"},
        {{"start", "--tool", "claude"},
         R"({"session_id": "n2", "cwd": ")" + (dir / "odd").string() + "\"}",
         "claude-n2.jsonl",
         "\"Big\" <Deal> " + std::string(200, 'x'),
         "project named \\\"Big Deal " + std::string(70, 'x') + "\\\""},
        {{"--tool", "claude", "activity"},
         R"({"session_id": "n3", "cwd": "/nowhere"})",
         "claude-n3.jsonl",
         "",
         ""},
        {{"--tool", "antigravity", "end"},
         R"({"conversationId": "a/b", "workspacePaths": ["/w1", "/w2"]})",
         "antigravity-a_b.jsonl",
         "",
         ""},
        {{"--tool", "copilot", "activity"},
         R"({"sessionId": "c1", "workingDirectory": "/cw"})",
         "copilot-c1.jsonl",
         "",
         ""},
        {{"--tool", "claude", "start"}, R"({"cwd": "/x"})", "", "", ""},
        {{"--tool", "claude", "start"}, "not json", "", "", ""},
    };
    for (const auto& c : cases) {
        // Logs of the previous case would hide a missing file or look like an unwanted one.
        fs::remove_all(logs);
        auto result = run(c.arguments, c.payload);
        EXPECT_EQ(result.status, 0) << c.payload;
        if (c.note_part.empty()) {
            EXPECT_EQ(result.out, "") << c.payload;
        } else {
            EXPECT_NE(result.out.find(c.note_part), std::string::npos) << result.out;
        }
        if (c.file.empty()) {
            // The script may have created the log folder before it gave up, so an empty folder is
            // accepted.
            EXPECT_FALSE(fs::exists(logs) && !fs::is_empty(logs)) << c.payload;
            continue;
        }
        auto line = log_line(c.file);
        if (c.file.starts_with("antigravity")) {
            // Of several workspace paths, the first is taken as the working folder.
            EXPECT_EQ(line["cwd"], "/w1");
        }
        if (c.file.starts_with("copilot")) {
            EXPECT_EQ(line["cwd"], "/cw");
        }
        if (c.project.empty()) {
            // Without a marker the key is left out, not written as an empty string.
            EXPECT_FALSE(line.contains("project")) << c.payload;
        } else {
            EXPECT_EQ(line.value("project", ""), c.project);
        }
    }
}

// The payload uses JSON escapes for an accented letter, the delete character and an emoji, and the
// log must hold the same escapes. The emoji U+1F600 lies above U+FFFF and needs the pair d83d
// de00; parsing the line must join the pair into one character again.
TEST_F(HookScript, LogLinesArePureAscii) {
    auto result =
        run({"--tool", "claude", "end"}, R"({"session_id": "a", "cwd": "/caf\u00e9\u007f\ud83d\ude00"})");
    EXPECT_EQ(result.status, 0);
    auto text = get(logs / "claude-a.jsonl");
    EXPECT_NE(text.find(R"("cwd": "/caf\u00e9\u007f\ud83d\ude00")"), std::string::npos) << text;
    EXPECT_EQ(log_line("claude-a.jsonl")["cwd"], "/caf\u00e9\u007f\U0001F600");
}

// When the payload names no cwd, the script uses the folder it was started in, both for the log
// line and for finding the marker.
TEST_F(HookScript, MissingWorkingFolderIsTheHooksOwn) {
    fs::create_directories(dir / "here");
    put(dir / "here" / ".wesk", "Here\n");
    auto result = run({"--tool", "claude", "activity"}, R"({"session_id": "w"})", dir / "here");
    EXPECT_EQ(result.status, 0);
    auto line = log_line("claude-w.jsonl");
    EXPECT_EQ(line["cwd"], (dir / "here").string());
    EXPECT_EQ(line["project"], "Here");
}

// The cases are a missing tool name, an unknown option, no tool, no arguments and no event. Status
// 1 matters because Claude Code takes status 2 from a hook as a request to block. The payload is
// valid, so it is the arguments alone that keep the log from being written.
TEST_F(HookScript, WrongArgumentsAreAUsageErrorNeverStatusTwo) {
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {"--tool"}, {"--tool", "claude", "start", "--verbose"}, {"start"}, {}, {"--tool", "claude"}}) {
        auto result = run(arguments, R"({"session_id": "u", "cwd": "/x"})");
        EXPECT_EQ(result.status, 1) << ::testing::PrintToString(arguments);
        EXPECT_FALSE(fs::exists(logs));
    }
}

}  // namespace
}  // namespace brund::mcp
