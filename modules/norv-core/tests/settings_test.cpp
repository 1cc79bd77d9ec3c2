/*
 * Checks how a parsed JSON value becomes a settings record, and the small functions that derive
 * something from a record. The reading tables put a successful result and an error into the same
 * kind of text: either the differences from the defaults or the message. Further tests cover
 * reading an array by position, resolving the output and focus languages, reducing a model name to
 * one word, and the wording of text errors. Reading here is strict, so one unusable member fails
 * the whole record.
 */
#include "norv-core/settings.h"

#include <gtest/gtest.h>

#include "brund-test/case_name.h"
#include "settings_diff.h"

namespace {

using brund::json::parse;
using norv::AppSettings;
using norv::test::changes_from_defaults;

// One expected text serves both outcomes. The two cannot be confused, since the differences begin
// with a brace and the error messages do not.
struct ReadCase {
    std::string_view json;
    std::string_view expected;  // changes from the defaults, or the error text
};
void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.json;
}

class SettingsReadTest : public testing::TestWithParam<ReadCase> {};

TEST_P(SettingsReadTest, ReadsOrRefuses) {
    // The input has to be valid JSON, because syntax errors are reported by the text import and
    // not by this reader.
    auto value = parse(GetParam().json);
    ASSERT_TRUE(value.has_value()) << value.error().message();
    auto settings = norv::settings_from_value(*value);
    // A value that is accepted by mistake shows its differences where a message was expected, and
    // a wrongly refused one shows its message, so a failure explains itself.
    EXPECT_EQ(settings ? changes_from_defaults(*settings) : settings.error(), GetParam().expected);
}

