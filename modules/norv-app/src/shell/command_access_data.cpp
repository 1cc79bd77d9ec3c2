// The grants of this build. Kept as data rather than code so the whole table
// reads as one list; the static_asserts catch a row out of order or written
// twice, the tests the counts and the grants of each window.
#include "shell/command_access_data.h"

#include <algorithm>

namespace norv::command_access_data {
namespace {

using enum ShellGrant;

// One row a line, as the grants are read.
// clang-format off

// A command granted to every window, or to none, stands out at a glance:
// "Every" and "Nobody". Names in byte order.
constexpr NorvCommand norv_command_rows[] = {
    {"accept_detection_prompt", Detection},
    {"add_action_item", Nobody},
    {"add_finished_meeting_context_files", Main},
    {"add_finished_meeting_context_from_clipboard", Main},
    {"add_finished_meeting_context_text", Main},
    {"add_meeting_context_files", Recorder},
    {"add_meeting_context_from_clipboard", Recorder},
    {"add_meeting_context_text", Recorder},
    {"add_own_task", Main | TaskPanel},
    {"all_action_items", Main | TaskPanel},
    {"apply_meeting_participants", Main},
    {"apply_transcript_edit", Main},
    {"ask_across", Main},
    {"ask_streaming", Main},
    {"assign_meetings", Main},
    {"assign_speaker", Main},
    {"auto_title", Main},
    {"backfill_recaps", Main},
    {"calendar_connected", Main},
    {"cancel_ask", Main},
    {"cancel_local_ai_download", Main},
    {"cancel_screenshot_edit", ScreenshotEditor},
    {"capture_screenshot", Recorder},
    {"check_for_updates", Main},
    {"check_summary_backend", Main},
    {"cleanup_old_recordings", Nobody},
    {"clear_error", Main},
    {"companion_revoke", Main},
    {"companion_start_pairing", Main},
    {"companion_status", Main},
    {"complete_onboarding", Onboarding},
    {"configure_system_shortcuts", Main},
    {"copy_last_dictation", Main | Tray},
    {"create_diagnostics_bundle", Main},
    {"create_person", Main},
    {"create_project_and_assign", Main},
    {"default_export_file_name", Main | Onboarding | ScreenshotEditor},
    {"delete_action_item", Nobody},
    {"delete_all_audio", Main},
    {"delete_all_dictations", Main},
    {"delete_custom_template", Main},
    {"delete_dictation", Main},
    {"delete_downloaded_models", Nobody},
    {"delete_local_ai_model", Main},
    {"delete_meeting", Main | Onboarding | ScreenshotEditor},
    {"delete_meetings", Main},
    {"delete_person", Main},
    {"delete_speech_model", Main},
    {"delete_webhook", Main},
    {"dismiss_onboarding", Onboarding},
    {"download_update", Main},
    {"export_all_markdown", Nobody},
    {"export_meeting_markdown", Main | Onboarding | ScreenshotEditor},
    {"export_meeting_package", Main | Onboarding | ScreenshotEditor},
    {"export_meeting_pdf", Main | Onboarding | ScreenshotEditor},
    {"finish_screenshot_edit", ScreenshotEditor},
    {"follow_up_draft", Nobody},
    {"get_launch_at_login", Nobody},
    {"get_launch_at_login_status", Main},
    {"get_local_ai_models", Main | Onboarding},
    {"get_meeting_detail", Main},
    {"get_permissions", Main | Onboarding},
    {"get_snapshot", Every},
    {"hide_tray_panel", Main | Onboarding | Tray},
    {"ignore_detection_prompt", Detection},
    {"import_audio_file", Main},
    {"import_meeting_package", Main},
    {"infer_names", Main},
    {"install_local_ai_model", Main | Onboarding},
    {"install_mcp", Main},
    {"install_update", Main},
    {"invoke_suite_action", Main},
    {"list_audio_inputs", Main | Onboarding},
    {"list_projects", Main | TaskPanel},
    {"list_templates", Main},
    {"list_webhook_deliveries", Main},
    {"list_webhooks", Main},
    {"load_dossier", Main},
    {"mcp_status", Main},
    {"meeting_markdown", Main | Onboarding | ScreenshotEditor},
    {"merge_segments", Nobody},
    {"model_storage", Main},
    {"never_for_detected_app", Detection},
    {"open_data_folder", Main},
    {"open_external", Main | Onboarding},
    {"open_log_folder", Main},
    {"open_main_window", Tray | TaskPanel},
    {"open_models_folder", Main},
    {"open_onboarding", Main},
    {"open_privacy_settings", Main | Onboarding | Tray},
    {"open_settings_window", Every},
    {"open_suite_ask_link", Main},
    {"paste_last_dictation", Nobody},
    {"prepare_focus_model", Main},
    {"prepare_model", Main | Onboarding | Tray},
    {"preview_delete_all_audio", Main},
    {"preview_retention", Main},
    {"quit_app", Main | Tray},
    {"reassign_segments", Main},
    {"refresh_calendar_feeds", Main},
    {"refresh_ollama_models", Main},
    {"refresh_suite_contacts", Main},
    {"regenerate_summary", Main},
    {"regenerate_transcript", Main},
    {"rename_meeting", Main},
    {"rename_person", Main},
    {"rename_speaker", Main},
    {"request_calendar_access", Main},
    {"request_permission", Main | Onboarding},
    {"resend_webhook_delivery", Main},
    {"reset_voiceprint", Main},
    {"resize_overlay", Tray | Recorder | Detection | QuickNote | Dictation},
    {"resolve_sentence", Main},
    {"retry_dictation_injection", Main},
    {"retry_processing", Main},
    {"retry_quick_note_shortcut", Main | Onboarding},
    {"reveal_path", Main},
    {"run_recording_self_test", Main | Onboarding},
    {"run_suite_own_action", Main},
    {"save_custom_template", Main},
    {"save_screenshot_annotation", Main},
    {"save_webhook", Main},
    {"screenshot_edit_image", ScreenshotEditor},
    {"send_feedback", Main},
    {"send_webhook_samples", Main},
    {"set_launch_at_login", Main},
    {"set_me", Main},
    {"set_meeting_language", Nobody},
    {"set_meeting_project", Main},
    {"set_secret", Main},
    {"set_task_panel_collapsed", TaskPanel},
    {"set_tasks_archived", Main},
    {"set_tasks_project", Main | TaskPanel},
    {"show_dictations_folder", Main},
    {"split_segment", Main},
    {"start_recording", Nobody},
    {"stop_dictation", Dictation},
    {"stop_quick_note", QuickNote},
    {"stop_recording", Recorder},
    {"storage_usage", Main},
    {"suggested_organization", Main},
    {"suite_commands", Main},
    {"suite_intent_availability", Main},
    {"suite_search", Main},
    {"suite_status", Main},
    {"task_panel_shortcut_state", Main},
    {"test_template", Main},
    {"test_webhook", Nobody},
    {"toggle_action_item", Main | TaskPanel},
    {"toggle_dictation", Main | Onboarding | Tray},
    {"toggle_quick_note", Main | Onboarding | Tray},
    {"toggle_recap", Recorder},
    {"toggle_recording", Main | Tray},
    {"toggle_task_panel", Main},
    {"uninstall_mcp", Main},
    {"unlink_speaker", Main},
    {"upcoming_events", Main},
    {"update_action_item", Main},
    {"update_segment_text", Main},
    {"update_settings", Main | Onboarding},
    {"update_summary_markdown", Main},
    {"updater_status", Main},
    {"webhook_event_types", Main},
    {"whats_new_from_other_edition", Every},
    {"whats_new_media", Every},
};

// Start at login.
constexpr ShellOperation shell_ops_launch_at_login[] = {
    {"disable", EveryWindow},
    {"enable", EveryWindow},
    {"is_enabled", EveryWindow},
};
// Clipboard.
constexpr ShellOperation shell_ops_clipboard[] = {
    {"clear", None},
    {"read_image", None},
    {"read_text", EveryWindow},
    {"write_html", None},
    {"write_image", None},
    {"write_text", EveryWindow},
};
// Application information.
constexpr ShellOperation shell_ops_app[] = {
    {"bundle_type", EveryWindow},
    {"hide", None},
    {"identifier", EveryWindow},
    {"name", EveryWindow},
    {"register_listener", EveryWindow},
    {"remove_listener", EveryWindow},
    {"shell_version", EveryWindow},
    {"show", None},
    {"supports_multiple_windows", EveryWindow},
    {"version", EveryWindow},
};
// Events.
constexpr ShellOperation shell_ops_event[] = {
    {"emit", EveryWindow},
    {"emit_to", EveryWindow},
    {"listen", EveryWindow},
    {"unlisten", EveryWindow},
};
// Images.
constexpr ShellOperation shell_ops_image[] = {
    {"from_bytes", EveryWindow},
    {"from_path", EveryWindow},
    {"new", EveryWindow},
    {"rgba", EveryWindow},
    {"size", EveryWindow},
};
// Menus; the two "_for_system" forms are the application and window menus
// of desktops that keep them apart from windows.
constexpr ShellOperation shell_ops_menu[] = {
    {"append", EveryWindow},
    {"create_default", EveryWindow},
    {"get", EveryWindow},
    {"insert", EveryWindow},
    {"is_checked", EveryWindow},
    {"is_enabled", EveryWindow},
    {"items", EveryWindow},
    {"new", EveryWindow},
    {"popup", EveryWindow},
    {"prepend", EveryWindow},
    {"remove", EveryWindow},
    {"remove_at", EveryWindow},
    {"set_accelerator", EveryWindow},
    {"set_as_app_menu", EveryWindow},
    {"set_as_help_menu_for_system", EveryWindow},
    {"set_as_window_menu", EveryWindow},
    {"set_as_windows_menu_for_system", EveryWindow},
    {"set_checked", EveryWindow},
    {"set_enabled", EveryWindow},
    {"set_icon", EveryWindow},
    {"set_text", EveryWindow},
    {"text", EveryWindow},
};
// Paths.
constexpr ShellOperation shell_ops_path[] = {
    {"basename", EveryWindow},
    {"dirname", EveryWindow},
    {"extname", EveryWindow},
    {"is_absolute", EveryWindow},
    {"join", EveryWindow},
    {"normalize", EveryWindow},
    {"resolve", EveryWindow},
    {"resolve_directory", EveryWindow},
};
// Resources.
constexpr ShellOperation shell_ops_resources[] = {
    {"close", EveryWindow},
};
// Tray.
constexpr ShellOperation shell_ops_tray[] = {
    {"get_by_id", EveryWindow},
    {"new", EveryWindow},
    {"remove_by_id", EveryWindow},
    {"set_icon", EveryWindow},
    {"set_icon_as_template", EveryWindow},
    {"set_menu", EveryWindow},
    // The same switch under its older and its current name.
    {"set_menu_on_left_click", EveryWindow},
    {"set_show_menu_on_left_click", EveryWindow},
    {"set_temp_dir_path", EveryWindow},
    {"set_title", EveryWindow},
    {"set_tooltip", EveryWindow},
    {"set_visible", EveryWindow},
};
// Web view.
constexpr ShellOperation shell_ops_webview[] = {
    {"clear_browsing_data", None},
    {"close", None},
    {"create", None},
    {"hide", None},
    {"list", EveryWindow},
    {"navigate", None},
    {"position", EveryWindow},
    {"print", None},
    {"reparent", None},
    {"set_background_color", None},
    {"set_focus", None},
    {"set_position", None},
    {"set_size", None},
    {"set_zoom", None},
    {"show", None},
    {"size", EveryWindow},
    {"toggle_devtools", EveryWindowTwice},
};
// The calling window; what is not granted here (position, stacking,
// decorations, title, cursor, icon and the like) norv's own commands or the
// code that creates the window decide.
constexpr ShellOperation shell_ops_window[] = {
    {"activity_name", EveryWindow},
    {"available_monitors", EveryWindow},
    {"center", None},
    {"close", EveryWindow},
    {"create", None},
    {"current_monitor", EveryWindow},
    {"cursor_position", EveryWindow},
    {"destroy", None},
    {"get_all_windows", EveryWindow},
    {"hide", EveryWindow},
    {"inner_position", EveryWindow},
    {"inner_size", EveryWindow},
    // What a double click on a page-drawn title bar sends; toggle_maximize
    // is the page's own call.
    {"internal_toggle_maximize", EveryWindow},
    {"is_always_on_top", EveryWindow},
    {"is_closable", EveryWindow},
    {"is_decorated", EveryWindow},
    {"is_enabled", EveryWindow},
    {"is_focused", EveryWindow},
    {"is_fullscreen", EveryWindow},
    {"is_maximizable", EveryWindow},
    {"is_maximized", EveryWindowTwice},
    {"is_minimizable", EveryWindow},
    {"is_minimized", EveryWindow},
    {"is_resizable", EveryWindow},
    {"is_visible", EveryWindow},
    {"maximize", EveryWindow},
    {"minimize", EveryWindow},
    {"monitor_from_point", EveryWindow},
    {"outer_position", EveryWindow},
    {"outer_size", EveryWindow},
    {"primary_monitor", EveryWindow},
    {"request_user_attention", None},
    {"scale_factor", EveryWindow},
    {"scene_identifier", EveryWindow},
    {"set_always_on_bottom", None},
    {"set_always_on_top", None},
    {"set_closable", None},
    {"set_content_protected", None},
    {"set_cursor_grab", None},
    {"set_cursor_icon", None},
    {"set_cursor_position", None},
    {"set_cursor_visible", None},
    {"set_decorations", None},
    {"set_effects", None},
    {"set_enabled", None},
    {"set_focus", EveryWindow},
    {"set_fullscreen", None},
    {"set_icon", None},
    {"set_ignore_cursor_events", None},
    {"set_max_size", None},
    {"set_maximizable", None},
    {"set_min_size", None},
    {"set_minimizable", None},
    {"set_position", None},
    {"set_progress_bar", None},
    {"set_resizable", None},
    {"set_shadow", None},
    {"set_size", EveryWindow},
    {"set_skip_taskbar", None},
    {"set_theme", None},
    {"set_title", None},
    {"set_visible_on_all_workspaces", None},
    {"show", EveryWindow},
    {"start_dragging", EveryWindow},
    {"start_resize_dragging", None},
    {"theme", EveryWindow},
    {"title", EveryWindow},
    {"toggle_maximize", EveryWindow},
    {"unmaximize", EveryWindow},
    {"unminimize", None},
};
// Deep links.
constexpr ShellOperation shell_ops_deep_link[] = {
    {"get_current", None},
    {"is_registered", None},
    {"register", None},
    {"unregister", None},
};
// Dialogs.
constexpr ShellOperation shell_ops_dialog[] = {
    {"ask", None},
    {"confirm", None},
    {"message", EveryWindow},
    {"open", EveryWindowTwice},
    {"save", EveryWindowTwice},
};
// Global shortcuts are norv's own business (configure_system_shortcuts).
constexpr ShellOperation shell_ops_global_shortcut[] = {
    {"is_registered", None},
    {"register", None},
    {"register_all", None},
    {"unregister", None},
    {"unregister_all", None},
};
// Notifications.
constexpr ShellOperation shell_ops_notification[] = {
    {"active", EveryWindow},
    {"batch", EveryWindow},
    {"cancel", EveryWindow},
    {"cancel_all", EveryWindow},
    {"create_channel", EveryWindow},
    {"delete_channel", EveryWindow},
    {"is_permission_granted", EveryWindow},
    {"list_channels", EveryWindow},
    {"notify", EveryWindow},
    {"pending", EveryWindow},
    {"permission_state", EveryWindow},
    {"register_action_types", EveryWindow},
    {"register_listener", EveryWindow},
    {"remove_active", EveryWindow},
    {"remove_listener", EveryWindow},
    {"request_permission", EveryWindow},
    {"show", EveryWindow},
};
// Opening.
constexpr ShellOperation shell_ops_opener[] = {
    {"open_path", None},
    {"open_url", EveryWindow},
    {"reveal_item_in_dir", EveryWindow},
};
// The updater runs inside norv; pages reach it only through norv's commands.
constexpr ShellOperation shell_ops_updater[] = {
    {"check", None},
    {"download", None},
    {"download_and_install", None},
    {"install", None},
};

// Ties each operation array to the prefix its operations take, so "open_url" in the "opener" row
// is the "opener.open_url" of the header. An operation array that has no row here compiles but
// never shows up in shell_areas(). The rows follow no name order and no static_assert covers them,
// so a reader must not binary search the areas. Each row holds a span, not a copy: the arrays
// above are constants with static storage, which keeps those spans valid for the whole run. The
// empty braces of "core" make a span of size zero, so a loop over its operations does nothing.
constexpr ShellArea shell_area_rows[] = {
    {"launch_at_login", shell_ops_launch_at_login},
    {"clipboard", shell_ops_clipboard},
    {"app", shell_ops_app},
    {"event", shell_ops_event},
    {"image", shell_ops_image},
    {"menu", shell_ops_menu},
    {"path", shell_ops_path},
    {"resources", shell_ops_resources},
    {"tray", shell_ops_tray},
    {"webview", shell_ops_webview},
    {"window", shell_ops_window},
    // The shell core's own manifest declares no operation.
    {"core", {}},
    {"deep_link", shell_ops_deep_link},
    {"dialog", shell_ops_dialog},
    {"global_shortcut", shell_ops_global_shortcut},
    {"notification", shell_ops_notification},
    {"opener", shell_ops_opener},
    {"updater", shell_ops_updater},
};

// clang-format on

template <typename Row, std::size_t N>
constexpr bool sorted_by_name(const Row (&rows)[N]) {
    // Looks for the first neighbouring pair that is not strictly rising; reaching the end means
    // there is none. Because the test is >= and not >, two equal names fail just as a swapped pair
    // does, and in a sorted list equal names could only be neighbours. string_view compares byte
    // by byte, where '_' (0x5F) comes before the lowercase letters (from 0x61):
    // "set_task_panel_collapsed" must stand before "set_tasks_archived", since '_' is less than
    // 's'. A name that is the beginning of another comes first, as "delete_meeting" before
    // "delete_meetings".
    return std::ranges::adjacent_find(rows, [](const Row& a, const Row& b) { return a.name >= b.name; }) ==
           std::end(rows);
}

// Pins the number of rows, so a command cannot be added or dropped without this number being
// changed on purpose in the same edit. The order check below would not notice a lost row, because
// a sorted list stays sorted when one is taken out.
static_assert(std::size(norv_command_rows) == 165);
// Strict order also makes each command name unique, so one command cannot have two rows with
// different window sets. To give a command another window, add the bit to its existing row with |.
static_assert(sorted_by_name(norv_command_rows));
// Runs over the whole table during compilation, so a row that breaks either rule stops the build
// and costs nothing at run time. It is given for the command rows alone: the shell arrays carry a
// ShellGrant in place of a window set and have no bits to test.
static_assert(std::ranges::all_of(norv_command_rows, [](const NorvCommand& row) {
    // The bounds are the shortest and longest names now in the table: "set_me" has 6 characters
    // and "add_finished_meeting_context_from_clipboard" has 43. A new name outside them needs the
    // bound moved here. The mask test allows only the ten window bits: Every is 1023, so Main |
    // TaskPanel, 1 + 16 = 17, leaves nothing after & ~Every, while a stray bit 10 (1024) would
    // remain and fail. Nobody is 0 and passes, which lets a command be listed without being
    // granted to a window.
    return row.name.size() >= 6 && row.name.size() <= 43 && (row.windows & ~Every) == 0;
}));
// From here on there is one check for each operation array. They are written out singly because
// sorted_by_name takes a reference to a real array, whose length it deduces; the spans in
// shell_area_rows would not match it. A new array therefore needs its own line here as well as its
// row above. "core" has no line because it has no array.
static_assert(sorted_by_name(shell_ops_launch_at_login));
// Names have to be unique only within their own array. "close", for instance, stands in the
// resources, webview and window arrays with different grants, and the area prefix keeps the three
// apart.
static_assert(sorted_by_name(shell_ops_clipboard));
// Granted and withheld operations share one order, so "hide", which no window gets, sits between
// "bundle_type" and "identifier". Changing a grant never moves a row; renaming an operation may.
static_assert(sorted_by_name(shell_ops_app));
static_assert(sorted_by_name(shell_ops_event));
static_assert(sorted_by_name(shell_ops_image));
// The underscore rule decides a pair here that is easy to get wrong: "set_as_window_menu" goes
// before "set_as_windows_menu_for_system", since after the shared "set_as_window" the '_' is less
// than the 's'.
static_assert(sorted_by_name(shell_ops_menu));
static_assert(sorted_by_name(shell_ops_path));
// With a single row there is no pair to compare, so adjacent_find returns the end at once and the
// check passes. It starts to matter with the second row.
static_assert(sorted_by_name(shell_ops_resources));
// The two names for the left click switch are separate rows and sort apart:
// "set_menu_on_left_click" follows "set_menu", while "set_show_menu_on_left_click" comes after
// "set_menu_on_left_click". Both need the same grant if the switch is to answer alike under either
// name.
static_assert(sorted_by_name(shell_ops_tray));
// A double declaration is one row with EveryWindowTwice, as for "toggle_devtools". Writing the row
// twice instead would put two equal names side by side and fail this check.
static_assert(sorted_by_name(shell_ops_webview));
// Close names in this longest of the shell arrays again turn on the underscore: "set_max_size"
// precedes "set_maximizable" and "set_min_size" precedes "set_minimizable", because '_' is less
// than 'i'. Placing a new setter by eye in dictionary order, where underscores are often skipped,
// can put it on the wrong side.
static_assert(sorted_by_name(shell_ops_window));
static_assert(sorted_by_name(shell_ops_deep_link));
static_assert(sorted_by_name(shell_ops_dialog));
// The check looks at names and not at grants, so an array in which each grant is None, like this
// one, is held to the same order. Such rows still matter: they record that the operation exists
// and is withheld, which leaving it out would not show.
static_assert(sorted_by_name(shell_ops_global_shortcut));
static_assert(sorted_by_name(shell_ops_notification));
static_assert(sorted_by_name(shell_ops_opener));
// The last of the checks. They cover order and repeated names only; a grant changed by mistake
// from None to EveryWindow still compiles, so a change of grant has to be caught by the tests.
static_assert(sorted_by_name(shell_ops_updater));

}  // namespace

// Hands out a view of the constant table without copying it. The view stays valid for the whole
// run and its rows cannot be changed through it. Since the rows are proven sorted and unique at
// compile time, a caller may binary search them by name, provided it compares bytes as string_view
// does.
std::span<const NorvCommand> norv_commands() {
    return norv_command_rows;
}
// The views are nested: the outer span covers the areas and each area holds a span over its own
// operations, all of them static constants. Callers must join the area and operation names
// themselves and must accept an area with no operations. Only the inner lists are sorted.
std::span<const ShellArea> shell_areas() {
    return shell_area_rows;
}

}  // namespace norv::command_access_data
