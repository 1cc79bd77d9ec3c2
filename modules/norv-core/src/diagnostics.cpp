/*
 * Builds the JSON for system reports and feedback. system_report_to_value assembles one Value
 * tree, calling the status_records_to_values overloads for its nested parts, and write_pretty_json
 * turns such a tree into indented text. write_feedback_report skips the tree and writes its fields
 * straight to a Writer, with report texts it was given as optional strings. The functions keep no
 * state between calls.
 */
#include "norv-core/diagnostics.h"

#include "norv-core/result_text.h"
#include "norv-core/settings_json.h"

namespace norv {

using brund::json::Value;

namespace {

// Absent text becomes null, so the key still appears in the report.
Value optional_text(const std::optional<std::string>& text) {
    return text ? Value(*text) : Value(nullptr);
}

// RFC 3339 with the offset +00:00 in place of Z.
std::string offset_time(brund::UtcTime time) {
    // Dropping the last character relies on the formatted text ending in Z: an ending of 05Z turns
    // into 05+00:00.
    std::string text = brund::format_rfc3339(time);
    text.pop_back();
    return text + "+00:00";
}

}  // namespace

Value status_records_to_values(const Capabilities& c) {
    Value v = Value::object();
    v["platform"] = c.platform;
    v["session"] = optional_text(c.session);
    v["systemAudio"] = c.system_audio;
    v["processLoopback"] = c.process_loopback;
    v["globalShortcuts"] = c.global_shortcuts;
    v["trayClick"] = c.tray_click;
    v["screenshots"] = c.screenshots;
    v["claudeCLI"] = c.claude_cli;
    v["codexCLI"] = c.codex_cli;
    v["ollamaInstalled"] = c.ollama_installed;
    return v;
}

// The enums go out through to_text as words, and the four optional texts become null when absent.
Value status_records_to_values(const ShortcutStatus& s) {
    Value v = Value::object();
    v["status"] = to_text(s.status);
    v["path"] = to_text(s.path);
    v["accelerator"] = s.accelerator;
    v["trigger"] = optional_text(s.trigger);
    v["toggleTrigger"] = optional_text(s.toggle_trigger);
    v["message"] = optional_text(s.message);
    v["command"] = optional_text(s.command);
    v["configurable"] = s.configurable;
    return v;
}

Value status_records_to_values(const InjectionStatus& s) {
    Value v = Value::object();
    v["method"] = to_text(s.method);
    v["ready"] = s.ready;
    v["message"] = optional_text(s.message);
    return v;
}

Value settings_to_value(const AppSettings& settings) {
    // Through the one settings writer, so that keys and texts cannot drift
    // from the compact form.
    std::string text;
    // The settings are written to text and parsed back into a tree. If that text does not parse,
    // the result is an empty object and the caller sees no error.
    brund::json::Writer writer(text);
    write_settings_object(writer, settings);
    return brund::json::parse(text).value_or(Value::object());
}

Value system_report_to_value(const SystemReport& r) {
    Value v = Value::object();
    // The app, arch and os values are fixed texts, not detected at run time; the version and the
    // OS version come from the report.
    v["app"] = "norv";
    v["arch"] = "x86_64";
    v["capabilities"] = status_records_to_values(r.capabilities);
    v["createdAt"] = offset_time(r.created_at);
    v["dictationTyping"] = status_records_to_values(r.dictation_typing);
    v["meetingCount"] = r.meeting_count;
    v["model"] = Value{{"liveReady", r.live_ready}, {"speechReady", r.speech_ready}};
    v["os"] = "linux";
    v["osVersion"] = optional_text(r.os_version);
    v["shortcuts"] = Value{{"dictation", status_records_to_values(r.shortcuts.dictation)},
                           {"panel", status_records_to_values(r.shortcuts.panel)},
                           {"quickNote", status_records_to_values(r.shortcuts.quick_note)},
                           {"recordMeeting", status_records_to_values(r.shortcuts.record_meeting)}};
    v["version"] = r.version;
    return v;
}

// Returns an error text when write_result_text refuses the output, so callers must check before
// using the string.
std::expected<std::string, std::string> write_pretty_json(const Value& value) {
    return write_result_text([&](brund::json::Writer& w) { w.value(value); }, brund::json::Style::Indented);
}

std::string_view to_text(FeedbackKind kind) {
    switch (kind) {
        case FeedbackKind::Bug:
            return "bug";
        case FeedbackKind::Idea:
            return "idea";
        case FeedbackKind::Other:
            return "other";
    }
    // Reached only when kind holds a number outside its enumerators. Without a default case, a
    // compiler can warn when a new enumerator is not handled.
    return "other";
}

std::expected<std::string, std::string> write_feedback_report(const FeedbackReport& r) {
    return write_result_text([&](brund::json::Writer& w) {
        w.begin_object();
        w.field("app", "norv");
        w.field("version", r.version);
        w.field("kind", to_text(r.kind));
        w.field("message", r.message);
        // Absent email, system and logs leave out their keys altogether, unlike the null used in
        // the system report.
        if (r.email) w.field("email", *r.email);
        if (r.system) w.field("system", *r.system);
        if (r.logs) w.field("logs", *r.logs);
        w.end_object();
    });
}

}  // namespace norv
