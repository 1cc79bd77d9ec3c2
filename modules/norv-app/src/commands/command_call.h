// What a command's body gets: the parameters the dispatcher extracted, in
// the order of the command's table row, and its decoded JSON arguments.
// Each family of commands has a file of its own; this header declares their
// bodies for the table.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "brund-support/runtime.h"
#include "norv-app/commands/dispatch.h"
#include "norv-app/shell/app_services.h"
#include "norv-core/command_args.h"

namespace norv {

struct CommandCall {
    std::string_view command;
    // Set when the row takes the state or the application handle.
    std::shared_ptr<AppState> state;
    AppHandle app;
    std::shared_ptr<DropRegistry> drops;
    std::string window;
    DecodedArguments args;

    // A required argument of the row (the dispatcher has decoded it).
    template <class T>
    const T& arg(std::string_view key) const {
        return *args.find<T>(key);
    }
};

using SyncBody = CommandAnswer (*)(CommandCall& call);
using AsyncBody = brund::Task<CommandAnswer> (*)(CommandCall call);

inline CommandAnswer null_answer() {
    return std::string("null");
}
inline CommandAnswer bool_answer(bool value) {
    return std::string(value ? "true" : "false");
}

namespace commands {

// General commands: snapshot, errors, settings, fixed answers.
CommandAnswer get_snapshot(CommandCall& call);
CommandAnswer clear_error(CommandCall& call);
CommandAnswer get_permissions(CommandCall& call);
CommandAnswer calendar_connected(CommandCall& call);
CommandAnswer update_settings(CommandCall& call);
CommandAnswer webhook_event_types(CommandCall& call);
CommandAnswer whats_new_from_other_edition(CommandCall& call);
CommandAnswer open_privacy_settings(CommandCall& call);
CommandAnswer ignore_detection_prompt(CommandCall& call);

// Sessions, processing and windows.
CommandAnswer quit_app(CommandCall& call);
CommandAnswer stop_recording(CommandCall& call);
CommandAnswer toggle_recap(CommandCall& call);
CommandAnswer capture_screenshot(CommandCall& call);
CommandAnswer screenshot_edit_image(CommandCall& call);
CommandAnswer cancel_screenshot_edit(CommandCall& call);
CommandAnswer toggle_dictation(CommandCall& call);
CommandAnswer paste_last_dictation(CommandCall& call);
CommandAnswer copy_last_dictation(CommandCall& call);
CommandAnswer delete_dictation(CommandCall& call);
CommandAnswer delete_all_dictations(CommandCall& call);
CommandAnswer show_dictations_folder(CommandCall& call);
CommandAnswer toggle_quick_note(CommandCall& call);
CommandAnswer stop_dictation(CommandCall& call);
CommandAnswer stop_quick_note(CommandCall& call);
CommandAnswer dismiss_onboarding(CommandCall& call);
CommandAnswer add_meeting_context_text(CommandCall& call);
CommandAnswer hide_tray_panel(CommandCall& call);
CommandAnswer get_launch_at_login(CommandCall& call);
CommandAnswer get_launch_at_login_status(CommandCall& call);
CommandAnswer prepare_model(CommandCall& call);
CommandAnswer prepare_focus_model(CommandCall& call);
CommandAnswer retry_processing(CommandCall& call);
CommandAnswer regenerate_transcript(CommandCall& call);

// Local models, diagnostics, folders, opener, windows and the start at login.

// Meeting context, screenshots, participants, settings, feedback, projects
// and webhooks (synchronous).

// Meetings, transcripts, speakers, tasks, templates, recording.
brund::Task<CommandAnswer> get_meeting_detail(CommandCall call);

// Webhooks, integrations, exports and imports, calendars, projects, people,
// suite actions.

// Windows, local models, task panel, suite, companion, recording side.
CommandAnswer get_local_ai_models(CommandCall& call);
CommandAnswer open_models_folder(CommandCall& call);
CommandAnswer cancel_local_ai_download(CommandCall& call);
brund::Task<CommandAnswer> open_onboarding(CommandCall call);
brund::Task<CommandAnswer> open_settings_window(CommandCall call);
brund::Task<CommandAnswer> open_main_window(CommandCall call);
brund::Task<CommandAnswer> toggle_task_panel(CommandCall call);
brund::Task<CommandAnswer> set_task_panel_collapsed(CommandCall call);
brund::Task<CommandAnswer> delete_local_ai_model(CommandCall call);
brund::Task<CommandAnswer> delete_speech_model(CommandCall call);
brund::Task<CommandAnswer> delete_downloaded_models(CommandCall call);
brund::Task<CommandAnswer> model_storage(CommandCall call);
brund::Task<CommandAnswer> install_local_ai_model(CommandCall call);
brund::Task<CommandAnswer> check_summary_backend(CommandCall call);
brund::Task<CommandAnswer> refresh_ollama_models(CommandCall call);
brund::Task<CommandAnswer> companion_status(CommandCall call);
brund::Task<CommandAnswer> companion_start_pairing(CommandCall call);
brund::Task<CommandAnswer> companion_revoke(CommandCall call);
brund::Task<CommandAnswer> run_recording_self_test(CommandCall call);
brund::Task<CommandAnswer> list_audio_inputs(CommandCall call);
brund::Task<CommandAnswer> accept_detection_prompt(CommandCall call);
brund::Task<CommandAnswer> add_finished_meeting_context_files(CommandCall call);
brund::Task<CommandAnswer> complete_onboarding(CommandCall call);
brund::Task<CommandAnswer> backfill_recaps(CommandCall call);
brund::Task<CommandAnswer> cleanup_old_recordings(CommandCall call);

// AI features, questions, feedback, permissions, shortcuts, updates,
// diagnostics.

// Suite publishing and projects.

// Call hand-offs and suite actions.

// The suite's palette and sentence intents.

}  // namespace commands

}  // namespace norv
