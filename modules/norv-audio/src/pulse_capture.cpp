/*
 * Records from a PulseAudio server: the monitor of the default sink for system audio, or a source
 * for the microphone. The two open functions query the server, turn its answers into a
 * CaptureTarget and pass that to pulse_record_open, which starts a stream on a connection of its
 * own and waits until it is ready. PulseCapture::read then collects one fragment, stamps it on the
 * capture clock and hands it to the callback, running the main loop on the caller's thread. For
 * system audio it also checks the default output and returns a reason to reopen once that has
 * changed.
 */
#include <fmt/format.h>
#include <pulse/channelmap.h>
#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/mainloop.h>
#include <pulse/operation.h>
#include <pulse/stream.h>
#include <spdlog/spdlog.h>
#include <string.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "brund-support/try.h"
#include "norv-audio/capture.h"
#include "pulse_capture_internal.h"
#include "pulse_internal.h"

namespace norv {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto output_check_interval = std::chrono::seconds(2);
// In seconds. Caps the reported latency so that a wild figure cannot put the first buffer, and
// with it the whole timeline, far into the past.
constexpr double max_first_latency = 2.0;

// A stream the server accepted becomes ready within this; the first
// buffer's latency is asked for within the second.
constexpr auto stream_ready_limit = std::chrono::seconds(3);
constexpr auto first_latency_limit = std::chrono::milliseconds(500);
// How often a read that waits for the device looks at the stop flag.
constexpr auto stop_check_interval = std::chrono::milliseconds(50);

// An empty CaptureTarget::device arrives here as "" and becomes null, which makes libpulse open
// the server's default source. The pointer borrows from `text`, so the string must outlive its
// use.
const char* text_or_null(const std::optional<std::string>& text) {
    return text && !text->empty() ? text->c_str() : nullptr;
}

// 0 for a built-in device, 1 for a USB one, 2 for anything else.
int wiring_rank(const std::string& name) {
    // The built-in marks are tested first, so a name that carries both kinds ranks 0.
    // "alsa_input.pci-0000_00" gives 0, "alsa_input.usb-mic" gives 1.
    if (name.find(".pci") != std::string::npos || name.find("platform-") != std::string::npos) return 0;
    if (name.find(".usb") != std::string::npos || name.find("usb-") != std::string::npos) return 1;
    return 2;
}

// Clears what held recorded audio, also when the callback throws.
class ZeroOnExit {
public:
    // Keeps references only: both vectors must outlive the guard and must not be reallocated under
    // it, or the old block would stay uncleared.
    ZeroOnExit(std::vector<std::uint8_t>& raw, std::vector<float>& samples) : raw_(raw), samples_(samples) {}
    ~ZeroOnExit() {
        // A plain memset before memory goes out of use may be optimised away; explicit_bzero may
        // not.
        explicit_bzero(raw_.data(), raw_.size());
        explicit_bzero(samples_.data(), samples_.size() * sizeof(float));
    }
    ZeroOnExit(const ZeroOnExit&) = delete;
    ZeroOnExit& operator=(const ZeroOnExit&) = delete;

private:
    std::vector<std::uint8_t>& raw_;
    std::vector<float>& samples_;
};

}  // namespace

// Prefers the server's default unless it is a Bluetooth source, then the best-ranked other input,
// and only then Bluetooth. With a headset as default and a USB and a PCI microphone listed, the
// PCI one wins. The result points into `sources` and is null only when that holds nothing but
// monitors.
const SourceEntry* pick_default_input(const ServerSummary& summary, const std::vector<SourceEntry>& sources) {
    const SourceEntry* bluetooth_default = nullptr;
    if (summary.default_source) {
        auto named = std::ranges::find_if(sources, [&](const SourceEntry& source) {
            return !source.is_monitor && source.name == *summary.default_source;
        });
        if (named != sources.end()) {
            if (!named->is_bluetooth) return &*named;
            bluetooth_default = &*named;
        }
    }
    const SourceEntry* best = nullptr;
    int best_rank = 0;
    for (const auto& source : sources) {
        if (source.is_monitor || source.is_bluetooth) continue;
        const int rank = wiring_rank(source.name);
        // The strict comparison keeps the earlier source on a tie: ranks 1, 0, 0 pick the second
        // entry.
        if (!best || rank < best_rank) {
            best = &source;
            best_rank = rank;
        }
    }
    if (best) return best;
    if (bluetooth_default) return bluetooth_default;
    // Reached only when each source that is not a monitor is a Bluetooth one and none of them is
    // the server's default.
    auto first = std::ranges::find_if(sources, [](const SourceEntry& source) { return !source.is_monitor; });
    return first != sources.end() ? &*first : nullptr;
}

