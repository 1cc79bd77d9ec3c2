// Arguments of the commands on exports and imports of meetings.
#include "command_families.h"

namespace norv::command_families {

// One row stands for one argument, so export_meeting_pdf has two adjacent rows, meetingId and then
// withTranscript. import_meeting_package is given a text dropId instead of a meeting, and the
// returned spans point at tables with static storage.
Family exports() {
    static constexpr ArgumentRow rows[] = {
        {"default_export_file_name", "meetingId", ArgType::Integer},
        {"export_meeting_markdown", "meetingId", ArgType::Integer},
        {"export_meeting_package", "meetingId", ArgType::Integer},
        {"export_meeting_pdf", "meetingId", ArgType::Integer},
        {"export_meeting_pdf", "withTranscript", ArgType::Boolean},
        {"import_meeting_package", "dropId", ArgType::Text},
    };

    static constexpr std::string_view without_arguments[] = {
        "export_all_markdown",
    };

    return {rows, without_arguments};
}

}  // namespace norv::command_families
