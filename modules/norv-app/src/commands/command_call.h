// What a command's body gets: the parameters the dispatcher extracted, in
// the order of the command's table row, and its decoded JSON arguments.
// Each family of commands has a file of its own; this header declares their
// bodies for the table.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "brund-support/runtime.h"
#include "norv-app/commands/dispatch.h"
#include "norv-app/shell/app_services.h"
#include "norv-core/command_args.h"

namespace norv {

// Filled by extract in dispatch.cpp and handed to one body. A synchronous body gets a reference
// into run_sync's frame; an asynchronous one gets the object by value, so its coroutine owns what
// it reads across a co_await. A source the row does not list stays empty, and the body must not
// use it; app is the exception and is filled for each row.
struct CommandCall {
    // Views the name in the static command table, not the page's text, so it stays valid however
    // long the call lives.
    std::string_view command;
    // Set when the row takes the state or the application handle.
    std::shared_ptr<AppState> state;
    // Filled from the dispatcher's services whatever the row lists. Its services member may be
    // null, which companion_of and create_diagnostics_bundle test before they use it.
    AppHandle app;
    // Resolves a drop id to its files; null unless the row lists Drops.
    std::shared_ptr<DropRegistry> drops;
    // Empty unless the row lists Window. Such a row is refused before its body runs when the
    // invocation names no window.
    std::string window;
    // Decoded last, after the row's sources were found, against the argument table of norv-core.
    // An argument that may be left out is read with args.find, which gives null for it, as
    // finish_screenshot_edit does with pngBase64.
    DecodedArguments args;