CaptureTarget system_capture_target(const std::string& sink_name, const SinkSummary& sink) {
    CaptureTarget target;
    target.device =
        sink.monitor_source && !sink.monitor_source->empty() ? *sink.monitor_source : sink_name + ".monitor";
    // Copied as the sink reports them. pulse_record_open brings both into its own range later, so
    // 10 channels here become 8 there.
    target.rate = sink.rate;
    target.channels = sink.channels;
    target.description = fmt::format("PulseAudio monitor {} ({} Hz, {} ch)", target.device, sink.rate,
                                     static_cast<unsigned>(sink.channels));
    return target;
}

AudioResult<CaptureTarget> mic_capture_target(const ServerSummary& summary,
                                              const std::vector<SourceEntry>& sources,
                                              const std::optional<std::string>& preferred) {
    const SourceEntry* chosen = nullptr;
    bool by_default = false;
    if (preferred && !preferred->empty()) {
        // Builds a predicate from a member pointer. `field` is captured by copy because the
        // predicate runs after this parameter is gone.
        auto is = [&](auto field) {
            return [&, field](const SourceEntry& source) {
                return !source.is_monitor && source.*field == *preferred;
            };
        };
        auto match = std::ranges::find_if(sources, is(&SourceEntry::name));
        // The names of all sources are tried before any description, so an exact name late in the
        // list beats a matching description earlier on.
        if (match == sources.end()) match = std::ranges::find_if(sources, is(&SourceEntry::description));
        if (match != sources.end()) {
            chosen = &*match;
        } else {
            spdlog::warn("preferred microphone {} not found — using the default input", *preferred);
        }
    }
    // Also taken when a preferred name matched nothing, so an unplugged microphone does not make
    // the call fail while another input exists.
    if (!chosen) {
        chosen = pick_default_input(summary, sources);
        if (!chosen) return std::unexpected(AudioError::microphone_unavailable("no input device found"));
        by_default = true;
    }
    CaptureTarget target;
    // The server's own default is opened as "the default source", so the
    // stream follows the server's idea of it.
    const bool server_default =
        by_default && summary.default_source && chosen->name == *summary.default_source;
    // A source the caller asked for by name stays pinned to that name, even when it is the
    // server's default at the moment. So does one that pick_default_input took in place of a
    // Bluetooth default.
    if (!server_default) target.device = chosen->name;
    target.rate = chosen->rate;
    target.channels = chosen->channels;
    target.description = fmt::format("PulseAudio microphone {} ({} Hz, {} ch)", chosen->name, chosen->rate,
                                     static_cast<unsigned>(chosen->channels));
    return target;
}

double capture_latency_seconds(std::optional<std::uint64_t> latency_microseconds) {
    // The "unknown" value must be caught before the division, or the cap would turn it into 2 s
    // instead of 0. Otherwise 35000 gives 0.035 and 5000000 gives 2.0.
    if (!latency_microseconds || *latency_microseconds == static_cast<std::uint64_t>(-1)) return 0.0;
    return std::min(static_cast<double>(*latency_microseconds) / 1'000'000.0, max_first_latency);
}

double CaptureTimeline::stamp(std::uint64_t frames_before, std::size_t frames, std::uint32_t rate,
                              double latency, const std::function<double()>& now) {
    const double rate_hz = static_cast<double>(rate);
    const double duration = static_cast<double>(frames) / rate_hz;
    // `latency` counts only here; once the anchor is set, the argument is ignored.
    if (!anchor_) anchor_ = now() - duration - latency;
    double start = *anchor_ + static_cast<double>(frames_before) / rate_hz;
    const double end = start + duration;
    const double present = now();
    // Moving the anchor along with this start keeps later buffers contiguous with this one, at the
    // price of a small overlap with the buffer before.
    if (end > present) {
        const double shift = end - present;
        *anchor_ -= shift;
        start -= shift;
    }
    return start;
}

