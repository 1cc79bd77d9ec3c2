// What the meeting detector asks the computer on each poll: which programs
// record from an input device (the sound server's recording streams) and
// whether a known web browser holds a camera open (/proc). Neither probe
// logs or fails: every failure looks like nothing recording and no camera.
// Each probe is used by one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norv {

struct RecordingStream {
    // Identity candidates of the recording program, most specific first:
    // its executable path, then the stream's binary, portal app id,
    // application id, icon name and application name, as reported.
    std::vector<std::string> names;
    std::optional<std::uint32_t> pid;

    friend bool operator==(const RecordingStream&, const RecordingStream&) = default;
};

class StreamSource {
public:
    virtual ~StreamSource() = default;
    // The recording streams open now, in the server's order; empty on any failure.
    virtual std::vector<RecordingStream> recording_streams() = 0;
};

class CameraSource {
public:
    virtual ~CameraSource() = default;
    // Whether a known browser holds a video capture device open; false on any failure.
    virtual bool camera_in_use() = 0;
};

// The sound server's recording streams (source outputs), without those
// that record the monitor of an output device and without this program's
// own. Keeps one connection while it stays ready; each wait for the server
// (connect, two queries) gives up after 2 s. The main loop is driven only
// inside recording_streams, on the caller's thread; no server is started.
class PulseStreamSource final : public StreamSource {
public:
    // `server` absent: the default server.
    explicit PulseStreamSource(std::uint32_t own_pid, std::optional<std::string> server = std::nullopt);
    ~PulseStreamSource() override;
    PulseStreamSource(const PulseStreamSource&) = delete;
    PulseStreamSource& operator=(const PulseStreamSource&) = delete;

    std::vector<RecordingStream> recording_streams() override;

    struct Connection;

private:
    std::unique_ptr<Connection> connection_;
    std::optional<std::string> server_;
    std::uint32_t own_pid_;
};

struct ProcCameraOptions {
    // Where the process folders are; tests lay out a tree of their own.
    std::filesystem::path proc_root = "/proc";
    // The process that is never examined (this program).
    std::uint32_t own_pid = 0;
    // The monotonic clock; empty: std::chrono::steady_clock.
    std::function<std::chrono::steady_clock::time_point()> clock = {};
};

// A scan of the process folders for a known browser with a descriptor on a
// "/dev/video…" device, reused for 1500 ms after it ends.
class ProcCameraSource final : public CameraSource {
public:
    // /proc, this process excluded, the steady clock.
    ProcCameraSource();
    explicit ProcCameraSource(ProcCameraOptions options);

    bool camera_in_use() override;

private:
    std::chrono::steady_clock::time_point now() const;
    bool scan() const;

    ProcCameraOptions options_;
    std::optional<std::chrono::steady_clock::time_point> last_scan_;
    bool last_result_ = false;
};

// The whole path of the process's executable (the target of
// "<proc_root>/<pid>/exe", invalid UTF-8 replaced), or nothing when the
// link cannot be read.
std::optional<std::string> process_exe_path(std::uint32_t pid);
std::optional<std::string> process_exe_path(const std::filesystem::path& proc_root, std::uint32_t pid);

// An unsigned 32-bit decimal number: an optional '+', then digits only.
std::optional<std::uint32_t> parse_process_id(std::string_view text);

}  // namespace norv
