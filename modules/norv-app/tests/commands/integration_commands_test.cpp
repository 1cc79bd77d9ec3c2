// The integration commands over a home, configuration and suite folder of
// the test's own: the AI clients' files are the test's, never the user's.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "../meeting_rows.h"
#include "brund-test/temp_dir.h"
#include "dispatch_fixture.h"

namespace norv {
namespace {

namespace fs = std::filesystem;
using test::error_of;
using test::json;

// Runs the MCP client commands, the suite status and the calendar request through the dispatcher
// and compares the answers with the files on disk. Folders supplies the paths, options_for puts
// them into an environment, and the Integration fixture builds its state from that. One Folders
// object serves all Integration tests of a process, so a test that writes a client's file deletes
// it again at its end. Derived fixtures change one variable or the run variant, while SuiteFolder
// stands apart with a suite folder of its own.
constexpr const char* refusal =
    "Not available in this test build: it never changes external services, other apps or AI-client settings.";

// dir has to stay the first member: members are initialised in the order of their declaration, and
// the paths below are built from it.
struct Folders {
    brund::test::TempDir dir;
    fs::path home = dir.path() / "home";
    fs::path config = dir.path() / "config-home";
    fs::path container = dir.path() / "suite";
    fs::path program = dir.path() / "bin" / "brund-mcp";

