// Meetings stored for a test in the states the processing code meets.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "norv-core/records.h"
#include "norv-storage/repo_actions.h"
#include "norv-storage/repo_meetings.h"
#include "norv-storage/repo_read.h"
#include "norv-storage/repo_transcripts.h"

namespace norv::test {

// Each field has a default, so a test names just the ones it cares about with designated
// initializers, as in {.uuid = ...}, or passes {} for a plain ready meeting. Designated
// initializers must follow the declaration order, so moving a field can stop callers from
// compiling.
struct MeetingRow {
    std::string title = "Meeting";
    MeetingKind kind = MeetingKind::Meeting;
    MeetingStatus status = MeetingStatus::Ready;
    std::optional<ProcessingStage> stage{};
    std::optional<std::string> error{};
    std::optional<std::string> engine{};
    std::optional<std::string> recording_path{};
    std::optional<std::string> language{};
    std::optional<std::string> app_source{};
    std::optional<std::string> uuid{};
    std::int64_t offset_ms = 0;
    std::int64_t started_seconds = 1'700'000'000;
    bool with_segment = false;
    bool with_summary = false;
};

inline std::int64_t store_meeting(const Database& db, const MeetingRow& row) {
    Meeting meeting;
    meeting.title = row.title;
    meeting.kind = row.kind;
    meeting.status = row.status;
    meeting.started_at = {row.started_seconds, 0};
    meeting.created_at = meeting.started_at;
    meeting.recording_path = row.recording_path;
    meeting.language = row.language;
    meeting.app_source = row.app_source;
    meeting.uuid = row.uuid;
    meeting.inter_track_offset_ms = row.offset_ms;
    auto id = create_meeting(db, meeting);
    // The streamed message is evaluated only when the check fails, so error() is not called on a
    // result that holds an id.
    EXPECT_TRUE(id) << id.error().message();
    EXPECT_TRUE(set_meeting_status(db, *id, row.status));
    EXPECT_TRUE(set_processing_state(db, *id, row.stage, row.engine, row.error));
    if (row.with_segment) {
        TranscriptSegment segment;
        segment.speaker_label = "others";
        segment.end_ms = 1000;
        segment.text = "hello";
        // The span views the one local segment without copying it.
        EXPECT_TRUE(replace_transcript(db, *id, std::span(&segment, 1)));
    }
    if (row.with_summary) {
        Summary summary;
        summary.template_id = "default";
        summary.markdown = "# Summary";
        summary.model = "test";
        EXPECT_TRUE(save_summary(db, *id, summary, {}));
    }
    return *id;
}

// The result has two levels, an outer one for the fetch and an inner optional for the row, and
// both must hold before the double dereference. On failure the test is marked failed and gets a
// default Meeting, because a fatal ASSERT cannot be used in a function that returns a value.
inline Meeting stored_meeting(const Database& db, std::int64_t id) {
    auto meeting = fetch_meeting(db, id);
    EXPECT_TRUE(meeting && *meeting);
    return meeting && *meeting ? **meeting : Meeting{};
}

}  // namespace norv::test
