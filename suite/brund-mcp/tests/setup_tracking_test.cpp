/*
 * Runs the setup_tracking tool call against a temporary directory tree and checks the reply text
 * together with what reached the disk. The fixture places HOME, the container and the project
 * folder in that tree, and its client callbacks record their use. Argument checks and folder rules
 * come first, then consent through a question or the client's workspace roots, then the writing.
 * The tests tell where a call stopped by the recorded questions, the roots counter and the files
 * left behind.
 */
#include "brund-mcp/setup_tracking.h"

#include <gtest/gtest.h>

#include <fstream>

#include "brund-test/temp_dir.h"

namespace brund::mcp {
namespace {

namespace fs = std::filesystem;
using brund::test::TempDir;
using json::Value;

// Expected when neither a question nor the roots can settle consent. The replies are compared
// whole, so a change of wording in the tool has to be repeated here.
const std::string no_way_to_confirm =
    "Error: setup_tracking needs the user's confirmation of the folder, and this AI client can neither ask "
    "them (MCP "
    "elicitation) nor name its workspace folders (MCP roots). Nothing was written. The user can write a "
    ".wesk file "
    "with the project name into the folder themselves.";

// The folder is echoed as the caller typed it, not resolved: "/etc/..//etc" comes back in that
// spelling although it is judged as /etc.
std::string refusal(const std::string& folder, const std::string& reason) {
    return "Error: setup_tracking refuses " + folder + ": " + reason + ". Nothing was written.";
}

struct SetupTracking : ::testing::Test {
    // Has to stay the first member: the paths below are initialised from it in declaration order.
    TempDir dir;
    fs::path home = dir / "home";
    fs::path work = dir / "work";
    fs::path site = work / "site";
    fs::path container = dir / "container";
    std::vector<std::string> questions;
    int roots_asked = 0;

    // The two hidden folders differ in depth. .config lies directly in the home, so x below it is
    // refused, while code/.x is hidden only further down and passes.
    void SetUp() override {
        fs::create_directories(home / ".config" / "x");
        fs::create_directories(home / "code" / ".x");
        fs::create_directories(site);
        fs::create_directories(container);
    }

