/*
 * Feeds settings texts to the import and checks both things it returns: the record and the report
 * of what could not be carried over as it was. The parameterized tables compare the report as one
 * line of text and the record as its differences from the defaults. A second table covers texts
 * that give no record at all, because they are not JSON or not an object. The remaining tests
 * start from a record with every field changed, write it with the file writer, damage it or leave
 * it whole, and import it again.
 */
#include "norv-core/settings_import.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "brund-test/case_name.h"
#include "settings_diff.h"

namespace {

using norv::AppSettings;
using norv::import_settings_text;
using norv::settings_import_report_text;
using norv::test::changes_from_defaults;
using norv::test::full_settings;

// Holds one input with both expected outcomes. Its views point at string literals, so a case built
// from a temporary string would dangle. The changes are compact JSON with keys in sorted order,
// whatever the order in the text.
struct ImportCase {
    std::string_view text;
    std::string_view report;   // settings_import_report_text
    std::string_view changes;  // of the settings, from the defaults
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Without it a failing case would be shown as raw bytes.
void PrintTo(const ImportCase& c, std::ostream* os) {
    *os << c.text;
}

class SettingsImportTest : public testing::TestWithParam<ImportCase> {};

// The assertion stops the test before the result is dereferenced; a text that gives no settings
// belongs in the error table further down.
TEST_P(SettingsImportTest, TakesOverWhatItCanAndReportsTheRest) {
    auto result = import_settings_text(GetParam().text);
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(settings_import_report_text(result->report), GetParam().report);
    EXPECT_EQ(changes_from_defaults(result->settings), GetParam().changes);
    // Ties the report's own empty() to its rendered text, so a new kind of entry that is stored
    // but not rendered, or the reverse, makes a case fail.
    EXPECT_EQ(result->report.empty(), GetParam().report == "clean");
}

// Report sections come in a fixed order, with keys sorted inside each: audioRetentionDays is
// listed before dictationRetentionDays although the text has them the other way round. Null is
// unusable for claudeModel but is a valid unset language, so only the first is reported. The
// retention numbers lie one step outside the signed 64-bit range. An unknown backend text such as
// "gpt" reads as local, while the wrong type 5 leaves the default, integrated, and so shows no
// change. The older action name "codex" reads as copyTranscript without any entry.
INSTANTIATE_TEST_SUITE_P(
    Members, SettingsImportTest,
    testing::Values(
        ImportCase{"{}", "clean", "{}"}, ImportCase{"\xEF\xBB\xBF{}", "clean", "{}"},
        ImportCase{" \r\n\t{ }\n", "clean", "{}"},
        ImportCase{R"({"backend":"local","language":"de"})", "clean",
                   R"({"backend":"local","language":"de"})"},
        ImportCase{R"({"ignoredBundleIDs":["us.zoom.xos"]})", "clean",
                   R"({"ignoredAppIDs":["us.zoom.xos"]})"},
        ImportCase{R"({"ignoredBundleIDs":["b"],"ignoredAppIDs":["a"]})",
                   "reset to default: ignoredBundleIDs (duplicate of ignoredAppIDs, which wins)",
                   R"({"ignoredAppIDs":["a"]})"},
        ImportCase{R"({"ignoredBundleIDs":7})",
                   "reset to default: ignoredBundleIDs (wrong type or unusable value, reset to the default)",
                   "{}"},
        ImportCase{R"({"enableDiarization":"yes"})",
                   "reset to default: enableDiarization (wrong type or unusable value, reset to the default)",
                   "{}"},
        ImportCase{R"({"claudeModel":null,"language":null})",
                   "reset to default: claudeModel (wrong type or unusable value, reset to the default)",
                   "{}"},
        ImportCase{
            R"({"dictationRetentionDays":9223372036854775808,"audioRetentionDays":-9223372036854775809})",
            "reset to default: audioRetentionDays (wrong type or unusable value, reset to the default), "
            "dictationRetentionDays (wrong type or unusable value, reset to the default)",
            "{}"},
        ImportCase{
            R"({"someFutureKey":{"a":1},"mlxModel":"mlx-community/x","enableVocabularyBoosting":true})",
            "Mac-only keys not carried: enableVocabularyBoosting, mlxModel; unknown keys dropped: "
            "someFutureKey",
            "{}"},
        // Enumerated values: accepted, aliased, approximated or unknown.
        ImportCase{R"({"backend":"mlx"})", "approximated: backend mlx->local", R"({"backend":"local"})"},
        ImportCase{
            R"({"backend":"appleIntelligence","focusDigestModel":"appleIntelligence"})",
            "approximated: backend appleIntelligence->local, focusDigestModel appleIntelligence->automatic",
            R"({"backend":"local"})"},
        ImportCase{R"({"transcriptionEngine":"whisperKit"})", "clean",
                   R"({"transcriptionEngine":"whisper"})"},
        ImportCase{R"({"transcriptionEngine":"speechAnalyzer"})",
                   "approximated: transcriptionEngine speechAnalyzer->parakeet", "{}"},
        ImportCase{R"({"focusTranscriptionEngine":"nemotronEnglish"})",
                   "approximated: focusTranscriptionEngine nemotronEnglish->streamingEnglish",
                   R"({"focusTranscriptionEngine":"streamingEnglish"})"},
        ImportCase{R"({"dictationCleanup":"custom"})", "clean", R"({"dictationCleanup":"custom"})"},
        ImportCase{R"({"backend":"gpt"})", "reset to default: backend (unknown value, reset to the default)",
                   R"({"backend":"local"})"},
        ImportCase{R"({"backend":""})", "reset to default: backend (unknown value, reset to the default)",
                   R"({"backend":"local"})"},
        ImportCase{R"({"dictationCleanup":"Light"})",
                   "reset to default: dictationCleanup (unknown value, reset to the default)", "{}"},
        ImportCase{R"({"backend":5})",
                   "reset to default: backend (wrong type or unusable value, reset to the default)", "{}"},
        ImportCase{R"({"appearance":"sepia","meetingMainAction":"codex"})",
                   "reset to default: appearance (wrong type or unusable value, reset to the default)",
                   R"({"meetingMainAction":"copyTranscript"})"},
        ImportCase{R"({"backend":"mlx","zzz":1})",
                   "approximated: backend mlx->local; unknown keys dropped: zzz", R"({"backend":"local"})"}),
    brund::test::CaseName());

// Modifiers are a sum of bits: 4352 is 4096 for Ctrl plus 256 for Super, 2304 is 2048 for Alt plus
// 256, and 4608 is 4096 plus 512 for Shift. If one half of the quick note pair is absent, it is
// filled in: modifiers alone get N, a key code alone gets Alt+Super. If either half is unusable,
// the whole pair is given up. A quickNoteShortcut in the same text wins, and the pair is then
// listed as Mac-only without its types being checked. The dictation object has no such filling in
// and needs both integers.
INSTANTIATE_TEST_SUITE_P(
    CarbonShortcuts, SettingsImportTest,
    testing::Values(
        ImportCase{R"({"quickNoteKeyCode":45,"quickNoteModifiers":4352})",
                   "Carbon shortcuts converted: quickNoteShortcut -> Ctrl+Super+N",
                   R"({"quickNoteShortcut":"Ctrl+Super+N"})"},
        ImportCase{R"({"quickNoteModifiers":2304})",
                   "Carbon shortcuts converted: quickNoteShortcut -> Alt+Super+N",
                   R"({"quickNoteShortcut":"Alt+Super+N"})"},
        ImportCase{R"({"quickNoteKeyCode":0})",
                   "Carbon shortcuts converted: quickNoteShortcut -> Alt+Super+A",
                   R"({"quickNoteShortcut":"Alt+Super+A"})"},
        ImportCase{R"({"quickNoteKeyCode":45,"quickNoteShortcut":"Ctrl+Alt+N"})",
                   "Mac-only keys not carried: quickNoteKeyCode", "{}"},
        ImportCase{R"({"quickNoteModifiers":"x","quickNoteKeyCode":"y","quickNoteShortcut":"Super+Q"})",
                   "Mac-only keys not carried: quickNoteKeyCode, quickNoteModifiers",
                   R"({"quickNoteShortcut":"Super+Q"})"},
        ImportCase{R"({"quickNoteKeyCode":"45","quickNoteModifiers":2304})",
                   "reset to default: quickNoteKeyCode (not an integer)", "{}"},
        ImportCase{R"({"quickNoteKeyCode":45.0,"quickNoteModifiers":[]})",
                   "reset to default: quickNoteKeyCode (not an integer), quickNoteModifiers (not an integer)",
                   "{}"},
        ImportCase{R"({"quickNoteKeyCode":9223372036854775808})",
                   "reset to default: quickNoteKeyCode (not an integer)", "{}"},
        ImportCase{R"({"quickNoteKeyCode":45,"quickNoteModifiers":18446744073709551616})",
                   "reset to default: quickNoteModifiers (not an integer)", "{}"},
        ImportCase{
            R"({"quickNoteKeyCode":45,"quickNoteModifiers":-9223372036854775808})",
            "reset to default: quickNoteModifiers (unsupported Carbon modifier bits 0x8000000000000000)",
            "{}"},
        ImportCase{R"({"quickNoteKeyCode":36,"quickNoteModifiers":2304})",
                   "reset to default: quickNoteKeyCode (unknown Carbon key code 36)", "{}"},
        ImportCase{R"({"quickNoteKeyCode":-9223372036854775808})",
                   "reset to default: quickNoteKeyCode (unknown Carbon key code -9223372036854775808)", "{}"},
        ImportCase{R"({"quickNoteKeyCode":45,"quickNoteModifiers":0})",
                   "reset to default: quickNoteModifiers (a global shortcut needs at least one modifier)",
                   "{}"},
        ImportCase{R"({"dictationShortcut":{"keyCode":0,"modifiers":4608}})",
                   "Carbon shortcuts converted: dictationShortcut -> Ctrl+Shift+A",
                   R"({"dictationShortcut":"Ctrl+Shift+A"})"},
        ImportCase{
            R"({"dictationShortcut":5})",
            "reset to default: dictationShortcut (expected an accelerator string or a {keyCode, modifiers} "
            "object)",
            "{}"},
        ImportCase{
            R"({"dictationShortcut":{"keyCode":45}})",
            "reset to default: dictationShortcut (shortcut object without integer keyCode and modifiers)",
            "{}"},
        ImportCase{R"({"dictationShortcut":"Ctrl+Alt+D"})", "clean",
                   R"({"dictationShortcut":"Ctrl+Alt+D"})"}),
    brund::test::CaseName());

// A file as the macOS edition writes it, with a bit of everything.
INSTANTIATE_TEST_SUITE_P(
    OtherEdition, SettingsImportTest,
    testing::Values(ImportCase{
        R"({
  "appearance" : "dark",
  "backend" : "mlx",
  "dictationShortcut" : {"keyCode" : 2, "modifiers" : 2304},
  "enableDiarization" : "sometimes",
  "enableVocabularyBoosting" : true,
  "hasCompletedOnboarding" : true,
  "ignoredBundleIDs" : ["com.apple.FaceTime", "us.zoom.xos"],
  "mlxModel" : "mlx-community/Qwen3-4B",
  "quickNoteKeyCode" : 45,
  "quickNoteModifiers" : 4352,
  "recentMeetingsFolder" : "~/Documents",
  "transcriptionEngine" : "whisperKit"
})",
        "reset to default: enableDiarization (wrong type or unusable value, reset to the default); "
        "approximated: "
        "backend mlx->local; Carbon shortcuts converted: dictationShortcut -> Alt+Super+D, quickNoteShortcut "
        "-> "
        "Ctrl+Super+N; Mac-only keys not carried: enableVocabularyBoosting, mlxModel; unknown keys dropped: "
        "recentMeetingsFolder",
        R"({"appearance":"dark","backend":"local","dictationShortcut":"Alt+Super+D","hasCompletedOnboarding":true,)"
        R"("ignoredAppIDs":["com.apple.FaceTime","us.zoom.xos"],"quickNoteShortcut":"Ctrl+Super+N",)"
        R"("transcriptionEngine":"whisper"})"}),
    brund::test::CaseName());

