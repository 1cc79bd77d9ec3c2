/*
 * Checks how interface texts are put into German: reading the stored table, looking texts up,
 * filling placeholders and choosing the language. The English text is the key, and localize()
 * looks up the unfilled template first and puts the values in afterwards. A text without an entry
 * stays English and is filled all the same. The chosen language is shared by the whole process, so
 * tests that set it use the UiLanguage fixture, which restores English after each one. The last
 * test reaches the same setting through the app state and its settings.
 */
#include "norv-app/state/localize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "app_test_state.h"
#include "brund-support/env.h"
#include "norv-app/lifecycle/settings_store.h"

namespace norv {
namespace {

// The interface language is process-wide: every test that sets it puts
// English back.
class UiLanguage : public ::testing::Test {
protected:
    // Runs after a failed ASSERT as well, so one broken test does not leave German behind for the
    // next.
    void TearDown() override { set_ui_language(brund::Env::for_test(), "en"); }
};

// Sorted because a translation may put its placeholders in another order; what counts is that both
// texts hold the same ones equally often.
std::vector<std::string> placeholders_of(const std::string& text) {
    // The %% alternative stands first, so an escaped percent sign is consumed as a pair. Otherwise
    // "%%d" would be read as a stray % followed by the placeholder %d.
    static const std::regex placeholder(R"(%%|%[0-9]*\$?l*[@dfis])");
    std::vector<std::string> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), placeholder); it != std::sregex_iterator();
         ++it)
        found.push_back(it->str());
    std::ranges::sort(found);
    return found;
}

TEST(TranslationTable, TheStoredTableReadsWithOneEntryPerLine) {
    const std::string_view stored = german_texts_json;
    ASSERT_TRUE(stored.starts_with("{\n"));
    ASSERT_TRUE(stored.ends_with("\n}\n"));
    std::vector<std::string_view> lines;
    // Cuts the two bytes "{\n" at the front and the three bytes "\n}\n" at the end, five in all.
    // The checks above ensure that they are there.
    std::string_view body = stored.substr(2, stored.size() - 5);
    // The bound includes body.size(), so a newline at the very end of the body yields an empty
    // last line and fails below. For "ab\nc" the loop takes "ab", goes on at 3, takes "c", and
    // stops at 5.
    for (std::size_t at = 0; at <= body.size();) {
        const std::size_t end = std::min(body.find('\n', at), body.size());
        lines.push_back(body.substr(at, end - at));
        at = end + 1;
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        EXPECT_TRUE(lines[i].starts_with(" \""));
        EXPECT_NE(lines[i].find("\": \""), std::string_view::npos);
        // A comma is needed after each entry but the last, and must not follow the last one.
        EXPECT_EQ(lines[i].ends_with("\","), i + 1 < lines.size());
        EXPECT_TRUE(lines[i].ends_with("\"") || lines[i].ends_with("\","));
    }
    auto table = read_translation_table(stored);
    ASSERT_TRUE(table.has_value()) << table.error();
    // The reader refuses a key given twice, so as many entries as lines
    // means every line holds one entry.
    EXPECT_EQ(table->size(), lines.size());
    // The table used at run time has to hold as many entries as the stored text has lines.
    EXPECT_EQ(translation_table().size(), lines.size());
}

TEST(TranslationTable, EveryGermanTextHoldsExactlyItsKeysPlaceholders) {
    for (const auto& [english, german] : translation_table()) {
        SCOPED_TRACE(english);
        // A placeholder lost in translation would drop its value from the shown text, and an added
        // one would have no value meant for it.
        EXPECT_EQ(placeholders_of(german), placeholders_of(english));
        EXPECT_FALSE(german.empty());
    }
}