    // A required argument of the row (the dispatcher has decoded it).
    template <class T>
    const T& arg(std::string_view key) const {
        // The pointer is used without a test, so key and T must match a required argument of the
        // command's spec. The reference points into args and lives as long as this call does.
        return *args.find<T>(key);
    }
};

using SyncBody = CommandAnswer (*)(CommandCall& call);
using AsyncBody = brund::Task<CommandAnswer> (*)(CommandCall call);

// A successful answer is already JSON text, so a command with nothing to report answers the word
// null and not an empty string.
inline CommandAnswer null_answer() {
    return std::string("null");
}
// Written as the JSON literals; a bool formatted as 1 or 0 would be a number in JSON.
inline CommandAnswer bool_answer(bool value) {
    return std::string(value ? "true" : "false");
}

namespace commands {

// General commands: snapshot, errors, settings, fixed answers.
CommandAnswer get_snapshot(CommandCall& call);
// Bodies that take CommandCall& run inside dispatch_command on its caller's thread, and the answer
// is given before that call returns. Long work here holds up the caller.
CommandAnswer clear_error(CommandCall& call);
CommandAnswer get_permissions(CommandCall& call);
CommandAnswer calendar_connected(CommandCall& call);
CommandAnswer update_settings(CommandCall& call);
// Its row lists no source, so call.state, call.drops and call.window are empty, and the body can
// be reached before the state exists. The same holds for whats_new_from_other_edition.
CommandAnswer webhook_event_types(CommandCall& call);
CommandAnswer whats_new_from_other_edition(CommandCall& call);
// The row lists the application handle but not the state: call.state is null, and the dispatcher
// has not checked that the state in call.app is there.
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
CommandAnswer reveal_path(CommandCall& call);
CommandAnswer open_external(CommandCall& call);
CommandAnswer open_data_folder(CommandCall& call);
CommandAnswer open_log_folder(CommandCall& call);
CommandAnswer resize_overlay(CommandCall& call);
// Unlike the two commands that read the start at login, whose rows list the handle alone, this row
// also lists the state, so it is refused while no state exists.
CommandAnswer set_launch_at_login(CommandCall& call);
CommandAnswer preview_retention(CommandCall& call);
// A coroutine, because it waits for a file dialog and for the archive to be written. It answers
// null when the dialog returns no choice, and otherwise the archive's path as a JSON string.
brund::Task<CommandAnswer> create_diagnostics_bundle(CommandCall call);

// Meeting context, screenshots, participants, settings, feedback, projects
// and webhooks (synchronous).
CommandAnswer finish_screenshot_edit(CommandCall& call);
CommandAnswer add_meeting_context_files(CommandCall& call);
CommandAnswer add_meeting_context_from_clipboard(CommandCall& call);
CommandAnswer add_finished_meeting_context_text(CommandCall& call);
CommandAnswer add_finished_meeting_context_from_clipboard(CommandCall& call);
CommandAnswer apply_meeting_participants(CommandCall& call);
CommandAnswer set_secret(CommandCall& call);
// How long set_secret waits for the secret store; a store still busy then
// finishes on its own thread and the command answers the text below.
inline constexpr std::chrono::milliseconds set_secret_wait_limit{1500};
inline constexpr std::string_view secret_still_saving_text =
    "The keyring has not answered yet. norv keeps the key and shows it as saved once it is stored.";

// Meetings, transcripts, speakers, tasks, templates, recording.
brund::Task<CommandAnswer> get_meeting_detail(CommandCall call);
// Bodies that return a Task are awaited by run_async, which dispatch_command spawns on the state's
// executor. Because call is taken by value, references from call.arg stay valid across a co_await
// for as long as the body's coroutine exists.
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
brund::Task<CommandAnswer> list_webhooks(CommandCall call);
brund::Task<CommandAnswer> save_webhook(CommandCall call);
brund::Task<CommandAnswer> delete_webhook(CommandCall call);
brund::Task<CommandAnswer> test_webhook(CommandCall call);
brund::Task<CommandAnswer> send_webhook_samples(CommandCall call);
brund::Task<CommandAnswer> list_webhook_deliveries(CommandCall call);
brund::Task<CommandAnswer> resend_webhook_delivery(CommandCall call);
// This row and those of install_mcp and uninstall_mcp list no source, so call.state is null. The
// dispatcher still refuses them without a state, since it takes the executor for asynchronous
// commands from there.
brund::Task<CommandAnswer> mcp_status(CommandCall call);
brund::Task<CommandAnswer> install_mcp(CommandCall call);
brund::Task<CommandAnswer> uninstall_mcp(CommandCall call);
brund::Task<CommandAnswer> suite_status(CommandCall call);
brund::Task<CommandAnswer> request_calendar_access(CommandCall call);
brund::Task<CommandAnswer> default_export_file_name(CommandCall call);
brund::Task<CommandAnswer> meeting_markdown(CommandCall call);
brund::Task<CommandAnswer> follow_up_draft(CommandCall call);
// The row lists Window, so call.window names the window that asked, and an invocation without one
// is refused. The PDF, package and export-all commands have the same sources.
brund::Task<CommandAnswer> export_meeting_markdown(CommandCall call);
brund::Task<CommandAnswer> export_meeting_pdf(CommandCall call);
brund::Task<CommandAnswer> export_meeting_package(CommandCall call);
brund::Task<CommandAnswer> export_all_markdown(CommandCall call);
brund::Task<CommandAnswer> import_meeting_package(CommandCall call);
brund::Task<CommandAnswer> import_audio_file(CommandCall call);
brund::Task<CommandAnswer> refresh_calendar_feeds(CommandCall call);
brund::Task<CommandAnswer> upcoming_events(CommandCall call);
brund::Task<CommandAnswer> create_person(CommandCall call);
brund::Task<CommandAnswer> rename_person(CommandCall call);
brund::Task<CommandAnswer> delete_person(CommandCall call);
brund::Task<CommandAnswer> set_me(CommandCall call);
brund::Task<CommandAnswer> reset_voiceprint(CommandCall call);
brund::Task<CommandAnswer> load_dossier(CommandCall call);

// Windows, local models, task panel, suite, companion, recording side.
CommandAnswer get_local_ai_models(CommandCall& call);
CommandAnswer open_models_folder(CommandCall& call);
CommandAnswer cancel_local_ai_download(CommandCall& call);
brund::Task<CommandAnswer> open_onboarding(CommandCall call);
// Lists the handle and the window but not the state, so call.state is null. The state is reached
// through call.app, and the dispatcher has checked that it exists before it starts an asynchronous
// command.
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
// Reports a missing companion or a failed load inside the status it answers and not as an error,
// so the page gets a status in both cases.
brund::Task<CommandAnswer> companion_status(CommandCall call);
// Answers the id of the stored offer, the QR code as SVG and the moment the offer expires.
brund::Task<CommandAnswer> companion_start_pairing(CommandCall call);
brund::Task<CommandAnswer> companion_revoke(CommandCall call);
brund::Task<CommandAnswer> run_recording_self_test(CommandCall call);
brund::Task<CommandAnswer> list_audio_inputs(CommandCall call);
brund::Task<CommandAnswer> accept_detection_prompt(CommandCall call);
// Needs a window, the state and the drops. The first one missing, in that order, gives the error
// text.
brund::Task<CommandAnswer> add_finished_meeting_context_files(CommandCall call);
brund::Task<CommandAnswer> complete_onboarding(CommandCall call);
brund::Task<CommandAnswer> backfill_recaps(CommandCall call);
brund::Task<CommandAnswer> cleanup_old_recordings(CommandCall call);

// AI features, questions, feedback, permissions, shortcuts, updates,
// diagnostics.
brund::Task<CommandAnswer> infer_names(CommandCall call);
brund::Task<CommandAnswer> auto_title(CommandCall call);
brund::Task<CommandAnswer> test_template(CommandCall call);
brund::Task<CommandAnswer> regenerate_summary(CommandCall call);
brund::Task<CommandAnswer> ask_streaming(CommandCall call);
brund::Task<CommandAnswer> cancel_ask(CommandCall call);
brund::Task<CommandAnswer> ask_across(CommandCall call);
brund::Task<CommandAnswer> request_permission(CommandCall call);
brund::Task<CommandAnswer> storage_usage(CommandCall call);
brund::Task<CommandAnswer> preview_delete_all_audio(CommandCall call);
brund::Task<CommandAnswer> delete_all_audio(CommandCall call);
brund::Task<CommandAnswer> send_feedback(CommandCall call);
brund::Task<CommandAnswer> check_for_updates(CommandCall call);
brund::Task<CommandAnswer> install_update(CommandCall call);
brund::Task<CommandAnswer> whats_new_media(CommandCall call);
// The row lists the handle alone, as do those of request_permission and whats_new_media, so
// call.state is null in all three bodies.
brund::Task<CommandAnswer> configure_system_shortcuts(CommandCall call);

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

// Shortcuts: the quick-note retry and the task panel's shortcut.
CommandAnswer retry_quick_note_shortcut(CommandCall& call);
CommandAnswer task_panel_shortcut_state(CommandCall& call);

// Text injection: the dictation's retry.
CommandAnswer retry_dictation_injection(CommandCall& call);

// Meeting detection.
CommandAnswer never_for_detected_app(CommandCall& call);

// Updates.
CommandAnswer updater_status(CommandCall& call);
brund::Task<CommandAnswer> download_update(CommandCall call);

}  // namespace commands

}  // namespace norv
