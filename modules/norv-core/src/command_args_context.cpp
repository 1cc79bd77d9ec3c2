// Arguments of the commands on context added to a meeting: files, text, clipboard and screenshots.
#include "command_families.h"

namespace norv::command_families {

// A command with only optional arguments, such as finish_screenshot_edit, still needs its row
// here, or its key would never be decoded.
Family context() {
    static constexpr ArgumentRow rows[] = {
        {"add_finished_meeting_context_files", "meetingId", ArgType::Integer},
        {"add_finished_meeting_context_files", "dropId", ArgType::Text, optional},
        {"add_finished_meeting_context_from_clipboard", "meetingId", ArgType::Integer},
        {"add_finished_meeting_context_text", "meetingId", ArgType::Integer},
        {"add_finished_meeting_context_text", "text", ArgType::Text},
        {"add_meeting_context_files", "dropId", ArgType::Text},
        {"add_meeting_context_text", "text", ArgType::Text},
        {"finish_screenshot_edit", "pngBase64", ArgType::Text, optional},
        {"save_screenshot_annotation", "meetingId", ArgType::Integer},
        {"save_screenshot_annotation", "screenshotId", ArgType::Integer},
        {"save_screenshot_annotation", "pngBase64", ArgType::Text},
    };

    // A name belongs either here or in the rows above. In both, it would get two table entries,
    // one of them without arguments.
    static constexpr std::string_view without_arguments[] = {
        "add_meeting_context_from_clipboard",
        "cancel_screenshot_edit",
        "capture_screenshot",
        "screenshot_edit_image",
    };

    // Both arrays are static, so they outlive this call and can still be read through the result.
    return {rows, without_arguments};
}

}  // namespace norv::command_families
