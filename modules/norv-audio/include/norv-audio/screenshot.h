// The screenshot file of a recording: the folder that is to hold it, then the
// capture of the screen into it.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "brund-support/env.h"
#include "norv-audio/error.h"

namespace norv {

// Captures the screen into the PNG file `png_path`; creates no folder, so the
// file's folder must exist. May block for as long as the desktop takes to
// answer.
using ScreenshotTaker = std::function<AudioResult<void>(const std::filesystem::path& png_path)>;

// The screen capture of this build. It tells the session from the Env
// (WAYLAND_DISPLAY set or XDG_SESSION_TYPE "wayland", else DISPLAY set) and
// fails with AudioError::screenshot: "no graphical session found" without
// one, and "screen capture is not available in this build" with one, as no
// capture back end is built in yet.
AudioResult<void> take_screenshot(const brund::Env& env, const std::filesystem::path& png_path);

// Creates the folder part of `png_path` with every missing folder above it
// (0777 before the umask; one that exists, or appears meanwhile, is no
// error), then calls `take` with the same path and returns its result
// unchanged. A bare file name, or a path whose folder is the root, creates
// nothing. A folder that cannot be created is the Io error, and `take` is
// not called; folders created before it stay. Runs on the calling thread
// and returns when `take` has.
AudioResult<void> write_screenshot_file(std::string_view png_path, const ScreenshotTaker& take);

// The same with this build's take_screenshot.
AudioResult<void> write_screenshot_file(const brund::Env& env, std::string_view png_path);

}  // namespace norv
