// Debian and RPM packages installed through stand-ins of pkexec, the two
// password dialogs, sudo, dpkg and rpm: shell scripts in a folder of the
// test that write down how they were called.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "../install_fixture.h"
#include "brund-test/temp_dir.h"
#include "norv-app/lifecycle/update_install.h"

namespace norv::updater {
namespace {

namespace fs = std::filesystem;
using Kind = UpdaterError::Kind;
using brund::test::read_file;
using brund::test::write_file;

// Checks which privileged tool installs a package, in which order the alternatives are tried, and
// what is left behind. The fixture writes scripts into tools_, and updater_install starts them
// with an environment that names a shared record file. The pkexec and sudo scripts exec the
// command they are given, so one attempt leaves a chain of lines ending with the package tool's
// own. Afterwards calls() reads the record back and the tests compare it line by line, along with
// the log and the leftover temporary folders.
const std::string deb_package = "!<arch>\ndebian-binary   1700000000  0     0     100644  4         `\n2.0\n";
const std::string rpm_package = "\xED\xAB\xEE\xDB" + std::string(200, 'r');

// Every stand-in writes "name arg arg ..." as one line of the record.
const std::string record_call = R"sh(#!/bin/sh
line="$(basename "$0")"
for a in "$@"; do line="$line $a"; done
echo "$line" >> "$FAKE_RECORD"
)sh";

// What each stand-in does after writing its line, when the test has it.
const std::map<std::string, std::string> behaviours = {
    // Runs the command as the real pkexec would, once authorised.
    {"pkexec", "[ \"${PKEXEC_STATUS:-0}\" = 0 ] || exit \"$PKEXEC_STATUS\"\nexec \"$@\"\n"},
    {"zenity", "[ -n \"$ZENITY_PASSWORD\" ] || exit 1\nprintf '%s\\n' \"$ZENITY_PASSWORD\"\n"},
    {"kdialog", "[ -n \"$KDIALOG_PASSWORD\" ] || exit 1\nprintf '  %s \\n' \"$KDIALOG_PASSWORD\"\n"},
    // -S: the password on the first line of its input must be the user's.
    {"sudo",
     "if [ \"$1\" = -S ]; then\n  IFS= read -r typed\n  echo \"typed $typed\" >> \"$FAKE_RECORD\"\n"
     "  [ \"$typed\" = \"$USER_PASSWORD\" ] || exit 1\n  shift\nelse\n  [ -n \"$TERMINAL_SUDO\" ] || exit "
     "1\nfi\n"
     "exec \"$@\"\n"},
    // Writes down the modes of the package and its folder as root would find them.
    {"dpkg",
     "echo \"package $(stat -c %a \"$2\") folder $(stat -c %a \"$(dirname \"$2\")\") $(head -c 7 \"$2\")\" "
     ">> "
     "\"$FAKE_RECORD\"\nexit \"${TOOL_STATUS:-0}\"\n"},
    {"rpm", "exit \"${TOOL_STATUS:-0}\"\n"},
};

// Gives each test its own folder tree, record file and log. A test calls provide() for the tools
// that should exist, passes installer() to updater_install, and then reads calls() or
// package_path().
class PackageInstallTest : public testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(tools_);
        fs::create_directories(tmp_);
        write_file(app_, "the program");
    }

    // The stand-ins named, in the tools folder.
    void provide(const std::vector<std::string>& names, const fs::path& folder = {}) {
        const fs::path where = folder.empty() ? tools_ : folder;
        // Needed when a test has removed the tools folder between two cases.
        fs::create_directories(where);
        for (const auto& name : names) {
            // The recording part comes first because a behaviour may exit or exec, after which
            // nothing more of the script runs. A name without a behaviour makes at() throw.
            write_file(where / name, record_call + behaviours.at(name));
            fs::permissions(where / name, fs::perms(0755));
        }
    }

    Installer installer(std::string kind, brund::Env::Variables more = {}) {
        brund::Env::Variables variables = {{"PATH", "/usr/bin:/bin"},
                                           {"FAKE_RECORD", record_.string()},
                                           {"TMPDIR", tmp_.string()},
                                           {"HOME", (root_ / "home").string()},
                                           {"USER_PASSWORD", "correct horse"}};
        // A test's values replace the defaults of the same name, such as PATH or TMPDIR.
        for (auto& [name, value] : more) variables[name] = value;
        return {.env = test::logging_env(std::move(variables), log_),
                .package_kind = std::move(kind),
                .tools_folder = tools_};
    }

    std::vector<std::string> calls() {
        std::vector<std::string> lines;
        if (!fs::exists(record_)) return lines;
        std::string text = read_file(record_);
        std::size_t start = 0;
        // Relies on every line ending in a line feed, as echo writes it. With "ab\ncd\n" the first
        // end is 2 and start becomes 3; the second end is 5 and start becomes 6, the size, which
        // stops the loop.
        while (start < text.size()) {
            const std::size_t end = text.find('\n', start);
            lines.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return lines;
    }

    // The package's path as the tools were given it: the last word of a call.
    std::string package_path() {
        // Takes the first match. "pkexec /x/dpkg -i /y/package.deb" yields "/y/package.deb", while
        // a dialog's line or the line with the modes ends in another word and is passed over. This
        // needs a temporary path without blanks.
        for (const auto& line : calls()) {
            const std::string last = line.substr(line.rfind(' ') + 1);
            if (last.ends_with("/package.deb") || last.ends_with("/package.rpm")) return last;
        }
        return {};
    }

    // Declared first because the paths below are built from it.
    brund::test::TempDir root_;
    fs::path tools_ = root_ / "system-bin";
    fs::path tmp_ = root_ / "tmp";
    fs::path app_ = root_ / "norv";
    fs::path record_ = root_ / "calls.txt";
    std::shared_ptr<test::LogLines> log_ = std::make_shared<test::LogLines>();
};

