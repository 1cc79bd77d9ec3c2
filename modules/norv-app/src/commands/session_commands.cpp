// The synchronous commands that hand work to the recording, dictation and
// quick-note sessions and to the processing queue. Each returns at once:
// the sessions run on threads and tasks of their own.
#include <fmt/format.h>
#include <glib.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "brund-json/json.h"
#include "command_call.h"
#include "norv-app/lifecycle/launch_at_login.h"
#include "norv-app/processing/model_readiness.h"
#include "norv-app/processing/reprocess.h"
#include "norv-app/sessions/dictation.h"
#include "norv-app/sessions/live_recording.h"
#include "norv-app/sessions/quick_note.h"
#include "norv-app/sessions/recording.h"
#include "norv-app/sessions/recording_context.h"
#include "norv-app/sessions/recording_screenshots.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/events.h"
#include "norv-app/state/quit.h"
#include "norv-app/state/session_services.h"

namespace norv::commands {

namespace {

CommandAnswer null_or(const std::expected<void, std::string>& done) {
    if (!done) return std::unexpected(done.error());
    return null_answer();
}

CommandAnswer null_or(std::optional<std::string> refusal) {
    if (refusal) return std::unexpected(std::move(*refusal));
    return null_answer();
}

std::string json_text(std::string_view text) {
    std::string out;
    brund::json::append_quoted(out, text);
    return out;
}

// The stop runs on a thread of its own, so the answer comes at once; a
// thread that cannot start is logged and the stop is done here instead.
void on_own_thread(const std::shared_ptr<AppState>& state, std::string_view name,
                   std::function<void()> body) {
    auto started = state->env.start_thread(name, body);
    if (started) {
        started->detach();
        return;
    }
    state->log_warn(
        fmt::format("{}: no thread ({}); stopping on the main thread", name, started.error().message()));
    body();
}

CommandAnswer retry(CommandCall& call, std::optional<TranscriptionEngineSetting> engine, RetryMode mode) {
    const std::int64_t meeting_id = call.arg<std::int64_t>("meetingId");
    std::shared_ptr<CallSuite> calls = call.app.services ? call.app.services->host.call_suite : nullptr;
    auto queued = retry_meeting_processing(call.state, meeting_id, engine, mode, process_quick_note, calls);
    if (!queued) return std::unexpected(std::move(queued.error().message));
    return null_answer();
}

}  // namespace

CommandAnswer quit_app(CommandCall& call) {
    if (call.app.state) request_quit(call.app.state, QuitReason{QuitReasonKind::Menu});
    return null_answer();
}

CommandAnswer stop_recording(CommandCall& call) {
    stop_meeting_recording(call.state);
    return null_answer();
}

CommandAnswer toggle_recap(CommandCall& call) {
    toggle_live_recap(call.state);
    return null_answer();
}

CommandAnswer capture_screenshot(CommandCall& call) {
    capture_recording_screenshot(call.state);
    return null_answer();
}

// Plain base64 of the PNG; the editor page puts the data-URL prefix in front.
CommandAnswer screenshot_edit_image(CommandCall& call) {
    const auto png = screenshot_editor_image(*call.state);
    if (!png) return null_answer();
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(png->data()), png->size());
    std::string answer = json_text(encoded);
    g_free(encoded);
    return answer;
}

CommandAnswer cancel_screenshot_edit(CommandCall& call) {
    close_screenshot_editor(*call.state);
    return null_answer();
}

CommandAnswer toggle_dictation(CommandCall& call) {
    // What the toggle did reaches the page through the snapshot.
    (void)request_dictation_toggle(call.state);
    return null_answer();
}

CommandAnswer paste_last_dictation(CommandCall& call) {
    inject_last_dictation(call.state);
    return null_answer();
}

CommandAnswer copy_last_dictation(CommandCall& call) {
    return null_or(copy_last_dictation_to_clipboard(*call.state));
}

CommandAnswer delete_dictation(CommandCall& call) {
    return null_or(delete_dictation_entry(*call.state, call.arg<std::string>("id")));
}

CommandAnswer delete_all_dictations(CommandCall& call) {
    return std::to_string(delete_all_dictation_entries(*call.state));
}

CommandAnswer show_dictations_folder(CommandCall& call) {
    return null_or(reveal_dictations_folder(*call.state));
}

CommandAnswer stop_dictation(CommandCall& call) {
    on_own_thread(call.state, "norv-dict-stop", [state = call.state] { stop_dictation_capture(*state); });
    return null_answer();
}

CommandAnswer stop_quick_note(CommandCall& call) {
    on_own_thread(call.state, "norv-note-stop", [state = call.state] { finish_quick_note(state); });
    return null_answer();
}

// The setting that onboarding was completed stays as it is.
CommandAnswer dismiss_onboarding(CommandCall& call) {
    call.state->lock_status()->onboarding_blocks_capture = false;
    if (auto services = session_services(*call.state); services && services->windows) {
        services->windows->close_window("onboarding");
    }
    emit_snapshot(*call.state);
    return null_answer();
}

CommandAnswer toggle_quick_note(CommandCall& call) {
    request_quick_note_toggle(call.state);
    return null_answer();
}

CommandAnswer add_meeting_context_text(CommandCall& call) {
    return null_or(attach_context_text_to_recording(call.state, call.arg<std::string>("text")));
}

CommandAnswer hide_tray_panel(CommandCall& call) {
    if (!call.app.state) return null_answer();
    if (auto services = session_services(*call.app.state); services && services->windows) {
        services->windows->hide_window("tray");
    }
    return null_answer();
}

// The same rule as the status: false in a build that refuses outside
// effects, and when the registration cannot be read.
CommandAnswer get_launch_at_login(CommandCall& call) {
    if (!call.app.state) return bool_answer(false);
    return bool_answer(launch_at_login_status(*call.app.state).enabled);
}

CommandAnswer get_launch_at_login_status(CommandCall& call) {
    if (!call.app.state) return write_launch_at_login_status({});
    return write_launch_at_login_status(launch_at_login_status(*call.app.state));
}

CommandAnswer prepare_model(CommandCall& call) {
    start_model_preparation(call.state);
    return null_answer();
}

CommandAnswer prepare_focus_model(CommandCall& call) {
    start_focus_model_preparation(call.state);
    return null_answer();
}

CommandAnswer retry_processing(CommandCall& call) {
    return retry(call, std::nullopt, RetryMode::Retry);
}

CommandAnswer regenerate_transcript(CommandCall& call) {
    return retry(call, call.arg<TranscriptionEngineSetting>("engine"), RetryMode::Regenerate);
}

}  // namespace norv::commands
