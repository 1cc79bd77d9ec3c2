/*
 * Pins down the JSON text that the settings writers produce. One test compares the complete file
 * of the default record, and a table changes one field at a time and looks for its member in the
 * compact form. The last tests go the other way first: they decode a value holding older names or
 * a null number, and check what is written again or why reading fails. The expected strings are
 * exact, so a change of spelling, spacing or member order in the writer shows up here.
 */
#include "norv-core/settings_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "brund-test/case_name.h"
#include "settings_diff.h"

namespace {

using norv::AppSettings;

// The comparison is byte for byte, including the two-space indent and the absence of a newline
// after the last brace. Members stand in field order, which the positional reading of arrays also
// depends on. Unset optional texts are null and not "", empty lists stay on one line, and a whole
// floating-point number keeps its fraction, as in 0.0. A new field or a changed default has to be
// entered here too.
constexpr std::string_view default_file = R"({
  "backend": "integrated",
  "claudeModel": "claude-haiku-5-5",
  "claudeCodeModel": "haiku",
  "crossMeetingClaudeModel": "claude-haiku-5-5",
  "integratedModel": "",
  "ollamaModel": "qwen3.5:9b",
  "ollamaBaseUrl": "http://127.0.0.1:11434",
  "openAICompatibleBaseURL": "http://127.0.0.1:1234/v1",
  "openAICompatibleModel": "",
  "defaultTemplateID": "general",
  "language": null,
  "focusLanguage": null,
  "outputLanguage": "auto",
  "deleteAudioAfterTranscription": false,
  "ignoredAppIDs": [],
  "enableDiarization": true,
  "hasCompletedOnboarding": false,
  "detectBrowserMeetings": false,
  "extractSpeakerClips": true,
  "transcriptionEngine": "parakeet",
  "focusTranscriptionEngine": "parakeet",
  "focusDigestModel": "automatic",
  "enableEchoCancellation": true,
  "enableNoiseSuppression": true,
  "enableVoiceActivityFilter": false,
  "sendToWesk": false,
  "liveDiarizeInPerson": false,
  "enableQuickNotes": true,
  "quickNoteShortcut": "Ctrl+Alt+N",
  "enableDictation": false,
  "dictationShortcut": "Ctrl+Alt+X",
  "dictationCleanup": "off",
  "dictationCustomInstruction": "",
  "customVocabulary": [],
  "keepDictationHistory": false,
  "dictationRetentionDays": 0,
  "taskPanelShortcut": "Ctrl+Shift+A",
  "audioRetentionDays": 0,
  "audioMaxGigabytes": 0.0,
  "taskAutoArchiveWeeks": 4,
  "appearance": "system",
  "systemAudioSource": "defaultOutput",
  "microphoneDevice": null,
  "calendarICSURLs": [],
  "showRecorderOverlay": true,
  "consentReminder": true,
  "meetingMainAction": "followUp",
  "uiLanguage": null,
  "automaticUpdateChecks": true,
  "closeHintShown": false,
  "calendarPromptDismissed": false,
  "recordMeetingShortcut": "Ctrl+Alt+R",
  "panelShortcut": "",
  "useSystemCalendar": true,
  "exportRecapsToSorle": true,
  "shareContentWithAi": false,
  "dismissedVocabularySuggestions": []
})";

TEST(SettingsFile, DefaultRecordHasEveryKeyInFieldOrder) {
    EXPECT_EQ(norv::encode_settings_file(norv::default_settings()), default_file);
}

TEST(SettingsFile, ListsTakeOneLinePerElement) {
    AppSettings settings;
    settings.custom_vocabulary = {"Kubernetes", "norv"};
    const std::string file = norv::encode_settings_file(settings);
    // The searched text includes the indent before the key and the comma and line break after the
    // list, so nesting depth and the join to the next member are checked along with the elements.
    EXPECT_NE(file.find("  \"customVocabulary\": [\n    \"Kubernetes\",\n    \"norv\"\n  ],\n"),
              std::string::npos)
        << file;
}

struct SettingValueCase {
    std::string_view name;
    // A plain function pointer, so the lambdas in the table may not capture anything.
    void (*change)(AppSettings&);
    std::string_view member;  // as it stands in the compact form
};
// The short name stands for the case in failure output, because the change itself is a function
// and has no readable form.
void PrintTo(const SettingValueCase& c, std::ostream* os) {
    *os << c.name;
}

class SettingsValueFormTest : public testing::TestWithParam<SettingValueCase> {};

