// The suite status the assistant set-up shows: installed apps and the
// meetings whose recap is missing from the suite folder.
#include "norv-app/shell/blocking_bodies.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../app_test_state.h"
#include "../meeting_rows.h"

namespace norv {
namespace {

TEST(SuiteStatusBlocking, WithoutASuiteFolderNothingIsKnown) {
    test::AppTestOptions options;
    options.with_suite_container = false;
    test::AppTestState app(options);
    // This meeting has no recap, so the zero below comes from the absent folder and not from an
    // empty database.
    test::store_meeting(app.state->db, {});
    const SuiteStatus status = suite_status_blocking({app.state, nullptr});
    // No value means unknown, which is different from a found "not installed".
    EXPECT_EQ(status.wesk_installed, std::nullopt);
    EXPECT_EQ(status.sorle_installed, std::nullopt);
    EXPECT_EQ(status.missing_recaps, 0u);
}

TEST(SuiteStatusBlocking, MeetingsWithoutARecapCountButNotesNever) {
    test::AppTestOptions options;
    options.with_suite_container = true;
    test::AppTestState app(options);
    test::store_meeting(app.state->db, {.uuid = "with-recap"});
    test::store_meeting(app.state->db, {.uuid = "no-recap"});
    test::store_meeting(app.state->db, {});
    test::store_meeting(app.state->db, {.kind = MeetingKind::Note});
    // A note with a uuid of its own, so notes are left out by kind and not for lack of an id.
    test::store_meeting(app.state->db, {.kind = MeetingKind::Note, .uuid = "note"});

    AppServicesHost host;
    // Only one uuid has a recap; every other meeting is missing one.
    host.recap_exists = [](const AppState&, std::string_view uuid) { return uuid == "with-recap"; };
    const SuiteStatus status = suite_status_blocking({app.state, std::make_shared<AppServices>(host)});
    // "no-recap" and the meeting stored without a chosen uuid; both notes are left out.
    EXPECT_EQ(status.missing_recaps, 2u);
    EXPECT_TRUE(status.wesk_installed.has_value());
    EXPECT_TRUE(status.sorle_installed.has_value());
    // Without a recap check no recap can be found.
    EXPECT_EQ(suite_status_blocking({app.state, nullptr}).missing_recaps, 3u);
}

}  // namespace
}  // namespace norv
