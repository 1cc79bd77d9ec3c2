/*
 * Checks how stored action items and meetings become the rows handed on for publishing. Each test
 * builds a record in memory, passes it in with lookup maps keyed by meeting id, and compares the
 * optional row that comes back. No database takes part: the maps stand for what is known of the
 * meetings. A meeting absent from them leaves fields empty without costing the row, while a record
 * without an id gives no row at all.
 */
#include "norv-app/state/suite_rows.h"

#include <gtest/gtest.h>

namespace norv {
namespace {

// Lies 500 seconds before row_created, so a comparison shows which of the two times a row took.
const brund::UtcTime row_meeting_start{1'700'000'000, 0};
const brund::UtcTime row_created{1'700'000'500, 0};

// Leaves created_at, assignee and source_quote for the tests to fill, and sets both flags so that
// one dropped in the copy would show.
ActionItem row_item() {
    ActionItem item;
    item.id = 11;
    item.meeting_id = 7;
    item.kind = ActionItemKind::Decision;
    item.text = "Ship it";
    item.done = true;
    item.archived = true;
    item.transcript_offset_ms = 4200;
    return item;
}

TEST(TaskPublishRow, CopiesTheItemAndLooksUpItsMeeting) {
    const MeetingUuids uuids{{7, "uuid-7"}};
    const MeetingStarts starts{{7, row_meeting_start}};
    ActionItem item = row_item();
    item.created_at = row_created;
    item.assignee = "Ada";
    item.source_quote = "we ship";
    const auto row = task_publish_row(item, uuids, starts);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(*row, (TaskPublishRow{4200, "Ship it", "Ada", "we ship", "uuid-7", 11, row_created,
                                    ActionItemKind::Decision, true, true}));
    // The meeting is still in both maps, so the missing id alone explains the missing row.
    item.id.reset();
    EXPECT_FALSE(task_publish_row(item, uuids, starts).has_value());
}

TEST(TaskPublishRow, BlankTextsAreLeftOutAndOthersKeepTheirBlanks) {
    struct Case {
        std::optional<std::string> stored;
        std::optional<std::string> published;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt}, {"", std::nullopt}, {" \t ", std::nullopt},
        {"  Ada ", "  Ada "},         {"Ada", "Ada"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.value_or("(none)"));
        ActionItem item = row_item();
        item.assignee = c.stored;
        item.source_quote = c.stored;
        const auto row = task_publish_row(item, {}, {});
        ASSERT_TRUE(row.has_value());
        EXPECT_EQ(row->assignee, c.published);
        EXPECT_EQ(row->source_quote, c.published);
    }
}

TEST(TaskPublishRow, TheTimeAndUuidComeFromTheMeetingOnlyWhenKnown) {
    struct Case {
        const char* name;
        std::optional<std::int64_t> meeting;
        std::optional<brund::UtcTime> created;
        MeetingUuids uuids;
        MeetingStarts starts;
        std::optional<std::string> uuid;
        std::optional<brund::UtcTime> timestamp;
    };
    // With both times present the item's own creation wins; without it the start of meeting 7 is
    // used. Maps that hold just meeting 8, or an item without a meeting, leave both fields empty.
    const Case cases[] = {
        {"own creation first", 7, row_created, {{7, "u"}}, {{7, row_meeting_start}}, "u", row_created},
        {"meeting start without creation",
         7,
         std::nullopt,
         {},
         {{7, row_meeting_start}},
         std::nullopt,
         row_meeting_start},
        {"meeting not reloaded",
         7,
         std::nullopt,
         {{8, "x"}},
         {{8, row_meeting_start}},
         std::nullopt,
         std::nullopt},
        {"no meeting",
         std::nullopt,
         std::nullopt,
         {{7, "u"}},
         {{7, row_meeting_start}},
         std::nullopt,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ActionItem item = row_item();
        item.meeting_id = c.meeting;
        item.created_at = c.created;
        const auto row = task_publish_row(item, c.uuids, c.starts);
        ASSERT_TRUE(row.has_value());
        EXPECT_EQ(row->meeting_uuid, c.uuid);
        EXPECT_EQ(row->timestamp, c.timestamp);
    }
}

TEST(MeetingPublishRow, NeedsAnIdAndTakesTheUuidFromTheMap) {
    Meeting meeting;
    meeting.id = 3;
    meeting.title = "Weekly";
    meeting.started_at = row_meeting_start;
    // Must not reach the row: id 3 finds uuid-3 in the map, and a map holding just 4 gives no uuid
    // although the record carries one.
    meeting.uuid = "stored-but-not-read";
    EXPECT_EQ(meeting_publish_row(meeting, {{3, "uuid-3"}}),
              (MeetingPublishRow{"Weekly", "uuid-3", 3, row_meeting_start}));
    EXPECT_EQ(meeting_publish_row(meeting, {{4, "uuid-4"}}),
              (MeetingPublishRow{"Weekly", std::nullopt, 3, row_meeting_start}));
    meeting.id.reset();
    EXPECT_FALSE(meeting_publish_row(meeting, {{3, "uuid-3"}}).has_value());
}

}  // namespace
}  // namespace norv
