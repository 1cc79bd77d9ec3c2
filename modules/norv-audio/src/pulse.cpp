/*
 * Offers blocking calls on top of PulseAudio's asynchronous API, without a thread of its own.
 * pulse_context_connect returns a connection once its context is ready, and the other calls work
 * on that connection. A query starts an operation whose callback copies the server's data into a
 * Slot on the query's stack; wait_for runs the main loop until the operation ends, and finish
 * turns the slot into a value or an error. Callbacks run only while the loop is iterated, so
 * change notices need regular calls of pulse_dispatch_pending.
 */
#include "norv-audio/pulse.h"

#include <fmt/format.h>
#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/operation.h>
#include <pulse/proplist.h>
#include <pulse/subscribe.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <utility>

#include "brund-support/try.h"
#include "pulse_internal.h"

namespace norv {
namespace {

using Clock = std::chrono::steady_clock;
// Applies separately to the connection attempt and to each query, not to a whole sequence of
// calls.
constexpr auto wait_limit = std::chrono::seconds(3);

std::unexpected<AudioError> backend(std::string text) {
    return std::unexpected(AudioError::backend(std::move(text)));
}

std::optional<std::string> text_of(const char* text) {
    if (!text) return std::nullopt;
    return std::string(text);
}

// What a query's callback writes and the query reads once the operation
// ended. It lives on the query's stack: the query does not return before
// the operation is done or cancelled, and cancelling drops the callback.
template <typename T>
struct Slot {
    T value{};
    std::exception_ptr exception;
};

// Runs `body` inside a library callback, where no exception may pass.
template <typename T, typename Body>
void fill(void* userdata, Body&& body) {
    // T must be the type of the Slot passed as userdata, since the cast from void* checks nothing.
    auto* slot = static_cast<Slot<T>*>(userdata);
    try {
        body(slot->value);
    } catch (...) {
        // The first exception is kept; a list callback can run again after it and throw once more.
        if (!slot->exception) slot->exception = std::current_exception();
    }
}

// Waits until `operation` ended and releases it. On every failure the
// operation is cancelled first, so its callback can no longer reach a slot
// that is gone, even if the connection is used for another query.
AudioResult<void> wait_for(PulseConnection& connection, pa_operation* operation) {
    // The library returns no operation when the request could not even be sent, and the reason is
    // then in the context's errno.
    if (!operation) {
        return backend(fmt::format("audio server query failed: {}",
                                   pa_strerror(pa_context_errno(connection.context()))));
    }
    const auto deadline = Clock::now() + wait_limit;
    AudioResult<void> result;
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
        if (!pulse_iterate_once(connection.mainloop(), deadline)) {
            result = backend("audio server main loop failed");
            break;
        }
        if (Clock::now() > deadline) {
            result = backend("audio server query timed out");
            break;
        }
    }
    // After a normal end the state is no longer RUNNING and only our reference is released. After
    // a timeout or a loop failure the cancel comes first.
    if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_operation_cancel(operation);
    pa_operation_unref(operation);
    return result;
}

template <typename T>
AudioResult<T> finish(AudioResult<void> waited, Slot<T>& slot) {
    // Rethrown here, once the library's C frames have been left. It goes before the wait result,
    // so an exception in the callback is not hidden by a timeout.
    if (slot.exception) std::rethrow_exception(slot.exception);
    if (!waited) return std::unexpected(std::move(waited).error());
    return std::move(slot.value);
}

}  // namespace

// One turn of the main loop: prepare, poll, dispatch. False means the loop failed; a turn in which
// nothing happened is still true, so callers check the deadline themselves.
bool pulse_iterate_once(pa_mainloop* mainloop, std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
    // A negative timeout would make the poll wait without limit, so a passed deadline becomes 0, a
    // poll that returns at once. With 3 s left the value is cut from 3,000,000 to 1,000,000 µs,
    // and the caller's loop comes round again.
    const int timeout_us =
        static_cast<int>(std::clamp<std::chrono::microseconds::rep>(left.count(), 0, 1'000'000));
    if (pa_mainloop_prepare(mainloop, timeout_us) < 0) return false;
    if (pa_mainloop_poll(mainloop) < 0) return false;
    return pa_mainloop_dispatch(mainloop) >= 0;
}

