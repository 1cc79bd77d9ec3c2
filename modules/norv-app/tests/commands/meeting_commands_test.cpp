// The commands on one meeting record, called as the meeting list and the
// detail view call them.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "../meeting_rows.h"
#include "dispatch_fixture.h"
#include "norv-storage/repo_read.h"

namespace norv {
namespace {

namespace fs = std::filesystem;
using test::error_of;
using test::json;

// Calls the commands that rename and delete meetings, set their language and edit their summary,
// then checks the answer, the stored row and what follows from it: events, suite entries, recap
// files and webhooks. A typical test stores its rows through the fixture, sends a JSON payload
// through the dispatcher and reads the database again. A second fixture with a read-only database
// checks the error texts, and the last test checks missing arguments over a wider set of commands.
class MeetingCommands : public test::Dispatch {
protected:
    MeetingCommands() : Dispatch(options()) {}
    // Static because the constructor calls it for its base, before this object's own part exists.
    static test::AppTestOptions options() {
        test::AppTestOptions o;
        o.with_suite_container = true;
        return o;
    }
    const Database& db() { return app.state->db; }
    std::int64_t meeting(test::MeetingRow row = {}) { return test::store_meeting(db(), row); }
    // True only when the read succeeds and finds a row; a failed read also gives false.
    bool exists(std::int64_t id) {
        auto found = fetch_meeting(db(), id);
        return found && found->has_value();
    }
    // The name is used as given, without changing its case, so callers pass the spelling they
    // expect on disk.
    fs::path recap_of(std::string_view uuid) {
        return app.dir.path() / "suite" / "recaps" / (std::string(uuid) + ".md");
    }
};

TEST_F(MeetingCommands, RenamingTrimsTheTitleAndIgnoresABlankOne) {
    const auto id = meeting();
    // In the raw string, \t reaches the parser as a JSON escape. The title becomes space, tab,
    // space, and nothing is left of it after trimming.
    const std::string blank = fmt::format(R"({{"meetingId":{},"title":" \t "}})", id);
    EXPECT_EQ(value_of("rename_meeting", json(blank.c_str())), nullptr);
    EXPECT_EQ(test::stored_meeting(db(), id).title, "Meeting");
    // A rename that changes nothing must not make the views reload.
    EXPECT_EQ(app.events->count("norv://meeting-changed"), 0u);

    // The extra member shows that unknown arguments are ignored and do not fail the call.
    const std::string named = fmt::format(R"({{"meetingId":{},"title":"  Weekly sync ","unknown":1}})", id);
    EXPECT_EQ(value_of("rename_meeting", json(named.c_str())), nullptr);
    EXPECT_EQ(test::stored_meeting(db(), id).title, "Weekly sync");
    EXPECT_EQ(app.events->payloads("norv://meeting-changed"),
              (std::vector<std::string>{fmt::format(R"({{"meetingId":{}}})", id)}));
    ASSERT_FALSE(app.suite->published().empty());
    EXPECT_EQ(app.suite->published().back().meeting_id, id);
}

TEST_F(MeetingCommands, TheLanguageAutoOrNothingStoresNone) {
    const auto id = meeting();
    struct Case {
        // It is put directly behind the id, hence the leading comma; an empty string leaves the
        // member out.
        const char* language;  // the JSON member, or none
        std::optional<std::string> stored;
    };
    // The cases share one row and run in this order, so a none has something to clear: "de" stands
    // before "auto", " fr " before the empty string and "en" before null. " fr " also shows that a
    // language is stored untrimmed, unlike a title.
    const Case cases[] = {
        {R"(,"language":"de")", "de"},
        {R"(,"language":"auto")", std::nullopt},
        {R"(,"language":" fr ")", " fr "},
        {R"(,"language":"")", std::nullopt},
        {R"(,"language":"en")", "en"},
        {R"(,"language":null)", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::string payload = fmt::format(R"({{"meetingId":{}{}}})", id, c.language);
        EXPECT_EQ(value_of("set_meeting_language", json(payload.c_str())), nullptr) << payload;
        EXPECT_EQ(test::stored_meeting(db(), id).language, c.stored) << payload;
    }
}

TEST_F(MeetingCommands, ASummaryEditIsStoredOrRefusedNeverLost) {
    test::MeetingRow with_summary;
    with_summary.with_summary = true;
    const auto summarized = meeting(with_summary);
    const auto bare = meeting();
    const std::string edit = fmt::format(R"({{"meetingId":{},"markdown":"  # Edited\n"}})", summarized);
    EXPECT_EQ(value_of("update_summary_markdown", json(edit.c_str())), nullptr);
    auto summary = fetch_latest_summary(db(), summarized);
    ASSERT_TRUE(summary && summary->has_value());
    // The markdown is kept as typed, with its leading spaces and its final newline.
    EXPECT_EQ((*summary)->markdown, "  # Edited\n");

    // The successful edit above may have announced a change; the count below is about the refused
    // one.
    app.events->clear();
    const std::string lost = fmt::format(R"({{"meetingId":{},"markdown":"# Mine"}})", bare);
    // The bare meeting has no summary to edit, so the command answers an error that names its id,
    // and the caller still has the text.
    EXPECT_EQ(error_of(call("update_summary_markdown", json(lost.c_str())).answer()),
              fmt::format("Could not save the summary edit: record not found in summaries: {}", bare));
    EXPECT_EQ(app.events->count("norv://meeting-changed"), 0u);
}

TEST_F(MeetingCommands, DeletingRemovesTheMeetingItsRecapAndAnnouncesIt) {
    test::MeetingRow row;
    // Upper case here, while the recap file below has the lower-case name: the delete has to find
    // the file in spite of that.
    row.uuid = "6F9619FF-8B86-4011-B42D-00C04FC964FF";
    const auto id = meeting(row);
    // Read back so that the suite node carries exactly the spelling the database holds.
    const auto stored_uuid = fetch_meeting_uuid(db(), id).value_or(std::nullopt).value_or("");
    // The "x" is only a way to reach the recaps folder; no such file is made.
    fs::create_directories(recap_of("x").parent_path());
    std::ofstream(recap_of("6f9619ff-8b86-4011-b42d-00c04fc964ff")) << "# recap";
    app.state->lock_status()->stale_summary_meetings.insert(id);
    app.suite->set_known_nodes({stored_uuid, "kept"});

    const std::string payload = fmt::format(R"({{"meetingId":{}}})", id);
    EXPECT_EQ(value_of("delete_meeting", json(payload.c_str())), true);
    EXPECT_FALSE(exists(id));
    EXPECT_EQ(app.suite->known_nodes(), std::set<std::string>{"kept"}) << "the suite finds it no more";
    EXPECT_FALSE(fs::exists(recap_of("6f9619ff-8b86-4011-b42d-00c04fc964ff"))) << stored_uuid;
    EXPECT_FALSE(app.state->lock_status()->stale_summary_meetings.contains(id));
    const auto queued = app.webhooks->queued();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].event, "meeting_deleted");
    EXPECT_NE(queued[0].payload.find(fmt::format(R"("id":{})", id)), std::string::npos) << queued[0].payload;
    // A deletion is announced by a snapshot, since there is no longer a meeting for
    // meeting-changed to point at.
    EXPECT_EQ(app.events->count("norv://meeting-changed"), 0u);
    EXPECT_GE(app.events->count("norv://snapshot"), 1u);
}

// A stored uuid of another shape names no recap: it could point anywhere.
TEST_F(MeetingCommands, OnlyACanonicalUuidNamesARecapToDelete) {
    test::MeetingRow row;
    // From the recaps folder, "../keep" with .md behind it leads to suite/keep.md, the very file
    // written below. A delete that built the path without checking the uuid's shape would remove
    // it.
    row.uuid = "../keep";
    const auto id = meeting(row);
    const fs::path outside = app.dir.path() / "suite" / "keep.md";
    fs::create_directories(recap_of("x").parent_path());
    std::ofstream(outside) << "not a recap";
    const std::string payload = fmt::format(R"({{"meetingId":{}}})", id);
    EXPECT_EQ(value_of("delete_meeting", json(payload.c_str())), true);
    // The odd uuid protects the file, not the row: the meeting itself still goes.
    EXPECT_FALSE(exists(id));
    EXPECT_TRUE(fs::exists(outside));
}

TEST_F(MeetingCommands, DeletingSeveralDeletesEachAndRefreshesOnce) {
    const auto first = meeting();
    const auto third = meeting();
    // Each meeting of the list is tried; the refresh comes once at the end.
    const std::string payload = fmt::format(R"({{"meetingIds":[{},987654,{}]}})", first, third);
    app.events->clear();
    // 987654 names no meeting and stands between two that exist, so the third goes only if the
    // loop carries on past it.
    EXPECT_EQ(value_of("delete_meetings", json(payload.c_str())), nullptr);
    EXPECT_FALSE(exists(first));
    EXPECT_FALSE(exists(third));
    EXPECT_EQ(app.events->count("norv://snapshot"), 1u);
}

class ReadOnlyMeetingCommands : public test::Dispatch {
protected:
    ReadOnlyMeetingCommands() : Dispatch(options()) {}
    static test::AppTestOptions options() {
        test::AppTestOptions o;
        o.read_only_database = true;
        return o;
    }
};

TEST_F(ReadOnlyMeetingCommands, FailedWritesAnswerTheirTemplates) {
    test::MeetingRow row;
    row.with_summary = true;
    // Stored through the writer, because the state's own database refuses writes in this fixture.
    const auto id = test::store_meeting(app.writer(), row);
    const std::string read_only = StorageError::read_only().message();
    struct Case {
        const char* command;
        std::string payload;
        std::string error;
    };
    // Renaming and setting the language answer the storage text bare; the others put their own
    // words before it. Two failing ids in delete_meetings still give a single error.
    const Case cases[] = {
        {"rename_meeting", fmt::format(R"({{"meetingId":{},"title":"x"}})", id), read_only},
        {"set_meeting_language", fmt::format(R"({{"meetingId":{},"language":"de"}})", id), read_only},
        {"update_summary_markdown", fmt::format(R"({{"meetingId":{},"markdown":"x"}})", id),
         "Could not save the summary edit: " + read_only},
        {"delete_meeting", fmt::format(R"({{"meetingId":{}}})", id), "Delete failed: " + read_only},
        {"delete_meetings", fmt::format(R"({{"meetingIds":[{},{}]}})", id, id),
         "Delete failed: " + read_only},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of(call(c.command, json(c.payload.c_str())).answer()), c.error) << c.command;
    // A write that failed must not be announced, neither to the views nor to the webhooks.
    EXPECT_EQ(app.events->count("norv://meeting-changed"), 0u);
    EXPECT_TRUE(app.webhooks->queued().empty());
}

// The first missing argument is answered before anything is read or written.
TEST_F(MeetingCommands, MissingArgumentsAreRefusedFirst) {
    struct Case {
        const char* command;
        const char* payload;
        const char* key;
    };
    // A payload holds the arguments that come before the expected one, so that one is the first
    // found missing: apply_transcript_edit gets meetingId and original and must name edited. The
    // ids belong to no stored row, so a command that looked them up first could answer something
    // else.
    const Case cases[] = {
        {"rename_meeting", R"({"meetingId":1})", "title"},
        {"delete_meetings", "{}", "meetingIds"},
        {"update_summary_markdown", R"({"meetingId":1})", "markdown"},
        {"merge_segments", "{}", "segmentIds"},
        {"split_segment", R"({"segmentId":1})", "beforeToken"},
        {"reassign_segments", R"({"meetingId":1,"segmentIds":[]})", "label"},
        {"apply_transcript_edit", R"({"meetingId":1,"original":[]})", "edited"},
        {"unlink_speaker", R"({"meetingId":1,"label":"me"})", "personId"},
        {"add_own_task", "{}", "text"},
        {"add_action_item", R"({"meetingId":1,"kind":"task"})", "text"},
        {"toggle_action_item", R"({"id":1})", "done"},
        {"save_custom_template", "{}", "template"},
        {"save_screenshot_annotation", R"({"meetingId":1,"screenshotId":2})", "pngBase64"},
    };
    app.events->clear();
    for (const auto& c : cases) {
        EXPECT_EQ(error_of(call(c.command, json(c.payload)).answer()), test::missing(c.key, c.command))
            << c.command;
    }
    EXPECT_EQ(app.events->count("norv://snapshot"), 0u);
}

}  // namespace
}  // namespace norv