TEST(SettingsImport, ReportListsAreSortedByKeyBytes) {
    auto result = import_settings_text(R"({"zeta":1,"Zeta":1,"alpha":1,"_x":1,"appearance":1,"backend":[]})");
    ASSERT_TRUE(result.has_value());
    // Byte order puts capitals before the underscore and the underscore before small letters: Z is
    // 0x5A, _ is 0x5F and a is 0x61. A locale-aware or case-blind sort would give another list.
    EXPECT_EQ(result->report.unknown, (std::vector<std::string>{"Zeta", "_x", "alpha", "zeta"}));
    // The count is asserted first because the next lines index into the list.
    ASSERT_EQ(result->report.reset.size(), 2u);
    EXPECT_EQ(result->report.reset[0].key, "appearance");
    EXPECT_EQ(result->report.reset[1].key, "backend");
}

// The text is an owning string because the nesting cases are joined at run time; a view would
// outlive the temporary it points at.
struct TextErrorCase {
    std::string text;
    std::string_view message;
};
// Prints the message in place of the text, which can be empty or, in the nesting case, 261
// characters long.
void PrintTo(const TextErrorCase& c, std::ostream* os) {
    *os << c.message;
}

class SettingsTextErrorTest : public testing::TestWithParam<TextErrorCase> {};