// Some enumerations accept any string and fall back, as backend "Cloud" does to local, but still
// refuse a number. Others refuse unknown names and list the valid ones. Unknown keys are ignored,
// and keys are case-sensitive, so "IgnoredAppIDs" with a number does no harm. Having both names of
// the ignored list is an error here, whereas the import lets one win. 9223372036854775808 still
// parses as an unsigned integer and is out of range; 18446744073709551616 no longer fits 64 bits
// and arrives as floating point. In the last case appearance fails before backend because members
// are visited in key order.
INSTANTIATE_TEST_SUITE_P(
    Objects, SettingsReadTest,
    testing::Values(
        ReadCase{"{}", "{}"},
        // Lenient enumerations: every text reads, unknown ones as the fallback.
        ReadCase{R"({"backend":"local"})", R"({"backend":"local"})"},
        ReadCase{R"({"backend":"ollama"})", R"({"backend":"local"})"},
        ReadCase{R"({"backend":"Cloud"})", R"({"backend":"local"})"},
        ReadCase{R"({"backend":""})", R"({"backend":"local"})"},
        ReadCase{R"({"backend":"codexCLI"})", R"({"backend":"codexCLI"})"},
        ReadCase{R"({"backend":"integrated"})", "{}"},
        ReadCase{R"({"backend":3})", "invalid type: integer `3`, expected a string"},
        ReadCase{R"({"backend":null})", "invalid type: null, expected a string"},
        ReadCase{R"({"transcriptionEngine":"whisperKit"})", R"({"transcriptionEngine":"whisper"})"},
        ReadCase{R"({"transcriptionEngine":"Whisper"})", "{}"},
        ReadCase{R"({"transcriptionEngine":"elevenLabs"})", R"({"transcriptionEngine":"elevenLabs"})"},
        ReadCase{R"({"focusTranscriptionEngine":"nemotronEnglish"})",
                 R"({"focusTranscriptionEngine":"streamingEnglish"})"},
        ReadCase{R"({"focusDigestModel":"appleIntelligence"})", "{}"},
        ReadCase{R"({"focusDigestModel":"off"})", R"({"focusDigestModel":"off"})"},
        ReadCase{R"({"dictationCleanup":"Formatted"})", "{}"},
        ReadCase{R"({"dictationCleanup":"custom"})", R"({"dictationCleanup":"custom"})"},
        // Named enumerations: a name, or a one-member object holding null.
        ReadCase{R"({"meetingMainAction":"codex"})", R"({"meetingMainAction":"copyTranscript"})"},
        ReadCase{R"({"meetingMainAction":"claude"})", R"({"meetingMainAction":"copyTranscript"})"},
        ReadCase{R"({"meetingMainAction":"share"})",
                 "unknown variant `share`, expected one of `followUp`, `copySummary`, `claude`, `codex`, "
                 "`copyTranscript`"},
        ReadCase{R"({"meetingMainAction":{"copySummary":null}})", R"({"meetingMainAction":"copySummary"})"},
        ReadCase{R"({"meetingMainAction":{"copySummary":1}})", "invalid type: integer `1`, expected unit"},
        ReadCase{R"({"appearance":{"dark":null}})", R"({"appearance":"dark"})"},
        ReadCase{R"({"appearance":{"dark":null,"light":null}})",
                 "invalid value: map, expected map with a single key"},
        ReadCase{R"({"appearance":{}})", "invalid value: map, expected map with a single key"},
        ReadCase{R"({"appearance":{"Dark":null}})",
                 "unknown variant `Dark`, expected one of `system`, `dark`, `light`"},
        ReadCase{R"({"appearance":"Dark"})",
                 "unknown variant `Dark`, expected one of `system`, `dark`, `light`"},
        ReadCase{R"({"appearance":1})", "invalid type: integer `1`, expected string or map"},
        ReadCase{R"({"systemAudioSource":"meetingAppOnly"})", R"({"systemAudioSource":"meetingAppOnly"})"},
        ReadCase{R"({"systemAudioSource":"all"})",
                 "unknown variant `all`, expected one of `defaultOutput`, `meetingAppOnly`, `off`"},
        // The older key of the ignored applications.
        ReadCase{R"({"ignoredBundleIDs":["us.zoom.xos"]})", R"({"ignoredAppIDs":["us.zoom.xos"]})"},
        ReadCase{R"({"ignoredAppIDs":["a"],"ignoredBundleIDs":["b"]})", "duplicate field `ignoredAppIDs`"},
        ReadCase{R"({"mlxModel":{"anything":[1,2]},"IgnoredAppIDs":5})", "{}"},
        // Integers, numbers, texts, lists.
        ReadCase{R"({"taskAutoArchiveWeeks":4.0})", "invalid type: floating point `4.0`, expected i64"},
        ReadCase{R"({"taskAutoArchiveWeeks":-3})", R"({"taskAutoArchiveWeeks":-3})"},
        ReadCase{R"({"dictationRetentionDays":9223372036854775807})",
                 R"({"dictationRetentionDays":9223372036854775807})"},
        ReadCase{R"({"dictationRetentionDays":9223372036854775808})",
                 "invalid value: integer `9223372036854775808`, expected i64"},
        ReadCase{R"({"audioRetentionDays":-9223372036854775808})",
                 R"({"audioRetentionDays":-9223372036854775808})"},
        ReadCase{R"({"audioRetentionDays":18446744073709551616})",
                 "invalid type: floating point `1.8446744073709552e19`, expected i64"},
        ReadCase{R"({"audioMaxGigabytes":5})", R"({"audioMaxGigabytes":5.0})"},
        ReadCase{R"({"audioMaxGigabytes":"5"})", "invalid type: string \"5\", expected f64"},
        ReadCase{R"({"audioMaxGigabytes":null})", "invalid type: null, expected f64"},
        ReadCase{R"({"language":null})", "{}"}, ReadCase{R"({"language":""})", R"({"language":""})"},
        ReadCase{R"({"claudeModel":null})", "invalid type: null, expected a string"},
        ReadCase{R"({"enableDiarization":"false"})", "invalid type: string \"false\", expected a boolean"},
        ReadCase{R"({"customVocabulary":["a","a"]})", R"({"customVocabulary":["a","a"]})"},
        ReadCase{R"({"customVocabulary":["a",1]})", "invalid type: integer `1`, expected a string"},
        ReadCase{R"({"calendarICSURLs":"https://x"})",
                 "invalid type: string \"https://x\", expected a sequence"},
        // Only dictationShortcut takes the Carbon object form.
        ReadCase{R"({"dictationShortcut":{"keyCode":45,"modifiers":0}})",
                 "a global shortcut needs at least one modifier"},
        ReadCase{R"({"dictationShortcut":{"keyCode":45,"modifiers":4608}})",
                 R"({"dictationShortcut":"Ctrl+Shift+N"})"},
        ReadCase{R"({"dictationShortcut":{"keyCode":"45","modifiers":4608}})",
                 "shortcut object without integer keyCode and modifiers"},
        ReadCase{R"({"dictationShortcut":true})",
                 "expected an accelerator string or a {keyCode, modifiers} object"},
        ReadCase{R"({"quickNoteShortcut":{"keyCode":45,"modifiers":4608}})",
                 "invalid type: map, expected a string"},
        // The first failure in key order ends the reading.
        ReadCase{R"({"backend":1,"appearance":2})", "invalid type: integer `2`, expected string or map"}),
    brund::test::CaseName());

