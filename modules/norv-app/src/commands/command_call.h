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
brund::Task<CommandAnswer> rename_meeting(CommandCall call);
brund::Task<CommandAnswer> set_meeting_language(CommandCall call);
brund::Task<CommandAnswer> update_summary_markdown(CommandCall call);
brund::Task<CommandAnswer> delete_meeting(CommandCall call);
brund::Task<CommandAnswer> delete_meetings(CommandCall call);
// After a transcript edit: a quick note takes its title from its new text.
// Errors are dropped; the caller refreshes.
void retitle_quick_note(AppState& state, std::int64_t meeting_id);
brund::Task<CommandAnswer> update_segment_text(CommandCall call);
brund::Task<CommandAnswer> merge_segments(CommandCall call);
brund::Task<CommandAnswer> split_segment(CommandCall call);
brund::Task<CommandAnswer> reassign_segments(CommandCall call);
brund::Task<CommandAnswer> rename_speaker(CommandCall call);
brund::Task<CommandAnswer> apply_transcript_edit(CommandCall call);
brund::Task<CommandAnswer> assign_speaker(CommandCall call);
brund::Task<CommandAnswer> unlink_speaker(CommandCall call);
brund::Task<CommandAnswer> set_tasks_archived(CommandCall call);
brund::Task<CommandAnswer> set_tasks_project(CommandCall call);
brund::Task<CommandAnswer> add_own_task(CommandCall call);
brund::Task<CommandAnswer> add_action_item(CommandCall call);
brund::Task<CommandAnswer> delete_action_item(CommandCall call);
brund::Task<CommandAnswer> update_action_item(CommandCall call);
brund::Task<CommandAnswer> toggle_action_item(CommandCall call);
brund::Task<CommandAnswer> all_action_items(CommandCall call);
brund::Task<CommandAnswer> list_templates(CommandCall call);
brund::Task<CommandAnswer> save_custom_template(CommandCall call);
brund::Task<CommandAnswer> delete_custom_template(CommandCall call);
brund::Task<CommandAnswer> start_recording(CommandCall call);
brund::Task<CommandAnswer> toggle_recording(CommandCall call);
brund::Task<CommandAnswer> save_screenshot_annotation(CommandCall call);

// Webhooks, integrations, exports and imports, calendars, projects, people,
// suite actions.

// Windows, local models, task panel, suite, companion, recording side.

// AI features, questions, feedback, permissions, shortcuts, updates,
// diagnostics.

// Suite publishing and projects.
brund::Task<CommandAnswer> list_projects(CommandCall call);
brund::Task<CommandAnswer> suggested_organization(CommandCall call);
brund::Task<CommandAnswer> create_project_and_assign(CommandCall call);
brund::Task<CommandAnswer> set_meeting_project(CommandCall call);
brund::Task<CommandAnswer> assign_meetings(CommandCall call);

// Call hand-offs and suite actions.

// The suite's palette and sentence intents.
brund::Task<CommandAnswer> run_suite_own_action(CommandCall call);
brund::Task<CommandAnswer> invoke_suite_action(CommandCall call);
brund::Task<CommandAnswer> suite_intent_availability(CommandCall call);
brund::Task<CommandAnswer> suite_search(CommandCall call);
brund::Task<CommandAnswer> suite_commands(CommandCall call);
brund::Task<CommandAnswer> open_suite_ask_link(CommandCall call);
brund::Task<CommandAnswer> refresh_suite_contacts(CommandCall call);
brund::Task<CommandAnswer> resolve_sentence(CommandCall call);

}  // namespace commands

}  // namespace norv
