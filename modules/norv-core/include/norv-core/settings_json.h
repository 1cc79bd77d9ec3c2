// JSON forms of AppSettings: the indented file form of settings.json, the
// compact form inside the application snapshot, and the readers of a
// settings object (the update_settings argument and the settings import).
#pragma once

#include <expected>
#include <string>

#include "brund-json/forward.h"
#include "norv-core/settings.h"

namespace norv {

// The file form: the record as an indented object, all 57 keys in field
// order, no line feed after the closing brace. Cannot fail.
std::string encode_settings_file(const AppSettings& settings);

// Writes the record as one object value (all 57 keys) at the writer's
// current place.
void write_settings_object(brund::json::Writer& writer, const AppSettings& settings);

// Writes the member "settings" with the compact record into the object the
// snapshot writer has open.
void write_settings_compact(const AppSettings& settings, brund::json::Writer& writer);

// The reader of a settings object (and, by position, of a settings array);
// the same as settings_from_value.
std::expected<AppSettings, std::string> decode_settings(const brund::json::Value& value);

// Lenient enumeration readers: any string is accepted, a text that names no
// value gives the fallback; any other kind fails expecting "a string".
std::expected<AiBackendKind, std::string> read_backend_kind(const brund::json::Value& value);
std::expected<TranscriptionEngineSetting, std::string> read_transcription_engine(
    const brund::json::Value& value);
std::expected<FocusEngineSetting, std::string> read_focus_engine(const brund::json::Value& value);
std::expected<DigestModelSetting, std::string> read_digest_model(const brund::json::Value& value);
std::expected<DictationCleanup, std::string> read_dictation_cleanup(const brund::json::Value& value);

// Named enumeration readers (brund::json::read_named_enum over the accepted
// names; "claude" and "codex" read as copyTranscript).
std::expected<Appearance, std::string> read_appearance(const brund::json::Value& value);
std::expected<SystemAudioSource, std::string> read_system_audio_source(const brund::json::Value& value);
std::expected<MeetingMainAction, std::string> read_meeting_main_action(const brund::json::Value& value);

// The dictationShortcut reader: an accelerator string, or a Carbon
// {keyCode, modifiers} object converted to one.
std::expected<std::string, std::string> read_shortcut_value(const brund::json::Value& value);

}  // namespace norv
