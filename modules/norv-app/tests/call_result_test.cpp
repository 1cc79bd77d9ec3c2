/*
 * Checks how a processed call meeting is given back to quav through the call's hand-off folder.
 * The fixture stores one meeting with a quav context item, and the tests run
 * write_call_result_package on it against a fake host that records its calls. A delivery goes
 * through three steps in a fixed order: the package file, the processed event, then a marker file
 * in the meeting's media folder. The tests interrupt or repeat that order and read the files back
 * to see which steps are done again.
 */
#include "norv-app/processing/call_result.h"

#include <gtest/gtest.h>

#include "app_test_state.h"
#include "call_fakes.h"
#include "meeting_rows.h"
#include "norv-export/package_read.h"
#include "norv-storage/repo_context.h"

namespace norv {
namespace {
namespace fs = std::filesystem;
using Outcome = ResultPackageOutcome;

class CallResult : public ::testing::Test {
protected:
    // Runs after the default initialisers below, so the stored id and the media path can already
    // be used here. Only call-1 gets a hand-off folder.
    CallResult() {
        fs::create_directories(media);
        fs::create_directories(host.handoff_dir("call-1"));
        MeetingContextItem item;
        item.meeting_id = id;
        item.source = "quav";
        item.external_id = "m1";
        item.text = "chat secret";
        EXPECT_TRUE(upsert_context_items(app.state->db, id, std::span(&item, 1)));
    }

    ProcessingResult<Outcome> deliver(bool again) {
        return write_call_result_package(app.state->db, host, id, "call-1", again);
    }
    fs::path package() const { return host.handoff_dir("call-1") / "meeting.norv"; }
    fs::path marker() const { return media / "quav-call-result"; }

    // The order of these members matters: host and media read the recordings folder from app, and
    // id stores a row that holds media as its recording path.
    test::AppTestState app;
    test::FakeCallHost host{app.state->folders.recordings_dir()};
    fs::path media = app.state->folders.recordings_dir() / "quav-x";
    std::int64_t id = test::store_meeting(
        app.state->db, {.title = "Plan: Q3/Q4", .recording_path = media.string(), .with_segment = true});
};

TEST_F(CallResult, TheFirstDeliveryWritesThePackageWholeThenTheEventThenTheMarker) {
    const fs::path dir = host.handoff_dir("call-1");
    // Leftovers of an interrupted write, one file and one folder, which the delivery has to clear.
    // The .partial file only shares the beginning of the name and has to survive, so a plain
    // prefix match would remove too much.
    brund::test::write_file(dir / "meeting.norv.part", "old part");
    fs::create_directories(dir / ".meeting.norv.part-1234");
    brund::test::write_file(dir / ".meeting.norv.part-1234" / "chunk", "x");
    brund::test::write_file(dir / "meeting.norv.partial", "not ours");
    MeetingContextItem own;
    own.source = "user";
    own.external_id = "u1";
    own.text = "my own note";
    ASSERT_TRUE(upsert_context_items(app.state->db, id, std::span(&own, 1)));

    auto outcome = deliver(false);
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_EQ(*outcome, Outcome::Written);
    // quav gets its own context back, inside a folder named after the title.
    const auto opened = package_read_manifest(package());
    ASSERT_TRUE(opened) << package_error_message(opened.error());
    // The title "Plan: Q3/Q4" gives "Plan-Q3-Q4": colon and space together become one dash, and
    // the slash becomes another.
    EXPECT_EQ(opened->source.root_prefix, "Plan-Q3-Q4.norv/");
    ASSERT_EQ(opened->manifest.context_items.size(), 1u);
    EXPECT_EQ(opened->manifest.context_items[0].text, "chat secret");
    EXPECT_FALSE(fs::exists(dir / "meeting.norv.part"));
    EXPECT_FALSE(fs::exists(dir / ".meeting.norv.part-1234"));
    EXPECT_TRUE(fs::exists(dir / "meeting.norv.partial"));
    EXPECT_EQ(host.calls, std::vector<std::string>{"processed"});
    EXPECT_EQ(brund::test::read_file(marker()), brund::format_rfc3339(host.now()));
}

TEST_F(CallResult, ADeliveredResultIsOnlyWrittenAgainAfterARetranscription) {
    ASSERT_TRUE(deliver(false));
    // Both files get texts that no delivery would write, so a later read shows whether they were
    // replaced.
    brund::test::write_file(package(), "collected");
    brund::test::write_file(marker(), "first");
    host.calls.clear();

    EXPECT_EQ(deliver(false), Outcome::AlreadyDelivered);
    EXPECT_EQ(brund::test::read_file(package()), "collected");
    EXPECT_TRUE(host.calls.empty());

    EXPECT_EQ(deliver(true), Outcome::Written);
    EXPECT_NE(brund::test::read_file(package()), "collected");
    // A repeated delivery replaces the package and sends the event again, but the marker keeps its
    // first content.
    EXPECT_EQ(brund::test::read_file(marker()), "first");
    EXPECT_EQ(host.calls, std::vector<std::string>{"processed"});

    fs::remove_all(host.handoff_dir("call-1"));
    auto gone = deliver(true);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().message, "the shared container is not available");
}

TEST_F(CallResult, APackageRenamedBeforeTheEventFailedIsNotWrittenTwice) {
    host.processed_error = "store locked";
    auto failed = deliver(false);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "store locked");
    EXPECT_TRUE(fs::exists(package()));
    EXPECT_FALSE(fs::exists(marker()));

    // The package is in place but the marker is not, so the next run has to finish the delivery:
    // it keeps the file, sends the event and writes the marker. The count of 2 below includes the
    // event that failed.
    brund::test::write_file(package(), "as renamed");
    host.processed_error.reset();
    EXPECT_EQ(deliver(false), Outcome::AlreadyPresent);
    EXPECT_EQ(brund::test::read_file(package()), "as renamed");
    EXPECT_TRUE(fs::exists(marker()));
    EXPECT_EQ(host.count("processed"), 2);
}

TEST_F(CallResult, WhatCannotBeDeliveredIsRefusedWithItsReason) {
    const auto no_folder = test::store_meeting(app.state->db, {});
    struct Case {
        std::int64_t id;
        const char* call;
        const char* error;
    };
    // One broken precondition per row: an id without a meeting, a meeting stored without a
    // recording path, and a call whose hand-off folder was never created.
    const Case cases[] = {
        {987654, "call-1", "This meeting no longer exists."},
        {no_folder, "call-1", "the call has no meeting folder"},
        {id, "other-call", "the shared container is not available"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        auto result = write_call_result_package(app.state->db, host, c.id, c.call, false);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, c.error);
    }
    EXPECT_TRUE(host.calls.empty());
}

}  // namespace
}  // namespace norv
