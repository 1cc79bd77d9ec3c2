/*
 * Checks how the session type is read from environment variables, how a command-line program is
 * located, and how both end up in one set of capabilities. Environments are built from explicit
 * variables, so PATH, HOME and the session variables come from the case and not from the shell
 * that runs the tests. The lookups run against real files in a temporary folder tree, because
 * permissions, links and folder order decide the answer. The closing test feeds the same kind of
 * tree through the whole probe and compares the result as one line of text.
 */
#include "norv-app/shell/capability_probe.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "brund-test/temp_dir.h"

namespace norv {
namespace {

namespace fs = std::filesystem;
using brund::Env;
using brund::test::TempDir;

TEST(SessionType, from_the_session_variable_else_the_display_variables) {
    struct Case {
        std::string_view name;
        Env::Variables variables;
        std::optional<std::string> session;
    };
    // Together the rows fix an order of precedence. A usable XDG_SESSION_TYPE wins and is
    // lower-cased; an empty or non-UTF-8 one is ignored. After that the mere presence of
    // WAYLAND_DISPLAY gives "wayland", and only then DISPLAY gives "x11". So an empty
    // WAYLAND_DISPLAY still beats DISPLAY=":0".
    const Case cases[] = {
        {"named", {{"XDG_SESSION_TYPE", "x11"}, {"WAYLAND_DISPLAY", "wayland-0"}}, "x11"},
        {"lower-cased", {{"XDG_SESSION_TYPE", "Wayland"}}, "wayland"},
        {"named but empty", {{"XDG_SESSION_TYPE", ""}, {"DISPLAY", ":0"}}, "x11"},
        {"not UTF-8", {{"XDG_SESSION_TYPE", "x\xff"}, {"WAYLAND_DISPLAY", "w"}}, "wayland"},
        {"wayland before x11", {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}}, "wayland"},
        {"an empty display still counts", {{"DISPLAY", ""}}, "x11"},
        {"an empty wayland display still counts", {{"WAYLAND_DISPLAY", ""}, {"DISPLAY", ":0"}}, "wayland"},
        {"no session", {{"TERM", "xterm"}}, std::nullopt},
    };
    // The rows share one line of source, so the streamed name is what tells which one failed.
    for (const Case& c : cases) EXPECT_EQ(session_type(Env::for_test(c.variables)), c.session) << c.name;
}

// Folders for a lookup: two PATH folders, a home folder, a working folder.
struct Places {
    // Must stay the first member: members are initialised in declaration order, and the three
    // paths below are built from it.
    TempDir temp;
    fs::path first = temp / "first";
    fs::path second = temp / "second";
    fs::path home = temp / "home";