// Lookup goes by the exact template: a trailing blank or a small first letter already misses. A
// miss is reported as nullopt and not as the English text, so the caller can tell the two apart.
TEST(TranslationTable, TheTellingRowsAndTextsOutsideTheTable) {
    const struct {
        const char* english;
        std::optional<std::string> german;
    } cases[] = {
        {"Ready", "Bereit"},
        {"Recording…", "Aufnahme läuft…"},
        {"%@ detected", "%@ erkannt"},
        {"Downloading model… %@", "Modell wird geladen… %@"},
        {"Delete “%@”?", "„%@“ löschen?"},
        {"%1$@ of audio from %2$lld meetings is deleted now.",
         "%1$@ Audio aus %2$lld Meetings werden jetzt gelöscht."},
        {"%d%% match", "%d %% Übereinstimmung"},
        {"%lld min", "%lld min"},
        {"Cannot start model download.", std::nullopt},
        {"Ready ", std::nullopt},
        {"ready", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.english);
        EXPECT_EQ(german_text(c.english), c.german);
    }
}

// Blanks and line ends may follow the object, but no other text and no second object. A key given
// twice is refused even though JSON readers often accept it, as one of the two translations would
// be lost unseen.
TEST(TranslationTable, AStoredTableThatIsNotAnObjectOfTextsIsRefused) {
    const struct {
        const char* json;
        bool reads;
    } cases[] = {
        {"{\n \"Ready\": \"Bereit\",\n \"Done\": \"Fertig\"\n}\n", true},
        {"{}", true},
        {"{\"Ready\": \"Bereit\"} \t\r\n", true},
        {"{\n \"Ready\": \"Bereit\",\n \"Ready\": \"Fertig\"\n}\n", false},
        {"{\"Ready\": \"Bereit\"} x", false},
        {"{\"Ready\": \"Bereit\"}{}", false},
        {"{\"Ready\": 1}", false},
        {"{\"Ready\": null}", false},
        {"{\"Ready\": \"Bereit\",}", false},
        {"[\"Ready\"]", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto table = read_translation_table(c.json);
        EXPECT_EQ(table.has_value(), c.reads);
    }
    auto two = read_translation_table("{\"a\": \"b\", \"c\": \"d\"}");
    ASSERT_TRUE(two.has_value());
    EXPECT_EQ(two->at("a"), "b");
    EXPECT_EQ(two->at("c"), "d");
}

// A numbered placeholder picks its value by position from 1 and does not move the counter of the
// plain ones, so "%1$lld %lld %lld" with a and b gives "a a b". Position 2^64-1 still fits and
// lies past the list, which gives nothing. One more overflows and is treated as a plain
// placeholder, so it takes a and the next takes b.
TEST(FormatPlaceholders, FillsByTheTemplateGrammar) {
    // A sequence that ends in no known letter is not filled, but it can lose characters: "%lu"
    // becomes "%u" and "%1$x" becomes "%1x", while "%5.2f" stays whole. At the end of the text the
    // digits go too, so "size %12" gives "size %".
    const struct {
        const char* text;
        // The list may be shorter or longer than the placeholders need. A missing value leaves an
        // empty spot, and a surplus one is ignored.
        std::vector<std::string_view> values;
        const char* out;
    } cases[] = {
        {"%1$@ and %@", {"a"}, "a and a"},
        {"%@ %@", {"a"}, "a "},
        {"%2$@ %1$@", {"x", "y"}, "y x"},
        {"%lld item(s)", {"3"}, "3 item(s)"},
        {"%0$@", {"a"}, "a"},
        {"%d%% match", {"87"}, "87% match"},
        {"%d %% Übereinstimmung", {"87"}, "87 % Übereinstimmung"},
        {"%2$lld of %1$@", {"5 GB", "3"}, "3 of 5 GB"},
        {"%1$lld %lld %lld", {"a", "b"}, "a a b"},
        {"%ld/%i/%s/%f", {"1", "2", "3", "4"}, "1/2/3/4"},
        {"%5@", {"a"}, "a"},
        {"%@", {"a", "b"}, "a"},
        {"%3$@", {"a"}, ""},
        {"%18446744073709551615$@", {"a"}, ""},
        {"%18446744073709551616$@ %@", {"a", "b"}, "a b"},
        {"%$@", {"a"}, "a"},
        {"100%", {}, "100%"},
        {"50% off", {}, "50% off"},
        {"%%", {}, "%"},
        {"%%%", {}, "%%"},
        {"%%d", {"a"}, "%d"},
        {"%5.2f", {"x"}, "%5.2f"},
        {"%lu", {}, "%u"},
        {"%1$x", {}, "%1x"},
        {"size %12", {}, "size %"},
        {"%3$", {}, "%"},
        {"%ll", {}, "%"},
        {"at the end %@", {"x"}, "at the end x"},
        {"at the end %", {"x"}, "at the end %"},
        {"", {"a"}, ""},
        {"„%@“ löschen?", {"Plan"}, "„Plan“ löschen?"},
        {"%€ and %1$€", {}, "%€ and %1€"},
        {"no placeholders", {"a"}, "no placeholders"},
        {"%@", {"%1$@ stays"}, "%1$@ stays"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Values are put in without being scanned again, so the value "%1$@ stays" comes out
        // unchanged.
        EXPECT_EQ(format_placeholders(c.text, c.values), c.out);
    }
}

// LC_ALL and LC_MESSAGES each win over LANG, and LANGUAGE wins over LANG except when the locale is
// C or LANGUAGE is empty. Of a LANGUAGE list just the first entry counts: "en_GB:de" is English
// although German follows. The language part is compared without regard to case, and "d" alone is
// too short.
TEST(SystemUiLanguage, TheFirstPreferredLocaleDecides) {
    const struct {
        brund::Env::Variables variables;
        const char* language;
    } cases[] = {
        {{}, "en"},
        {{{"LANG", "de_DE.UTF-8"}}, "de"},
        {{{"LANG", "de_AT.UTF-8"}}, "de"},
        {{{"LANG", "de-CH"}}, "de"},
        {{{"LANG", "DE_de"}}, "de"},
        {{{"LANG", "de"}}, "de"},
        {{{"LANG", "d"}}, "en"},
        {{{"LANG", "en_US.UTF-8"}}, "en"},
        {{{"LANG", "fr_FR"}}, "en"},
        {{{"LANG", "C"}}, "en"},
        {{{"LANG", ""}}, "en"},
        {{{"LANG", "en_US.UTF-8"}, {"LC_MESSAGES", "de_DE.UTF-8"}}, "de"},
        {{{"LANG", "de_DE.UTF-8"}, {"LC_ALL", "en_GB.UTF-8"}}, "en"},
        {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "de:en"}}, "de"},
        {{{"LANG", "de_DE.UTF-8"}, {"LANGUAGE", "en_GB:de"}}, "en"},
        {{{"LANG", "de_DE.UTF-8"}, {"LANGUAGE", ""}}, "de"},
        {{{"LANG", "C"}, {"LANGUAGE", "de"}}, "en"},
    };
    for (const auto& c : cases) {
        std::string shown;
        // Builds the variables into one line, so a failing row can be told from the others in the
        // output.
        for (const auto& [name, value] : c.variables) shown += name + "=" + value + " ";
        SCOPED_TRACE(shown);
        EXPECT_EQ(system_ui_language(brund::Env::for_test(c.variables)), c.language);
    }
}

