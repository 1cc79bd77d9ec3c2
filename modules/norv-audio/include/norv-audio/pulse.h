// Query connections to the sound server over libpulse's asynchronous API,
// and the questions asked over them. Most are short-lived: a caller
// connects, asks, and drops the connection before doing anything slow with
// the answers. The output watch of a system-audio stream keeps one open and
// subscribed to the server's change events, so that it asks again only when
// something changed.
//
// Every call runs on the caller's thread, iterates a main loop of its own and
// blocks for at most 3 s (the connect and each query have their own
// deadline). A connection belongs to the thread that made it; several threads
// may each hold their own at once. Every error is AudioError's Backend kind.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norv-audio/error.h"

struct pa_context;
struct pa_mainloop;

namespace norv {

// A ready connection: its own main loop and a context on it. Dropping it
// disconnects and frees both.
class PulseConnection {
public:
    PulseConnection(PulseConnection&& other) noexcept;
    PulseConnection& operator=(PulseConnection&& other) noexcept;
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;
    ~PulseConnection();

    pa_mainloop* mainloop() const { return mainloop_; }
    pa_context* context() const { return context_; }

private:
    friend AudioResult<PulseConnection> pulse_context_connect(const std::optional<std::string>& server);
    PulseConnection(pa_mainloop* mainloop, pa_context* context) : mainloop_(mainloop), context_(context) {}
    void release();

    pa_mainloop* mainloop_ = nullptr;
    pa_context* context_ = nullptr;
};

// Fields the server leaves out are empty.
struct ServerSummary {
    std::optional<std::string> server_name;
    std::optional<std::string> server_version;
    std::optional<std::string> default_sink;    // name of the default output
    std::optional<std::string> default_source;  // name of the default input

    friend bool operator==(const ServerSummary&, const ServerSummary&) = default;
};

struct SinkSummary {
    std::optional<std::string> monitor_source;
    std::uint32_t rate = 0;
    std::uint8_t channels = 0;

    friend bool operator==(const SinkSummary&, const SinkSummary&) = default;
};

struct SourceEntry {
    std::string name;         // empty when the server gives none
    std::string description;  // the name when the server gives none
    std::uint32_t rate = 0;
    bool is_monitor = false;  // the monitor of a sink, whatever its name
    bool is_bluetooth = false;
    std::uint8_t channels = 0;

    friend bool operator==(const SourceEntry&, const SourceEntry&) = default;
};

// Connects without ever starting a server. `server` is a libpulse server
// string ("unix:/run/…/native"); none or "" means libpulse's default server.
AudioResult<PulseConnection> pulse_context_connect(const std::optional<std::string>& server);

AudioResult<ServerSummary> pulse_server_info(PulseConnection& connection);
// None, not an error, when the server has no sink of that name.
AudioResult<std::optional<SinkSummary>> pulse_sink_info(PulseConnection& connection, std::string_view sink);
// Every source, monitors included, in the server's order.
AudioResult<std::vector<SourceEntry>> pulse_list_sources(PulseConnection& connection);

// Asks the server to report every change of its sinks, sources and
// defaults; each report sets `*changed` while the connection's main loop
// runs (in a later query or pulse_dispatch_pending). `changed` must outlive
// the connection.
AudioResult<void> pulse_subscribe_changes(PulseConnection& connection, bool* changed);
// Handles whatever the server has sent, without waiting. False once the
// connection is lost (the server ended or dropped it).
bool pulse_dispatch_pending(PulseConnection& connection);

}  // namespace norv
