// The desktop outside norv's windows, as the application state reaches it:
// notifications through the session's notification service, the desktop's
// default handler for links and folders, the file manager's selection of an
// item, and whether one of norv's windows has the input focus. Any thread.
#pragma once

#include <expected>
#include <string>

#include "brund-support/env.h"
#include "norv-app/state/services.h"

namespace norv::shell {

class ShellDesktop : public DesktopServices {
public:
    // `test_run`: a probe or CI run, which opens nothing on the desktop.
    explicit ShellDesktop(brund::Env env, bool test_run = false)
        : env_(std::move(env)), test_run_(test_run) {}

    // Without a session bus, its reason; otherwise sent from the main loop,
    // where a service that is missing or refuses ends in the warning
    // "notification failed: …" (a caller never waits for the desktop).
    std::expected<void, std::string> show_notification(std::string title, std::string body) override;
    // A visible window that is the active one; false when the main loop
    // does not answer within a second.
    bool windows_have_focus() override;
    // A text with a scheme is opened as a link, anything else as a path.
    std::expected<void, std::string> open_with_default_handler(std::string link) override;
    // The file manager's ShowItems; without one that answers, the folder
    // that holds the item, opened.
    std::expected<void, std::string> reveal_item(std::string path) override;

private:
    brund::Env env_;
    bool test_run_ = false;
};

}  // namespace norv::shell
