/*
 * Runs the call suite against a real container in a temporary folder instead of a fake. Events are
 * written to the core store the way quav would write them, and the suite then polls them, reads
 * the hand-off manifest and announces its own result in the same store. The first test is one
 * continuous sequence: the suite keeps its place in the event log, so each poll depends on the
 * polls and events before it. The second checks that a project assignment made through the suite
 * can be read back from the container.
 */
#include "norv-app/processing/call_suite.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "brund-graph/edges.h"
#include "brund-graph/store.h"
#include "brund-support/ids.h"
#include "brund-test/temp_dir.h"
#include "norv-app/processing/call_handoff.h"
#include "norv-brund/suite_catalog.h"

namespace norv {
namespace {
namespace fs = std::filesystem;

TEST(CallSuite, ReadsAnnouncesAndFollowsTheRealContainer) {
    brund::test::TempDir dir;
    const fs::path container = dir / "container";
    const brund::Env env = brund::Env::for_test();
    {
        // The inner block closes this store before the suite starts to work on the same container.
        auto store = brund::graph::CoreStore::open(env, container);
        ASSERT_TRUE(store);
        brund::graph::EventLog log(*store);
        ASSERT_TRUE(log.append("call.recorded", brund::Urn::make(brund::SuiteApp::Quav, "call", "call-7"),
                               "{}", brund::SuiteApp::Quav));
    }
    const fs::path folder = call_handoff_root(container) / "call-7";
    fs::create_directories(folder / "context");
    // This file really exists, next to the container and not in the hand-off folder. The
    // attachment is therefore dropped because of where it lies, not because it could not be found.
    brund::test::write_file(dir / "private.key", "secret");
    brund::test::write_file(folder / "manifest.json", R"({"callUUID":"call-7","durationMs":10,
        "segments":[{"startMs":0,"endMs":10,"text":"hi","speakerId":"s","displayName":"Ada"}],
        "chatMessages":[{"id":"m","timestampMs":1,"text":"key","attachment":{"sourcePath":")" +
                                                          (dir / "private.key").string() + R"("}}]})");

    const auto suite = make_call_suite(env, container);
    EXPECT_EQ(suite->container(), container);
    EXPECT_EQ(suite->poll_call_events(), std::vector<std::string>{"call-7"});
    EXPECT_TRUE(suite->poll_call_events().empty()) << "the cursor is kept between polls";

    auto handoff = suite->read_manifest(folder);
    ASSERT_TRUE(handoff) << handoff.error().message;
    EXPECT_EQ(handoff->call_uuid, "call-7");
    ASSERT_EQ(handoff->segments.size(), 1u);
    // The manifest has no separate list of speakers here; the name comes from the displayName of
    // the segment.
    EXPECT_EQ(handoff->speakers[0].name, "Ada");
    ASSERT_EQ(handoff->chat.size(), 1u);
    EXPECT_TRUE(handoff->chat[0].attachments.empty()) << "a file outside the hand-off is never taken";

    // Only the manifest goes and the folder stays, so the error is about the missing file and not
    // about a missing call.
    fs::remove(folder / "manifest.json");
    auto missing = suite->read_manifest(folder);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "call hand-off manifest missing");

    ASSERT_TRUE(suite->publish_call_processed("Call-7"));
    EXPECT_TRUE(suite->poll_call_events().empty()) << "norv's own announcement is no new call";

    // quav may name the folder in upper case; the event's id is lower case.
    fs::create_directories(call_handoff_root(container) / "CALL-8");
    {
        auto store = brund::graph::CoreStore::open(env, container);
        ASSERT_TRUE(store);
        brund::graph::EventLog log(*store);
        ASSERT_TRUE(log.append("call.recorded", brund::Urn::make(brund::SuiteApp::Quav, "call", "CALL-8"),
                               "{}", brund::SuiteApp::Quav));
    }
    // The earlier events were already passed, so only the new call is returned. It comes back in
    // the spelling of the folder, which a caller needs to find the hand-off on a file system that
    // tells upper from lower case.
    EXPECT_EQ(suite->poll_call_events(), std::vector<std::string>{"CALL-8"}) << "one call, one id";
}

// The hand-off names the project the call belongs to; the meeting made from
// it (whose uuid is the call id) is assigned to that project in the store.
TEST(CallSuite, AssignsTheCallsMeetingToItsProject) {
    brund::test::TempDir dir;
    const fs::path container = dir / "container";
    const brund::Env env = brund::Env::for_test();
    auto project = engagement_save(env, container, "Website", std::nullopt, std::nullopt, std::nullopt,
                                   std::nullopt, std::nullopt, env.now());
    ASSERT_TRUE(project) << project.error().message();

    const auto suite = make_call_suite(env, container);
    auto assigned = suite->assign_meeting_engagement("call-7", project->project_id);
    ASSERT_TRUE(assigned) << assigned.error().message;

    // No meeting row is stored in this test. The assignment is kept under the uuid alone, so the
    // call id is enough to write it and to read it back.
    const std::vector<std::string> uuids{"call-7"};
    auto assignments = meeting_assignments_read(env, container, uuids);
    ASSERT_TRUE(assignments) << assignments.error().message();
    EXPECT_EQ(*assignments, (AssignmentMap{{"call-7", project->project_id}}));
}

}  // namespace
}  // namespace norv
