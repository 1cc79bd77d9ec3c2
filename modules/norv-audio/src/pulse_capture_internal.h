// The sound server's record streams, and the decisions they make apart from
// the server: which device to open, how buffers are stamped, when the
// default output is checked.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "norv-audio/capture.h"
#include "norv-audio/error.h"
#include "norv-audio/pulse.h"

struct pa_stream;

namespace norv {

// What to ask the server for: a record stream on `device` (empty: the
// server's default source) at the device's own rate and channel count.
struct CaptureTarget {
    std::string device;
    std::uint32_t rate = 0;
    std::uint8_t channels = 0;
    std::string description;

    friend bool operator==(const CaptureTarget&, const CaptureTarget&) = default;
};

// The monitor of `sink_name` ("<sink>.monitor" when the sink names none).
CaptureTarget system_capture_target(const std::string& sink_name, const SinkSummary& sink);

// The microphone for `preferred` (by name, then by description, among the
// sources that are not monitors), else the default choice. Logs a warning
// when `preferred` matches nothing. Fails with "no input device found"
// (MicrophoneUnavailable).
AudioResult<CaptureTarget> mic_capture_target(const ServerSummary& summary,
                                              const std::vector<SourceEntry>& sources,
                                              const std::optional<std::string>& preferred);

// The stream latency the first buffer's stamp allows for: none (the query
// failed) and the library's "unknown" (all bits set) count as 0, anything
// above 2 s as 2 s.
double capture_latency_seconds(std::optional<std::uint64_t> latency_microseconds);

// Where the buffers of one stream lie on the capture clock. The first buffer
// sets the anchor: it ended `latency` before the clock read at that moment.
// Later buffers follow from the frames read before them; one that would end
// after the clock's present moves the anchor back by the excess, so the
// anchor only ever moves earlier. `now` gives capture clock seconds.
class CaptureTimeline {
public:
    // The start of a buffer of `frames` frames that follows `frames_before`
    // frames of this stream.
    double stamp(std::uint64_t frames_before, std::size_t frames, std::uint32_t rate, double latency,
                 const std::function<double()>& now);
    std::optional<double> anchor() const { return anchor_; }

private:
    std::optional<double> anchor_;
};

// The default output a system-audio stream was opened for.
struct OutputWatch {
    std::string sink;
    std::optional<std::string> server;
    std::chrono::steady_clock::time_point last_check;
};

// The default output as the server reports it now.
using DefaultOutputQuery =
    std::function<AudioResult<ServerSummary>(const std::optional<std::string>& server)>;

// At most once per 2 s: asks `query` for the default output and answers
// "default output changed to {}" when it is no longer `watch.sink`. A failed
// query answers none.
ReopenReason output_watch_check(OutputWatch& watch, std::chrono::steady_clock::time_point now,
                                const DefaultOutputQuery& query);

// The server's summary over one query connection kept open and subscribed
// to the server's change events: it asks the server again only after a
// change was reported, and connects again only once the connection is lost.
// Its address is in the connection's callback: it does not move.
class ServerSummaryEvents {
public:
    explicit ServerSummaryEvents(std::optional<std::string> server) : server_(std::move(server)) {}
    ServerSummaryEvents(const ServerSummaryEvents&) = delete;
    ServerSummaryEvents& operator=(const ServerSummaryEvents&) = delete;

    // Connects and subscribes (again, when the connection was lost); the
    // connection stays valid until the next call of summary().
    AudioResult<PulseConnection*> connection();
    // What the server reported last, taken as the answer until the next
    // change event.
    void remember(ServerSummary summary) { last_ = std::move(summary); }
    // A DefaultOutputQuery for this server.
    AudioResult<ServerSummary> summary();

private:
    std::optional<std::string> server_;
    std::optional<PulseConnection> connection_;
    std::optional<ServerSummary> last_;
    bool changed_ = false;
};

// A record stream of libpulse's asynchronous API on a connection and main
// loop of its own, which the reading thread runs itself while it waits for
// a fragment: no thread of the library's between the server and the read.
// Each read hands out one 20 ms fragment of 32-bit floats.
class PulseCapture final : public CaptureStream {
public:
    // Takes over `stream`, a record stream on `connection`.
    PulseCapture(PulseConnection connection, pa_stream* stream, std::uint32_t rate, std::size_t channels,
                 std::string description);
    ~PulseCapture() override;
    PulseCapture(const PulseCapture&) = delete;
    PulseCapture& operator=(const PulseCapture&) = delete;

    AudioResult<ReopenReason> read(const CaptureCallback& callback) override;
    std::string description() const override { return description_; }
    void end_waits_on(std::shared_ptr<const std::atomic<bool>> stop) override { stop_ = std::move(stop); }

    std::uint32_t rate() const { return rate_; }
    std::size_t channels() const { return channels_; }
    std::size_t fragment_bytes() const { return raw_.size(); }
    // Makes every read check the default output (system audio only), asking
    // `events` for it.
    void watch_output(OutputWatch watch, std::unique_ptr<ServerSummaryEvents> events);

private:
    // Copies one fragment into raw_, waiting for the server as long as it
    // takes; a fragment the server sent in one piece may be handed out over
    // several reads. False when the stop flag was seen set while it waited
    // (what it had copied is dropped).
    AudioResult<bool> fill_fragment();
    bool stop_asked() const;
    // The stream's latency as the server reports it now; none when it does
    // not answer.
    std::optional<std::uint64_t> latency_microseconds();
    bool alive() const;
    std::unexpected<AudioError> read_failure() const;

    CaptureTimeline timeline_;
    std::vector<std::uint8_t> raw_;
    std::vector<float> samples_;
    std::string description_;
    std::optional<OutputWatch> watch_;
    std::unique_ptr<ServerSummaryEvents> events_;
    DefaultOutputQuery query_;
    std::shared_ptr<const std::atomic<bool>> stop_;
    PulseConnection connection_;
    pa_stream* stream_;
    // What the server lent of its current fragment, and how much of it was
    // read.
    const std::uint8_t* peeked_ = nullptr;
    std::size_t peeked_size_ = 0;
    std::size_t peeked_at_ = 0;
    std::size_t channels_;
    std::uint64_t frames_read_ = 0;
    std::uint32_t rate_;
};

// A record stream on `device` (none or "": the server's default source),
// with `channels` taken as 1 to 8 and `rate` as 8000 to 192000 Hz. Fails
// with the Backend kind, the library's error text as its detail.
AudioResult<std::unique_ptr<PulseCapture>> pulse_record_open(const std::optional<std::string>& server,
                                                             const std::optional<std::string>& device,
                                                             const std::string& stream_name,
                                                             std::uint32_t rate, std::uint8_t channels,
                                                             std::string description);

}  // namespace norv
