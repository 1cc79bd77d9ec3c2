/*
 * Tests where each AI client's configuration file is looked for, whether the client seems to be
 * present, and whether its file already holds a given server entry. The cases run in a fake home
 * folder, with environment variables handed in and not taken from the process. Available and
 * installed are separate answers: a file, folder or program can make a client available, while
 * installed needs an entry that can be read.
 */
#include "brund-mcp/ai_clients.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "brund-json/json.h"
#include "mcp_setup_fixture.h"

namespace brund::mcp {
namespace {

namespace fs = std::filesystem;
using brund::test::write_file;
using setup_fixture::FakeHome;

struct AiClientDetection : ::testing::Test, FakeHome {};

TEST_F(AiClientDetection, FoldersComeFromTheEnvironment) {
    auto plain = dirs();
    EXPECT_EQ(plain.config_dir, home / ".config");
    EXPECT_FALSE(plain.codex_home);
    EXPECT_FALSE(plain.claude_config_dir);

    // A relative or empty XDG_CONFIG_HOME and an empty CLAUDE_CONFIG_DIR count as unset.
    for (std::string xdg : {"relative/config", ""}) {
        auto d = dirs({{"XDG_CONFIG_HOME", xdg}, {"CLAUDE_CONFIG_DIR", ""}});
        EXPECT_EQ(ai_client_config_path(AiClient::VsCode, d), home / ".config/Code/User/mcp.json") << xdg;
        EXPECT_EQ(ai_client_config_path(AiClient::ClaudeCode, d), home / ".claude.json");
    }

    // With all three variables set, Claude Desktop and VS Code follow XDG_CONFIG_HOME, while
    // Cursor and Windsurf stay in the home folder.
    auto moved = dirs({{"XDG_CONFIG_HOME", (dir / "xdg").string()},
                       {"CODEX_HOME", (dir / "codex").string()},
                       {"CLAUDE_CONFIG_DIR", (dir / "claude").string()}});
    struct Case {
        AiClient client;
        fs::path path;
    } cases[] = {
        {AiClient::ClaudeDesktop, dir / "xdg/Claude/claude_desktop_config.json"},
        {AiClient::ClaudeCode, dir / "claude/.claude.json"},
        {AiClient::Cursor, home / ".cursor/mcp.json"},
        {AiClient::Codex, dir / "codex/config.toml"},
        {AiClient::VsCode, dir / "xdg/Code/User/mcp.json"},
        {AiClient::Windsurf, home / ".codeium/windsurf/mcp_config.json"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ai_client_config_path(c.client, moved), c.path) << ai_client_name(c.client);

    // The presence folder of Claude Code stays in home; Codex's follows CODEX_HOME.
    fs::create_directories(home / ".claude");
    fs::create_directories(dir / "codex");
    EXPECT_TRUE(ai_client_available(AiClient::ClaudeCode, moved));
    EXPECT_TRUE(ai_client_available(AiClient::Codex, moved));
    // Same files on disk, but plain has no CODEX_HOME, so the codex folder made above does not
    // count for it.
    EXPECT_FALSE(ai_client_available(AiClient::Codex, plain));
}

TEST_F(AiClientDetection, AvailabilityFromFileFolderOrProgram) {
    auto d = dirs();
    for (AiClient client : all_ai_clients)
        EXPECT_FALSE(ai_client_available(client, d)) << ai_client_name(client);

    // A configuration path that is a folder: available, never installed.
    fs::create_directories(home / ".cursor/mcp.json");
    EXPECT_TRUE(ai_client_available(AiClient::Cursor, d));
    // The path exists, which is enough to be available, but a folder has no content to find an
    // entry in.
    EXPECT_FALSE(mcp_entry_present(d, "brund", AiClient::Cursor));

    fs::create_directories(dir / "bin");
    write_file(dir / "bin/claude", "#!/bin/sh\n");
    ::chmod((dir / "bin/claude").c_str(), 0644);
    // The program is found by name but has no execute bit, so it does not count.
    EXPECT_FALSE(ai_client_available(AiClient::ClaudeCode, d));

    write_file(dir / "real/windsurf-bin", "#!/bin/sh\n");
    ::chmod((dir / "real/windsurf-bin").c_str(), 0700);
    // The link's target lies outside the bin folder, so finding the client here shows that links
    // are followed.
    fs::create_symlink(dir / "real/windsurf-bin", dir / "bin/windsurf");
    EXPECT_TRUE(ai_client_available(AiClient::Windsurf, d));

    // Any program at all does not make Claude Desktop available.
    write_file(dir / "bin/claude-desktop", "");
    ::chmod((dir / "bin/claude-desktop").c_str(), 0755);
    EXPECT_FALSE(ai_client_available(AiClient::ClaudeDesktop, d));
    // The configuration folder alone is enough; no file has to be in it.
    fs::create_directories(home / ".config/Claude");
    EXPECT_TRUE(ai_client_available(AiClient::ClaudeDesktop, d));
}

TEST_F(AiClientDetection, PathEntriesInOrder) {
    write_file(dir / "a/code", "");
    ::chmod((dir / "a/code").c_str(), 0600);
    // A folder named like the program normally has execute bits too, so this entry catches a check
    // that looks at the mode alone.
    fs::create_directories(dir / "b/code");
    write_file(dir / "c/code", "");
    ::chmod((dir / "c/code").c_str(), 0001);  // others' execute bit is enough
    auto with_path = [&](std::optional<std::string> path) {
        AiClientDirs d = dirs();
        d.path = std::move(path);
        return path_has_executable(d, "code");
    };
    // The unusable matches in a and b do not end the search; it goes on to c. Without c, the next
    // line finds nothing.
    EXPECT_TRUE(with_path((dir / "a").string() + ":" + (dir / "b").string() + ":" + (dir / "c").string()));
    EXPECT_FALSE(with_path((dir / "a").string() + ":" + (dir / "b").string()));
    EXPECT_FALSE(with_path(std::nullopt));

    // An empty entry is the working folder.
    struct WorkingFolder {
        // Initialized before the constructor body runs, so it holds the old folder. The destructor
        // goes back there, since the working folder belongs to the whole process and would affect
        // later tests.
        fs::path before = fs::current_path();
        explicit WorkingFolder(const fs::path& folder) { fs::current_path(folder); }
        ~WorkingFolder() { fs::current_path(before); }
    } in_c(dir / "c");
    // The trailing colon leaves an empty second entry. An empty PATH is likewise one empty entry,
    // unlike the unset one above, and a PATH without an empty entry does not search the working
    // folder.
    EXPECT_TRUE(with_path((dir / "a").string() + ":"));
    EXPECT_TRUE(with_path(""));
    EXPECT_FALSE(with_path((dir / "a").string()));
}

TEST_F(AiClientDetection, InstalledOnlyForAnEntryItUnderstands) {
    auto d = dirs();
    const fs::path cursor = home / ".cursor/mcp.json";
    // Only the key has to be there, so a null entry counts. It must sit in an mcpServers object at
    // the top level, and a file with a trailing comment, a trailing comma or invalid UTF-8 does
    // not parse and counts as not installed.
    struct Case {
        std::string_view text;
        bool installed;
    } json_cases[] = {
        {R"({"mcpServers":{"brund":null}})", true},
        {R"({"mcpServers":{"brund":{"command":"x"}},"other":1})", true},
        {R"({"mcpServers":{"norv":{}}})", false},
        {R"({"servers":{"brund":{}}})", false},
        {R"({"mcpServers":[{"brund":{}}]})", false},
        {R"([{"mcpServers":{"brund":{}}}])", false},
        {"{\"mcpServers\":{\"brund\":{}}} // mine", false},
        {R"({"mcpServers":{"brund":{},}})", false},
        {"\xff{}", false},
    };
    for (const auto& c : json_cases) {
        write_file(cursor, c.text);
        EXPECT_EQ(mcp_entry_present(d, "brund", AiClient::Cursor), c.installed) << c.text;
        // Holds for the unreadable texts too: the file's existence is what makes the client
        // available.
        EXPECT_TRUE(ai_client_available(AiClient::Cursor, d));
    }
    // VS Code keeps its entries under "servers", the key that did not count for Cursor above.
    write_file(home / ".config/Code/User/mcp.json", R"({"servers":{"brund":{"type":"stdio"}}})");
    EXPECT_TRUE(mcp_entry_present(d, "brund", AiClient::VsCode));

    const fs::path codex = home / ".codex/config.toml";
    // The table header must be there in its plain form. Blanks around it and a carriage return do
    // no harm, but a subtable such as brund.env, a quoted name or a longer name does not count.
    struct TomlCase {
        std::string_view text;
        bool installed;
    } toml_cases[] = {
        {"[mcp_servers.brund.env]\nA = \"1\"\n", false},
        {"model = \"x\"\n  [mcp_servers.brund]  \r\n\n\n", true},
        {"[mcp_servers.\"brund\"]\ncommand = \"x\"\n", false},
        {"[mcp_servers.brundx]\n", false},
    };
    for (const auto& c : toml_cases) {
        write_file(codex, c.text);
        EXPECT_EQ(mcp_entry_present(d, "brund", AiClient::Codex), c.installed) << c.text;
    }
}

TEST_F(AiClientDetection, StatusListInClientOrder) {
    write_file(home / ".cursor/mcp.json", R"({"mcpServers":{"brund":{"command":"/x"}}})");
    auto statuses = ai_clients_detect(Env::for_test(variables()));
    // Stops the test on a wrong size, because the lines below index into the list.
    ASSERT_EQ(statuses.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(statuses[i].client, all_ai_clients[i]);
    EXPECT_TRUE(statuses[2].installed);
    EXPECT_TRUE(statuses[2].available);
    EXPECT_FALSE(statuses[3].available);
    EXPECT_EQ(statuses[1].config_path, (home / ".claude.json").string());

    auto listed = json::parse(ai_client_statuses_json(statuses));
    ASSERT_TRUE(listed);
    EXPECT_EQ((*listed)[2], json::parse(R"({"client":"cursor","displayName":"Cursor","installed":true,)"
                                        R"("available":true,"configPath":")" +
                                        (home / ".cursor/mcp.json").string() + "\"}")
                                .value());
    EXPECT_EQ((*listed)[4]["displayName"], "VS Code");

    // A home path that is not UTF-8 is shown with U+FFFD.
    auto odd = ai_clients_detect(Env::for_test({{"HOME", "/tmp/h\xff"}}));
    ASSERT_EQ(odd.size(), 6u);
    // The one bad byte becomes the three bytes of U+FFFD, and the rest of the path is kept.
    EXPECT_EQ(odd[2].config_path, "/tmp/h\xEF\xBF\xBD/.cursor/mcp.json");
}

}  // namespace
}  // namespace brund::mcp
