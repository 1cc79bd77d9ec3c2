#include "norv-core/command_args.h"

#include <algorithm>

#include <fmt/format.h>

#include "norv-core/settings_json.h"

namespace norv {

namespace json = brund::json;

std::string_view to_text(McpClient value) {
    switch (value) {
    case McpClient::claude_desktop: return "claudeDesktop";
    case McpClient::claude_code: return "claudeCode";
    case McpClient::cursor: return "cursor";
    case McpClient::codex: return "codex";
    case McpClient::vscode: return "vscode";
    case McpClient::windsurf: return "windsurf";
    }
    return "claudeDesktop";
}

namespace {

ArgumentError failure(const ArgumentRequest& request, std::string_view reason) {
    return {fmt::format("invalid args `{}` for command `{}`: {}", request.key, request.command, reason)};
}

// The member for the key, or the reason why there is none to read.
struct Lookup {
    const json::Value* member = nullptr;
    std::optional<std::string> bytes_reason;
};

Lookup look_up(const ArgumentRequest& request) {
    if (std::holds_alternative<RawBody>(request.payload)) {
        return {nullptr, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                     request.command, request.key)};
    }
    const auto& value = std::get<json::Value>(request.payload);
    if (!value.is_object()) return {};
    auto it = value.find(request.key);
    return {it == value.end() ? nullptr : &*it, std::nullopt};
}

template <class Read>
auto decode_required(const ArgumentRequest& request, Read&& read)
    -> ArgResult<typename std::invoke_result_t<Read, const json::Value&>::value_type> {
    auto found = look_up(request);
    if (found.bytes_reason) return std::unexpected(failure(request, *found.bytes_reason));
    if (!found.member) {
        return std::unexpected(
            failure(request, fmt::format("command {} missing required key {}", request.command, request.key)));
    }
    auto value = read(*found.member);
    if (!value) return std::unexpected(failure(request, value.error()));
    return std::move(*value);
}

template <class Read>
auto decode_optional(const ArgumentRequest& request, Read&& read)
    -> ArgResult<std::optional<typename std::invoke_result_t<Read, const json::Value&>::value_type>> {
    auto found = look_up(request);
    if (found.bytes_reason) return std::unexpected(failure(request, *found.bytes_reason));
    if (!found.member || found.member->is_null()) return std::nullopt;
    auto value = read(*found.member);
    if (!value) return std::unexpected(failure(request, value.error()));
    return std::move(*value);
}

std::expected<McpClient, std::string> read_mcp_client(const json::Value& value) {
    static constexpr json::NamedValue<McpClient> names[] = {
        {"claudeDesktop", McpClient::claude_desktop}, {"claudeCode", McpClient::claude_code},
        {"cursor", McpClient::cursor},                {"codex", McpClient::codex},
        {"vscode", McpClient::vscode},                {"windsurf", McpClient::windsurf},
    };
    return json::read_named_enum(value, names);
}

std::expected<std::vector<std::int64_t>, std::string> read_ids(const json::Value& value) {
    return json::read_list(value, json::read_i64);
}

}  // namespace