    Places() {
        // The folders have to exist up front because some cases create links directly in them, and
        // creating a link does not create its parent folder.
        for (const fs::path& folder : {first, second, home}) fs::create_directories(folder);
    }
    // Passing nullopt leaves PATH out of the environment altogether, which is a different case
    // from a PATH that is set but empty.
    Env env(std::optional<std::string> path) const {
        Env::Variables variables{{"HOME", home.string()}};
        if (path) variables.emplace("PATH", *path);
        return Env::for_test(std::move(variables));
    }
    std::string path_of_both() const { return first.string() + ":" + second.string(); }
};

// Missing parent folders are created, so a case can name a deep path such as home/.local/bin
// directly. The mode is applied after the write, since a read-only file could not be filled
// afterwards. It replaces the permissions the file was created with, so a mode without an execute
// bit really yields a file that cannot be run.
void put_program(const fs::path& path, fs::perms mode = fs::perms::owner_all) {
    fs::create_directories(path.parent_path());
    brund::test::write_file(path, "#!/bin/sh\n");
    fs::permissions(path, mode);
}

// A name no system folder holds, so /usr/local/bin cannot answer for it.
constexpr std::string_view tool = "norv-probe-test-tool";

TEST(LocateCliProgram, the_first_runnable_file_in_folder_order) {
    struct Case {
        std::string_view name;
        // Both steps are functions of Places because the temporary paths do not exist until the
        // loop creates them for the case.
        std::function<void(const Places&)> arrange;
        std::function<std::optional<fs::path>(const Places&)> found;
        bool with_path = true;
    };
    const auto none = [](const Places&) -> std::optional<fs::path> { return std::nullopt; };
    const Case cases[] = {
        {"in the first PATH folder", [](const Places& p) { put_program(p.first / tool); },
         [](const Places& p) { return p.first / tool; }},
        {"PATH before the home folders",
         [](const Places& p) {
             put_program(p.second / tool);
             put_program(p.home / ".local/bin" / tool);
         },
         [](const Places& p) { return p.second / tool; }},
        {"a file nobody may run is passed over",
         [](const Places& p) {
             put_program(p.first / tool, fs::perms::owner_read | fs::perms::owner_write);
             put_program(p.second / tool);
         },
         [](const Places& p) { return p.second / tool; }},
        {"a file nobody may run is not installed",
         [](const Places& p) {
             // Neither candidate has an execute bit, so the search has to run out of folders and
             // not settle for a file that merely exists.
             put_program(p.first / tool, fs::perms::owner_read | fs::perms::owner_write);
             put_program(p.home / ".local/bin" / tool, fs::perms::owner_read);
         },
         none},
        {"a folder of that name is no program",
         [](const Places& p) {
             fs::create_directories(p.first / tool);
             put_program(p.second / tool);
         },
         [](const Places& p) { return p.second / tool; }},
        {"a link to a program counts, a dangling one does not",
         [](const Places& p) {
             // The target "gone" is never created, so this link must be skipped even though its
             // folder comes first. The second link leads to a runnable file outside PATH, and the
             // expected answer is the path of the link, not of its target.
             fs::create_symlink(p.temp / "gone", p.first / tool);
             put_program(p.temp / "real");
             fs::create_symlink(p.temp / "real", p.second / tool);
         },
         [](const Places& p) { return p.second / tool; }},
        {"the home folders in their order",
         [](const Places& p) {
             // The files are created in a different order from the expected one. The row proves
             // that .claude/local comes before .volta/bin and .cargo/bin, but not how those two
             // are ordered between themselves.
             put_program(p.home / ".cargo/bin" / tool);
             put_program(p.home / ".volta/bin" / tool);
             put_program(p.home / ".claude/local" / tool);
         },
         [](const Places& p) { return p.home / ".claude/local" / tool; }},
        {"the last home folder", [](const Places& p) { put_program(p.home / ".cargo/bin" / tool); },
         [](const Places& p) { return p.home / ".cargo/bin" / tool; }},
        {"without PATH the home folders still count",
         [](const Places& p) { put_program(p.home / ".local/bin" / tool); },
         [](const Places& p) { return p.home / ".local/bin" / tool; }, false},
        {"a program under home/bin is not looked for",
         [](const Places& p) { put_program(p.home / "bin" / tool); }, none},
        {"nowhere", [](const Places&) {}, none},
    };
    for (const Case& c : cases) {
        // A fresh tree for each case keeps a program left by one case from answering for the next.
        Places places;
        c.arrange(places);
        const Env env = places.env(c.with_path ? std::optional(places.path_of_both()) : std::nullopt);
        EXPECT_EQ(locate_cli_program(env, tool), c.found(places)) << c.name;
    }
}

TEST(LocateCliProgram, the_working_folder_is_not_searched) {
    Places places;
    put_program(places.temp / tool);
    // The copy in the temporary folder would answer for an empty entry or ".", this one for the
    // relative entry "bin". The only absolute entry is an empty folder, so a hit could come only
    // from a relative lookup.
    put_program(places.temp / "bin" / tool);
    const fs::path before = fs::current_path();
    fs::current_path(places.temp.path());
    // An empty entry, "." and a relative folder would all name the working folder.
    const auto found = locate_cli_program(places.env(":.:bin:" + places.first.string() + ":"), tool);
    // The working folder belongs to the whole process. It is restored before the check and before
    // the temporary folder is removed, so that later tests do not start in a deleted folder.
    fs::current_path(before);
    EXPECT_EQ(found, std::nullopt);
}

// One string lets a single comparison cover the listed fields and prints them by name on a
// mismatch. A missing session reads "(none)".
std::string shown(const Capabilities& c) {
    return fmt::format(
        "platform={} session={} systemAudio={} processLoopback={} globalShortcuts={} trayClick={} "
        "screenshots={} "
        "claudeCLI={} codexCLI={} ollamaInstalled={}",
        c.platform, c.session.value_or("(none)"), c.system_audio, c.process_loopback, c.global_shortcuts,
        c.tray_click, c.screenshots, c.claude_cli, c.codex_cli, c.ollama_installed);
}

TEST(ProbeAiClis, fills_the_capabilities_from_the_inputs_and_the_programs_found) {
    // Real system folders are searched last; a program they hold would answer here.
    for (const char* folder : {"/usr/local/bin/", "/opt/homebrew/bin/"})
        for (const char* name : {"claude", "codex", "ollama"})
            if (::access((std::string(folder) + name).c_str(), X_OK) == 0)
                GTEST_SKIP() << folder << name << " is installed";
    // One program per outcome: claude is runnable in the first PATH folder, codex exists but has
    // no execute bit, and ollama is found only below the home folder. The expected flags are
    // therefore true, false, true.
    Places places;
    put_program(places.first / "claude");
    put_program(places.second / "codex", fs::perms::owner_read | fs::perms::owner_write);
    put_program(places.home / ".local/bin/ollama");
    Env::Variables variables{{"HOME", places.home.string()}, {"PATH", places.path_of_both()}};
    variables.emplace("XDG_SESSION_TYPE", "X11");
    const Env env = Env::for_test(variables);

    EXPECT_EQ(shown(probe_ai_clis(env, {.system_audio = true,
                                        .process_loopback = false,
                                        .screenshots = true,
                                        .global_shortcuts = true})),
              "platform=linux session=x11 systemAudio=true processLoopback=false globalShortcuts=true "
              "trayClick=false screenshots=true claudeCLI=true codexCLI=false ollamaInstalled=true");
    // With PATH gone, claude can no longer be reached, while ollama is still found through HOME.
    // The four inputs are the reverse of the first call, so a field that ignored its input would
    // fail one of the two checks; trayClick is not an input and stays false.
    EXPECT_EQ(
        shown(probe_ai_clis(Env::for_test({{"HOME", places.home.string()}}), {.system_audio = false,
                                                                              .process_loopback = true,
                                                                              .screenshots = false,
                                                                              .global_shortcuts = false})),
        "platform=linux session=(none) systemAudio=false processLoopback=true globalShortcuts=false "
        "trayClick=false screenshots=false claudeCLI=false codexCLI=false ollamaInstalled=true");
}

}  // namespace
}  // namespace norv
