// The synchronous commands that answer from the state alone: the snapshot,
// the last error, settings, and the fixed answers of this system.
#include <fmt/format.h>

#include <utility>

#include "brund-json/json.h"
#include "brund-support/text.h"
#include "command_call.h"
#include "norv-app/lifecycle/settings_store.h"
#include "norv-app/processing/waiting_summaries.h"
#include "norv-app/shell/command_support.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/events.h"
#include "norv-app/state/session_services.h"
#include "norv-app/state/snapshot.h"
#include "norv-app/state/status.h"
#include "norv-core/events.h"
#include "norv-core/snapshot.h"
#include "norv-core/webhook_envelope.h"

namespace norv::commands {

CommandAnswer get_snapshot(CommandCall& call) {
    return write_app_snapshot(state_snapshot(*call.state));
}

CommandAnswer clear_error(CommandCall& call) {
    clear_last_error(*call.state);
    emit_snapshot(*call.state);
    return null_answer();
}

CommandAnswer get_permissions(CommandCall&) {
    return write_permissions_status(PermissionsStatus{});
}

CommandAnswer calendar_connected(CommandCall& call) {
    const AppSettings settings = call.state->current_settings();
    for (const auto& url : settings.calendar_ics_urls) {
        if (!brund::trim(url).empty()) return bool_answer(true);
    }
    return bool_answer(false);
}

namespace {

// The page sends a whole record built from the last snapshot it had. Two
// settings only the program turns on (the close hint noted as shown,
// onboarding completed) stay on when a page that never saw the change sends
// them off again.
AppSettings kept_program_changes(AppSettings page, const AppSettings& now) {
    page.close_hint_shown = page.close_hint_shown || now.close_hint_shown;
    page.has_completed_onboarding = page.has_completed_onboarding || now.has_completed_onboarding;
    return page;
}

}  // namespace

// A failed save is the answer too: the page must not show the settings as
// kept when the file could not be written (they stay applied in memory).
CommandAnswer update_settings(CommandCall& call) {
    const AppSettings before = call.state->current_settings();
    AppSettings after = kept_program_changes(call.arg<AppSettings>("settings"), before);
    auto applied = apply_settings(*call.state, after);
    if (call.app.services) apply_settings_effects(call.app, before, after);
    if (before.backend != after.backend) catch_up_waiting_summaries(call.state);
    if (!applied) return std::unexpected(std::move(applied.error()));
    return null_answer();
}

CommandAnswer webhook_event_types(CommandCall&) {
    std::string out = "[";
    for (const auto name : webhook_event_names) {
        if (out.size() > 1) out += ',';
        brund::json::append_quoted(out, name);
    }
    out += ']';
    return out;
}

CommandAnswer whats_new_from_other_edition(CommandCall&) {
    return bool_answer(false);
}

CommandAnswer open_privacy_settings(CommandCall& call) {
    auto opened = norv::open_privacy_settings(call.arg<std::string>("pane"));
    if (!opened) return std::unexpected(std::move(opened.error()));
    return null_answer();
}

CommandAnswer ignore_detection_prompt(CommandCall& call) {
    // The detection task reads the counter back before it acts on the
    // prompt it showed, so the dismissed prompt is not acted on any more.
    call.state->detection_prompt_counter.fetch_add(1);
    if (auto services = session_services(*call.state); services && services->windows) {
        services->windows->close_window("detection");
    }
    clear_detection_prompt(*call.state);
    emit_snapshot(*call.state);
    return null_answer();
}

}  // namespace norv::commands
