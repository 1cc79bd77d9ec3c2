#include "norv-app/commands/dispatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "../meeting_rows.h"
#include "dispatch_fixture.h"
#include "norv-app/lifecycle/settings_store.h"
#include "norv-app/state/snapshot.h"
#include "norv-app/state/status.h"
#include "norv-core/command_args.h"
#include "norv-core/settings_json.h"
#include "norv-core/snapshot.h"

namespace norv {
namespace {

using test::Answers;
using test::Call;
using test::Dispatch;
using test::error_of;
using test::invocation;
using test::json;
using test::missing;
using test::parsed;

TEST_F(Dispatch, EveryCommandOfTheTableIsHandledAndAnsweredOnce) {
    const auto entries = command_entries();
    ASSERT_EQ(entries.size(), 165u);
    std::size_t sync = 0;
    std::set<std::string_view> names;
    for (const auto& entry : entries) {
        EXPECT_TRUE(names.insert(entry.name).second) << entry.name;
        if (entry.kind == CommandKind::Sync) ++sync;
    }
    EXPECT_EQ(sync, 55u);
    // The argument table knows exactly the same names.
    for (const auto& spec : command_table()) EXPECT_TRUE(names.contains(spec.name)) << spec.name;

    // Before the state is registered, so no session or quit starts: each
    // command still answers, with a body's answer or a parameter's error.
    const CommandServices unregistered;
    std::vector<Call> calls;
    for (const auto& entry : entries) {
        calls.push_back(call_with(unregistered, std::string(entry.name), json("{}")));
        EXPECT_TRUE(calls.back().handled) << entry.name;
    }
    for (auto& c : calls) c.answer();
}

TEST_F(Dispatch, NamesMatchWholeAndByteForByte) {
    struct Case {
        std::string name;
        bool known;
    };
    const Case cases[] = {
        {"get_snapshot", true},
        {"Get_snapshot", false},
        {"get_snapshot ", false},
        {"get_snap", false},
        {"get_snapshotx", false},
        {"", false},
        {"set_m", false},
        {"set_me", true},
        {"add_finished_meeting_context_from_clipboard", true},
        {"add_finished_meeting_context_from_clipboardx", false},
        {std::string("get_snapshot\0", 13), false},
    };
    for (const auto& c : cases) {
        CommandServices none;
        Call result = call_with(c.known ? services : none, c.name, json("{}"));
        EXPECT_EQ(result.handled, c.known) << c.name;
        if (!c.known) {
            // An unknown name is left for the shell: nothing answered.
            EXPECT_TRUE(result.left_pending) << c.name;
        }
    }
    EXPECT_NE(find_command_entry("set_me"), nullptr);
    EXPECT_EQ(find_command_entry("set_mE"), nullptr);
}

TEST_F(Dispatch, UnknownNameLeavesTheInvocationToTheCaller) {
    auto answers = std::make_shared<Answers>();
    auto invoked = invocation("no_such_command", json("{}"), "main", answers);
    EXPECT_FALSE(dispatch_command(services, std::move(invoked)));
    invoked.responder.answer(std::unexpected("Command no_such_command not found"));
    ASSERT_EQ(answers->count(), 1u);
    EXPECT_EQ(answers->first().error(), "Command no_such_command not found");
}

// The first failing parameter answers; later ones are not read.
TEST_F(Dispatch, ParameterErrorsAreAnsweredWithTheirTexts) {
    struct Case {
        const char* label;
        const char* command;
        const char* payload;  // nullptr: a raw byte payload
        bool window;
        std::string error;
    };
    const std::string bytes =
        "invalid args `meetingId` for command `get_meeting_detail`: command get_meeting_detail expected a "
        "value for key meetingId but the IPC call used a bytes payload";
    const Case cases[] = {
        {"missing key", "get_meeting_detail", "{}", true, missing("meetingId", "get_meeting_detail")},
        {"payload not an object", "get_meeting_detail", "[1]", true,
         missing("meetingId", "get_meeting_detail")},
        {"bytes payload", "get_meeting_detail", nullptr, true, bytes},
        {"second key missing", "rename_meeting", R"({"meetingId":1})", true,
         missing("title", "rename_meeting")},
        {"required null", "rename_meeting", R"({"meetingId":1,"title":null})", true, ""},
        {"no window", "export_meeting_pdf", R"({"meetingId":1,"withTranscript":true})", false,
         "current webview is not a WebviewWindow"},
        {"window before arguments", "export_meeting_markdown", "{}", false,
         "current webview is not a WebviewWindow"},
        {"missing pane", "open_privacy_settings", "{}", true, missing("pane", "open_privacy_settings")},
        {"settings of a wrong type", "update_settings", R"({"settings":5})", true, ""},
    };
    for (const auto& c : cases) {
        const InvocationPayload payload = c.payload ? json(c.payload) : InvocationPayload(RawBody{{1, 2}});
        auto answered =
            call(c.command, payload, c.window ? std::optional<std::string>("main") : std::nullopt).answer();
        ASSERT_FALSE(answered) << c.label;
        if (c.error.empty()) {
            const std::string prefix = fmt::format(
                "invalid args `{}` for command `{}`: invalid type:",
                std::string_view(c.command) == "rename_meeting" ? "title" : "settings", c.command);
            EXPECT_EQ(answered.error().rfind(prefix, 0), 0u) << c.label << ": " << answered.error();
        } else {
            EXPECT_EQ(answered.error(), c.error) << c.label;
        }
    }
}

TEST_F(Dispatch, AWrongTypeIsReportedForTheFirstKeyOnly) {
    auto both_wrong = call("rename_meeting", json(R"({"meetingId":"7","title":3})")).answer();
    ASSERT_FALSE(both_wrong);
    EXPECT_EQ(
        both_wrong.error().rfind("invalid args `meetingId` for command `rename_meeting`: invalid type:", 0),
        0u)
        << both_wrong.error();
    auto as_float = call("get_meeting_detail", json(R"({"meetingId":1.5})")).answer();
    ASSERT_FALSE(as_float);
    EXPECT_EQ(as_float.error().rfind("invalid args `meetingId` for command `get_meeting_detail`: ", 0), 0u);
}

TEST_F(Dispatch, UnregisteredStateAndDropsAreNamed) {
    CommandServices without_state;
    auto snapshot = call_with(without_state, "get_snapshot", json("{}")).answer();
    ASSERT_FALSE(snapshot);
    EXPECT_EQ(
        snapshot.error(),
        "state not managed for field `state` on command `get_snapshot`. You must call `.manage()` before "
        "using this command");
    CommandServices without_drops = services;
    without_drops.drops.reset();
    auto imported = call_with(without_drops, "import_meeting_package", json(R"({"dropId":"x"})")).answer();
    ASSERT_FALSE(imported);
    EXPECT_EQ(imported.error(),
              "state not managed for field `drops` on command `import_meeting_package`. You must call "
              "`.manage()` before using this command");
}

// What this version answers itself; every other command of the table reads
// its parameters and answers that it is not available yet.
TEST_F(Dispatch, CommandsWithoutABodyAnswerTheyAreNotAvailable) {
    // By family, one name a line; the groups only keep the list readable.
    // clang-format off
    const std::set<std::string_view> built = {
        // General commands: snapshot, errors, settings, fixed answers; sessions, processing and windows.
        "add_meeting_context_text",
        "calendar_connected",
        "cancel_screenshot_edit",
        "capture_screenshot",
        "clear_error",
        "copy_last_dictation",
        "delete_all_dictations",
        "delete_dictation",
        "dismiss_onboarding",
        "get_launch_at_login",
        "get_launch_at_login_status",
        "get_meeting_detail",
        "get_permissions",
        "get_snapshot",
        "hide_tray_panel",
        "ignore_detection_prompt",
        "open_privacy_settings",
        "paste_last_dictation",
        "prepare_focus_model",
        "prepare_model",
        "quit_app",
        "regenerate_transcript",
        "retry_processing",
        "screenshot_edit_image",
        "show_dictations_folder",
        "stop_dictation",
        "stop_quick_note",
        "stop_recording",
        "toggle_dictation",
        "toggle_quick_note",
        "toggle_recap",
        "update_settings",
        "webhook_event_types",
        "whats_new_from_other_edition",
        // Local models, diagnostics, folders, opener, windows and the start at login.
        "create_diagnostics_bundle",
        "open_data_folder",
        "open_external",
        "open_log_folder",
        "preview_retention",
        "resize_overlay",
        "reveal_path",
        "set_launch_at_login",
        // Meeting context, screenshots, participants, settings, feedback, projects and webhooks (synchronous).
        "add_finished_meeting_context_from_clipboard",
        "add_finished_meeting_context_text",
        "add_meeting_context_files",
        "add_meeting_context_from_clipboard",
        "apply_meeting_participants",
        "finish_screenshot_edit",
        "set_secret",
        // Meetings, transcripts, speakers, tasks, templates, recording.
        "add_action_item",
        "add_own_task",
        "all_action_items",
        "apply_transcript_edit",
        "assign_speaker",
        "delete_action_item",
        "delete_custom_template",
        "delete_meeting",
        "delete_meetings",
        "list_templates",
        "merge_segments",
        "reassign_segments",
        "rename_meeting",
        "rename_speaker",
        "save_custom_template",
        "save_screenshot_annotation",
        "set_meeting_language",
        "set_tasks_archived",
        "set_tasks_project",
        "split_segment",
        "start_recording",
        "toggle_action_item",
        "toggle_recording",
        "unlink_speaker",
        "update_action_item",
        "update_segment_text",
        "update_summary_markdown",
        // Webhooks, integrations, exports and imports, calendars, projects, people, suite actions.
        "create_person",
        "default_export_file_name",
        "delete_person",
        "delete_webhook",
        "export_all_markdown",
        "export_meeting_markdown",
        "export_meeting_package",
        "export_meeting_pdf",
        "follow_up_draft",
        "import_audio_file",
        "import_meeting_package",
        "install_mcp",
        "list_webhook_deliveries",
        "list_webhooks",
        "load_dossier",
        "mcp_status",
        "meeting_markdown",
        "refresh_calendar_feeds",
        "rename_person",
        "request_calendar_access",
        "resend_webhook_delivery",
        "reset_voiceprint",
        "save_webhook",
        "send_webhook_samples",
        "set_me",
        "suite_status",
        "test_webhook",
        "uninstall_mcp",
        "upcoming_events",
        // Windows, local models, task panel, suite, companion, recording side.
        "accept_detection_prompt", "add_finished_meeting_context_files", "backfill_recaps",
        "cancel_local_ai_download", "check_summary_backend", "cleanup_old_recordings", "companion_revoke",
        "companion_start_pairing", "companion_status", "complete_onboarding", "delete_downloaded_models",
        "delete_local_ai_model", "delete_speech_model", "get_local_ai_models", "install_local_ai_model",
        "list_audio_inputs", "model_storage", "open_main_window", "open_models_folder", "open_onboarding",
        "open_settings_window", "refresh_ollama_models", "run_recording_self_test",
        "set_task_panel_collapsed", "toggle_task_panel",
        // AI features, questions, feedback, permissions, shortcuts, updates, diagnostics.
        "ask_across",
        "ask_streaming",
        "auto_title",
        "cancel_ask",
        "check_for_updates",
        "configure_system_shortcuts",
        "delete_all_audio",
        "infer_names",
        "install_update",
        "preview_delete_all_audio",
        "regenerate_summary",
        "request_permission",
        "send_feedback",
        "storage_usage",
        "test_template",
        "whats_new_media",
        // Suite publishing and projects.
        "assign_meetings",
        "create_project_and_assign",
        "list_projects",
        "set_meeting_project",
        "suggested_organization",
        // Call hand-offs and suite actions.
        // The suite's palette and sentence intents.
        "invoke_suite_action",
        "open_suite_ask_link",
        "refresh_suite_contacts",
        "resolve_sentence",
        "run_suite_own_action",
        "suite_commands",
        "suite_intent_availability",
        "suite_search",
        // Shortcuts: the quick-note retry and the task panel's shortcut.
        "retry_quick_note_shortcut",
        "task_panel_shortcut_state",
        // Text injection: the dictation's retry.
        "retry_dictation_injection",
        // Meeting detection.
        "never_for_detected_app",
        // Updates.
        "download_update",
        "updater_status",
    };
    // clang-format on
    std::set<std::string_view> found;
    for (const auto& entry : command_entries()) {
        if (entry.built) found.insert(entry.name);
    }
    EXPECT_EQ(found, built);
    // Every other row answers that it is not available; the ones without a
    // required argument are called with none.
    for (const auto& entry : command_entries()) {
        if (entry.built) continue;
        const CommandSpec* spec = find_command(entry.name);
        ASSERT_NE(spec, nullptr) << entry.name;
        if (std::ranges::any_of(spec->arguments, [](const ArgumentSpec& a) { return !a.optional; })) continue;
        auto answered = call(std::string(entry.name)).answer();
        ASSERT_FALSE(answered) << entry.name;
        EXPECT_EQ(answered.error(), command_unavailable_text(entry.name));
    }
    // Its arguments are read first, with their own errors.
    auto renamed = call("rename_meeting", json(R"({"title":"x"})")).answer();
    EXPECT_EQ(error_of(renamed), missing("meetingId", "rename_meeting"));
}

TEST(CommandResponder, AnswersOnceAndADroppedOneAnswersItsText) {
    std::vector<CommandAnswer> got;
    {
        CommandResponder responder([&](CommandAnswer answer) { got.push_back(std::move(answer)); },
                                   "get_snapshot");
        responder.answer(std::string("1"));
        responder.answer(std::string("2"));
        EXPECT_FALSE(responder.pending());
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].value_or(""), "1");
    got.clear();
    {
        CommandResponder first([&](CommandAnswer answer) { got.push_back(std::move(answer)); },
                               "rename_meeting");
        CommandResponder moved = std::move(first);
        EXPECT_FALSE(first.pending());
        EXPECT_TRUE(moved.pending());
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(error_of(got[0]), dropped_answer_text("rename_meeting"));
}

TEST_F(Dispatch, SnapshotIsTheSameRecordTheEventCarries) {
    auto answered = call("get_snapshot").answer();
    ASSERT_TRUE(answered) << answered.error();
    auto expected = write_app_snapshot(state_snapshot(*app.state));
    ASSERT_TRUE(expected);
    EXPECT_EQ(*answered, *expected);
}

TEST_F(Dispatch, ClearErrorEmptiesTheLastErrorAndSendsTheSnapshot) {
    report_user_error(*app.state, "Disk full");
    app.events->clear();
    EXPECT_EQ(value_of("clear_error"), nullptr);
    EXPECT_FALSE(app.state->lock_status()->last_error.has_value());
    ASSERT_EQ(app.events->count("norv://snapshot"), 1u);
    auto sent = brund::json::parse(app.events->payloads("norv://snapshot").back());
    ASSERT_TRUE(sent);
    EXPECT_TRUE((*sent)["lastError"].is_null());
}

TEST_F(Dispatch, FixedAnswers) {
    EXPECT_EQ(value_of("get_permissions"),
              parsed(R"({"supported":false,"available":false,"microphone":"notDetermined",)"
                     R"("camera":"notDetermined","accessibility":false})"));
    EXPECT_EQ(
        value_of("webhook_event_types"),
        parsed(
            R"(["meeting_completed","meeting_assigned","meeting_deleted","task_created","task_completed"])"));
    EXPECT_EQ(value_of("whats_new_from_other_edition"), false);
    auto privacy = call("open_privacy_settings", json(R"({"pane":""})")).answer();
    EXPECT_EQ(error_of(privacy), "the privacy panes of System Settings exist only on macOS");
}

TEST_F(Dispatch, CalendarIsConnectedWithOneNonBlankFeed) {
    struct Case {
        std::vector<std::string> urls;
        bool connected;
    };
    const Case cases[] = {
        {{}, false},
        {{"", " \t\u00a0"}, false},
        {{"", "  https://example.test/feed.ics  "}, true},
    };
    for (const auto& c : cases) {
        AppSettings settings = app.state->current_settings();
        settings.calendar_ics_urls = c.urls;
        app.state->store_settings(settings);
        EXPECT_EQ(value_of("calendar_connected"), c.connected) << c.urls.size();
    }
}

TEST_F(Dispatch, ExtraKeysAreIgnoredAndTheMeetingDetailIsRead) {
    const auto id = test::store_meeting(app.writer(), {.title = "Weekly", .with_segment = true});
    auto detail =
        value_of("get_meeting_detail", json(fmt::format(R"({{"meetingId":{},"unused":[1,2]}})", id).c_str()));
    EXPECT_EQ(detail["meeting"]["title"], "Weekly");
    EXPECT_EQ(detail["segments"].size(), 1u);
    auto gone = call("get_meeting_detail", json(R"({"meetingId":999999})")).answer();
    EXPECT_EQ(error_of(gone), "This meeting no longer exists.");
}

TEST_F(Dispatch, SettingsThatCouldNotBeSavedAreAnsweredAsAFailure) {
    const auto blocked = app.dir.path() / "blocked";
    std::ofstream(blocked) << "a file, not a folder";
    auto store = std::make_shared<SettingsStore>(brund::Env::for_test(), blocked / "settings.json");
    test::AppTestOptions options;
    options.settings_store = store;
    test::AppTestState saved(std::move(options));
    CommandServices with_store = services;
    with_store.state = saved.state;

    AppSettings changed = saved.state->current_settings();
    changed.language = "de";
    brund::json::Value payload;
    auto settings_json = brund::json::parse(encode_settings_file(changed));
    ASSERT_TRUE(settings_json);
    payload["settings"] = *settings_json;
    auto answered = call_with(with_store, "update_settings", payload).answer();
    ASSERT_FALSE(answered);
    EXPECT_EQ(answered.error().rfind("Could not save settings: ", 0), 0u) << answered.error();
    // Applied in memory all the same.
    EXPECT_EQ(saved.state->current_settings().language, "de");
}

TEST_F(Dispatch, SettingsAreStored) {
    AppSettings changed = app.state->current_settings();
    changed.calendar_ics_urls = {"https://example.test/a.ics"};
    brund::json::Value payload;
    auto settings_json = brund::json::parse(encode_settings_file(changed));
    ASSERT_TRUE(settings_json);
    payload["settings"] = *settings_json;
    EXPECT_EQ(value_of("update_settings", payload), nullptr);
    EXPECT_EQ(app.state->current_settings().calendar_ics_urls, changed.calendar_ics_urls);
}

}  // namespace
}  // namespace norv

namespace norv {
namespace {

brund::json::Value settings_payload(const AppSettings& settings) {
    brund::json::Value payload;
    auto settings_json = brund::json::parse(encode_settings_file(settings));
    EXPECT_TRUE(settings_json);
    payload["settings"] = settings_json.value_or(brund::json::Value());
    return payload;
}

// A page that never saw the program turn these on does not turn them off;
// the page's own changes are stored.
TEST_F(Dispatch, SettingsOnlyTheProgramTurnsOnStayOn) {
    AppSettings page = app.state->current_settings();
    page.close_hint_shown = false;
    page.has_completed_onboarding = false;
    AppSettings program = page;
    program.close_hint_shown = true;
    program.has_completed_onboarding = true;
    ASSERT_TRUE(apply_settings(*app.state, program));

    page.calendar_ics_urls = {"https://example.test/a.ics"};
    EXPECT_EQ(value_of("update_settings", settings_payload(page)), nullptr);
    const AppSettings now = app.state->current_settings();
    EXPECT_EQ(now.calendar_ics_urls, page.calendar_ics_urls);
    EXPECT_TRUE(now.close_hint_shown);
    EXPECT_TRUE(now.has_completed_onboarding);
}

}  // namespace
}  // namespace norv
