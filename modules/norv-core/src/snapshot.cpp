/*
 * Writes the application state as one JSON object through a streaming writer. Most helpers here
 * add one named member to the object their caller has open, so each must close exactly what it
 * opens before returning. write_snapshot_object fixes the order of the members and calls the
 * helpers in turn; the settings come from the same table that writes the settings file. Both
 * public functions run that one routine and differ in where the text ends up.
 */
#include "norv-core/snapshot.h"

#include "norv-core/records_json.h"
#include "norv-core/result_text.h"
#include "norv-core/settings_json.h"

namespace norv {

using brund::json::Writer;

namespace {

// Nests meetings under projects and projects under firms, with the inbox beside the firms. An
// empty tree still gives a "firms" array with nothing in it.
void write_project_tree(Writer& w, const ProjectTree& tree) {
    w.key("projectTree").begin_object();
    write_meeting_refs_member(w, "inbox", tree.inbox);
    w.key("firms").begin_array();
    for (const auto& firm : tree.firms) {
        w.begin_object();
        w.field("id", firm.id);
        w.field("name", firm.name);
        w.field("color", firm.color);
        w.key("projects").begin_array();
        for (const auto& project : firm.projects) {
            w.begin_object();
            w.field("id", project.id);
            w.field("name", project.name);
            write_meeting_refs_member(w, "meetings", project.meetings);
            w.end_object();
        }
        w.end_array();
        w.end_object();
    }
    w.end_array();
    w.end_object();
}

// Speech and focus model states sit side by side in one flat object, told apart by the "Focus" in
// their keys.
void write_model_status(Writer& w, const ModelStatus& m) {
    w.key("model").begin_object();
    w.field("isPreparing", m.is_preparing);
    w.field("downloadProgress", m.download_progress);
    w.field("statusText", m.status_text);
    w.field("isDownloaded", m.is_downloaded);
    w.field("isPreparingFocusModel", m.is_preparing_focus_model);
    w.field("focusDownloadProgress", m.focus_download_progress);
    w.field("isFocusModelDownloaded", m.is_focus_model_downloaded);
    w.key("downloadError");
    // The key is already written at this point, so both branches must supply a value: an object
    // for an error, null for none.
    if (m.download_error) {
        w.begin_object();
        w.field("offline", m.download_error->offline);
        w.field("message", m.download_error->message);
        w.end_object();
    } else {
        w.null();
    }
    w.end_object();
}

// The start time and the hotkey state go through shared helpers that take the member name, the
// same ones the dictation object uses.
void write_quick_note(Writer& w, const QuickNoteStatus& q) {
    w.key("quickNote").begin_object();
    w.field("active", q.active);
    write_timestamp_member(w, "startedAt", q.started_at);
    w.field("locked", q.locked);
    w.field("hotkeyFailed", q.hotkey_failed);
    write_shortcut_status(w, "hotkey", q.hotkey);
    w.end_object();
}

// The phase and the injection method are written as text by to_text, so the output does not depend
// on the numeric values of the enums.
void write_dictation(Writer& w, const DictationStatus& d) {
    w.key("dictation").begin_object();
    w.field("active", d.active);
    w.field("phase", to_text(d.phase));
    write_timestamp_member(w, "startedAt", d.started_at);
    w.field("locked", d.locked);
    w.field("hotkeyFailed", d.hotkey_failed);
    write_shortcut_status(w, "hotkey", d.hotkey);
    w.key("injection").begin_object();
    w.field("method", to_text(d.injection.method));
    w.field("ready", d.injection.ready);
    w.field("message", d.injection.message);
    w.end_object();
    w.field("hasLast", d.has_last);
    w.field("message", d.message);
    // Entries keep the order they have in the status; nothing is sorted or cut here.
    w.key("history").begin_array();
    for (const auto& entry : d.history) {
        w.begin_object();
        w.field("id", entry.id);
        write_timestamp_member(w, "startedAt", entry.started_at);
        w.field("durationSeconds", entry.duration_seconds);
        w.field("text", entry.text);
        w.end_object();
    }
    w.end_array();
    w.end_object();
}

// The keys are spelled separately from the C++ members, as in "claudeCLI" for claude_cli, so
// renaming a member leaves the output unchanged.
void write_capabilities(Writer& w, const Capabilities& c) {
    w.key("capabilities").begin_object();
    w.field("platform", c.platform);
    w.field("session", c.session);
    w.field("systemAudio", c.system_audio);
    w.field("processLoopback", c.process_loopback);
    w.field("globalShortcuts", c.global_shortcuts);
    w.field("trayClick", c.tray_click);
    w.field("screenshots", c.screenshots);
    w.field("claudeCLI", c.claude_cli);
    w.field("codexCLI", c.codex_cli);
    w.field("ollamaInstalled", c.ollama_installed);
    w.end_object();
}

// Expects a writer at a place where a value may stand, and leaves the object closed behind it.
void write_snapshot_object(Writer& w, const AppSnapshot& s) {
    w.begin_object();
    w.key("meetings").begin_array();
    // Only the loop depends on the pointer. The array is opened and closed outside it, so a
    // missing list becomes [] and the key still has a value.
    if (s.meetings)
        for (const auto& meeting : *s.meetings) write_meeting(w, meeting);
    w.end_array();
    w.key("people").begin_array();
    if (s.people)
        for (const auto& person : *s.people) write_person(w, person);
    w.end_array();
    w.field("openTaskCount", s.open_task_count);
    // With no tree, an empty one stands in. The temporary lives until the call returns, long
    // enough for the reference the helper holds.
    write_project_tree(w, s.project_tree ? *s.project_tree : ProjectTree{});
    // The key is written while the arguments are evaluated, hence before write_templates adds the
    // value. A missing list is replaced by an empty vector.
    write_templates(w.key("customTemplates"),
                    s.custom_templates ? *s.custom_templates : std::vector<Template>{});
    // Adds the "settings" key itself, so no key may be written before the call.
    write_settings_compact(s.settings, w);
    write_recording_status(w, s.recording);
    write_live_recap(w, s.recap);
    w.field("processingMeetingId", s.processing_meeting_id);
    w.field("processingStage", s.processing_stage);
    w.field("processingProgress", s.processing_progress);
    w.field("graphRevision", s.graph_revision);
    write_ids_member(w, "staleSummaryMeetingIds", s.stale_summary_meeting_ids);
    write_model_status(w, s.model);
    write_quick_note(w, s.quick_note);
    write_dictation(w, s.dictation);
    w.key("shortcuts").begin_object();
    write_shortcut_status(w, "recordMeeting", s.shortcuts.record_meeting);
    write_shortcut_status(w, "panel", s.shortcuts.panel);
    w.end_object();
    // The feeds are looped over directly, with no pointer test as for meetings; having none gives
    // an empty array.
    w.key("calendarFeeds").begin_array();
    for (const auto& feed : s.calendar_feeds) {
        w.begin_object();
        w.field("url", feed.url);
        write_timestamp_member(w, "lastUpdatedAt", feed.last_updated_at);
        w.field("lastFailed", feed.last_failed);
        w.end_object();
    }
    w.end_array();
    write_meeting_app_member(w, "pendingApp", s.pending_app);
    w.field("statusText", s.status_text);
    w.field("needsOnboarding", s.needs_onboarding);
    w.field("isCaptureBlockedByOnboarding", s.is_capture_blocked_by_onboarding);
    write_capabilities(w, s.capabilities);
    write_texts_member(w, "availableOllamaModels", s.available_ollama_models);
    w.key("secrets").begin_object();
    w.field("anthropic", s.secrets.anthropic);
    w.field("elevenLabs", s.secrets.eleven_labs);
    w.field("openAI", s.secrets.open_ai);
    w.field("openAICompatible", s.secrets.open_ai_compatible);
    w.end_object();
    w.field("lastError", s.last_error);
    w.field("appVersion", s.app_version);
    w.field("storeBuild", s.store_build);
    w.end_object();
}

}  // namespace

// The lambda holds the snapshot by reference, and the error, if any, comes from write_result_text.
std::expected<std::string, std::string> write_app_snapshot(const AppSnapshot& s) {
    return write_result_text([&](Writer& w) { write_snapshot_object(w, s); });
}

// Puts the text in the caller's buffer instead of returning a new string, which lets one buffer
// serve repeated snapshots.
std::expected<void, std::string> write_app_snapshot(const AppSnapshot& s, std::string& buffer) {
    return write_result_text_into(buffer, [&](Writer& w) { write_snapshot_object(w, s); });
}

}  // namespace norv
