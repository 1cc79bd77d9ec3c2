/*
 * Blocks the caller until a queued action has reached Done or Failed, or until the given time has
 * run out. The stored action state alone decides; callbacks from the change bus only cut short the
 * pause between two reads. Nothing is returned, so a caller has to read the request again to learn
 * which of the two ended the wait.
 */
#include "brund-mcp/action_wait.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "brund-graph/actions.h"
#include "brund-graph/change_bus.h"
#include "brund-graph/reader.h"

namespace brund::mcp {

namespace {

using namespace std::chrono_literals;

constexpr auto bus_poll = 50ms;
constexpr auto bus_quiet = 20ms;
constexpr auto longest_pause = 250ms;

struct WakeUps {
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t count = 0;
};

bool finished(const Env& env, const std::filesystem::path& container, std::string_view id) {
    auto reader = graph::SuiteReader::open(env, container);
    auto request = reader.action_queue_get(id);
    // A failed read and an unknown id both count as not finished, so the wait goes on until the
    // deadline.
    if (!request || !*request) return false;
    const auto state = (*request)->state;
    return state == graph::ActionState::Done || state == graph::ActionState::Failed;
}

}  // namespace

void action_wait_finished(const Env& env, const std::filesystem::path& container, std::string_view request_id,
                          std::chrono::milliseconds wait) {
    // Shared with the handler, which may still be called while the
    // subscription stops.
    auto wake_ups = std::make_shared<WakeUps>();
    auto subscription =
        graph::ChangeBus(env, container).subscribe_with(bus_poll, bus_quiet, std::nullopt, [wake_ups] {
            {
                std::lock_guard lock(wake_ups->mutex);
                ++wake_ups->count;
            }
            wake_ups->changed.notify_one();
        });
    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::uint64_t seen = 0;
    for (;;) {
        if (finished(env, container, request_id)) break;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) break;
        // The cap makes the loop read the state again after 250 ms even when no notification
        // comes; with 100 ms left, the pause is 100 ms.
        const auto pause = std::min<std::chrono::steady_clock::duration>(deadline - now, longest_pause);
        std::unique_lock lock(wake_ups->mutex);
        // Comparing the count with seen also catches a notification that arrived during the read
        // above, before this thread began to wait.
        wake_ups->changed.wait_for(lock, pause, [&] { return wake_ups->count != seen; });
        seen = wake_ups->count;
    }
    subscription.stop();
}

}  // namespace brund::mcp
