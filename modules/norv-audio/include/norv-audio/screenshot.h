// The screenshot file of a recording: the folder that is to hold it, then the
// capture of the screen into it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "brund-support/env.h"
#include "norv-audio/error.h"

namespace norv {

// Captures the screen into the PNG file `png_path`; creates no folder, so the
// file's folder must exist. May block for as long as the desktop takes to
// answer.
using ScreenshotTaker = std::function<AudioResult<void>(const std::filesystem::path& png_path)>;

// Captures the screen into a PNG file at `png_path`, which is written whole
// or not at all, readable by the user alone. Under Wayland (WAYLAND_DISPLAY
// set, or XDG_SESSION_TYPE exactly "wayland") the desktop portal takes it;
// else with DISPLAY set the X server's primary monitor (the first monitor
// when none is primary, the whole screen without RANDR monitors) is read.
// Fails with AudioError::screenshot: "no graphical session found" without a
// session, "X11: {}" for the X server's failures, else as the portal or the
// writer failed. Blocks, on the portal for up to two minutes.
AudioResult<void> take_screenshot(const brund::Env& env, const std::filesystem::path& png_path);

// Encodes `rgb` (width x height pixels, rows from the top, 3 bytes each:
// red, green, blue) as an 8-bit RGB PNG at deflate level 9 into
// "<stem>.png.tmp" beside `target`, then renames it over `target`. A failure
// before the rename removes the temporary file and is the screenshot error
// with the system's or the encoder's text; a failed rename is the Io error
// and leaves the temporary file.
AudioResult<void> png_write_atomic(const std::filesystem::path& target, std::uint32_t width,
                                   std::uint32_t height, std::span<const std::uint8_t> rgb);

inline constexpr std::chrono::milliseconds screenshot_portal_time_limit = std::chrono::seconds(120);

// Asks the desktop portal for a screenshot on a thread of its own, waits for
// its answer at most `limit` ("the screenshot portal did not answer" after
// it; the thread runs on to its own end), and moves the portal's file to
// `target` (a copy when it lies on another file system).
AudioResult<void> capture_via_portal(const brund::Env& env, const std::filesystem::path& target,
                                     std::chrono::milliseconds limit = screenshot_portal_time_limit);

// One Screenshot request to org.freedesktop.portal.Screenshot over a session
// bus connection of its own (DBUS_SESSION_BUS_ADDRESS of `env`): the file
// URI that the portal reports. Waits as long as the portal takes.
AudioResult<std::string> portal_screenshot(const brund::Env& env);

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
