// The change bus: a counter file that writers bump after a commit and that
// subscribers poll. It carries no payload.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "brund-graph/container.h"
#include "brund-support/env.h"

namespace brund::graph {

struct ChangeBus {
    Env env;                             // log lines and the subscription threads
    std::filesystem::path counter_path;  // container / "graph.changed"
    MigrationLock lock;                  // writer lock container / "changebus.oslock"
};

ChangeBus change_bus_new(const Env& env, const std::filesystem::path& container);

// The counter, or none when the file is missing or not an unsigned number.
std::optional<std::uint64_t> change_bus_read(const ChangeBus& bus);

// Replaces the counter file through a temporary sibling (no sync), falling
// back to writing in place when renaming keeps failing; a failure of that
// too is logged to `env`.
void change_bus_write(const Env& env, const std::filesystem::path& counter_path, std::uint64_t value);

// Bumps the counter under changebus.oslock (2 s wait), or without the lock by
// 1 to 256 when the lock does not come. Never fails; call it after commit.
void change_bus_post(const ChangeBus& bus);

using ChangeBusHandler = std::function<void()>;

// Ends the subscription when released. Stop from inside the handler returns
// at once; from any other thread it waits for a handler call in progress.
class ChangeBusSubscription {
public:
    ChangeBusSubscription() = default;
    ChangeBusSubscription(ChangeBusSubscription&&) noexcept = default;
    ChangeBusSubscription& operator=(ChangeBusSubscription&& other) noexcept;
    ChangeBusSubscription(const ChangeBusSubscription&) = delete;
    ChangeBusSubscription& operator=(const ChangeBusSubscription&) = delete;
    ~ChangeBusSubscription() { stop(); }

    void stop();
    bool running() const { return thread_.has_value(); }

    struct Channel {
        std::mutex mutex;
        std::condition_variable cv;
        bool closed = false;  // guarded by mutex
    };

private:
    friend ChangeBusSubscription change_bus_subscribe_with(const ChangeBus&, std::chrono::milliseconds,
                                                           std::chrono::milliseconds,
                                                           std::optional<std::chrono::milliseconds>,
                                                           ChangeBusHandler);
    std::shared_ptr<Channel> channel_;  // the stop sender
    std::shared_ptr<std::atomic<bool>> stop_flag_;
    std::optional<std::thread> thread_;
    std::thread::id thread_id_;
};

// Poll 100 ms, quiet period 200 ms.
ChangeBusSubscription change_bus_subscribe(const ChangeBus& bus, std::optional<std::chrono::milliseconds> periodic,
                                           ChangeBusHandler handler);

// The handler runs on the subscription's own thread ("brund-changebus",
// started by the bus's Env) once
// the counter text has changed and then stayed quiet for `quiet` (at the
// latest 5 x quiet after a burst's first change), and with `periodic` also
// that long after its previous run.
ChangeBusSubscription change_bus_subscribe_with(const ChangeBus& bus, std::chrono::milliseconds poll,
                                                std::chrono::milliseconds quiet,
                                                std::optional<std::chrono::milliseconds> periodic,
                                                ChangeBusHandler handler);

}  // namespace brund::graph
