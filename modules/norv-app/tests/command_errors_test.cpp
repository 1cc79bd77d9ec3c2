/*
 * Checks the texts that errors are turned into before they reach the user. Some texts stay English
 * whatever the interface language is, while others are a localized sentence around an English
 * detail. Tests that depend on this switch the interface language themselves, and the fixture puts
 * it back to English afterwards.
 */
#include "norv-app/shell/command_errors.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "brund-json/json.h"
#include "norv-app/state/localize.h"
#include "norv-app/state/status.h"
#include "norv-storage/error.h"

namespace norv {
namespace {

class CommandErrorsTest : public ::testing::Test {
protected:
    // The language outlives the test that sets it, so without this reset a test ending in "de"
    // would change the texts seen by the next one.
    void TearDown() override { set_ui_language(brund::Env::for_test(), "en"); }
};

TEST_F(CommandErrorsTest, McpSetupErrorsInEnglishWhateverTheInterfaceLanguage) {
    const struct {
        McpSetupError error;
        std::string text;
    } cases[] = {
        {{McpSetupErrorKind::ConfigMalformed, {}}, "Its config file is malformed — norv left it untouched."},
        {{McpSetupErrorKind::ServerMissing, {}}, "The MCP server isn't bundled in this build."},
        {{McpSetupErrorKind::InvalidRuntimeVersion, {}}, "invalid runtime version"},
        {{McpSetupErrorKind::RuntimeDirNotLockable, {}}, "could not lock the MCP runtime directory"},
        {{McpSetupErrorKind::SuiteContainerUnavailable, {}}, "brund container unavailable"},
        {{McpSetupErrorKind::HomeDirUnavailable, {}}, "home directory unavailable"},
        {{McpSetupErrorKind::AddFailed, "Permission denied"}, "Couldn't add the server: Permission denied"},
    };
    // The same expected texts are checked under both languages, so a message that began to follow
    // the interface language would fail in the "de" round.
    for (const char* language : {"en", "de"}) {
        set_ui_language(brund::Env::for_test(), language);
        for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.text) << language;
    }
}

TEST_F(CommandErrorsTest, ShortcutConfigurationErrors) {
    EXPECT_EQ(shortcut_config_error_text(ShortcutBindingState::Confirming),
              "the system is still confirming the shortcuts");
    EXPECT_EQ(shortcut_config_error_text(ShortcutBindingState::NotBound),
              "no shortcuts are bound through the system portal");
    EXPECT_EQ(shortcut_config_error_text(ShortcutPortalError{"cancelled by the user"}),
              "cancelled by the user");
}

TEST_F(CommandErrorsTest, JsonErrorsNameThePositionOnlyWhenKnown) {
    // The cut-off literal "tru" makes the parser produce a real error with a position. The
    // expected text is built from the fields of that error, so the test fixes the format and not
    // the parser's wording or counting.
    const auto parsed = brund::json::parse("{\n  \"a\": tru\n}");
    ASSERT_FALSE(parsed.has_value());
    const auto& error = parsed.error();
    ASSERT_GT(error.line, 0u);
    EXPECT_EQ(json_error_text(error),
              fmt::format("{} at line {} column {}", error.reason, error.line, error.column));
    EXPECT_EQ(json_error_text(brund::json::ParseError{"invalid type: null, expected a string", 0, 0}),
              "invalid type: null, expected a string");
}

TEST_F(CommandErrorsTest, WrappedDetailsAreLocalizedAroundAnEnglishDetail) {
    // The expected texts reuse this error's own message, so only the sentence around it is fixed
    // here, not the storage layer's wording.
    const StorageError missing = StorageError::record_not_found("meetings", "7");
    const struct {
        const char* language;
        std::string package;
        std::string storage;
    } cases[] = {
        {"en", "Could not import Norv meeting: not a package",
         "Could not import Norv meeting: " + missing.message()},
        {"de", "Norv-Meeting konnte nicht importiert werden: not a package",
         "Norv-Meeting konnte nicht importiert werden: " + missing.message()},
    };
    for (const auto& c : cases) {
        set_ui_language(brund::Env::for_test(), c.language);
        EXPECT_EQ(localize_with_string(package_import_failed, "not a package"), c.package);
        EXPECT_EQ(localize_storage_error(package_import_failed, missing), c.storage);
    }
    // With nowhere to put the detail, the template comes back unchanged and the detail is dropped.
    EXPECT_EQ(localize_with_string("A template with no placeholder", "detail"),
              "A template with no placeholder");
}

}  // namespace
}  // namespace norv
