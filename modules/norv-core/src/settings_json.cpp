/*
 * Converts AppSettings to and from JSON through one table whose rows bind a key to a reader and a
 * writer. Objects are decoded by key lookup and arrays by row position, both starting from the
 * defaults, so whatever the input leaves out keeps its default. Encoding walks the same table in
 * row order. The enum readers at the top supply the per-field rules, and the settings_fields
 * functions open the table to the import one field at a time. Row order is thus part of the array
 * format as well as of the output.
 */
#include "norv-core/settings_json.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <utility>

#include "norv-core/carbon_shortcut.h"
#include "settings_fields.h"

namespace norv {

using brund::json::NamedValue;
using brund::json::Value;
using brund::json::Writer;

// Fails only on a non-string. "local" has no test of its own: it reaches the last return together
// with every unlisted name, so an unknown backend does not fail the whole decode.
std::expected<AiBackendKind, std::string> read_backend_kind(const Value& value) {
    if (!value.is_string()) return std::unexpected(brund::json::invalid_type(value, "a string"));
    const auto& text = value.get_ref<const std::string&>();
    if (text == "cloud") return AiBackendKind::Cloud;
    if (text == "integrated") return AiBackendKind::Integrated;
    if (text == "claudeCode") return AiBackendKind::ClaudeCode;
    if (text == "codexCLI") return AiBackendKind::CodexCli;
    if (text == "openAICompatible") return AiBackendKind::OpenAiCompatible;
    return AiBackendKind::Local;
}

// "whisperKit" is an alias of "whisper". Other unlisted names, such as "speechAnalyzer", become
// Parakeet, which the approximation table of the import counts on.
std::expected<TranscriptionEngineSetting, std::string> read_transcription_engine(const Value& value) {
    if (!value.is_string()) return std::unexpected(brund::json::invalid_type(value, "a string"));
    const auto& text = value.get_ref<const std::string&>();
    if (text == "whisper" || text == "whisperKit") return TranscriptionEngineSetting::Whisper;
    if (text == "elevenLabs") return TranscriptionEngineSetting::ElevenLabs;
    if (text == "openAI") return TranscriptionEngineSetting::OpenAi;
    return TranscriptionEngineSetting::Parakeet;
}

// "nemotronEnglish" is matched explicitly because the fallback would turn it into Parakeet, while
// the import reports it as streamingEnglish.
std::expected<FocusEngineSetting, std::string> read_focus_engine(const Value& value) {
    if (!value.is_string()) return std::unexpected(brund::json::invalid_type(value, "a string"));
    const auto& text = value.get_ref<const std::string&>();
    if (text == "streamingEnglish" || text == "nemotronEnglish") return FocusEngineSetting::StreamingEnglish;
    return FocusEngineSetting::Parakeet;
}

// "automatic" and unlisted names, "appleIntelligence" among them, share the final return.
std::expected<DigestModelSetting, std::string> read_digest_model(const Value& value) {
    if (!value.is_string()) return std::unexpected(brund::json::invalid_type(value, "a string"));
    const auto& text = value.get_ref<const std::string&>();
    if (text == "selectedSummaryModel") return DigestModelSetting::SelectedSummaryModel;
    if (text == "off") return DigestModelSetting::Off;
    return DigestModelSetting::Automatic;
}

// An unlisted name turns cleanup off instead of failing, the same result as "off".
std::expected<DictationCleanup, std::string> read_dictation_cleanup(const Value& value) {
    if (!value.is_string()) return std::unexpected(brund::json::invalid_type(value, "a string"));
    const auto& text = value.get_ref<const std::string&>();
    if (text == "light") return DictationCleanup::Light;
    if (text == "formatted") return DictationCleanup::Formatted;
    if (text == "custom") return DictationCleanup::Custom;
    return DictationCleanup::Off;
}

// Unlike the readers above, this one has no fallback of its own; what happens to a name outside
// the table is up to read_named_enum.
std::expected<Appearance, std::string> read_appearance(const Value& value) {
    static constexpr std::array<NamedValue<Appearance>, 3> names{
        {{"system", Appearance::System}, {"dark", Appearance::Dark}, {"light", Appearance::Light}}};
    return brund::json::read_named_enum(value, names);
}

std::expected<SystemAudioSource, std::string> read_system_audio_source(const Value& value) {
    static constexpr std::array<NamedValue<SystemAudioSource>, 3> names{
        {{"defaultOutput", SystemAudioSource::DefaultOutput},
         {"meetingAppOnly", SystemAudioSource::MeetingAppOnly},
         {"off", SystemAudioSource::Off}}};
    return brund::json::read_named_enum(value, names);
}

// Three names lead to CopyTranscript. The enum does not remember which one was read, so "claude"
// and "codex" are not written back as such but take the one name json_name gives that value.
std::expected<MeetingMainAction, std::string> read_meeting_main_action(const Value& value) {
    static constexpr std::array<NamedValue<MeetingMainAction>, 5> names{
        {{"followUp", MeetingMainAction::FollowUp},
         {"copySummary", MeetingMainAction::CopySummary},
         {"claude", MeetingMainAction::CopyTranscript},
         {"codex", MeetingMainAction::CopyTranscript},
         {"copyTranscript", MeetingMainAction::CopyTranscript}}};
    return brund::json::read_named_enum(value, names);
}

// Keeps only the accelerator; a caller that must know whether a conversion took place has to call
// shortcut_from_value itself. Value and error are both std::string here, so an error returned
// without std::unexpected would compile and pass as a shortcut.
std::expected<std::string, std::string> read_shortcut_value(const Value& value) {
    auto shortcut = shortcut_from_value(value);
    if (!shortcut) return std::unexpected(std::move(shortcut.error()));
    return std::move(shortcut->accelerator);
}

namespace {

// ---- the key table -----------------------------------------------------------

void put(Writer& w, const std::string& v) {
    w.value(std::string_view(v));
}
// An empty optional is written as null rather than left out, so the key still appears in the
// output.
void put(Writer& w, const std::optional<std::string>& v) {
    v ? w.value(std::string_view(*v)) : w.null();
}
void put(Writer& w, bool v) {
    w.value(v);
}
// Together with the bool and double overloads this needs members of exactly these types: a plain
// int member would be ambiguous between the three and not compile.
void put(Writer& w, std::int64_t v) {
    w.value(v);
}
void put(Writer& w, double v) {
    w.value(v);
}
void put(Writer& w, const std::vector<std::string>& v) {
    w.begin_array();
    for (const auto& element : v) w.value(std::string_view(element));
    w.end_array();
}
// Covers every enum member through json_name, so a new enum type needs an overload of it. The text
// should be one the field's reader maps back to the same value, or settings would change on a
// round trip.
template <class E>
requires std::is_enum_v<E>
void put(Writer& w, E v) {
    w.value(json_name(v));
}

using ReadFn = std::expected<void, std::string> (*)(AppSettings&, const Value&);
using WriteFn = void (*)(Writer&, const AppSettings&);

// Plain function pointers suffice, since the member and the reader are baked into each
// instantiation and no state has to be carried.
struct Field {
    std::string_view key;
    ReadFn read;
    WriteFn write;
};

// Assigns only after the reader succeeded, so on failure the field keeps its old value and the
// error text is passed on.
template <auto Member, auto Reader>
std::expected<void, std::string> read_member(AppSettings& settings, const Value& value) {
    auto result = Reader(value);
    if (!result) return std::unexpected(std::move(result.error()));
    settings.*Member = std::move(*result);
    return {};
}

// The type of the member picks the put overload at compile time.
template <auto Member>
void write_member(Writer& writer, const AppSettings& settings) {
    put(writer, settings.*Member);
}

// Names the member once for both directions, so a row cannot read into one field and write from
// another.
#define NORV_FIELD(key, member, reader)                                                      \
    Field {                                                                                  \
        key, &read_member<&AppSettings::member, reader>, &write_member<&AppSettings::member> \
    }

using brund::json::read_bool;
using brund::json::read_f64;
using brund::json::read_i64;
using brund::json::read_optional_string;
using brund::json::read_string;
using brund::json::read_string_list;

// The position of a row is its index in the array form, so inserting or moving one changes what
// existing arrays mean and may shift ignored_app_ids_index; appending does neither.
// settings_key_count has to grow with the table: too many rows do not compile, while too few would
// leave rows with null function pointers.
constexpr std::array<Field, settings_key_count> fields{{
    NORV_FIELD("backend", backend, read_backend_kind),
    NORV_FIELD("claudeModel", claude_model, read_string),
    NORV_FIELD("claudeCodeModel", claude_code_model, read_string),
    NORV_FIELD("crossMeetingClaudeModel", cross_meeting_claude_model, read_string),
    NORV_FIELD("integratedModel", integrated_model, read_string),
    NORV_FIELD("ollamaModel", ollama_model, read_string),
    NORV_FIELD("ollamaBaseUrl", ollama_base_url, read_string),
    NORV_FIELD("openAICompatibleBaseURL", open_ai_compatible_base_url, read_string),
    NORV_FIELD("openAICompatibleModel", open_ai_compatible_model, read_string),
    NORV_FIELD("defaultTemplateID", default_template_id, read_string),
    NORV_FIELD("language", language, read_optional_string),
    NORV_FIELD("focusLanguage", focus_language, read_optional_string),
    NORV_FIELD("outputLanguage", output_language, read_string),
    NORV_FIELD("deleteAudioAfterTranscription", delete_audio_after_transcription, read_bool),
    NORV_FIELD("ignoredAppIDs", ignored_app_ids, read_string_list),
    NORV_FIELD("enableDiarization", enable_diarization, read_bool),
    NORV_FIELD("hasCompletedOnboarding", has_completed_onboarding, read_bool),
    NORV_FIELD("detectBrowserMeetings", detect_browser_meetings, read_bool),
    NORV_FIELD("extractSpeakerClips", extract_speaker_clips, read_bool),
    NORV_FIELD("transcriptionEngine", transcription_engine, read_transcription_engine),
    NORV_FIELD("focusTranscriptionEngine", focus_transcription_engine, read_focus_engine),
    NORV_FIELD("focusDigestModel", focus_digest_model, read_digest_model),
    NORV_FIELD("enableEchoCancellation", enable_echo_cancellation, read_bool),
    NORV_FIELD("enableNoiseSuppression", enable_noise_suppression, read_bool),
    NORV_FIELD("enableVoiceActivityFilter", enable_voice_activity_filter, read_bool),
    NORV_FIELD("sendToWesk", send_to_wesk, read_bool),
    NORV_FIELD("liveDiarizeInPerson", live_diarize_in_person, read_bool),
    NORV_FIELD("enableQuickNotes", enable_quick_notes, read_bool),
    NORV_FIELD("quickNoteShortcut", quick_note_shortcut, read_string),
    NORV_FIELD("enableDictation", enable_dictation, read_bool),
    NORV_FIELD("dictationShortcut", dictation_shortcut, read_shortcut_value),
    NORV_FIELD("dictationCleanup", dictation_cleanup, read_dictation_cleanup),
    NORV_FIELD("dictationCustomInstruction", dictation_custom_instruction, read_string),
    NORV_FIELD("customVocabulary", custom_vocabulary, read_string_list),
    NORV_FIELD("keepDictationHistory", keep_dictation_history, read_bool),
    NORV_FIELD("dictationRetentionDays", dictation_retention_days, read_i64),
    NORV_FIELD("taskPanelShortcut", task_panel_shortcut, read_string),
    NORV_FIELD("audioRetentionDays", audio_retention_days, read_i64),
    NORV_FIELD("audioMaxGigabytes", audio_max_gigabytes, read_f64),
    NORV_FIELD("taskAutoArchiveWeeks", task_auto_archive_weeks, read_i64),
    NORV_FIELD("appearance", appearance, read_appearance),
    NORV_FIELD("systemAudioSource", system_audio_source, read_system_audio_source),
    NORV_FIELD("microphoneDevice", microphone_device, read_optional_string),
    NORV_FIELD("calendarICSURLs", calendar_ics_urls, read_string_list),
    NORV_FIELD("showRecorderOverlay", show_recorder_overlay, read_bool),
    NORV_FIELD("consentReminder", consent_reminder, read_bool),
    NORV_FIELD("meetingMainAction", meeting_main_action, read_meeting_main_action),
    NORV_FIELD("uiLanguage", ui_language, read_optional_string),
    NORV_FIELD("automaticUpdateChecks", automatic_update_checks, read_bool),
    NORV_FIELD("closeHintShown", close_hint_shown, read_bool),
    NORV_FIELD("calendarPromptDismissed", calendar_prompt_dismissed, read_bool),
    NORV_FIELD("recordMeetingShortcut", record_meeting_shortcut, read_string),
    NORV_FIELD("panelShortcut", panel_shortcut, read_string),
    NORV_FIELD("useSystemCalendar", use_system_calendar, read_bool),
    NORV_FIELD("exportRecapsToSorle", export_recaps_to_sorle, read_bool),
    NORV_FIELD("shareContentWithAi", share_content_with_ai, read_bool),
    NORV_FIELD("dismissedVocabularySuggestions", dismissed_vocabulary_suggestions, read_string_list),
}};

#undef NORV_FIELD

// Row of "ignoredAppIDs" counted from zero: "backend" is 0 and "deleteAudioAfterTranscription" is
// 13. Change it whenever a row is added or removed before that one.
constexpr std::size_t ignored_app_ids_index = 14;

// Carries the row number along, because sorting by key loses the position in the table.
struct KeyIndex {
    std::string_view key;
    std::size_t index;
};

// Keys in byte order for lookup; the alias sits beside the real keys.
constexpr std::array<KeyIndex, settings_key_count + 1> sorted_keys = [] {
    std::array<KeyIndex, settings_key_count + 1> keys{};
    for (std::size_t i = 0; i < settings_key_count; ++i) keys[i] = {fields[i].key, i};
    // The alias takes the extra last slot before the sort and points to the same row as the real
    // key, so both names reach one field.
    keys[settings_key_count] = {"ignoredBundleIDs", ignored_app_ids_index};
    // Runs at compile time. The order must match the comparison in lookup, whose binary search
    // depends on it.
    std::sort(keys.begin(), keys.end(), [](const KeyIndex& a, const KeyIndex& b) { return a.key < b.key; });
    return keys;
}();

// The binary search gives the first key not less than the wanted one, which need not be equal. For
// "ignored" it stops at "ignoredAppIDs", and the comparison turns that into no result; a key past
// the last entry ends at end().
std::optional<std::size_t> lookup(std::string_view key) {
    auto it = std::lower_bound(sorted_keys.begin(), sorted_keys.end(), key,
                               [](const KeyIndex& entry, std::string_view k) { return entry.key < k; });
    if (it == sorted_keys.end() || it->key != key) return std::nullopt;
    return it->index;
}

// Starts from the defaults and stops at the first error, so the caller gets a complete record or
// none.
std::expected<AppSettings, std::string> read_object(const Value::object_t& object) {
    AppSettings settings = default_settings();
    std::bitset<settings_key_count> seen;
    for (const auto& [name, member] : object) {
        auto index = lookup(name);
        // Unknown keys are passed over without an error; the import reports them separately.
        if (!index) continue;
        // Tracks rows rather than names, so "ignoredAppIDs" next to "ignoredBundleIDs" is caught:
        // both give index 14. The error names the row's own key, whichever spelling came second.
        if (seen.test(*index)) return std::unexpected(brund::json::duplicate_field(fields[*index].key));
        seen.set(*index);
        if (auto read = fields[*index].read(settings, member); !read)
            return std::unexpected(std::move(read.error()));
    }
    return settings;
}

// Element i belongs to row i, so an array of two sets backend and claudeModel and leaves the rest
// at their defaults.
std::expected<AppSettings, std::string> read_array(const Value::array_t& array) {
    AppSettings settings = default_settings();
    // Caps the loop at the table size, as a longer array would otherwise index past the last row.
    const std::size_t n = std::min(array.size(), settings_key_count);
    for (std::size_t i = 0; i < n; ++i) {
        if (auto read = fields[i].read(settings, array[i]); !read)
            return std::unexpected(std::move(read.error()));
    }
    // Checked after the elements, so an unreadable element within the table is reported ahead of
    // the excess length.
    if (array.size() > settings_key_count) {
        return std::unexpected(brund::json::invalid_length(array.size(), "fewer elements in array"));
    }
    return settings;
}

}  // namespace

namespace settings_fields {

std::optional<std::size_t> index_of(std::string_view key) {
    auto index = lookup(key);
    // For the alias, lookup returns 14, but that row is named "ignoredAppIDs", so the comparison
    // rejects it.
    if (index && fields[*index].key != key) return std::nullopt;  // the alias
    return index;
}

// The index goes straight into the table and must be below settings_key_count; one returned by
// index_of qualifies. The view refers to a literal and does not expire.
std::string_view key_at(std::size_t index) {
    return fields[index].key;
}

// Has the same precondition on the index as key_at. It touches no field but the one selected, and
// on failure not even that.
std::expected<void, std::string> read(std::size_t index, AppSettings& settings, const Value& value) {
    return fields[index].read(settings, value);
}

}  // namespace settings_fields

// The two forms are told apart by JSON kind alone; any other kind is an error.
std::expected<AppSettings, std::string> settings_from_value(const Value& value) {
    if (value.is_object()) return read_object(value.get_ref<const Value::object_t&>());
    if (value.is_array()) return read_array(value.get_ref<const Value::array_t&>());
    return std::unexpected(brund::json::invalid_type(value, "struct AppSettings"));
}

std::expected<AppSettings, std::string> decode_settings(const Value& value) {
    return settings_from_value(value);
}

// Writes every row, defaults included. The import depends on this when it uses the output for
// default_settings as its base object.
void write_settings_object(Writer& writer, const AppSettings& settings) {
    writer.begin_object();
    for (const Field& field : fields) {
        writer.key(field.key);
        field.write(writer, settings);
    }
    writer.end_object();
}

// The reserve only saves regrowth; longer output still fits. The writer appends to out, so out is
// returned only after the object is closed.
std::string encode_settings_file(const AppSettings& settings) {
    std::string out;
    out.reserve(2048);
    Writer writer(out, brund::json::Style::Indented);
    write_settings_object(writer, settings);
    return out;
}

// Writes a member and not a whole document, so the caller must have an object open. The layout
// follows the style of the writer passed in.
void write_settings_compact(const AppSettings& settings, Writer& writer) {
    writer.key("settings");
    write_settings_object(writer, settings);
}

}  // namespace norv
