/*
 * Checks how command line programs are found and started, using real files and permissions in
 * temporary folders. The search tests build a home and a PATH folder, fill them with candidates
 * and see which one is chosen. The others cover the PATH handed to child processes, the reading of
 * Windows .cmd shims, and the private workspace folder. Env::for_test supplies HOME, PATH and
 * TMPDIR, so the variables of the machine running the tests are not relied on.
 */
#include "brund-ai/cli_programs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "brund-test/case_name.h"
#include "brund-test/temp_dir.h"

namespace {

using namespace brund::ai;
using brund::test::TempDir;
using brund::test::write_file;
namespace fs = std::filesystem;

// The default mode is 0755: anyone may read and run the file, but only its owner may change it.
void make_program(const fs::path& path, fs::perms perms = fs::perms::owner_all | fs::perms::group_read |
                                                          fs::perms::group_exec | fs::perms::others_read |
                                                          fs::perms::others_exec) {
    fs::create_directories(path.parent_path());
    write_file(path, "#!/bin/sh\n");
    // Set after writing, as the umask would otherwise take part in the final mode; fs::permissions
    // sets exactly what is given.
    fs::permissions(path, perms);
}

class CliProgramSearch : public testing::Test {
protected:
    // Without a path the variable is left out altogether, which is a different case from an empty
    // PATH.
    brund::Env env(std::optional<std::string> path) const {
        brund::Env::Variables variables{{"HOME", home_.string()}};
        if (path) variables["PATH"] = *path;
        return brund::Env::for_test(variables);
    }
    TempDir dir_;
    fs::path home_ = dir_ / "home";
    fs::path usr_ = dir_ / "usr-bin";
    // An unusual name, so that a program installed on the test machine is not found in its place.
    const std::string name_ = "norv-test-tool";
};

TEST_F(CliProgramSearch, ToolFoldersUnderHomeComeBeforePath) {
    make_program(home_ / ".local/bin" / name_);
    make_program(usr_ / name_);
    EXPECT_EQ(find_cli_program(env(usr_.string()), name_), home_ / ".local/bin" / name_);
    // Blanks around the name are trimmed. A name with nothing left after that finds nothing, as
    // the next two checks show.
    EXPECT_EQ(find_cli_program(env(usr_.string()), "  " + name_ + "\t"), home_ / ".local/bin" / name_);
    EXPECT_EQ(find_cli_program(env(usr_.string()), " "), std::nullopt);
    EXPECT_EQ(find_cli_program(env(usr_.string()), ""), std::nullopt);
}

// The folders are filled in search order, so every bad candidate is met before the good one in
// .volta/bin. If a single check were dropped, an earlier path would be returned and the test would
// fail.
TEST_F(CliProgramSearch, PassesOverWhatCannotBeRunOrMayBeChangedByOthers) {
    // Earlier folders, each with a candidate that must not be taken.
    make_program(home_ / ".local/bin" / name_, fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directories(home_ / ".claude/local" / name_);  // a folder
    fs::create_directories(home_ / ".npm-global/bin");
    fs::create_symlink(dir_ / "nowhere", home_ / ".npm-global/bin" / name_);  // dangling
    // Mode 0730: it can be run, but the group may write to it, and that alone rules it out.
    make_program(home_ / "bin" / name_,
                 fs::perms::owner_all | fs::perms::group_write | fs::perms::group_exec);
    make_program(home_ / ".bun/bin" / name_);
    // The program itself has mode 0755 here; it is the folder's mode that disqualifies it.
    fs::permissions(home_ / ".bun/bin", fs::perms::all);  // anyone may swap it
    // Has another name than the one searched for, so only the link can lead to it, not PATH.
    make_program(usr_ / "real");
    fs::create_directories(home_ / ".volta/bin");
    fs::create_symlink(usr_ / "real", home_ / ".volta/bin" / name_);  // a link to a program qualifies
    EXPECT_EQ(find_cli_program(env(usr_.string()), name_), home_ / ".volta/bin" / name_);
}

TEST_F(CliProgramSearch, ProgramOfAnotherUserIsNotRun) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
    make_program(usr_ / name_);
    ASSERT_EQ(::chown((usr_ / name_).c_str(), 65534, 65534), 0);
    EXPECT_EQ(find_cli_program(env(usr_.string()), name_), std::nullopt);
    // The file goes back to root before the folder is given away, so the second check can fail
    // only because of the folder's owner.
    ASSERT_EQ(::chown((usr_ / name_).c_str(), 0, 0), 0);
    ASSERT_EQ(::chown(usr_.c_str(), 65534, 65534), 0);
    EXPECT_EQ(find_cli_program(env(usr_.string()), name_), std::nullopt);
}

// A slash or a backslash makes the name a path. The full path is taken as given and still has to
// be a program, so a folder is refused; "sub/" plus the name is not looked up in PATH.
TEST_F(CliProgramSearch, NameWithASlashIsAPathAndIsNotSearched) {
    make_program(usr_ / name_);
    EXPECT_EQ(find_cli_program(env(usr_.string()), (usr_ / name_).string()), usr_ / name_);
    EXPECT_EQ(find_cli_program(env(usr_.string()), "sub/" + name_), std::nullopt);
    EXPECT_EQ(find_cli_program(env(usr_.string()), "x\\" + name_), std::nullopt);
    EXPECT_EQ(find_cli_program(env(usr_.string()), usr_.string()), std::nullopt);
}

TEST_F(CliProgramSearch, ChildPathPutsTheToolFoldersFirst) {
    const std::string system =
        "/usr/local/bin:/home/linuxbrew/.linuxbrew/bin:/opt/homebrew/bin:/snap/bin:/usr/bin:"
        "/bin:/usr/sbin:/sbin";
    const std::string tools = home_.string() + "/.local/bin:" + home_.string() +
                              "/.claude/local:" + home_.string() + "/.npm-global/bin:" + home_.string() +
                              "/bin:" + home_.string() + "/.bun/bin:" + home_.string() + "/.volta/bin:";
    // Without a PATH the list ends after the system folders, with no trailing colon, since an
    // empty entry would mean the current folder.
    EXPECT_EQ(cli_child_path(env(std::nullopt)), tools + system);
    EXPECT_EQ(cli_child_path(env("/x:/y")), tools + system + ":/x:/y");
    // A colon separates entries, so a HOME of "/a:b" cannot be written into the list. The whole
    // addition is then dropped, system folders included, and PATH stays as it was, or empty if
    // unset.
    EXPECT_EQ(cli_child_path(brund::Env::for_test({{"HOME", "/a:b"}, {"PATH", "/x"}})), "/x");
    EXPECT_EQ(cli_child_path(brund::Env::for_test({{"HOME", "/a:b"}})), "");
    // With no HOME the six tool folders fall away and the eight system folders remain.
    EXPECT_EQ(cli_search_folders(brund::Env::for_test()).size(), 8u);
}

struct ShimCase {
    const char* label;
    std::string text;
    std::optional<std::string> script;
};

// GoogleTest finds this by argument-dependent lookup and shows the label instead of the raw shim
// text.
void PrintTo(const ShimCase& c, std::ostream* os) {
    *os << c.label;
}

class ShimScript : public testing::TestWithParam<ShimCase> {};

TEST_P(ShimScript, NamesTheJavaScriptFile) {
    EXPECT_EQ(parse_cmd_shim_script(GetParam().text), GetParam().script);
}

// The script is what follows the marker and its backslash, where the marker may be %~dp0 or %dp0%,
// up to a .js, .cjs or .mjs ending. Case is ignored in the ending but kept in the result, as in
// "Run.MJS". A marker with no script on its line is passed over and the next one is tried.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShimScript,
    testing::Values(ShimCase{"npm shim", "@ECHO off\r\n\"%~dp0\\node_modules\\x\\cli.js\" %*\r\n",
                             "node_modules\\x\\cli.js"},
                    ShimCase{"first marker on a line end, later mjs", "%dp0%\\\r\n%dp0%\\lib\\Run.MJS \"x\"",
                             "lib\\Run.MJS"},
                    ShimCase{"only a non-script", "\"%~dp0\\tool.exe\" %*", std::nullopt},
                    ShimCase{"cjs to the end", "%~dp0\\a.cjs", "a.cjs"},
                    ShimCase{"no marker", "node cli.js", std::nullopt}),
    [](const auto& info) { return brund::test::case_name(info.index, info.param.label); });

