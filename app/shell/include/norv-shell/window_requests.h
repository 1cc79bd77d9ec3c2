// The window operations from any thread. A request made on the main thread
// is carried out at once; one made on another thread is posted to the main
// loop and not waited for. Only queries wait for their answer, and only up
// to a limit. Requests and queries that reach the main thread after the
// registry has gone do nothing.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "norv-shell/main_thread.h"
#include "norv-shell/windows.h"

namespace norv::shell {

class WindowRequests {
public:
    // Made on the main thread, the registry's thread.
    explicit WindowRequests(std::weak_ptr<WindowRegistry> registry)
        : registry_(std::move(registry)), main_thread_(std::this_thread::get_id()) {}

    bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

    void request(std::function<void(WindowRegistry&)> work) const {
        if (on_main_thread()) {
            if (auto registry = registry_.lock()) work(*registry);
            return;
        }
        post_to_main([registry = registry_, work = std::move(work)] {
            if (auto alive = registry.lock()) work(*alive);
        });
    }

    // None when the answer did not come within `limit` or the registry has
    // gone; the question may still be asked later, so it owns what it uses.
    template <class T>
    std::optional<T> query(std::function<T(WindowRegistry&)> ask, std::chrono::milliseconds limit) const {
        if (on_main_thread()) {
            auto registry = registry_.lock();
            if (!registry) return std::nullopt;
            return ask(*registry);
        }
        auto answer = std::make_shared<std::optional<T>>();
        const bool answered = run_on_main(
            [registry = registry_, answer, ask = std::move(ask)] {
                if (auto alive = registry.lock()) *answer = ask(*alive);
            },
            limit);
        if (!answered) return std::nullopt;
        return *answer;
    }

    // False also when the answer did not come in time.
    bool is_window_visible(std::string label, std::chrono::milliseconds limit) const {
        return query<bool>([label = std::move(label)](
                               WindowRegistry& windows) { return windows.is_window_visible(label); },
                           limit)
            .value_or(false);
    }

private:
    std::weak_ptr<WindowRegistry> registry_;
    std::thread::id main_thread_;
};

}  // namespace norv::shell