    // An empty outer optional means the client lacks the ability. For roots the inner optional
    // matters too: empty means the client offers roots but gave no list, which differs from a list
    // with no entries. The callbacks capture this, so a context must not outlive its fixture.
    SetupTrackingContext context(std::optional<Consent> answer,
                                 std::optional<std::optional<std::vector<fs::path>>> roots = std::nullopt) {
        // The values are positional and have to follow the field order of the struct. The last
        // one, site, is the folder used when a call names no directory.
        SetupTrackingContext c{
            Env::for_test({{"HOME", home.string()}}), container, true, false, false, {}, {}, site};
        if (answer) {
            c.elicitation = true;
            c.ask = [this, answer](const std::string& question) {
                questions.push_back(question);
                return *answer;
            };
        }
        if (roots) {
            c.roots = true;
            c.list_roots = [this, roots] {
                ++roots_asked;
                return *roots;
            };
        }
        return c;
    }
    ToolResult call(const SetupTrackingContext& c, Value arguments) {
        return mcp_setup_tracking_call(c, arguments);
    }
    // Looks in the home as well, because the hook script is installed there and not in the project
    // folder. fs::exists follows links, so a dangling .wesk would count as absent.
    bool written(const fs::path& folder) {
        return fs::exists(folder / ".wesk") || fs::exists(folder / ".claude") || fs::exists(home / ".wesk");
    }
};

TEST_F(SetupTracking, FolderRulesRefuseBeforeAnyQuestion) {
    std::ofstream(work / "file") << "x";
    fs::create_directories(work / "linked" / "real");
    fs::create_symlink(work / "linked" / "real", work / "linked" / "real" / ".claude");
    fs::create_directories(work / "dangling");
    // The target does not exist, so this link shows up only to a check that looks at the link
    // itself; one that follows it would find nothing there.
    fs::create_symlink(work / "nowhere", work / "dangling" / ".wesk");
    fs::create_directories(work / "settings" / ".claude");
    // Here .claude is a real folder and just the file inside it is a link, so checking the folder
    // alone would not be enough.
    fs::create_symlink(work / "file", work / "settings" / ".claude" / "settings.local.json");
    struct Case {
        std::string directory;
        std::string reason;
    };
    const Case cases[] = {
        {"", "pass the absolute path of the project folder"},
        {"projects/x", "pass the absolute path of the project folder"},
        {(work / "missing").string(), "the folder does not exist"},
        {(work / "file").string(), "not a folder"},
        {"/", "the file-system root is not a project folder"},
        {home.string(), "the home folder (or a folder above it) is not a project folder"},
        {dir.path().string(), "the home folder (or a folder above it) is not a project folder"},
        {(home / ".config" / "x").string(),
         "hidden folders of the home (settings, keys) are not project folders"},
        {"/usr/bin", "a system folder is not a project folder"},
        {"/etc/..//etc", "a system folder is not a project folder"},
        {container.string(), "the brund container is not a project folder"},
        {(work / "linked" / "real").string(), ".claude is a symbolic link"},
        {(work / "dangling").string(), ".wesk is a symbolic link"},
        {(work / "settings").string(), ".claude/settings.local.json is a symbolic link"},
    };
    // Consent is on offer both ways, a question answered with yes and a root that covers the whole
    // tree, so a refusal can come only from the folder rules.
    auto c = context(Consent::Allowed, std::vector<fs::path>{dir.path()});
    for (const auto& test : cases) {
        auto answer = call(c, {{"project", "P"}, {"directory", test.directory}});
        EXPECT_TRUE(answer.is_error) << test.directory;
        EXPECT_EQ(answer.text, refusal(test.directory, test.reason));
    }
    EXPECT_TRUE(questions.empty());
    EXPECT_EQ(roots_asked, 0);
    EXPECT_FALSE(fs::exists(home / ".wesk"));
}

// With neither way to confirm, a folder that passes the rules stops at the consent step. That
// message therefore proves the rules accepted it, and nothing gets written to the real /var/tmp.
TEST_F(SetupTracking, HiddenFolderDeeperInTheHomeAndVarTmpPassTheRules) {
    auto c = context(std::nullopt);
    for (const auto& folder : {home / "code" / ".x", fs::path("/var/tmp")}) {
        EXPECT_EQ(call(c, {{"project", "P"}, {"directory", folder.string()}}).text, no_way_to_confirm)
            << folder;
    }
    // Whole path components count, not characters: /usr2 begins with /usr but is not inside it. A
    // folder is within itself, and a trailing slash makes no difference.
    EXPECT_TRUE(path_is_within("/usr/local/x", "/usr"));
    EXPECT_FALSE(path_is_within("/usr2", "/usr"));
    EXPECT_TRUE(path_is_within("/usr", "/usr/"));
    EXPECT_FALSE(path_is_within("/us", "/usr"));
}

TEST_F(SetupTracking, ConfirmedFolderIsSetUpUnderItsResolvedPath) {
    fs::create_symlink(site, work / "alias");
    // alias leads to site, its ".." is work, and "site" leads back to site. Reply and question
    // must name that resolved folder, not the path passed in.
    auto passed = (work / "alias" / ".." / "site").string();
    auto answer = call(context(Consent::Allowed),
                       {{"project", "  Website "}, {"client", "Acme"}, {"directory", passed}});
    ASSERT_FALSE(answer.is_error) << answer.text;
    EXPECT_TRUE(
        answer.text.starts_with("Tracking set up for project \"Acme / Website\" in " + site.string() + "\n"))
        << answer.text;
    // An assertion that ends the test, since the next check indexes the vector.
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0],
              "Set up automatic Wesk time tracking for project \"Website\" in this folder?\n" +
                  site.string() +
                  "\nThis writes a .wesk file and Claude Code hooks (.claude/settings.local.json) "
                  "there.\nThe hooks run " +
                  (home / ".wesk" / "wesk-agent-hook.sh").string() + ", which this installs or updates.");
    std::ifstream marker(site / ".wesk");
    std::string line;
    std::getline(marker, line);
    EXPECT_EQ(line, "Acme / Website");
    EXPECT_TRUE(fs::exists(site / ".claude" / "settings.local.json"));
}

TEST_F(SetupTracking, WithoutDirectoryTheServersFolderIsUsed) {
    // A null directory counts as one left out.
    auto answer = call(context(Consent::Allowed), {{"project", "P"}, {"directory", nullptr}});
    ASSERT_FALSE(answer.is_error) << answer.text;
    EXPECT_TRUE(answer.text.starts_with("Tracking set up for project \"P\" in " + site.string()));
}