TEST_P(SettingsTextErrorTest, GivesNoSettings) {
    auto result = import_settings_text(GetParam().text);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsTextErrorTest,
    testing::Values(
        TextErrorCase{"[]", "settings are JSON but not an object (found an array)"},
        TextErrorCase{"null", "settings are JSON but not an object (found null)"},
        TextErrorCase{"false", "settings are JSON but not an object (found a boolean)"},
        TextErrorCase{"-1.5", "settings are JSON but not an object (found a number)"},
        TextErrorCase{"\"{}\"", "settings are JSON but not an object (found a string)"},
        TextErrorCase{"", "settings are not valid JSON: EOF while parsing a value at line 1 column 0"},
        TextErrorCase{"\xEF\xBB\xBF",
                      "settings are not valid JSON: EOF while parsing a value at line 1 column 0"},
        TextErrorCase{"\xEF\xBB\xBF\xEF\xBB\xBF{}",
                      "settings are not valid JSON: expected value at line 1 column 1"},
        TextErrorCase{"{\n  \"backend\": \"cloud\",\n  \"language\"",
                      "settings are not valid JSON: EOF while parsing an object at line 3 column 12"},
        TextErrorCase{"{\"a\":1,}", "settings are not valid JSON: trailing comma at line 1 column 8"},
        TextErrorCase{"{} {}", "settings are not valid JSON: trailing characters at line 1 column 4"},
        TextErrorCase{"{\"a\":" + std::string(127, '[') + std::string(127, ']') + "}",
                      "settings are not valid JSON: recursion limit exceeded at line 1 column 132"}),
    brund::test::CaseName());