PulseConnection::PulseConnection(PulseConnection&& other) noexcept
    : mainloop_(std::exchange(other.mainloop_, nullptr)), context_(std::exchange(other.context_, nullptr)) {}

PulseConnection& PulseConnection::operator=(PulseConnection&& other) noexcept {
    if (this != &other) {
        release();
        mainloop_ = std::exchange(other.mainloop_, nullptr);
        context_ = std::exchange(other.context_, nullptr);
    }
    return *this;
}

PulseConnection::~PulseConnection() {
    release();
}

// The context runs on the main loop's API, so it has to go before the loop is freed. Null pointers
// are skipped, which makes this harmless on a moved-from connection.
void PulseConnection::release() {
    if (context_) {
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }
    if (mainloop_) {
        pa_mainloop_free(mainloop_);
        mainloop_ = nullptr;
    }
}

AudioResult<PulseConnection> pulse_context_connect(const std::optional<std::string>& server) {
    // The context keeps its own copy; this one goes when the function returns.
    std::unique_ptr<pa_proplist, decltype(&pa_proplist_free)> properties(pa_proplist_new(),
                                                                         &pa_proplist_free);
    if (!properties) return backend("PulseAudio proplist unavailable");
    (void)pa_proplist_sets(properties.get(), PA_PROP_APPLICATION_NAME, "norv");

    pa_mainloop* mainloop = pa_mainloop_new();
    if (!mainloop) return backend("PulseAudio mainloop unavailable");
    pa_context* context =
        pa_context_new_with_proplist(pa_mainloop_get_api(mainloop), "norv", properties.get());
    // No PulseConnection owns the loop yet, so it is freed by hand.
    if (!context) {
        pa_mainloop_free(mainloop);
        return backend("PulseAudio context unavailable");
    }
    // From here on, returning early disconnects and frees both.
    PulseConnection connection(mainloop, context);

    // The program never starts a sound server of its own.
    const char* name = server && !server->empty() ? server->c_str() : nullptr;
    // A null name selects the library's default server; a missing and an empty `server` both lead
    // there. Success only means that the attempt has begun, and the loop below waits for its end.
    if (pa_context_connect(context, name, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        return backend(
            fmt::format("cannot connect to the audio server: {}", pa_strerror(pa_context_errno(context))));
    }
    const auto deadline = Clock::now() + wait_limit;
    for (;;) {
        if (!pulse_iterate_once(mainloop, deadline)) return backend("audio server main loop failed");
        switch (pa_context_get_state(context)) {
            case PA_CONTEXT_READY:
                return connection;
            case PA_CONTEXT_FAILED:
            case PA_CONTEXT_TERMINATED:
                return backend("cannot connect to the audio server");
            // The states between connecting and ready; keep iterating.
            default:
                break;
        }
        if (Clock::now() > deadline) return backend("audio server connection timed out");
    }
}

AudioResult<ServerSummary> pulse_server_info(PulseConnection& connection) {
    Slot<std::optional<ServerSummary>> slot;
    auto* operation = pa_context_get_server_info(
        connection.context(),
        [](pa_context*, const pa_server_info* info, void* userdata) {
            fill<std::optional<ServerSummary>>(userdata, [info](std::optional<ServerSummary>& summary) {
                // Leaves the summary empty, which is reported as an error after the wait.
                if (!info) return;
                summary = ServerSummary{text_of(info->server_name), text_of(info->server_version),
                                        text_of(info->default_sink_name), text_of(info->default_source_name)};
            });
        },
        &slot);
    auto summary = BRUND_TRY(finish(wait_for(connection, operation), slot));
    if (!summary) return backend("audio server info unavailable");
    return std::move(*summary);
}

// A sink the server does not know is no error: the callback brings no entry and the result is an
// empty optional.
AudioResult<std::optional<SinkSummary>> pulse_sink_info(PulseConnection& connection, std::string_view sink) {
    Slot<std::optional<SinkSummary>> slot;
    // A string_view need not end in a NUL byte, which the C call requires.
    const std::string name(sink);
    auto* operation = pa_context_get_sink_info_by_name(
        connection.context(), name.c_str(),
        [](pa_context*, const pa_sink_info* info, int end_of_list, void* userdata) {
            // The callback runs once per entry and once more with a nonzero end_of_list, positive
            // at the end and negative on failure; that last call has no entry to read.
            if (end_of_list != 0 || !info) return;
            fill<std::optional<SinkSummary>>(userdata, [info](std::optional<SinkSummary>& summary) {
                summary = SinkSummary{text_of(info->monitor_source_name), info->sample_spec.rate,
                                      info->sample_spec.channels};
            });
        },
        &slot);
    return finish(wait_for(connection, operation), slot);
}

AudioResult<std::vector<SourceEntry>> pulse_list_sources(PulseConnection& connection) {
    Slot<std::vector<SourceEntry>> slot;
    auto* operation = pa_context_get_source_info_list(
        connection.context(),
        [](pa_context*, const pa_source_info* info, int end_of_list, void* userdata) {
            if (end_of_list != 0 || !info) return;
            fill<std::vector<SourceEntry>>(userdata, [info](std::vector<SourceEntry>& sources) {
                // Null when the property is not set, which source_entry_make accepts. The strings
                // belong to the library and are valid only during the callback.
                const char* bus = info->proplist ? pa_proplist_gets(info->proplist, "device.bus") : nullptr;
                sources.push_back(source_entry_make(info->name, info->description, info->monitor_of_sink, bus,
                                                    info->sample_spec.rate, info->sample_spec.channels));
            });
        },
        &slot);
    return finish(wait_for(connection, operation), slot);
}

// The context keeps `changed` after this returns, so the bool must live as long as events can be
// dispatched. It is only ever set to true here; clearing it is up to the caller. The callback is
// installed before subscribing, so that no early event is missed.
AudioResult<void> pulse_subscribe_changes(PulseConnection& connection, bool* changed) {
    pa_context_set_subscribe_callback(
        connection.context(),
        [](pa_context*, pa_subscription_event_type_t, std::uint32_t, void* userdata) {
            *static_cast<bool*>(userdata) = true;
        },
        changed);
    Slot<bool> slot;
    auto* operation = pa_context_subscribe(
        connection.context(),
        static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                            PA_SUBSCRIPTION_MASK_SERVER),
        [](pa_context*, int success, void* userdata) {
            fill<bool>(userdata, [success](bool& done) { done = success != 0; });
        },
        &slot);
    const bool done = BRUND_TRY(finish(wait_for(connection, operation), slot));
    if (!done) return backend("audio server refused to report changes");
    return {};
}

