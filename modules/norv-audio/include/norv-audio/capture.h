// Capture streams: what a capture thread reads audio from. A stream hands out
// one buffer of interleaved float samples per read, stamped on the capture
// clock that every stream of the process shares, so the tracks of one
// recording line up. The sound server's streams are opened by
// system_capture_open (the monitor of the default output) and
// mic_capture_open (a microphone); tests give the capture thread an opener
// of their own instead.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "norv-audio/error.h"
#include "norv-audio/pulse.h"

namespace norv {

// The capture clock: one monotonic instant for the whole process, fixed the
// first time anything asks (safe from any thread).
std::chrono::steady_clock::time_point capture_clock_origin();
// Seconds from the origin to `instant`; 0 for an instant before it.
double capture_clock_seconds(std::chrono::steady_clock::time_point instant);
// Seconds from the origin to now.
double capture_clock_now();

// One captured buffer, lent to the read callback for the duration of the
// call only: copy what must outlive it.
struct CaptureBuffer {
    // Seconds from the capture clock origin to the buffer's first frame;
    // the sound server's streams always set it.
    std::optional<double> start;
    std::span<const float> samples;  // frames × channels values, interleaved
    std::size_t channels = 1;        // 1 to 8
    std::uint32_t rate = 0;          // Hz
};

using CaptureCallback = std::function<void(const CaptureBuffer&)>;
// A read's answer besides its buffer: none to go on reading, or why this
// stream should be dropped and a new one opened.
using ReopenReason = std::optional<std::string>;

// An open stream, owned by one capture thread and used only there.
// Dropping it closes it.
class CaptureStream {
public:
    virtual ~CaptureStream() = default;

    // Blocks until one buffer has been captured and calls `callback` exactly
    // once with it, unless the read fails or the stop flag handed to
    // end_waits_on was seen set while it waited: then it returns none
    // without a buffer. A stream that failed or asked for a reopen is not
    // read again: the capture loop drops it.
    virtual AudioResult<ReopenReason> read(const CaptureCallback& callback) = 0;
    // Fixed when the stream was opened; for the log and the start reply.
    virtual std::string description() const = 0;
    // The recording's stop flag, for a stream whose read may wait on a
    // device that sends nothing: a user's stop must not wait on the device.
    // Streams that never wait long ignore it.
    virtual void end_waits_on(std::shared_ptr<const std::atomic<bool>> /*stop*/) {}
};

// Opens a new stream each time it is called, any number of times. It is
// moved to the capture thread and called only there.
using CaptureOpener = std::move_only_function<AudioResult<std::unique_ptr<CaptureStream>>()>;

// `server` in these functions is a libpulse server string; none or "" means
// the library's default server.

// The monitor of the default output at the output's own rate and channel
// count. The stream checks the default output every 2 s and asks for a
// reopen ("default output changed to {}") when it changed. Fails with the
// SystemAudioUnavailable kind.
AudioResult<std::unique_ptr<CaptureStream>> system_capture_open(const std::optional<std::string>& server);

// The microphone `preferred` names (a source name or description; none or
// "" for the default choice, which is also taken, with a warning in the
// log, when no source matches), at its own rate and channel count. Fails
// with the MicrophoneUnavailable kind.
AudioResult<std::unique_ptr<CaptureStream>> mic_capture_open(const std::optional<std::string>& server,
                                                             const std::optional<std::string>& preferred);

CaptureOpener system_capture_opener(std::optional<std::string> server);
CaptureOpener mic_capture_opener(std::optional<std::string> server, std::optional<std::string> preferred);

// The microphone a recording takes when the user chose none: the server's
// default source unless it is a monitor or Bluetooth, else a built-in
// (".pci", "platform-") before a USB (".usb", "usb-") before any other
// wired source, else the Bluetooth default, else the first source that is
// not a monitor. Null when every source is a monitor. The result points
// into `sources`.
const SourceEntry* pick_default_input(const ServerSummary& summary, const std::vector<SourceEntry>& sources);

}  // namespace norv
