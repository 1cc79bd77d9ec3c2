// The updater's error texts that carry values.
#include "norv-app/lifecycle/updater_error.h"

#include <gtest/gtest.h>

namespace norv::updater {
namespace {

using Kind = UpdaterError::Kind;

// The full text is compared, quotes and final stop included, so any reworded message fails here.
// The tables a reader sees are thus the exact contract of the texts.
TEST(UpdaterErrorTest, PlaceholdersAreFilled) {
    struct Case {
        UpdaterError error;
        const char* text;
    };
    // A status with a known phrase is printed as number and phrase (404 Not Found), while 599 has
    // none and stands alone without a trailing blank. The two-version row fixes the order of the
    // arguments: signed version first, announced version second.
    const Case cases[] = {
        {UpdaterError::download_failed(404), "`Download request failed with status: 404 Not Found`"},
        {UpdaterError::download_failed(599), "`Download request failed with status: 599`"},
        {UpdaterError::of(Kind::PlatformMissing, "linux-x86_64-deb"),
         "the platform `linux-x86_64-deb` was not found in the response `platforms` object"},
        {UpdaterError::of(Kind::SignedVersionDiffers, "1.4.0", "1.5.0"),
         "The update was signed for version 1.4.0 but the update endpoint announced version 1.5.0. The "
         "endpoint "
         "response may have been tampered with to force installing a different release."},
        {UpdaterError::of(Kind::PreviousAppLeft, "/tmp/vessa_current_appAbCdEf/current_app.AppImage"),
         "failed to install the update and to restore the previous app, which was left at "
         "/tmp/vessa_current_appAbCdEf/current_app.AppImage"},
        {UpdaterError::invalid_resource(7), "The resource id 7 is invalid."},
        // Wrapped errors keep their own text.
        {UpdaterError::manifest(brund::json::ParseError{"expected value", 1, 1}),
         "expected value at line 1 column 1"},
        {UpdaterError::file_system(std::make_error_code(std::errc::permission_denied)), "Permission denied"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.message(), c.text);
        // The free function has to give the same text as the member, so both are held to one
        // expected string.
        EXPECT_EQ(updater_error_text(c.error), c.text);
    }
}

}  // namespace
}  // namespace norv::updater