// 126 arrays inside the object make 127 levels, one fewer than the refused case above. The value
// is parsed in full even though its key is unknown and then dropped.
TEST(SettingsImport, DepthJustBelowTheLimitIsAMemberLikeAnyOther) {
    auto result = import_settings_text("{\"a\":" + std::string(126, '[') + std::string(126, ']') + "}");
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(settings_import_report_text(result->report), "unknown keys dropped: a");
}

// The file writer's output reads back as the same record with nothing to
// report, for the defaults and for a record that differs in every field.
TEST(SettingsImport, FileFormReadsBackClean) {
    for (const AppSettings& settings : {norv::default_settings(), full_settings()}) {
        auto result = import_settings_text(norv::encode_settings_file(settings));
        ASSERT_TRUE(result.has_value()) << result.error().message();
        EXPECT_EQ(result->settings, settings);
        // Equality alone would prove little for the default record: a member that was wrongly
        // reset would get the same value back, and only the report would show it.
        EXPECT_EQ(settings_import_report_text(result->report), "clean");
    }
}

// One unusable member costs only its own value: the other 56 survive.
TEST(SettingsImport, OneBadMemberKeepsEveryOtherValue) {
    const AppSettings full = full_settings();
    const brund::json::Value full_value = norv::test::settings_value(full);
    const brund::json::Value defaults = norv::test::settings_value(norv::default_settings());
    // No field's reader takes this value: not a string, not a one-member
    // object naming a variant, not a Carbon pair.
    const brund::json::Value unusable = {{"keyCode", "x"}};
    // Each round damages a fresh copy of the full value, so exactly one member is unusable at a
    // time. The expected value is the full one with that single key put back to its default.
    for (const auto& [key, value] : full_value.items()) {
        brund::json::Value damaged = full_value;
        damaged[key] = unusable;
        // Takes the parsed value directly, which leaves the text stage, with its byte order mark
        // and syntax errors, out of this test.
        auto result = norv::import_mac_settings(damaged);
        ASSERT_TRUE(result.has_value()) << key;
        brund::json::Value expected = full_value;
        expected[key] = defaults.at(key);
        EXPECT_EQ(norv::test::settings_value(result->settings), expected) << key;
        // One entry, naming the damaged key, shows that the bad value neither spilled over to a
        // neighbour nor was replaced silently.
        ASSERT_EQ(result->report.reset.size(), 1u) << key;
        EXPECT_EQ(result->report.reset[0].key, key);
    }
}

