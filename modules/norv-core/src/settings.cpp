#include "norv-core/settings.h"

#include <fmt/format.h>

namespace norv {

std::string_view json_name(AiBackendKind value) {
    switch (value) {
        case AiBackendKind::Cloud:
            return "cloud";
        case AiBackendKind::Local:
            return "local";
        case AiBackendKind::Integrated:
            return "integrated";
        case AiBackendKind::ClaudeCode:
            return "claudeCode";
        case AiBackendKind::CodexCli:
            return "codexCLI";
        case AiBackendKind::OpenAiCompatible:
            return "openAICompatible";
    }
    return "local";
}

std::string_view json_name(TranscriptionEngineSetting value) {
    switch (value) {
        case TranscriptionEngineSetting::Parakeet:
            return "parakeet";
        case TranscriptionEngineSetting::Whisper:
            return "whisper";
        case TranscriptionEngineSetting::ElevenLabs:
            return "elevenLabs";
        case TranscriptionEngineSetting::OpenAi:
            return "openAI";
    }
    return "parakeet";
}

std::string_view json_name(FocusEngineSetting value) {
    switch (value) {
        case FocusEngineSetting::Parakeet:
            return "parakeet";
        case FocusEngineSetting::StreamingEnglish:
            return "streamingEnglish";
    }
    return "parakeet";
}

std::string_view json_name(DigestModelSetting value) {
    switch (value) {
        case DigestModelSetting::Automatic:
            return "automatic";
        case DigestModelSetting::SelectedSummaryModel:
            return "selectedSummaryModel";
        case DigestModelSetting::Off:
            return "off";
    }
    return "automatic";
}

std::string_view json_name(DictationCleanup value) {
    switch (value) {
        case DictationCleanup::Off:
            return "off";
        case DictationCleanup::Light:
            return "light";
        case DictationCleanup::Formatted:
            return "formatted";
        case DictationCleanup::Custom:
            return "custom";
    }
    return "off";
}

std::string_view json_name(Appearance value) {
    switch (value) {
        case Appearance::System:
            return "system";
        case Appearance::Dark:
            return "dark";
        case Appearance::Light:
            return "light";
    }
    return "system";
}

std::string_view json_name(SystemAudioSource value) {
    switch (value) {
        case SystemAudioSource::DefaultOutput:
            return "defaultOutput";
        case SystemAudioSource::MeetingAppOnly:
            return "meetingAppOnly";
        case SystemAudioSource::Off:
            return "off";
    }
    return "defaultOutput";
}

std::string_view json_name(MeetingMainAction value) {
    switch (value) {
        case MeetingMainAction::FollowUp:
            return "followUp";
        case MeetingMainAction::CopySummary:
            return "copySummary";
        case MeetingMainAction::CopyTranscript:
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
