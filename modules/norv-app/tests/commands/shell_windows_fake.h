// The window shell of the command tests: records every window operation as
// "show main", "hide tray", … and fails the operations a test names.
#pragma once

#include <fmt/format.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "norv-app/shell/command_windows.h"

namespace norv::test {

// Stands in for the real windows: an override first adds its line to calls_, and those that can
// fail then look their operation up in failures_ through outcome(). A call that is told to fail is
// therefore still recorded. Tests set failures and the monitor hint beforehand and read calls()
// afterwards. One mutex guards all of this, and it is taken separately for the record and for the
// outcome.
class RecordingShellWindows : public CommandWindows {
public:
    // The operation ("show main", "onboarding", "settings", "toggle panel",
    // "collapse panel") fails with `text`.
    void fail(std::string operation, std::string text) {
        std::lock_guard lock(mutex_);
        // The failure stays for all later calls of the operation; naming it again replaces the
        // text.
        failures_[std::move(operation)] = std::move(text);
    }
    void set_hint(std::optional<MonitorHint> hint) {
        std::lock_guard lock(mutex_);
        hint_ = std::move(hint);
    }
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    std::optional<MonitorHint> placement_hint(std::string_view label) override {
        // Must come before the lock below: record() takes the same mutex, which one thread cannot
        // lock twice.
        record(fmt::format("hint of {}", label));
        std::lock_guard lock(mutex_);
        return hint_;
    }
    std::expected<void, std::string> show_main_window(const std::optional<MonitorHint>& hint) override {
        // The line carries the hint's key, but the failure is looked up as plain "show main", so
        // it applies with and without a hint.
        record(hint ? "show main on " + hint->key : "show main");
        return outcome("show main");
    }
    std::expected<void, std::string> show_onboarding_window() override {
        record("show onboarding");
        return outcome("onboarding");
    }
    std::expected<void, std::string> open_settings_sheet(const std::optional<std::string>& section,
                                                         const std::optional<MonitorHint>& hint) override {
        // Without a section and with a hint of key "A" this records "settings - on A".
        record(fmt::format("settings {}{}", section.value_or("-"), hint ? " on " + hint->key : ""));
        return outcome("settings");
    }
    void hide_window(std::string_view label) override { record(fmt::format("hide {}", label)); }
    void close_window(std::string_view label) override { record(fmt::format("close {}", label)); }
    std::expected<void, std::string> toggle_task_panel() override {
        record("toggle panel");
        return outcome("toggle panel");
    }
    std::expected<void, std::string> set_task_panel_collapsed(bool collapsed) override {
        record(collapsed ? "collapse panel" : "expand panel");
        // Expanding shares this key, so a failure set for "collapse panel" hits both directions.
        return outcome("collapse panel");
    }

private:
    void record(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    std::expected<void, std::string> outcome(const std::string& operation) {
        std::lock_guard lock(mutex_);
        auto found = failures_.find(operation);
        if (found == failures_.end()) return {};
        return std::unexpected(found->second);
    }

    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::map<std::string, std::string> failures_;
    std::optional<MonitorHint> hint_;
};

}  // namespace norv::test
