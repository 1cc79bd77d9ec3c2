// Whether norv starts at login, for the settings sheet's switch. On Linux
// the start-at-login service is the desktop's autostart folder; a test build
// never reads it.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "brund-support/env.h"

namespace norv {

class AppState;

struct LaunchAtLoginStatus {
    bool enabled = false;
    // Registered but waiting for the user's approval; never on Linux.
    bool requires_approval = false;
    friend bool operator==(const LaunchAtLoginStatus&, const LaunchAtLoginStatus&) = default;
};

// {"enabled":…,"requiresApproval":…}, compact, in that order.
std::string write_launch_at_login_status(const LaunchAtLoginStatus& status);

// Answers whether the program is registered to start at login.
class StartAtLoginService {
public:
    virtual ~StartAtLoginService() = default;
    // The reason when the registration cannot be read.
    virtual std::expected<bool, std::string> registered() const = 0;
};

// The XDG autostart entry "norv.desktop" in "$XDG_CONFIG_HOME/autostart"
// (an absolute XDG_CONFIG_HOME, else "$HOME/.config"). Registered: the entry
// is a desktop entry that is neither Hidden=true nor
// X-GNOME-Autostart-enabled=false; a missing entry is not registered.
class XdgAutostart : public StartAtLoginService {
public:
    explicit XdgAutostart(const brund::Env& env);
    std::expected<bool, std::string> registered() const override;
    // Writes the entry that starts `program` with --background, or removes
    // it; a missing entry is already unregistered. The reason on failure.
    std::expected<void, std::string> set_registered(bool enabled, const std::filesystem::path& program) const;
    // Empty when neither variable gives a folder.
    const std::filesystem::path& entry() const { return entry_; }

private:
    std::filesystem::path entry_;
};

// The body of get_launch_at_login_status: in a probe or CI build the refusal
// is logged and the answer is not enabled, without asking `service`;
// otherwise the service's answer, any error of it read as not enabled.
// Never fails.
LaunchAtLoginStatus launch_at_login_status(const AppState& state, const StartAtLoginService& service);
// The same with the state's desktop autostart (XdgAutostart over its Env).
LaunchAtLoginStatus launch_at_login_status(const AppState& state);

// The body of set_launch_at_login over the state's desktop autostart: the
// test build's refusal, or "Could not change launch-at-login: %@" (also
// reported as the last error); nothing on success.
std::expected<void, std::string> apply_launch_at_login(AppState& state, bool enabled);

}  // namespace norv
