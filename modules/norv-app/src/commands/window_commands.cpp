// The asynchronous commands that bring up a window of norv: onboarding, the
// settings sheet and the main window with a navigation target. The window
// operations wait for the shell's main thread, so they run on the blocking
// pool; each command goes on only once its window is up.
#include <utility>

#include "command_call.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/events.h"
#include "norv-core/events.h"
#include "window_calls.h"

namespace norv::commands {

using window_calls::no_window_shell;
using window_calls::shell_outcome;
using window_calls::windows_of;

brund::Task<CommandAnswer> open_onboarding(CommandCall call) {
    auto windows = windows_of(call);
    if (!windows) co_return std::unexpected(std::string(no_window_shell));
    auto show = [windows] { return windows->show_onboarding_window(); };
    auto shown = shell_outcome(co_await brund::spawn_blocking(std::move(show)));
    if (!shown) co_return std::unexpected(std::move(shown.error()));
    emit_snapshot(*call.state);
    co_return null_answer();
}

brund::Task<CommandAnswer> open_settings_window(CommandCall call) {
    auto windows = windows_of(call);
    if (!windows) co_return std::unexpected(std::string(no_window_shell));
    std::optional<std::string> section;
    if (const auto* given = call.args.find<std::string>("section"); given) section = *given;
    auto open = [windows, window = call.window, section] {
        const auto hint = windows->placement_hint(window);
        auto done = windows->open_settings_sheet(section, hint);
        if (done) windows->hide_window("tray");
        return done;
    };
    auto opened = shell_outcome(co_await brund::spawn_blocking(std::move(open)));
    if (!opened) co_return std::unexpected(std::move(opened.error()));
    co_return null_answer();
}

brund::Task<CommandAnswer> open_main_window(CommandCall call) {
    auto windows = windows_of(call);
    if (!windows) co_return std::unexpected(std::string(no_window_shell));
    auto optional_text = [&](std::string_view key) -> std::optional<std::string> {
        const auto* given = call.args.find<std::string>(key);
        return given ? std::optional(*given) : std::nullopt;
    };
    const auto* meeting = call.args.find<std::int64_t>("meetingId");
    const std::optional<std::int64_t> meeting_id = meeting ? std::optional(*meeting) : std::nullopt;
    const auto view = optional_text("view");
    const auto dictation_id = optional_text("dictationId");

    auto show = [windows, window = call.window] {
        const auto hint = windows->placement_hint(window);
        auto done = windows->show_main_window(hint);
        if (done) windows->hide_window("tray");
        return done;
    };
    auto shown = shell_outcome(co_await brund::spawn_blocking(std::move(show)));
    if (!shown) co_return std::unexpected(std::move(shown.error()));

    NavigateRequest target;
    if (meeting_id) {
        target.meeting_id = meeting_id;
        target.view = "meetings";
    } else if (view || dictation_id) {
        target.view = view;
        target.dictation_id = dictation_id;
    } else {
        co_return null_answer();
    }
    (void)emit_event(*call.state, "norv://navigate", write_navigate_request(target));
    co_return null_answer();
}

}  // namespace norv::commands
