// Shows a settings record as the members of its JSON form that differ from
// the defaults, e.g. {"backend":"local"}, so a test compares one short text.
#pragma once

#include <string>

#include "brund-json/json.h"
#include "norv-core/settings.h"
#include "norv-core/settings_json.h"

namespace norv::test {

// Sends the record through its own JSON writer and back through the parser, so tests compare
// values in the form in which they are written. The written text has to parse, because the result
// is dereferenced directly. A non-finite number does not break this, as it is written as null.
inline brund::json::Value settings_value(const AppSettings& settings) {
    std::string text;
    brund::json::Writer writer(text);
    write_settings_object(writer, settings);
    return *brund::json::parse(text);
}

// Walks the members of the current record in key order, not field order. An expected text
// therefore puts "appearance" before "backend", although the writer puts backend first.
inline std::string changes_from_defaults(const AppSettings& settings) {
    const brund::json::Value defaults = settings_value(default_settings());
    brund::json::Value changed = brund::json::Value::object();
    const brund::json::Value current = settings_value(settings);
    for (const auto& [key, value] : current.items()) {
        // The writer emits the same keys for both records, so at() finds each one. Unset and empty
        // count as different: a language of "" against the default null gives {"language":""}.
        if (value != defaults.at(key)) changed[key] = value;
    }
    return brund::json::dump(changed);
}

}  // namespace norv::test

namespace norv::test {

// A record in which every field differs from its default.
inline AppSettings full_settings() {
    // A field added to the record needs a line here with a value other than its default. If it
    // kept the default, the round-trip and damage tests would still pass without showing that its
    // value is carried over.
    AppSettings s;
    s.backend = AiBackendKind::OpenAiCompatible;
    s.claude_model = "claude-sonnet-4-5";
    s.claude_code_model = "claude-opus-4-1";
    s.cross_meeting_claude_model = "claude-opus-4-1";
    s.integrated_model = "qwen3-4b";
    s.ollama_model = "llama3.2:3b";
    s.ollama_base_url = "http://localhost:11500";
    s.open_ai_compatible_base_url = "http://localhost:8080/v1";
    s.open_ai_compatible_model = "local-model";
    s.default_template_id = "standup";
    s.language = "de";
    s.focus_language = "en";
    s.output_language = "fr";
    s.delete_audio_after_transcription = true;
    s.ignored_app_ids = {"us.zoom.xos", "com.microsoft.teams"};
    s.enable_diarization = false;
    s.has_completed_onboarding = true;
    s.detect_browser_meetings = true;
    s.extract_speaker_clips = false;
    s.transcription_engine = TranscriptionEngineSetting::ElevenLabs;
    s.focus_transcription_engine = FocusEngineSetting::StreamingEnglish;
    s.focus_digest_model = DigestModelSetting::SelectedSummaryModel;
    s.enable_echo_cancellation = false;
    s.enable_noise_suppression = false;
    s.enable_voice_activity_filter = true;
    s.send_to_wesk = true;
    s.live_diarize_in_person = true;
    s.enable_quick_notes = false;
    s.quick_note_shortcut = "Ctrl+Shift+N";
    s.enable_dictation = true;
    s.dictation_shortcut = "Super+D";
    s.dictation_cleanup = DictationCleanup::Custom;
    // Quotes, a tab and non-ASCII letters make the round trip depend on correct escaping and on
    // UTF-8 passing through unchanged.
    s.dictation_custom_instruction = "Keep \"quotes\",\ttabs and Umlaute: äöü";
    // The repeated word has to survive, since lists are read back element by element without
    // merging duplicates.
    s.custom_vocabulary = {"Kubernetes", "norv", "Kubernetes"};
    s.keep_dictation_history = true;
    s.dictation_retention_days = 30;
    s.task_panel_shortcut = "Ctrl+Alt+T";
    // Negative day counts are carried as they stand; nothing clamps them to zero on the way out or
    // in.
    s.audio_retention_days = -3;
    s.audio_max_gigabytes = 12.5;
    s.task_auto_archive_weeks = 0;
    s.appearance = Appearance::Dark;
    s.system_audio_source = SystemAudioSource::MeetingAppOnly;
    s.microphone_device = "alsa_input.usb-Blue_Yeti";
    s.calendar_ics_urls = {"https://calendar.example/a.ics"};
    s.show_recorder_overlay = false;
    s.consent_reminder = false;
    s.meeting_main_action = MeetingMainAction::CopySummary;
    s.ui_language = "de";
    s.automatic_update_checks = false;
    s.close_hint_shown = true;
    s.calendar_prompt_dismissed = true;
    s.record_meeting_shortcut = "Ctrl+Alt+M";
    s.panel_shortcut = "Super+P";
    s.use_system_calendar = false;
    s.export_recaps_to_sorle = false;
    s.share_content_with_ai = true;
    s.dismissed_vocabulary_suggestions = {"gRPC"};
    return s;
}

}  // namespace norv::test
