/*
 * Checks the three ways an IoError turns into text: built from an errno value, from free text, and
 * from text tied to an errno value.
 */
#include "brund-support/io_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace brund {
namespace {

// The display text adds the errno number only where the system supplied the wording. The log text
// is the display text with the context and a colon in front, or the display text alone when no
// context was given.
struct TextCase {
    const char* name;
    IoError error;
    std::string message;
    std::string display;
    std::string log;
};

TEST(IoError, ShowsTheSystemTextUnlessItCarriesItsOwn) {
    const TextCase cases[] = {
        {"system error", IoError::from_errno(EACCES, "open /x"), "Permission denied",
         "Permission denied (os error 13)", "open /x: Permission denied (os error 13)"},
        {"own text without a kind", IoError::other("disk on fire"), "disk on fire", "disk on fire",
         "disk on fire"},
        {"own text of a kind", IoError::with_text(EEXIST, "/r already contains me.wav", "start"),
         "/r already contains me.wav", "/r already contains me.wav", "start: /r already contains me.wav"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.error.message(), c.message);
        EXPECT_EQ(c.error.display_text(), c.display);
        EXPECT_EQ(c.error.log_text(), c.log);
    }
    // The kind is what callers compare on.
    EXPECT_EQ(IoError::with_text(EEXIST, "x").code, EEXIST);
}

}  // namespace
}  // namespace brund
