/*
 * Lists the microphones a PulseAudio server offers, writes them as JSON, and probes what the
 * session can capture. Both queries open their own connection. The listing reports a failed
 * connection or source query as an error, while the probe keeps what it has learned and returns
 * early.
 */
#include "norv-audio/input_devices.h"

#include "brund-json/json.h"
#include "brund-support/text.h"
#include "brund-support/try.h"
#include "norv-audio/capture.h"
#include "norv-audio/pulse.h"

namespace norv {

AudioResult<std::vector<InputDevice>> input_devices_list(const std::optional<std::string>& server) {
    auto connection = BRUND_TRY(pulse_context_connect(server));
    ServerSummary summary;
    // A failed server query is tolerated: summary stays empty, and the default is then picked from
    // the sources alone.
    if (auto reply = pulse_server_info(connection)) summary = std::move(*reply);
    auto sources = BRUND_TRY(pulse_list_sources(connection));
    const SourceEntry* chosen = pick_default_input(summary, sources);
    std::vector<InputDevice> devices;
    for (const auto& source : sources) {
        // Monitor sources carry what a sink plays, not a microphone.
        if (source.is_monitor) continue;
        // If no default was chosen, or the chosen one is a monitor skipped above, no device is
        // marked as default.
        devices.push_back({source.name, source.description, chosen && source.name == chosen->name});
    }
    return devices;
}

void write_input_devices(brund::json::Writer& writer, std::span<const InputDevice> devices) {
    writer.begin_array();
    for (const auto& device : devices) {
        writer.begin_object()
            .field("id", device.id)
            .field("name", device.name)
            .field("isDefault", device.is_default)
            .end_object();
    }
    writer.end_array();
}

AudioProbe audio_backend_probe(const brund::Env& env, const std::optional<std::string>& server) {
    AudioProbe probe;
    const bool wayland = env.variable("WAYLAND_DISPLAY").has_value();
    const bool x11 = env.variable("DISPLAY").has_value();
    // A non-empty UTF-8 session type wins over the display variables. Without it, a session with
    // both WAYLAND_DISPLAY and DISPLAY set is reported as "wayland", because that is tested first.
    if (auto type = env.non_empty("XDG_SESSION_TYPE"); type && brund::is_utf8(*type)) {
        probe.session_type = std::string(*type);
    } else if (wayland) {
        probe.session_type = "wayland";
    } else if (x11) {
        probe.session_type = "x11";
    }
    probe.display = wayland || x11;
    probe.process_loopback = false;

    auto connection = pulse_context_connect(server);
    // From here on each failure returns the session facts already filled in and leaves
    // system_audio untouched.
    if (!connection) return probe;
    auto summary = pulse_server_info(*connection);
    if (!summary || !summary->default_sink) return probe;
    // The reply has two layers: the query may fail, or it may succeed and hold no sink. Both must
    // be passed before the monitor is read.
    auto sink = pulse_sink_info(*connection, *summary->default_sink);
    // The record stream would guess "<sink>.monitor"; the probe says yes only
    // to a monitor the server names.
    probe.system_audio = sink && *sink && (*sink)->monitor_source.has_value();
    return probe;
}

}  // namespace norv
