/*
 * Gathers the ids of recorded calls and announces processed ones through the shared event log. A
 * poll opens an ingestor, drains new events from a persisted cursor, then merges the result with
 * the ids found as hand-off folders. Draining moves the cursor, so ids it has passed are not
 * returned by a later drain. Publishing opens the store by itself and leaves the cursor alone.
 */
#include "norv-brund/call_recap_feed.h"

#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "brund-graph/change_bus.h"
#include "brund-graph/edges.h"
#include "brund-graph/error.h"
#include "brund-graph/store.h"
#include "brund-support/ids.h"
#include "norv-brund/handoff_folders.h"

namespace norv {
namespace fs = std::filesystem;

namespace {

// A page shorter than this ends the drain. With 1200 waiting events the reads give 500, 500 and
// 200; with 1000, a third, empty read is needed to stop.
constexpr std::int64_t drain_page = 500;

bool is_call_recorded(const brund::graph::SuiteEvent& event) {
    return event.type == "call.recorded" && event.urn.app == brund::SuiteApp::Quav &&
           event.urn.type == "call";
}

}  // namespace

// The sink captures env by value, so it does not depend on the caller's reference staying alive.
CallRecapIngestor recap_cursor_open(const brund::Env& env, const fs::path& container) {
    auto sink = [env](std::string text) { env.log({brund::LogLevel::Error, std::move(text), "norv", {}}); };
    return CallRecapIngestor{
        env, container, brund::graph::EventCursor(std::string(call_recap_consumer), container / "cursors"),
        std::move(sink)};
}

std::vector<std::string> call_recap_drain(const CallRecapIngestor& ingestor) {
    std::vector<std::string> ids;
    auto store = brund::graph::CoreStore::open(ingestor.env, ingestor.container);
    if (!store) {
        ingestor.log("CallRecapIngestor: CoreStore unavailable \u2014 event drain skipped (" +
                     store.error().message() + ")");
        return ids;
    }
    // Kept until the lock is released, so the log call below runs outside it.
    std::optional<brund::graph::GraphError> failure;
    {
        // Held over loading, reading and storing, so drains sharing this lock cannot interleave
        // their cursor updates.
        std::lock_guard held(*ingestor.cursor.lock);
        brund::graph::EventLog log(*store);
        bool gap_repaired = false;
        for (;;) {
            const std::int64_t since = ingestor.cursor.load();
            auto page = log.read_since(since, drain_page);
            if (!page) {
                // A gap moves the cursor to the oldest sequence number reported and reads again.
                // This is done once per drain; a second gap ends it as a failure.
                if (page.error().kind() == brund::graph::GraphErrorKind::EventLogGap && !gap_repaired) {
                    gap_repaired = true;
                    if (auto moved = ingestor.cursor.store(page.error().min_seq()); !moved) {
                        failure = std::move(moved.error());
                        break;
                    }
                    continue;
                }
                failure = std::move(page.error());
                break;
            }
            for (const auto& event : *page) {
                // The id is kept before the cursor is stored, so if storing fails the call is
                // still returned. Other event types move the cursor too.
                if (is_call_recorded(event)) ids.push_back(event.urn.id);
                if (auto stored = ingestor.cursor.store(event.seq); !stored) {
                    failure = std::move(stored.error());
                    break;
                }
            }
            // The break above leaves only the inner loop, so failure is tested again here.
            if (failure || std::ssize(*page) < drain_page) break;
        }
    }
    if (failure) ingestor.log("CallRecapIngestor: event drain failed \u2014 " + failure->message());
    return ids;
}

// The set drops calls found by both routes and returns the ids in string order.
std::vector<std::string> call_recap_poll(const brund::Env& env, const fs::path& container) {
    const CallRecapIngestor ingestor = recap_cursor_open(env, container);
    std::set<std::string> ids;
    for (const auto& id : call_recap_drain(ingestor)) ids.insert(call_handoff_name(container, id));
    for (auto& id : call_handoff_ids(container)) ids.insert(std::move(id));
    return {ids.begin(), ids.end()};
}

std::expected<std::int64_t, std::string> call_processed_publish(const CallRecapIngestor& ingestor,
                                                                std::string_view call_id) {
    auto store = brund::graph::CoreStore::open(ingestor.env, ingestor.container);
    if (!store) return std::unexpected(store.error().message());
    brund::graph::EventLog log(*store);
    auto seq = log.append("call.processed", brund::Urn::make(brund::SuiteApp::Quav, "call", call_id), "{}",
                          brund::SuiteApp::Norv);
    if (!seq) return std::unexpected(seq.error().message());
    // Posted only after the append succeeded, so listeners are not woken for an event that was
    // never written.
    brund::graph::ChangeBus(ingestor.env, ingestor.container).post();
    return *seq;
}

}  // namespace norv