TEST_F(PackageInstallTest, AnAuthorisedPkexecInstallsOnceWithoutAPasswordDialog) {
    // The dialogs and sudo are present too, so their absence from the record shows they were not
    // needed rather than not found.
    provide({"pkexec", "zenity", "kdialog", "sudo", "dpkg"});
    ASSERT_TRUE(updater_install(installer("deb"), app_, deb_package));
    const std::string dpkg = (tools_ / "dpkg").string();
    const auto lines = calls();
    // One line from pkexec and two from dpkg: its call and the modes it saw.
    ASSERT_EQ(lines.size(), 3u) << testing::PrintToString(lines);
    const std::string package = package_path();
    EXPECT_TRUE(fs::path(package).parent_path().filename().string().starts_with("vessa_deb_update"));
    EXPECT_EQ(fs::path(package).filename(), "package.deb");
    EXPECT_EQ(lines[0], "pkexec " + dpkg + " -i " + package);
    EXPECT_EQ(lines[1], "dpkg -i " + package);
    // Nobody but the user could have swapped the package before root read it.
    EXPECT_EQ(lines[2], "package 600 folder 700 !<arch>");
    // The package's folder must be gone once the install is over.
    EXPECT_TRUE(test::names_starting(tmp_, "vessa_").empty());
    EXPECT_EQ(log_->messages(), std::vector<std::string>{"installed \"" + package + "\" with pkexec"});
}

