/*
 * Checks the shell line that starts the program with one argument, from both sides: its exact text
 * and what a shell makes of it. The table passes an executable and a PATH value to
 * launch_command_for and compares the text, which is the bare name where the executable's folder
 * is a PATH entry and a quoted full path elsewhere. The second test writes a small script into
 * folders with awkward names, runs the line through /bin/sh and reads back which file ran with
 * which argument.
 */
#include "norv-app/processing/launch_command.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "brund-support/spawn.h"
#include "brund-test/temp_dir.h"

namespace norv {
namespace {
namespace fs = std::filesystem;

struct LaunchCase {
    const char* name;
    std::optional<fs::path> executable;
    // An unset PATH is nullopt, which is distinct from a PATH that is set but has only empty
    // entries.
    std::optional<std::string_view> path;
    const char* expected;
};

TEST(LaunchCommand, IsAsShortAsThePathAllows) {
    // On the PATH only the last extension is dropped, so norv.x86_64.AppImage becomes norv.x86_64;
    // off the PATH the full file name stays. A single quote inside a quoted path is written by
    // closing the quotes, adding an escaped quote and opening them again, as in
    // '/tmp/it'\''s/norv'.
    const LaunchCase cases[] = {
        {"on_path", fs::path("/usr/bin/norv"), "/usr/local/bin:/usr/bin", "norv --dictate"},
        {"trailing_slash_entry", fs::path("/usr/bin/norv"), "/bin:/usr/bin/", "norv --dictate"},
        {"doubled_separator_entry", fs::path("/usr/bin/norv"), "/usr//bin", "norv --dictate"},
        {"empty_entries_skipped", fs::path("/norv"), "::", "'/norv' --dictate"},
        {"two_dots_keep_all_but_the_last", fs::path("/opt/n/norv.x86_64.AppImage"), "/opt/n",
         "norv.x86_64 --dictate"},
        {"appimage_off_path", fs::path("/home/u/Downloads/norv.AppImage"), "/usr/bin",
         "'/home/u/Downloads/norv.AppImage' --dictate"},
        {"no_path_variable", fs::path("/usr/bin/norv"), std::nullopt, "'/usr/bin/norv' --dictate"},
        {"parent_folder_is_not_the_folder", fs::path("/usr/bin/norv"), "/usr", "'/usr/bin/norv' --dictate"},
        {"no_executable", std::nullopt, "/usr/bin", "norv --dictate"},
        {"quote_in_path", fs::path("/tmp/it's/norv"), "/usr/bin", "'/tmp/it'\\''s/norv' --dictate"},
        {"stem_with_space_on_path", fs::path("/opt/my norv"), "/opt", "'my norv' --dictate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(launch_command_for(c.executable, c.path, "--dictate"), c.expected);
    }
}

// The line is run by a shell when the user's shortcut fires; whatever the
// folder's name, the shell must start exactly this file with exactly this
// argument.
TEST(LaunchCommand, AShellRunsTheExecutableWhateverItsPathHolds) {
    // Each name but the first holds characters that a shell would split on, expand or treat as
    // syntax if they were left unquoted.
    const char* folder_names[] = {"plain",        "with space",   "quote\"d",       "dollar$HOME",
                                  "back`id`tick", "single'quote", "semi;colon&amp", "back\\slash",
                                  "bang!x",       "*glob?"};
    brund::test::TempDir dir;
    const fs::path witness = dir / "argument";
    for (const char* name : folder_names) {
        SCOPED_TRACE(name);
        const fs::path folder = dir / name;
        fs::create_directories(folder);
        const fs::path program = folder / "norv";
        // The script records its own path and its first argument, separated by a bar, in the file
        // named by WITNESS.
        brund::test::write_file(program, "#!/bin/sh\nprintf '%s|%s' \"$0\" \"$1\" > \"$WITNESS\"\n");
        ASSERT_EQ(::chmod(program.c_str(), 0700), 0);
        // The file of the previous round is removed, so a script that did not run cannot pass on
        // an old result.
        fs::remove(witness);

        // The temporary folder is not on this PATH, so the line has to carry the full quoted path.
        const std::string line = launch_command_for(program, "/usr/bin:/bin", "--toggle-recording");
        // HOME is set to a folder that does not exist, so an expanded $HOME in a folder name would
        // lead to a different path and the script would not be found.
        brund::SpawnOptions options{.program = "/bin/sh",
                                    .arguments = {"-c", line},
                                    .environment = {"WITNESS=" + witness.string(), "HOME=/nonexistent"}};
        auto child = brund::spawn(options);
        ASSERT_TRUE(child) << child.error().message();
        auto status = child->wait();
        ASSERT_TRUE(status);
        EXPECT_TRUE(status->success()) << line;
        EXPECT_EQ(brund::test::read_file(witness), program.string() + "|--toggle-recording") << line;
    }
}

}  // namespace
}  // namespace norv