TEST_F(SetupTracking, ConfirmationOutcomes) {
    const std::string declined =
        "Error: the user declined setting up tracking in this folder. Nothing was written.";
    const std::string outside =
        "Error: " + site.string() +
        " is outside this client's workspace folders; setup_tracking writes only inside "
        "them. Nothing was written.";
    using Roots = std::optional<std::optional<std::vector<fs::path>>>;
    struct Case {
        const char* name;
        std::optional<Consent> answer;
        Roots roots;
        std::string text;
    };
    // A refusal by the user is final even though the root covers the folder, whereas no answer
    // falls through to the roots. An empty list puts the folder outside; an unavailable list
    // leaves no way to confirm. site2 checks that a shared beginning of the name is no match.
    const Case cases[] = {
        {"declined", Consent::Declined, Roots{std::vector<fs::path>{work}}, declined},
        {"no answer, no roots", Consent::NoAnswer, std::nullopt, no_way_to_confirm},
        {"roots hold others", std::nullopt, Roots{std::vector<fs::path>{home, work / "site2"}}, outside},
        {"empty roots", std::nullopt, Roots{std::vector<fs::path>{}}, outside},
        {"roots unavailable", std::nullopt, Roots{std::optional<std::vector<fs::path>>{}}, no_way_to_confirm},
        {"neither", std::nullopt, std::nullopt, no_way_to_confirm},
    };
    for (const auto& c : cases) {
        auto answer = call(context(c.answer, c.roots), {{"project", "P"}, {"directory", site.string()}});
        EXPECT_TRUE(answer.is_error) << c.name;
        EXPECT_EQ(answer.text, c.text) << c.name;
        EXPECT_FALSE(written(site)) << c.name;
    }
}

// The client's workspace folders are the user's grant: a folder inside
// them is set up without a question the client cannot ask.
TEST_F(SetupTracking, InsideTheRootsTheSetupGoesOnWithoutAQuestion) {
    using Roots = std::optional<std::vector<fs::path>>;
    struct Case {
        const char* name;
        std::optional<Consent> answer;
        Roots roots;
    };
    // A root that does not exist must not spoil the others, and "work/./site" has to match site
    // once resolved.
    const Case cases[] = {
        {"no answer", Consent::NoAnswer, Roots{std::vector<fs::path>{work}}},
        {"no elicitation", std::nullopt, Roots{std::vector<fs::path>{dir / "missing", work / "." / "site"}}},
    };
    for (const auto& c : cases) {
        // Clears the previous case's files, so that the marker found below was written by this
        // one.
        fs::remove_all(site / ".wesk");
        fs::remove_all(site / ".claude");
        auto answer = call(context(c.answer, c.roots), {{"project", "P"}, {"directory", site.string()}});
        EXPECT_FALSE(answer.is_error) << c.name << ": " << answer.text;
        EXPECT_TRUE(answer.text.starts_with("Tracking set up for project \"P\" in " + site.string()))
            << answer.text;
        EXPECT_TRUE(fs::exists(site / ".wesk")) << c.name;
        // The pointer difference is the index of the case, so the counter must read 1 after the
        // first and 2 after the second: one roots request per call.
        EXPECT_EQ(roots_asked, &c - cases + 1);
    }
}

TEST_F(SetupTracking, ProjectArgumentIsChecked) {
    auto c = context(Consent::Allowed);
    EXPECT_EQ(call(c, {{"directory", site.string()}}).text, "Missing 'project'.");
    EXPECT_EQ(call(c, {{"project", 5}}).text, "'project' must be a string, not a number.");
    EXPECT_EQ(call(c, {{"project", "P"}, {"directory", 42}}).text,
              "'directory' must be a string, not a number.");
    EXPECT_EQ(call(c, {{"project", "P"}, {"directory", site.string()}, {"client", Value::array()}}).text,
              "'client' must be a string, not an array.");
    // Arguments that are not an object are treated like an object without the key.
    EXPECT_EQ(call(c, Value::array()).text, "Missing 'project'.");
    // Tabs and blanks are trimmed before the name is judged, which leaves it empty.
    auto blank = call(c, {{"project", " \t"}});
    EXPECT_TRUE(blank.is_error);
    EXPECT_EQ(blank.text, "Error: project name must not be empty");
    EXPECT_TRUE(questions.empty());
    EXPECT_FALSE(written(site));
}

TEST_F(SetupTracking, SettingsThatAreNoObjectAreReportedAfterTheConfirmation) {
    fs::create_directories(site / ".claude");
    // Valid JSON, but an array. The marker must be missing afterwards, so the settings have to be
    // checked before .wesk is written; otherwise a failed call would leave a half-finished setup.
    std::ofstream(site / ".claude" / "settings.local.json") << "[]";
    auto answer = call(context(Consent::Allowed), {{"project", "P"}, {"directory", site.string()}});
    EXPECT_TRUE(answer.is_error);
    EXPECT_EQ(answer.text,
              "Error: " + (site / ".claude" / "settings.local.json").string() +
                  " is not a valid JSON object; fix or remove it, then run setup_tracking again");
    EXPECT_FALSE(fs::exists(site / ".wesk"));
}

}  // namespace
}  // namespace brund::mcp
