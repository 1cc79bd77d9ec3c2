/*
 * Runs installing and removing the brund server entry against files in a fake home folder, for
 * clients with a JSON configuration and for Codex with its TOML one. The fixture puts a small
 * program in a dist folder; an install copies it into the container's runtime folder and writes
 * the path of that copy into the client's file. The tests then compare exact bytes, permission
 * bits, modification times, folder listings and log lines. Some tests call lower steps directly:
 * the stale-command check, the TOML quoting and the guarded file write.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include "brund-json/json.h"
#include "brund-mcp/mcp_setup.h"
#include "brund-test/log_capture.h"
#include "mcp_setup_fixture.h"

namespace brund::mcp {
namespace {

namespace fs = std::filesystem;
using brund::test::write_file;
using setup_fixture::content_of;
using setup_fixture::FakeHome;
using setup_fixture::file_mode;
using setup_fixture::file_mtime;
using Kind = McpSetupError::Kind;

struct McpEntries : ::testing::Test, FakeHome {
    // FakeHome is a base class, so its paths are ready before these members are initialised; the
    // environment in log, source and command are all built from them.
    brund::test::EnvLog log{variables()};
    fs::path source = dir / "dist/brund-mcp";
    // The path an install must write: the copy in the container, not the program in dist it was
    // copied from.
    std::string command = (container / "runtime/brund-mcp").string();

    // Makes the source program and nothing else. The home and container folders stay absent until
    // an install creates them, which NothingIsWrittenWhenSetUpCannotStart relies on.
    void SetUp() override {
        write_file(source, "brund-mcp program");
        ::chmod(source.c_str(), 0755);
    }
    // On success the value is the command path that was written, so tests can compare it with
    // command.
    std::expected<std::string, McpSetupError> install(AiClient client) {
        return mcp_install(log.env, client, source);
    }
    // True when an entry was taken out, false when there was none to take out; false is no error.
    std::expected<bool, McpSetupError> uninstall(AiClient client) { return mcp_uninstall(log.env, client); }
    fs::path config(AiClient client) { return ai_client_config_path(client, dirs()); }
    // The suffix is added to the whole path as text, so mcp.json gives mcp.json.brund-backup with
    // its own extension kept.
    fs::path backup(AiClient client) { return config(client).string() + ".brund-backup"; }
};

TEST_F(McpEntries, ANewClaudeCodeFile) {
    ASSERT_EQ(install(AiClient::ClaudeCode), command);
    const fs::path file = home / ".claude.json";
    // The text is compared whole: two-space indent, sorted keys and a final newline. Claude Code's
    // entry carries a type member, which the entries for Cursor and Claude Desktop do not have.
    EXPECT_EQ(content_of(file), "{\n  \"mcpServers\": {\n    \"brund\": {\n      \"command\": \"" + command +
                                    "\",\n      \"type\": \"stdio\"\n    }\n  }\n}\n");
    // A file that did not exist before is created readable by its owner alone; an existing one
    // keeps its own bits, as the next test shows.
    EXPECT_EQ(file_mode(file), 0600u);
    // There was no earlier text, so there is nothing to back up.
    EXPECT_FALSE(fs::exists(backup(AiClient::ClaudeCode)));
    EXPECT_EQ(content_of(container / "runtime/brund-mcp"), "brund-mcp program");
    EXPECT_EQ(log.count("MCP server registered for Claude Code"), 1);
    EXPECT_EQ(log.count("MCP runtime prepared result=Installed"), 1);
    // Also shows that no temporary file stays behind and that no other client got a configuration
    // in the home folder.
    EXPECT_EQ(brund::test::names_in(home), (std::vector<std::string>{".claude.json"}));
}

// The user's own members keep their values, numbers as written; the file
// keeps its permission bits; the previous text is kept beside it.
TEST_F(McpEntries, AnExistingFileKeepsTheUsersEntries) {
    const fs::path file = config(AiClient::Cursor);
    // The numbers are chosen to change if they went through a double: 1.50 would lose its zero,
    // 1e3 its exponent, and the 23-digit integer its last digits.
    const std::string mine =
        "{\"zeta\": [1.50, 1e3, 12345678901234567890123], \"mcpServers\": {\"x\": {\"command\": \"/opt/x\", "
        "\"args\": [\"-v\"], \"env\": {\"K\": \"v\\u00e9\"}}, \"norv\": {\"command\": \"/old\"}}, \"alpha\": "
        "true}";
    write_file(file, mine);
    ::chmod(file.c_str(), 0640);
    ASSERT_TRUE(install(AiClient::Cursor));
    // Members come out sorted, so alpha moves to the front, and the escaped é is written as the
    // character itself. The norv entry is gone: an install replaces it with the brund one, while x
    // stays.
    EXPECT_EQ(content_of(file), R"({
  "alpha": true,
  "mcpServers": {
    "brund": {
      "command": ")" + command + R"("
    },
    "x": {
      "args": [
        "-v"
      ],
      "command": "/opt/x",
      "env": {
        "K": "vé"
      }
    }
  },
  "zeta": [
    1.50,
    1e3,
    12345678901234567890123
  ]
}
)");
    EXPECT_EQ(file_mode(file), 0640u);
    // The backup holds the bytes from before the edit, with the user's own order and spacing, not
    // a reformatted copy.
    EXPECT_EQ(content_of(backup(AiClient::Cursor)), mine);
    EXPECT_EQ(brund::test::names_in(file.parent_path()),
              (std::vector<std::string>{"mcp.json", "mcp.json.brund-backup"}));
}

TEST_F(McpEntries, ASecondInstallChangesNothing) {
    const fs::path file = config(AiClient::VsCode);
    // VS Code keeps its entries under servers, where the other JSON clients here use mcpServers.
    write_file(file, R"({"servers": {"a": {"command": "/a"}}})");
    ASSERT_TRUE(install(AiClient::VsCode));
    const std::string first = content_of(file);
    // After the first install the backup holds the user's own text. If the second install backed
    // up again, the already edited file would take its place and that text would be lost.
    const std::string first_backup = content_of(backup(AiClient::VsCode));
    const auto times = std::pair(file_mtime(file), file_mtime(backup(AiClient::VsCode)));
    const auto runtime_time = file_mtime(container / "runtime/brund-mcp");

    ASSERT_TRUE(install(AiClient::VsCode));
    EXPECT_EQ(content_of(file), first);
    EXPECT_EQ(content_of(backup(AiClient::VsCode)), first_backup);
    // Equal content alone would not show a rewrite with the same bytes; the nanosecond times do.
    EXPECT_EQ(std::pair(file_mtime(file), file_mtime(backup(AiClient::VsCode))), times);
    EXPECT_EQ(file_mtime(container / "runtime/brund-mcp"), runtime_time);
    // The count is one although there were two installs: the first one logs Installed, the second
    // Unchanged.
    EXPECT_EQ(log.count("MCP runtime prepared result=Unchanged"), 1);
    EXPECT_NE(first.find("\"type\": \"stdio\""), std::string::npos);
}

TEST_F(McpEntries, JsonTheEditDoesNotUnderstandIsLeftAlone) {
    const fs::path file = config(AiClient::Windsurf);
    // Comments and trailing commas are not JSON, a root that is no object has no place for the
    // entry, and a repeated key, at the top or among the servers, would lose one of its values
    // when written back.
    for (std::string_view text : {"{\"mcpServers\": {}} // mine\n", "{\"mcpServers\": {},}", "[]", "\"text\"",
                                  "{\"a\": 1, \"a\": 2}", "{\"mcpServers\": {\"x\": 1, \"x\": 2}}"}) {
        write_file(file, text);
        auto installed = install(AiClient::Windsurf);
        ASSERT_FALSE(installed) << text;
        EXPECT_EQ(installed.error().kind, Kind::ConfigMalformed);
        EXPECT_EQ(installed.error().message(), "Its config file is malformed \u2014 norv left it untouched.");
        // Removing goes through the same refusal as installing; it does not answer false as if the
        // entry were absent.
        auto removed = uninstall(AiClient::Windsurf);
        ASSERT_FALSE(removed) << text;
        EXPECT_EQ(removed.error().kind, Kind::ConfigMalformed);
        EXPECT_EQ(content_of(file), text);
        EXPECT_FALSE(fs::exists(backup(AiClient::Windsurf)));
    }
    // Not UTF-8, or not a file: the system's error, nothing written.
    write_file(file, "{\"a\": \"\xff\"}");
    // The byte 0xFF cannot occur in UTF-8, so reading the text fails before any JSON is looked at,
    // and the kind is Io instead of ConfigMalformed.
    auto installed = install(AiClient::Windsurf);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().kind, Kind::Io);
    // The file has to go first, since a folder cannot be created under a name that a file holds.
    fs::remove(file);
    fs::create_directories(file);
    installed = install(AiClient::Windsurf);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().kind, Kind::Io);
}

TEST_F(McpEntries, OddButValidJson) {
    const fs::path file = config(AiClient::ClaudeDesktop);
    // A file with nothing but white space counts as an empty configuration, not a malformed one,
    // yet its three bytes are still backed up.
    write_file(file, " \n\t");
    ASSERT_TRUE(install(AiClient::ClaudeDesktop));
    EXPECT_EQ(content_of(backup(AiClient::ClaudeDesktop)), " \n\t");
    EXPECT_EQ(content_of(file), "{\n  \"mcpServers\": {\n    \"brund\": {\n      \"command\": \"" + command +
                                    "\"\n    }\n  }\n}\n");

    // A servers member of the wrong type is replaced by an object with the new entry, while its
    // neighbour keep is untouched.
    write_file(file, R"({"mcpServers": [], "keep": {}})");
    ASSERT_TRUE(install(AiClient::ClaudeDesktop));
    auto value = json::parse(content_of(file));
    ASSERT_TRUE(value);
    EXPECT_EQ(
        *value,
        json::parse(R"({"mcpServers": {"brund": {"command": ")" + command + R"("}}, "keep": {}})").value());
}

TEST_F(McpEntries, UninstallRemovesOnlyTheEntry) {
    // With no file there is nothing to remove, and asking must not create one.
    EXPECT_EQ(uninstall(AiClient::Cursor), false);
    EXPECT_FALSE(fs::exists(config(AiClient::Cursor)));

    const fs::path file = config(AiClient::Cursor);
    write_file(file, R"({"mcpServers": {"x": {}}})");
    EXPECT_EQ(uninstall(AiClient::Cursor), false);
    // An uninstall that changes nothing leaves no backup either.
    EXPECT_FALSE(fs::exists(backup(AiClient::Cursor)));

    // Puts the program copy into the runtime folder, which the last check of this test needs.
    ASSERT_TRUE(install(AiClient::Cursor));
    // Uninstall takes out brund and leaves norv in place, unlike install, which drops both before
    // it writes its entry.
    write_file(file, R"({"mcpServers": {"brund": {"command": "/c"}, "norv": {}}, "z": 1})");
    EXPECT_EQ(uninstall(AiClient::Cursor), true);
    EXPECT_EQ(content_of(file), "{\n  \"mcpServers\": {\n    \"norv\": {}\n  },\n  \"z\": 1\n}\n");
    EXPECT_EQ(uninstall(AiClient::Cursor), false);
    write_file(file, R"({"mcpServers": {"brund": {}}})");
    EXPECT_EQ(uninstall(AiClient::Cursor), true);
    // The servers object stays, empty, after its last entry is gone.
    EXPECT_EQ(content_of(file), "{\n  \"mcpServers\": {}\n}\n");
    // The copied program outlives the entry; entries of other clients may still start it.
    EXPECT_TRUE(fs::exists(container / "runtime/brund-mcp"));
}

TEST_F(McpEntries, CodexLinesAreEditedInPlace) {
    const fs::path file = config(AiClient::Codex);
    // Each part is a trap for a line editor: CRLF endings, a table header inside a multi-line
    // string, a sub-table of the entry, a name that merely begins with brund, an array whose lines
    // start with a bracket, and several blank lines at the end.
    const std::string mine =
        "# my settings\r\n"
        "model = \"o3\"   # fast\r\n"
        "notes = \"\"\"\n"
        "[mcp_servers.brund]\n"
        "\"\"\"\n"
        "\n"
        "[mcp_servers.brund]\n"
        "command = \"/old/brund-mcp\"\n"
        "[mcp_servers.brund.env]\n"
        "A = \"1\"\n"
        "[mcp_servers.brundx]\n"
        "command = 'x'\n"
        "[mcp_servers.norv]\n"
        "command = \"/n\"\n"
        "[profiles.a]\n"
        "matrix = [\n"
        "  [1, 2],\n"
        "]\n"
        "\n\n  \n";
    write_file(file, mine);
    ASSERT_TRUE(install(AiClient::Codex));
    // The old brund table, its env sub-table and the norv table are cut out; the header inside the
    // string and brundx survive. The trailing blank lines shrink to one, and the new table goes at
    // the end, with the untouched lines keeping their CRLF or LF.
    EXPECT_EQ(content_of(file),
              "# my settings\r\n"
              "model = \"o3\"   # fast\r\n"
              "notes = \"\"\"\n"
              "[mcp_servers.brund]\n"
              "\"\"\"\n"
              "\n"
              "[mcp_servers.brundx]\n"
              "command = 'x'\n"
              "[profiles.a]\n"
              "matrix = [\n"
              "  [1, 2],\n"
              "]\n"
              "\n"
              "[mcp_servers.brund]\n"
              "command = \"" +
                  command + "\"\n");
    EXPECT_EQ(content_of(backup(AiClient::Codex)), mine);
    // The reader has to skip the header inside the string as well, or it would find no command
    // there.
    EXPECT_EQ(mcp_entry_command(dirs(), "brund", AiClient::Codex), command);
    EXPECT_TRUE(mcp_entry_present(dirs(), "brund", AiClient::Codex));

    const std::string once = content_of(file);
    const auto time = file_mtime(file);
    ASSERT_TRUE(install(AiClient::Codex));
    EXPECT_EQ(content_of(file), once);
    EXPECT_EQ(file_mtime(file), time);

    // When the entry was the whole file, an empty file is left and not deleted; content_of would
    // give "<missing>" for a deleted one.
    write_file(file, "[mcp_servers.brund]\ncommand = \"/x\"\n\n");
    EXPECT_EQ(uninstall(AiClient::Codex), true);
    EXPECT_EQ(content_of(file), "");
    EXPECT_EQ(uninstall(AiClient::Codex), false);

    fs::remove(file);
    ASSERT_TRUE(install(AiClient::Codex));
    // No blank line goes before the table when nothing precedes it.
    EXPECT_EQ(content_of(file), "[mcp_servers.brund]\ncommand = \"" + command + "\"\n");
    EXPECT_EQ(file_mode(file), 0600u);
}

// Writing a second [mcp_servers.brund] beside one spelled another way would
// make the whole file invalid for Codex; so would editing lines it cannot
// follow.
TEST_F(McpEntries, CodexTheEditDoesNotUnderstandIsLeftAlone) {
    const fs::path file = config(AiClient::Codex);
    // The first four spell the entry in ways other than the plain header. An inline mcp_servers
    // table cannot be extended by a later header, and an array of tables is not a table of
    // servers. The rest are strings that do not close and lines that are not TOML.
    for (std::string_view text : {
             "[mcp_servers.\"brund\"]\ncommand = \"/x\"\n",
             "[ mcp_servers.brund ]\ncommand = \"/x\"\n",
             "mcp_servers.brund.command = \"/x\"\n",
             "[mcp_servers]\nbrund = { command = \"/x\" }\n",
             "mcp_servers = { other = { command = \"/o\" } }\n",
             "[[mcp_servers]]\nname = \"x\"\n",
             "model = \"unclosed\n",
             "notes = '''\nnever closed\n",
             "just words\n",
             "[table\n",
         }) {
        write_file(file, text);
        auto installed = install(AiClient::Codex);
        ASSERT_FALSE(installed) << text;
        EXPECT_EQ(installed.error().kind, Kind::ConfigMalformed) << text;
        EXPECT_EQ(content_of(file), text);
        EXPECT_FALSE(fs::exists(backup(AiClient::Codex)));
    }
    // The servers table itself, and other servers in any spelling, are fine.
    write_file(file, "[mcp_servers]\nother.command = \"/o\"\n[mcp_servers.\"x y\"]\ncommand = \"/x\"\n");
    ASSERT_TRUE(install(AiClient::Codex));
    // TOML lets a sub-table follow its parent's header, so the new table can simply be appended
    // after a blank line.
    EXPECT_EQ(content_of(file),
              "[mcp_servers]\nother.command = \"/o\"\n[mcp_servers.\"x y\"]\ncommand = \"/x\"\n\n"
              "[mcp_servers.brund]\ncommand = \"" +
                  command + "\"\n");
}

TEST_F(McpEntries, CodexCommandValues) {
    struct Case {
        std::string_view line;
        std::optional<std::string> command;
    } cases[] = {
        {"command = \"/a/b\"", "/a/b"},
        {"command=\"C:\\\\x\\\"y\\tz\"", "C:\\x\"y\tz"},
        {"command = \"caf\\u00e9\\q\"", "caf\xC3\xA9q"},
        {"command = \"bad\\u00zz\"", "bad00zz"},
        {"command = '/lit\\eral' # note", "/lit\\eral"},
        {"command = /bare ", "/bare"},
        {"commander = \"/no\"", std::nullopt},
    };
    const fs::path file = config(AiClient::Codex);
    for (const auto& c : cases) {
        // The table after it has a command too, so the commander case also shows that the search
        // stops at the next header.
        write_file(file, "[mcp_servers.brund]\r\nargs = []\r\n" + std::string(c.line) +
                             "\r\n[other]\ncommand = \"/o\"\n");
        EXPECT_EQ(mcp_entry_command(dirs(), "brund", AiClient::Codex), c.command) << c.line;
    }
    // A command in the env sub-table does not belong to the entry itself.
    write_file(file, "[mcp_servers.brund.env]\ncommand = \"/e\"\n");
    EXPECT_EQ(mcp_entry_command(dirs(), "brund", AiClient::Codex), std::nullopt);
}

TEST_F(McpEntries, TomlStringsCodexCanRead) {
    EXPECT_EQ(toml_string_quote("/a b/\"q\"\\c\t\n\r"), R"("/a b/\"q\"\\c\t\n\r")");
    // Control characters TOML does not allow as they are.
    EXPECT_EQ(toml_string_quote(std::string("x\x01y\x7f") + "\xC3\xA9"), "\"x\\u0001y\\u007F\xC3\xA9\"");
}

// Installing for one client also repairs the others: Cursor's command in a mount folder and
// Codex's, which names the source program, are both moved to the runtime copy.
TEST_F(McpEntries, StaleEntriesOfOtherClientsMoveToTheRuntime) {
    write_file(config(AiClient::Cursor),
               R"({"mcpServers": {"brund": {"command": "/tmp/.mount_AbCdEf/usr/bin/brund-mcp"}}})");
    write_file(config(AiClient::Windsurf),
               R"({"mcpServers": {"brund": {"command": "/usr/local/bin/brund-mcp"}}})");
    // Not the path an install would write, but inside the runtime folder, so the file must stay as
    // it is to the byte.
    const std::string inside = R"({"mcpServers": {"brund": {"command": ")" +
                               (container / "runtime/old/brund-mcp").string() + R"("}}})";
    write_file(config(AiClient::ClaudeDesktop), inside);
    write_file(config(AiClient::Codex), "[mcp_servers.brund]\ncommand = \"" + source.string() + "\"\n");
    ASSERT_TRUE(install(AiClient::ClaudeCode));
    EXPECT_EQ(mcp_entry_command(dirs(), "brund", AiClient::Cursor), command);
    EXPECT_EQ(mcp_entry_command(dirs(), "brund", AiClient::Codex), command);
    EXPECT_EQ(mcp_entry_command(dirs(), "brund", AiClient::Windsurf), "/usr/local/bin/brund-mcp");
    EXPECT_EQ(content_of(config(AiClient::ClaudeDesktop)), inside);
    EXPECT_EQ(mcp_entry_command(dirs(), "brund", AiClient::ClaudeCode), command);
}

// Being inside the runtime folder wins over the name: norv-mcp there is fine, while
// /usr/bin/NORV-MCP is stale whatever its case. Doubled slashes are evened out before paths are
// compared, and runtime2 does not count as inside runtime. A brund-mcp in an unrelated folder is
// left to its owner.
TEST(McpStaleCommand, WhichCommandsAreOurs) {
    const std::optional<fs::path> source = fs::path("/opt/norv/brund-mcp");
    const std::optional<fs::path> runtime = fs::path("/h/.local/share/brund/runtime");
    struct Case {
        std::string_view command;
        bool stale;
    } cases[] = {
        {"/h/.local/share/brund/runtime/brund-mcp", false},
        {"/h/.local/share/brund//runtime/x/norv-mcp", false},
        {"/h/.local/share/brund/runtime2/brund-mcp", false},
        {"/Applications/norv.app/Contents/Resources/brund-mcp", true},
        {"/Applications/sorle.app/Contents/Resources/brund-mcp", true},
        {"/Applications/Any.app/Contents/MacOS/brund-mcp", true},
        {"/opt/norv/brund-mcp", true},
        {"/opt//norv/brund-mcp", true},
        {"/usr/bin/NORV-MCP", true},
        {"C:\\norv\\norv-mcp.exe", true},
        {"/tmp/.mount_xY/usr/bin/brund-mcp", true},
        {"/usr/local/bin/brund-mcp", false},
        {"brund-mcp", false},
        {"/usr/bin/other-mcp", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mcp_command_is_stale(c.command, source, runtime), c.stale) << c.command;
    // The same command was stale above just because it equals the source path; with no source
    // known it is not.
    EXPECT_FALSE(mcp_command_is_stale("/opt/norv/brund-mcp", std::nullopt, runtime));
}

TEST_F(McpEntries, ABackupThatCannotBeWrittenDoesNotStopTheEdit) {
    const fs::path file = config(AiClient::Cursor);
    write_file(file, R"({"mcpServers": {}})");
    // A folder with something in it stands where the backup should go, so no file can take that
    // name.
    fs::create_directories(backup(AiClient::Cursor).string() + "/blocker");
    ASSERT_TRUE(install(AiClient::Cursor));
    EXPECT_EQ(mcp_entry_command(dirs(), "brund", AiClient::Cursor), command);
    // The failure is logged and the edit goes on; the user's install does not depend on the
    // backup.
    EXPECT_EQ(log.count("MCP config backup not written: "), 1);
    EXPECT_EQ(brund::test::names_in(file.parent_path()),
              (std::vector<std::string>{"mcp.json", "mcp.json.brund-backup"}));
}

// A change made after the file was read is not overwritten.
TEST_F(McpEntries, AFileChangedSinceItWasReadIsNotReplaced) {
    const fs::path file = dir / "conf/mcp.json";
    write_file(file, "theirs");
    struct Case {
        // What the caller read earlier, or nullopt when it found no file. Both cases disagree with
        // the file, which now holds theirs.
        std::optional<std::string> previous;
    } cases[] = {{"mine"}, {std::nullopt}};
    for (const auto& c : cases) {
        auto written = config_write_atomic(log.env, file, c.previous, "new");
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().kind, Kind::Io);
        // EAGAIN marks a conflict that a fresh read and another try can resolve.
        EXPECT_EQ(written.error().io.code, EAGAIN);
        EXPECT_EQ(content_of(file), "theirs");
    }
    fs::remove(file);
    // A file that has since been deleted is a change too, and it is not brought back. The listing
    // below shows that a refused write may still leave a backup.
    EXPECT_FALSE(config_write_atomic(log.env, file, std::string("theirs"), "new"));
    EXPECT_EQ(brund::test::names_in(file.parent_path()), (std::vector<std::string>{"mcp.json.brund-backup"}));

    ASSERT_TRUE(config_write_atomic(log.env, file, std::nullopt, "new"));
    EXPECT_EQ(content_of(file), "new");
}

TEST_F(McpEntries, ALinkedConfigurationStaysALink) {
    const fs::path kept = dir / "dotfiles/cursor-mcp.json";
    write_file(kept, R"({"mcpServers": {"x": {}}})");
    fs::create_directories(config(AiClient::Cursor).parent_path());
    fs::create_symlink(kept, config(AiClient::Cursor));
    // Replacing the file by name would put a plain file where the link was and leave the dotfile
    // stale, so the write has to go to the link's target.
    ASSERT_TRUE(install(AiClient::Cursor));
    EXPECT_TRUE(fs::is_symlink(config(AiClient::Cursor)));
    EXPECT_EQ(mcp_entry_command(dirs(), "brund", AiClient::Cursor), command);
    // The backup lies beside the target, not beside the link.
    EXPECT_EQ(content_of(dir / "dotfiles/cursor-mcp.json.brund-backup"), R"({"mcpServers": {"x": {}}})");
}

TEST_F(McpEntries, NothingIsWrittenWhenSetUpCannotStart) {
    fs::remove(source);
    auto installed = install(AiClient::Cursor);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().kind, Kind::NotBundled);
    EXPECT_FALSE(fs::exists(home));

    // With the program back in place, the empty environment is the single thing left to fail on.
    write_file(source, "brund-mcp program");
    auto no_container = mcp_install(Env::for_test({}), AiClient::Cursor, source);
    ASSERT_FALSE(no_container);
    EXPECT_EQ(no_container.error().kind, Kind::ContainerUnavailable);
    EXPECT_EQ(no_container.error().message(), "brund container unavailable");
    EXPECT_FALSE(fs::exists(container));
    EXPECT_EQ(McpSetupError::of(Kind::HomeUnavailable).message(), "home directory unavailable");
}

}  // namespace
}  // namespace brund::mcp
