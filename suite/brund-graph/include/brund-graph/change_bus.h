// The change bus: a counter file that writers bump after a commit and whose
// changes wake subscribers. It carries no payload.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "brund-graph/container.h"
#include "brund-support/env.h"

namespace brund::graph {

using ChangeBusHandler = std::function<void()>;
class ChangeBusSubscription;

struct ChangeBus {
    // The bus of `container`; touches no file.
    explicit ChangeBus(const Env& env, const std::filesystem::path& container);

    // The counter, or none when the file is missing or not an unsigned number.
    std::optional<std::uint64_t> read() const;

    // Replaces the counter file through a temporary sibling (no sync), falling
    // back to writing in place when renaming keeps failing; a failure of that
    // too is logged to `env`.
    void write(std::uint64_t value) const;

    // Bumps the counter under changebus.oslock (2 s wait), or without the lock
    // by 1 to 256 when the lock does not come. Never fails; call it after
    // commit.
    void post() const;

    // Poll 100 ms, quiet period 200 ms.
    ChangeBusSubscription subscribe(std::optional<std::chrono::milliseconds> periodic,
                                    ChangeBusHandler handler) const;

    // The handler runs once the counter text has changed and then stayed quiet
    // for `quiet` (at the latest 5 x quiet after a burst's first change), and
    // with `periodic` also that long after its previous run; never twice at the
    // same time.
    //
    // Every subscription made with one Env (so, in a program, every
    // subscription of the process) shares one watcher thread,
    // "brund-changebus". It watches the counter file's folder with inotify and
    // polls the file every `poll` only where that is not possible (no inotify,
    // or the folder is missing). Handlers run on the watcher's call threads
    // ("brund-bus-call"), started when the first call is due; while one handler
    // runs long, the next due call waits at most 50 ms before another thread
    // takes it. The threads end with the Env's last subscription. If the
    // watcher thread cannot start, that is logged and the subscription is
    // inert: its handler never runs.
    ChangeBusSubscription subscribe_with(std::chrono::milliseconds poll, std::chrono::milliseconds quiet,
                                         std::optional<std::chrono::milliseconds> periodic,
                                         ChangeBusHandler handler) const;

    Env env;                             // log lines; its subscriptions share the Env's watcher
    std::filesystem::path counter_path;  // container / "graph.changed"
    MigrationLock lock;                  // writer lock container / "changebus.oslock"
};

namespace detail {
class BusWatcher;
struct BusSubscriber;
}  // namespace detail

// Ends the subscription when released. Stop from inside the handler returns
// at once; from any other thread it waits for a handler call in progress.
// After stop the handler is not called again.
class ChangeBusSubscription {
public:
    ChangeBusSubscription() = default;
    ChangeBusSubscription(ChangeBusSubscription&&) noexcept = default;
    ChangeBusSubscription& operator=(ChangeBusSubscription&& other) noexcept;
    ChangeBusSubscription(const ChangeBusSubscription&) = delete;
    ChangeBusSubscription& operator=(const ChangeBusSubscription&) = delete;
    ~ChangeBusSubscription() { stop(); }

    void stop();
    // False once stopped, and from the start when the watcher could not start.
    bool running() const { return subscriber_ != nullptr; }

private:
    friend ChangeBusSubscription ChangeBus::subscribe_with(std::chrono::milliseconds,
                                                           std::chrono::milliseconds,
                                                           std::optional<std::chrono::milliseconds>,
                                                           ChangeBusHandler) const;
    std::shared_ptr<detail::BusWatcher> watcher_;
    std::shared_ptr<detail::BusSubscriber> subscriber_;
};

}  // namespace brund::graph