bool pulse_dispatch_pending(PulseConnection& connection) {
    // Bounded, so a server that never stops talking cannot keep the caller.
    for (int pass = 0; pass < 64; ++pass) {
        // Does not block: it returns the number of events dispatched, and 0 means nothing is
        // pending.
        const int dispatched = pa_mainloop_iterate(connection.mainloop(), 0, nullptr);
        if (dispatched < 0) return false;
        if (dispatched == 0) break;
    }
    return pa_context_get_state(connection.context()) == PA_CONTEXT_READY;
}

// Accepts null for each string. Without a description the name stands in, and without a name the
// entry gets an empty one and only the bus can mark it as Bluetooth.
SourceEntry source_entry_make(const char* name, const char* description, std::uint32_t monitor_of_sink,
                              const char* device_bus, std::uint32_t rate, std::uint8_t channels) {
    SourceEntry entry;
    entry.name = name ? name : "";
    entry.description = description ? std::string(description) : entry.name;
    entry.rate = rate;
    // For a source that does not monitor a sink, the server gives PA_INVALID_INDEX instead of a
    // sink index.
    entry.is_monitor = monitor_of_sink != PA_INVALID_INDEX;
    entry.is_bluetooth = (name && entry.name.starts_with("bluez_")) ||
                         (device_bus && std::string_view(device_bus) == "bluetooth");
    entry.channels = channels;
    return entry;
}

}  // namespace norv
