// A window shell for the start's tests: records what was asked of it, in
// order, holds the dialogs until the test answers them, and fails the steps
// a test tells it to.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "norv-app/shell/shell_port.h"

namespace norv::test {

// Callbacks are stored and run only when a test asks, except the setup passed to run. mutex_
// guards the call list, the dialogs and their counters, so the start may call from other threads
// while a test reads copies. failing and start_link_list are read without it, so fill them before
// the start runs.
class FakeShell final : public ShellPort {
public:
    struct Dialog {
        DialogText text;
        std::function<void(bool)> answered;
    };

    // Steps that fail, by call name, with their error text.
    std::map<std::string, std::string> failing;
    std::vector<std::string> start_link_list;

    std::expected<void, std::string> open_display() override { return step("open_display"); }
    // The entry names the plugins asked for, such as "build start-at-login updater" with both and
    // "build" with neither. The failure is still looked up under plain "build".
    std::expected<void, std::string> build(const ShellPlugins& plugins) override {
        record(std::string("build") + (plugins.start_at_login ? " start-at-login" : "") +
               (plugins.updater ? " updater" : ""));
        return fails("build");
    }
    // There is no real loop: setup runs at once on the calling thread and run returns after it. If
    // setup calls exit(3), the calls read "run", "exit 3", "loop" and the result is 3; without an
    // exit it is 0.
    int run(std::function<void()> setup) override {
        record("run");
        setup();
        record("loop");
        return exit_code.value_or(0);
    }
    // Returns to the caller instead of ending the process, so code after it still runs. A later
    // call overwrites the code.
    void exit(int code) override {
        record("exit " + std::to_string(code));
        exit_code = code;
    }
    void show_dialog(DialogText text, std::function<void(bool)> answered) override {
        std::lock_guard lock(mutex_);
        // The title is read before text is moved into the list; the other way round it could be
        // empty.
        calls_.push_back("dialog " + text.title);
        dialogs_.push_back({std::move(text), std::move(answered)});
    }
    void show_file_dialog(FileDialogRequest request, FileDialogAnswer chosen) override {
        std::lock_guard lock(mutex_);
        calls_.push_back("file dialog " + request.title);
        file_dialogs_.push_back({std::move(request), std::move(chosen)});
        // Wakes a test blocked in wait_file_dialogs; without it that test could sleep on although
        // the dialog is there.
        file_dialog_shown_.notify_all();
    }
    std::expected<void, std::string> show_main_window() override { return step("show_main_window"); }
    void manage_state(std::shared_ptr<AppState> state) override {
        record("manage_state");
        managed = std::move(state);
    }
    std::expected<void, std::string> allow_asset_folder(const std::filesystem::path& folder) override {
        // Only the last part of the path is recorded, so an expectation does not depend on where
        // the test's temporary folder lies.
        record("allow_asset_folder " + folder.filename().string());
        return fails("allow_asset_folder");
    }
    std::expected<void, std::string> register_link_scheme() override { return step("register_link_scheme"); }
    void on_links(std::function<void(const std::string&)> handler) override {
        record("on_links");
        link_handler = std::move(handler);
    }
    std::expected<std::vector<std::string>, std::string> start_links() override {
        record("start_links");
        // Looks the failure up itself because fails() returns a result without a value, while this
        // one carries the links.
        if (auto it = failing.find("start_links"); it != failing.end()) return std::unexpected(it->second);
        return start_link_list;
    }
    void hand_links(std::span<const std::string> args) override {
        std::string line = "hand_links";
        for (const auto& arg : args) line += " " + arg;
        record(line);
    }
    void on_second_start(std::function<void(std::vector<std::string>, std::string)> handler) override {
        record("on_second_start");
        second_start = std::move(handler);
    }
    std::expected<void, std::string> setup_tray() override { return step("setup_tray"); }

    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<Dialog> dialogs() const {
        std::lock_guard lock(mutex_);
        return dialogs_;
    }
    struct FileDialog {
        FileDialogRequest request;
        FileDialogAnswer chosen;
    };
    // Waits until `count` file dialogs were shown; their requests.
    std::vector<FileDialogRequest> wait_file_dialogs(std::size_t count) {
        std::unique_lock lock(mutex_);
        // The condition is checked before sleeping, so dialogs shown earlier count. There is no
        // time limit: if fewer than count dialogs come, the test hangs here.
        file_dialog_shown_.wait(lock, [&] { return file_dialogs_.size() >= count; });
        std::vector<FileDialogRequest> requests;
        for (const auto& dialog : file_dialogs_) requests.push_back(dialog.request);
        return requests;
    }
    // Answers the oldest file dialog not answered yet; an answer of
    // std::nullopt closes it without one.
    void answer_file_dialog(std::optional<std::vector<std::filesystem::path>> chosen) {
        FileDialogAnswer answer;
        {
            std::lock_guard lock(mutex_);
            // at() throws when no dialog is left to answer.
            answer = std::move(file_dialogs_.at(file_answered_++).chosen);
        }
        // Called after the lock is released, because the answer may call the shell again, and the
        // mutex cannot be locked twice by one thread. With std::nullopt the dialog counts as
        // answered, but its function is dropped without a call.
        if (chosen && answer) answer(std::move(*chosen));
    }

    // Answers the oldest dialog not answered yet.
    void answer(bool accepted) {
        std::function<void(bool)> answered;
        {
            std::lock_guard lock(mutex_);
            answered = std::move(dialogs_.at(answered_++).answered);
        }
        if (answered) answered(accepted);
    }
    // Drops what the shell keeps that may hold the shell itself (the
    // answers of open dialogs, the handlers), as closing its windows would.
    void release() {
        std::lock_guard lock(mutex_);
        // The entries stay and only their functions go, so the counters still fit the lists, and
        // answering such a dialog later does nothing.
        for (auto& dialog : dialogs_) dialog.answered = nullptr;
        for (auto& dialog : file_dialogs_) dialog.chosen = nullptr;
        link_handler = nullptr;
        second_start = nullptr;
        managed.reset();
    }
    // Public, so a test can put its own marks between the shell's calls and check their order.
    void record(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }

    // Empty until exit was called, which tells "never asked to exit" from "exit 0".
    std::optional<int> exit_code;
    std::shared_ptr<AppState> managed;
    std::function<void(const std::string&)> link_handler;
    std::function<void(std::vector<std::string>, std::string)> second_start;

private:
    // Only looks up the outcome and records nothing. With failing["setup_tray"] = "no bus",
    // setup_tray() is recorded by step() and then returns "no bus".
    std::expected<void, std::string> fails(const std::string& name) const {
        if (auto it = failing.find(name); it != failing.end()) return std::unexpected(it->second);
        return {};
    }
    std::expected<void, std::string> step(const std::string& name) {
        record(name);
        return fails(name);
    }

    // Mutable because the const readers calls() and dialogs() lock it too.
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::vector<Dialog> dialogs_;
    std::size_t answered_ = 0;
    std::vector<FileDialog> file_dialogs_;
    std::size_t file_answered_ = 0;
    std::condition_variable file_dialog_shown_;
};

}  // namespace norv::test