ArgResult<std::string> arg_string(const ArgumentRequest& r) { return decode_required(r, json::read_string); }
ArgResult<std::optional<std::string>> arg_opt_string(const ArgumentRequest& r) { return decode_optional(r, json::read_string); }
ArgResult<std::int64_t> arg_i64(const ArgumentRequest& r) { return decode_required(r, json::read_i64); }
ArgResult<std::optional<std::int64_t>> arg_opt_i64(const ArgumentRequest& r) { return decode_optional(r, json::read_i64); }
ArgResult<std::uint64_t> arg_usize(const ArgumentRequest& r) { return decode_required(r, json::read_usize); }
ArgResult<std::optional<std::uint64_t>> arg_opt_usize(const ArgumentRequest& r) { return decode_optional(r, json::read_usize); }
ArgResult<double> arg_f64(const ArgumentRequest& r) { return decode_required(r, json::read_f64); }
ArgResult<std::optional<double>> arg_opt_f64(const ArgumentRequest& r) { return decode_optional(r, json::read_f64); }
ArgResult<bool> arg_bool(const ArgumentRequest& r) { return decode_required(r, json::read_bool); }
ArgResult<std::optional<bool>> arg_opt_bool(const ArgumentRequest& r) { return decode_optional(r, json::read_bool); }
ArgResult<std::vector<std::string>> arg_string_list(const ArgumentRequest& r) {
    return decode_required(r, json::read_string_list);
}
ArgResult<std::vector<std::int64_t>> arg_id_list(const ArgumentRequest& r) { return decode_required(r, read_ids); }
ArgResult<std::vector<QaTurn>> arg_qa_turns(const ArgumentRequest& r) { return decode_required(r, read_conversation_history); }
ArgResult<std::vector<TranscriptSegment>> arg_segment_list(const ArgumentRequest& r) {
    return decode_required(r, read_transcript_segments);
}
ArgResult<TranscriptionEngineSetting> arg_engine(const ArgumentRequest& r) {
    return decode_required(r, read_transcription_engine);
}
ArgResult<Template> arg_template(const ArgumentRequest& r) { return decode_required(r, read_template); }
ArgResult<AppSettings> arg_settings(const ArgumentRequest& r) { return decode_required(r, decode_settings); }
ArgResult<WebhookInput> arg_webhook_input(const ArgumentRequest& r) { return decode_required(r, read_webhook_input); }
ArgResult<ActionItemKind> arg_action_item_kind(const ArgumentRequest& r) { return decode_required(r, read_action_item_kind); }
ArgResult<ModelId> arg_model_id(const ArgumentRequest& r) { return decode_required(r, read_model_id); }
ArgResult<McpClient> arg_mcp_client(const ArgumentRequest& r) { return decode_required(r, read_mcp_client); }

