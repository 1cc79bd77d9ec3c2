#include "norv-shell/application.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "brund-test/child_process.h"
#include "brund-test/temp_dir.h"

namespace norv::shell {
namespace {

// GTK asked for a display that is not there: 0 when that was noticed
// without GTK ending the process.
NORV_TEST_CHILD_MODE(windows_no_display) {
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("GDK_BACKEND", "x11", 1);
    ::setenv("DISPLAY", arguments.at(0).c_str(), 1);
    int argc = 1;
    char program[] = "norv";
    char* argv_storage[] = {program, nullptr};
    char** argv = argv_storage;
    if (!graphical_session_named()) return 5;
    return open_graphical_session(argc, argv) ? 3 : 0;
}

TEST(Application, a_start_without_a_display_is_told_apart_before_any_window) {
    // A display number no server listens on.
    auto ended = brund::test::run_child("windows_no_display", {":64999"});
    EXPECT_TRUE(ended) << ended.error();

    const char* display = std::getenv("DISPLAY");
    const std::string kept = display ? display : "";
    ::setenv("DISPLAY", "", 1);
    ::setenv("WAYLAND_DISPLAY", "", 1);
    EXPECT_FALSE(graphical_session_named());
    ::setenv("WAYLAND_DISPLAY", "wayland-0", 1);
    EXPECT_TRUE(graphical_session_named());
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("DISPLAY", kept.c_str(), 1);
}

}  // namespace
}  // namespace norv::shell