TEST_P(SettingsValueFormTest, WritesTheValueForm) {
    AppSettings settings;
    GetParam().change(settings);
    std::string out;
    brund::json::Writer writer(out);
    // The compact writer adds a member named "settings" to an object that is already open, so the
    // caller has to begin and end that object.
    writer.begin_object();
    norv::write_settings_compact(settings, writer);
    writer.end_object();
    // A substring search is enough because the key is part of the expected text; the whole output
    // is printed on failure.
    EXPECT_NE(out.find(GetParam().member), std::string::npos) << out;
    // Checks that the record sits under its key and begins with backend, whichever field the case
    // changed.
    EXPECT_TRUE(out.starts_with(R"({"settings":{"backend":)")) << out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsValueFormTest,
    testing::Values(
        SettingValueCase{
            "escapes", [](AppSettings& s) { s.dictation_custom_instruction = "say \"hi\"\tnow ä/\x01\x7f"; },
            "\"dictationCustomInstruction\":\"say \\\"hi\\\"\\tnow ä/\\u0001\x7f\""},
        SettingValueCase{"control", [](AppSettings& s) { s.panel_shortcut = "\b\f\n\r\\"; },
                         R"("panelShortcut":"\b\f\n\r\\")"},
        SettingValueCase{"whole number", [](AppSettings& s) { s.audio_max_gigabytes = 2; },
                         R"("audioMaxGigabytes":2.0)"},
        SettingValueCase{"fraction", [](AppSettings& s) { s.audio_max_gigabytes = 0.1; },
                         R"("audioMaxGigabytes":0.1)"},
        SettingValueCase{
            "infinite",
            [](AppSettings& s) { s.audio_max_gigabytes = std::numeric_limits<double>::infinity(); },
            R"("audioMaxGigabytes":null)"},
        SettingValueCase{"not a number", [](AppSettings& s) { s.audio_max_gigabytes = std::nan(""); },
                         R"("audioMaxGigabytes":null)"},
        SettingValueCase{"negative", [](AppSettings& s) { s.audio_retention_days = INT64_MIN; },
                         R"("audioRetentionDays":-9223372036854775808)"},
        SettingValueCase{"present empty", [](AppSettings& s) { s.language = ""; }, R"("language":"")"},
        SettingValueCase{"list",
                         [](AppSettings& s) {
                             s.ignored_app_ids = {"a", "b"};
                         },
                         R"("ignoredAppIDs":["a","b"])"},
        SettingValueCase{"enumeration",
                         [](AppSettings& s) { s.backend = norv::AiBackendKind::OpenAiCompatible; },
                         R"("backend":"openAICompatible")"},
        SettingValueCase{
            "main action",
            [](AppSettings& s) { s.meeting_main_action = norv::MeetingMainAction::CopyTranscript; },
            R"("meetingMainAction":"copyTranscript")"}),
    brund::test::CaseName());

// Old and foreign names read into a value that is written under its own name.
TEST(SettingsFile, ReadValuesAreWrittenUnderTheirOwnNames) {
    // Each member here is read under an older name or form. The shortcut has key code 0 for A and
    // modifiers 4608, which is 4096 for Ctrl plus 512 for Shift, hence Ctrl+Shift+A.
    auto value = brund::json::parse(
        R"({"transcriptionEngine":"whisperKit","focusTranscriptionEngine":"nemotronEnglish",
            "meetingMainAction":"claude","ignoredBundleIDs":["x"],"unknownKey":1,
            "dictationShortcut":{"keyCode":0,"modifiers":4608}})");
    ASSERT_TRUE(value.has_value());
    auto settings = norv::decode_settings(*value);
    ASSERT_TRUE(settings.has_value()) << settings.error();
    const std::string file = norv::encode_settings_file(*settings);
    for (std::string_view member :
         {R"("transcriptionEngine": "whisper")", R"("focusTranscriptionEngine": "streamingEnglish")",
          R"("meetingMainAction": "copyTranscript")", R"("dictationShortcut": "Ctrl+Shift+A")"}) {
        EXPECT_NE(file.find(member), std::string::npos) << member;
    }
    // Neither the older key nor an unknown one is kept in the record, so writing the file again
    // drops both names.
    EXPECT_EQ(file.find("ignoredBundleIDs"), std::string::npos);
    EXPECT_EQ(file.find("unknownKey"), std::string::npos);
}

// Infinity is written as null, and the number field does not accept null, so decoding refuses the
// whole record. This strict reader gives one error text, unlike the import, which resets the
// single member and reports it.
TEST(SettingsFile, NonFiniteNumberIsNotReadBack) {
    AppSettings settings;
    settings.audio_max_gigabytes = std::numeric_limits<double>::infinity();
    auto value = brund::json::parse(norv::encode_settings_file(settings));
    ASSERT_TRUE(value.has_value());
    auto read = norv::decode_settings(*value);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), "invalid type: null, expected f64");
}

}  // namespace