// An array is read by position: its first element is the backend, and fields beyond its end keep
// their defaults, so [] gives no differences. An element of the wrong type fails just as a member
// would. Null, texts and numbers are refused as a whole.
INSTANTIATE_TEST_SUITE_P(
    OtherKinds, SettingsReadTest,
    testing::Values(ReadCase{R"(["cloud"])", R"({"backend":"cloud"})"}, ReadCase{"[]", "{}"},
                    ReadCase{R"(["cloud",5])", "invalid type: integer `5`, expected a string"},
                    ReadCase{"null", "invalid type: null, expected struct AppSettings"},
                    ReadCase{R"("cloud")", "invalid type: string \"cloud\", expected struct AppSettings"},
                    ReadCase{"1.5", "invalid type: floating point `1.5`, expected struct AppSettings"}),
    brund::test::CaseName());

// Compares the records themselves, which also covers anything the JSON form of the differences
// might not show.
TEST(SettingsRead, EmptyObjectIsTheDefaultRecord) {
    auto settings = norv::settings_from_value(brund::json::Value::object());
    ASSERT_TRUE(settings.has_value());
    EXPECT_EQ(*settings, norv::default_settings());
}

// The defaults written as an array read back by position; one element more
// is refused after the first 57 have been read.
TEST(SettingsRead, ArrayByPositionHasRoomForExactlyTheFields) {
    // The first and the last field are changed, so a reader that is off by one position would be
    // noticed at either end.
    AppSettings changed;
    changed.backend = norv::AiBackendKind::OpenAiCompatible;
    changed.dismissed_vocabulary_suggestions = {"last"};
    // The writer's member order is the field order.
    std::string text;
    brund::json::Writer writer(text);
    norv::write_settings_object(writer, changed);
    // The ordered type keeps the members as written. The usual value sorts its keys, which would
    // put appearance first, where the reader expects the backend.
    const auto ordered = nlohmann::ordered_json::parse(text);
    std::string as_array = "[";
    for (const auto& member : ordered) {
        // The text starts as a lone bracket, so a size above 1 means that an element is already
        // there and a comma is due.
        if (as_array.size() > 1) as_array += ",";
        as_array += member.dump();
    }
    // The closing bracket is added to a temporary, which leaves the text open for the longer array
    // built below.
    auto full = parse(as_array + "]");
    ASSERT_TRUE(full.has_value());
    // The number of fields is written out here and, one higher, in the error text below; adding a
    // field changes both.
    ASSERT_EQ(full->size(), 57u);
    auto read = norv::settings_from_value(*full);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, changed);

    // The extra element is number 58. It has no field to go to, so it is refused for its position
    // and not for being a boolean.
    auto longer = parse(as_array + ",true]");
    ASSERT_TRUE(longer.has_value());
    auto refused = norv::settings_from_value(*longer);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "invalid length 58, expected fewer elements in array");
}

