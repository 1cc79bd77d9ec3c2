// norv's settings record: every user choice that outlives a run. Stored as
// one camelCase JSON object in settings.json (writer in settings_json.h,
// repairing import in settings_import.h).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "brund-json/forward.h"

namespace norv {

// Which AI writes summaries, titles, tasks and answers.
enum class AiBackendKind { Cloud, Local, Integrated, ClaudeCode, CodexCli, OpenAiCompatible };
// Engine that transcribes recorded meetings.
enum class TranscriptionEngineSetting { Parakeet, Whisper, ElevenLabs, OpenAi };
// Model of the live transcript.
enum class FocusEngineSetting { Parakeet, StreamingEnglish };
// What recognises topics in the live mode.
enum class DigestModelSetting { Automatic, SelectedSummaryModel, Off };
// How dictated text is tidied before it is inserted.
enum class DictationCleanup { Off, Light, Formatted, Custom };
enum class Appearance { System, Dark, Light };
// Which sound output is recorded as the other participants' track.
enum class SystemAudioSource { DefaultOutput, MeetingAppOnly, Off };
// Main action offered on a finished meeting.
enum class MeetingMainAction { FollowUp, CopySummary, CopyTranscript };

// The JSON name the writers store for each value.
std::string_view json_name(AiBackendKind value);
std::string_view json_name(TranscriptionEngineSetting value);
std::string_view json_name(FocusEngineSetting value);
std::string_view json_name(DigestModelSetting value);
std::string_view json_name(DictationCleanup value);
std::string_view json_name(Appearance value);
std::string_view json_name(SystemAudioSource value);
std::string_view json_name(MeetingMainAction value);

// Fields in declaration order, which is also the writers' key order. The
// member initialisers are the defaults.
struct AppSettings {
    AiBackendKind backend = AiBackendKind::Integrated;
    std::string claude_model = "claude-haiku-5-5";
    std::string claude_code_model = "haiku";  // reduced by claude_code_model_alias
    std::string cross_meeting_claude_model = "claude-haiku-5-5";
    std::string integrated_model;  // empty: no particular model
    std::string ollama_model = "qwen3.5:9b";
    std::string ollama_base_url = "http://127.0.0.1:11434";
    std::string open_ai_compatible_base_url = "http://127.0.0.1:1234/v1";
    std::string open_ai_compatible_model;
    std::string default_template_id = "general";
    std::optional<std::string> language;        // absent: detect
    std::optional<std::string> focus_language;  // absent: same as language
    std::string output_language = "auto";       // "auto": follow language
    bool delete_audio_after_transcription = false;
    std::vector<std::string> ignored_app_ids;
    bool enable_diarization = true;
    bool has_completed_onboarding = false;
    bool detect_browser_meetings = false;
    bool extract_speaker_clips = true;
    TranscriptionEngineSetting transcription_engine = TranscriptionEngineSetting::Parakeet;
    FocusEngineSetting focus_transcription_engine = FocusEngineSetting::Parakeet;
    DigestModelSetting focus_digest_model = DigestModelSetting::Automatic;
    bool enable_echo_cancellation = true;
    bool enable_noise_suppression = true;
    bool enable_voice_activity_filter = false;
    bool send_to_wesk = false;
    bool live_diarize_in_person = false;
    bool enable_quick_notes = true;
    std::string quick_note_shortcut = "Ctrl+Alt+N";
    bool enable_dictation = false;
    std::string dictation_shortcut = "Ctrl+Alt+X";
    DictationCleanup dictation_cleanup = DictationCleanup::Off;
    std::string dictation_custom_instruction;
    std::vector<std::string> custom_vocabulary;
    bool keep_dictation_history = false;
    std::int64_t dictation_retention_days = 0;  // 0: forever
    std::string task_panel_shortcut = "Ctrl+Shift+A";
    std::int64_t audio_retention_days = 0;     // 0: never delete
    double audio_max_gigabytes = 0;            // 0: unlimited
    std::int64_t task_auto_archive_weeks = 4;  // 0: never
    Appearance appearance = Appearance::System;
    SystemAudioSource system_audio_source = SystemAudioSource::DefaultOutput;
    std::optional<std::string> microphone_device;  // absent: system default
    std::vector<std::string> calendar_ics_urls;
    bool show_recorder_overlay = true;
    bool consent_reminder = true;
    MeetingMainAction meeting_main_action = MeetingMainAction::FollowUp;
    std::optional<std::string> ui_language;  // absent: follow the system
    bool automatic_update_checks = true;
    bool close_hint_shown = false;
    bool calendar_prompt_dismissed = false;
    std::string record_meeting_shortcut = "Ctrl+Alt+R";
    std::string panel_shortcut;  // empty: none
    bool use_system_calendar = true;
    bool export_recaps_to_sorle = true;
    bool share_content_with_ai = false;
    std::vector<std::string> dismissed_vocabulary_suggestions;

    friend bool operator==(const AppSettings&, const AppSettings&) = default;
};

// Number of keys of the record's JSON form.
inline constexpr std::size_t settings_key_count = 57;

AppSettings default_settings();

// Reads a settings object by key (unknown keys skipped, absent keys
// defaulted, "ignoredBundleIDs" read as ignoredAppIDs) or a settings array
// by position. Fails with the text of the first unusable value; no partial
// record comes out.
std::expected<AppSettings, std::string> settings_from_value(const brund::json::Value& value);

// Language of AI-written text: language when outputLanguage is "auto",
// otherwise outputLanguage (the empty text included).
std::optional<std::string> resolve_output_language(const AppSettings& settings);

// Language of the live mode: focusLanguage, else language; nothing when
// that is empty or "auto" (a present focusLanguage never falls back).
std::optional<std::string> resolve_focus_language(const AppSettings& settings);

// "haiku", "sonnet" or "opus" for the Claude Code provider.
std::string_view claude_code_model_alias(const AppSettings& settings);

// Settings text that cannot become a settings object at all.
struct SettingsTextError {
    struct InvalidJson {
        std::string message;  // the JSON reader's "{} at line {} column {}"
        friend bool operator==(const InvalidJson&, const InvalidJson&) = default;
    };
    struct NotAnObject {
        std::string found;  // "null", "a boolean", "a number", "a string", "an array"
        friend bool operator==(const NotAnObject&, const NotAnObject&) = default;
    };
    std::variant<InvalidJson, NotAnObject> error;

    std::string message() const;

    friend bool operator==(const SettingsTextError&, const SettingsTextError&) = default;
};

}  // namespace norv