ReopenReason output_watch_check(OutputWatch& watch, Clock::time_point now, const DefaultOutputQuery& query) {
    if (now - watch.last_check < output_check_interval) return std::nullopt;
    // Noted before the query, so a failing server is also asked only once per interval and not on
    // each 20 ms read.
    watch.last_check = now;
    auto summary = query(watch.server);
    // An unreachable server is no reason to stop a recording that still reads.
    if (!summary || !summary->default_sink || *summary->default_sink == watch.sink) return std::nullopt;
    return fmt::format("default output changed to {}", *summary->default_sink);
}

AudioResult<PulseConnection*> ServerSummaryEvents::connection() {
    // Has to come before summary() looks at `changed_`: change reports that are already waiting
    // are taken in here. A false answer drops the connection, and the block below makes a new one.
    if (connection_ && !pulse_dispatch_pending(*connection_)) connection_.reset();
    if (!connection_) {
        auto connected = BRUND_TRY(pulse_context_connect(server_));
        // The subscription is made on the local connection, which moves into the member only once
        // both steps succeeded. After a failure `connection_` stays empty and the next call tries
        // again.
        BRUND_TRY(pulse_subscribe_changes(connected, &changed_));
        connection_ = std::move(connected);
        // What happened while nobody listened is unknown.
        last_.reset();
    }
    return &*connection_;
}

AudioResult<ServerSummary> ServerSummaryEvents::summary() {
    PulseConnection* connection = BRUND_TRY(this->connection());
    // `last_` may come from an earlier query or from remember(). connection() clears it on a
    // reconnect, which forces a fresh query.
    if (last_ && !changed_) return *last_;
    // Reports that arrive while this query runs count for the next one.
    changed_ = false;
    auto answer = pulse_server_info(*connection);
    if (!answer) {
        // A query that timed out leaves its answer on the way: start afresh.
        connection_.reset();
        return answer;
    }
    last_ = *answer;
    return answer;
}

// At 48000 Hz and 2 channels, raw_ gets 960 * 2 * 4 = 7680 bytes and samples_ 1920 floats. raw_ is
// declared before samples_, so its size is known when samples_ is built; keep that order.
// `channels` must not be zero, because read() divides by it.
PulseCapture::PulseCapture(PulseConnection connection, pa_stream* stream, std::uint32_t rate,
                           std::size_t channels, std::string description)
    : raw_(static_cast<std::size_t>(rate / 50) * channels * sizeof(float), 0),
      samples_(raw_.size() / sizeof(float), 0.0f),
      description_(std::move(description)),
      connection_(std::move(connection)),
      stream_(stream),
      channels_(channels),
      rate_(rate) {}

void PulseCapture::watch_output(OutputWatch watch, std::unique_ptr<ServerSummaryEvents> events) {
    watch_ = std::move(watch);
    events_ = std::move(events);
    // The query holds a bare pointer to what events_ owns, so the two must be replaced together.
    // It ignores its server argument, as the events object carries its own.
    query_ = [events = events_.get()](const std::optional<std::string>&) { return events->summary(); };
}

PulseCapture::~PulseCapture() {
    explicit_bzero(raw_.data(), raw_.capacity());
    explicit_bzero(samples_.data(), samples_.capacity() * sizeof(float));
    // The stream goes before the connection it lives on.
    pa_stream_disconnect(stream_);
    // Releases the reference taken over in the constructor. This also runs for a stream that never
    // became ready, since pulse_record_open hands it over before connecting it.
    pa_stream_unref(stream_);
}

bool PulseCapture::alive() const {
    // Both states matter: a main loop turn can succeed and still be the one that brought the news
    // of a lost connection or a failed stream.
    return pa_context_get_state(connection_.context()) == PA_CONTEXT_READY &&
           pa_stream_get_state(stream_) == PA_STREAM_READY;
}

std::unexpected<AudioError> PulseCapture::read_failure() const {
    // The context keeps only its latest error, so this is called right after the failing step,
    // before anything else uses the context.
    return std::unexpected(AudioError::backend(
        fmt::format("read failed: {}", pa_strerror(pa_context_errno(connection_.context())))));
}

bool PulseCapture::stop_asked() const {
    // Without a flag there is never a stop. The acquire load makes visible what the stopping
    // thread wrote before a release store to the flag.
    return stop_ && stop_->load(std::memory_order_acquire);
}

