// Arguments of the commands on recording, quick notes, detection prompts,
// imported audio and the audio kept on disk.
#include "command_families.h"

namespace norv::command_families {

// Most commands of this family take no argument and appear only in the list of names. The rows
// cover two commands: import_audio_file, which also works without its dropId, and
// preview_retention, which needs all of its limits.
Family recordings() {
    // The size limit is a Number and so may have a fraction, while both day limits are Integers.
    static constexpr ArgumentRow rows[] = {
        {"import_audio_file", "dropId", ArgType::Text, optional},
        {"preview_retention", "audioRetentionDays", ArgType::Integer},
        {"preview_retention", "audioMaxGigabytes", ArgType::Number},
        {"preview_retention", "dictationRetentionDays", ArgType::Integer},
    };

    static constexpr std::string_view without_arguments[] = {
        "accept_detection_prompt",
        "cleanup_old_recordings",
        "delete_all_audio",
        "ignore_detection_prompt",
        "list_audio_inputs",
        "never_for_detected_app",
        "preview_delete_all_audio",
        "retry_quick_note_shortcut",
        "run_recording_self_test",
        "start_recording",
        "stop_quick_note",
        "stop_recording",
        "storage_usage",
        "toggle_quick_note",
        "toggle_recap",
        "toggle_recording",
    };

    return {rows, without_arguments};
}

}  // namespace norv::command_families