    // The configuration folder is named but not created, so its content tells a test whether a
    // command wrote there. The program must exist and be executable to pass for an installed
    // server.
    Folders() {
        fs::create_directories(home);
        brund::test::write_file(program, "#!/bin/sh\n");
        fs::permissions(program, fs::perms::owner_all);
    }
    // PATH names a folder that is not created here, so a client program installed on the machine
    // running the tests is not found through it.
    brund::Env env(brund::Env::Variables extra = {}) const {
        brund::Env::Variables variables = {{"HOME", home.string()},
                                           {"XDG_CONFIG_HOME", config.string()},
                                           {"XDG_DATA_HOME", (dir.path() / "data-home").string()},
                                           {"BRUND_CONTAINER_DIR", container.string()},
                                           {"PATH", (dir.path() / "no-programs").string()}};
        // Applied after the defaults and by assignment, so an extra can replace a default as well
        // as add a variable.
        for (auto& [name, value] : extra) variables[name] = value;
        return brund::Env::for_test(std::move(variables));
    }
};

test::AppTestOptions options_for(const Folders& folders, brund::Env::Variables extra = {},
                                 RunVariant variant = RunVariant::Normal) {
    test::AppTestOptions options;
    options.env = folders.env(std::move(extra));
    options.run_variant = variant;
    return options;
}

class Integration : public test::Dispatch {
protected:
    // Static and made on first use, because the constructors need it for their base initialiser,
    // before the fixture itself exists. The object lives until the process ends.
    static Folders& folders() {
        static Folders* shared = new Folders;
        return *shared;
    }
    explicit Integration(brund::Env::Variables extra = {}, RunVariant variant = RunVariant::Normal)
        : Dispatch(options_for(folders(), std::move(extra), variant)) {
        // The lambda reads the member when it is called, not now, so a test can still take the
        // program away after construction.
        AppServicesHost host;
        host.mcp_server_program = [this] { return program; };
        services.services = std::make_shared<AppServices>(std::move(host));
    }
    std::optional<fs::path> program = folders().program;
};

TEST_F(Integration, StatusListsTheSixClientsWhereTheirFilesWouldBe) {
    const auto status = value_of("mcp_status");
    ASSERT_EQ(status.size(), 6u);
    const auto& f = folders();
    // The order is checked too, since other tests pick a client by its index: 1 is claudeCode, 2
    // is cursor and 4 is vscode.
    const std::pair<const char*, fs::path> expected[] = {
        {"claudeDesktop", f.config / "Claude" / "claude_desktop_config.json"},
        {"claudeCode", f.home / ".claude.json"},
        {"cursor", f.home / ".cursor" / "mcp.json"},
        {"codex", f.home / ".codex" / "config.toml"},
        {"vscode", f.config / "Code" / "User" / "mcp.json"},
        {"windsurf", f.home / ".codeium" / "windsurf" / "mcp_config.json"},
    };
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(status[i]["client"], expected[i].first);
        EXPECT_EQ(status[i]["configPath"], expected[i].second.string());
        // Both flags expect a home without client files; a folder left behind by another test
        // could turn them true.
        EXPECT_EQ(status[i]["installed"], false) << expected[i].first;
        EXPECT_EQ(status[i]["available"], false) << expected[i].first;
    }
    EXPECT_EQ(status[4]["displayName"], "VS Code");
}

class IntegrationWithClaudeFolder : public Integration {
protected:
    IntegrationWithClaudeFolder()
        : Integration({{"CLAUDE_CONFIG_DIR", (folders().dir.path() / "claude-dir").string()}}) {}
};

TEST_F(IntegrationWithClaudeFolder, ClaudeCodesFileFollowsItsFolderVariable) {
    // The folder in the variable does not exist, yet the path is answered: the status says where
    // the file would be.
    EXPECT_EQ(value_of("mcp_status")[1]["configPath"],
              (folders().dir.path() / "claude-dir" / ".claude.json").string());
}

class IntegrationWithEmptyClaudeFolder : public Integration {
protected:
    IntegrationWithEmptyClaudeFolder() : Integration({{"CLAUDE_CONFIG_DIR", ""}}) {}
};

TEST_F(IntegrationWithEmptyClaudeFolder, AnEmptyFolderVariableCountsAsUnset) {
    // Taken literally, the empty value would give the relative path .claude.json; the file in the
    // home is expected instead.
    EXPECT_EQ(value_of("mcp_status")[1]["configPath"], (folders().home / ".claude.json").string());
}

TEST_F(Integration, InstallWritesTheEntryAndUninstallRemovesItKeepingTheRest) {
    const fs::path file = folders().home / ".cursor" / "mcp.json";
    // A foreign server and an unrelated top-level key show whether the install merges into the
    // file or writes it anew.
    brund::test::write_file(file, R"({"mcpServers":{"other":{"command":"/usr/bin/other"}},"theme":"dark"})");
    EXPECT_EQ(value_of("install_mcp", json(R"({"client":"cursor"})")), nullptr);
    const auto written = brund::json::parse(brund::test::read_file(file)).value();
    EXPECT_TRUE(written["mcpServers"].contains("brund"));
    EXPECT_EQ(written["mcpServers"]["other"]["command"], "/usr/bin/other");
    EXPECT_EQ(written["theme"], "dark");
    const auto status = value_of("mcp_status");
    EXPECT_EQ(status[2]["installed"], true);
    EXPECT_EQ(status[2]["available"], true);

    // Only the brund entry goes: mcpServers itself stays, with the other server in it.
    EXPECT_EQ(value_of("uninstall_mcp", json(R"({"client":"cursor"})")), nullptr);
    const auto removed = brund::json::parse(brund::test::read_file(file)).value();
    EXPECT_FALSE(removed["mcpServers"].contains("brund"));
    EXPECT_EQ(removed["mcpServers"]["other"]["command"], "/usr/bin/other");
    EXPECT_EQ(value_of("mcp_status")[2]["installed"], false);
    // A client without a file: nothing to remove.
    EXPECT_EQ(value_of("uninstall_mcp", json(R"({"client":"windsurf"})")), nullptr);
    // An uninstall must not create the client's folder on its way to finding nothing.
    EXPECT_FALSE(fs::exists(folders().home / ".codeium"));
    // The home is shared with the other Integration tests, which expect no cursor folder.
    fs::remove_all(folders().home / ".cursor");
}

TEST_F(Integration, AMalformedFileIsLeftByteForByte) {
    const fs::path file = folders().config / "Code" / "User" / "mcp.json";
    // The doubled comma and the missing last brace make this invalid JSON. Comparing the raw text,
    // trailing newline included, would also show a file that was parsed leniently and written
    // back.
    const std::string broken = "{\"servers\": {\"a\": 1,,}\n";
    brund::test::write_file(file, broken);
    for (const char* command : {"install_mcp", "uninstall_mcp"}) {
        EXPECT_EQ(error_of(call(command, json(R"({"client":"vscode"})")).answer()),
                  "Its config file is malformed — norv left it untouched.")
            << command;
        EXPECT_EQ(brund::test::read_file(file), broken);
    }
    fs::remove_all(folders().config / "Code");
}

TEST_F(Integration, WithoutTheServerProgramNothingIsWritten) {
    program.reset();
    EXPECT_EQ(error_of(call("install_mcp", json(R"({"client":"vscode"})")).answer()),
              "The brund MCP server (brund-mcp) is missing from this installation. Reinstall norv.");
    // Holds only while no other test leaves this folder behind, which is why the malformed-file
    // test deletes it.
    EXPECT_FALSE(fs::exists(folders().config / "Code"));
    // The program is still missing here, yet the answer names the argument: an unknown client is
    // refused before the program is looked for.
    EXPECT_NE(error_of(call("install_mcp", json(R"({"client":"claude"})")).answer())
                  .find("invalid args `client` for command `install_mcp`"),
              std::string::npos);
}

class IntegrationInATestBuild : public Integration {
protected:
    // The same folders as in the other tests; the Ci variant alone makes the difference.
    IntegrationInATestBuild() : Integration({}, RunVariant::Ci) {}
};

TEST_F(IntegrationInATestBuild, TheAssistantsFilesAreNeitherReadNorWritten) {
    const std::pair<const char*, const char*> calls[] = {{"mcp_status", "{}"},
                                                         {"install_mcp", R"({"client":"codex"})"},
                                                         {"uninstall_mcp", R"({"client":"codex"})"}};
    for (const auto& [command, payload] : calls) {
        EXPECT_EQ(error_of(call(command, json(payload)).answer()), refusal) << command;
    }
    EXPECT_FALSE(fs::exists(folders().home / ".codex"));
    // The calendar request answers false here instead of the refusal the three client commands
    // give.
    EXPECT_EQ(value_of("request_calendar_access"), false);
}

TEST_F(Integration, WithoutASuiteFolderTheSuiteStatusIsUnknown) {
    const auto status = value_of("suite_status");
    // The suite folder is named in the environment but not created. The two flags are then null,
    // not the false that the SuiteFolder test expects once a folder is there.
    EXPECT_EQ(status, (brund::json::Value{
                          {"missingRecaps", 0}, {"sorleInstalled", nullptr}, {"weskInstalled", nullptr}}));
    EXPECT_EQ(value_of("request_calendar_access"), false);
}

class SuiteFolder : public test::Dispatch {
protected:
    SuiteFolder() : Dispatch(test::AppTestOptions{.with_suite_container = true}) {}
};

TEST_F(SuiteFolder, MeetingsWithoutARecapInTheSuiteFolderAreCounted) {
    const fs::path recaps = *app.state->suite_container / "recaps";
    test::store_meeting(app.state->db,
                        {.title = "with recap", .uuid = "aaaaaaaa-0000-4000-8000-000000000001"});
    test::store_meeting(app.state->db, {.title = "without", .uuid = "aaaaaaaa-0000-4000-8000-000000000002"});
    test::store_meeting(app.state->db, {.title = "no uuid"});
    test::store_meeting(app.state->db, {.title = "note", .kind = MeetingKind::Note});
    // A recap is matched by its file name, the meeting's uuid with .md behind it, so this file
    // takes the first meeting off the count.
    brund::test::write_file(recaps / "aaaaaaaa-0000-4000-8000-000000000001.md", "# recap");
    const auto status = value_of("suite_status");
    // Four rows and one recap file, yet the count is 2 and not 3: lacking a file is not by itself
    // enough for a row to be counted.
    EXPECT_EQ(status["missingRecaps"], 2);
    EXPECT_EQ(status["weskInstalled"], false);
    EXPECT_EQ(status["sorleInstalled"], false);
}

}  // namespace
}  // namespace norv
