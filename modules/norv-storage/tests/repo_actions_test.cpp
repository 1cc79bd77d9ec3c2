/*
 * Checks how action items and summaries are stored, merged and edited, against a database that the
 * fixture provides. Saving a summary pairs the new items with the stored ones, updates or adds
 * rows, and drops unpaired rows unless the user has touched them. Tests that follow a row through
 * a merge compare ids, because a kept id is what tells an update from a delete and insert. The
 * edit functions take the meeting along with the item and refuse an item that does not belong to
 * it.
 */
#include <gtest/gtest.h>

#include "repo_fixture.h"

namespace norv {
namespace {

using test::must;
using test::segment;

// The quote is the passage of the transcript that the item rests on; a merge can turn it into a
// time offset.
PayloadItem task(std::string text, std::optional<std::string> assignee = std::nullopt,
                 std::optional<std::string> quote = std::nullopt) {
    return PayloadItem{ActionItemKind::Task, std::move(text), std::move(assignee), std::move(quote)};
}

class ActionTest : public test::RepoTest {
protected:
    // "id:kind:text:assignee:source:offset" per stored item of the meeting.
    std::string items_of(std::int64_t m) {
        std::string out;
        for (const auto& a : must(fetch_action_items(db(), m))) {
            // A missing assignee or offset prints as a dash, so no offset cannot be mistaken for
            // offset 0. A full entry looks like 1:t:Send report:Anna:meeting:4000;
            out += fmt::format("{}:{}:{}:{}:{}:{};", *a.id, a.kind == ActionItemKind::Decision ? "d" : "t",
                               a.text, a.assignee.value_or("-"), to_text(a.source),
                               a.transcript_offset_ms ? std::to_string(*a.transcript_offset_ms) : "-");
        }
        return out;
    }
    // The model name is the part that varies, so tests use it to tell which of two saves is in the
    // database.
    Summary summary(std::string model = "m1") {
        Summary s;
        s.template_id = "general";
        s.markdown = "# Notes";
        s.model = std::move(model);
        s.generated_at = test::at("2025-03-01 11:00:00.000");
        return s;
    }
};

// Each of four items is touched in a different way and the fifth, the report, is left alone. The
// second save then shows what an update may change, and the third what a removal may take.
TEST_F(ActionTest, SaveSummaryMergesAndKeepsWhatTheUserTouched) {
    const auto m = add("m");
    must(
        replace_transcript(db(), m,
                           std::vector{segment("me", 0, 1000, "hello"),
                                       segment("me", 4000, 5000, "please send the quarterly report today")}));
    must(save_summary(db(), m, summary(),
                      std::vector{task("Send report", "Anna"), task("Call Bob"), task("Buy cake"),
                                  task("Fix door"), task("Water plants")}));
    auto ids = must(fetch_action_items(db(), m));
    ASSERT_EQ(ids.size(), 5u);
    const auto report = *ids[0].id, bob = *ids[1].id, cake = *ids[2].id, door = *ids[3].id,
               plants = *ids[4].id;
    must(set_action_item_done(db(), m, bob, true));
    const std::vector<std::int64_t> archived{cake};
    must(set_action_item_archived(db(), m, archived, true));
    const std::vector<std::int64_t> project{door};
    must(set_action_item_project(db(), m, project, std::optional<std::string>("p1")));
    must(edit_action_item_row(db(), m, plants, "  Water the plants \n", std::optional<std::string>("Cy")));

    // The report pairs despite case and punctuation: it takes the new text, keeps Anna because the
    // payload names nobody, and gets 4000 from the segment that contains the quote. Water plants
    // still pairs with the row the user reworded, and neither its text nor Dee replaces the
    // user's. Call Bob, Buy cake and Fix door are not in the payload and stay because they were
    // touched. Only New one is inserted, so its id is plants + 1.
    must(
        save_summary(db(), m, summary("m2"),
                     std::vector{task("send report!", std::nullopt, std::string("send the quarterly report")),
                                 task("Water plants", "Dee"), task("New one")}));
    EXPECT_EQ(items_of(m), fmt::format("{}:t:send report!:Anna:meeting:4000;{}:t:Call Bob:-:meeting:-;"
                                       "{}:t:Buy cake:-:meeting:-;{}:t:Fix door:-:meeting:-;"
                                       "{}:t:Water the plants:Cy:meeting:-;{}:t:New one:-:meeting:-;",
                                       report, bob, cake, door, plants, plants + 1));
    EXPECT_EQ(text(fmt::format("SELECT summary_model FROM meetings WHERE id = {}", m)), "m2");
    // The second save replaced the first summary instead of adding another.
    EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM summaries WHERE meeting_id = {}", m)), 1);

    // With no new items, the untouched rows go: the report and New one, which takes six down to
    // four.
    must(save_summary(db(), m, summary(), {}));
    EXPECT_EQ(must(fetch_action_items(db(), m)).size(), 4u);  // done, archived, project, edited
}

// An equal text is not enough to pair. The decision gets a new row, first + 1, and the unpaired
// task is removed.
TEST_F(ActionTest, MergePairsByKindAndOnlyOnce) {
    const auto m = add("m");
    must(merge_meeting_action_items(db(), m, std::vector{task("Ship it")}));
    const auto first = *must(fetch_action_items(db(), m))[0].id;
    const PayloadItem decision{ActionItemKind::Decision, "Ship it", std::nullopt, std::nullopt};
    must(merge_meeting_action_items(db(), m, std::vector{decision}));
    EXPECT_EQ(items_of(m), fmt::format("{}:d:Ship it:-:meeting:-;", first + 1));

    // Inserted by hand because the code has no such kind. The row gets id first + 2, and the merge
    // pairs it with the first task, which keeps that id and turns it into a task.
    exec(
        fmt::format("INSERT INTO action_items (meeting_id, kind, text) VALUES ({}, 'chore', 'Odd kind')", m));
    // Both texts match the one stored row, but a row can be used only once, so the second task
    // becomes a new row, first + 3.
    must(merge_meeting_action_items(db(), m, std::vector{task("odd kind"), task("Odd kind")}));
    EXPECT_EQ(items_of(m),
              fmt::format("{}:t:odd kind:-:meeting:-;{}:t:Odd kind:-:meeting:-;", first + 2, first + 3));
}

// The source follows the kind of the parent record: items merged into a note are marked as note,
// not meeting.
TEST_F(ActionTest, NotesGetNoteSourcedItems) {
    auto note = test::meeting_record("n");
    note.kind = MeetingKind::Note;
    const auto n = add(note);
    must(merge_meeting_action_items(db(), n, std::vector{task("Milk")}));
    EXPECT_NE(items_of(n).find(":note:"), std::string::npos);
}

TEST_F(ActionTest, AFailingSaveLeavesTheOldSummaryAndItems) {
    const auto m = add("m");
    must(save_summary(db(), m, summary("old"), std::vector{task("Keep me")}));
    // Makes the insert of the item named boom fail, so the save breaks off with an error from the
    // database itself.
    fail_inserts_of("action_items", "text");
    EXPECT_FALSE(save_summary(db(), m, summary("new"), std::vector{task("boom")}).has_value());
    // The model is stored both with the meeting and with the summary. Both must still say old, and
    // the old item must remain, so the save takes effect as a whole or not at all.
    EXPECT_EQ(text(fmt::format("SELECT summary_model FROM meetings WHERE id = {}", m)), "old");
    EXPECT_EQ(text("SELECT model FROM summaries"), "old");
    EXPECT_EQ(must(fetch_action_items(db(), m)).size(), 1u);
    EXPECT_FALSE(save_summary(db(), 999, summary(), {}).has_value());
    // An empty merge for an unknown meeting succeeds because there is nothing to store; one item
    // is enough to make it fail.
    EXPECT_TRUE(merge_meeting_action_items(db(), 999, {}).has_value());
    EXPECT_FALSE(merge_meeting_action_items(db(), 999, std::vector{task("x")}).has_value());
}

TEST_F(ActionTest, EditsRefuseItemsOfAnotherMeeting) {
    const auto m = add("m");
    const auto other = add("other");
    const auto mine = must(insert_manual_action_item(db(), m, ActionItemKind::Task, "mine", std::nullopt));
    const auto theirs =
        must(insert_manual_action_item(db(), other, ActionItemKind::Task, "theirs", std::nullopt));
    const auto own = must(insert_own_task(db(), "own", std::nullopt, ActionItemSource::Self, std::nullopt));
    // One valid and one foreign id: the whole call has to be refused, without changing the valid
    // one.
    const std::vector<std::int64_t> both{mine, theirs};
    // The last two edits cover tasks without a meeting: such a task cannot be reached through a
    // meeting, and a meeting's item cannot be reached by giving no meeting.
    const std::vector<std::function<StorageResult<void>()>> edits{
        [&] { return set_action_item_done(db(), m, theirs, true); },
        [&] { return set_action_item_archived(db(), m, both, true); },
        [&] { return set_action_item_project(db(), m, both, std::optional<std::string>("p")); },
        [&] { return edit_action_item_row(db(), m, theirs, "x", std::nullopt); },
        [&] { return delete_action_item_row(db(), m, theirs); },
        [&] { return delete_action_item_row(db(), m, own); },
        [&] { return set_action_item_done(db(), std::nullopt, mine, true); },
    };
    for (const auto& edit : edits) {
        const auto r = edit();
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind(), StorageError::Kind::RecordNotFound);
    }
    // All three rows are still there and unchanged, so a refused edit left no partial result.
    EXPECT_EQ(
        count("SELECT COUNT(*) FROM action_items WHERE done = 0 AND archived = 0 AND project_id IS NULL"), 3);
    must(set_action_item_done(db(), std::nullopt, own, true));
    // An id that does not exist at all is not an error, unlike one that belongs elsewhere. An
    // empty list is accepted too.
    must(set_action_item_done(db(), m, 9999, true));
    must(set_action_item_archived(db(), m, {}, true));
    EXPECT_EQ(count("SELECT COUNT(*) FROM action_items WHERE done = 1"), 1);
}

TEST_F(ActionTest, ManualItemsAreTrimmedAndEdited) {
    const auto m = add("m");
    const auto id =
        must(insert_manual_action_item(db(), m, ActionItemKind::Decision, " \tGo ahead\n", std::nullopt));
    // The four columns run together as Go ahead, 1, meeting and NULL. quote() is needed because
    // joining a plain NULL would make the whole string NULL. The row counts as edited from the
    // start.
    EXPECT_EQ(
        text(fmt::format(
            "SELECT text || edited || source || quote(created_at) FROM action_items WHERE id = {}", id)),
        "Go ahead1meetingNULL");
    EXPECT_FALSE(insert_manual_action_item(db(), 999, ActionItemKind::Task, "x", std::nullopt).has_value());
}

// A blank assignee is stored as none, while the project id keeps its spaces because it is a key
// and not typed text. Unlike a manual item of a meeting, an own task gets a creation time.
TEST_F(ActionTest, OwnTasksAreTrimmedAndNeedText) {
    const auto id = must(insert_own_task(db(), "  Book flights ", std::optional<std::string>("  "),
                                         ActionItemSource::Dictation, std::optional<std::string>(" p ")));
    const auto item = *must(fetch_action_item(db(), id));
    EXPECT_EQ(item.text, "Book flights");
    EXPECT_EQ(item.assignee, std::nullopt);
    EXPECT_EQ(item.project_id, " p ");
    EXPECT_EQ(item.meeting_id, std::nullopt);
    EXPECT_TRUE(item.created_at.has_value());
    // Trimming comes before the test for text, so whitespace alone is refused as empty.
    const auto empty = insert_own_task(db(), " \n", std::nullopt, ActionItemSource::Self, std::nullopt);
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(empty.error().message(), "empty task");
}

TEST_F(ActionTest, MeetingLookupsOfSegmentsAndItems) {
    const auto m = add("m");
    must(replace_transcript(db(), m, std::vector{segment("me", 0, 1, "x")}));
    const auto seg = *must(fetch_segments(db(), m))[0].id;
    EXPECT_EQ(must(meeting_id_of_segment(db(), seg)), m);
    EXPECT_EQ(must(meeting_id_of_segment(db(), 999)), std::nullopt);
    const auto own = must(insert_own_task(db(), "own", std::nullopt, ActionItemSource::Self, std::nullopt));
    // A task without a meeting and an unknown id give the same empty answer; only a failing
    // database, as with the closed handle below, gives an error.
    EXPECT_EQ(must(meeting_id_of_action_item(db(), own)), std::nullopt);
    EXPECT_EQ(must(meeting_id_of_action_item(db(), 999)), std::nullopt);
    const auto none = test::closed_handle();
    EXPECT_FALSE(meeting_id_of_action_item(none, own).has_value());
}

TEST_F(ActionTest, SummaryMarkdownIsEditedInPlace) {
    const auto m = add("m");
    must(save_summary(db(), m, summary(), {}));
    must(set_summary_markdown(db(), m, "# Edited"));
    EXPECT_EQ(must(fetch_latest_summary(db(), m))->markdown, "# Edited");
}

// Without a summary there is no row to change. The edit must report that, or the user's text would
// vanish without notice, and it must not create a summary either.
TEST_F(ActionTest, SummaryMarkdownOfAMeetingWithoutSummaryIsRefused) {
    const auto m = add("m");
    auto edited = set_summary_markdown(db(), m, "# Lost?");
    ASSERT_FALSE(edited.has_value());
    EXPECT_EQ(edited.error().kind(), StorageError::Kind::RecordNotFound);
    EXPECT_EQ(must(fetch_latest_summary(db(), m)), std::nullopt);
}

}  // namespace
}  // namespace norv