// A missing or empty setting follows the locale. Any other text decides by itself, so "DE" or
// "de-DE" gives English even on a German system, while the locale is read more loosely and accepts
// "DE_at.utf8".
TEST_F(UiLanguage, TheSettingDecidesAndOnlyExactlyDeIsGerman) {
    const struct {
        std::optional<std::string_view> setting;
        const char* locale;
        bool german;
    } cases[] = {
        {"de", "en_US.UTF-8", true},        {"en", "de_DE.UTF-8", false},
        {"DE", "de_DE.UTF-8", false},       {"de-DE", "de_DE.UTF-8", false},
        {" de", "en_US.UTF-8", false},      {"fr", "de_DE.UTF-8", false},
        {"", "de_DE.UTF-8", true},          {"", "en_US.UTF-8", false},
        {std::nullopt, "DE_at.utf8", true}, {std::nullopt, "en_US.UTF-8", false},
        {std::nullopt, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.setting.value_or("(unset)")) + " on " + c.locale);
        // Each row sets the language anew, overwriting the one left by the row before.
        set_ui_language(brund::Env::for_test({{"LANG", c.locale}}), c.setting);
        EXPECT_EQ(ui_language_is_german(), c.german);
        EXPECT_EQ(localize("Ready"), c.german ? "Bereit" : "Ready");
    }
}