// Server fragments need not match the size of a read. With 7680 bytes wanted and 10000 sent, the
// first call copies 7680 and keeps the fragment; the next takes the remaining 2320 and peeks for
// 5360 more.
AudioResult<bool> PulseCapture::fill_fragment() {
    const std::size_t wanted = raw_.size();
    std::size_t filled = 0;
    while (filled < wanted) {
        // A set `peeked_` means a fragment is still on loan and partly unread. Peeking again
        // before the drop would return the same fragment from its beginning.
        if (!peeked_) {
            const void* data = nullptr;
            std::size_t size = 0;
            if (pa_stream_peek(stream_, &data, &size) < 0) return read_failure();
            // The size is tested before the pointer: no data at all gives size 0, while a hole
            // gives a null pointer with a size above 0.
            if (size == 0) {
                // Nothing has arrived: wait in poll for the server. A source
                // that sends nothing (a hung device, a muted pipe) must not
                // hold up a stop, so the wait looks at the stop flag between
                // short polls.
                if (stop_asked()) return false;
                // With a stop flag each wait ends after 50 ms at the latest, so the loop comes
                // round to the flag. Without one it may block until the server sends something.
                const bool iterated =
                    stop_ ? pulse_iterate_once(connection_.mainloop(), Clock::now() + stop_check_interval)
                          : pa_mainloop_iterate(connection_.mainloop(), 1, nullptr) >= 0;
                if (!iterated || !alive()) return read_failure();
                continue;
            }
            if (!data) {
                // A hole in the stream is skipped, not filled.
                if (pa_stream_drop(stream_) < 0) return read_failure();
                continue;
            }
            peeked_ = static_cast<const std::uint8_t*>(data);
            peeked_size_ = size;
            peeked_at_ = 0;
        }
        const std::size_t count = std::min(wanted - filled, peeked_size_ - peeked_at_);
        std::memcpy(raw_.data() + filled, peeked_ + peeked_at_, count);
        filled += count;
        peeked_at_ += count;
        if (peeked_at_ == peeked_size_) {
            // Cleared before the drop, because the drop ends the loan of this memory; even a
            // failed drop then leaves no pointer behind.
            peeked_ = nullptr;
            if (pa_stream_drop(stream_) < 0) return read_failure();
        }
    }
    return true;
}

std::optional<std::uint64_t> PulseCapture::latency_microseconds() {
    // The stream keeps no timing of its own: ask once, for the first buffer.
    pa_operation* operation = pa_stream_update_timing_info(stream_, nullptr, nullptr);
    if (!operation) return std::nullopt;
    const auto deadline = Clock::now() + first_latency_limit;
    // Ends when the reply is in, when 500 ms have passed or when the main loop fails. Audio that
    // arrives meanwhile stays queued in the stream for the next peek.
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING && Clock::now() < deadline) {
        if (!pulse_iterate_once(connection_.mainloop(), deadline)) break;
    }
    if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_operation_cancel(operation);
    pa_operation_unref(operation);
    pa_usec_t latency = 0;
    int negative = 0;
    // Fails when no timing information ever arrived, for instance after the cancel above; the
    // caller then counts the latency as 0.
    if (pa_stream_get_latency(stream_, &latency, &negative) < 0) return std::nullopt;
    // `latency` holds only the magnitude, so the sign has to be handled before the figure is used.
    if (negative) return 0;
    // What this stream still holds of a fragment it began to hand out is
    // counted in the server's figure, but already read.
    const pa_usec_t already_read =
        peeked_ ? pa_bytes_to_usec(peeked_at_, pa_stream_get_sample_spec(stream_)) : 0;
    // Compared first because the values are unsigned and would wrap. At 48000 Hz stereo, 7680
    // bytes already read are 20000 µs, so a reported 30000 leaves 10000.
    return latency > already_read ? latency - already_read : 0;
}

