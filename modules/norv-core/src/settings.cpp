#include "norv-core/settings.h"

#include <fmt/format.h>

namespace norv {

std::string_view json_name(AiBackendKind value) {
    switch (value) {
        case AiBackendKind::cloud:
            return "cloud";
        case AiBackendKind::local:
            return "local";
        case AiBackendKind::integrated:
            return "integrated";
        case AiBackendKind::claude_code:
            return "claudeCode";
        case AiBackendKind::codex_cli:
            return "codexCLI";
        case AiBackendKind::open_ai_compatible:
            return "openAICompatible";
    }
    return "local";
}

std::string_view json_name(TranscriptionEngineSetting value) {
    switch (value) {
        case TranscriptionEngineSetting::parakeet:
            return "parakeet";
        case TranscriptionEngineSetting::whisper:
            return "whisper";
        case TranscriptionEngineSetting::eleven_labs:
            return "elevenLabs";
        case TranscriptionEngineSetting::open_ai:
            return "openAI";
    }
    return "parakeet";
}

std::string_view json_name(FocusEngineSetting value) {
    switch (value) {
        case FocusEngineSetting::parakeet:
            return "parakeet";
        case FocusEngineSetting::streaming_english:
            return "streamingEnglish";
    }
    return "parakeet";
}

std::string_view json_name(DigestModelSetting value) {
    switch (value) {
        case DigestModelSetting::automatic:
            return "automatic";
        case DigestModelSetting::selected_summary_model:
            return "selectedSummaryModel";
        case DigestModelSetting::off:
            return "off";
    }
    return "automatic";
}

std::string_view json_name(DictationCleanup value) {
    switch (value) {
        case DictationCleanup::off:
            return "off";
        case DictationCleanup::light:
            return "light";
        case DictationCleanup::formatted:
            return "formatted";
        case DictationCleanup::custom:
            return "custom";
    }
    return "off";
}

std::string_view json_name(Appearance value) {
    switch (value) {
        case Appearance::system:
            return "system";
        case Appearance::dark:
            return "dark";
        case Appearance::light:
            return "light";
    }
    return "system";
}

std::string_view json_name(SystemAudioSource value) {
    switch (value) {
        case SystemAudioSource::default_output:
            return "defaultOutput";
        case SystemAudioSource::meeting_app_only:
            return "meetingAppOnly";
        case SystemAudioSource::off:
            return "off";
    }
    return "defaultOutput";
}

std::string_view json_name(MeetingMainAction value) {
    switch (value) {
        case MeetingMainAction::follow_up:
            return "followUp";
        case MeetingMainAction::copy_summary:
            return "copySummary";
        case MeetingMainAction::copy_transcript:
            return "copyTranscript";
    }
    return "followUp";
}

AppSettings default_settings() {
    return AppSettings{};
}

std::optional<std::string> resolve_output_language(const AppSettings& settings) {
    if (settings.output_language == "auto") return settings.language;
    return settings.output_language;
}

std::optional<std::string> resolve_focus_language(const AppSettings& settings) {
    const std::optional<std::string>& candidate =
        settings.focus_language ? settings.focus_language : settings.language;
    if (!candidate || candidate->empty() || *candidate == "auto") return std::nullopt;
    return candidate;
}

std::string_view claude_code_model_alias(const AppSettings& settings) {
    const std::string_view m = settings.claude_code_model;
    constexpr std::string_view prefix = "claude-";
    if (m.size() < prefix.size()) {
        if (m == "opus") return "opus";
        if (m == "sonnet") return "sonnet";
        return "haiku";
    }
    if (!m.starts_with(prefix)) return "haiku";
    std::string_view family = m.substr(prefix.size());
    family = family.substr(0, family.find('-'));
    for (char c : m) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
        if (!allowed) return "haiku";
    }
    if (family == "opus") return "opus";
    if (family == "sonnet") return "sonnet";
    return "haiku";
}

std::string SettingsTextError::message() const {
    if (const auto* invalid = std::get_if<InvalidJson>(&error)) {
        return fmt::format("settings are not valid JSON: {}", invalid->message);
    }
    return fmt::format("settings are JSON but not an object (found {})", std::get<NotAnObject>(error).found);
}

}  // namespace norv