TEST(CliCommandOfAShim, RunsTheScriptWithNodeBesideIt) {
    TempDir dir;
    write_file(dir / "TOOL.CMD", "@ECHO off\r\n\"%~dp0\\lib\\cli.js\" %*\r\n");
    const auto env = brund::Env::for_test();
    // While the script named in the shim does not exist, the shim itself stays the command.
    EXPECT_EQ(resolve_cli_command(env, dir / "TOOL.CMD"),
              (CliCommand{dir / "TOOL.CMD", {}}));  // no script yet
    fs::create_directories(dir / "lib");
    write_file(dir / "lib" / "cli.js", "");
    write_file(dir / "node.exe", "");
    // Now the shim is bypassed: node.exe from the same folder becomes the program and the script
    // its first argument. The backslash in "lib\cli.js" has to be turned into this platform's
    // separator for the file to be found.
    EXPECT_EQ(resolve_cli_command(env, dir / "TOOL.CMD"),
              (CliCommand{dir / "node.exe", {(dir / "lib" / "cli.js").string()}}));
    EXPECT_EQ(resolve_cli_command(env, dir / "lib" / "cli.js"), (CliCommand{dir / "lib" / "cli.js", {}}));
}

TEST(ClaudeWorkspace, IsAPrivateFolderOfThisUserAndSetOnce) {
    TempDir dir;
    const auto env = brund::Env::for_test({{"TMPDIR", dir.path().string()}});
    // The user id in the name keeps users who share a temporary folder apart.
    const fs::path shared = dir / ("brund-claude-workspace-" + std::to_string(::geteuid()));
    auto folder = claude_workspace_folder(env);
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder, shared);
    struct stat meta {};
    // lstat does not follow links, so it describes the entry itself and would show a link as a
    // link.
    ASSERT_EQ(::lstat(folder->c_str(), &meta), 0);
    EXPECT_EQ(meta.st_mode & 0777, 0700u);

    // A name anyone could have made first is not trusted.
    fs::remove(shared);
    // Puts a link where the folder is expected; although it leads to a real directory, another
    // folder has to be chosen.
    fs::create_symlink(dir.path(), shared);
    auto elsewhere = claude_workspace_folder(env);
    ASSERT_TRUE(elsewhere);
    EXPECT_NE(*elsewhere, shared);
    ASSERT_EQ(::lstat(elsewhere->c_str(), &meta), 0);
    EXPECT_TRUE(S_ISDIR(meta.st_mode));
    EXPECT_EQ(meta.st_mode & 0777, 0700u);

    // Kept last in the test: the setter takes no Env, and once set the folder overrides TMPDIR for
    // later calls, which would spoil the checks above. The first call wins, and the second neither
    // replaces it nor creates its folder.
    set_claude_workspace_folder(dir / "data" / "claude-workspace");
    set_claude_workspace_folder(dir / "other");
    EXPECT_EQ(claude_workspace_folder(env), dir / "data" / "claude-workspace");
    EXPECT_FALSE(fs::exists(dir / "other"));
}

}  // namespace
