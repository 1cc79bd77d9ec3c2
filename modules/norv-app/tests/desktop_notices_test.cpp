// The notification and clipboard helpers the sessions and the shell share:
// test builds stay off the desktop unless a probe opted in, and the
// desktop's failures reach the log or the caller, never both.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_test_state.h"
#include "brund-test/log_capture.h"
#include "norv-app/injection/clipboard.h"
#include "norv-app/state/dictation_state.h"
#include "norv-app/state/services.h"

namespace norv {
namespace {

TEST(DesktopNotices, TestBuildsShowNothingUnlessAProbeOptedIn) {
    struct Case {
        RunVariant variant;
        std::string opt_in;  // NORV_PROBE_OPT_IN; empty: unset
        bool shown;
    };
    const Case cases[] = {
        {RunVariant::Normal, "", true},
        {RunVariant::Probe, "", false},
        {RunVariant::Probe, "shortcuts", false},
        {RunVariant::Probe, "shortcuts, notifications", true},
        // A CI run never reaches the desktop, whatever it asks for.
        {RunVariant::Ci, "notifications", false},
    };
    for (const Case& c : cases) {
        brund::test::EnvLog log(c.opt_in.empty() ? brund::Env::Variables{}
                                                 : brund::Env::Variables{{"NORV_PROBE_OPT_IN", c.opt_in}});
        test::AppTestState app({.env = log.env, .run_variant = c.variant});
        show_notification(*app.state, "norv", "Meeting processed");
        const std::vector<ShownNotification> expected =
            c.shown ? std::vector<ShownNotification>{{"norv", "Meeting processed"}}
                    : std::vector<ShownNotification>{};
        EXPECT_EQ(app.desktop->notifications(), expected) << c.opt_in;
        EXPECT_EQ(log.count("notification"), 0) << c.opt_in;
    }
}

TEST(DesktopNotices, AFailedNotificationIsLoggedAndAFailedCopyIsReturned) {
    brund::test::EnvLog log;
    test::AppTestState app({.env = log.env});
    app.desktop->set_notification_failure("no notification server");
    show_notification(*app.state, "Dictation", "Could not type the text");
    EXPECT_TRUE(app.desktop->notifications().empty());
    EXPECT_EQ(log.count("notification failed: no notification server"), 1);

    auto clipboard = std::make_shared<MemoryClipboard>();
    install_desktop_hooks(*app.state, {clipboard, {}});
    ASSERT_TRUE(copy_text_to_clipboard(*app.state, "Hello there").has_value());
    EXPECT_EQ(clipboard->text(), "Hello there");
    clipboard->set_failure("the clipboard is owned elsewhere");
    const auto copied = copy_text_to_clipboard(*app.state, "again");
    ASSERT_FALSE(copied.has_value());
    EXPECT_EQ(copied.error(), "the clipboard is owned elsewhere");
    EXPECT_EQ(clipboard->text(), "Hello there");
    // The caller decides what to say.
    EXPECT_EQ(log.count("clipboard"), 0);
}

}  // namespace
}  // namespace norv
