// Arguments of the commands on the meeting records: titles, languages, projects, summaries and deletion.
#include "command_families.h"

namespace norv::command_families {

// Lays out the meeting commands with one row per argument, the rows of a command adjacent and in
// decoding order. A trailing optional marks an argument that may be left out; without it the row's
// flag stays at its default of false.
Family meetings() {
    // create_project_and_assign shows the pattern: meetingId and name are required, while firmId,
    // firmName and hourlyRate are flagged optional. assign_meetings and delete_meetings take
    // meetingIds as an IntegerList, where a single meetingId is an Integer.
    static constexpr ArgumentRow rows[] = {
        {"apply_meeting_participants", "meetingId", ArgType::Integer},
        {"apply_meeting_participants", "personIds", ArgType::IntegerList},
        {"apply_meeting_participants", "newNames", ArgType::TextList},
        {"assign_meetings", "meetingIds", ArgType::IntegerList},
        {"assign_meetings", "engagementId", ArgType::Text, optional},
        {"auto_title", "meetingId", ArgType::Integer},
        {"create_project_and_assign", "meetingId", ArgType::Integer},
        {"create_project_and_assign", "name", ArgType::Text},
        {"create_project_and_assign", "firmId", ArgType::Text, optional},
        {"create_project_and_assign", "firmName", ArgType::Text, optional},
        {"create_project_and_assign", "hourlyRate", ArgType::Number, optional},
        {"delete_meeting", "meetingId", ArgType::Integer},
        {"delete_meetings", "meetingIds", ArgType::IntegerList},
        {"follow_up_draft", "meetingId", ArgType::Integer},
        {"get_meeting_detail", "meetingId", ArgType::Integer},
        {"meeting_markdown", "meetingId", ArgType::Integer},
        {"regenerate_summary", "meetingId", ArgType::Integer},
        {"regenerate_summary", "templateId", ArgType::Text},
        {"regenerate_summary", "outputLanguage", ArgType::Text, optional},
        {"rename_meeting", "meetingId", ArgType::Integer},
        {"rename_meeting", "title", ArgType::Text},
        {"retry_processing", "meetingId", ArgType::Integer},
        {"set_meeting_language", "meetingId", ArgType::Integer},
        {"set_meeting_language", "language", ArgType::Text, optional},
        {"set_meeting_project", "meetingId", ArgType::Integer},
        {"set_meeting_project", "engagementId", ArgType::Text, optional},
        {"update_summary_markdown", "meetingId", ArgType::Integer},
        {"update_summary_markdown", "markdown", ArgType::Text},
    };

    static constexpr std::string_view without_arguments[] = {
        "backfill_recaps",
        "list_projects",
    };

    // Family holds spans, not copies, so both arrays must be static; as plain locals they would be
    // gone once this call returns.
    return {rows, without_arguments};
}

}  // namespace norv::command_families
