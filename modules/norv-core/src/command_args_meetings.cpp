// Arguments of the commands on the meeting records: titles, languages, projects, summaries and deletion.
#include "command_families.h"

namespace norv::command_families {

namespace {

constexpr ArgumentRow rows[] = {
    {"apply_meeting_participants", "meetingId", ArgType::integer},
    {"apply_meeting_participants", "personIds", ArgType::integer_list},
    {"apply_meeting_participants", "newNames", ArgType::text_list},
    {"assign_meetings", "meetingIds", ArgType::integer_list},
    {"assign_meetings", "engagementId", ArgType::text, optional},
    {"auto_title", "meetingId", ArgType::integer},
    {"create_project_and_assign", "meetingId", ArgType::integer},
    {"create_project_and_assign", "name", ArgType::text},
    {"create_project_and_assign", "firmId", ArgType::text, optional},
    {"create_project_and_assign", "firmName", ArgType::text, optional},
    {"create_project_and_assign", "hourlyRate", ArgType::number, optional},
    {"delete_meeting", "meetingId", ArgType::integer},
    {"delete_meetings", "meetingIds", ArgType::integer_list},
    {"follow_up_draft", "meetingId", ArgType::integer},
    {"get_meeting_detail", "meetingId", ArgType::integer},
    {"meeting_markdown", "meetingId", ArgType::integer},
    {"regenerate_summary", "meetingId", ArgType::integer},
    {"regenerate_summary", "templateId", ArgType::text},
    {"regenerate_summary", "outputLanguage", ArgType::text, optional},
    {"rename_meeting", "meetingId", ArgType::integer},
    {"rename_meeting", "title", ArgType::text},
    {"retry_processing", "meetingId", ArgType::integer},
    {"set_meeting_language", "meetingId", ArgType::integer},
    {"set_meeting_language", "language", ArgType::text, optional},
    {"set_meeting_project", "meetingId", ArgType::integer},
    {"set_meeting_project", "engagementId", ArgType::text, optional},
    {"update_summary_markdown", "meetingId", ArgType::integer},
    {"update_summary_markdown", "markdown", ArgType::text},
};

constexpr std::string_view without_arguments[] = {
    "backfill_recaps",
    "list_projects",
};

}  // namespace

Family meetings() {
    return {rows, without_arguments};
}

}  // namespace norv::command_families
