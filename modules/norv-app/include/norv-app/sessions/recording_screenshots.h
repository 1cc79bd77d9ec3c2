// Screenshots during a meeting recording (written into the recording folder
// under their offset, the recorder overlay hidden for the moment of the
// capture) and the program's side of the screenshot editor.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "brund-support/time.h"
#include "norv-audio/error.h"
#include "norv-audio/screenshot.h"

namespace norv {

class AppState;

// The image the editor shows and the file that saving it creates.
struct PendingScreenshotEdit {
    std::string png;
    std::filesystem::path target;
};

inline constexpr std::chrono::milliseconds overlay_hide_delay{250};

// Takes a screenshot into `png_path` with `take`: the folder is made private
// (0700), the image goes to a temporary file beside it and is moved into
// place without replacing a file already there.
AudioResult<void> capture_screenshot_file(const ScreenshotTaker& take, const std::filesystem::path& png_path);

// The capture command: nothing without a running recording or while a
// capture is on its way; otherwise the capture runs on the blocking pool.
void capture_recording_screenshot(const std::shared_ptr<AppState>& state);

// The capture itself (blocking): hides the overlay, waits for it to go,
// writes the file, shows the overlay again while the recording runs, then
// the notice or the error.
void save_recording_screenshot(const std::shared_ptr<AppState>& state, const std::filesystem::path& folder,
                               brund::UtcTime start);

std::optional<std::string> screenshot_editor_image(AppState& state);

// Saves the pending image, or `edited` when given (which must be a PNG), as
// its new target file; never overwrites. The saved path, or the message.
std::expected<std::filesystem::path, std::string> save_screenshot_edit(AppState& state,
                                                                       std::optional<std::string> edited);

void close_screenshot_editor(AppState& state);

// When the editor window closes: closes a pending edit. Without a state,
// nothing.
void editor_window_closed(const std::shared_ptr<AppState>& state);

}  // namespace norv
