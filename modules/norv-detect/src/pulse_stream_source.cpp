// The stream probe drives a non-threaded main loop of its own, only while a
// call waits, so the sound server's callbacks run on the detector's thread
// and fill the call's own collections.
#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/operation.h>
#include <pulse/proplist.h>

#include <set>
#include <thread>
#include <utility>

#include "brund-support/text.h"
#include "norv-detect/probes.h"

namespace norv {

namespace {

constexpr std::chrono::seconds server_wait{2};

// The properties a stream's names come from after its executable, in order.
constexpr const char* name_properties[] = {"application.process.binary", "pipewire.access.portal.app_id",
                                           "application.id", "application.icon_name", "application.name"};

struct StreamEntry {
    std::uint32_t source = PA_INVALID_INDEX;
    RecordingStream stream;
};

struct QueryResults {
    std::set<std::uint32_t> monitors;
    std::vector<StreamEntry> entries;
};

std::optional<std::string> property(const pa_proplist* properties, const char* key) {
    const char* value = pa_proplist_gets(properties, key);
    if (value == nullptr) return std::nullopt;
    return brund::to_valid_utf8(value);
}

void on_source(pa_context*, const pa_source_info* info, int end_of_list, void* userdata) {
    if (end_of_list != 0 || info == nullptr) return;
    if (info->monitor_of_sink != PA_INVALID_INDEX)
        static_cast<QueryResults*>(userdata)->monitors.insert(info->index);
}

void on_source_output(pa_context*, const pa_source_output_info* info, int end_of_list, void* userdata) {
    if (end_of_list != 0 || info == nullptr) return;
    StreamEntry entry;
    entry.source = info->source;
    if (const auto id = property(info->proplist, "application.process.id")) {
        entry.stream.pid = parse_process_id(brund::trim(*id));
        if (entry.stream.pid) {
            if (auto path = process_exe_path(*entry.stream.pid))
                entry.stream.names.push_back(std::move(*path));
        }
    }
    for (const char* key : name_properties) {
        if (auto value = property(info->proplist, key); value && !value->empty())
            entry.stream.names.push_back(std::move(*value));
    }
    static_cast<QueryResults*>(userdata)->entries.push_back(std::move(entry));
}

// One non-blocking turn of the loop and a 1 ms nap when nothing was due;
// false when the loop failed.
bool turn(pa_mainloop* loop) {
    int ignored = 0;
    const int dispatched = pa_mainloop_iterate(loop, 0, &ignored);
    if (dispatched < 0) return false;
    if (dispatched == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

}  // namespace

struct PulseStreamSource::Connection {
    pa_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    bool connect_accepted = false;

    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() {
        if (context != nullptr) {
            if (connect_accepted) pa_context_disconnect(context);
            pa_context_unref(context);
        }
        if (loop != nullptr) pa_mainloop_free(loop);
    }

    bool ready() const { return pa_context_get_state(context) == PA_CONTEXT_READY; }

    // Waits for the query to leave the running state; true when it ended done.
    // The operation is released in every case.
    bool await(pa_operation* operation) const {
        const auto deadline = std::chrono::steady_clock::now() + server_wait;
        bool done = false;
        if (pa_operation_get_state(operation) != PA_OPERATION_RUNNING) {
            done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
        } else {
            for (;;) {
                if (!turn(loop)) break;
                if (std::chrono::steady_clock::now() > deadline) {
                    pa_operation_cancel(operation);
                    break;
                }
                if (const auto state = pa_operation_get_state(operation); state != PA_OPERATION_RUNNING) {
                    done = state == PA_OPERATION_DONE;
                    break;
                }
            }
        }
        pa_operation_unref(operation);
        return done;
    }
};

namespace {

std::unique_ptr<PulseStreamSource::Connection> connect(const std::optional<std::string>& server) {
    auto connection = std::make_unique<PulseStreamSource::Connection>();
    pa_proplist* properties = pa_proplist_new();
    if (properties == nullptr) return nullptr;
    pa_proplist_sets(properties, "application.name", "norv");
    connection->loop = pa_mainloop_new();
    if (connection->loop != nullptr) {
        connection->context = pa_context_new_with_proplist(pa_mainloop_get_api(connection->loop),
                                                           "norv meeting detector", properties);
    }
    pa_proplist_free(properties);
    if (connection->context == nullptr) return nullptr;
    if (pa_context_connect(connection->context, server ? server->c_str() : nullptr, PA_CONTEXT_NOAUTOSPAWN,
                           nullptr) < 0)
        return nullptr;
    connection->connect_accepted = true;
    const auto deadline = std::chrono::steady_clock::now() + server_wait;
    for (;;) {
        if (!turn(connection->loop)) return nullptr;
        const auto state = pa_context_get_state(connection->context);
        if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) return nullptr;
        if (state == PA_CONTEXT_READY) return connection;
        if (std::chrono::steady_clock::now() > deadline) return nullptr;
    }
}

}  // namespace

PulseStreamSource::PulseStreamSource(std::uint32_t own_pid, std::optional<std::string> server)
    : server_(std::move(server)), own_pid_(own_pid) {}

PulseStreamSource::~PulseStreamSource() = default;

std::vector<RecordingStream> PulseStreamSource::recording_streams() {
    if (!connection_ || !connection_->ready()) {
        auto fresh = connect(server_);
        // The old connection, no longer ready, goes whatever the attempt gave.
        connection_ = std::move(fresh);
    }
    if (!connection_) return {};

    QueryResults results;
    pa_operation* sources = pa_context_get_source_info_list(connection_->context, on_source, &results);
    if (sources == nullptr || !connection_->await(sources)) {
        connection_.reset();
        return {};
    }
    pa_operation* outputs =
        pa_context_get_source_output_info_list(connection_->context, on_source_output, &results);
    if (outputs == nullptr || !connection_->await(outputs)) {
        connection_.reset();
        return {};
    }

    std::vector<RecordingStream> streams;
    for (auto& entry : results.entries) {
        if (results.monitors.contains(entry.source)) continue;
        if (entry.stream.pid == own_pid_) continue;
        streams.push_back(std::move(entry.stream));
    }
    return streams;
}

}  // namespace norv