// On a stop or a failure the callback is not run. A stop returns an empty reason, the same as an
// ordinary read, so the caller has to look at its own flag.
AudioResult<ReopenReason> PulseCapture::read(const CaptureCallback& callback) {
    if (auto filled = fill_fragment(); !filled || !*filled) {
        // The guard below does not exist yet, so a partly filled fragment is wiped by hand.
        explicit_bzero(raw_.data(), raw_.size());
        if (!filled) return std::unexpected(std::move(filled).error());
        return ReopenReason{};
    }
    {
        // The block ends before the output check, so the audio is wiped before a query that may
        // have to wait for the server.
        ZeroOnExit zero(raw_, samples_);
        const std::size_t count = std::min(samples_.size(), raw_.size() / sizeof(float));
        std::memcpy(samples_.data(), raw_.data(), count * sizeof(float));
        // The stream is opened as little-endian floats, so a big-endian host swaps the bytes of
        // each sample.
        if constexpr (std::endian::native == std::endian::big) {
            for (auto& sample : samples_)
                sample = std::bit_cast<float>(std::byteswap(std::bit_cast<std::uint32_t>(sample)));
        }
        const std::size_t frames = samples_.size() / channels_;
        double latency = 0.0;
        // Only the first buffer pays for this query, which may run the main loop for up to half a
        // second.
        if (!timeline_.anchor()) latency = capture_latency_seconds(latency_microseconds());
        const double start = timeline_.stamp(frames_read_, frames, rate_, latency, capture_clock_now);
        callback(CaptureBuffer{start, samples_, channels_, rate_});
        // Added after stamping, since stamp() wants the frames before this buffer: 0 on the first
        // read, 960 on the second at 48000 Hz.
        frames_read_ += frames;
    }
    // Checked after delivery, so the buffer in hand reaches the callback even when the output has
    // changed.
    if (watch_) return output_watch_check(*watch_, Clock::now(), query_);
    return ReopenReason{};
}

AudioResult<std::unique_ptr<PulseCapture>> pulse_record_open(const std::optional<std::string>& server,
                                                             const std::optional<std::string>& device,
                                                             const std::string& stream_name,
                                                             std::uint32_t rate, std::uint8_t channels,
                                                             std::string description) {
    // Zero becomes 1 and 12 becomes 8. Together with the rate's lower bound this keeps the
    // divisors in read() and stamp() above zero.
    const std::uint8_t stream_channels = channels == 0 ? 1 : std::min<std::uint8_t>(channels, 8);
    const std::uint32_t stream_rate = std::clamp<std::uint32_t>(rate, 8000, 192000);
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, stream_rate, stream_channels};
    pa_buffer_attr attributes;
    // The struct starts uninitialised, so each field needs a value. All ones leaves the choice to
    // the server; only the fragment size is set on purpose.
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.tlength = static_cast<std::uint32_t>(-1);
    attributes.prebuf = static_cast<std::uint32_t>(-1);
    attributes.minreq = static_cast<std::uint32_t>(-1);
    // One read is 20 ms of audio.
    attributes.fragsize = (stream_rate / 50) * stream_channels * static_cast<std::uint32_t>(sizeof(float));
    // libpulse knows no layout of its own for 7 and 8 channels and refuses
    // such a stream without one: take the usual 7.1 layout (a 7th channel
    // as an auxiliary one).
    pa_channel_map layout;
    const pa_channel_map* map = nullptr;
    if (stream_channels > 6) map = pa_channel_map_init_extend(&layout, stream_channels, PA_CHANNEL_MAP_ALSA);

    auto connection = BRUND_TRY(pulse_context_connect(server));
    // Fetched before the connection moves into the capture and used afterwards, so moving a
    // PulseConnection must keep these handles valid.
    pa_context* context = connection.context();
    pa_mainloop* mainloop = connection.mainloop();
    pa_stream* stream = pa_stream_new(context, stream_name.c_str(), &spec, map);
    if (!stream) return std::unexpected(AudioError::backend(pa_strerror(pa_context_errno(context))));
    // From here on the capture owns the stream and its connection.
    auto capture = std::make_unique<PulseCapture>(std::move(connection), stream, stream_rate, stream_channels,
                                                  std::move(description));
    // The latency is asked for once, for the first buffer: no timing updates
    // or interpolation run while the stream records.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY);
    // Only sends the request; the loop below runs the main loop until the server has answered.
    // Each failure return from here on destroys `capture`, which disconnects and releases the
    // stream.
    if (pa_stream_connect_record(stream, text_or_null(device), &attributes, flags) < 0) {
        return std::unexpected(AudioError::backend(pa_strerror(pa_context_errno(context))));
    }
    const auto deadline = Clock::now() + stream_ready_limit;
    for (;;) {
        // The state is looked at before the deadline, so a stream that became ready in the last
        // turn still counts.
        const pa_stream_state_t state = pa_stream_get_state(stream);
        if (state == PA_STREAM_READY) return capture;
        if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED ||
            pa_context_get_state(context) != PA_CONTEXT_READY) {
            return std::unexpected(AudioError::backend(pa_strerror(pa_context_errno(context))));
        }
        if (Clock::now() > deadline)
            return std::unexpected(AudioError::backend("audio server stream timed out"));
        if (!pulse_iterate_once(mainloop, deadline)) {
            return std::unexpected(AudioError::backend("audio server main loop failed"));
        }
    }
}

