// Arguments of the commands on context added to a meeting: files, text, clipboard and screenshots.
#include "command_families.h"

namespace norv::command_families {

namespace {

constexpr ArgumentRow rows[] = {
    {"add_finished_meeting_context_files", "meetingId", ArgType::integer},
    {"add_finished_meeting_context_files", "dropId", ArgType::text, optional},
    {"add_finished_meeting_context_from_clipboard", "meetingId", ArgType::integer},
    {"add_finished_meeting_context_text", "meetingId", ArgType::integer},
    {"add_finished_meeting_context_text", "text", ArgType::text},
    {"add_meeting_context_files", "dropId", ArgType::text},
    {"add_meeting_context_text", "text", ArgType::text},
    {"finish_screenshot_edit", "pngBase64", ArgType::text, optional},
    {"save_screenshot_annotation", "meetingId", ArgType::integer},
    {"save_screenshot_annotation", "screenshotId", ArgType::integer},
    {"save_screenshot_annotation", "pngBase64", ArgType::text},
};

constexpr std::string_view without_arguments[] = {
    "add_meeting_context_from_clipboard",
    "cancel_screenshot_edit",
    "capture_screenshot",
    "screenshot_edit_image",
};

}  // namespace

Family context() {
    return {rows, without_arguments};
}

}  // namespace norv::command_families