// Unset and empty are separate inputs and separate results here, which is why the optional members
// hold strings and "" is not used for a missing value.
struct LanguageCase {
    std::optional<std::string> language;
    std::optional<std::string> focus_language;
    std::string output_language;
    std::optional<std::string> output;  // resolve_output_language
    std::optional<std::string> focus;   // resolve_focus_language
};
// An unset language is printed as "-", which keeps it apart from an empty one in the output.
void PrintTo(const LanguageCase& c, std::ostream* os) {
    *os << "language=" << c.language.value_or("-") << " focus=" << c.focus_language.value_or("-")
        << " output=" << c.output_language;
}

class LanguageTest : public testing::TestWithParam<LanguageCase> {};

TEST_P(LanguageTest, ResolvesOutputAndFocusLanguage) {
    AppSettings settings;
    settings.language = GetParam().language;
    settings.focus_language = GetParam().focus_language;
    settings.output_language = GetParam().output_language;
    EXPECT_EQ(norv::resolve_output_language(settings), GetParam().output);
    EXPECT_EQ(norv::resolve_focus_language(settings), GetParam().focus);
}

using std::nullopt;
// The output language is used as it stands unless it is exactly "auto"; then the language is
// returned, even if unset, empty or itself "auto". "Auto" with a capital is therefore returned as
// it is. The focus language falls back to the language only if it is unset. After that, "auto" and
// "" both give no value, so a focus language of "" with language "de" resolves to nothing and not
// to "de".
INSTANTIATE_TEST_SUITE_P(Cases, LanguageTest,
                         testing::Values(LanguageCase{nullopt, nullopt, "auto", nullopt, nullopt},
                                         LanguageCase{"de", nullopt, "auto", "de", "de"},
                                         LanguageCase{"de", "en", "Auto", "Auto", "en"},
                                         LanguageCase{"de", "auto", "", "", nullopt},
                                         LanguageCase{"de", "", "fr", "fr", nullopt},
                                         LanguageCase{"auto", nullopt, "auto", "auto", nullopt},
                                         LanguageCase{"", nullopt, "auto", "", nullopt},
                                         LanguageCase{nullopt, "en", "auto", nullopt, "en"}),
                         brund::test::CaseName());

// A name counts if it is exactly sonnet or opus, or if that word follows the prefix "claude-" and
// ends at the next hyphen or at the end. So "claude-opus-4-1" gives opus, but "claude-opus_4" has
// the word "opus_4" and gives haiku, as does "opus-4" without the prefix. Matching is
// case-sensitive, and whatever is not recognized, including the empty name, becomes haiku.
TEST(ClaudeCodeModelAlias, ReducesTheModelToAWord) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"claude-sonnet-4-5", "sonnet"},
        {"claude-opus", "opus"},
        {"claude-opus-4-1", "opus"},
        {"sonnet", "sonnet"},
        {"opus", "opus"},
        {"Claude-Opus-4", "haiku"},
        {"opus-4", "haiku"},
        {"", "haiku"},
        {"claude-Opus-4", "haiku"},
        {"claude-opus_4", "haiku"},
        {"claude-", "haiku"},
        {"claude-haiku-4-5", "haiku"},
        {"claude-sonnet", "sonnet"},
        {"xclaude-sonnet-4", "haiku"},
        {"Sonnet", "haiku"},
    };
    for (const auto& [model, alias] : cases) {
        // A new record for each pair keeps one model name from affecting the next check.
        AppSettings settings;
        settings.claude_code_model = model;
        EXPECT_EQ(norv::claude_code_model_alias(settings), alias) << model;
    }
}

// Each alternative of the error carries only the varying part, and message() puts the fixed
// sentence around it. The syntax detail already contains its position.
TEST(SettingsTextError, RendersItsMessage) {
    EXPECT_EQ(
        (norv::SettingsTextError{norv::SettingsTextError::InvalidJson{"trailing comma at line 1 column 4"}})
            .message(),
        "settings are not valid JSON: trailing comma at line 1 column 4");
    // The phrase for the found kind brings its own article, as in "an array", because it is placed
    // inside the brackets unchanged.
    EXPECT_EQ((norv::SettingsTextError{norv::SettingsTextError::NotAnObject{"an array"}}).message(),
              "settings are JSON but not an object (found an array)");
}

}  // namespace