namespace {

constexpr bool optional = true;

struct ArgumentRow {
    std::string_view command;
    std::string_view key;
    ArgType type;
    bool optional = false;
};

// One row per argument, each command's rows together and in decoding order.
constexpr ArgumentRow argument_rows[] = {
    {"add_action_item", "meetingId", ArgType::integer},
    {"add_action_item", "kind", ArgType::action_item_kind},
    {"add_action_item", "text", ArgType::text},
    {"add_action_item", "assignee", ArgType::text, optional},
    {"add_finished_meeting_context_files", "meetingId", ArgType::integer},
    {"add_finished_meeting_context_files", "dropId", ArgType::text, optional},
    {"add_finished_meeting_context_from_clipboard", "meetingId", ArgType::integer},
    {"add_finished_meeting_context_text", "meetingId", ArgType::integer},
    {"add_finished_meeting_context_text", "text", ArgType::text},
    {"add_meeting_context_files", "dropId", ArgType::text},
    {"add_meeting_context_text", "text", ArgType::text},
    {"add_own_task", "text", ArgType::text},
    {"add_own_task", "assignee", ArgType::text, optional},
    {"add_own_task", "projectId", ArgType::text, optional},
    {"apply_meeting_participants", "meetingId", ArgType::integer},
    {"apply_meeting_participants", "personIds", ArgType::integer_list},
    {"apply_meeting_participants", "newNames", ArgType::text_list},
    {"apply_transcript_edit", "meetingId", ArgType::integer},
    {"apply_transcript_edit", "original", ArgType::segments},
    {"apply_transcript_edit", "edited", ArgType::segments},
    {"ask_across", "question", ArgType::text},
    {"ask_across", "history", ArgType::qa_turns},
    {"ask_streaming", "requestId", ArgType::text},
    {"ask_streaming", "meetingId", ArgType::integer},
    {"ask_streaming", "question", ArgType::text},
    {"ask_streaming", "history", ArgType::qa_turns},
    {"assign_meetings", "meetingIds", ArgType::integer_list},
    {"assign_meetings", "engagementId", ArgType::text, optional},
    {"assign_speaker", "meetingId", ArgType::integer},
    {"assign_speaker", "label", ArgType::text},
    {"assign_speaker", "personId", ArgType::integer, optional},
    {"auto_title", "meetingId", ArgType::integer},
    {"cancel_ask", "requestId", ArgType::text},
    {"cancel_local_ai_download", "requestId", ArgType::text},
    {"companion_revoke", "id", ArgType::text},
    {"complete_onboarding", "startRecording", ArgType::boolean, optional},
    {"create_person", "name", ArgType::text},
    {"create_project_and_assign", "meetingId", ArgType::integer},
    {"create_project_and_assign", "name", ArgType::text},
    {"create_project_and_assign", "firmId", ArgType::text, optional},
    {"create_project_and_assign", "firmName", ArgType::text, optional},
    {"create_project_and_assign", "hourlyRate", ArgType::number, optional},
    {"default_export_file_name", "meetingId", ArgType::integer},
    {"delete_action_item", "id", ArgType::integer},
    {"delete_custom_template", "id", ArgType::text},
    {"delete_dictation", "id", ArgType::text},
    {"delete_local_ai_model", "modelId", ArgType::text},
    {"delete_meeting", "meetingId", ArgType::integer},
    {"delete_meetings", "meetingIds", ArgType::integer_list},
    {"delete_person", "personId", ArgType::integer},
    {"delete_speech_model", "id", ArgType::model_id},
    {"delete_webhook", "id", ArgType::text},
    {"export_meeting_markdown", "meetingId", ArgType::integer},
    {"export_meeting_package", "meetingId", ArgType::integer},
    {"export_meeting_pdf", "meetingId", ArgType::integer},
    {"export_meeting_pdf", "withTranscript", ArgType::boolean},
    {"finish_screenshot_edit", "pngBase64", ArgType::text, optional},
    {"follow_up_draft", "meetingId", ArgType::integer},
    {"get_meeting_detail", "meetingId", ArgType::integer},
    {"import_audio_file", "dropId", ArgType::text, optional},
    {"import_meeting_package", "dropId", ArgType::text},
    {"infer_names", "meetingId", ArgType::integer},
    {"infer_names", "attendees", ArgType::text_list},
    {"install_local_ai_model", "modelId", ArgType::text},
    {"install_local_ai_model", "requestId", ArgType::text},
    {"install_mcp", "client", ArgType::mcp_client},
    {"invoke_suite_action", "actionId", ArgType::text},
    {"invoke_suite_action", "paramsJson", ArgType::text},
    {"list_webhook_deliveries", "id", ArgType::text},
    {"load_dossier", "personId", ArgType::integer},
    {"meeting_markdown", "meetingId", ArgType::integer},
    {"merge_segments", "segmentIds", ArgType::integer_list},
    {"open_external", "target", ArgType::text},
    {"open_main_window", "meetingId", ArgType::integer, optional},
    {"open_main_window", "view", ArgType::text, optional},
    {"open_main_window", "dictationId", ArgType::text, optional},
    {"open_privacy_settings", "pane", ArgType::text},
    {"open_settings_window", "section", ArgType::text, optional},
    {"open_suite_ask_link", "rowId", ArgType::text},
    {"preview_retention", "audioRetentionDays", ArgType::integer},
    {"preview_retention", "audioMaxGigabytes", ArgType::number},
    {"preview_retention", "dictationRetentionDays", ArgType::integer},
    {"reassign_segments", "meetingId", ArgType::integer},
    {"reassign_segments", "segmentIds", ArgType::integer_list},
    {"reassign_segments", "label", ArgType::text},
    {"regenerate_summary", "meetingId", ArgType::integer},
    {"regenerate_summary", "templateId", ArgType::text},
    {"regenerate_summary", "outputLanguage", ArgType::text, optional},
    {"regenerate_transcript", "meetingId", ArgType::integer},
    {"regenerate_transcript", "engine", ArgType::engine},
    {"rename_meeting", "meetingId", ArgType::integer},
    {"rename_meeting", "title", ArgType::text},
    {"rename_person", "personId", ArgType::integer},
    {"rename_person", "name", ArgType::text},
    {"rename_speaker", "meetingId", ArgType::integer},
    {"rename_speaker", "label", ArgType::text},
    {"rename_speaker", "name", ArgType::text},
    {"request_permission", "kind", ArgType::text},
    {"resend_webhook_delivery", "webhookId", ArgType::text},
    {"resend_webhook_delivery", "deliveryId", ArgType::text},
    {"reset_voiceprint", "personId", ArgType::integer},
    {"resize_overlay", "label", ArgType::text},
    {"resize_overlay", "width", ArgType::number},
    {"resize_overlay", "height", ArgType::number},
    {"resolve_sentence", "sentence", ArgType::text},
    {"retry_processing", "meetingId", ArgType::integer},
    {"reveal_path", "path", ArgType::text},
    {"run_suite_own_action", "actionId", ArgType::text},
    {"run_suite_own_action", "paramsJson", ArgType::text},
    {"save_custom_template", "template", ArgType::template_record},
    {"save_screenshot_annotation", "meetingId", ArgType::integer},
    {"save_screenshot_annotation", "screenshotId", ArgType::integer},
    {"save_screenshot_annotation", "pngBase64", ArgType::text},
    {"save_webhook", "webhook", ArgType::webhook_input},
    {"send_feedback", "kind", ArgType::text},
    {"send_feedback", "message", ArgType::text},
    {"send_feedback", "email", ArgType::text, optional},
    {"send_feedback", "system", ArgType::text, optional},
    {"send_feedback", "includeLogs", ArgType::boolean},
    {"send_webhook_samples", "id", ArgType::text},
    {"set_launch_at_login", "enabled", ArgType::boolean},
    {"set_me", "personId", ArgType::integer, optional},
    {"set_meeting_language", "meetingId", ArgType::integer},
    {"set_meeting_language", "language", ArgType::text, optional},
    {"set_meeting_project", "meetingId", ArgType::integer},
    {"set_meeting_project", "engagementId", ArgType::text, optional},
    {"set_secret", "kind", ArgType::text},
    {"set_secret", "value", ArgType::text},
    {"set_task_panel_collapsed", "collapsed", ArgType::boolean},
    {"set_tasks_archived", "ids", ArgType::integer_list},
    {"set_tasks_archived", "archived", ArgType::boolean},
    {"set_tasks_project", "ids", ArgType::integer_list},
    {"set_tasks_project", "projectId", ArgType::text, optional},
    {"split_segment", "segmentId", ArgType::integer},
    {"split_segment", "beforeToken", ArgType::size},
    {"suggested_organization", "attendees", ArgType::text_list},
    {"suite_search", "query", ArgType::text},
    {"test_template", "meetingId", ArgType::integer},
    {"test_template", "template", ArgType::template_record},
    {"test_webhook", "id", ArgType::text},
    {"toggle_action_item", "id", ArgType::integer},
    {"toggle_action_item", "done", ArgType::boolean},
    {"uninstall_mcp", "client", ArgType::mcp_client},
    {"unlink_speaker", "meetingId", ArgType::integer},
    {"unlink_speaker", "label", ArgType::text},
    {"unlink_speaker", "personId", ArgType::integer},
    {"upcoming_events", "limit", ArgType::size, optional},
    {"update_action_item", "id", ArgType::integer},
    {"update_action_item", "text", ArgType::text},
    {"update_action_item", "assignee", ArgType::text, optional},
    {"update_segment_text", "segmentId", ArgType::integer},
    {"update_segment_text", "text", ArgType::text},
    {"update_settings", "settings", ArgType::settings},
    {"update_summary_markdown", "meetingId", ArgType::integer},
    {"update_summary_markdown", "markdown", ArgType::text},
    {"whats_new_media", "version", ArgType::text},
    {"whats_new_media", "file", ArgType::text},
};

constexpr std::string_view commands_without_arguments[] = {
    "accept_detection_prompt",
    "add_meeting_context_from_clipboard",
    "all_action_items",
    "backfill_recaps",
    "calendar_connected",
    "cancel_screenshot_edit",
    "capture_screenshot",
    "check_for_updates",
    "check_summary_backend",
    "cleanup_old_recordings",
    "clear_error",
    "companion_start_pairing",
    "companion_status",
    "configure_system_shortcuts",
    "copy_last_dictation",
    "create_diagnostics_bundle",
    "delete_all_audio",
    "delete_all_dictations",
    "delete_downloaded_models",
    "dismiss_onboarding",
    "download_update",
    "export_all_markdown",
    "get_launch_at_login",
    "get_launch_at_login_status",
    "get_local_ai_models",
    "get_permissions",
    "get_snapshot",
    "hide_tray_panel",
    "ignore_detection_prompt",
    "install_update",
    "list_audio_inputs",
    "list_projects",
    "list_templates",
    "list_webhooks",
    "mcp_status",
    "model_storage",
    "never_for_detected_app",
    "open_data_folder",
    "open_log_folder",
    "open_models_folder",
    "open_onboarding",
    "paste_last_dictation",
    "prepare_focus_model",
    "prepare_model",
    "preview_delete_all_audio",
    "quit_app",
    "refresh_calendar_feeds",
    "refresh_ollama_models",
    "refresh_suite_contacts",
    "request_calendar_access",
    "retry_dictation_injection",
    "retry_quick_note_shortcut",
    "run_recording_self_test",
    "screenshot_edit_image",
    "show_dictations_folder",
    "start_recording",
    "stop_dictation",
    "stop_quick_note",
    "stop_recording",
    "storage_usage",
    "suite_commands",
    "suite_intent_availability",
    "suite_status",
    "task_panel_shortcut_state",
    "toggle_dictation",
    "toggle_quick_note",
    "toggle_recap",
    "toggle_recording",
    "toggle_task_panel",
    "updater_status",
    "webhook_event_types",
    "whats_new_from_other_edition",
};

std::vector<ArgumentSpec> specs_of_rows() {
    std::vector<ArgumentSpec> specs;
    for (const auto& row : argument_rows) specs.push_back({row.key, row.type, row.optional});
    return specs;
}

std::vector<CommandSpec> build_table() {
    static const std::vector<ArgumentSpec> specs = specs_of_rows();
    std::vector<CommandSpec> table;
    for (std::size_t i = 0; i < std::size(argument_rows);) {
        std::size_t end = i;
        while (end < std::size(argument_rows) && argument_rows[end].command == argument_rows[i].command) ++end;
        table.push_back({argument_rows[i].command, std::span(specs).subspan(i, end - i)});
        i = end;
    }
    for (auto name : commands_without_arguments) table.push_back({name, {}});
    std::ranges::sort(table, {}, &CommandSpec::name);
    return table;
}

template <class T>
ArgResult<ArgumentValue> as_value(ArgResult<T> result) {
    if (!result) return std::unexpected(std::move(result).error());
    return ArgumentValue(std::move(*result));
}

template <class T>
ArgResult<ArgumentValue> as_value(ArgResult<std::optional<T>> result) {
    if (!result) return std::unexpected(std::move(result).error());
    if (!*result) return ArgumentValue(std::monostate{});
    return ArgumentValue(std::move(**result));
}

ArgResult<ArgumentValue> decode_one(const ArgumentSpec& spec, const ArgumentRequest& r) {
    switch (spec.type) {
    case ArgType::text: return spec.optional ? as_value(arg_opt_string(r)) : as_value(arg_string(r));
    case ArgType::integer: return spec.optional ? as_value(arg_opt_i64(r)) : as_value(arg_i64(r));
    case ArgType::size: return spec.optional ? as_value(arg_opt_usize(r)) : as_value(arg_usize(r));
    case ArgType::number: return spec.optional ? as_value(arg_opt_f64(r)) : as_value(arg_f64(r));
    case ArgType::boolean: return spec.optional ? as_value(arg_opt_bool(r)) : as_value(arg_bool(r));
    case ArgType::text_list: return as_value(arg_string_list(r));
    case ArgType::integer_list: return as_value(arg_id_list(r));
    case ArgType::qa_turns: return as_value(arg_qa_turns(r));
    case ArgType::segments: return as_value(arg_segment_list(r));
    case ArgType::engine: return as_value(arg_engine(r));
    case ArgType::template_record: return as_value(arg_template(r));
    case ArgType::settings: return as_value(arg_settings(r));
    case ArgType::webhook_input: return as_value(arg_webhook_input(r));
    case ArgType::action_item_kind: return as_value(arg_action_item_kind(r));
    case ArgType::model_id: return as_value(arg_model_id(r));
    case ArgType::mcp_client: return as_value(arg_mcp_client(r));
    }
    return ArgumentValue(std::monostate{});
}

}  // namespace

std::span<const CommandSpec> command_table() {
    static const std::vector<CommandSpec> table = build_table();
    return table;
}

const CommandSpec* find_command(std::string_view name) {
    auto table = command_table();
    auto it = std::ranges::lower_bound(table, name, {}, &CommandSpec::name);
    return it != table.end() && it->name == name ? &*it : nullptr;
}

std::expected<DecodedArguments, ArgumentError> decode_arguments(const CommandSpec& command,
                                                                const InvocationPayload& payload) {
    DecodedArguments decoded;
    for (const auto& spec : command.arguments) {
        auto value = decode_one(spec, ArgumentRequest{command.name, spec.key, payload});
        if (!value) return std::unexpected(std::move(value).error());
        decoded.add(spec.key, std::move(*value));
    }
    return decoded;
}

}  // namespace norv