// Damaged files never crash the import, and whatever it returns is stable:
// written and imported again, it gives the same record and a clean report.
TEST(SettingsImport, DamagedFilesGiveStableSettings) {
    const std::string file = norv::encode_settings_file(full_settings());
    // A refused text is an acceptable outcome and ends the check. A failed assertion returns only
    // from this lambda, so the loops below go on to the next text.
    auto check = [](const std::string& text) {
        auto result = import_settings_text(text);
        if (!result) return;
        auto again = import_settings_text(norv::encode_settings_file(result->settings));
        // The second import reads what the writer made of an accepted record, so here a refusal is
        // a failure. The damage may change values, but the record it gave has to come back equal
        // and without report entries.
        ASSERT_TRUE(again.has_value()) << text;
        EXPECT_EQ(again->settings, result->settings) << text;
        EXPECT_EQ(settings_import_report_text(again->report), "clean") << text;
    };
    // The bound is inclusive so that both the empty text and the whole file are tried. Shorter
    // cuts lack the closing brace.
    for (std::size_t n = 0; n <= file.size(); ++n) check(file.substr(0, n));
    // Byte replacements at pseudo-random places, with bytes that change the
    // structure or the type of a value.
    constexpr std::string_view bytes = "{}[]\":,0-9enulltf \\\x80";
    // A fixed start value gives the same damage on every run, so a failure can be repeated. The
    // state runs on across files, which makes each one differ.
    std::uint64_t state = 0x9E3779B97F4A7C15u;
    for (int i = 0; i < 3000; ++i) {
        std::string damaged = file;
        // Up to three places change per file; two draws may hit the same one.
        for (int j = 0; j < 3; ++j) {
            // The product relies on unsigned arithmetic, which wraps at 64 bits without undefined
            // behaviour.
            state = state * 6364136223846793005u + 1442695040888963407u;
            // Place and byte come from different shifts of the same state. The low bits are left
            // out because they repeat quickly: with an odd factor and an odd addend, the lowest
            // bit merely alternates. The remainders keep both indexes in range.
            damaged[(state >> 33) % damaged.size()] = bytes[(state >> 13) % bytes.size()];
        }
        check(damaged);
    }
}

}  // namespace