TEST_F(PackageInstallTest, ThePromptsAreTriedInTurn) {
    struct Case {
        std::string name;
        std::vector<std::string> tools;
        brund::Env::Variables variables;
        std::vector<std::string> expected;  // the record, "{dpkg}" and "{pkg}" standing for the paths
        std::string result;                 // "ok" or the error's text
        std::string log;
    };
    // The record shows where each attempt stopped. A wrong password gives "typed wrong" with no
    // dpkg line after it, since sudo exits before its exec. kdialog prints the password with
    // blanks around it and sudo compares exactly, so "typed correct horse" proves they were
    // trimmed. With TOOL_STATUS 1, dpkg's failure passes through pkexec, sudo -S and plain sudo in
    // turn, hence three dpkg runs.
    const std::vector<Case> cases = {
        {"refused pkexec, zenity password",
         {"pkexec", "zenity", "sudo", "dpkg"},
         {{"PKEXEC_STATUS", "126"}, {"ZENITY_PASSWORD", "correct horse"}},
         {"pkexec {dpkg} -i {pkg}",
          "zenity --password --title=Authentication Required --text=Enter your password to install the "
          "update:",
          "sudo -S {dpkg} -i {pkg}", "typed correct horse", "dpkg -i {pkg}",
          "package 600 folder 700 !<arch>"},
         "ok",
         "with GUI sudo"},
        {"no pkexec or zenity, kdialog password with blanks around it",
         {"kdialog", "sudo", "dpkg"},
         {{"KDIALOG_PASSWORD", "correct horse"}},
         {"kdialog --password Enter your password to install the update:", "sudo -S {dpkg} -i {pkg}",
          "typed correct horse", "dpkg -i {pkg}", "package 600 folder 700 !<arch>"},
         "ok",
         "with GUI sudo"},
        {"wrong password, then sudo on the terminal",
         {"zenity", "sudo", "dpkg"},
         {{"ZENITY_PASSWORD", "wrong"}, {"TERMINAL_SUDO", "1"}},
         {"zenity --password --title=Authentication Required --text=Enter your password to install the "
          "update:",
          "sudo -S {dpkg} -i {pkg}", "typed wrong", "sudo {dpkg} -i {pkg}", "dpkg -i {pkg}",
          "package 600 folder 700 !<arch>"},
         "ok",
         "with sudo"},
        {"cancelled dialog, no terminal",
         {"zenity", "sudo", "dpkg"},
         {},
         {"zenity --password --title=Authentication Required --text=Enter your password to install the "
          "update:",
          "sudo {dpkg} -i {pkg}"},
         "Failed to install package",
         ""},
        {"dpkg fails everywhere",
         {"pkexec", "zenity", "sudo", "dpkg"},
         {{"ZENITY_PASSWORD", "correct horse"}, {"TERMINAL_SUDO", "1"}, {"TOOL_STATUS", "1"}},
         {"pkexec {dpkg} -i {pkg}", "dpkg -i {pkg}", "package 600 folder 700 !<arch>",
          "zenity --password --title=Authentication Required --text=Enter your password to install the "
          "update:",
          "sudo -S {dpkg} -i {pkg}", "typed correct horse", "dpkg -i {pkg}", "package 600 folder 700 !<arch>",
          "sudo {dpkg} -i {pkg}", "dpkg -i {pkg}", "package 600 folder 700 !<arch>"},
         "Failed to install package",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Tools of the case before must go, or the second case would still find the first one's
        // pkexec. The record and the log are emptied for the same reason, as all cases share them.
        fs::remove_all(tools_);
        fs::remove(record_);
        log_->events.clear();
        provide(c.tools);
        const auto result = updater_install(installer("deb", c.variables), app_, deb_package);
        EXPECT_EQ(result ? std::string("ok") : result.error().message(), c.result);
        // The name of the temporary folder is not known beforehand, so it is taken from the record
        // and put into the expected lines.
        const std::string package = package_path();
        std::vector<std::string> expected;
        for (std::string line : c.expected) {
            for (const auto& [mark, value] :
                 {std::pair<std::string, std::string>{"{dpkg}", (tools_ / "dpkg").string()},
                  {"{pkg}", package}}) {
                // Replaces every occurrence of the mark. It ends because the inserted paths do not
                // contain the mark themselves.
                for (std::size_t at; (at = line.find(mark)) != std::string::npos;)
                    line.replace(at, mark.size(), value);
            }
            expected.push_back(line);
        }
        EXPECT_EQ(calls(), expected);
        const auto messages = log_->messages();
        // A failed install must log no "installed" line at all.
        if (c.log.empty())
            EXPECT_TRUE(messages.empty()) << testing::PrintToString(messages);
        else
            EXPECT_EQ(messages, std::vector<std::string>{"installed \"" + package + "\" " + c.log});
        EXPECT_TRUE(test::names_starting(tmp_, "vessa_").empty());
    }
}

TEST_F(PackageInstallTest, AnRpmGoesToRpmUpgrade) {
    provide({"pkexec", "rpm"});
    ASSERT_TRUE(updater_install(installer("rpm"), app_, rpm_package));
    const auto lines = calls();
    ASSERT_EQ(lines.size(), 2u);
    const std::string package = lines[1].substr(lines[1].rfind(' ') + 1);
    EXPECT_EQ(fs::path(package).filename(), "package.rpm");
    EXPECT_TRUE(fs::path(package).parent_path().filename().string().starts_with("vessa_rpm_update"));
    EXPECT_EQ(lines[0], "pkexec " + (tools_ / "rpm").string() + " -U " + package);
}

// A folder the user can write, early in PATH, holds a password dialog and a
// sudo of someone else's; the installer never looks there.
TEST_F(PackageInstallTest, ToolsAreNeverLookedUpInPath) {
    const fs::path planted = root_ / "home" / ".local" / "bin";
    fs::create_directories(planted);
    // Each planted script leaves a "planted" line in the record if it is started. It also prints a
    // word, which a caller could take for a password.
    for (const std::string name : {"pkexec", "zenity", "kdialog", "sudo", "dpkg"}) {
        write_file(planted / name,
                   "#!/bin/sh\necho planted " + name + " >> \"$FAKE_RECORD\"\necho planted\n");
        fs::permissions(planted / name, fs::perms(0755));
    }
    // pkexec and kdialog are left out on purpose: they exist only in the planted folder, so a
    // lookup through PATH would find them there.
    provide({"zenity", "sudo", "dpkg"});
    Installer in = installer(
        "deb", {{"PATH", planted.string() + ":/usr/bin:/bin"}, {"ZENITY_PASSWORD", "correct horse"}});
    ASSERT_TRUE(updater_install(in, app_, deb_package));
    const auto lines = calls();
    for (const auto& line : lines) EXPECT_FALSE(line.starts_with("planted")) << line;
    // Without any calls the loop above would pass without checking anything.
    ASSERT_FALSE(lines.empty());
    // With no pkexec in the tools folder, the zenity dialog has to be the first tool started.
    EXPECT_TRUE(lines.front().starts_with("zenity"));
}

TEST_F(PackageInstallTest, NoPlaceForThePackageAndNoSudo) {
    // Every place is a file, so no folder can be made in it.
    write_file(root_ / "file", "");
    // The program's path below lies under the same file, so the folder beside the program is ruled
    // out as well as TMPDIR and HOME.
    Installer nowhere =
        installer("deb", {{"TMPDIR", (root_ / "file").string()}, {"HOME", (root_ / "file").string()}});
    const auto no_dir = updater_install(nowhere, root_ / "file" / "norv", deb_package);
    ASSERT_FALSE(no_dir);
    EXPECT_EQ(no_dir.error().message(), "failed to create temporary directory");

    // The dialog hands over a password, but there is no sudo to give it to. The install must then
    // end in an error and still remove its temporary folder.
    provide({"zenity"});
    const auto no_sudo = updater_install(installer("deb", {{"ZENITY_PASSWORD", "x"}}), app_, deb_package);
    ASSERT_FALSE(no_sudo);
    EXPECT_EQ(no_sudo.error().kind, Kind::FileSystem);
    EXPECT_TRUE(test::names_starting(tmp_, "vessa_").empty());
}

}  // namespace
}  // namespace norv::updater