TEST_F(UiLanguage, LocalizeTranslatesKnownTextsAndThenFillsThem) {
    set_ui_language(brund::Env::for_test(), "de");
    // The key in the table is the template with its placeholders, so it has to be found before the
    // values go in. The numbers in the placeholders let the German sentence place them on its own.
    EXPECT_EQ(localize("%1$@ of audio from %2$lld meetings is deleted now.", {"5 GB", "3"}),
              "5 GB Audio aus 3 Meetings werden jetzt gelöscht.");
    EXPECT_EQ(localize("Delete “%@”?", {"Weekly"}), "„Weekly“ löschen?");
    // The German template has a blank before its percent sign, so the two languages differ in more
    // than the word.
    EXPECT_EQ(localize("%d%% match", {"87"}), "87 % Übereinstimmung");
    EXPECT_EQ(localize("Cannot start model download."), "Cannot start model download.");
    EXPECT_EQ(localize("Ready "), "Ready ");
    // Being unknown to the table does not stop the filling.
    EXPECT_EQ(localize("Not in the table: %@", {"x"}), "Not in the table: x");
    set_ui_language(brund::Env::for_test(), "en");
    EXPECT_EQ(localize("%1$@ of audio from %2$lld meetings is deleted now.", {"5 GB", "3"}),
              "5 GB of audio from 3 meetings is deleted now.");
    EXPECT_EQ(localize("%d%% match", {"87"}), "87% match");
}

TEST_F(UiLanguage, TextVariantsListBothFormsInEitherLanguage) {
    for (const char* setting : {"de", "en"}) {
        SCOPED_TRACE(setting);
        set_ui_language(brund::Env::for_test(), setting);
        // The English form comes first in both languages, so the order does not depend on the
        // setting. A text without a translation is listed once and not twice.
        EXPECT_EQ(text_variants("Ready"), (std::vector<std::string>{"Ready", "Bereit"}));
        EXPECT_EQ(text_variants("Cannot start model download."),
                  std::vector<std::string>{"Cannot start model download."});
    }
}

TEST_F(UiLanguage, BuildingTheStateAndChangingTheSettingSetTheLanguage) {
    test::AppTestOptions options;
    options.env = brund::Env::for_test({{"LANG", "en_US.UTF-8"}});
    options.settings.ui_language = "de";
    // Building the state is enough to set the language: the locale is English, so German can come
    // from the stored setting alone.
    test::AppTestState app(std::move(options));
    EXPECT_TRUE(ui_language_is_german());

    AppSettings settings = app.state->current_settings();
    settings.ui_language = std::nullopt;  // follows the state's environment
    // With the setting gone, the LANG value given to the state decides, and that is English.
    ASSERT_TRUE(apply_settings(*app.state, settings).has_value());
    EXPECT_FALSE(ui_language_is_german());

    settings.ui_language = "de";
    ASSERT_TRUE(apply_settings(*app.state, settings).has_value());
    EXPECT_EQ(localize("Ready"), "Bereit");
}

}  // namespace
}  // namespace norv