AudioResult<std::unique_ptr<CaptureStream>> system_capture_open(const std::optional<std::string>& server) {
    auto unavailable = [](const AudioError& cause) {
        return std::unexpected(AudioError::system_audio_unavailable(cause.message()));
    };
    std::string sink_name;
    SinkSummary sink;
    // The query connection stays open for the output watch. It subscribes
    // before it asks, so a change after the answer is reported.
    auto events = std::make_unique<ServerSummaryEvents>(server);
    {
        auto connection = events->connection();
        if (!connection) return unavailable(connection.error());
        // Asked directly and not through summary(), which may drop the connection on failure or
        // reconnect; `connection` must stay valid for the sink query below.
        auto summary = pulse_server_info(**connection);
        if (!summary) return unavailable(summary.error());
        if (!summary->default_sink || summary->default_sink->empty()) {
            return std::unexpected(AudioError::system_audio_unavailable("no output device found"));
        }
        sink_name = *summary->default_sink;
        auto found = pulse_sink_info(**connection, sink_name);
        if (!found) return unavailable(found.error());
        // The outer result says whether the query worked, the inner one whether the sink exists.
        // It can vanish between the two queries.
        if (!*found) {
            return std::unexpected(
                AudioError::system_audio_unavailable(fmt::format("output device {} disappeared", sink_name)));
        }
        sink = std::move(**found);
        // Gives the first output check an answer to start from, so it queries the server only if a
        // change was reported since.
        events->remember(std::move(*summary));
    }
    auto target = system_capture_target(sink_name, sink);
    auto stream = pulse_record_open(server, target.device, "System audio", target.rate, target.channels,
                                    std::move(target.description));
    if (!stream) return unavailable(stream.error());
    (*stream)->watch_output(OutputWatch{std::move(sink_name), server, Clock::now()}, std::move(events));
    return std::move(*stream);
}

AudioResult<std::unique_ptr<CaptureStream>> mic_capture_open(const std::optional<std::string>& server,
                                                             const std::optional<std::string>& preferred) {
    auto unavailable = [](const AudioError& cause) {
        return std::unexpected(AudioError::microphone_unavailable(cause.message()));
    };
    ServerSummary summary;
    std::vector<SourceEntry> sources;
    {
        auto connection = pulse_context_connect(server);
        if (!connection) return unavailable(connection.error());
        // Either answer missing still leaves a choice to try.
        if (auto reply = pulse_server_info(*connection)) summary = std::move(*reply);
        if (auto reply = pulse_list_sources(*connection)) sources = std::move(*reply);
    }
    // Without a server summary the sources are chosen by rank alone; with an empty source list
    // this fails with "no input device found".
    auto target = mic_capture_target(summary, sources, preferred);
    if (!target) return std::unexpected(std::move(target).error());
    auto stream = pulse_record_open(server, target->device, "Microphone", target->rate, target->channels,
                                    std::move(target->description));
    if (!stream) return unavailable(stream.error());
    // No output watch is attached, so a microphone stream never asks to be reopened.
    return std::move(*stream);
}

CaptureOpener system_capture_opener(std::optional<std::string> server) {
    // Owns its copy of the server name and can be called repeatedly. Each call looks up the
    // default output anew, so a reopen lands on the current one.
    return [server = std::move(server)] { return system_capture_open(server); };
}

CaptureOpener mic_capture_opener(std::optional<std::string> server, std::optional<std::string> preferred) {
    // The preference is matched again on each call, so a microphone plugged in later is found at
    // the next open.
    return [server = std::move(server), preferred = std::move(preferred)] {
        return mic_capture_open(server, preferred);
    };
}

}  // namespace norv
