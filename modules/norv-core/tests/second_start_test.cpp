/*
 * Checks what happens in the running program when it is started a second time: which parts of the
 * shell are called, in what order and with which arguments. A recording shell supplies callbacks
 * that note their names and copy what they are given, and on_second_instance is run against it.
 * The table covers window arguments and a state that is not yet registered. Two further tests
 * cover a marked database dialog flag and missing deep link handling.
 */
#include "norv-core/second_start.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "brund-test/case_name.h"

namespace {

using Args = std::vector<std::string>;

// A shell that writes down what the handler asked of it, in order.
struct RecordingShell {
    std::vector<std::string> steps;
    // Unset means the callback was not called, which differs from being called with an empty
    // argument list, as the case with no arguments needs.
    std::optional<Args> links;
    std::optional<Args> cli_args;
    std::string cli_cwd;

    // A part that is not registered is left as an unset callback. The callbacks hold a pointer to
    // this object, so it must outlive the shell it returns.
    norv::SecondStartShell shell(bool state_registered, bool deep_links_registered = true) {
        norv::SecondStartShell s;
        if (deep_links_registered) {
            s.deep_links = [this](std::span<const std::string> args) {
                steps.push_back("links");
                // The span only views the caller's memory, so the arguments are copied to be
                // compared after the call.
                links = Args(args.begin(), args.end());
            };
        }
        if (state_registered) {
            s.handle_cli_args = [this](std::span<const std::string> args, std::string_view cwd) {
                steps.push_back("cli");
                cli_args = Args(args.begin(), args.end());
                cli_cwd = cwd;
            };
        }
        s.show_main_window = [this] { steps.push_back("window"); };
        return s;
    }
};

struct StartCase {
    Args args;
    bool state_registered;
    std::vector<std::string> steps;  // what the shell is asked, in order
};
// The state is printed too, since "/usr/bin/norv" alone appears in the table both with and without
// it.
void PrintTo(const StartCase& c, std::ostream* os) {
    for (const auto& arg : c.args) *os << arg << " ";
    *os << (c.state_registered ? "registered" : "unregistered");
}

class SecondStartTest : public testing::TestWithParam<StartCase> {};

TEST_P(SecondStartTest, HandsOverTheArgumentsAndShowsTheMainWindowUnlessAWindowArgumentAsks) {
    const StartCase& c = GetParam();
    RecordingShell recorded;
    // Left unmarked, so the dialog does not cut the handling short in any of these cases.
    const norv::DatabaseDialogFlag dialog;
    norv::on_second_instance(recorded.shell(c.state_registered), c.args, "/home/user/work", dialog);
    EXPECT_EQ(recorded.steps, c.steps);
    // The deep link callback gets the full list in every case, program path included, whether or
    // not it holds a link.
    EXPECT_EQ(recorded.links, c.args);
    // Without the state there is no callback to fill these fields; the comparison of steps has
    // already shown that "cli" did not run.
    if (c.state_registered) {
        EXPECT_EQ(recorded.cli_args, c.args);
        EXPECT_EQ(recorded.cli_cwd, "/home/user/work");
    }
}

const std::vector<std::string> all_steps = {"links", "cli", "window"};
const std::vector<std::string> no_window = {"links", "cli"};

// A window argument must match exactly: "--dictate=now", "--Dictate", "-dictate" and one with a
// trailing space all leave the main window to be shown. "--background" alone does not hold it
// back, so in the longer case it is "--toggle-recording" that does.
INSTANTIATE_TEST_SUITE_P(
    Cases, SecondStartTest,
    testing::Values(StartCase{{"/usr/bin/norv"}, true, all_steps},
                    StartCase{{"/usr/bin/norv", "--dictate"}, true, no_window},
                    StartCase{{"/usr/bin/norv", "--panel"}, true, no_window},
                    StartCase{{"/usr/bin/norv", "--quick-note"}, true, no_window},
                    StartCase{{"/usr/bin/norv", "--task-panel"}, true, no_window},
                    StartCase{{"/usr/bin/norv", "--background", "--toggle-recording"}, true, no_window},
                    // Every argument counts, the first one too.
                    StartCase{{"--panel"}, true, no_window},
                    StartCase{{"/usr/bin/norv", "--dictate=now"}, true, all_steps},
                    StartCase{{"/usr/bin/norv", "--Dictate"}, true, all_steps},
                    StartCase{{"/usr/bin/norv", "-dictate"}, true, all_steps},
                    StartCase{{"/usr/bin/norv", "--dictate "}, true, all_steps},
                    StartCase{{"/usr/bin/norv", "--background"}, true, all_steps},
                    StartCase{{"/usr/bin/norv", "norv://meeting/42"}, true, all_steps},
                    StartCase{{}, true, all_steps},
                    // Before the state is registered the arguments are not acted
                    // on, but the window still follows them.
                    StartCase{{"/usr/bin/norv"}, false, {"links", "window"}},
                    StartCase{{"/usr/bin/norv", "--dictate"}, false, {"links"}}),
    brund::test::CaseName());

TEST(SecondStart, AfterTheDatabaseDialogsOnlyTheDeepLinksSeeTheArguments) {
    norv::DatabaseDialogFlag dialog;
    EXPECT_FALSE(dialog.mark());
    EXPECT_TRUE(dialog.mark());  // set once; a second mark finds it set
    for (const Args& args : {Args{"/usr/bin/norv"}, Args{"/usr/bin/norv", "norv://meeting/42"},
                             Args{"/usr/bin/norv", "--toggle-recording"}}) {
        // Made anew on each turn, so the steps of one start do not add to the next. All callbacks
        // are set, which means that the marked flag alone keeps "cli" and "window" away.
        RecordingShell recorded;
        norv::on_second_instance(recorded.shell(true), args, "/", dialog);
        EXPECT_EQ(recorded.steps, std::vector<std::string>{"links"});
        EXPECT_EQ(recorded.links, args);
    }
}

TEST(SecondStart, WithoutDeepLinkHandlingTheRestStillRuns) {
    RecordingShell recorded;
    const norv::DatabaseDialogFlag dialog;
    // The second false leaves the deep link callback unset. The handler has to skip it and go on,
    // and the link in the arguments does not stop the main window from being shown.
    norv::on_second_instance(recorded.shell(true, false), {"/usr/bin/norv", "norv://meeting/42"}, "/",
                             dialog);
    EXPECT_EQ(recorded.steps, (std::vector<std::string>{"cli", "window"}));
}

}  // namespace
